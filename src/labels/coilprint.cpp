#include "labels/coilprint.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "labels/probe.h"
#include "labels/writers.h"
#include "link/rs232.h"
#include "link/vycomm.h"
#include "platform/table/session.h"
#include "platform/table/table.h"
#include "platform/table/transfer.h"
#include "platform/text/text.h"

namespace vy::labels {
namespace {

// Copies the fields of the first live row whose `key` equals `value` (trimmed, exact).
bool copyRow(const std::string& path, const char* key, const std::string& value, const std::vector<const char*>& fields,
             SampleData& d) {
  auto t = table::Table::open(path, {.readOnly = true});
  const int k = t->fieldIndex(key);
  std::string rec;
  for (uint32_t n = 1; n <= t->recordCount(); ++n) {
    if (!t->read(n, rec) || table::Table::deleted(rec) || text::trim(t->value(rec, k).asText()) != value) continue;
    for (const char* f : fields) d.fields[f] = t->value(rec, t->fieldIndex(f));
    return true;
  }
  for (const char* f : fields) {  // the blank values of the fields
    const int i = t->fieldIndex(f);
    d.fields[f] = i < 0 ? Value::text("") : table::emptyValue(t->layout().fields[static_cast<size_t>(i)].def);
  }
  return false;
}

std::string clockText(DateTime now) {
  const int mins = now.ms / 60000, h = mins / 60;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d %s", h % 12 == 0 ? 12 : h % 12, mins % 60, h < 12 ? "AM" : "PM");
  return buf;
}

std::string shortDate(DateTime now) {
  int y = 0, m = 0, d = 0;
  Date{now.jd}.toYmd(y, m, d);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%02d", m, d, y % 100);
  return buf;
}

// One port entry of the engine's port object as the probe and the writers use it.
class RowPort : public LabelPort {
 public:
  RowPort(link::rs232& port, int row) : port_(port), row_(row) {}
  void write(const std::string& bytes) override { port_.write(bytes, row_); }
  std::string read(int ms) override {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return port_.read(row_);
  }
  int lastError() const override { return static_cast<int>(port_.Last_Error); }

 private:
  link::rs232& port_;
  int row_;
};

std::vector<LabelElement> elements(const std::string& file, const Settings& s, const SampleData& d) {
  table::Session session;
  table::WorkArea& list = session.use(file, {.alias = "textlist", .again = true});
  list.setOrder("SEQUENCE");
  list.setOrder("");
  std::vector<LabelElement> out;
  for (list.goTop(); !list.eof(); list.skip()) {
    auto t = [&](const char* f) { return list.field(f).asText(); };
    auto n = [&](const char* f) { return list.field(f).asNumber(); };
    out.push_back({t("FONT"), n("SIZE"), n("H_MUL"), n("V_MUL"), n("BC_HIEGHT"), t("ROTATION"), n("XCOORD"), n("YCOORD"),
                   t("SELECTOR"), t("PRINTTXT"), convsampledata(s, elementRow(list), d)});
  }
  return out;
}

void warn(link::vycomm& e, int number, const std::string& param) {
  e.display_message("Warning", false, true, 0, number, {param});
}

}  // namespace

SampleData coilSample(const std::string& dataDir, const std::string& coil, DateTime now) {
  SampleData d;
  const std::string number = text::trim(coil);
  const bool known = copyRow(dataDir + "coils.dbf", "INVCOIL", number,
                             {"INVCOIL", "MATERIAL", "DESC", "DATEIN", "L_START", "L_USED", "VENDOR", "WEIGHT", "HEATNBR"}, d);
  if (!known) {
    d.fields["INVCOIL"] = Value::text(number.empty() ? "No coil number" : number);
    d.fields["MATERIAL"] = d.fields["DESC"] = Value::text("No record");
  }
  copyRow(dataDir + "material.dbf", "MATERIAL", text::trim(d.fields["MATERIAL"].asText()),
          {"GAUGE", "COLOR", "WIDTH", "LB_FT", "THICKNESS"}, d);
  const double remain = d.fields["L_START"].asNumber() - d.fields["L_USED"].asNumber();
  d.fields["L_REMAIN"] = Value::number(remain);
  d.fields["W_REMAIN"] = Value::number(remain * d.fields["LB_FT"].asNumber());
  d.fields["TIME"] = Value::text(clockText(now));
  d.fields["DATE"] = Value::text(shortDate(now));
  return d;
}

bool printcoillabel(link::vycomm& e, const std::string& coil, double machine, const std::string& file) {
  const std::string path = text::trim(file).empty() ? e.coillabelfile : text::trim(file);
  if (path.empty() || !std::filesystem::exists(path)) return false;
  auto* port = dynamic_cast<link::rs232*>(e.Rs485.get());
  const int row = e.Rs485 ? e.Rs485->getportnumber(machine, true) : -1;
  if (!port || row < 1 || row > e.Rs485->port_count()) {
    warn(e, 4133, {});
    return false;
  }
  link::PortRow& entry = port->port(row);
  if (entry.handle < 0) {
    entry.handle = 0;
    warn(e, 3358, entry.name);
    return false;
  }
  const SampleData data = coilSample(e.program.datadir, coil, e.program.clock->now());
  const std::vector<LabelElement> rows = elements(path, e.settings, data);
  RowPort printer(*port, row);
  port->Last_Error = 0;
  const std::string kind = probePrinter(printer);
  LabelJob job{.printerKind = kind, .labellength = e.labellength, .labeltype = e.labeltype};
  job.missingLogo = [&e](const std::string& logo) { warn(e, 4104, logo); };
  if (kind == "C.ITOH") citohprinter(printer, job, DplSetup{}, rows);
  else if (kind.find("ZEBRA") != std::string::npos) zebraprinter(printer, job, rows);
  if (port->Last_Error != 0) {
    entry.handle = 0;
    warn(e, 3358, entry.name);
    return false;
  }
  return !kind.empty();
}

}  // namespace vy::labels
