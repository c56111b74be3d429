/*
 * Checks the lines of the error report that errcomm builds from an error description and the open
 * sessions. Sections are located by their heading and the lines around it are compared by
 * position, so both order and exact spacing count. Real tables in a temporary folder feed the
 * table sections, and a fixed set of properties feeds the window section. Two tests also look at
 * what the call leaves behind: a repaired field and an unchanged current table.
 */
#include "frame/statedump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "frame_fixture.h"

namespace vy::frame {
namespace {

// Compares whole lines, not parts of them. The result is -1 when nothing matches, so it must be
// tested before it is used as an index.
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
  // Row buffering shows as T under Buf; Excl shows F because the table was not opened exclusively.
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
  // Four workspaces give two headings: the reporting session is not repeated for its own entry,
  // EMPTYFORM has no tables, and the second ORDEREDIT entry is a duplicate.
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
    // Skips the header, the one-byte deletion mark and the four bytes of PART, and so lands on QTY
    // in record 1. The stream closes at the end of this block, so the bytes are written out before
    // the record is read again.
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
  // QTY is five characters wide with one decimal, so 999.9 is the largest value it can hold in
  // that form, and the repair cuts 12345 down to it.
  EXPECT_EQ(lines[at + 3], "Repaired record 1 of PROD: QTY was 12345, set to 999.9");
  // Reads the record again, so the value checked is the one the repair wrote to the table.
  a.refresh();
  EXPECT_EQ(a.field("QTY").asNumber(), 999.9);
}

// The engine window with its port object, as the dump sees them.
class Objects : public DumpObjects {
 public:
  bool window_exists(const std::string& name) const override { return name == "VYCOMM"; }
  std::optional<std::vector<Property>> object(const std::string& path) const override {
    // CAPTION ends in two blanks that the report drops. The expected lines leave out AVAILMACROS
    // and HEIGHT and show (hidden) for SQLPASSWORD.
    if (path == "VYCOMM")
      return std::vector<Property>{{"CAPTION", {Value::text("CORVANE-COMM  ")}},
                                   {"AVAILMACROS", {Value::text("x")}},
                                   {"HEIGHT", {Value::number(2)}, 0, 0, true, false},  // the toolkit's own
                                   {"GRID", {Value::number(1), Value::number(2), Value::number(3),
                                             Value::number(4), Value::number(5), Value::logical(true)}, 3, 2},
                                   {"SQLPASSWORD", {Value::text("s3cret")}}};
    if (path == "VYCOMM.RS485")
      return std::vector<Property>{{"PORTOPEN", {Value::logical(false)}},
                                   {"UNITS", {Value::number(1), Value::number(2)}, 2, 0},
                                   {"LIST", {Value::text("a"), Value::text("b")}, 1, 2, false}};
    return std::nullopt;
  }
};

Lines after(const Lines& lines, const std::string& from, size_t count) {
  const int at = index_of(lines, from);
  if (at < 0) return {};
  // The end is limited to the last line, so a report that is too short gives fewer lines and a
  // failed comparison instead of a read past the end.
  return Lines(lines.begin() + at + 1, lines.begin() + std::min(lines.size(), at + 1 + count));
}

std::string prop(const std::string& name, const std::string& value) {
  std::string n = name;
  // Fills the name to 30 characters; a longer one would be cut.
  n.resize(30, ' ');
  return std::string(10, ' ') + n + "   " + value;
}

TEST(StateDump, PortObjectFailureListsTheEngineWindowAndItsPort) {
  Program p;
  table::Session session;
  const Lines lines = errcomm(p, session, {2, false, true, "RS485.PING_PORT", false}, {}, {}, Objects());
  // GRID is 3 by 2 and is listed row by row, so its fifth value becomes (3,1) and its sixth (3,2).
  // UNITS has 2 rows and 0 columns, which makes it a list with one subscript.
  const Lines want = {"VYCOMM",
                      prop("CAPTION", "CORVANE-COMM"),
                      prop("GRID(1,1)", "1.000000"),
                      prop("GRID(1,2)", "2.000000"),
                      prop("GRID(2,1)", "3.000000"),
                      prop("GRID(2,2)", "4.000000"),
                      prop("GRID(3,1)", "5.000000"),
                      prop("GRID(3,2)", ".T."),
                      prop("SQLPASSWORD", "(hidden)"),
                      "VYCOMM.RS485",
                      prop("PORTOPEN", ".F."),
                      prop("UNITS(1)", "1.000000"),
                      prop("UNITS(2)", "2.000000"),
                      prop("LIST", "a")};  // dimensions unknown: the first element
  EXPECT_EQ(after(lines, "Property Variables: ", want.size()), want);
}

TEST(StateDump, PropertySectionNamesWhatDoesNotExist) {
  Program p;
  table::Session session;
  const Lines missing = errcomm(p, session, {2, false, true, "ORDERFORM.SAVE", false}, {}, {}, Objects());
  EXPECT_EQ(after(missing, "Property Variables: ", 1), Lines{"   Window ORDERFORM does not exist"});
  const Lines plain = errcomm(p, session, {2, false, true, "PACKDBF", false}, {}, {}, Objects());
  EXPECT_EQ(index_of(plain, "Property Variables: "), -1);  // a procedure with no window current
}

TEST(StateDump, MismatchListsEveryOpenTableWithItsRow) {
  testing::TempFolder t;
  for (const char* name : {"poll.dbf", "orders.dbf"}) {
    table::Table::create(t.dir() + name, {{"MACHINE", 'N', 4, 0}});
    table::Table::open(t.dir() + name, {})->append({{0, Value::number(7)}});
  }
  table::Session session;
  session.use(t.dir() + "orders.dbf").go(1);
  // Opened last, so POLL is the current table when the report is made.
  session.use(t.dir() + "poll.dbf").go(1);
  Program p;
  const Lines lines = errcomm(p, session, {9, false, false, "VYCOMM.GETPRODREC", false});
  // The current table's own section, then every open table with the others' rows.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Fields for Table: POLL"), 1);
  const int orders = index_of(lines, "Fields for Table: ORDERS");
  ASSERT_GT(orders, 0);
  EXPECT_TRUE(lines[orders - 1].starts_with("ORDERS ")) << lines[orders - 1];
  EXPECT_EQ(lines[orders + 1], "MACHINE  N    4    0  7");
  // The report shows rows of the other tables too, but the table selected before must still be
  // current afterwards.
  EXPECT_EQ(session.current()->alias(), "POLL");
}

}  // namespace
}  // namespace vy::frame
