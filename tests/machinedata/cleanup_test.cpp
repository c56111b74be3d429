// The pattern clean-up over the tables: allowance, ageing limits, oldest stamp first.
#include <gtest/gtest.h>

#include "link/engine_fixture.h"
#include "machinedata/patterns.h"

namespace vy::machinedata::testing {
namespace {

class Cleanup : public link::testing::EngineTest {
 protected:
  // The engine must be started before its clock can be read. The stamps in the tests are minutes
  // counted back from this value, so 26 hours ago is `now - 26 * 60`.
  void SetUp() override {
    started();
    now = engine->now_minutes();
  }
  // `per` is the percentage of `last` patterns the machine may keep. With `hours` at 0 the ageing
  // period comes from the INI file or its default.
  void poll_row(double machine, double per, double last, double hours = 0) {
    controller(machine, true, {{"patt_per", Value::number(per)}, {"last_patt", Value::number(last)},
                               {"delpatthrs", Value::number(hours)}});
  }
  // `n` rows of the machine from pattern `first`, temporary with a stamp or permanent.
  void patterns(double machine, int first, int n, bool temporary, double stamp = 0) {
    table::Session s;
    table::WorkArea& a = s.use(data_ + "/patterns.dbf");
    for (int i = 0; i < n; ++i)
      a.append({{"pattern", Value::number(first + i)}, {"machine", Value::number(machine)},
                {"action", Value::text("*")}, {"completed", Value::logical(true)},
                {"dont_save", Value::logical(temporary)}, {"status", Value::text(temporary ? "T" : "P")},
                {"minutes", Value::number(stamp)}});
  }
  // Patterns marked for deletion, as machine * 1000 + pattern.
  std::vector<int> marked() {
    table::Session s;
    table::WorkArea& a = s.use(data_ + "/patterns.dbf");
    std::vector<int> out;
    // A mark is action "D" with `completed` false. `patterns()` writes "*" and true, so a row
    // shows up here after the clean-up has changed it.
    for (a.goTop(); !a.eof(); a.skip())
      if (!a.isDeleted() && text::trim(a.field("action").asText()) == "D" && !a.field("completed").asLogical())
        out.push_back(static_cast<int>(a.field("machine").asNumber() * 1000 + a.field("pattern").asNumber()));
    return out;
  }
  double now = 0;
};

// The allowance is 80 percent of 974, which is 779.2. With 777 + 3 = 780 rows one must go, and
// although all three temporary ones are past 24 hours, the one stamped 27 hours ago is enough.
TEST_F(Cleanup, AnAllowanceOf7792With780RowsLosesExactlyTheOldest) {
  poll_row(1, 80, 974);
  patterns(1, 1, 777, false);
  patterns(1, 800, 1, true, now - 26 * 60);
  patterns(1, 801, 1, true, now - 27 * 60);  // the oldest
  patterns(1, 802, 1, true, now - 25 * 60);
  find_unneeded_patterns(*engine);
  EXPECT_EQ(marked(), (std::vector<int>{1801}));
  EXPECT_TRUE(engine->pending.Patterns_To_Update);
  EXPECT_EQ(engine->activity(), "");
}

TEST_F(Cleanup, At779RowsNothingGoes) {
  poll_row(1, 80, 974);
  patterns(1, 1, 777, false);
  // Both are 30 hours old, well past the limit, but 779 rows are within 779.2, so age alone does
  // not remove them.
  patterns(1, 800, 2, true, now - 30 * 60);
  find_unneeded_patterns(*engine);
  EXPECT_TRUE(marked().empty());
  EXPECT_FALSE(engine->pending.Patterns_To_Update);
}

TEST_F(Cleanup, AStampAtTheLimitIsNotAged) {
  // Two hours are 120 minutes. The pattern of exactly 120 stays and the one of 121 goes; the
  // allowance of 0 keeps the row count from deciding.
  poll_row(1, 0, 974, 2);  // two hours, whatever the INI says
  patterns(1, 1, 1, true, now - 120);
  patterns(1, 2, 1, true, now - 121);
  find_unneeded_patterns(*engine);
  EXPECT_EQ(marked(), (std::vector<int>{1002}));
}

TEST_F(Cleanup, AnAllowanceOfZeroMarksEveryAgedTemporaryPatternOfEveryGroup) {
  poll_row(1, 0, 974);
  poll_row(205, 0, 974);
  patterns(1, 1, 1, true, now - 25 * 60);
  // By plain arithmetic a stamp of 0 would be the oldest of all, yet it means that no age is
  // known, and the pattern is kept.
  patterns(1, 2, 1, true, 0);                // no stamp
  patterns(1, 3, 1, false, now - 50 * 60);   // permanent
  patterns(1, 4, 1, true, now - 23 * 60);    // not aged yet
  patterns(205, 7, 1, true, now - 25 * 60);  // another comm group's controller
  patterns(9, 1, 1, true, now - 25 * 60);    // no poll row
  find_unneeded_patterns(*engine);
  EXPECT_EQ(marked(), (std::vector<int>{1001, 205007}));
}

// The ages of 7 and 25 hours tell the periods apart: 24 hours marks the second pattern alone, 1 or
// 6 hours mark both. An unreadable INI value gives the same result as none, and the default
// depends on the customer.
TEST_F(Cleanup, TheAgeingPeriodFallsBackToItsDefault) {
  struct Case {
    const char* ini;
    const char* customer;
    std::vector<int> marked;
  } cases[] = {
      {"", "Standard", {1002}},                                // 24 hours
      {"[Vy_Comm]\r\nDelete_Pattern_After=abc\r\n", "Standard", {1002}},
      {"[Vy_Comm]\r\nDelete_Pattern_After=1\r\n", "Standard", {1001, 1002}},
      {"", "Brenol Coil", {1001, 1002}},                       // 6 hours
      {"[Vy_Comm]\r\nDelete_Pattern_After=x\r\n", "Brenol Coil", {1001, 1002}},
  };
  poll_row(1, 0, 974);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ini) + c.customer);
    {
      // Rows marked in the case before would be counted again, so the table is emptied first. The
      // block closes this session before `patterns()` opens its own.
      table::Session s;
      table::WorkArea& a = s.use(data_ + "/patterns.dbf");
      for (a.goTop(); !a.eof(); a.skip()) a.deleteRecord();
    }
    patterns(1, 1, 1, true, now - 7 * 60);
    patterns(1, 2, 1, true, now - 25 * 60);
    ini(c.ini);
    program.mcver = c.customer;
    find_unneeded_patterns(*engine);
    std::vector<int> got = marked();
    // The order in which patterns are marked is not the point here, so it is evened out before
    // comparing.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.marked);
  }
}

}  // namespace
}  // namespace vy::machinedata::testing
