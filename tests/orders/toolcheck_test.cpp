// The test of a scheduled pattern against the controller's tools and level, over real
// `operatio`, `tools` and `patterns` tables.
#include "orders/toolcheck.h"
#include "sched_fixture.h"

namespace vy::orders::testing {
namespace {

class ToolCheck : public SchedTest {
 protected:
  // Opens the tables anew for each call and closes them afterwards, so rows a test adds between
  // two checks are seen. Levels are whole hundredths here: 315 stands for 3.15.
  Outcome check(double pattern, int level, const std::string& model = "VY270") {
    table::WorkArea& patterns = session.use(data_ + "/patterns.dbf");
    table::WorkArea& operatio = session.use(data_ + "/operatio.dbf");
    table::WorkArea& tools = session.use(data_ + "/tools.dbf");
    const Outcome r = check_pattern_tools({patterns, operatio, tools}, SchedController{1, level, model, "", 974, false},
                                          pattern, part_text("", pattern), "3500 in");
    session.closeAll();
    return r;
  }
  // An empty outcome means the pattern passed and is shown as 0.
  static int message(const Outcome& r) { return r ? r->message : 0; }
};

TEST_F(ToolCheck, ThePartTextNamesThePatternInThreeDigits) {
  EXPECT_EQ(part_text("", 12), "PRINT ONLY (012)");
  EXPECT_EQ(part_text("  P-1 ", 300), "P-1 (300)");
}

// Pattern 1 uses reference 8 and pattern 2 Y reference 6. Each is tried at its lowest level and
// one hundredth below.
TEST_F(ToolCheck, ReferenceEightNeedsLevel315AndYReferenceSixNeeds320OnAnXModel) {
  tool(1, 3);
  op(1, 1, 3, 8, 10);
  op(1, 2, 3, 0, 10, 6, 2);
  EXPECT_EQ(message(check(1, 315)), 0);
  const Outcome r = check(1, 314);
  EXPECT_EQ(message(r), 10249);
  EXPECT_EQ(r->params, (std::vector<std::string>{"PRINT ONLY (001)", "3"}));
  EXPECT_EQ(message(check(2, 320, "VY270X")), 0);
  EXPECT_EQ(message(check(2, 319, "VY270X")), 10314);
  EXPECT_EQ(message(check(2, 319, "VY230")), 0) << "a Vy230 without the X is not tested";
}

// Pattern 1 has reference 4 without 5, and pattern 2 has 5 without 4, each with its own message.
// Pattern 3 has both but an offset of 0 on the first; only pattern 4 is complete.
TEST_F(ToolCheck, EvenSpacingReferencesComeInPairsWithAnOffset) {
  tool(1, 3);
  op(1, 1, 3, 4, 10);
  op(1, 2, 3, 5, 10);
  op(1, 3, 3, 4, 0, 0, 0, 1);
  op(1, 3, 3, 5, 12, 0, 0, 2);
  op(1, 4, 3, 4, 10, 0, 0, 1);
  op(1, 4, 3, 5, 12, 0, 0, 2);
  const Outcome r = check(1, 329);
  EXPECT_EQ(message(r), 10312);
  EXPECT_EQ(r->params, (std::vector<std::string>{"PRINT ONLY (001) tool 3"}));
  EXPECT_EQ(message(check(2, 329)), 10313);
  EXPECT_EQ(message(check(3, 329)), 10234) << "even with its partner there";
  EXPECT_EQ(message(check(4, 329)), 0);
}

TEST_F(ToolCheck, AToolMissingFromTheTableIsAMacroCallOnlyWhenThatPatternExists) {
  tool(1, 3);
  // Tool 12 is not in the tools table and no pattern 12 has operations, so it cannot be a macro
  // call.
  op(1, 1, 12, 0, 10);
  const Outcome r = check(1, 329);
  EXPECT_EQ(message(r), 10239);
  EXPECT_EQ(r->params.at(1), "12");
  EXPECT_EQ(message(check(5, 329)), 10315) << "no operations at all";
}

// Tool 980 passes as a macro because pattern 980 has operations, and those are then tested in
// turn. A tool missing inside the macro is reported as 980, but once tool 7 exists its lone
// reference 4 is reported under its own number with MACRO in front.
TEST_F(ToolCheck, MacroToolsAreCheckedThrough) {
  tool(1, 3);
  op(1, 1, 980, 0, 10);
  op(1, 980, 3, 0, 5);
  EXPECT_EQ(message(check(1, 329)), 0);
  op(1, 980, 7, 0, 6);
  Outcome r = check(1, 329);
  EXPECT_EQ(message(r), 10239);
  EXPECT_EQ(r->params.at(1), "980") << "the calling tool is named";
  tool(1, 7);
  op(1, 980, 7, 4, 6);
  r = check(1, 329);
  EXPECT_EQ(message(r), 10312);
  EXPECT_EQ(r->params.at(0), "PRINT ONLY (001) MACRO tool 7");
}

// The check also writes: a pattern about to be deleted is needed again, so the pending D is turned
// back into a completed A. Minutes returns to 0, dropping the old 77.
TEST_F(ToolCheck, APassedPatternPendingDeletionStaysInTheController) {
  tool(1, 3);
  op(1, 1, 3, 0, 10);
  pattern(1, 1, {{"action", T("D")}, {"completed", L(false)}, {"minutes", N(77)}});
  EXPECT_EQ(message(check(1, 329)), 0);
  const auto p = rows("patterns", "pattern", 1).at(0);
  EXPECT_EQ(p.at("action"), "A");
  EXPECT_EQ(p.at("completed"), ".T.");
  EXPECT_EQ(p.at("minutes"), "0");
}

}  // namespace
}  // namespace vy::orders::testing
