// After any mix of appends, replaces, deletes and recalls, walking and seeking every tag gives
// the rows in the order of their evaluated keys; a reindex gives the same walk.
#include <algorithm>
#include <map>
#include <random>

#include "platform/table/session.h"
#include "table_fixture.h"

namespace vy::table {
namespace {

using IndexPropertyTest = testing::TempDir;

struct TagCase {
  const char* name;
  const char* key;
  const char* forExpr;
  bool descending;
};
const TagCase kTags[] = {
    {"NAMEQTY", "UPPER(NAME)+STR(QTY,6)", "", false},
    {"QTY", "QTY", "", true},
    {"DAY", "DAY", "!DELETED()", false},
    {"BIG", "NAME", "QTY > 500", false},
    {"OK", "OK", "", false},
};

// The walk a tag must give: rows its FOR expression admits, by (key, recno); descending tags
// walk that order backwards.
std::vector<uint32_t> expectedWalk(WorkArea& a, const TagCase& t) {
  expr::Expression key = expr::Expression::compile(t.key, a);
  expr::Expression cond = *t.forExpr ? expr::Expression::compile(t.forExpr, a) : expr::Expression();
  const TagDef* def = a.table().tagDef(t.name);
  std::vector<std::pair<std::string, uint32_t>> rows;
  for (uint32_t r = 1; r <= a.recordCount(); ++r) {
    a.go(r);
    if (!cond.empty() && !cond.evaluate(a).asLogical()) continue;
    rows.emplace_back(encodeKey(key.evaluate(a), def->keyType, def->keyLength), r);
  }
  std::sort(rows.begin(), rows.end());
  if (t.descending) std::reverse(rows.begin(), rows.end());
  std::vector<uint32_t> out;
  for (auto& [k, r] : rows) out.push_back(r);
  return out;
}

std::vector<uint32_t> tagWalk(WorkArea& a, const char* tag) {
  a.setOrder(tag);
  std::vector<uint32_t> out;
  for (a.goTop(); !a.eof(); a.skip()) out.push_back(a.recno());
  a.setOrder("");
  return out;
}

TEST_F(IndexPropertyTest, TagsFollowRandomWrites) {
  Table::create(path("p.dbf"), {{"NAME", 'C', 6}, {"QTY", 'N', 6}, {"DAY", 'D'}, {"OK", 'L'}});
  Session s;
  s.settings().deletedHidden = false;  // walks include deleted rows: the FOR expressions decide
  WorkArea& a = s.use(path("p.dbf"));
  for (const TagCase& t : kTags) a.table().createTag(t.name, t.key, t.forExpr, t.descending);
  std::mt19937 rng(20240521);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char* words[] = {"ab", "Ab", "abc", "b", "", "zz", "x y", "abd"};
  auto randomRow = [&] {
    return std::vector<std::pair<std::string, Value>>{
        {"NAME", Value::text(words[pick(8)])},
        {"QTY", Value::number(pick(2000) - 500)},
        {"DAY", Value::date(pick(5) ? Date::fromYmd(1990 + pick(40), 1 + pick(12), 1 + pick(28)) : Date{})},
        {"OK", Value::logical(pick(2))}};
  };
  for (int step = 0; step < 600; ++step) {
    int op = pick(10);
    uint32_t count = a.recordCount();
    if (op < 4 || count == 0) {
      a.appendBlank();
      a.replace(randomRow());
    } else {
      a.go(1 + pick(static_cast<int>(count)));
      if (op < 7) {
        auto row = randomRow();
        row.resize(1 + pick(4));
        a.replace(row);
      } else if (op < 9) {
        a.deleteRecord();
      } else {
        a.recall();
      }
    }
  }
  std::map<std::string, std::vector<uint32_t>> walks;
  for (const TagCase& t : kTags) {
    walks[t.name] = tagWalk(a, t.name);
    EXPECT_EQ(walks[t.name], expectedWalk(a, t)) << t.name;
  }
  // SEEK of every NAMEQTY key finds the first row in tag order with that key.
  a.setOrder("NAMEQTY");
  s.settings().exact = true;
  const auto& order = walks["NAMEQTY"];
  for (size_t i = 0; i < order.size(); ++i) {
    a.go(order[i]);
    Value key = Value::text(a.field("NAME").asText());
    std::string name = key.asText();
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    char qty[16];
    std::snprintf(qty, sizeof qty, "%6.0f", a.field("QTY").asNumber());
    size_t first = i;
    while (first > 0) {
      a.go(order[first - 1]);
      std::string prev = a.field("NAME").asText();
      for (char& c : prev) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (prev != name || a.field("QTY").asNumber() != std::atof(qty)) break;
      --first;
    }
    ASSERT_TRUE(a.seek(Value::text(name + qty))) << name << qty;
    EXPECT_EQ(a.recno(), order[first]);
  }
  a.table().reindex();
  for (const TagCase& t : kTags) EXPECT_EQ(tagWalk(a, t.name), walks[t.name]) << t.name;
  a.table().index()->validate();
}

}  // namespace
}  // namespace vy::table
