// The statistics panels: counts, shares and the unit they are read for.
#include "lists/errstats.h"

#include <gtest/gtest.h>

#include "link/engine_fixture.h"

namespace vy::lists {
namespace {

using Panels = std::array<std::string, 3>;

// The edge rows fix how the text is cut to width. A count of 99999 still fits its five places,
// while 100000 turns into five asterisks. 99999 of 100000 is 99.999 %, which rounds up and is
// written as "100%" without a decimal. Three zero counts give shares of 0.0%, so a total of zero
// must not be divided by.
TEST(StatsPanels, WriteCountsAndSharesInTheirWidths) {
  struct Case {
    std::array<double, 3> counts;
    Panels panels;
  } cases[] = {
      {{6, 3, 1}, {"Good 6 (60.0%)", "No Resp 3 (30.0%)", "Bad 1 (10.0%)"}},
      {{1, 2, 0}, {"Good 1 (33.3%)", "No Resp 2 (66.7%)", "Bad 0 (0.0%)"}},
      {{5, 0, 0}, {"Good 5 (100%)", "No Resp 0 (0.0%)", "Bad 0 (0.0%)"}},
      {{99999, 0, 1}, {"Good 99999 (100%)", "No Resp 0 (0.0%)", "Bad 1 (0.0%)"}},
      {{100000, 0, 0}, {"Good ***** (100%)", "No Resp 0 (0.0%)", "Bad 0 (0.0%)"}},
      {{0, 0, 0}, {"Good 0 (0.0%)", "No Resp 0 (0.0%)", "Bad 0 (0.0%)"}},
  };
  for (const Case& c : cases) EXPECT_EQ(stats_panels(c.counts), c.panels);
}

using link::testing::EngineTest;

// The number in stats_unit picks the row of aErrStat: "Unit 12" reads {3, 1, 0}, and 3 of 4 is
// 75.0%.
TEST_F(EngineTest, ErrstatsShowsTheUnitOfThePanelWhileTheSwitchIsOn) {
  link::vycomm& e = started();
  e.Rs485->aErrStat[12] = {3, 1, 0};
  e.window.stats_unit = "Unit 12";
  errstats(e);
  EXPECT_FALSE(e.window.stats_visible);
  e.Rs485->ErrStatEn = true;
  errstats(e);
  EXPECT_TRUE(e.window.stats_visible);
  EXPECT_EQ(e.window.stats_good, "Good 3 (75.0%)");
  EXPECT_EQ(e.window.stats_noresp, "No Resp 1 (25.0%)");
  EXPECT_EQ(e.window.stats_bad, "Bad 0 (0.0%)");
  // Row 1 was never filled, so a zero here proves the panel follows the unit and keeps nothing of
  // unit 12.
  e.window.stats_unit = "Unit 1";
  errstats(e);
  EXPECT_EQ(e.window.stats_good, "Good 0 (0.0%)");
}

}  // namespace
}  // namespace vy::lists
