// The customer import: customer files (or rows the SQL pull left in `imp_cust`) add, change
// and delete the customers of `custinfo`. Codes are found whatever their case and stored as
// the file gives them.
#pragma once

#include "imports/entry.h"

namespace vy::imports {

// Applies the rows of the open `imp_cust` table and empties it; `from_sql` reports them done
// to the SQL source afterwards.
void process_imp_cust(link::vycomm& e, table::WorkArea& imp_cust, bool from_sql = false, Journal* journal = nullptr,
                      int stage = 0);
// The same in slices (the entry's processor).
bool process_imp_cust(link::vycomm& e, table::WorkArea& imp_cust, RowRun& run);

// "parse_customerin_file" (file) into the registry.
void register_customer_import(link::JobRegistry& jobs, std::chrono::milliseconds settle = std::chrono::seconds(2));

}  // namespace vy::imports
