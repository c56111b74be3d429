/*
 * Reads comma-delimited files into work tables and writes tables back in the same format. A read
 * takes the file under a temporary name, loads it whole, cuts it into lines and judges the first
 * one; after that each step turns lines into columns, columns into field values and values into
 * appended rows. With a `LineCheck`, a faulty line is set aside with its reason and the read goes
 * on; without one, a number that does not fit ends the read. The lines are views into the loaded
 * text, which has to stay unchanged until the last step.
 */
#include "imports/delimited.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "frame/errorlog.h"
#include "frame/ids.h"
#include "imports/importfiles.h"
#include "platform/expr/format.h"
#include "platform/ini/ini.h"
#include "platform/nolink/nolink.h"
#include "platform/text/text.h"

namespace vy::imports {

namespace fs = std::filesystem;

// The pieces returned are views into `text`, so the caller must keep it alive. Unless `whole`, a
// line of 12000 characters comes back as pieces of 5000, 5000 and 2000.
std::vector<std::string_view> split_lines(std::string_view text, bool whole) {
  std::vector<std::string_view> lines;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    // Taken before `end` is clamped, because a last line without a line feed has no character to
    // step over.
    const size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The body runs once even for an empty line, which keeps blank lines in the list and so keeps
    // line numbers true to the file.
    do {
      const size_t piece = whole ? line.size() : kMaxLine;
      lines.push_back(line.substr(0, piece));
      line.remove_prefix(std::min(line.size(), piece));
    } while (!line.empty());
    from = next;
  }
  return lines;
}

// Only spaces count as blank; a line holding a tab is not blank. An empty line is, since the
// search finds nothing in it.
bool is_blank(std::string_view line) { return line.find_first_not_of(' ') == std::string_view::npos; }

// A line of bare values such as 12,5 holds none of these marks and does not pass; 12,,5 does.
bool first_line_passes(std::string_view line) {
  for (std::string_view mark : {"\",", "','", ",,"})
    if (line.find(mark) != std::string_view::npos) return true;
  return text::upper(line).find("UNITS=") != std::string::npos;
}

// Spaces and tabs are dropped before the comparison, so spacing inside the declaration does not
// matter. Letter case does, and so does an encoding attribute, since "?>" must follow the version
// directly.
bool is_xml_declaration(std::string_view line) {
  std::string bare;
  for (char c : line)
    if (c != ' ' && c != '\t') bare += c;
  return bare.find("<?xmlversion=\"1.0\"?>") != std::string::npos;
}

namespace {

// For other types a leading quote is ordinary text of a bare value, and a comma after it ends the
// column.
bool quoted_type(char type) { return type == 'C' || type == 'M' || type == 'D'; }

struct Column {
  std::string text;
  // "Past the end" is the line's size plus 1. The size itself still means one more, empty column,
  // as after a trailing comma.
  size_t next;  // where the next column starts; past the line's end when none follows
  bool closed = true;  // a quoted value's quote came
  bool quoted = false;
};

// Two double quotes inside a value in double quotes stand for one, as the writer doubles them.
std::string undoubled(std::string_view text, char quote) {
  // Single quotes are never doubled by the writer, so text in them is taken as it stands.
  if (quote != '"') return std::string(text);
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    // Skips the second quote of a pair, so three quotes in a row become two and a lone quote
    // stays.
    if (text[i] == '"' && i + 1 < text.size() && text[i + 1] == '"') ++i;
  }
  return out;
}

// Where a value in double quotes ends as the writer writes it (each quote inside doubled, then
// a quote and a comma); npos when the line does not read so before it ends: a lone quote inside,
// as files of other programs have it, or no comma after the closing quote.
size_t written_end(std::string_view line, size_t body) {
  // Stops one character short because each quote is judged by the one after it. A quote that ends
  // the line therefore gives npos, and `quoted_column` deals with that case.
  for (size_t i = body; i + 1 < line.size(); ++i) {
    if (line[i] != '"') continue;
    if (line[i + 1] != '"') return line[i + 1] == ',' ? i : std::string_view::npos;
    ++i;
  }
  return std::string_view::npos;
}

