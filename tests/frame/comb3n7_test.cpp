#include "frame/comb3n7.h"

#include <gtest/gtest.h>

#include "frame_fixture.h"
#include "platform/table/table.h"

namespace vy::frame {
namespace {

struct Row {
  const char* type;
  int code;
  double downtime;
};

struct Kept {
  std::string type;
  double downtime;
  bool deleted;
  bool operator==(const Kept&) const = default;
};

class Comb3n7Test : public ::testing::Test {
 protected:
  std::vector<Kept> merged(const std::vector<Row>& rows, int times = 1) {
    const std::string name = "prd" + std::to_string(++tables_);
    const std::string path = tmp.dir() + name + ".dbf";
    table::Table::create(path, {{"TYPE", 'C', 1}, {"DEL_CODE", 'N', 3}, {"DOWNTIME", 'N', 6, 1}});
    {
      table::Session s;
      table::WorkArea& a = s.use(path);
      for (const Row& r : rows)
        a.append({{"TYPE", Value::text(r.type)}, {"DEL_CODE", Value::number(r.code)},
                  {"DOWNTIME", Value::number(r.downtime)}});
    }
    table::Session session;
    for (int i = 0; i < times; ++i) Comb3n7(session, path);
    EXPECT_EQ(session.find(name), nullptr);  // opened for the merge only
    EXPECT_TRUE(session.settings().deletedHidden);
    session.settings().deletedHidden = false;
    table::WorkArea& a = session.use(path);
    std::vector<Kept> out;
    for (a.goTop(); !a.eof(); a.skip()) out.push_back({a.field("TYPE").asText(), a.field("DOWNTIME").asNumber(), a.isDeleted()});
    return out;
  }
  testing::TempFolder tmp;
  int tables_ = 0;
};

TEST_F(Comb3n7Test, MergesDelayRowsIntoTheRunRowThatFollows) {
  struct Case {
    const char* name;
    std::vector<Row> rows;
    std::vector<Kept> want;
  } cases[] = {
      {"same code merges", {{"7", 5, 10}, {"3", 5, 2}}, {{"7", 10, true}, {"3", 12, false}}},
      {"other code stays", {{"7", 5, 10}, {"3", 6, 2}}, {{"7", 10, false}, {"3", 2, false}}},
      {"last row stays", {{"3", 5, 2}, {"7", 5, 10}}, {{"3", 2, false}, {"7", 10, false}}},
      {"two delays in a row", {{"7", 5, 1}, {"7", 5, 4}, {"3", 5, 2}},
       {{"7", 1, false}, {"7", 4, true}, {"3", 6, false}}},
      {"other rows pass", {{"1", 5, 3}, {"7", 5, 1}, {"3", 5, 2}, {"7", 4, 1}, {"3", 4, 1}},
       {{"1", 3, false}, {"7", 1, true}, {"3", 3, false}, {"7", 1, true}, {"3", 2, false}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(merged(c.rows), c.want) << c.name;
  }
}

TEST_F(Comb3n7Test, ASecondMergeAddsNothingTwice) {
  EXPECT_EQ(merged({{"7", 5, 10}, {"3", 5, 2}}, 2), (std::vector<Kept>{{"7", 10, true}, {"3", 12, false}}));
}

TEST_F(Comb3n7Test, KeepsTheOrderFilterAndRecordOfAnOpenTable) {
  const std::string path = tmp.dir() + "prd.dbf";
  table::Table::create(path, {{"TYPE", 'C', 1}, {"DEL_CODE", 'N', 3}, {"DOWNTIME", 'N', 6, 1}});
  table::Session session;
  table::WorkArea& a = session.use(path);
  a.append({{"TYPE", Value::text("7")}, {"DEL_CODE", Value::number(1)}, {"DOWNTIME", Value::number(1)}});
  a.append({{"TYPE", Value::text("3")}, {"DEL_CODE", Value::number(1)}, {"DOWNTIME", Value::number(1)}});
  a.table().createTag("TYPE", "TYPE");
  a.setOrder("TYPE");
  a.setFilter("DOWNTIME > 0");
  a.go(2);
  Comb3n7(session, "prd");
  EXPECT_EQ(a.order(), "TYPE");
  EXPECT_EQ(a.filter(), "DOWNTIME > 0");
  EXPECT_EQ(a.recno(), 2u);
  EXPECT_EQ(a.field("DOWNTIME").asNumber(), 2);
}

TEST_F(Comb3n7Test, AMissingTableThrows) {
  table::Session session;
  EXPECT_THROW(Comb3n7(session, tmp.dir() + "nosuch.dbf"), XbaseError);
}

}  // namespace
}  // namespace vy::frame
