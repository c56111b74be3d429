// Tool assignment for shape punches: the rows of `xmp_part` that describe holes by shape, size
// and position get the tool of their profile's tool set (`tool_set`, widths from `partprof`)
// whose shape, size and y position match; multi-hole tools take several holes at once; macros
// get their reference codes. A part with a hole no tool fits is taken out of `xmp_part` and
// listed in "XMLPartErr.txt" of the data folder.
#pragma once

#include <string>
#include <vector>

#include "link/vycomm.h"
#include "platform/table/session.h"

namespace vy::imports {

// The layouts of the shape work tables.
std::vector<table::FieldDef> def_part_fields();
// `imp_part`'s fields (as given) followed by the shape fields and `toolerr`.
std::vector<table::FieldDef> xmp_part_fields(std::vector<table::FieldDef> imp_part);

// Results besides 0 (every part got its tools).
enum ToolResult : int { kNoPcodeList = 10, kNoPartList = 11, kPartsFailed = 12 };

int convxreference(const std::string& letters, bool macro);
int convyreference(const std::string& letters);
// The y position from the "ME" edge of a part of that width.
double convyoffset(double y, const std::string& letters, double width);

// Works on the open `xmp_part` area: afterwards it holds the operations to apply (the macro
// rows where they stood, each tooled part's holes and kerf-adjust operations at the end).
int assigntools(link::vycomm& e, table::WorkArea& xmp_part);

}  // namespace vy::imports