// A quoted value ends at its quote followed by a comma (read as written, when it can be);
// without one it runs to the line's end less the line's last character.
Column quoted_column(std::string_view line, size_t at) {
  const char quote = line[at];
  const size_t body = at + 1;
  // The opening quote is the line's last character: there is no value and nothing can close it.
  if (body >= line.size()) return {"", line.size() + 1, false, true};
  size_t close = quote == '"' ? written_end(line, body) : std::string_view::npos;
  // The looser reading for a lone quote inside: in "5" pipe",3 the first quote is followed by a
  // space, so the value ends at the first quote and comma together and reads 5" pipe.
  if (close == std::string_view::npos) close = line.find(std::string{quote, ','}, body);
  if (close != std::string_view::npos) return {undoubled(line.substr(body, close - body), quote), close + 2, true, true};
  // No quote and comma follow, so this is the last column. For "AB" the text is the two characters
  // between the quotes. Requiring `last` to be at or after `body` keeps the opening quote from
  // passing as the closing one.
  const size_t last = line.find_last_not_of(" \t");
  return {undoubled(line.substr(body, line.size() - 1 - body), quote), line.size() + 1,
          last != std::string_view::npos && last >= body && line[last] == quote, true};
}

// An unquoted value runs to the next comma or the line's end.
Column bare_column(std::string_view line, size_t at) {
  const size_t comma = line.find(',', at);
  if (comma == std::string_view::npos) return {std::string(line.substr(at)), line.size() + 1};
  return {std::string(line.substr(at, comma - at)), comma + 1};
}

// The columns of a line, and whether every quoted one was closed; `quoted` (when given) says
// of each column whether it stood in quotes.
std::vector<std::string> columns_of(std::string_view line, std::string_view types, bool& closed,
                                    std::vector<bool>* quoted = nullptr) {
  std::vector<std::string> columns;
  closed = true;
  size_t at = 0;
  // The field types bound the loop, so columns beyond the last field are ignored.
  for (char type : types) {
    // Equal to the size is still a column: the line "5," gives "5" and then an empty one, for
    // which the test below must not read `line[at]`.
    if (at > line.size()) break;
    const bool in_quotes = quoted_type(type) && at < line.size() && (line[at] == '"' || line[at] == '\'');
    Column c = in_quotes ? quoted_column(line, at) : bare_column(line, at);
    closed = closed && c.closed;
    columns.push_back(std::move(c.text));
    if (quoted) quoted->push_back(c.quoted);
    at = c.next;
  }
  return columns;
}

bool numeric_type(char type) { return std::strchr("NFIBY", type) != nullptr; }

}  // namespace

// Accepts "5.", ".5" and "-3", and refuses "-", "." and "1e3". Blanks fail as well, which is why
// callers trim first.
bool number_text(std::string_view t) {
  size_t i = 0, digits = 0;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
  for (; i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])); ++i) ++digits;
  if (i < t.size() && t[i] == '.') ++i;
  for (; i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])); ++i) ++digits;
  return i == t.size() && (digits > 0 || t.empty());
}

std::vector<std::string> split_columns(std::string_view line, std::string_view types) {
  bool closed = true;
  return columns_of(line, types, closed);
}

// Text that does not parse becomes an empty date or date-time here without complaint; `line_fault`
// is what refuses a bad date in a checked read. A number is not measured against its field here
// either: `append_line` learns of a misfit when the area throws.
bool column_value(const table::FieldDef& field, const std::string& text, int rollover, Value& out) {
  switch (field.type) {
    case 'C':
      // Text longer than the field is cut to its width.
      out = Value::text(text.substr(0, static_cast<size_t>(field.width)));
      return true;
    case 'M':
      out = Value::memo(text);
      return true;
    case 'D':
      out = Value::date(expr::parseDate(text::trim(text), rollover));
      return true;
    case 'T': {
      Value v;
      out = expr::parseDateTime(text::trim(text), rollover, v) ? v : Value::dateTime({});
      return true;
    }
    case 'L': {
      const std::string t = text::trim(text);
      // Only the first letter counts, so "Yes" and "true" are true, while "1", "no" and an empty
      // column are false.
      out = Value::logical(!t.empty() && std::strchr("TtYy", t[0]));
      return true;
    }
    default:
      out = Value::number(expr::valText(text), field.type == 'Y' ? 'N' : field.type);
      return true;
  }
}

