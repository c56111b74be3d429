/*
 * Checks how rows of substitute names become controller commands: one OMN line with the count,
 * then an OMC line for each name kept. substitute_lines chooses and numbers the rows, and
 * optn_matl_command turns each result into text. The remaining tests cover the level from which
 * the lines are due and how substitute_problem sorts the controller's replies.
 */
#include "orders/substitutes.h"

#include <gtest/gtest.h>

namespace vy::orders {
namespace {

// The lines as they go out.
std::vector<std::string> substitute_commands(const std::vector<std::string>& optnmatl) {
  std::vector<std::string> texts;
  // A line without a text shows up as "?" in the comparison, so it fails there instead of being
  // dropped unseen.
  for (const SubstituteLine& l : substitute_lines(optnmatl)) texts.push_back(optn_matl_command(l.kind, l.parameter).value_or("?"));
  return texts;
}

TEST(Substitutes, AtMostTenWithIndexesFromZero) {
  std::vector<std::string> rows;
  // Twelve padded names give eleven lines: the count and ten names. The count is 10, not 12, and
  // M10 gets index 9.
  for (int i = 1; i <= 12; ++i) rows.push_back(" M" + std::to_string(i) + " ");
  const auto lines = substitute_commands(rows);
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[0], "OMN10$");
  EXPECT_EQ(lines[1], "OMC0$M1$");
  EXPECT_EQ(lines[10], "OMC9$M10$");
}

TEST(Substitutes, BlankRowsAreSkipped) {
  // With no usable row there is no count line either, not one that says 0.
  EXPECT_TRUE(substitute_commands({"  ", ""}).empty());
  EXPECT_EQ(substitute_commands({" ", "GALV", ""}),
            (std::vector<std::string>{"OMN1$", "OMC0$GALV$"}));
}

TEST(Substitutes, OnlyCountAndSubstituteLinesHaveAText) {
  EXPECT_EQ(optn_matl_command("N", "3"), "OMN3$");
  EXPECT_EQ(optn_matl_command("C", "0$GALV"), "OMC0$GALV$");
  EXPECT_FALSE(optn_matl_command("", "3"));
  EXPECT_FALSE(optn_matl_command("X", "3"));
}

TEST(Substitutes, DueFromLevel323WithoutNomsubs) {
  EXPECT_TRUE(substitutes_due(3.23, false));
  EXPECT_FALSE(substitutes_due(3.22, false));
  EXPECT_FALSE(substitutes_due(3.29, true));
}

// The last three fields are compared only when a problem is expected.
struct ProblemCase {
  const char* result;
  bool offline;
  bool problem;
  const char *reason, *memoryPrc;
  bool lockLost;
};

class LineProblems : public ::testing::TestWithParam<ProblemCase> {};

TEST_P(LineProblems, Classify) {
  const ProblemCase& c = GetParam();
  const auto p = substitute_problem(c.result, c.offline);
  ASSERT_EQ(p.has_value(), c.problem);
  if (!p) return;
  EXPECT_EQ(p->reason, c.reason);
  EXPECT_EQ(p->memoryPrc, c.memoryPrc);
  EXPECT_EQ(p->lockLost, c.lockLost);
}

// The same reply can mean different things: "0" is fine on-line but a problem off-line, and "4"
// gives a memoryPrc only on-line.
INSTANTIATE_TEST_SUITE_P(
    Results, LineProblems,
    ::testing::Values(
        ProblemCase{"0", false, false, "", "", false},
        ProblemCase{"1", false, true, "controller no longer locked", "", true},
        ProblemCase{"4", false, true, "controller low on memeory", "19", false},
        ProblemCase{"5", false, true, "controller low on memeory", " 9", false},
        ProblemCase{"", true, true, "controller off-line/bogus response", "", false},
        ProblemCase{" ", true, true, "controller off-line/bogus response", "", false},
        ProblemCase{"0", true, true, "unknown description [0]", "", false},
        ProblemCase{"4", true, true, "controller low on memeory", "", false},
        ProblemCase{"7", false, true, "unknown description [7]", "", false},
        ProblemCase{"X", false, true, "unknown description [X]", "", false}));

}  // namespace
}  // namespace vy::orders
