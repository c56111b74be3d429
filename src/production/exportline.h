// Production export lines: the standard (33 fields) and extended (54 fields) comma-separated
// lines of a history row, and the two lines of a general-history row.
//
// Texts are trimmed and quoted, a quote inside a text doubled so the plant's reader keeps its
// fields; dates are "mm/dd/yyyy" in quotes ("  /  /    " when empty); numbers are STR w.d
// without leading blanks, and a number too wide for its width stays w asterisks, as the
// readers expect; each such case is named in the line's `overflows` for the caller to log.
// Every line ends with CR LF.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/expr/value.h"

namespace vy::table {
class WorkArea;
}

namespace vy::production {

// A row's fields by name; a field the row lacks reads as a null value.
using RowReader = std::function<Value(std::string_view field)>;
RowReader row_of(table::WorkArea& area);

struct ExportLine {
  std::string text;
  std::vector<std::string> overflows;  // "qty=12345 STR 4", one per number written as asterisks
};

ExportLine standard_line(const RowReader& row);
ExportLine extended_line(const RowReader& row);

// General-history rows: the standard line of an order row and the extended line of an order
// or coil row, with the fields such rows do not carry left empty.
ExportLine general_standard_line(const RowReader& row);
ExportLine general_extended_line(const RowReader& row, bool coil_row);

}  // namespace vy::production