// Reports the first fault found, testing the raw line before its columns. Fields beyond the line's
// end are not checked, so a short line is no fault in itself.
std::string line_fault(std::string_view line, const std::vector<table::FieldDef>& fields, int rollover) {
  if (line.find('\0') != std::string_view::npos) return "a NUL byte";
  if (line.size() > kMaxLine) return "a line longer than " + std::to_string(kMaxLine) + " characters";
  std::string types;
  for (const table::FieldDef& f : fields) types += f.type;
  bool closed = true;
  std::vector<bool> quoted;
  const std::vector<std::string> columns = columns_of(line, types, closed, &quoted);
  // Tested before the values, because an unclosed quote swallows the commas after it and the
  // columns no longer match their fields.
  if (!closed) return "a quote that is never closed";
  for (size_t i = 0; i < columns.size(); ++i) {
    const std::string t = text::trim(columns[i]);
    if (fields[i].type == 'D' && !t.empty() && expr::parseDate(t, rollover).empty())
      return "the date \"" + t + "\" in field " + fields[i].name;
    if (numeric_type(fields[i].type) && !number_text(t)) return "\"" + t + "\", which is no number, in field " + fields[i].name;
    // A text value that is not quoted holds no quote: such a quote is the end of a quoted value
    // before it that held a quote and a comma, which shifted the columns.
    if ((fields[i].type == 'C' || fields[i].type == 'M') && !quoted[i] && t.find('"') != std::string::npos)
      return "a quote inside the value of field " + fields[i].name + " (the columns are shifted)";
  }
  return {};
}

// Names are lowered once here and compared exactly later, so a lookup with capitals finds nothing.
ColumnIndex::ColumnIndex(const std::vector<table::FieldDef>& fields) {
  for (const table::FieldDef& f : fields) names_.push_back(text::lower(f.name));
}

std::string ColumnIndex::operator()(const std::vector<std::string>& columns, const std::string& name) const {
  for (size_t i = 0; i < names_.size() && i < columns.size(); ++i)
    if (names_[i] == name) return columns[i];
  return {};
}

// Rules are tried in the order given. A field that is unknown or beyond the line's end counts as
// empty text, which breaks `Key` and passes the other three.
std::string rule_fault(const std::vector<table::FieldDef>& fields, const std::vector<std::string>& columns,
                       const std::vector<ColumnRule>& rules, int rollover) {
  for (const ColumnRule& r : rules) {
    size_t at = 0;
    while (at < fields.size() && !ini::iequals(fields[at].name, r.field)) ++at;
    const std::string t = at < columns.size() ? text::trim(columns[at]) : std::string();
    const std::string name = at < fields.size() ? fields[at].name : text::upper(r.field);
    switch (r.holds) {
      case Holds::Key:
        if (t.empty()) return "no value in field " + name;
        break;
      case Holds::NotNegative:
        // The form is tested before the sign, so that `valText` only judges text that is a number;
        // empty text counts as 0 and passes.
        if (!number_text(t)) return "\"" + t + "\", which is no number, in field " + name;
        if (expr::valText(t) < 0) return "the negative value " + t + " in field " + name;
        break;
      case Holds::Number:
        if (!number_text(t)) return "\"" + t + "\", which is no number, in field " + name;
        break;
      case Holds::Date:
        if (!t.empty() && expr::parseDate(t, rollover).empty()) return "the date \"" + t + "\" in field " + name;
        break;
    }
  }
  return {};
}

namespace {

void log_block(const frame::Program& p, frame::Lines lines) { log_import_error(p, std::move(lines)); }

// The name is only a random draw, such as O0412233.tmp, and may be in use already; `RenameFile`
// finds that out and draws again.
std::string temporary_name(const std::string& folder, char prefix) {
  static std::mt19937 random{std::random_device{}()};
  std::string name = folder + prefix;
  for (int i = 0; i < 7; ++i) name += static_cast<char>('0' + random() % 10);
  return name + ".tmp";
}

bool folder_exists(const std::string& folder) {
  std::error_code ec;
  return fs::is_directory(folder, ec);
}

std::string types_of(const std::vector<table::FieldDef>& fields) {
  std::string types;
  for (const table::FieldDef& f : fields) types += f.type;
  return types;
}

// Appends the row of one line; false when a number does not fit its field.
bool append_line(table::WorkArea& area, const std::vector<table::FieldDef>& fields, const std::string& types,
                 std::string_view line, int rollover) {
  // `types` must come from these same `fields`: it limits the columns to their number, which keeps
  // `fields[i]` in range. A short line names only the fields it reaches.
  const std::vector<std::string> columns = split_columns(line, types);
  std::vector<std::pair<std::string, Value>> values;
  values.reserve(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    Value v;
    column_value(fields[i], columns[i], rollover, v);
    values.emplace_back(fields[i].name, std::move(v));
  }
  try {
    area.append(values);
  } catch (const XbaseError& e) {
    // Only an overflow is the line's own fault; other table errors go on to the caller.
    if (e.code() == err::kNumericOverflow) return false;
    throw;
  }
  return true;
}

// The XML file goes to the suite's temporary folder as "X#######.XML".
void move_xml_aside(const frame::Program& p, const std::string& file) {
  std::error_code ec;
  // The original is removed only once the copy has succeeded, so a failed copy leaves the file
  // where it was.
  if (copy_aside(file, frame::tempfilename(p, "XML", "X"))) fs::remove(file, ec);
}

}  // namespace

