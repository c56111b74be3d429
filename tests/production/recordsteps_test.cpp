/*
 * Runs process_record on a history row and checks what it writes back: the computed lengths and
 * codes in that row, the coil inventory, the day's general history and the controller row.
 * process() lays the values of a case over a default row, appends it as the current history row,
 * places the poll table on the controller and then calls the processor. The outcome is read from
 * the data folder afterwards, through a session of its own. History lengths are in inches while
 * the coil table counts feet, so many expected values differ by a factor of 12.
 */
#include "production/recordsteps.h"

#include "production/production_fixture.h"

namespace vy::production::testing {
namespace {

class Steps : public ProductionTest {
 protected:
  // Scrap code 5 has a blank work group and code 6 belongs to ROLL, the group of the controller
  // and the history row, and is exempt. The material's weight and cost differ from those of the
  // coil, so a test can tell which of the two was used.
  void SetUp() override {
    make_engine();
    controller(205, true, {{"uart_ver", Value::number(3.0)}, {"wrkgroup", Value::text("ROLL")}});
    row("material", {{"material", Value::text("MAT")}, {"lb_ft", Value::number(1.2)}, {"cost_lb", Value::number(0.7)},
                     {"width", Value::number(36)}});
    row("scrcode", {{"scrcode", Value::number(5)}, {"scrdesc", Value::text("SHEAR")}, {"wrkgroup", Value::text("")}});
    row("scrcode", {{"scrcode", Value::number(6)}, {"scrdesc", Value::text("EDGE")}, {"wrkgroup", Value::text("ROLL")},
                    {"exempt", Value::logical(true)}, {"resptype", Value::text("2")}});
  }
  // Weight is 1.5 times the start length, so a coil that is found gives 1.5 per foot against 1.2
  // from the material.
  void coil(double start, double used, double nex = 0, double ex = 0, double other = 0) {
    row("coils", {{"invcoil", Value::text("C1")}, {"material", Value::text("STEEL")}, {"l_start", Value::number(start)},
                  {"l_used", Value::number(used)}, {"nex_scrap", Value::number(nex)}, {"ex_scrap", Value::number(ex)},
                  {"oth_adjst", Value::number(other)}, {"weight", Value::number(start * 1.5)},
                  {"cost_lb", Value::number(0.5)}, {"status", Value::text("P")}});
  }
  void process(Values v) {
    Values base = {{"type", Value::text("1")},         {"date", Value::date(Date::fromYmd(2026, 3, 10))},
                   {"time", Value::text("08:15:30")},  {"machine", Value::number(205)},
                   {"order", Value::text("ORD")},      {"material", Value::text("MAT")},
                   {"pcode", Value::text("PC")},       {"bundle", Value::number(1)},
                   {"qty", Value::number(5)},          {"length", Value::number(120)},
                   {"pattern", Value::text("000")},    {"option", Value::text("R")},
                   {"invcoil", Value::text("C1")},     {"footage", Value::number(600)},
                   {"wrkgroup", Value::text("ROLL")},  {"version", Value::text("3.00$3.1$VY100")},
                   {"duration", Value::number(2)}};
    // The case's values go behind the defaults, so a field may appear twice and the later value
    // has to win; inserted in front, they would be overwritten by the defaults.
    base.insert(base.end(), v.begin(), v.end());
    history_row(base);
    table::WorkArea& poll = session.use(data_ + "/poll.dbf");
    poll.setOrder("machine");
    // process_record is given no machine here, so the poll table must already stand on row 205,
    // just as history_row has made the new row current.
    poll.seek(Value::number(205));
    process_record(*engine, {});
    // Closes the tables the step had open, so the next call opens them afresh and the checks read
    // the tables from disk.
    session.closeAll();
  }
  // The history file grows by a row with each process() call, so the last row is the one just
  // processed; with no row at all, back() would be undefined.
  std::string last(const std::vector<std::string>& names) { return rows("HISTORY/PRD202603101.DBF", names).back(); }
};

TEST_F(Steps, LengthsScrapAndReclaim) {
  struct Case {
    const char* what;
    Values row;
    std::string expect;  // code_type|code_desc|code_exmpt|totlength|good|scrap|exmptscrap|reclaimed
  };
  // The default row makes 5 * 120 = 600 inches. Footage 660 leaves 60 over, which counts as scrap
  // or, with exempt code 6, as exempt scrap. A reason X moves the 600 from good to reclaimed and
  // records no scrap. Option A with a pattern counts each piece twice: 2 * 600 = 1200. At 3.02 a
  // length of 10.5 counts as 10, at 3.03 as 10.5.
  const std::vector<Case> cases = {
      {"even", {}, "|||600|600|0|0|0"},
      {"scrap", {{"footage", Value::number(660)}, {"code_val", Value::number(5)}}, "S|SHEAR|N|600|600|60|0|0"},
      {"exempt of the work group", {{"footage", Value::number(660)}, {"code_val", Value::number(6)}},
       "S|EDGE|E|600|600|0|60|0"},
      {"unknown code", {{"footage", Value::number(660)}, {"code_val", Value::number(9)}},
       "S|NOT FOUND 9|N|600|600|60|0|0"},
      {"code 0", {{"footage", Value::number(660)}}, "S|MANUAL SHEAR DEFAULT|N|600|600|60|0|0"},
      {"reclaimed", {{"reason", Value::text("X")}, {"footage", Value::number(660)}}, "|||600|0|0|0|600"},
      {"option A pattern 0 once", {{"option", Value::text("A")}}, "|||600|600|0|0|0"},
      {"option A with a pattern twice", {{"option", Value::text("A")}, {"pattern", Value::text("007")},
                                          {"footage", Value::number(1200)}},
       "|||1200|1200|0|0|0"},
      {"3.02 drops the fraction", {{"qty", Value::number(1)}, {"length", Value::number(10.5)},
                                   {"footage", Value::number(10)}, {"version", Value::text("3.02$x$y")}},
       "|||10|10|0|0|0"},
      {"3.03 keeps it", {{"qty", Value::number(1)}, {"length", Value::number(10.5)},
                         {"footage", Value::number(10.5)}, {"version", Value::text("3.03$x$y")}},
       "|||10.5|10.5|0|0|0"},
  };
  for (const Case& c : cases) {
    process(c.row);
    EXPECT_EQ(last({"code_type", "code_desc", "code_exmpt", "totlength", "good", "scrap", "exmptscrap", "reclaimed"}),
              c.expect)
        << c.what;
  }
  // Reads the row of the last case in the table; no coil has been added in this test, so weight,
  // cost and width come from MAT.
  EXPECT_EQ(last({"machstatus", "runtime", "coilmatl", "lb_ft", "cost_lb", "matlwidth"}), "R|2|NO COIL MATCH|1.2|0.7|36")
      << "no such coil: the material's values";
}

TEST_F(Steps, ProductionBooksTheCoilInFeet) {
  coil(1000, 100);
  process({{"footage", Value::number(660)}, {"code_val", Value::number(5)}});
  process({{"reason", Value::text("X")}, {"qty", Value::number(1)}, {"footage", Value::number(120)}});
  // The first run adds 600 / 12 = 50 feet to the 100 used, and its 60 inches of scrap make 5. The
  // reclaimed 120 inches are booked as an adjustment of -10 and leave the used length alone.
  EXPECT_EQ(rows("coils", {"l_used", "nex_scrap", "ex_scrap", "oth_adjst"}), std::vector<std::string>{"150|5|0|-10"});
  EXPECT_EQ(last({"coilmatl", "lb_ft", "cost_lb"}), "STEEL|1.5|0.5") << "the coil's weight per start length";
}

TEST_F(Steps, ACoilTakenOutOfInventoryIsCompletedAndRecorded) {
  struct Case {
    double start, used;
    std::string coil, gen;  // coil l_start|oth_adjst|status; GEN oth_adjst|startlngth
  };
  // With 1000 feet, 900 used and 10 + 5 scrapped, 85 feet remain and are written off as the
  // adjustment, 85 * 12 = 1020 inches in the history. In the second case 900 + 15 exceeds the
  // start length by 15, so the start is raised to 915 and the history shows 180 inches.
  for (const Case& c : {Case{1000, 900, "1000|85|C", "1020|0"}, Case{900, 900, "915|0|C", "0|180"}}) {
    session.closeAll();
    for (const char* t : {"coils"}) {
      table::Session s;
      // Emptying the table needs exclusive use, hence the closeAll above. Without this and the
      // removal of HISTORY, the rows of the first case would show up in the second.
      s.use(data_ + "/" + t + ".dbf", {.exclusive = true}).zap();
    }
    fs::remove_all(data_ + "/HISTORY");
    ini("[VyComm]\r\nAdjustCompleteCoils=T\r\n");
    coil(c.start, c.used, 10, 5);
    process({{"type", Value::text("2")}, {"reason", Value::text("D")}});
    EXPECT_EQ(rows("coils", {"l_start", "oth_adjst", "status", "dateout", "lstatus"}),
              std::vector<std::string>{c.coil + "|03/10/2026|.T."});
    EXPECT_EQ(rows("HISTORY/GEN202603100.DBF", {"reason", "invcoil", "oth_adjst", "startlngth", "status", "good"}),
              std::vector<std::string>{"C|C1|" + c.gen + "|C|" + expr::numberText(c.used)});
  }
}

TEST_F(Steps, ACoilLoadedGoesToTheControllerRow) {
  process({{"type", Value::text("2")}, {"reason", Value::text("L")}, {"invcoil", Value::text("C9")}});
  EXPECT_EQ(rows("poll", {"invcoil"}), std::vector<std::string>{"C9"});
  EXPECT_EQ(coil_check_text(10), "Coil in use on another machine");
}

// An unloaded coil's label goes to the printer when coil labels are on, a label is built and
// the coil inventory is not the SQL one; the add-in of the plant only when it is set up.
TEST_F(Steps, AnUnloadedCoilPrintsItsLabel) {
  struct Case {
    const char* what;
    bool on, list, sql;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"labels on", true, true, false, {"cmdprintcoil_click(C9,205)"}},
      {"no label built", true, false, false, {}},
      {"labels off", false, true, false, {}},
      {"SQL coil inventory", true, true, true, {}},
  };
  for (const Case& c : cases) {
    engine->cfg.printcoillabel = c.on;
    engine->cfg.sqlcoildata = c.sql;
    engine->coillabelfile = c.list ? data_ + "/textlist.dbf" : "";
    engine->printwhencoilunload = false;
    calls.clear();
    // The coil number is sent with a trailing blank, and the expected call holds C9 without it.
    process({{"type", Value::text("2")}, {"reason", Value::text("R")}, {"invcoil", Value::text("C9 ")}});
    std::vector<std::string> printed;
    // Keeps just the label calls, so other work that the step hands out does not affect the count.
    for (const std::string& call : calls)
      if (call.rfind("cmdprintcoil_click", 0) == 0) printed.push_back(call);
    EXPECT_EQ(printed, c.calls) << c.what;
    // The machine status becomes H in each case, whether or not a label is printed.
    EXPECT_EQ(last({"machstatus"}), "H") << c.what;
  }
}

}  // namespace
}  // namespace vy::production::testing
