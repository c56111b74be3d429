// The comma-delimited import files: one record a line, no header, the columns the fields of
// the receiving work table in its field order. Text in double or single quotes (or none); the
// reader's rules are the file format's own, not those of CSV: a quoted value ends at its quote
// followed by a comma. The writer doubles each double quote inside a text, and a value in
// double quotes that reads so (its quotes paired, then a quote and a comma) is read so, a pair
// as one quote: a text holding quotes comes back as it was, while a lone quote inside, as files
// of other programs have it, reads as before. Lines end in LF or CR LF; a line longer than 5000
// characters goes on as a line of its own.
//
// `del2tabl` reads a file into a work table under a temporary name it gives the file first;
// `copy2del` writes a table in the same format, byte for byte.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/errorlog.h"
#include "frame/program.h"
#include "platform/table/session.h"

namespace vy::imports {

// Result codes of a read; the import turns them into warnings (`display_import_error`).
enum ReadCode : int {
  kRead = 0,
  kNoFile = 1,
  kNoFields = 2,
  kCannotOpen = 3,
  kNoDelimiters = 4,
  kEmptyFirstLine = 5,
  kXmlFile = 6,
  kNumberTooLarge = 7,
  kCannotRename = 13,
};

constexpr size_t kMaxLine = 5000;

// The lines of a file's text: LF or CR LF, long lines cut into pieces of kMaxLine unless
// `whole`. Blank lines are kept here (the first one decides a code); `is_blank` tells them.
std::vector<std::string_view> split_lines(std::string_view text, bool whole = false);
bool is_blank(std::string_view line);

// The first line carries the delimiters of a delimited file (a quote and a comma together,
// two commas, or "UNITS=").
bool first_line_passes(std::string_view line);
// The line is the bare XML declaration of version 1.0 once its blanks are gone.
bool is_xml_declaration(std::string_view line);

// The raw columns of one line for fields of these types (one letter each): quoted text for
// C, M and D, bare values for the others. Fewer columns than fields when the line ends first.
std::vector<std::string> split_columns(std::string_view line, std::string_view types);

// A number as the file writes one (a sign, digits and a point; no blanks); empty counts as 0.
bool number_text(std::string_view text);

// A column's text as the field's value; false when a number does not fit the field.
bool column_value(const table::FieldDef& field, const std::string& text, int rollover, Value& out);

// What keeps a line for these fields from being read as it stands, "" when nothing does: a NUL
// byte, a quote never closed, a line beyond kMaxLine, a date that is no date, a number that is
// no number, a quote inside a text value not in quotes (columns shifted by a quote and a comma
// inside a value).
std::string line_fault(std::string_view line, const std::vector<table::FieldDef>& fields, int rollover);

// The columns of a line by the (lower-case) name of their field; "" past the line's end.
class ColumnIndex {
 public:
  explicit ColumnIndex(const std::vector<table::FieldDef>& fields);
  std::string operator()(const std::vector<std::string>& columns, const std::string& name) const;

 private:
  std::vector<std::string> names_;
};

// What a column must hold beyond what its field's type asks (also for columns a work table
// keeps as text): a value, a number not below zero, a number, a date (month/day/year).
enum class Holds { Key, NotNegative, Number, Date };
struct ColumnRule {
  const char* field;
  Holds holds;
};
// The fault of the first column that breaks its rule, "" when none.
std::string rule_fault(const std::vector<table::FieldDef>& fields, const std::vector<std::string>& columns,
                       const std::vector<ColumnRule>& rules, int rollover);

// A line a checked read refused: its number (from 1), what is wrong with it, and its columns
// as far as they go.
struct BadLine {
  size_t line = 0;
  std::string fault;
  std::vector<std::string> columns;
  std::string text;  // the line as it stands
};
// A checked read: every line is checked (`line_fault`, a number too wide for its field, and the
// caller's own check of the columns) and a faulty line is refused alone, the others read.
struct LineCheck {
  std::function<std::string(const std::vector<std::string>& columns)> more;
  std::vector<BadLine> refused;
  std::vector<size_t> rows;  // the line of each row read
};

// `RenameFile`: the file moved to `prefix` + 7 digits + ".tmp" in its folder, never over
// another file; the new name, or "" after an Error.txt block (also for an empty name).
// `before` hears each name just before the file is moved to it; when it says false the file
// stays and "" comes back, no block written.
std::string RenameFile(frame::Program& p, const std::string& file, char prefix = 'O',
                       const std::function<bool(const std::string& to)>& before = {});

// An import error block in Error.txt: the event and version lines, `lines`, the dashes.
void log_import_error(const frame::Program& p, frame::Lines lines, bool exe_date = true);

// `del2tabl`: reads `file` into the work area. Unless `no_rename`, the file first gets its
// temporary name, which `file` then holds. `keep` leaves a read file in place. Codes 3, 4 and
// 7 leave the file under its temporary name; 5 leaves it too (the caller moves it aside,
// since later lines may hold data); 6 moves it to the temporary folder as "X#######.XML".
// A caller that gave the file its temporary name itself passes the name it had in `renamed_from`.
// With `check`, lines are checked and the faulty ones refused into it (code 7 never comes).
int del2tabl(frame::Program& p, table::WorkArea& area, std::string& file, bool keep, bool no_rename,
             const std::string& renamed_from = {}, LineCheck* check = nullptr);

// The same read in steps, so that a long file is read over several ticks: the file is taken
// and checked at once (`code` says how that went), then each `step` appends lines until the
// deadline and is true once the file is done. The area, and `check`, stay the same throughout.
class DelRead {
 public:
  DelRead(frame::Program& p, table::WorkArea& area, std::string file, bool keep, bool no_rename,
          const std::string& renamed_from = {}, LineCheck* check = nullptr);
  bool step(table::WorkArea& area,
            std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());
  int code() const { return code_; }
  const std::string& file() const { return file_; }  // its temporary name once renamed

 private:
  int open(frame::Program& p, bool no_rename, const std::string& renamed_from);

  std::string file_, text_, types_;
  std::vector<std::string_view> lines_;  // into text_
  std::vector<table::FieldDef> fields_;
  LineCheck* check_;
  bool remove_;
  int rollover_;
  int code_ = kRead;
  bool done_ = false;
  size_t next_ = 0;
};

// `copy2del`: every visible row of the area, in its order and filter, to `file` (replaced
// whole under a temporary name, never written through a link); 0 or the errno of a file that
// cannot be written. A table without fields writes nothing.
int copy2del(table::WorkArea& area, const std::string& file);
// One row as `copy2del` writes it, without the line end.
std::string delimited_line(table::WorkArea& area);

}  // namespace vy::imports