void log_import_error(const frame::Program& p, frame::Lines lines, bool exe_date) {
  const DateTime now = p.clock->now();
  std::string version = frame::version_line(p);
  // Cuts the version line just before the EXE date. The marker must be present, since `resize`
  // throws when `rfind` gives npos.
  if (!exe_date) version.resize(version.rfind(", EXE Date "));
  frame::Lines block{"Date of import error = " + frame::date_text(now) + " at " + frame::time_text(now), version};
  block.insert(block.end(), lines.begin(), lines.end());
  block.push_back(frame::kDashes);
  block.push_back(" ");
  frame::ErrorLog(p.datadir).append(block);
}

std::string RenameFile(frame::Program& p, const std::string& file, char prefix,
                       const std::function<bool(const std::string& to)>& before) {
  if (file.empty()) return {};
  const std::string folder = folder_of(file);
  std::string to = temporary_name(folder, prefix);
  int error = 0;
  std::string why;
  // A bare file name has no folder part, so the data folder is tested in its place.
  if (!folder_exists(folder.empty() ? p.datadir : folder)) {
    // Not an errno but a code of this function's own for a missing folder; the logged message text
    // stays empty with it.
    error = 9999;
  } else {
    for (int tries = 0; tries < 20; ++tries) {
      // Asked inside the loop so that the caller hears each newly drawn name, not just the first,
      // before the move is tried.
      if (before && !before(to)) return {};
      // Fails with EEXIST rather than replace another file. Only that error is worth a new name;
      // others end the loop at once, and after 20 taken names EEXIST itself is logged.
      error = rename_noreplace(file, to);
      if (error != EEXIST) break;
      to = temporary_name(folder, prefix);
    }
    if (error != 0) why = std::strerror(error);
  }
  if (error == 0) return to;
  log_block(p, {"Unable to rename import file " + file + " to temporary name " + to + ".",
                "Error number = " + std::to_string(error), "Error message = " + why});
  return {};
}

// Opens and judges the file at once. With any code but `kRead` the read is already done, so a
// later `step` appends nothing and removes nothing.
DelRead::DelRead(frame::Program& p, table::WorkArea& area, std::string file, bool keep, bool no_rename,
                 const std::string& renamed_from, LineCheck* check)
    : file_(std::move(file)), fields_(area.table().fields()), check_(check),
      remove_(!keep && !no_rename), rollover_(area.centuryRollover()) {
  code_ = open(p, no_rename, renamed_from);
  done_ = code_ != kRead;
  types_ = types_of(fields_);
}

int DelRead::open(frame::Program& p, bool no_rename, const std::string& renamed_from) {
  std::error_code ec;
  // This test and the next come before the rename, so a missing file or a table without fields
  // leaves the folder as it was.
  if (!fs::exists(file_, ec)) return kNoFile;
  if (fields_.empty()) return kNoFields;
  const std::string original = renamed_from.empty() ? file_ : renamed_from;
  if (!no_rename) {
    const std::string renamed = RenameFile(p, file_);
    if (renamed.empty()) return kCannotRename;
    file_ = renamed;
  }
  if (!read_file(file_, text_)) {
    if (!file_.empty()) log_block(p, {"Unable to open import file " + file_});
    return kCannotOpen;
  }
  // A checked read keeps long lines whole so that `line_fault` can refuse them; cut into pieces,
  // they would pass as several rows.
  lines_ = split_lines(text_, check_ != nullptr);
  const std::string_view first = lines_.empty() ? std::string_view() : lines_.front();
  // An empty file has no first line and is treated like a blank one, ending in `kEmptyFirstLine`.
  if (is_blank(first) || !first_line_passes(first)) {
    if (is_xml_declaration(first)) {
      move_xml_aside(p, file_);
      return kXmlFile;
    }
    if (is_blank(first)) return kEmptyFirstLine;
    const bool own_name = original == file_;
    log_block(p, {"Import file " + (own_name ? file_ : taken_as(original, file_)) + " is missing field delimiters."});
    return kNoDelimiters;
  }
  return kRead;
}

