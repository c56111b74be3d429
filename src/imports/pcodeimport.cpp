#include "imports/pcodeimport.h"

#include <cstdio>

#include "frame/ids.h"
#include "frame/tables.h"
#include "imports/orderrows.h"
#include "platform/text/text.h"

namespace vy::imports {

namespace {

constexpr size_t kPcodeWidth = 20;

std::string right(double number, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%*ld", width, static_cast<long>(number));
  return buf;
}

// The row's columns by the fields they fill; a change always replaces those marked, the
// others only when the row's value is not blank.
const std::vector<FieldMap> kMachineFields = {
    {"desc", "desc_", false},          {"finwidth", "finwidth", false},     {"stagebay", "stagebay", false},
    {"loaddock", "loaddock", false},   {"holespace", "holespace", true},    {"calclength", "calclength", true},
    {"holecount", "holecount", true},  {"coilchgmin", "coilchgmin", false}, {"toolchgmin", "toolchgmin", false},
    {"preferred", "preferred", true},  {"legheight", "legheight", false},   {"pcodegrp", "pcodegrp", false}};
const std::vector<FieldMap> kSpeedFields = {{"ft_minutes", "ft_minutes", false}, {"toollib", "toollib", false},
                                            {"setuplib", "setuplib", false},     {"customlist", "customlist", false},
                                            {"axislib", "axislib", false},       {"setupinstr", "setupinstr", true}};

// The key of a `pcdelnth` row: the id in 7 digits, the length in 9 with 3 decimals.
std::string speed_key(double machid, double length) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%7ld%9.3f", static_cast<long>(machid), length);
  return buf;
}

}  // namespace

void process_imppcode(link::vycomm& e, table::WorkArea& imppcode, bool from_sql) {
  imppcode.setOrder("");
  for (imppcode.goTop(); !imppcode.eof(); imppcode.skip())
    imppcode.replace("pcode", Value::text(clean_key(imppcode.field("pcode").asText(), kPcodeWidth)));
  if (imppcode.recordCount() == 0) return;
  frame::TableUse machine(e.program, e.session, "machine", std::string("mac_pcode"));
  frame::TableUse pcdelnth(e.program, e.session, "pcdelnth", std::string("pcdlength"));
  if (!machine.ok() || !pcdelnth.ok()) return;
  const auto number = [&] { return imppcode.field("machine").asNumber(); };
  const auto pcode = [&] { return imppcode.field("pcode").asText(); };
  ActionRows rows{.processing = "Processing Product Code Import File", .exists = 10226, .added = 10227, .unknown = 10228, .sql_kind = "Product Code"};
  rows.find = [&] { return machine->seek(Value::text(right(number(), 3) + pcode())); };
  rows.shown = [&] { return text::trim(pcode()) + right(number(), 5); };
  rows.add = [&] {
    const double machid = frame::uniqueidno(e.program, e.session, "MACHINE");
    FieldValues m{{"machine", Value::number(number())}, {"pcode", Value::text(pcode())}, {"machid", Value::number(machid)}};
    for (auto& f : values_of(imppcode, kMachineFields, true)) m.push_back(std::move(f));
    machine->append(m);
    FieldValues s{{"machid", Value::number(machid)},
                  {"pcdeid", Value::number(frame::uniqueidno(e.program, e.session, "PCDELNTH"))},
                  {"length", Value::number(0)}};
    for (auto& f : values_of(imppcode, kSpeedFields, true)) s.push_back(std::move(f));
    pcdelnth->append(s);
  };
  rows.change = [&] {
    machine->replace(values_of(imppcode, kMachineFields, false));
    if (pcdelnth->seek(Value::text(speed_key(machine->field("machid").asNumber(), 0))))
      pcdelnth->replace(values_of(imppcode, kSpeedFields, false));
  };
  rows.remove = [&] {
    const double machid = machine->field("machid").asNumber();
    pcdelnth->setOrder("machid");
    while (pcdelnth->seek(Value::number(machid))) pcdelnth->deleteRecord();
    pcdelnth->setOrder("pcdlength");
    machine->deleteRecord();
  };
  apply_action_rows(e, imppcode, rows, from_sql);
}

void register_pcode_import(link::JobRegistry& jobs, std::chrono::milliseconds settle) {
  register_import_entry(jobs, "parse_pcodein_file",
                        ImportEntry{"imppcode", "PcodeIn.del", "Parsing Product Code Import File",
                                    "Processing Product Code Import File", "PCD"},
                        [](link::vycomm& e, table::WorkArea& work, bool sql) { process_imppcode(e, work, sql); }, settle);
}

}  // namespace vy::imports
