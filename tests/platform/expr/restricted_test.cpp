// The restricted form: what an expression from outside the program may and may not do.
#include <gtest/gtest.h>

#include "fake_context.h"
#include "platform/expr/expression.h"

namespace vy::expr {
namespace {

using testing::FakeContext;

// Gives the code of the XbaseError thrown while compiling, or 0 when the text compiles. An
// exception of another type is not caught and fails the calling test.
int compileError(const std::string& text, const Restriction& limits = {}) {
  FakeContext ctx;
  try {
    Expression::compileRestricted(text, ctx, limits);
  } catch (const XbaseError& e) {
    return e.code();
  }
  return 0;
}

// Compiling stands outside the try, so a text refused there escapes as an exception and cannot be
// mistaken for an error of evaluation.
int evalError(const std::string& text, const Restriction& limits = {}) {
  FakeContext ctx;
  Expression e = Expression::compileRestricted(text, ctx, limits);
  try {
    e.evaluate(ctx);
  } catch (const XbaseError& err) {
    return err.code();
  }
  return 0;
}

TEST(Restricted, FieldsOperatorsAndPureFunctionsWork) {
  FakeContext ctx;
  Expression e = Expression::compileRestricted("UPPER(LEFT(NAME, 5)) + STR(NUM, 3) + IIF(DONE, 'y', 'n')", ctx);
  // LEFT gives "SMITH", STR pads 42 to the three characters " 42", and a false DONE picks 'n'.
  EXPECT_EQ(e.evaluate(ctx).asText(), "SMITH 42n");
}

TEST(Restricted, RefusesWhatTheFullLanguageAllows) {
  for (const char* text : {"DATE()", "TIME()", "DATETIME()", "RECNO()", "DELETED()", "MLIMIT + 1", "m.cuser",
                           "NOSUCHFIELD", "ORDERS.NOSUCH"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(compileError(text), err::kSyntax);
    FakeContext ctx;
    EXPECT_NO_THROW(Expression::compile(text, ctx));  // the full language still takes it
  }
}

TEST(Restricted, RefusesATextLongerThanItsLimit) {
  // The text is 8 + 30 + 1 = 39 characters, over the limit of 20.
  EXPECT_EQ(compileError("NAME + '" + std::string(30, 'x') + "'", {.maxSource = 20}), err::kSyntax);
  EXPECT_EQ(compileError("NAME", {.maxSource = 20}), 0);
}

TEST(Restricted, StopsAValueThatGrowsTooLarge) {
  // The result would be 2 * 40000 = 80000 characters; the next line builds only 200 + 10.
  EXPECT_EQ(evalError("REPLICATE('ab', 40000)"), err::kStringTooLong);
  EXPECT_EQ(evalError("LEN(REPLICATE('ab', 100) + SPACE(10))"), 0);
  // Built up step by step, each step within the limit of the full language.
  EXPECT_EQ(evalError("SPACE(60000) + SPACE(60000)"), err::kStringTooLong);
}

TEST(Restricted, StopsAnEvaluationPastItsTime) {
  // Seven terms make a text of 333 characters, within maxSource, and each value stays at 60000
  // characters, so only the time limit can stop it.
  std::string slow = "LEN(STRTRAN(REPLICATE('a', 60000), 'a', 'b'))";
  for (int i = 0; i < 6; ++i) slow += " + LEN(STRTRAN(REPLICATE('a', 60000), 'a', 'b'))";
  EXPECT_EQ(evalError(slow, {.maxSource = 4096, .maxTime = std::chrono::milliseconds(0)}), err::kTimeLimit);
  EXPECT_EQ(evalError(slow, {.maxSource = 4096, .maxTime = std::chrono::milliseconds(10'000)}), 0);
}

TEST(Restricted, LeavesOtherExpressionsUnbounded) {
  FakeContext ctx;
  Expression limited = Expression::compileRestricted("LEN(NAME)", ctx);
  Expression full = Expression::compile("LEN(REPLICATE('ab', 40000))", ctx);
  EXPECT_EQ(limited.evaluate(ctx).asNumber(), 20);
  // This runs after a restricted evaluation, so a limit left behind by that one would show here:
  // 80000 characters are refused in the restricted form.
  EXPECT_EQ(full.evaluate(ctx).asNumber(), 80000);
}

}  // namespace
}  // namespace vy::expr
