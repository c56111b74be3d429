// History files for the conversion tests: old-layout production files written row by row,
// the tables read back as named values, and the independent reader's dump of a file.
#pragma once

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "maint_fixture.h"
#include "platform/table/session.h"
#include "platform/table/table.h"
#include "platform/text/text.h"
#include "support/pythondbf.h"

namespace vy::maintenance::testing {

using Fields = std::vector<table::FieldDef>;
using Values = std::vector<std::pair<std::string, Value>>;

// The production record layout before reason codes: one delay code and text, one scrap code,
// the event's length in `downtime`, the part number in `listtext` and a numeric pattern.
inline const Fields kOldPrd{
    {"TYPE", 'C', 1},      {"DATE", 'D', 8},       {"TIME", 'C', 8},        {"REASON", 'C', 3},
    {"MACHINE", 'N', 3},   {"DEL_CODE", 'N', 2},   {"DEL_REASON", 'C', 30}, {"SCRCODE", 'N', 3},
    {"DOWNTIME", 'N', 8, 2}, {"LISTTEXT", 'C', 60}, {"PATTERN", 'N', 3},    {"OPTION", 'C', 1},
    {"QTY", 'N', 6},       {"LENGTH", 'N', 9, 3},  {"FOOTAGE", 'N', 11, 3}, {"VERSION", 'C', 40},
    {"ORDER", 'C', 20},    {"MATERIAL", 'C', 20},  {"PCODE", 'C', 20},      {"INVCOIL", 'C', 11},
    {"COILMATL", 'C', 20}, {"EMPLOY_ID", 'N', 7},  {"NAME", 'C', 30},       {"LB_FT", 'N', 9, 3},
    {"COST_LB", 'N', 9, 2}};

inline void make_table(const std::string& path, const Fields& fields, const std::vector<Values>& rows) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  table::Table::create(path, fields, {}, true);
  table::Session s;
  auto& t = s.use(path, {.withoutIndex = true});
  for (const Values& r : rows) t.append(r);
}

inline void append_rows(const std::string& path, const std::vector<Values>& rows) {
  table::Session s;
  auto& t = s.use(path);
  for (const Values& r : rows) t.append(r);
}

// Writes `text` over a field of a stored row, as another program might have left it.
inline void poke_field(const std::string& path, uint32_t recno, const std::string& field, const std::string& text) {
  uint32_t at = 0;
  {
    auto t = table::Table::open(path, {.readOnly = true, .withoutIndex = true});
    const table::Field& f = t->layout().fields[t->fieldIndex(field)];
    at = t->layout().header.headerLength + (recno - 1) * t->layout().header.recordLength + f.offset;
  }
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  std::fseek(f, static_cast<long>(at), SEEK_SET);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

using Row = std::map<std::string, Value>;
struct Read {
  Fields fields;
  std::vector<Row> rows;
};
inline Read read_table(const std::string& path) {
  Read out;
  auto t = table::Table::open(path, {.readOnly = true, .withoutIndex = true});
  out.fields = t->fields();
  std::string rec;
  for (uint32_t r = 1; r <= t->recordCount() && t->read(r, rec); ++r) {
    Row row;
    for (const table::FieldDef& f : out.fields) row[f.name] = t->value(rec, t->fieldIndex(f.name));
    out.rows.push_back(std::move(row));
  }
  return out;
}

using test_support::has_python_dbf;
using test_support::python_dump;

inline std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace vy::maintenance::testing
