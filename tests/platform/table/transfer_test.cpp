// Row transfer: scatter/gather, append from a table and from delimited text, copy to.
#include "platform/table/transfer.h"

#include <fstream>

#include "table_fixture.h"

namespace vy::table {
namespace {

Value T(const char* s) { return Value::text(s); }
Value N(double d) { return Value::number(d); }
Value D(int y, int m, int d) { return Value::date(Date::fromYmd(y, m, d)); }

class TransferTest : public testing::TempDir {
 protected:
  // parts: 4 rows, row 3 deleted, a filter-free area with tag PART.
  void SetUp() override {
    TempDir::SetUp();
    Table::create(path("parts.dbf"), {{"PART", 'C', 8}, {"QTY", 'N', 6, 1}, {"DUE", 'D'}, {"OK", 'L'}, {"NOTE", 'M'}});
    WorkArea& a = s.use(path("parts.dbf"));
    const char* names[] = {"bolt", "nut", "gone", "washer"};
    const double qty[] = {150.5, 301, 451.5, 1204};
    for (int i = 0; i < 4; ++i)
      a.append({{"PART", T(names[i])}, {"QTY", N(qty[i])}, {"DUE", D(2024, 3, 1)}, {"OK", Value::logical(true)},
                {"NOTE", Value::memo(std::string("about ") + names[i])}});
    a.go(3);
    a.deleteRecord();
    a.table().createTag("PART", "PART");
  }
  Session s;
};

TEST_F(TransferTest, ScatterGatherRoundTripAndBlank) {
  WorkArea& a = s.select("parts");
  a.go(2);
  Record r = scatter(a);
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(*valueOf(r, "part"), T("nut     "));
  EXPECT_EQ(valueOf(r, "note")->asText(), "about nut");
  a.go(1);
  gather(a, r);
  a.refresh();
  EXPECT_EQ(a.field("part").asText(), "nut     ");
  EXPECT_EQ(a.field("note").asText(), "about nut");

  Record blank = scatter(a, true);
  EXPECT_EQ(*valueOf(blank, "QTY"), N(0));
  EXPECT_TRUE(valueOf(blank, "DUE")->asDate().empty());
  // Names the table lacks are ignored; other types are converted.
  gather(a, {{"QTY", T("12.5")}, {"NOSUCH", N(1)}, {"DUE", T("20250102")}});
  EXPECT_EQ(a.field("qty").asNumber(), 12.5);
  EXPECT_EQ(a.field("due"), D(2025, 1, 2));
}

TEST_F(TransferTest, ConvertValueBetweenTypes) {
  struct Case {
    Value in;
    FieldDef to;
    Value out;
  } cases[] = {
      {T("  42.75"), {"X", 'N', 8, 2}, N(42.75)},
      {N(42.5), {"X", 'C', 10}, T("42.5")},
      {D(2024, 12, 31), {"X", 'C', 8}, T("20241231")},
      {T("20240229"), {"X", 'D'}, D(2024, 2, 29)},
      {T("02/29/2024"), {"X", 'D'}, D(2024, 2, 29)},
      {T("notadate"), {"X", 'D'}, Value::date({})},
      {T("T"), {"X", 'L'}, Value::logical(true)},
      {T("n"), {"X", 'L'}, Value::logical(false)},
      {Value::logical(true), {"X", 'C', 1}, T("T")},
      {Value::null('N'), {"X", 'N', 5}, N(0)},
      {Value::null('N'), {"X", 'N', 5, 0, true}, Value::null('N')},
      {Value::memo("long text"), {"X", 'C', 4}, T("long text")},  // the field cuts it when stored
  };
  for (const Case& c : cases) EXPECT_EQ(convertValue(c.in, c.to), c.out) << c.to.type << " " << c.in.type();
}

TEST_F(TransferTest, AppendFromByNameConvertsAndReportsOverflow) {
  Table::create(path("narrow.dbf"), {{"QTY", 'N', 3}, {"PART", 'C', 3}, {"DUE", 'C', 8}, {"EXTRA", 'N', 2}});
  WorkArea& n = s.use(path("narrow.dbf"));
  WorkArea& a = s.select("parts");
  a.setOrder("PART");
  a.go(2);
  AppendResult r = appendFrom(n, a, {.condition = "qty > 200"});
  EXPECT_EQ(a.recno(), 2u);  // the source stays where it was
  EXPECT_EQ(r.rows, 2u);     // nut and washer: bolt fails the condition, gone is deleted
  ASSERT_EQ(r.overflows.size(), 1u);
  EXPECT_EQ(r.overflows[0].sourceRecno, 4u);
  EXPECT_EQ(r.overflows[0].field, "QTY");
  n.go(1);
  EXPECT_EQ(n.field("qty").asNumber(), 301);
  EXPECT_EQ(n.field("due").asText(), "20240301");
  n.go(2);
  EXPECT_EQ(n.field("part").asText(), "was");
  EXPECT_EQ(n.field("qty").asNumber(), 0);  // left blank, never clamped to 999
}

TEST_F(TransferTest, AppendFromItselfTakesTheRowsThereWere) {
  WorkArea& a = s.select("parts");
  EXPECT_EQ(appendFrom(a, a).rows, 3u);
  EXPECT_EQ(a.recordCount(), 7u);
}

TEST_F(TransferTest, AppendDelimitedReadsRowsAndStopsAtOverflow) {
  Table::create(path("imp.dbf"), {{"PART", 'C', 6}, {"NOTE", 'M'}, {"QTY", 'N', 4}, {"DUE", 'D'}, {"OK", 'L'}});
  WorkArea& imp = s.use(path("imp.dbf"));
  {
    std::ofstream f(path("in.txt"), std::ios::binary);
    f << "\"AB,1\",12,20240115,T\r\n\r\n\"X\"\"Y\",7,,F\r\n\"BIG\",12345,20240101,T\r\n\"LAST\",1,,T\r\n";
  }
  try {
    appendDelimited(imp, path("in.txt"));
    FAIL() << "no overflow reported";
  } catch (const XbaseError& e) {
    EXPECT_EQ(e.code(), 39);
  }
  ASSERT_EQ(imp.recordCount(), 2u);  // the rows before the overflow stay; no half row
  imp.go(1);
  EXPECT_EQ(imp.field("part").asText(), "AB,1  ");
  EXPECT_EQ(imp.field("qty").asNumber(), 12);
  EXPECT_EQ(imp.field("due"), D(2024, 1, 15));
  EXPECT_TRUE(imp.field("ok").asLogical());
  imp.go(2);
  EXPECT_EQ(imp.field("part").asText(), "X\"\"Y  ");
  EXPECT_TRUE(imp.field("due").asDate().empty());

  try {
    appendDelimited(imp, path("missing.txt"));
    FAIL();
  } catch (const XbaseError& e) {
    EXPECT_EQ(e.code(), 1);
  }
}

TEST_F(TransferTest, CopyToChosenFieldsWithCondition) {
  WorkArea& a = s.select("parts");
  a.go(4);
  EXPECT_EQ(copyTo(a, path("copy.dbf"), {.fields = {"qty", "part"}, .condition = "qty < 1000"}), 2u);
  EXPECT_EQ(a.recno(), 4u);
  WorkArea& c = s.use(path("copy.dbf"));
  EXPECT_EQ(c.table().fields(), (std::vector<FieldDef>{{"QTY", 'N', 6, 1}, {"PART", 'C', 8}}));
  c.go(2);
  EXPECT_EQ(c.field("part").asText(), "nut     ");

  EXPECT_EQ(copyTo(a, path("all.dbf")), 3u);  // every field, deleted row left out
  EXPECT_THROW(copyTo(a, path("parts.dbf")), XbaseError);  // never over its own rows
  EXPECT_EQ(a.recordCount(), 4u);
  try {
    copyTo(a, path("bad.dbf"), {.fields = {"nosuch"}});
    FAIL();
  } catch (const XbaseError& e) {
    EXPECT_EQ(e.code(), 1806);
  }
}

}  // namespace
}  // namespace vy::table
