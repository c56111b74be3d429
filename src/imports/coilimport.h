// The coil import: coil files (or rows the SQL pull left in `coilin`) add, change and delete
// the coils of `coils`. Every column of the file is text. A row whose description is "UNITS="
// and a factor gives the factor to feet of the lengths after it; missing weights, prices and
// pounds per foot come from the coil's material. With coil tracking on, each coil added,
// changed or deleted gets a coil movement in the day's general history (lengths in inches).
#pragma once

#include <functional>

#include "imports/entry.h"
#include "link/coilmove.h"

namespace vy::imports {

// Records a coil movement (the production side's `coil_history`); `held` tells whether the
// general history already holds that movement (for a row cut short by a kill).
using CoilHistory = std::function<void(link::vycomm&, const link::CoilMove&)>;
using CoilHistoryHeld = std::function<bool(link::vycomm&, const link::CoilMove&)>;

// `process_coilin`: applies the rows of the open `coilin` table and empties it; with
// `add_material`, material codes not in `material` are added there. A row whose number
// columns hold no number (as an XML value too wide for its text), or whose values do not fit
// the fields of `coils`, is refused whole (11726) and kept in the run's error file.
void process_coilin(link::vycomm& e, table::WorkArea& coilin, bool from_sql, bool add_material,
                    const CoilHistory& history, const CoilHistoryHeld& held = {}, Journal* journal = nullptr,
                    int stage = 0);
bool process_coilin(link::vycomm& e, table::WorkArea& coilin, RowRun& run, bool add_material,
                    const CoilHistory& history, const CoilHistoryHeld& held);

// A coil file's date: month/day/year, a two-digit year of 80 to 99 in the 1900s, any other in
// the 2000s; the empty date when it is blank or no date.
Date coil_date(const std::string& text);

// "parse_coilin_file" (file) into the registry; the material switch is AddCoilMaterial.
void register_coil_import(link::JobRegistry& jobs, CoilHistory history,
                          std::chrono::milliseconds settle = std::chrono::seconds(2), CoilHistoryHeld held = {});

}  // namespace vy::imports
