// The material import: material files (or rows the SQL pull left in `imp_matl`) add, change
// and delete the coil materials of `material`. A new material whose thickness is missing or
// does not fit its sheet gauge gets the standard thickness of that gauge.
#pragma once

#include <optional>

#include "imports/entry.h"

namespace vy::imports {

// The thickness an added material keeps: the given one when it fits the gauge's range (or the
// gauge is 0 or outside 4 to 30), otherwise the gauge's standard thickness.
double thickness_by_gauge(double gauge, double thickness);

// Applies the rows of the open `imp_matl` table and empties it; `from_sql` reports them done
// to the SQL source afterwards.
void process_imp_matl(link::vycomm& e, table::WorkArea& imp_matl, bool from_sql = false, Journal* journal = nullptr,
                      int stage = 0);
// The same in slices (the entry's processor).
bool process_imp_matl(link::vycomm& e, table::WorkArea& imp_matl, RowRun& run);

// "parse_materialin_file" (file) into the registry.
void register_material_import(link::JobRegistry& jobs, std::chrono::milliseconds settle = std::chrono::seconds(2));

}  // namespace vy::imports
