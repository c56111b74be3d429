#include "platform/table/transfer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>

#include "platform/expr/format.h"
#include "platform/text/text.h"

namespace vy::table {
namespace {

constexpr size_t kMaxLine = 1 << 20;  // a delimited line longer than this is not a row

using text::upper;

}  // namespace

Value emptyValue(const FieldDef& f) {
  switch (f.type) {
    case 'C': return Value::text(std::string(static_cast<size_t>(f.width), ' '));
    case 'V': case 'Q': return Value::text("");
    case 'M': case 'G': case 'W': return Value::memo("");
    case 'L': return Value::logical(false);
    case 'D': return Value::date({});
    case 'T': return Value::dateTime({});
    case 'Y': return Value::currency(0);
    default: return Value::number(0, f.type);
  }
}

namespace {

bool isTextType(char t) { return t == 'C' || t == 'V' || t == 'Q' || t == 'M' || t == 'W' || t == 'G'; }

Value fromText(const std::string& s, const FieldDef& to) {
  switch (to.type) {
    case 'D': {
      std::string t = s;
      while (!t.empty() && t.back() == ' ') t.pop_back();
      if (t.size() == 8 && std::all_of(t.begin(), t.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return Value::date(Date::fromYmd(std::stoi(t.substr(0, 4)), std::stoi(t.substr(4, 2)), std::stoi(t.substr(6, 2))));
      return Value::date(expr::parseDate(t, 80));
    }
    case 'T': {
      Value out;
      return expr::parseDateTime(s, 80, out) && out.type() == 'T' ? out : emptyValue(to);
    }
    case 'L': {
      size_t p = s.find_first_not_of(' ');
      char c = p == std::string::npos ? ' ' : static_cast<char>(std::toupper(static_cast<unsigned char>(s[p])));
      return Value::logical(c == 'T' || c == 'Y');
    }
    case 'Y': return Value::currency(std::llround(expr::valText(s) * 10000));
    default: return Value::number(expr::valText(s), to.type);
  }
}

std::string toText(const Value& v) {
  switch (v.type()) {
    case 'D': return expr::dtos(v.asDate());
    case 'T': return v.asDateTime().empty() ? std::string() : expr::dateTimeText(v.asDateTime(), 1);
    case 'L': return v.asLogical() ? "T" : "F";
    default: return v.isNumeric() ? expr::numberText(v.asNumber()) : v.asText();
  }
}

// Puts the area back where it stood when the scope began.
class KeepPosition {
 public:
  explicit KeepPosition(WorkArea& a) : a_(a), at_(Position::of(a)) {}
  ~KeepPosition() { at_.restore(a_); }
  KeepPosition(const KeepPosition&) = delete;
  KeepPosition& operator=(const KeepPosition&) = delete;

 private:
  WorkArea& a_;
  Position at_;
};

// Calls f on every visible row of `area` meeting `condition`.
template <class F>
void scan(WorkArea& area, const std::string& condition, F&& f) {
  expr::Expression cond = condition.empty() ? expr::Expression() : expr::Expression::compile(condition, area);
  for (area.goTop(); !area.eof(); area.skip(1)) {
    if (!cond.empty()) {
      Value v = cond.evaluate(area);
      if (v.isNull() || !v.asLogical()) continue;
    }
    f();
  }
}

std::vector<FieldDef> chosenFields(Table& t, const std::vector<std::string>& names) {
  std::vector<FieldDef> all = t.fields();
  if (names.empty()) return all;
  std::vector<FieldDef> out;
  for (const std::string& n : names) {
    auto it = std::find_if(all.begin(), all.end(), [&](const FieldDef& f) { return f.name == upper(n); });
    if (it == all.end()) throw XbaseError(err::kColumnNotFound, n, "Column " + n + " is not found");
    out.push_back(*it);
  }
  return out;
}

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

// One line without its end; false at end of file. Throws when a line passes the bound.
bool readLine(FILE* f, std::string& line, const std::string& path) {
  line.clear();
  int c;
  while ((c = std::getc(f)) != EOF && c != '\n') {
    if (line.size() >= kMaxLine) throw XbaseError(err::kStringTooLong, path, "Line too long in " + path);
    line += static_cast<char>(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return c != EOF || !line.empty();
}

// Splits a delimited line: a value in double quotes runs to the quote before a comma or the end.
std::vector<std::string> splitDelimited(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= line.size()) {
    if (i < line.size() && line[i] == '"') {
      size_t end = line.find("\",", i + 1);
      if (end == std::string::npos) {
        end = line.size() >= i + 2 && line.back() == '"' ? line.size() - 1 : line.size();
        out.push_back(line.substr(i + 1, end - i - 1));
        break;
      }
      out.push_back(line.substr(i + 1, end - i - 1));
      i = end + 2;
    } else {
      size_t end = line.find(',', i);
      if (end == std::string::npos) end = line.size();
      out.push_back(line.substr(i, end - i));
      i = end + 1;
    }
  }
  return out;
}

}  // namespace

void Position::restore(WorkArea& a) const {
  try {
    if (!eof && recno >= 1 && recno <= a.recordCount()) {
      a.go(recno);
    } else {
      a.goBottom();
      if (!a.eof()) a.skip(1);
    }
  } catch (const XbaseError&) {
    // the row went away meanwhile: the area stays where it is
  }
}

Value convertValue(const Value& v, const FieldDef& to) {
  if (v.isNull()) return to.nullable ? Value::null(to.type) : emptyValue(to);
  bool wantText = isTextType(to.type);
  if (wantText) return to.type == 'M' ? Value::memo(toText(v)) : Value::text(toText(v));
  if (v.isText()) return fromText(v.asText(), to);
  switch (to.type) {
    case 'D': return v.type() == 'D' || v.type() == 'T' ? Value::date(v.asDate()) : emptyValue(to);
    case 'T':
      if (v.type() == 'T') return v;
      return v.type() == 'D' ? Value::dateTime({v.asDate().jd, 0}) : emptyValue(to);
    case 'L': return v.type() == 'L' ? v : emptyValue(to);
    case 'Y': return v.isNumeric() ? Value::currency(std::llround(v.asNumber() * 10000)) : emptyValue(to);
    default: return v.isNumeric() ? Value::number(v.asNumber(), to.type) : emptyValue(to);
  }
}

Record scatter(WorkArea& area, bool blank) {
  Record r;
  for (const FieldDef& f : area.table().fields()) r.push_back({f.name, blank ? emptyValue(f) : area.field(f.name)});
  return r;
}

const Value* valueOf(const Record& record, std::string_view name) {
  std::string want = upper(std::string(name));
  for (const auto& [n, v] : record)
    if (upper(n) == want) return &v;
  return nullptr;
}

void gather(WorkArea& area, const Record& record) {
  std::vector<std::pair<std::string, Value>> values;
  for (const FieldDef& f : area.table().fields())
    if (const Value* v = valueOf(record, f.name)) values.push_back({f.name, convertValue(*v, f)});
  area.replace(values);
}

AppendResult appendFrom(WorkArea& target, WorkArea& source, const TransferOptions& options) {
  std::vector<std::pair<FieldDef, FieldDef>> pairs;  // target field, source field
  std::vector<FieldDef> from = chosenFields(source.table(), options.fields);
  for (const FieldDef& t : target.table().fields())
    for (const FieldDef& s : from)
      if (s.name == t.name) pairs.push_back({t, s});
  AppendResult result;
  std::vector<std::vector<std::pair<std::string, Value>>> rows;  // read first: the source may be the target
  {
    KeepPosition keep(source);
    scan(source, options.condition, [&] {
      std::vector<std::pair<std::string, Value>> values;
      for (const auto& [t, s] : pairs) {
        Value v = convertValue(source.field(s.name), t);
        if ((t.type == 'N' || t.type == 'F') && !v.isNull() &&
            expr::strText(v.asNumber(), t.width, t.decimals).find('*') != std::string::npos) {
          result.overflows.push_back({source.recno(), t.name});
          continue;
        }
        values.push_back({t.name, std::move(v)});
      }
      rows.push_back(std::move(values));
    });
  }
  for (const auto& values : rows) target.append(values);
  result.rows = static_cast<uint32_t>(rows.size());
  return result;
}

uint32_t appendDelimited(WorkArea& target, const std::string& path) {
  std::unique_ptr<FILE, FileCloser> f(std::fopen(resolvePath(path).c_str(), "rb"));
  if (!f) throw XbaseError(err::kFileMissing, path, "File " + path + " does not exist");
  std::vector<FieldDef> fields;
  for (const FieldDef& d : target.table().fields())
    if (!isMemo(d.type)) fields.push_back(d);
  uint32_t rows = 0;
  std::string line;
  while (readLine(f.get(), line, path)) {
    if (line.empty()) continue;
    std::vector<std::string> parts = splitDelimited(line);
    std::vector<std::pair<std::string, Value>> values;
    for (size_t i = 0; i < fields.size() && i < parts.size(); ++i)
      values.push_back({fields[i].name, convertValue(Value::text(parts[i]), fields[i])});
    target.append(values);
    ++rows;
  }
  return rows;
}

uint32_t copyTo(WorkArea& source, const std::string& path, const TransferOptions& options) {
  std::vector<FieldDef> fields = chosenFields(source.table(), options.fields);
  if (resolvePath(path) == source.table().path())
    throw XbaseError(err::kFileInUse, path, "File " + path + " is in use");  // never over its own rows
  Table::create(path, fields, {}, true);
  std::unique_ptr<Table> out = Table::open(path, {true, false, false});
  std::vector<std::pair<int, Value>> values(fields.size());
  uint32_t rows = 0;
  KeepPosition keep(source);
  scan(source, options.condition, [&] {
    for (size_t i = 0; i < fields.size(); ++i) values[i] = {out->fieldIndex(fields[i].name), source.field(fields[i].name)};
    out->append(values);
    ++rows;
  });
  return rows;
}

}  // namespace vy::table
