/*
 * Builds one comma-separated export line from a history row, in a standard or an extended layout.
 * A `RowReader` supplies values by field name, `Builder` formats them in the order of the layout's
 * list, and `done` closes the line. The two general layouts put out fewer values but keep the same
 * number of positions as their counterparts, so a field added to one layout must be matched in the
 * other. Numbers too wide for their field are reported beside the text in `overflows`.
 */
#include "production/exportline.h"

#include <cmath>

#include "platform/expr/format.h"
#include "platform/table/session.h"
#include "platform/text/text.h"

namespace vy::production {

namespace {

// A field's content: how it is read from the row and written.
enum class Form { Type, Text, Date, Machine, Number, Empty, EmptyText };

// `width` and `decimals` matter only for `Number`; `Machine` has a fixed width of 10.
struct Field {
  const char* name;
  Form form;
  int width = 0, decimals = 0;
};

// Serves for one line only, as `done` moves the result out.
class Builder {
 public:
  explicit Builder(const RowReader& row) : row_(row) {}

  void add(const Field& f) {
    // The comma depends on the text so far being non-empty, so a layout must not begin with an
    // `Empty` field, whose position would vanish. Each layout begins with the quoted type, which
    // is never empty.
    if (!line_.text.empty()) line_.text += ',';
    switch (f.form) {
      // Unlike `Text`, the type is written as it stands, without trimming.
      case Form::Type: line_.text += '"' + text_of(f.name) + '"'; break;
      case Form::Text: line_.text += text::quoted(text::trim(text_of(f.name))); break;
      case Form::Date: line_.text += '"' + expr::dateText(row_(f.name).asDate()) + '"'; break;
      case Form::Machine: line_.text += number(f.name, number_of(f.name), 10, 0); break;
      case Form::Number: line_.text += number(f.name, number_of(f.name), f.width, f.decimals); break;
      case Form::Empty: break;
      case Form::EmptyText: line_.text += "\"\""; break;
    }
  }
  void add(const std::vector<Field>& fields) {
    for (const Field& f : fields) add(f);
  }
  // A number written only when the row's code type is `type`, else the text or nothing.
  void code(const char* type, const Field& f) {
    // Lets one row field fill different positions by code type: with "D", the "S" position stays
    // blank and the "D" positions are filled. A blank text is still written as a pair of quotes, a
    // blank number as nothing.
    if (text::trim(text_of("code_type")) == type) return add(f);
    add(Field{f.name, f.form == Form::Text ? Form::EmptyText : Form::Empty});
  }
  ExportLine done() {
    line_.text += "\r\n";
    return std::move(line_);
  }

 private:
  std::string text_of(const char* name) const { return row_(name).asText(); }
  double number_of(const char* name) const {
    // Some numeric columns, such as `listid`, can be held as text in the row and are parsed here.
    const Value v = row_(name);
    return v.isText() ? expr::valText(v.asText()) : v.asNumber();
  }
  std::string number(const char* name, double n, int width, int decimals) {
    std::string s = expr::strText(n, width, decimals);
    // Stars in the result mean that the number did not fit. A `qty` of 12345 in width 4 is noted
    // as "qty=12345 STR 4", and the stars stay in the line.
    if (s.find('*') != std::string::npos)
      line_.overflows.push_back(std::string(name) + "=" + expr::numberText(n) + " STR " + std::to_string(width) +
                                (decimals ? "." + std::to_string(decimals) : ""));
    // The padding is removed, so the width acts as a limit and not as a column size.
    return text::trim(s);
  }

