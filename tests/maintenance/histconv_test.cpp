/*
 * Writes tables in older layouts into a data folder, runs the history conversion over them and
 * reads back what it stored. The fixture first fills the lookup tables, because the expected
 * descriptions, speeds, weights and costs are drawn from those rows. Tests then lay down their
 * input, mostly one shared base row with a few fields changed, and call convhist for production
 * files or convert_history where export tables, general files or messages are involved. Input and
 * settings have to be in place before the call, since the conversion works on what it finds in the
 * folder. Some tests also read Error.txt or compare raw bytes.
 */
#include "maintenance/histconv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>

#include "hist_fixture.h"

namespace vy::maintenance::testing {
namespace {

// File names below spell this day out as 20261201, so a change here has to be made in prd() and in
// the literal PRD and GEN names as well.
const Date kDay = Date::fromYmd(2026, 12, 1);
Value T(const char* s) { return Value::text(s); }
Value N(double v) { return Value::number(v); }

class HistoryConversion : public ::testing::Test {
 protected:
  // Keys are picked so that a hit, a miss and an exempt hit give different results: delay 12 is an
  // ordinary delay, 5 is exempt, and the codes 13 and 44 used later have no row.
  HistoryConversion() {
    append_rows(d.dir() + "poll.dbf", {{{"machine", N(1)}, {"machdesc", T("Line 1")}, {"lastshdate", Value::date(kDay)}},
                                       {{"machine", N(2)}, {"machdesc", T("Line 2")}, {"lastshdate", Value::date(kDay)}}});
    append_rows(d.dir() + "delay.dbf", {{{"del_code", N(12)}, {"del_reason", T("Jam at shear")}, {"resptype", T("3")}},
                                        {{"del_code", N(5)}, {"del_reason", T("Lunch")}, {"exempt", Value::logical(true)},
                                         {"resptype", T("1")}}});
    append_rows(d.dir() + "material.dbf", {{{"material", T("M1")}, {"lb_ft", N(1.5)}, {"cost_lb", N(0.8)}, {"width", N(42)}}});
    // Weight over starting length gives this coil 1000 / 500 = 2 for lb_ft, and its cost is 0.9.
    // Material M1 has 1.5 and 0.8 instead, so a result tells which of the two tables a value was
    // taken from.
    append_rows(d.dir() + "coils.dbf", {{{"invcoil", T("C9")}, {"cost_lb", N(0.9)}, {"weight", N(1000)}, {"l_start", N(500)}}});
    append_rows(d.dir() + "employee.dbf", {{{"employ_id", N(7)}, {"name", T("Ann")}}});
    // The target speed takes two lookups: machine 1 with PC1 leads to machid 77, and the pcdelnth
    // rows of 77 hold speeds that apply from a length upward. Length 120.3 lies between 96 and 240
    // and gets 40, length 300 gets 55, and length 60 is below both rows and gets 0.
    append_rows(d.dir() + "machine.dbf", {{{"machine", N(1)}, {"pcode", T("PC1")}, {"machid", N(77)}}});
    append_rows(d.dir() + "pcdelnth.dbf", {{{"machid", N(77)}, {"length", N(96)}, {"ft_minutes", N(40)}},
                                           {{"machid", N(77)}, {"length", N(240)}, {"ft_minutes", N(55)}}});
  }
  // The digit after the date is the shift: prd(2) names PRD202612012.DBF, and the first layout
  // case expects shift 1 in its converted row.
  std::string prd(int shift = 1) const { return d.dir() + "HISTORY/PRD20261201" + std::to_string(shift) + ".DBF"; }
  // Rows of machine 1 on one product code, material and coil, so that only the rows that
  // ask for them start changes.
  static Values base(Values v) {
    Values row{{"machine", N(1)}, {"date", Value::date(kDay)}, {"pcode", T("PC1")}, {"material", T("M1")},
               {"order", T("O1")}, {"invcoil", T("C1")}, {"version", T("3.29$1.0$RF")}};
    // A field named by the caller overwrites the base value in place and a new one goes to the
    // end, so no name stands twice in the row. Names are compared exactly as written; a case that
    // wrote "MATERIAL" would add a second column entry instead of changing "material".
    for (auto& [k, x] : v) {
      auto it = std::find_if(row.begin(), row.end(), [&](const auto& p) { return p.first == k; });
      if (it != row.end()) it->second = x;
      else row.emplace_back(k, x);
    }
    return row;
  }
  // Checks just the fields listed in want, so a case can name the few it is about. Field names are
  // raised to upper case because the rows read back are keyed that way. Numbers may differ by
  // 1e-6, dates are compared by day number, and text is trimmed on both sides so that padding to
  // the field width does not matter. A missing field ends this helper before at() could throw, but
  // the calling test goes on.
  static void expect_row(const Row& got, const Values& want, const std::string& name) {
    for (const auto& [field, value] : want) {
      const std::string f = text::upper(field);
      ASSERT_TRUE(got.count(f)) << name << ": no field " << f;
      const Value& g = got.at(f);
      if (value.isNumeric()) EXPECT_NEAR(g.asNumber(), value.asNumber(), 1e-6) << name << ": " << f;
      else if (value.type() == 'D') EXPECT_EQ(g.asDate().jd, value.asDate().jd) << name << ": " << f;
      else EXPECT_EQ(text::trim(g.asText()), text::trim(value.asText())) << name << ": " << f;
    }
  }

