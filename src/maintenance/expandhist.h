// `expandhist`: the newer fields of an old production history file's rows, derived from the
// old fields, the file's name (production date and shift), the settings `DefaultDelayCode`
// and `CompanyName`, and the lookup tables poll, delay, coils, material, scrcode, employee,
// machine and pcdelnth: reason codes and texts, run, down and exempt times, produced, good,
// scrap and reclaimed lengths, costs, the operator's name, change flags and target speed.
//
// The lookup tables are read once, shared, and closed again; one that cannot be opened throws
// the table engine's error naming it, and nothing of the rows is changed.
// Scrap codes join their work group three digits wide, as the scrcode tag keys them.
#pragma once

#include <string>

#include "maintenance/env.h"
#include "maintenance/histrows.h"

namespace vy::maintenance {

// Expands `rows` (the work table's rows of the file `name`, "PRDyyyymmddS", whose `code_type`,
// `code_val`, `code_desc`, `duration` and `totlength` the conversion has filled) in place.
void expandhist(Env& env, HistRows& rows, const std::string& name);

}  // namespace vy::maintenance