// Resumes at `next_`, so calls may be spread over several ticks.
bool DelRead::step(table::WorkArea& area, std::chrono::steady_clock::time_point deadline) {
  constexpr size_t kLinesBetweenClockLooks = 64;
  for (size_t read = 0; !done_ && next_ < lines_.size(); ++next_, ++read) {
    // The clock is read once in 64 lines, at the 64th of a call, so a call gets through up to 63
    // lines even when its deadline has passed. The return leaves `next_` alone, and the line in
    // hand is read by the next call.
    if (read % kLinesBetweenClockLooks == kLinesBetweenClockLooks - 1 && std::chrono::steady_clock::now() >= deadline)
      return false;
    const std::string_view line = lines_[next_];
    if (is_blank(line)) continue;
    if (!check_) {
      // Setting `done_` also skips the removal below, so the file stays. Rows appended before this
      // line remain in the area.
      if (!append_line(area, fields_, types_, line, rollover_)) code_ = kNumberTooLarge, done_ = true;
      continue;
    }
    std::string fault = line_fault(line, fields_, rollover_);
    // The checks run from cheapest knowledge to the final act: the line's form, the caller's rule,
    // then the append, which is reached only when no fault was found.
    const std::vector<std::string> columns = split_columns(line, types_);
    if (fault.empty() && check_->more) fault = check_->more(columns);
    if (fault.empty() && !append_line(area, fields_, types_, line, rollover_)) fault = "a number too wide for its field";
    // Blank lines were skipped but still counted by `next_`, so the number kept is the one an
    // editor shows for the file.
    if (!fault.empty())
      check_->refused.push_back({next_ + 1, fault, columns, std::string(line)});
    else
      check_->rows.push_back(next_ + 1);
  }
  // Reached with `done_` unset only when the last line has been read, so the file is never removed
  // halfway. A file without write permission stays.
  if (!done_) {
    done_ = true;
    std::error_code ec;
    if (remove_ && ::access(file_.c_str(), W_OK) == 0) fs::remove(file_, ec);
  }
  return true;
}

// One step without a deadline reads it all. `file` is set even when the read failed, so the caller
// can find the file under its temporary name.
int del2tabl(frame::Program& p, table::WorkArea& area, std::string& file, bool keep, bool no_rename,
             const std::string& renamed_from, LineCheck* check) {
  DelRead read(p, area, file, keep, no_rename, renamed_from, check);
  read.step(area);
  file = read.file();
  return read.code();
}

namespace {

std::string number_column(const Value& v, const table::FieldDef& f) {
  const double n = v.asNumber();
  // Zero is written as an empty column, which the reader turns back into 0.
  if (n == 0) return {};
  if (f.type == 'I') return std::to_string(static_cast<long long>(n));
  return expr::fixedText(n, f.decimals);
}

std::string date_column(const Value& v) {
  const Date d = v.asDate();
  return d.empty() ? std::string() : expr::dateText(d);
}

}  // namespace

std::string delimited_line(table::WorkArea& area) {
  std::string line;
  bool first = true;
  for (const table::FieldDef& f : area.table().fields()) {
    std::string column;
    const Value v = area.field(f.name);
    switch (f.type) {
      case 'C': column = text::quoted(text::trim(v.asText())); break;
      // Only the right end of a memo is trimmed, so leading blanks survive, unlike in a character
      // field.
      case 'M': column = text::quoted(text::rtrim(v.asText())); break;
      case 'N': case 'F': case 'B': case 'Y': case 'I': column = number_column(v, f); break;
      case 'L': column = v.asLogical() ? "T" : "F"; break;
      case 'D': column = date_column(v); break;
      default: continue;
    }
    // A flag is needed because the first column may itself be empty, as for the number 0; testing
    // `line` for emptiness would then lose a comma.
    if (!first) line += ',';
    line += column;
    first = false;
  }
  return line;
}

int copy2del(table::WorkArea& area, const std::string& file) {
  if (area.table().fields().empty()) return 0;
  std::string text;
  // Moves the area to its end and does not restore the position. The text is gathered whole first,
  // so the file is replaced in one go.
  for (area.goTop(); !area.eof(); area.skip()) {
    if (area.isDeleted()) continue;
    text += delimited_line(area) + "\r\n";
  }
  return nolink::replace(file, text);
}

}  // namespace vy::imports