  // The folder has to be declared before the station: members are built in this order, and the
  // station is given the folder's path.
  MaintFolder d;
  Maintainer m{d.dir()};
};

// Runs 21 rows through a single conversion, one for each kind of record or lookup result. For
// delays, the downtime moves with the exempt flag: 14.5 minutes on code 12 stay in downtime, while
// 30 minutes on the exempt code 5 end up in exemptime and leave downtime at 0. Codes without a row
// keep their number in the text, as in "NOT FOUND 13" and "NOT FOUND 37".
TEST_F(HistoryConversion, OldLayoutProductionRowsInAndOut) {
  // In the produced case at 3.29, 3 pieces of 120.3 with pattern 7 and option A count double, 3 x
  // 120.3 x 2 = 721.8, while option R counts them once, 360.9. The stored downtime of 6 becomes
  // runtime, so the speed is 721.8 / 12 / 6 = 10.025. The row written at 2.06 has a whole 721 as
  // its total.
  struct Case {
    const char* name;
    // The values of in are laid over base(), and out lists the fields to check. Footage beyond the
    // good length is scrap: 310 - 300 leaves 10 for code 37. Without a version the total length is
    // 0, so the whole footage of 100 becomes scrap. A reclaimed row puts its 50 in reclaimed and
    // leaves good, scrap and actspeed at 0.
    Values in, out;
  } const cases[] = {
      {"delay found",
       {{"type", T("7")}, {"time", T("8:00:00")}, {"del_code", N(12)}, {"del_reason", T("12")}, {"downtime", N(14.5)}},
       {{"code_type", T("D")}, {"code_val", N(12)}, {"code_desc", T("Jam at shear")}, {"code_exmpt", T("N")},
        {"code_resp", T("3")}, {"downtime", N(14.5)}, {"exemptime", N(0)}, {"runtime", N(0)}, {"duration", N(14.5)},
        {"machstatus", T("H")}, {"time", T("08:00:00")}, {"machdesc", T("Line 1")}, {"proddate", Value::date(kDay)},
        {"shift", T("1")}}},
      {"exempt delay",
       {{"type", T("7")}, {"time", T("08:10:00")}, {"del_code", N(5)}, {"del_reason", T("5")}, {"downtime", N(30)}},
       {{"code_desc", T("Lunch")}, {"code_exmpt", T("E")}, {"downtime", N(0)}, {"exemptime", N(30)}}},
      {"delay not found",
       {{"type", T("7")}, {"time", T("08:20:00")}, {"del_code", N(13)}, {"del_reason", T("13")}, {"downtime", N(2)}},
       {{"code_type", T("D")}, {"code_desc", T("NOT FOUND 13")}, {"code_exmpt", T("N")}, {"code_resp", T("0")}}},
      {"short stop", {{"type", T("3")}, {"time", T("08:30:00")}, {"del_code", N(0)}, {"del_reason", T("")}},
       {{"code_type", T("D")}, {"code_desc", T("Short Stops")}, {"code_exmpt", T("N")}, {"machstatus", T("H")}}},
      {"end of shift, no default delay",
       {{"type", T("E")}, {"reason", T("R")}, {"time", T("08:40:00")}, {"del_code", N(0)}, {"del_reason", T("0")}},
       {{"code_type", T("D")}, {"code_desc", T("End of Shift")}, {"code_exmpt", T("N")}, {"machstatus", T("H")}}},
      {"produced at 3.29, option A",
       {{"type", T("1")}, {"time", T("09:00:00")}, {"qty", N(3)}, {"length", N(120.3)}, {"option", T("A")},
        {"pattern", N(7)}, {"footage", N(721.8)}, {"downtime", N(6)}, {"listtext", T("P-100")}},
       {{"totlength", N(721.8)}, {"good", N(721.8)}, {"runtime", N(6)}, {"downtime", N(0)}, {"machstatus", T("R")},
        {"part_num", T("P-100")}, {"listtext", T("")}, {"code_type", T("")}, {"actspeed", N(721.8 / 12 / 6)},
        {"lb_ft", N(1.5)}, {"cost_lb", N(0.8)}, {"matlwidth", N(42)}, {"targspeed", N(40)}}},
      {"produced at 2.06", {{"type", T("1")}, {"time", T("09:10:00")}, {"qty", N(3)}, {"length", N(120.3)},
                            {"option", T("A")}, {"pattern", N(7)}, {"footage", N(721)}, {"version", T("2.06$1$RF")}},
       {{"totlength", N(721)}, {"good", N(721)}}},
      {"option R", {{"type", T("1")}, {"time", T("09:20:00")}, {"qty", N(3)}, {"length", N(120.3)}, {"option", T("R")},
                    {"pattern", N(7)}, {"footage", N(360.9)}},
       {{"totlength", N(360.9)}}},
      {"no version, manual shear",
       {{"type", T("1")}, {"time", T("09:30:00")}, {"qty", N(1)}, {"length", N(240)}, {"footage", N(100)},
        {"version", T("")}, {"scrcode", N(0)}},
       {{"totlength", N(0)}, {"code_type", T("S")}, {"code_val", N(0)}, {"code_desc", T("MANUAL SHEAR DEFAULT")},
        {"code_exmpt", T("N")}, {"scrap", N(100)}, {"exmptscrap", N(0)}}},
      {"scrap code not found", {{"type", T("1")}, {"time", T("09:40:00")}, {"qty", N(1)}, {"length", N(300)},
                                {"footage", N(310)}, {"scrcode", N(37)}},
       {{"totlength", N(300)}, {"code_type", T("S")}, {"code_val", N(37)}, {"code_desc", T("NOT FOUND 37")},
        {"scrap", N(10)}, {"good", N(300)}, {"targspeed", N(55)}}},
      {"reclaimed", {{"type", T("1")}, {"reason", T("X")}, {"time", T("09:50:00")}, {"qty", N(1)}, {"length", N(50)},
                     {"footage", N(50)}},
       {{"code_type", T("")}, {"code_val", N(999)}, {"code_exmpt", T("R")}, {"code_desc", T("Reclaimed Scrap")},
        {"reclaimed", N(50)}, {"good", N(0)}, {"scrap", N(0)}, {"actspeed", N(0)}}},
      {"length 60 below every speed row", {{"type", T("1")}, {"time", T("09:55:00")}, {"qty", N(1)}, {"length", N(60)},
                                           {"footage", N(60)}},
       {{"targspeed", N(0)}}},
      {"coil loaded", {{"type", T("2")}, {"reason", T("L")}, {"time", T("10:00:00")}, {"del_reason", T("C1 on")},
                       {"coilmatl", T("NO COIL NBR")}, {"invcoil", T("C9")}},
       {{"code_type", T("C")}, {"code_desc", T("C1 on")}, {"machstatus", T("H")}, {"coilmatl", T("NO COIL MATCH")},
        {"cost_lb", N(0.9)}, {"lb_ft", N(2)}}},
      {"list answer", {{"type", T("8")}, {"reason", T("Q")}, {"time", T("10:10:00")}, {"del_reason", T("Answer B")}},
       {{"code_type", T("Q")}, {"code_desc", T("Answer B")}}},
      {"operator without a row", {{"type", T("4")}, {"time", T("10:20:00")}, {"employ_id", N(815)}},
       {{"name", T("815")}, {"machstatus", T("H")}}},
      {"operator 0", {{"type", T("6")}, {"time", T("10:30:00")}, {"employ_id", N(0)}}, {{"name", T("0")}}},
      {"operator never written", {{"type", T("6")}, {"time", T("10:40:00")}}, {{"name", T("")}}},
      {"operator of the table", {{"type", T("6")}, {"time", T("10:50:00")}, {"employ_id", N(7)}}, {{"name", T("Ann")}}},
      {"name kept", {{"type", T("6")}, {"time", T("11:00:00")}, {"employ_id", N(7)}, {"name", T("Bob")}},
       {{"name", T("Bob")}}},
      {"delay code as asterisks", {{"type", T("7")}, {"time", T("11:10:00")}, {"del_reason", T("")}},
       {{"code_type", T("D")}, {"code_val", N(99)}}},
      {"scrap code as asterisks", {{"type", T("1")}, {"time", T("11:20:00")}, {"qty", N(1)}, {"length", N(10)},
                                   {"footage", N(12)}},
       {{"code_type", T("S")}, {"code_val", N(999)}}},
  };
  // Employee numbers separate three situations that look alike: 815 has no row and becomes the
  // name "815", a stored 0 becomes "0", and a number that was never written leaves the name blank.
  // A name already in the row, such as "Bob", wins over the "Ann" of the table.
  std::vector<Values> in;
  for (const Case& c : cases) in.push_back(base(c.in));
  // The position in this table ties a result to its case, and the two raw edits that follow
  // address their rows by number. A case added anywhere but at the end shifts those numbers.
  make_table(prd(), kOldPrd, in);
  // Codes that do not fit their fields, as older programs stored them.
  poke_field(prd(), 20, "DEL_CODE", "**");
  // Row numbers count from 1 here, so 20 and 21 are the last two cases, at indexes 19 and 20.
  // Asterisks are read back as the largest number of the field's width: two of them give 99 for
  // the delay code, three give 999 for the scrap code.
  poke_field(prd(), 21, "SCRCODE", "***");

  // A single file lies under HISTORY at this point, so the counts must be one converted and none
  // skipped, however many rows it holds.
  const FamilyOutcome out = convhist(m.env);
  EXPECT_EQ(out.converted, 1);
  EXPECT_EQ(out.skipped, 0);
  const Read got = read_table(prd());
  // The file now has the template's layout, and its rows in the order they were stored.
  EXPECT_EQ(got.fields, read_table(d.dir() + "producti.dbf").fields);
  // Stops the test on a wrong row count, since the loop below indexes both lists with the same i.
  ASSERT_EQ(got.rows.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) expect_row(got.rows[i], cases[i].out, cases[i].name);
  // The work table stays in the data folder without its tag.
  EXPECT_TRUE(std::filesystem::exists(d.dir() + "temp.dbf"));
  EXPECT_EQ(table::Table::open(d.dir() + "temp.dbf", {.readOnly = true})->tags().size(), 0u);

  // Another xBase reader sees the same rows.
  if (!has_python_dbf()) GTEST_SKIP() << "python3-dbf is not installed";
  // The skip above comes after the checks made with the project's own reader, so those have run
  // even where python3-dbf is absent. The tabs around the searched text make it match a whole
  // field, and index 9, counted from 0, is the case "scrap code not found".
  const std::vector<std::string> lines = python_dump(prd());
  ASSERT_EQ(lines.size(), std::size(cases));
  EXPECT_NE(lines[0].find("\tJam at shear\t"), std::string::npos) << lines[0];
  EXPECT_NE(lines[9].find("\tNOT FOUND 37\t"), std::string::npos) << lines[9];
}

// An end-of-shift row without a delay of its own takes the code from DefaultDelayCode when a delay
// row has that code. The setting is matched as text: "5" finds Lunch, and being exempt it moves
// the 20 minutes to exemptime, but "05" finds nothing although it is the same number. "0", "44"
// and a missing key also fall back to "End of Shift".
TEST_F(HistoryConversion, TheDefaultDelayIsTheCodeWrittenWithoutBlanks) {
  struct Case {
    const char* setting;  // nullptr: no key
    Values out;
  } const cases[] = {
      {"12", {{"code_val", N(12)}, {"code_desc", T("Jam at shear")}, {"code_exmpt", T("N")}, {"code_resp", T("3")}}},
      {"5", {{"code_val", N(5)}, {"code_desc", T("Lunch")}, {"code_exmpt", T("E")}, {"exemptime", N(20)}}},
      {"05", {{"code_desc", T("End of Shift")}}},
      {"0", {{"code_desc", T("End of Shift")}}},
      {"44", {{"code_desc", T("End of Shift")}}},
      {nullptr, {{"code_desc", T("End of Shift")}}},
  };
  for (const Case& c : cases) {
    // A null setting writes an empty vywin.ini rather than leaving the file of the pass before,
    // whose code would otherwise still apply.
    d.write("vywin.ini", c.setting ? std::string("[VyCommon]\r\nDefaultDelayCode=") + c.setting + "\r\n" : "");
    // Puts a file in the old layout back under the same name, because the pass before has left a
    // converted one there.
    make_table(prd(), kOldPrd,
               {base({{"type", T("E")}, {"reason", T("R")}, {"del_reason", T("0")}, {"downtime", N(20)}})});
    // Each setting gets its own station, built after vywin.ini is written; the fixture's station
    // was already there before any of these settings.
    Maintainer local(d.dir());
    convhist(local.env);
    expect_row(read_table(prd()).rows.at(0), c.out, c.setting ? c.setting : "no key");
  }
}

// Flags compare a row with the one before it in time on the same machine, whatever the stored
// order. At 08:00 there is no earlier row, so its flags are 0. At 09:00 the coil goes from C1 to
// C2, and its coil material M2 differs from the row's material M1, which sets COILCHG and MATLDEV.
// At 10:00 the product code becomes PC2, which sets TOOLCHG. The material stays M1 throughout, so
// MATLCHG stays 0.
TEST_F(HistoryConversion, ChangeFlagsFollowEachControllersRowsInTimeOrder) {
  const auto row = [](const char* time, const char* coil, const char* coilmatl, const char* pcode) {
    return Values{{"type", T("1")},        {"machine", N(2)},     {"date", Value::date(kDay)}, {"time", T(time)},
                  {"material", T("M1")},   {"invcoil", T(coil)},  {"coilmatl", T(coilmatl)},   {"pcode", T(pcode)},
                  {"order", T("O1")},      {"qty", N(1)},         {"length", N(100)},          {"footage", N(100)},
                  {"version", T("3.29$1$RF")}};
  };
  // Stored out of time order: the flags follow the times.
  make_table(prd(), kOldPrd,
             {row("09:00:00", "C2", "M2", "PC1"), row("08:00:00", "C1", "M1", "PC1"), row("10:00:00", "C2", "M1", "PC2")});
  convhist(m.env);
  const Read got = read_table(prd());
  // Expected values stand in stored order, 09:00, 08:00, 10:00, since the conversion leaves the
  // rows of an old-layout file where they were.
  struct Want {
    double matl, tool, coil, dev;
  } const want[] = {{0, 0, 1, 1}, {0, 0, 0, 0}, {0, 1, 0, 0}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(got.rows[i].at("MATLCHG").asNumber(), want[i].matl) << i;
    EXPECT_EQ(got.rows[i].at("TOOLCHG").asNumber(), want[i].tool) << i;
    EXPECT_EQ(got.rows[i].at("COILCHG").asNumber(), want[i].coil) << i;
    EXPECT_EQ(got.rows[i].at("MATLDEV").asNumber(), want[i].dev) << i;
  }
}

TEST_F(HistoryConversion, WorkGroupScrapCodesOfThreeDigitsFindTheirRow) {
  append_rows(d.dir() + "scrcode.dbf", {{{"scrcode", N(150)}, {"scrdesc", T("Bent end")}, {"wrkgroup", T("W1")},
                                         {"exempt", Value::logical(true)}, {"resptype", T("2")}}});
  {
    // The session is confined to this block so that it has ended, with the work group stored,
    // before the conversion looks the machine up. The top row of poll is machine 1, the machine
    // used by base().
    table::Session s;
    auto& poll = s.use(d.dir() + "poll.dbf");
    poll.goTop();
    poll.replace("wrkgroup", T("W1"));
  }
  // Footage 104 less 1 piece of 100 leaves 4 of scrap. The scrap code's row is marked exempt, so
  // the 4 belongs in exmptscrap and scrap stays 0.
  make_table(prd(), kOldPrd,
             {base({{"type", T("1")}, {"qty", N(1)}, {"length", N(100)}, {"footage", N(104)}, {"scrcode", N(150)}})});
  convhist(m.env);
  expect_row(read_table(prd()).rows.at(0), {{"code_val", N(150)}, {"code_desc", T("Bent end")}, {"code_exmpt", T("E")},
                                            {"code_resp", T("2")}, {"exmptscrap", N(4)}, {"scrap", N(0)}},
             "work group");
}

TEST_F(HistoryConversion, ExportTablesKeepTheirMarksAndGetTheirCopies) {
  // A queue of an older program: the production columns and the marks, no copies.
  Fields queue;
  // Builds the older queue from the current template by leaving out ADDRESS and the columns whose
  // names begin with CHG; rfind with position 0 matches at the start of the name alone.
  for (const table::FieldDef& f : read_table(d.dir() + "producti.dbf").fields)
    if (f.name != "ADDRESS" && f.name.rfind("CHG", 0) != 0) queue.push_back(f);
  for (const char* mark : {"SQLSTATUS", "WEBSTATUS", "QELSTATUS"}) queue.push_back({mark, 'C', 1});
  queue.push_back({"QELRECNO", 'N', 11});
  const std::vector<Values> rows{
      {{"type", T("G")}, {"reason", T("C")}, {"reclaimed", N(12.5)}, {"date", Value::date(kDay)}, {"time", T("07:00:00")},
       {"order", T("O7")}, {"option", T("A")}, {"sqlstatus", T("C")}, {"webstatus", T("N")}, {"qelstatus", T("P")},
       {"qelrecno", N(41)}},
      {{"type", T("G")}, {"reason", T("C")}, {"reclaimed", N(0)}, {"date", Value::date(kDay)}, {"time", T("08:00:00")},
       {"sqlstatus", T("N")}, {"qelrecno", N(42)}}};
  make_table(d.dir() + "exptfile.dbf", queue, rows);
  // The web table is the same queue without SQLSTATUS and without rows. It shows that an empty
  // export table is converted too, and that a mark it did not have is not added.
  Fields web;
  for (const table::FieldDef& f : queue)
    if (f.name != "SQLSTATUS") web.push_back(f);
  make_table(d.dir() + "webexport.dbf", web, {});
  // A general file: its coil adjustment moves and its column `reclaimed` goes.
  make_table(d.dir() + "HISTORY/GEN202612010.DBF", read_table(d.dir() + "genlhist.dbf").fields,
             {{{"type", T("G")}, {"reason", T("C")}, {"reclaimed", N(12.5)}}});

  // The first outcome counts the export tables and the second the general file, so this order is
  // part of what the test relies on.
  const std::vector<FamilyOutcome> out = convert_history(m.env);
  EXPECT_EQ(out[0].converted, 2);  // both export tables, the empty one too
  EXPECT_EQ(out[1].converted, 1);
  const Read q = read_table(d.dir() + "exptfile.dbf");
  ASSERT_EQ(q.rows.size(), 2u);
  // A row of type G with reason C carries its coil adjustment in reclaimed; the 12.5 moves to
  // oth_adjst and reclaimed is set to 0. The date, time, order and option are repeated in columns
  // with a trailing underscore, while the status marks and record numbers must come through
  // unchanged, as they tell how far a row has been exported.
  expect_row(q.rows[0], {{"oth_adjst", N(12.5)}, {"reclaimed", N(0)}, {"date_", Value::date(kDay)},
                         {"time_", T("07:00:00")}, {"order_", T("O7")}, {"option_", T("A")}, {"sqlstatus", T("C")},
                         {"webstatus", T("N")}, {"qelstatus", T("P")}, {"qelrecno", N(41)}},
             "adjusted row");
  expect_row(q.rows[1], {{"oth_adjst", N(0)}, {"sqlstatus", T("N")}, {"qelrecno", N(42)}}, "plain row");
  for (const char* gone : {"DEL_CODE", "SCRCODE", "ADDRESS", "CHGCTRL", "CHGUSER", "CHGDATE", "CHGGROUP"})
    EXPECT_FALSE(q.rows[0].count(gone)) << gone;
  const Read w = read_table(d.dir() + "webexport.dbf");
  EXPECT_FALSE(std::any_of(w.fields.begin(), w.fields.end(), [](const auto& f) { return f.name == "SQLSTATUS"; }));
  EXPECT_TRUE(std::any_of(w.fields.begin(), w.fields.end(), [](const auto& f) { return f.name == "OTH_ADJST"; }));
  const Read g = read_table(d.dir() + "HISTORY/GEN202612010.DBF");
  expect_row(g.rows.at(0), {{"oth_adjst", N(12.5)}}, "general");
  EXPECT_FALSE(g.rows[0].count("RECLAIMED"));
  if (!has_python_dbf()) GTEST_SKIP() << "python3-dbf is not installed";
  EXPECT_EQ(python_dump(d.dir() + "exptfile.dbf").size(), 2u);
}

// The message depends on how many files failed and of which kind: 328 for one production file, 329
// for two, 337 for a general file. An empty production file is no failure and gives neither
// message nor log entry. In each case the files must keep their bytes.
TEST_F(HistoryConversion, FilesThatCannotBeConvertedAreLeftWithABlockAndOneMessage) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // "ro:" read-only, "junk:" not a table, "empty:" no rows
    int message;
    std::vector<std::string> texts;
  } const cases[] = {
      {"one read-only", {"ro:PRD202612011.DBF"}, 328, {" is readonly. "}},
      {"two read-only", {"ro:PRD202612011.DBF", "ro:PRD202612012.DBF"}, 329, {" is readonly. ", " is readonly. "}},
      {"not a table", {"junk:PRD202612013.DBF"}, 328, {" is not a valid history file. "}},
      {"general file not a table", {"junk:GEN202612010.DBF"}, 337, {" is not a valid GEN history file. "}},
      {"empty production file", {"empty:PRD202612011.DBF"}, 0, {}},
  };
  for (const Case& c : cases) {
    // Files and log of the case before are removed so that the counts below belong to this case.
    // Read-only files do not stand in the way, because deleting a file needs write permission on
    // its folder, not on the file.
    std::filesystem::remove_all(d.dir() + "HISTORY");
    std::filesystem::remove(d.dir() + "Error.txt");
    std::map<std::string, std::string> before;
    for (const std::string& entry : c.files) {
      // An entry is split at its colon: "ro:PRD202612011.DBF" gives the kind "ro" and, from
      // position 3 on, the file name.
      const std::string kind = entry.substr(0, entry.find(':')), path = d.dir() + "HISTORY/" + entry.substr(kind.size() + 1);
      if (kind == "junk") {
        std::filesystem::create_directories(d.dir() + "HISTORY");
        std::ofstream(path, std::ios::binary) << "this is not a table, only a few words of text";
      } else {
        make_table(path, kOldPrd, kind == "empty" ? std::vector<Values>{} : std::vector<Values>{base({{"type", T("1")}})});
      }
      // The mode is changed after the table is written, since writing it needs an open, writable
      // file.
      if (kind == "ro") ::chmod(path.c_str(), 0444);
      before[path] = bytes_of(path);
    }
    Maintainer local(d.dir());
    local.prompt = frame::ScriptedPrompt({}, 1);
    convert_history(local.env);
    for (const auto& [path, bytes] : before) EXPECT_EQ(bytes_of(path), bytes) << c.name << ": " << path;
    // Comparing the whole list shows that two bad files still give one message, not one apiece.
    EXPECT_EQ(local.messages(), c.message ? std::vector<int>{c.message} : std::vector<int>{}) << c.name;
    const std::string log = d.read("Error.txt");
    for (const std::string& t : c.texts) EXPECT_NE(log.find(t), std::string::npos) << c.name << ": " << log;
    // The searches above would be satisfied by a single block even when two are expected, so the
    // number of blocks is compared as well. The shorter " is not a valid " covers both the
    // production and the general wording.
    EXPECT_EQ(d.count(log, " is readonly. ") + d.count(log, " is not a valid "), c.texts.size()) << c.name << ": " << log;
  }
}

