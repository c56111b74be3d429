// Helpers for tests over real table files: a fresh folder, a dictionary from text, tables
// made from field lists and rows, and rows read back as text.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/expr/format.h"
#include "platform/table/table.h"
#include "settings/dicttext.h"
#include "support/tempdir.h"

namespace vy::settings::testing {

using table::FieldDef;
using table::Table;
using Row = std::vector<Value>;

class DataFolder : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir + "/" + name; }

  void dictionary(const std::string& text) { writeDictionary(path("std_win.dbf"), parseDictionaryText(text)); }

  // A table with the given rows; rows whose first value is the text "*" are then marked deleted.
  void table(const std::string& name, const std::vector<FieldDef>& fields, const std::vector<Row>& rows,
             const std::vector<std::string>& tags = {}) {
    Table::create(path(name), fields, {}, true);
    auto t = Table::open(path(name), {.exclusive = true, .withoutIndex = true});
    for (const Row& r : rows) {
      bool del = !r.empty() && r[0] == Value::text("*");
      std::vector<std::pair<int, Value>> v;
      for (size_t i = del ? 1 : 0; i < r.size(); ++i) v.emplace_back(static_cast<int>(del ? i - 1 : i), r[i]);
      uint32_t n = t->append(v);
      if (del) t->setDeleted(n, true);
    }
    for (const std::string& tag : tags) t->createTag(tag, tag);
  }

  // Every row as "v1|v2|...", deleted rows starting with "*|"; text right-trimmed.
  std::vector<std::string> rows(const std::string& name) {
    auto t = Table::open(path(name), {.readOnly = true});
    std::vector<std::string> out;
    std::string rec;
    for (uint32_t r = 1; r <= t->recordCount() && t->read(r, rec); ++r) {
      std::string line = Table::deleted(rec) ? "*" : "";
      for (size_t i = 0; i < t->layout().fields.size(); ++i) {
        if (t->layout().fields[i].system) continue;
        std::string s = expr::valueText(t->value(rec, static_cast<int>(i)));
        s.erase(s.find_last_not_of(' ') + 1);
        if (!line.empty() || i > 0) line += "|";
        line += s;
      }
      out.push_back(line);
    }
    return out;
  }

  std::vector<FieldDef> fields(const std::string& name) {
    return Table::open(path(name), {.readOnly = true})->fields();
  }

  std::vector<std::string> tags(const std::string& name) {
    auto t = Table::open(path(name), {.readOnly = true});
    std::vector<std::string> out;
    for (const auto& tg : t->tags()) out.push_back(tg.name + "=" + tg.keyExpr);
    return out;
  }

  test_support::TempDir tmp_{"vy-dict"};
  std::string dir = tmp_.path();
};

inline Value T(std::string s) { return Value::text(std::move(s)); }
inline Value N(double d) { return Value::number(d); }
inline Value D(int y, int m, int d) { return Value::date(Date::fromYmd(y, m, d)); }
inline Value M(std::string s) { return Value::memo(std::move(s)); }

}  // namespace vy::settings::testing
