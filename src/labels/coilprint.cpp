/*
 * Prints one coil label by passing a chain of checks before anything is sent: element file, port,
 * coil data, then the element rows. Only after these does it probe the printer through RowPort and
 * choose the writer by the reported kind. elementList reads the whole table into memory and
 * resolves each printed text against the coil's data, so the writers work without the table. The
 * port's Last_Error is shared by probe and writers and is judged once at the end.
 */
#include "labels/coilprint.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string_view>
#include <thread>

#include "labels/coillist.h"
#include "labels/probe.h"
#include "labels/writers.h"
#include "link/rs232.h"
#include "link/vycomm.h"
#include "platform/table/session.h"
#include "platform/table/table.h"
#include "platform/text/text.h"

namespace vy::labels {
namespace {

void warn(link::vycomm& e, int number, const std::string& param) {
  e.display_message("Warning", false, true, 0, number, {param});
}

}  // namespace

RowPort::RowPort(link::rs232& port, int row) : port_(port), row_(row) {}
void RowPort::write(const std::string& bytes) { port_.write(bytes, row_); }
// Waits the full time first and then reads once, so the delay gives the printer time to answer;
// zero or less reads at once.
std::string RowPort::read(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return port_.read(row_);
}
int RowPort::lastError() const { return static_cast<int>(port_.Last_Error); }

namespace {

// A table with every field of `textlist`, each a text or a number as there.
bool elementTable(const table::Table& t) {
  const auto numeric = [](char type) { return std::string_view("NFIBY").find(type) != std::string_view::npos; };
  const auto textual = [](char type) { return std::string_view("CVM").find(type) != std::string_view::npos; };
  std::map<std::string, char> types;
  for (const table::FieldDef& f : t.fields()) types[text::upper(f.name)] = f.type;
  return std::all_of(textlistFields().begin(), textlistFields().end(), [&](const table::FieldDef& want) {
    const auto it = types.find(want.name);
    return it != types.end() && (numeric(want.type) ? numeric(it->second) : textual(it->second));
  });
}

}  // namespace

// Gives nullopt for a table that cannot be used, but an empty vector for a valid table without
// rows; callers must keep the two apart.
std::optional<std::vector<LabelElement>> elementList(const std::string& file, const Settings& s, const SampleData& d) {
  table::Session session;
  std::vector<LabelElement> out;
  try {
    // Read in the order the list was built, without its index: the temporary folder's purge in
    // the nightly pack may have taken the index of a list the engine keeps.
    table::WorkArea& list = session.use(file, {.alias = "textlist", .readOnly = true, .withoutIndex = true, .again = true});
    if (!elementTable(list.table())) return std::nullopt;
    for (list.goTop(); !list.eof(); list.skip()) {
      auto t = [&](const char* f) { return list.field(f).asText(); };
      auto n = [&](const char* f) { return list.field(f).asNumber(); };
      out.push_back({t("FONT"), n("SIZE"), n("H_MUL"), n("V_MUL"), n("BC_HIEGHT"), t("ROTATION"), n("XCOORD"),
                     n("YCOORD"), t("SELECTOR"), t("PRINTTXT"), convsampledata(s, elementRow(list), d)});
    }
  } catch (const std::exception&) {
    return std::nullopt;  // not a table, or a damaged one
  }
  return out;
}

bool printcoillabel(link::vycomm& e, const std::string& coil, double machine, const std::string& file) {
  const std::string path = text::trim(file).empty() ? e.coillabelfile : text::trim(file);
  if (path.empty() || !std::filesystem::exists(path)) return false;
  // The pointer is null both when the engine has no port object and when that object is not an
  // rs232; either way the port is refused below.
  auto* port = dynamic_cast<link::rs232*>(e.Rs485.get());
  const int row = e.Rs485 ? e.Rs485->getportnumber(machine, true) : -1;
  if (!port || row < 1 || row > e.Rs485->port_count()) {
    warn(e, 4133, {});
    return false;
  }
  // Port rows count from 1, which is why the check above must come before this access.
  link::PortRow& entry = port->port(row);
  if (entry.handle < 0) {
    // The negative handle is put back to 0 although this print is refused, so the same mark does
    // not stop the next call.
    entry.handle = 0;
    warn(e, 3358, entry.name);
    return false;
  }
  const std::optional<SampleData> data = coilSample(e.program, coil, e.program.clock->now());
  if (!data) {
    warn(e, 4132, text::trim(coil));
    return false;
  }
  const std::optional<std::vector<LabelElement>> rows = elementList(path, e.settings, *data);
  if (!rows) {
    warn(e, 4134, path);
    return false;
  }
  RowPort printer(*port, row);
  // Cleared just before the probe, so that the check after writing sees errors of this print and
  // not one left from earlier traffic.
  port->Last_Error = 0;
  const std::string kind = probePrinter(printer);
  LabelJob job{.printerKind = kind, .labellength = e.labellength, .labeltype = e.labeltype};
  job.missingLogo = [&e](const std::string& logo) { warn(e, 4104, logo); };
  job.doesNotFit = [&e](const LabelElement& element) { warn(e, 4135, elementPlace(element)); };
  bool written = !kind.empty();
  if (kind == "C.ITOH") written = citohprinter(printer, job, dplsetup(e.program.progdir), *rows);
  else if (kind.find("ZEBRA") != std::string::npos) written = zebraprinter(printer, job, *rows);
  // A port error outweighs what the writer returned: the handle goes back to 0 and the print
  // counts as failed.
  if (port->Last_Error != 0) {
    entry.handle = 0;
    warn(e, 3358, entry.name);
    return false;
  }
  return written;
}

}  // namespace vy::labels
