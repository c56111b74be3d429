// The product-code import: product-code files (or rows the SQL pull left in `imppcode`) add,
// change and delete the product codes of each controller: one `machine` row a code and
// controller, with its base speed row (length 0) in `pcdelnth`.
#pragma once

#include "imports/entry.h"

namespace vy::imports {

// Applies the rows of the open `imppcode` table and empties it; `from_sql` reports them done
// to the SQL source afterwards.
void process_imppcode(link::vycomm& e, table::WorkArea& imppcode, bool from_sql = false, Journal* journal = nullptr,
                      int stage = 0);
// The same in slices (the entry's processor).
bool process_imppcode(link::vycomm& e, table::WorkArea& imppcode, RowRun& run);

// "parse_pcodein_file" (file) into the registry.
void register_pcode_import(link::JobRegistry& jobs, std::chrono::milliseconds settle = std::chrono::seconds(2));

}  // namespace vy::imports