// Values above a field's limit are stored as the largest the field can hold, and the log names the
// field, row, old value and stored value. Row 1 exceeds two limits, with 1000 and 10000. Row 2
// sits exactly on them and must not be logged for that, but its qty of 123456 is cut to 9999. The
// filled lb_ft is also kept instead of being replaced by the 1.5 of material M1.
TEST_F(HistoryConversion, ValuesTooLargeAreHeldToTheirFieldsAndLogged) {
  make_table(prd(), kOldPrd,
             {base({{"type", T("1")}, {"lb_ft", N(1000)}, {"cost_lb", N(10000)}}),
              base({{"type", T("1")}, {"lb_ft", N(999.999)}, {"cost_lb", N(9999.99)}, {"qty", N(123456)}})});
  convhist(m.env);
  const Read got = read_table(prd());
  expect_row(got.rows[0], {{"lb_ft", N(999.999)}, {"cost_lb", N(9999.99)}}, "limits");
  expect_row(got.rows[1], {{"lb_ft", N(999.999)}, {"cost_lb", N(9999.99)}, {"qty", N(9999)}}, "kept, and qty held");
  const std::string log = d.read("Error.txt");
  EXPECT_NE(log.find(prd()), std::string::npos) << log;
  EXPECT_NE(log.find("LB_FT of row 1 (1000) stored as 999.999"), std::string::npos) << log;
  EXPECT_NE(log.find("COST_LB of row 1 (10000) stored as 9999.99"), std::string::npos) << log;
  EXPECT_NE(log.find("QTY of row 2 (123456) stored as 9999"), std::string::npos) << log;
  EXPECT_EQ(log.find("of row 2 (999.999)"), std::string::npos) << log;
}

