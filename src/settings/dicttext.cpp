#include "settings/dicttext.h"

#include <stdexcept>

#include "platform/table/table.h"
#include "platform/text/text.h"

namespace vy::settings {
namespace {

constexpr std::string_view kEntryTypes[] = {"TABLE", "FIELD", "INDEX", "VIEW"};
constexpr std::string_view kFieldTypes = "CNFDTLMIBYGVWQ";

using text::upper;

[[noreturn]] void bad(int line, const std::string& why) {
  throw std::invalid_argument("line " + std::to_string(line) + ": " + why);
}

int whole(const std::string& s, int line, const char* what) {
  if (s.empty()) return 0;
  if (s.find_first_not_of("0123456789") != std::string::npos) bad(line, std::string(what) + " is not a number: " + s);
  return std::stoi(s);
}

DictEntry parseRow(std::string_view text, int line) {
  std::vector<std::string> cols;
  size_t at = 0;
  while (true) {
    size_t bar = text.find('|', at);
    cols.push_back(text::trim(text.substr(at, bar == std::string_view::npos ? bar : bar - at), " \t\r"));
    if (bar == std::string_view::npos) break;
    at = bar + 1;
  }
  if (cols.size() > 10) bad(line, "more than ten columns");
  cols.resize(10);
  DictEntry e;
  e.line = line;
  e.table = upper(cols[0]);
  e.entry = upper(cols[1]);
  e.field = upper(cols[2]);
  e.tag = cols[6];
  e.key = cols[7];
  e.filter = cols[8];
  e.condition = cols[9];
  if (e.table.empty() || e.table.size() > 8) bad(line, "table name must have 1 to 8 characters");
  bool known = false;
  for (auto t : kEntryTypes) known = known || e.entry == t;
  if (!known) bad(line, "unknown entry type '" + cols[1] + "'");
  if (e.entry == "FIELD") {
    std::string type = upper(cols[3]);
    if (type.size() != 1 || kFieldTypes.find(type[0]) == std::string_view::npos)
      bad(line, "bad field type '" + cols[3] + "'");
    if (e.field.empty()) bad(line, "field without a name");
    e.type = type[0];
    e.width = whole(cols[4], line, "width");
    e.decimals = whole(cols[5], line, "decimals");
  }
  if (e.entry == "INDEX" && (e.tag.empty() || e.key.empty())) bad(line, "index without tag name or key");
  return e;
}

}  // namespace

std::vector<DictEntry> parseDictionaryText(std::string_view text) {
  std::vector<DictEntry> rows;
  int line = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string_view l = text.substr(at, end == std::string_view::npos ? end : end - at);
    at = end == std::string_view::npos ? text.size() : end + 1;
    ++line;
    std::string t = text::trim(l, " \t\r");
    if (t.empty() || t[0] == '#') continue;
    rows.push_back(parseRow(t, line));
  }
  return rows;
}

std::vector<table::FieldDef> dictionaryStructure() {
  return {
      {.name = "DBF_NAME", .type = 'C', .width = 8},
      {.name = "ENTRY_TYPE", .type = 'C', .width = 5},
      {.name = "FIELD_NAME", .type = 'C', .width = 20},
      {.name = "FIELD_TYPE", .type = 'C', .width = 1},
      {.name = "FIELD_LEN", .type = 'N', .width = 3},
      {.name = "FIELD_DEC", .type = 'N', .width = 2},
      {.name = "TAG_NAME", .type = 'C', .width = 10},
      {.name = "TAG_KEY", .type = 'C', .width = 240},
      {.name = "TAG_FILTER", .type = 'C', .width = 240},
      {.name = "NOTES", .type = 'M'},
      {.name = "EVERSION", .type = 'C', .width = 100},
      {.name = "EDELETED", .type = 'L'},
  };
}

void writeDictionary(const std::string& path, const std::vector<DictEntry>& rows, const BuildVersion& version) {
  table::Table::create(path, dictionaryStructure(), {}, true);
  auto t = table::Table::open(path, {.exclusive = true, .withoutIndex = true});
  auto col = [&](const char* name) { return t->fieldIndex(name); };
  for (const DictEntry& e : rows) {
    std::vector<std::pair<int, Value>> v = {
        {col("DBF_NAME"), Value::text(e.table)},       {col("ENTRY_TYPE"), Value::text(e.entry)},
        {col("FIELD_NAME"), Value::text(e.field)},     {col("FIELD_TYPE"), Value::text(std::string(1, e.type))},
        {col("FIELD_LEN"), Value::number(e.width)},    {col("FIELD_DEC"), Value::number(e.decimals)},
        {col("TAG_NAME"), Value::text(e.tag)},         {col("TAG_KEY"), Value::text(e.key)},
        {col("TAG_FILTER"), Value::text(e.filter)},    {col("EVERSION"), Value::text(e.condition)},
        {col("EDELETED"), Value::logical(!version_condition(e.condition, version).value_or(true))},
    };
    t->append(v);
  }
}

}  // namespace vy::settings
