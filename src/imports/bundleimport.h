// The bundle import: bundle files (or rows the SQL pull left in `bundlein`) bring order-level
// data (bundle 0) into orders and kits, creating those that do not exist yet, and one row a
// numbered bundle into `bundles` (kits: `kbundles`). Rows have no action letter: each adds or
// updates. Groups of rows of one order or kit are applied under its edit lock; a group whose
// lock another user holds is kept in "BndRetry.Del" of the data folder for the next run (one of
// the SQL pull's batch stays claimed at the source instead, and under SQL import a run with no
// batch in `bundlein` applies the retry file alone), one whose order is in a controller is
// dropped with 10192. The truck number and bundle label may come from the restricted
// expressions `Trucknbr` and `Bndlelabel` of OrdMacro.ini's section BundleinMacro.
#pragma once

#include <functional>

#include "imports/entry.h"

namespace vy::imports {

inline const std::string kBundleRetryFile = "BndRetry.Del";

// The general-history row ("I": created by an import) of the current `schedule` row, dated: `write`
// records it, `held` tells whether the general history already holds it (for a group cut short by
// a kill after it created the order).
struct OrderNotify {
  std::function<void(const std::string& reason, Date date, const std::string& time)> write;
  std::function<bool(const std::string& reason, Date date, const std::string& time)> held;
};

// `process_bundlein`: applies the rows of the open `bundlein` table and empties it; in slices
// (the entry's processor) or at once.
bool process_bundlein(link::vycomm& e, table::WorkArea& bundlein, RowRun& run, const OrderNotify& notify);
void process_bundlein(link::vycomm& e, table::WorkArea& bundlein, bool from_sql, const OrderNotify& notify = {},
                      Journal* journal = nullptr, int stage = 0);

// "parse_bundlein_file" (file) into the registry. When OrdMacro.ini names a converter of the
// order import that exists, no file is read: the rows it left in `bundlein` are applied. A
// call applies groups for at most `slice`, and a file not done asks for the next tick.
void register_bundle_import(link::JobRegistry& jobs, OrderNotify notify = {},
                            std::chrono::milliseconds settle = std::chrono::seconds(2),
                            std::chrono::milliseconds slice = std::chrono::milliseconds(500));

}  // namespace vy::imports