  const RowReader& row_;
  ExportLine line_;
};

// Short names that keep the layout tables below readable.
constexpr Form T = Form::Text, N = Form::Number, D = Form::Date, E = Form::Empty;

}  // namespace

// The reader refers to the work area and reads its current row at each call, so the area must
// outlive it and stay on the row. A field the table lacks gives an empty value, so older tables
// can still be exported.
RowReader row_of(table::WorkArea& area) {
  return [&area](std::string_view name) {
    return area.table().fieldIndex(name) < 0 ? Value() : area.field(name);
  };
}

// Writes 33 positions. `code_val` has two of them, the 16th for code type "S" and the 20th for
// "D".
ExportLine standard_line(const RowReader& row) {
  Builder b(row);
  b.add({{"type", Form::Type}, {"date", D}, {"machine", Form::Machine}, {"time", T}, {"order", T},
         {"bundle", N, 3}, {"qty", N, 4}, {"length", N, 9, 3}, {"pattern", T}, {"option", T},
         {"invcoil", T}, {"footage", N, 11, 3}, {"reason", T}, {"minutes", N, 13}, {"material", T}});
  b.code("S", {"code_val", N, 3});
  b.add({{"employ_id", N, 7}, {"name", T}, {"lb_ft", N, 7, 3}});
  b.code("D", {"code_val", N, 2});
  b.code("D", {"code_desc", T});
  b.add({{"duration", N, 8, 3}, {"item_id", T}, {"pcode", T}, {"cost_lb", N, 7, 2}, {"custname", T},
         {"ordertype", T}, {"holecount", N, 4}, {"offset", N, 8, 3}, {"workorder", T}, {"listid", N, 10},
         {"listtext", T}, {"listvalid", T}});
  return b.done();
}

// Writes 54 positions. The code fields are written here whatever the code type is, and `duration`
// has two decimals where the standard line has three.
ExportLine extended_line(const RowReader& row) {
  Builder b(row);
  b.add({{"type", Form::Type}, {"reason", T}, {"date", D}, {"time", T}, {"minutes", N, 13},
         {"proddate", D}, {"shift", T}, {"machine", Form::Machine}, {"order", T}, {"material", T},
         {"pcode", T}, {"custname", T}, {"workorder", T}, {"ordertype", T}, {"bundle", N, 3},
         {"qty", N, 4}, {"length", N, 9, 3}, {"option", T}, {"part_num", T}, {"pattern", T},
         {"totlength", N, 11, 3}, {"footage", N, 11, 3}, {"offset", N, 8, 3}, {"holecount", N, 4},
         {"invcoil", T}, {"coilmatl", T}, {"matlwidth", N, 6, 3}, {"lb_ft", N, 7, 3}, {"cost_lb", N, 7, 2},
         {"heatnbr", T}, {"code_type", T}, {"code_val", N, 3}, {"code_desc", T}, {"code_exmpt", T},
         {"machstatus", T}, {"duration", N, 8, 2}, {"runtime", N, 8, 2}, {"downtime", N, 8, 2},
         {"exemptime", N, 8, 2}, {"good", N, 11, 3}, {"scrap", N, 11, 3}, {"exmptscrap", N, 11, 3},
         {"reclaimed", N, 11, 3}, {"actspeed", N, 8, 3}, {"targspeed", N, 8, 3}, {"employ_id", N, 7},
         {"name", T}, {"item_id", T}, {"listid", N, 10}, {"listtext", T}, {"plantname", T},
         {"listvalid", T}, {"code_resp", N, 1}, {"bndlecde", T}});
  return b.done();
}

// Keeps the 33 positions of `standard_line`, with `good` in the 12th, where that line has
// `footage`.
ExportLine general_standard_line(const RowReader& row) {
  Builder b(row);
  const Field empty{"", E};
  b.add({{"type", Form::Type}, {"date", D}, {"machine", Form::Machine}, {"time", T}, {"order", T}});
  // The loop bounds are positions in the line counted from 1, so 6 to 11 leaves blank the fields
  // from `bundle` to `invcoil`.
  for (int i = 6; i <= 11; ++i) b.add(empty);
  b.add({{"good", N, 11, 3}, {"reason", T}, empty, {"material", T}});
  for (int i = 16; i <= 23; ++i) b.add(empty);
  b.add({{"pcode", T}, empty, {"custname", T}, {"ordertype", T}, empty, empty, {"workorder", T}, empty, empty,
         {"", Form::EmptyText}});
  return b.done();
}

// Keeps the 54 positions of `extended_line`, with `oth_adjst` in the 43rd, where that line has
// `reclaimed`.
ExportLine general_extended_line(const RowReader& row, bool coil_row) {
  Builder b(row);
  const Field empty{"", E};
  b.add({{"type", Form::Type}, {"reason", T}, {"date", D}, {"time", T}, empty, {"proddate", D}, {"shift", T},
         {"machine", Form::Machine}, {"order", T}, {"material", T}, {"pcode", T}, {"custname", T},
         {"workorder", T}, {"ordertype", T}});
  for (int i = 15; i <= 24; ++i) b.add(empty);
  b.add({{"invcoil", T}, {"coilmatl", T}, {"matlwidth", N, 6, 3}, {"lb_ft", N, 7, 3}, {"cost_lb", N, 7, 2},
         {"heatnbr", T}});
  for (int i = 31; i <= 39; ++i) b.add(empty);
  b.add({{"good", N, 11, 3}, {"scrap", N, 11, 3}, {"exmptscrap", N, 11, 3}, {"oth_adjst", N, 11, 3}});
  for (int i = 44; i <= 48; ++i) b.add(empty);
  // Position 49, which is `listid` in the extended line, carries the start length for a coil row
  // and is blank otherwise.
  b.add(coil_row ? Field{"startlngth", N, 11, 3} : empty);
  b.add({empty, {"plantname", T}, empty, empty, {"", Form::EmptyText}});
  return b.done();
}

}  // namespace vy::production