// Unlike an old-layout file, which keeps its stored order, a file already in the current layout is
// sorted. The three rows come back as machine 1 at 08:30, machine 1 at 09:00 and then machine 2,
// although machine 2 has the earliest time.
TEST_F(HistoryConversion, CurrentFilesAreSortedAndAnOldTemplateKeepsEveryColumn) {
  // A current file is written back in machine, date and time order.
  const Fields current = read_table(d.dir() + "producti.dbf").fields;
  make_table(prd(2), current,
             {{{"machine", N(2)}, {"time", T("08:00:00")}, {"date", Value::date(kDay)}},
              {{"machine", N(1)}, {"time", T("09:00:00")}, {"date", Value::date(kDay)}},
              {{"machine", N(1)}, {"time", T("08:30:00")}, {"date", Value::date(kDay)}}});
  convhist(m.env);
  const Read sorted = read_table(prd(2));
  ASSERT_EQ(sorted.rows.size(), 3u);
  EXPECT_EQ(sorted.rows[0].at("TIME").asText(), "08:30:00");
  EXPECT_EQ(sorted.rows[1].at("TIME").asText(), "09:00:00");
  EXPECT_EQ(sorted.rows[2].at("MACHINE").asNumber(), 2);
  // A template that still has del_code: an old file is not expanded and keeps every column.
  Fields old_template = current;
  // The layout of producti.dbf decides whether an old file is expanded, so one extra column in the
  // template is enough to switch that off. The current fields were read at the top, before the
  // template is replaced here.
  old_template.push_back({"DEL_CODE", 'N', 2});
  make_table(d.dir() + "producti.dbf", old_template, {});
  make_table(prd(), kOldPrd, {base({{"type", T("7")}, {"del_code", N(12)}, {"del_reason", T("12")}})});
  convhist(m.env);
  const Read kept = read_table(prd());
  // Code 12 and machine 1 both have lookup rows, so the blank descriptions show that the lookups
  // were not made at all rather than that they failed.
  expect_row(kept.rows.at(0), {{"del_code", N(12)}, {"code_desc", T("")}, {"machdesc", T("")}}, "not expanded");
  EXPECT_TRUE(kept.rows[0].count("SQLSTATUS"));
}

}  // namespace
}  // namespace vy::maintenance::testing
