#include "frame/statedump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "frame_fixture.h"

namespace vy::frame {
namespace {

int index_of(const Lines& lines, const std::string& line) {
  const auto it = std::find(lines.begin(), lines.end(), line);
  return it == lines.end() ? -1 : static_cast<int>(it - lines.begin());
}

TEST(StateDump, OtherWorkspacesWithOpenTablesAreListedOnce) {
  testing::TempFolder t;
  for (const char* name : {"poll.dbf", "orders.dbf"})
    table::Table::create(t.dir() + name, {{"MACHINE", 'N', 4, 0}});
  Program p;
  table::Session own, editor, empty;
  own.use(t.dir() + "poll.dbf");
  editor.use(t.dir() + "orders.dbf").setBuffering(table::BufferMode::OptimisticRow);
  editor.settings().deletedHidden = false;
  const std::vector<Workspace> spaces = {
      {"VYCOMM", 1, &own}, {"EMPTYFORM", 3, &empty}, {"ORDEREDIT", 2, &editor}, {"ORDEREDIT", 2, &editor}};
  const Lines lines = errcomm(p, own, {0, false, true, "", false}, {}, spaces);
  const int at = index_of(lines, "Tables open in DataSession (2): ORDEREDIT");
  ASSERT_GT(at, 0);
  EXPECT_EQ(lines[at - 1], std::string(10, ' '));
  EXPECT_EQ(lines[at + 1], "Set Deleted is OFF");
  EXPECT_EQ(lines[at + 2], "Table Alias     Buf Excl   Record       Count    Filename");
  EXPECT_TRUE(lines[at + 3].starts_with("ORDERS           T   F  ")) << lines[at + 3];
  EXPECT_TRUE(lines[at + 3].ends_with(t.dir() + "orders.dbf"));
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("Tables open in"); }), 2);
  EXPECT_EQ(index_of(lines, "Tables open in DataSession (3): EMPTYFORM"), -1);
  EXPECT_EQ(lines[lines.size() - 2], std::string(20, '-'));  // the closing lines stay last
}

TEST(StateDump, OverflowSectionListsTheRecordAndLogsEachRepair) {
  testing::TempFolder t;
  const std::string path = t.dir() + "prod.dbf";
  table::Table::create(path, {{"PART", 'C', 4}, {"QTY", 'N', 5, 1}});
  table::Session session;
  table::WorkArea& a = session.use(path);
  a.append({{"PART", Value::text("AB")}, {"QTY", Value::number(1)}});
  {
    // Another program wrote a value its field cannot hold.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(a.table().layout().header.headerLength + 1 + 4);
    f << "12345";
  }
  a.go(1);
  Program p;
  const Lines lines = errcomm(p, session, {39, true, false, "", false}, {}, {});
  const int at = index_of(lines, "Table Alias: PROD");
  ASSERT_GE(at, 0);
  EXPECT_EQ(lines[at + 1], "PART: AB");
  EXPECT_EQ(lines[at + 2], "QTY: 12345");
  EXPECT_EQ(lines[at + 3], "Repaired record 1 of PROD: QTY was 12345, set to 999.9");
  a.refresh();
  EXPECT_EQ(a.field("QTY").asNumber(), 999.9);
}

}  // namespace
}  // namespace vy::frame
