/*
 * Applies customer rows from a work table to `custinfo`, one action per row. The code here only
 * supplies the customer side, which is how to find, add, change and delete a record;
 * `apply_action_rows` drives those callbacks over the rows. The job registration and `process_all`
 * both end in the sliced `process_imp_cust`, so file rows and SQL rows follow the same path.
 */
#include "imports/customerimport.h"

#include "frame/tables.h"
#include "platform/text/text.h"

namespace vy::imports {

namespace {

const std::vector<FieldMap> kFields = {
    {"custcode", "custcode", true},  {"name", "name", false},         {"address1", "address1", false},
    {"address2", "address2", false}, {"city", "city", false},         {"state", "state", false},
    {"zip", "zip", false},           {"country", "country", false},   {"shipinstru", "shipinstru", false},
    {"maxbndlwt", "maxbndlwt", false}, {"delphone", "delphone", false}, {"emailaddr", "emailaddr", false}};

}  // namespace

bool process_imp_cust(link::vycomm& e, table::WorkArea& imp_cust, RowRun& run) {
  if (imp_cust.recordCount() == 0) return true;
  frame::TableUse custinfo(e.program, e.session, "custinfo", std::string("custcode"));
  if (!custinfo.ok()) return true;
  // Reads the current row of `imp_cust` at each call, so the callbacks follow the table as it
  // moves from row to row.
  const auto code = [&] { return imp_cust.field("custcode").asText(); };
  ActionRows rows{.processing = "Processing Customer Import File", .exists = 10172, .added = 10173, .unknown = 10174, .sql_kind = "Customer"};
  // The seek has to come before a change or delete: those callbacks name no customer and act on
  // the record where `custinfo` stands.
  rows.find = [&] { return custinfo->seek(Value::text(text::upper(code()))); };
  rows.shown = [&] { return text::trim(code()); };
  rows.add = [&] { custinfo->append(values_of(imp_cust, kFields, true)); };
  rows.change = [&] { custinfo->replace(values_of(imp_cust, kFields, false)); };
  rows.remove = [&] { custinfo->deleteRecord(); };
  return apply_action_rows(e, imp_cust, rows, run);
}

void process_imp_cust(link::vycomm& e, table::WorkArea& imp_cust, bool from_sql, Journal* journal, int stage) {
  process_all(e, imp_cust, [](link::vycomm& en, table::WorkArea& w, RowRun& r) { return process_imp_cust(en, w, r); },
              from_sql, journal, stage);
}

void register_customer_import(link::JobRegistry& jobs, std::chrono::milliseconds settle) {
  // The rules refuse a row without a `custcode` or with a `maxbndlwt` such as -5; an empty
  // `maxbndlwt` passes as 0.
  register_import_entry(jobs, "parse_customerin_file",
                        ImportEntry{"imp_cust", "CustIn.del", "Parsing Customer Import File",
                                    "Processing Customer Import File", "CUS", "", "CustTaken.lst", "CustErr.Del",
                                    {{"custcode", Holds::Key}, {"maxbndlwt", Holds::NotNegative}}},
                        [](link::vycomm& e, table::WorkArea& work, RowRun& run) { return process_imp_cust(e, work, run); },
                        settle);
}

}  // namespace vy::imports
