// Moving rows between tables, records and text files: SCATTER and GATHER of the current row,
// APPEND FROM another table or a comma-delimited text file, COPY TO a new table.
//
// Fields meet by name. A value of another type or size is converted to the receiving field
// (text cut or padded, numbers to and from text, yyyymmdd text to and from dates); a number
// that does not fit is never clamped: the field stays blank and the row is reported.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/table/session.h"

namespace vy::table {

// A row as named values, in field order.
using Record = std::vector<std::pair<std::string, Value>>;

// SCATTER [BLANK]: every field of the current row (EOF gives the blank row).
Record scatter(WorkArea& area, bool blank = false);
// GATHER: writes the values whose names the table has, converted; other names are ignored.
void gather(WorkArea& area, const Record& record);
// The value of a name (any case), or nullptr.
const Value* valueOf(const Record& record, std::string_view name);

// The value `v` as a field of layout `to` takes it.
Value convertValue(const Value& v, const FieldDef& to);
// The empty value of a field: blanks of its width, 0, false, the empty date ...
Value emptyValue(const FieldDef& f);

// Where an area stands: a row, or EOF. Restoring goes back there; a row that went away leaves
// the area where it is.
struct Position {
  uint32_t recno = 0;
  bool eof = true;
  static Position of(const WorkArea& a) { return {a.recno(), a.eof()}; }
  void restore(WorkArea& a) const;
};

struct TransferOptions {
  std::vector<std::string> fields;  // empty: all
  std::string condition;            // FOR condition over the source; empty: every row
};

struct Overflow {
  uint32_t sourceRecno;
  std::string field;
};

struct AppendResult {
  uint32_t rows = 0;
  std::vector<Overflow> overflows;  // fields left blank because the number did not fit
};

// APPEND FROM: the visible rows of `source` (its order and filter, hidden deleted rows), by
// field name. The source's position is restored; the target ends on its last new row.
AppendResult appendFrom(WorkArea& target, WorkArea& source, const TransferOptions& options = {});

// APPEND FROM file DELIMITED: one row per non-empty line, fields in table order (memo fields
// skipped), text in double quotes, other values bare (dates yyyymmdd, logicals T/F), separated
// by commas. Throws 39 naming the field when a number does not fit (the rows before it stay),
// 1 when the file is missing, 1903 for a line over 1 MiB. Returns the number of rows appended.
uint32_t appendDelimited(WorkArea& target, const std::string& path);

// COPY TO: a new table (replacing a file of that name) of the chosen fields holding the visible
// rows of `source` that meet the condition. The source's position is restored.
uint32_t copyTo(WorkArea& source, const std::string& path, const TransferOptions& options = {});

}  // namespace vy::table
