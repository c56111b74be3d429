// Filter values over a real table, the filter text, the report layouts' settings lines and
// private copies, and the slots of the multi-page editor.
#include <gtest/gtest.h>

#include <filesystem>

#include "editors/filter.h"
#include "editors/layout.h"
#include "editors/pages.h"
#include "frame/user_fixture.h"
#include "platform/table/session.h"

namespace vy::editors {
namespace {

using frame::testing::Station;
using frame::testing::TempFolder;

// A filter is its trimmed values, each closed by a colon, with one more colon in front. Blank
// entries drop out, so {"A", " B ", "", "   "} gives ":A:B:". When nothing is left the text is
// empty rather than a lone colon, and the empty text parses back to no values.
TEST(FilterText, TheResultRoundTrips) {
  EXPECT_EQ(build_filter({"A", " B ", "", "   "}), ":A:B:");
  EXPECT_EQ(parse_filter(":A:B:"), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(build_filter(parse_filter(":A:B:")), ":A:B:");
  EXPECT_EQ(build_filter({}), "");
  EXPECT_EQ(build_filter({" "}), "");  // a blank entry alone: no filter
  EXPECT_TRUE(parse_filter("").empty());
  // A value holding a colon or a quote would break the text or the caller's literal.
  for (const char* v : {"A:B", "O'Neil", "say \"x\"", "back`"}) EXPECT_FALSE(filter_allowed(v)) << v;
  // Blanks and hyphens inside a value are fine, because only the characters that act as delimiters
  // are turned away.
  EXPECT_TRUE(filter_allowed("GALV 26-B"));
}

// The text of an entry depends on the field definition as well as the value. Numbers are padded
// with zeros to the full width, and the decimal point counts: 1.5 in a field of width 5 with 2
// decimals becomes "01.50". Character values keep their trailing blanks.
TEST(FilterText, ValuesShowInTheirFieldsWidth) {
  const struct {
    Value v;
    table::FieldDef f;
    const char* shown;
  } cases[] = {{Value::number(5), {"M", 'N', 3}, "005"},
               {Value::number(1.5), {"Q", 'N', 5, 2}, "01.50"},
               {Value::text("abc  "), {"C", 'C', 5}, "abc  "},
               {Value::date(Date::fromYmd(2026, 3, 7)), {"D", 'D', 8}, "03/07/2026"}};
  for (const auto& c : cases) EXPECT_EQ(filter_entry_text(c.v, c.f), std::string(c.shown)) << c.shown;
  // A logical field has no entry text at all, which is reported as no value and not as an empty
  // string.
  EXPECT_EQ(filter_entry_text(Value::logical(true), {"L", 'L', 1}), std::nullopt);
}

// Builds a small scrap summary and its two description tables in a temporary folder, afresh for
// each test. The rows are chosen so that duplicates, blanks, missing descriptions and the CURFILTR
// mark each change some expected list.
class FilterValues : public ::testing::Test {
 protected:
  FilterValues() {
    table::Table::create(dir() + "scrapsum.dbf",
                         {{"SCRCODE", 'N', 3}, {"GROUP", 'C', 10}, {"DATE", 'D', 8}, {"CURFILTR", 'L'}});
    table::Table::create(dir() + "scrcode.dbf", {{"SCRCODE", 'N', 3}, {"SCRDESC", 'C', 30}});
    table::Table::create(dir() + "scrgroup.dbf", {{"GROUP", 'C', 10}, {"GR_DESC", 'C', 30}});
    table::Session s;
    table::WorkArea& a = s.use(dir() + "scrapsum.dbf");
    // Code 7 occurs twice to prove that values are distinct, and code 0 with an empty group stands
    // for the blank. The code 2 row is the only one whose CURFILTR is false, and the four dates
    // all differ.
    const struct {
      int code;
      const char* group;
      int day;
      bool in;
    } rows[] = {{7, "B", 3, true}, {2, "A", 9, false}, {7, "B", 1, true}, {0, "", 5, true}};
    for (const auto& r : rows)
      a.append({{"SCRCODE", Value::number(r.code)}, {"GROUP", Value::text(r.group)},
                {"DATE", Value::date(Date::fromYmd(2026, 1, r.day))}, {"CURFILTR", Value::logical(r.in)}});
    table::WorkArea& d = s.use(dir() + "scrcode.dbf");
    // Only code 7 and, below, group A are described. Code 2 and group B must therefore still be
    // listed, with an empty description.
    d.append({{"SCRCODE", Value::number(7)}, {"SCRDESC", Value::text("Bent edge")}});
    table::WorkArea& g = s.use(dir() + "scrgroup.dbf");
    g.append({{"GROUP", Value::text("A")}, {"GR_DESC", Value::text("Scrap group A")}});
  }
  std::string dir() const { return folder.dir(); }
  FilterQuery query(const char* field) { return {dir() + "scrapsum.dbf", "SCRAPSUM", field, false, false, dir()}; }
  TempFolder folder;
};

TEST_F(FilterValues, DistinctValuesAscendingWithTheirDescriptions) {
  // The codes 7, 2, 7, 0 shrink to two entries: the second 7 is a duplicate and 0 counts as blank.
  EXPECT_EQ(filter_values(query("SCRCODE")),
            (std::vector<FilterEntry>{{"002", ""}, {"007", "Bent edge"}}));
  FilterQuery q = query("SCRCODE");
  q.blanks = true;
  // With blanks allowed, code 0 comes first and is shown at the field's width, as "000".
  EXPECT_EQ(filter_values(q).front(), (FilterEntry{"000", ""}));
  q.blanks = false;
  // Blanks has to be off again here: the code 0 row has CURFILTR set, so it would otherwise pass
  // as well. Code 2 is the entry that disappears.
  q.existing = true;  // only rows that pass the other filters
  EXPECT_EQ(filter_values(q), (std::vector<FilterEntry>{{"007", "Bent edge"}}));
  // GROUP of the scrap summary is a scrap group.
  EXPECT_EQ(filter_values(query("GROUP")), (std::vector<FilterEntry>{{"A         ", "Scrap group A"}, {"B         ", ""}}));
  // Dates newest first.
  const std::vector<FilterEntry> dates = filter_values(query("DATE"));
  // The row with the blank code and group still counts, since its date is filled. The size is
  // asserted because front and back on an empty vector are undefined.
  ASSERT_EQ(dates.size(), 4u);
  EXPECT_EQ(dates.front().value, "01/09/2026");
  EXPECT_EQ(dates.back().value, "01/01/2026");
}

// Widths grow by 10 for each character of the code field or of the longest description, plus a
// fixed margin: 15 for the available list, 30 for the selected list and 5 for the description.
// SCRCODE is 3 wide, giving 45 and 60, and the nine letters of "Bent edge" give 95.
TEST_F(FilterValues, TheColumnsAreAsWideAsTheCodeAndTheLongestDescription) {
  table::Table::create(dir() + "ducts.dbf", {{"VE", 'C', 1}});
  // No table in the folder describes VE, and ducts.dbf has no rows. The description width must
  // come from elsewhere, and only while hvac is set: the same query without it has one column.
  FilterQuery ve{dir() + "ducts.dbf", "DUCTS", "VE", false, false, dir(), true};
  FilterQuery plain = ve;
  plain.hvac = false;
  const struct {
    const FilterQuery q;
    int available, selected, desc;  // 0: one column
  } cases[] = {
      {query("SCRCODE"), 3 * 10 + 15, 3 * 10 + 30, 9 * 10 + 5},  // "Bent edge"
      {query("GROUP"), 115, 130, 13 * 10 + 5},                  // "Scrap group A"
      {query("DATE"), 0, 0, 0},                                 // no descriptions
      {ve, 25, 40, 7 * 10 + 5},                                 // "Special"
      {plain, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // A missing result is replaced by a default FilterColumns, so the one-column cases can be
    // compared with zeros like the others.
    const FilterColumns got = filter_columns(c.q).value_or(FilterColumns{});
    EXPECT_EQ(got.available, c.available) << c.q.field;
    EXPECT_EQ(got.selected, c.selected) << c.q.field;
    EXPECT_EQ(got.desc, c.desc) << c.q.field;
  }
}

// Lines already in the layout are rewritten where they stand: paper 9 and source 15 replace 1 and
// 7, and the orientation follows the paper. DEVICE is dropped in each case. For the Distiller
// printer the DRIVER and COPIES lines go too. An empty layout gains driver, copies and orientation
// for Office, but no paper size or source.
TEST(LayoutSettings, TheHeaderFollowsThePrinterAndTheCopies) {
  const std::string layout = "DRIVER=winspool\r\nDEVICE=Old Printer\r\nORIENTATION=0\r\nPAPERSIZE=1\r\n"
                             "DEFAULTSOURCE=7\r\nCOPIES=1\r\n";
  // The expr pointers refer to the layout string's own buffer, so that string must stay alive and
  // unchanged while the cases run.
  const struct {
    const char* expr;
    PrinterFacts printer;
    int copies;
    const char* want;
  } cases[] = {
      {layout.c_str(), {"Office", 9, 15}, 3,
       "DRIVER=winspool\r\nORIENTATION=1\r\nPAPERSIZE=9\r\nDEFAULTSOURCE=15\r\nCOPIES=3\r\n"},
      {layout.c_str(), {"Office", 1, 7}, 1,
       "DRIVER=winspool\r\nORIENTATION=0\r\nPAPERSIZE=1\r\nDEFAULTSOURCE=7\r\nCOPIES=1\r\n"},
      {layout.c_str(), {"Acrobat Distiller", 1, 7}, 1, "ORIENTATION=0\r\nPAPERSIZE=1\r\nDEFAULTSOURCE=7\r\nCOPIES=1\r\n"},
      {"", {"Office", 9, 15}, 3, "DRIVER=winspool\r\nCOPIES=3\r\nORIENTATION=1\r\n"},
      {"", {"Acrobat Distiller", 1, 2}, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(settings_text(c.expr, c.printer, c.copies), c.want);
  }
  // Setting names match without regard to case, and an absent setting gives no value, which keeps
  // it distinct from a stored 0.
  EXPECT_EQ(setting_value("A=1\r\nPAPERSIZE=9\r\n", "papersize"), 9);
  EXPECT_EQ(setting_value("A=1\r\n", "PAPERSIZE"), std::nullopt);
}

TEST(LayoutCopy, EachRunHasAFreshCopyOfItsOwn) {
  TempFolder folder;
  const std::string layout = folder.dir() + "shift.frx";
  write_layout(layout, {{1, 53, "PAPERSIZE=1\r\n", "PROCEDURE x", "more"},
                        {9, 8, "", "", "", true, true, 40},
                        {5, 0, "  Shift Report  "}});
  // Two users of one workstation, and two runs of one user, never share a copy.
  const std::string a = private_copy_name("shift", "TERMSRV # ann", 101);
  // The blanks and the # between station and user become a single hyphen. The trailing number is
  // what separates two runs of the same user.
  EXPECT_EQ(a, "shift-TERMSRV-ann-101");
  EXPECT_NE(a, private_copy_name("shift", "TERMSRV # bob", 101));
  EXPECT_NE(a, private_copy_name("shift", "TERMSRV # ann", 102));
  const std::string copy = folder.dir() + a + ".frx";
  // A copy left behind by an earlier run is made again, not used.
  write_layout(copy, {{1, 53, "PAPERSIZE=5\r\nSTALE=1\r\n"}});
  make_private_copy({layout, copy, {"Office", 9, 15}, 2, false,
                     [](const std::string& t) { return "<" + t + ">"; }});
  const std::vector<LayoutObject> objects = read_layout(copy);
  ASSERT_EQ(objects.size(), 3u);
  // The layout had only PAPERSIZE, which is rewritten in place. The lines it lacked are put in
  // front of it, and no DEFAULTSOURCE is added.
  EXPECT_EQ(objects[0].expr, "DRIVER=winspool\r\nCOPIES=2\r\nORIENTATION=1\r\nPAPERSIZE=9\r\n");
  EXPECT_EQ(objects[0].tag, "");  // no table procedures: the set-up data goes
  EXPECT_EQ(objects[1].height, 0);  // no criteria page
  EXPECT_FALSE(objects[1].pagebreak);
  // The text function received the label already trimmed; otherwise the blanks would show inside
  // the angle brackets.
  EXPECT_EQ(objects[2].expr, "<Shift Report>");
  remove_layout(copy);
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_TRUE(std::filesystem::exists(layout));
}

TEST(PageSlotsTest, ANewMasterRecordResetsTheDetailSlots) {
  PageSlots s;
  s.third_table = true;
  // The master record has to be set first, because a new one clears slots 2 and 3 and would wipe
  // values stored earlier.
  s.page1_record(4);
  s.page2_record(11);
  s.of(3).pageactiverecord = 21;
  EXPECT_FALSE(s.page1_record(4));  // the same record: the details keep theirs
  EXPECT_EQ(s.of(2).pageactiverecord, 11);
  s.page2_record(12);  // moving on page 2 leaves page 3 alone
  EXPECT_EQ(s.of(3).pageactiverecord, 21);
  // The result tells whether the record changed. Moving from 4 to 5 stores 5 in slot 1 and sets
  // both detail slots back to 0.
  EXPECT_TRUE(s.page1_record(5));
  EXPECT_EQ(s.of(1).pageactiverecord, 5);
  EXPECT_EQ(s.of(2).pageactiverecord, 0);
  EXPECT_EQ(s.of(3).pageactiverecord, 0);
  // Page to slot: page 3 without a third table works on slot 1, but focuses slot 2.
  s.third_table = false;
  // Each row is the page, the slot it works on and the slot it focuses. Page 4 behaves like page
  // 3.
  const int pages[][3] = {{1, 1, 1}, {2, 2, 2}, {3, 1, 2}, {4, 1, 2}};
  for (const auto& p : pages) {
    EXPECT_EQ(s.slot_of(p[0]), p[1]) << p[0];
    EXPECT_EQ(s.focus_slot_of(p[0]), p[2]) << p[0];
  }
}

// Message 4316 reports a table over the limit and 4317 a missing slot. A checkslot of 0 tests the
// tables of all slots, while 1 looks at slot 1 only, so the four rows of lines in slot 2 pass a
// limit of 3.
TEST(PageSlotsTest, LoadRefusesATableOverTheLimitAndAMissingRequiredSlot) {
  TempFolder folder;
  Station station{folder.dir()};
  for (const char* t : {"orders", "lines"}) table::Table::create(folder.dir() + t + ".dbf", {{"ID", 'N', 5}});
  table::Session s;
  table::WorkArea& lines = s.use(folder.dir() + "lines.dbf");
  for (int i = 0; i < 4; ++i) lines.append({{"ID", Value::number(i)}});
  s.closeAll();
  const struct {
    std::array<std::string, 3> databases;
    int checkslot;
    long limit;
    bool refused;
    int message;
  } cases[] = {{{"orders", "lines", ""}, 0, 4, false, 0},   // exactly the limit opens
               {{"orders", "lines", ""}, 0, 3, true, 4316},
               {{"orders", "lines", ""}, 1, 3, false, 0},   // only slot 1 is limited
               {{"orders", "", ""}, 0, 9, true, 4317},      // slot 2 is required
               {{"", "lines", ""}, 0, 9, true, 4317}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    // The station outlives the cases, so earlier messages must be cleared or they would be counted
    // again. The session is new each time for the same reason: no table stays open from the case
    // before.
    station.prompt.asked.clear();
    table::Session session;
    EXPECT_EQ(pages_refused(station.p, session, c.databases, c.checkslot, false, true, c.limit), c.refused);
    EXPECT_EQ(station.messages(), c.message ? std::vector<int>{c.message} : std::vector<int>{});
  }
  station.prompt.asked.clear();
  table::Session session;
  EXPECT_FALSE(pages_refused(station.p, session, {"orders", "", ""}, 0, true, true, 9));  // slot 2 optional
}

}  // namespace
}  // namespace vy::editors
