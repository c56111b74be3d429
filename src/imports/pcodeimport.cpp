/*
 * Turns each row of `imppcode` into writes on two linked tables: the `machine` row found by
 * controller and code, and the `pcdelnth` row of length 0 that carries its `machid`. The slice
 * function fills an `ActionRows` with lambdas that find, add, change and remove, and hands it to
 * `apply_action_rows`. The lambdas share the current positions of the open tables, so a change or
 * a removal relies on `find` having reached the right `machine` row first. The whole-table
 * function and the file job both go through that slice function.
 */
#include "imports/pcodeimport.h"

#include <cstdio>

#include "frame/ids.h"
#include "frame/tables.h"
#include "imports/orderrows.h"
#include "platform/text/text.h"

namespace vy::imports {

namespace {

constexpr size_t kPcodeWidth = 20;

// The width is a minimum: 5 in width 3 gives "  5", while 1234 keeps its four digits and would
// shift a key built from it. Decimals are dropped.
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
// Read from the same `imppcode` row as the machine fields, but written to `pcdelnth`. Only
// `setupinstr` is marked, so a blank one clears the old text on a change, while a blank `toollib`
// leaves the old value.
const std::vector<FieldMap> kSpeedFields = {{"ft_minutes", "ft_minutes", false}, {"toollib", "toollib", false},
                                            {"setuplib", "setuplib", false},     {"customlist", "customlist", false},
                                            {"axislib", "axislib", false},       {"setupinstr", "setupinstr", true}};

// The key of a `pcdelnth` row: the id in 7 digits, the length in 9 with 3 decimals.
std::string speed_key(double machid, double length) {
  // Id 42 with length 0 gives "     42    0.000". The blanks belong to the key, so both widths
  // must agree with the `pcdlength` order.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%7ld%9.3f", static_cast<long>(machid), length);
  return buf;
}

}  // namespace

bool process_imppcode(link::vycomm& e, table::WorkArea& imppcode, RowRun& run) {
  // Without an order the rows go by their place in the table, and rewriting `pcode` below cannot
  // move a row under the loop.
  imppcode.setOrder("");
  // The keys are cleaned while the run still stands at the first row, so later slices find them
  // done and do not walk the table again.
  if (run.next == 1)
    for (imppcode.goTop(); !imppcode.eof(); imppcode.skip())
      imppcode.replace("pcode", Value::text(clean_key(imppcode.field("pcode").asText(), kPcodeWidth)));
  if (imppcode.recordCount() == 0) return true;
  frame::TableUse machine(e.program, e.session, "machine", std::string("mac_pcode"));
  frame::TableUse pcdelnth(e.program, e.session, "pcdelnth", std::string("pcdlength"));
  if (!machine.ok() || !pcdelnth.ok()) return true;
  const auto number = [&] { return imppcode.field("machine").asNumber(); };
  const auto pcode = [&] { return imppcode.field("pcode").asText(); };
  ActionRows rows{.processing = "Processing Product Code Import File", .exists = 10226, .added = 10227, .unknown = 10228, .sql_kind = "Product Code"};
  // Controller 5 with code ABC seeks "  5ABC": the same code on another controller is another row.
  rows.find = [&] { return machine->seek(Value::text(right(number(), 3) + pcode())); };
  rows.shown = [&] { return text::trim(pcode()) + right(number(), 5); };
  // The base speed row of the code's `machine` row, its id given in the row's own write.
  const auto add_base_row = [&](double machid) {
    FieldValues s{{"machid", Value::number(machid)}, {"length", Value::number(0)}};
    for (auto& f : values_of(imppcode, kSpeedFields, true)) s.push_back(std::move(f));
    frame::append_with_id(e.program, e.session, "PCDELNTH", s);
  };
  // The `machine` row goes first because its new id is what ties the speed row to it. A stop
  // between the two writes leaves a code without a base row, which `added_before` makes good.
  rows.add = [&] {
    FieldValues m{{"machine", Value::number(number())}, {"pcode", Value::text(pcode())}};
    for (auto& f : values_of(imppcode, kMachineFields, true)) m.push_back(std::move(f));
    add_base_row(frame::append_with_id(e.program, e.session, "MACHINE", m));
  };
  // An add cut short between its two rows gets its base row now.
  rows.added_before = [&] {
    const double machid = machine->field("machid").asNumber();
    if (!pcdelnth->seek(Value::text(speed_key(machid, 0)))) add_base_row(machid);
  };
  // Only the speed row of length 0 is changed; rows of the same id for other lengths keep their
  // values.
  rows.change = [&] {
    machine->replace(values_of(imppcode, kMachineFields, false));
    if (pcdelnth->seek(Value::text(speed_key(machine->field("machid").asNumber(), 0))))
      pcdelnth->replace(values_of(imppcode, kSpeedFields, false));
  };
  // The speed rows of every length go first and the `machine` row last: while that row stands, a
  // removal cut short can be repeated, since it holds the id that leads to the rest.
  rows.remove = [&] {
    const double machid = machine->field("machid").asNumber();
    pcdelnth->setOrder("machid");
    while (pcdelnth->seek(Value::number(machid))) pcdelnth->deleteRecord();
    // The other lambdas seek with `speed_key`, which fits this order only; left on `machid`, the
    // next row's seek would miss.
    pcdelnth->setOrder("pcdlength");
    machine->deleteRecord();
  };
  return apply_action_rows(e, imppcode, rows, run);
}

void process_imppcode(link::vycomm& e, table::WorkArea& imppcode, bool from_sql, Journal* journal, int stage) {
  // The lambda picks the slice overload, which shares its name with this function.
  process_all(e, imppcode, [](link::vycomm& en, table::WorkArea& w, RowRun& r) { return process_imppcode(en, w, r); },
              from_sql, journal, stage);
}

void register_pcode_import(link::JobRegistry& jobs, std::chrono::milliseconds settle) {
  // The list of columns sets what a row must hold: a usable key in `pcode` and no negative number
  // in the others named.
  register_import_entry(jobs, "parse_pcodein_file",
                        ImportEntry{"imppcode", "PcodeIn.del", "Parsing Product Code Import File",
                                    "Processing Product Code Import File", "PCD", "", "PcodeTaken.lst", "PcodeErr.Del",
                                    {{"machine", Holds::NotNegative}, {"pcode", Holds::Key},
                                     {"finwidth", Holds::NotNegative}, {"legheight", Holds::NotNegative},
                                     {"holespace", Holds::NotNegative}, {"coilchgmin", Holds::NotNegative},
                                     {"toolchgmin", Holds::NotNegative}, {"ft_minutes", Holds::NotNegative}}},
                        [](link::vycomm& e, table::WorkArea& work, RowRun& run) { return process_imppcode(e, work, run); },
                        settle);
}

}  // namespace vy::imports
