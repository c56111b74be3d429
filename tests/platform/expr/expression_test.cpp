#include "platform/expr/expression.h"

#include <gtest/gtest.h>

#include "fake_context.h"

namespace vy::expr {
namespace {

using testing::FakeContext;
using testing::run;

struct Case {
  const char* text;
  const char* expected;
};

void expectAll(std::initializer_list<Case> cases, FakeContext ctx = {}) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(run(c.text, ctx), c.expected);
  }
}

TEST(Expression, Literals) {
  expectAll({
      {"\"te'xt\"", "C:te'xt"},
      {"'say \"hi\"'", "C:say \"hi\""},
      {"[it's]", "C:it's"},
      {"''", "C:"},
      {"42", "N:42"},
      {"3.25", "N:3.25"},
      {".5", "N:0.5"},
      {"1e3", "N:1000"},
      {".T.", "L:.T."},
      {".f.", "L:.F."},
      {".Y.", "L:.T."},
      {".n.", "L:.F."},
      {".NULL.", "X:.NULL."},
      {"{^2024-03-01}", "D:03/01/2024"},
      {"{03/01/2024}", "D:03/01/2024"},
      {"{03/01/79}", "D:03/01/2079"},
      {"{03/01/80}", "D:03/01/1980"},
      {"{^2024-03-01 10:20:30}", "T:03/01/2024 10:20:30 AM"},
      {"{^2024-03-01 2:05pm}", "T:03/01/2024 02:05:00 PM"},
      {"{}", "D:  /  /    "},
      {"{  /  /    }", "D:  /  /    "},
      {"{/:}", "T:                      "},
  });
}

TEST(Expression, FieldsVariablesAndAliases) {
  expectAll({
      {"num", "N:42"},
      {"NUM", "N:42"},
      {"orders.num", "N:42"},
      {"Orders->Num", "N:42"},
      {"items.name", "C:bolt"},
      {"ITEMS -> NAME", "C:bolt"},
      {"mlimit", "N:100"},
      {"m.mlimit", "N:100"},
      {"M->cuser", "C:ann"},
  });
}

TEST(Expression, MemoryPrefixNeverReadsAField) {
  FakeContext ctx;
  ctx.vars["NUM"] = Value::number(5);
  EXPECT_EQ(run("m.num + num", ctx), "N:47");
}

TEST(Expression, Arithmetic) {
  expectAll({
      {"1 + 2 * 3", "N:7"},
      {"(1 + 2) * 3", "N:9"},
      {"2 ** 3", "N:8"},
      {"2 ^ 3 ^ 2", "N:64"},  // left to right
      {"-2 ^ 2", "N:4"},      // unary minus binds tighter than the power
      {"2 * 3 ^ 2", "N:18"},
      {"- - 3", "N:3"},
      {"+num", "N:42"},
      {"7 % 3", "N:1"},
      {"-7 % 3", "N:2"},  // the sign of the divisor
      {"7 % -3", "N:-2"},
      {"10 / 4", "N:2.5"},
      {"0.1 + 0.2", "N:0.3"},
      {"cost + 1", "Y:13.3456"},
      {"cost * 2", "Y:24.6912"},
      {"-cost", "Y:-12.3456"},
  });
}

TEST(Expression, TextOperators) {
  expectAll({
      {"'ab' + 'cd'", "C:abcd"},
      {"'ab  ' + 'cd'", "C:ab  cd"},
      {"'ab  ' - 'cd'", "C:abcd  "},
      {"'ab' - 'cd  '", "C:abcd  "},
      {"'  ' - 'x'", "C:x  "},
      {"'b' $ 'abc'", "L:.T."},
      {"'bd' $ 'abc'", "L:.F."},
      {"'' $ 'abc'", "L:.F."},
      {"'Co' $ name", "L:.T."},
  });
}

TEST(Expression, DateArithmetic) {
  expectAll({
      {"due + 30", "D:03/31/2024"},
      {"30 + due", "D:03/31/2024"},
      {"due - 1", "D:02/29/2024"},
      {"due - {^2023-03-01}", "N:366"},
      {"stamp + 90", "T:03/01/2024 10:22:00 AM"},
      {"stamp - 37231", "T:02/29/2024 11:59:59 PM"},
      {"stamp - {^2024-03-01 10:00:00}", "N:1230"},
      {"blankday + 5", "D:  /  /    "},
      {"due - blankday", "N:0"},
  });
}

TEST(Expression, Relations) {
  expectAll({
      {"1 < 2", "L:.T."},
      {"2 <= 2", "L:.T."},
      {"3 > 4", "L:.F."},
      {"4 >= 5", "L:.F."},
      {"1 <> 2", "L:.T."},
      {"1 # 1", "L:.F."},
      {"1 != 2", "L:.T."},
      {"cost = 12.3456", "L:.T."},
      {"due < {^2024-03-02}", "L:.T."},
      {"due = {^2024-03-01}", "L:.T."},
      {"stamp > due", "L:.T."},  // a day compares as its midnight
      {"blankday < due", "L:.T."},
      {".F. < .T.", "L:.T."},
      {"done = .F.", "L:.T."},
      {"'b' > 'a'", "L:.T."},
      {"'B' < 'a'", "L:.T."},  // byte order
      {"CHR(200) > 'z'", "L:.T."},  // bytes compare unsigned
  });
}

// `=` with SET EXACT OFF compares the left text as far as the right one goes (a shorter left
// is below); `==` and SET EXACT ON compare whole texts, ignoring trailing blanks.
TEST(Expression, TextEqualityRules) {
  struct Rule {
    const char* text;
    const char* exactOff;
    const char* exactOn;
  } rules[] = {
      {"'abc' = 'ab'", "L:.T.", "L:.F."},
      {"'ab' = 'abc'", "L:.F.", "L:.F."},
      {"'abc' = ''", "L:.T.", "L:.F."},
      {"'' = ''", "L:.T.", "L:.T."},
      {"'abc' = 'abc  '", "L:.F.", "L:.T."},
      {"'ab' = 'ab '", "L:.F.", "L:.T."},
      {"'abc' = 'ab '", "L:.F.", "L:.F."},
      {"'abc  ' = 'abc'", "L:.T.", "L:.T."},
      {"'abc' == 'ab'", "L:.F.", "L:.F."},
      {"'abc' == 'abc  '", "L:.T.", "L:.T."},
      {"'abc' <> 'ab'", "L:.F.", "L:.T."},
      {"'abc' # 'ab'", "L:.F.", "L:.T."},
      {"'abd' > 'ab'", "L:.F.", "L:.T."},
      {"'ab' < 'abd'", "L:.T.", "L:.T."},
      {"name = 'Smith'", "L:.T.", "L:.F."},
      {"name == 'Smith & Co'", "L:.T.", "L:.T."},
      {"INLIST('abc', 'x', 'ab')", "L:.T.", "L:.F."},
  };
  for (const Rule& r : rules) {
    SCOPED_TRACE(r.text);
    FakeContext off, on;
    on.exactOn = true;
    EXPECT_EQ(run(r.text, off), r.exactOff);
    EXPECT_EQ(run(r.text, on), r.exactOn);
  }
}

TEST(Expression, CompareIsAThreeWayOrder) {
  EXPECT_LT(compare(Value::text("ab"), Value::text("abc"), false), 0);
  EXPECT_LT(compare(Value::text("ab"), Value::text("ab "), false), 0);
  EXPECT_GT(compare(Value::text("\xE9"), Value::text("z"), false), 0);
  EXPECT_EQ(compare(Value::text("abc"), Value::text("ab"), false), 0);
  EXPECT_GT(compare(Value::text("abc"), Value::text("ab"), true), 0);
  EXPECT_EQ(compare(Value::text("ab "), Value::text("ab"), true), 0);
  EXPECT_GT(compare(Value::number(2), Value::currency(10000), false), 0);
  EXPECT_EQ(compare(Value::memo("x"), Value::text("x"), true), 0);
  try {
    compare(Value::text("1"), Value::number(1), false);
    FAIL() << "no type mismatch";
  } catch (const XbaseError& e) {
    EXPECT_EQ(e.code(), err::kTypeMismatch);
  }
}

TEST(Expression, LogicPrecedence) {
  expectAll({
      {".T. OR .F. AND .F.", "L:.T."},  // AND before OR
      {"(.T. OR .F.) AND .F.", "L:.F."},
      {"NOT .T. AND .F.", "L:.F."},
      {"NOT .F. AND .T.", "L:.T."},
      {"NOT 1 = 2", "L:.T."},  // NOT below the relations
      {"!done", "L:.T."},
      {"!EMPTY(name) .AND. num > 40", "L:.T."},
      {"num=42.AND.done=.F.", "L:.T."},
      {"num = 1 .OR. num = 42", "L:.T."},
      {".NOT. done", "L:.T."},
      {"done = !.T.", "L:.T."},
      {"1 + 2 = 3 AND 'a' + 'b' = 'ab'", "L:.T."},
  });
}

TEST(Expression, LogicStopsAtTheDecidingOperand) {
  // The right side would fail with error 12; it must not run.
  expectAll({
      {".F. AND nosuchvar", "L:.F."},
      {".T. OR nosuchvar", "L:.T."},
      {"IIF(.T., 1, nosuchvar)", "N:1"},
      {"IIF(.F., nosuchvar, 2)", "N:2"},
  });
}

TEST(Expression, NullsPropagate) {
  expectAll({
      {"qty + 1", "N:.NULL."},
      {"note + 'x'", "C:.NULL."},
      {"-qty", "N:.NULL."},
      {"qty = 1", "L:.NULL."},
      {"note == 'x'", "L:.NULL."},
      {"NOT .NULL.", "L:.NULL."},
      {".NULL. AND .F.", "L:.F."},
      {".NULL. AND .T.", "L:.NULL."},
      {".NULL. OR .T.", "L:.T."},
      {".F. OR .NULL.", "L:.NULL."},
      {"UPPER(note)", "C:.NULL."},
      {"STR(qty)", "C:.NULL."},
      {"ISNULL(qty)", "L:.T."},
      {"ISNULL(num)", "L:.F."},
      {"NVL(qty, 0)", "N:0"},
      {"NVL(num, 0)", "N:42"},
      {"IIF(.NULL., 1, 2)", "N:2"},
      {"EMPTY(note)", "L:.F."},
      {"INLIST(qty, 1, 2)", "L:.NULL."},
      {"INLIST(1, .NULL., 1)", "L:.T."},
      {"INLIST(3, .NULL., 1)", "L:.NULL."},
      {"MAX(1, qty)", "N:.NULL."},
      {"TRANSFORM(qty)", "C:.NULL."},
  });
}

TEST(Expression, RecordState) {
  FakeContext ctx;
  ctx.isDeleted = true;
  EXPECT_EQ(run("DELETED()", ctx), "L:.T.");
  EXPECT_EQ(ctx.lastAlias, "");
  EXPECT_EQ(run("!DELE('items ')", ctx), "L:.F.");
  EXPECT_EQ(ctx.lastAlias, "ITEMS");
  EXPECT_EQ(run("RECNO() + 1", ctx), "N:8");
  EXPECT_EQ(run("RECNO('orders')", ctx), "N:7");
  EXPECT_EQ(ctx.lastAlias, "ORDERS");
}

TEST(Expression, CompilesOnceAndEvaluatesMany) {
  FakeContext ctx;
  Expression e = Expression::compile("UPPER(name) + STR(num, 6)", ctx);
  EXPECT_EQ(ctx.resolves, 2);
  EXPECT_EQ(e.text(), "UPPER(name) + STR(num, 6)");
  for (int i = 0; i < 100; ++i) {
    ctx.fields[1].value = Value::number(i);
    ASSERT_EQ(e.evaluate(ctx).asText(), "SMITH & CO          " + strText(i, 6));
  }
  EXPECT_EQ(ctx.resolves, 2);  // names are bound at compile only
  EXPECT_EQ(ctx.reads, 200);
  Expression copy = e;  // copies share the compiled tree
  EXPECT_EQ(copy.evaluate(ctx).asText(), e.evaluate(ctx).asText());
}

TEST(Expression, MemoryValuesAreReadAtEachEvaluation) {
  FakeContext ctx;
  Expression e = Expression::compile("num < mlimit", ctx);
  EXPECT_TRUE(e.evaluate(ctx).asLogical());
  ctx.vars["MLIMIT"] = Value::number(10);
  EXPECT_FALSE(e.evaluate(ctx).asLogical());
}

TEST(Expression, EmptyExpressionIsNull) {
  FakeContext ctx;
  Expression e;
  EXPECT_TRUE(e.empty());
  EXPECT_TRUE(e.evaluate(ctx).isNull());
  EXPECT_EQ(e.text(), "");
}

TEST(Expression, OneOffEvaluation) {
  EmptyContext ctx;
  EXPECT_EQ(evaluate("PADL(5, 3, '0') + 'x'", ctx).asText(), "005x");
}

// Syntax errors name the position (counted from 1) and the expression.
TEST(ExpressionErrors, SyntaxNamesPositionAndText) {
  struct Bad {
    const char* text;
    size_t position;
    const char* detail;
  } cases[] = {
      {"1 +", 4, "unexpected end"},
      {"(1 + 2", 7, "expected ')'"},
      {"1 + * 2", 5, "unexpected '*'"},
      {"UPPER(name", 11, "expected ',' or ')'"},
      {"FOO(1)", 1, "unknown function FOO"},
      {"num + NOSUCHFN(1)", 7, "unknown function NOSUCHFN"},
      {"UPPER()", 1, "wrong number of arguments to UPPER"},
      {"SUBSTR('a', 1, 2, 3)", 1, "wrong number of arguments to SUBSTR"},
      {"IIF(.T., 1)", 1, "IIF takes 3 arguments"},
      {"'abc", 1, "unterminated text"},
      {"[abc", 1, "unterminated text"},
      {"{^2024-02-30}", 1, "invalid date"},
      {"{^2024-03-01", 1, "unterminated date"},
      {"1 2", 3, "unexpected '2'"},
      {"num & 1", 5, "unexpected character '&'"},
      {"&macro", 1, "unexpected character '&'"},
      {"orders.", 7, "unexpected character '.'"},
      {"orders->1", 9, "expected a field name"},
      {"", 1, "empty expression"},
      {"   ", 4, "empty expression"},
      {"DATE", 0, nullptr},  // a bare name is fine: it is a memory value
  };
  for (const Bad& b : cases) {
    SCOPED_TRACE(b.text);
    FakeContext ctx;
    if (!b.detail) {
      EXPECT_NO_THROW(Expression::compile(b.text, ctx));
      continue;
    }
    try {
      Expression::compile(b.text, ctx);
      ADD_FAILURE() << "compiled";
    } catch (const XbaseError& e) {
      EXPECT_EQ(e.code(), err::kSyntax);
      EXPECT_EQ(e.item(), b.text);
      EXPECT_EQ(std::string(e.what()), "Syntax error at position " + std::to_string(b.position) + " (" +
                                           b.detail + ") in expression: " + b.text);
    }
  }
}

TEST(ExpressionErrors, AnAbbreviationMustStartTheName) {
  FakeContext ctx;
  try {
    Expression::compile("DATE(1,2,3) + PADX(1)", ctx);
    FAIL();
  } catch (const XbaseError& e) {
    EXPECT_EQ(e.code(), err::kSyntax);
    EXPECT_NE(std::string(e.what()).find("position 15 (unknown function PADX)"), std::string::npos);
  }
}

TEST(ExpressionErrors, DeepNestingIsRefusedNotACrash) {
  FakeContext ctx;
  std::string deep = std::string(100000, '(') + "1" + std::string(100000, ')');
  EXPECT_THROW(Expression::compile(deep, ctx), XbaseError);
  std::string negations(100000, '-');
  EXPECT_THROW(Expression::compile(negations + "1", ctx), XbaseError);
  std::string nots;
  for (int i = 0; i < 50000; ++i) nots += "!";
  EXPECT_THROW(Expression::compile(nots + ".T.", ctx), XbaseError);
  std::string fine = std::string(50, '(') + "1" + std::string(50, ')');
  EXPECT_EQ(testing::run(fine, ctx), "N:1");
}

TEST(ExpressionErrors, LongChainsAreRefusedNotACrash) {
  FakeContext ctx;
  std::string chain = "1";
  for (int i = 0; i < 30000; ++i) chain += "+1";
  EXPECT_THROW(Expression::compile(chain, ctx), XbaseError);
  std::string ors = ".F.";
  for (int i = 0; i < 30000; ++i) ors += " OR .F.";
  EXPECT_THROW(Expression::compile(ors, ctx), XbaseError);
  std::string fine = "1";
  for (int i = 0; i < 900; ++i) fine += "+1";
  EXPECT_EQ(testing::run(fine, ctx), "N:901");
}

int errorOf(const std::string& text, FakeContext& ctx, std::string* item = nullptr, std::string* what = nullptr) {
  Expression e = Expression::compile(text, ctx);
  try {
    e.evaluate(ctx);
  } catch (const XbaseError& err) {
    if (item) *item = err.item();
    if (what) *what = err.what();
    return err.code();
  }
  return 0;
}

TEST(ExpressionErrors, EvaluationErrors) {
  struct Failing {
    const char* text;
    int code;
  } cases[] = {
      {"'a' + 1", err::kTypeMismatch},
      {"1 - 'a'", err::kTypeMismatch},
      {"due + due", err::kTypeMismatch},
      {"due - stamp", err::kTypeMismatch},
      {"'a' * 2", err::kTypeMismatch},
      {"-'a'", err::kTypeMismatch},
      {"1 = 'a'", err::kTypeMismatch},
      {"due = 1", err::kTypeMismatch},
      {"1 $ 'a'", err::kTypeMismatch},
      {"1 AND .T.", err::kTypeMismatch},
      {"NOT 'x'", err::kTypeMismatch},
      {"IIF(1, 2, 3)", err::kTypeMismatch},
      {"1 / 0", err::kDivisionByZero},
      {"5 % 0", err::kDivisionByZero},
      {"MOD(5, 0)", err::kDivisionByZero},
      {"UPPER(1)", err::kInvalidArgument},
      {"CHR(256)", err::kInvalidArgument},
      {"SPACE(-1)", err::kInvalidArgument},
      {"STR('1')", err::kInvalidArgument},
      {"DTOS('20240101')", err::kInvalidArgument},
      {"MAX(1, 'a')", err::kTypeMismatch},
      {"SPACE(20000000)", err::kStringTooLong},
      {"REPLICATE('ab', 9000000)", err::kStringTooLong},
      {"PADR('a', 20000000)", err::kStringTooLong},
      {"nosuch", err::kVariableNotFound},
  };
  for (const Failing& f : cases) {
    SCOPED_TRACE(f.text);
    std::string item, what;
    FakeContext ctx;
    EXPECT_EQ(errorOf(f.text, ctx, &item, &what), f.code);
    if (f.code != err::kVariableNotFound) {
      EXPECT_EQ(item, f.text);
    }
    EXPECT_NE(what.find(std::string("in expression: ") + f.text), std::string::npos) << what;
  }
}

TEST(ExpressionErrors, UnknownNameIsError12NamingIt) {
  FakeContext ctx;
  std::string item, what;
  EXPECT_EQ(errorOf("num + nosuch", ctx, &item, &what), err::kVariableNotFound);
  EXPECT_EQ(item, "NOSUCH");
  EXPECT_EQ(what, "Variable 'NOSUCH' is not found in expression: num + nosuch");
  EXPECT_EQ(errorOf("m.num", ctx, &item), err::kVariableNotFound);
  EXPECT_EQ(item, "M.NUM");
  EXPECT_EQ(errorOf("items.num", ctx, &item), err::kVariableNotFound);
  EXPECT_EQ(item, "ITEMS.NUM");
}

// Days beyond the calendar, from arithmetic or from a damaged field, and numbers that are no
// number, each give their error instead of a wrapped value or a crash.
TEST(ExpressionErrors, OutOfRangeDaysAndNonNumbers) {
  FakeContext ctx;
  ctx.fields.push_back({"ORDERS", "BADDAY", Value::date({-5})});
  ctx.fields.push_back({"ORDERS", "BADSTAMP", Value::dateTime({Date::kLastDay, -1})});
  ctx.fields.push_back({"ORDERS", "HUGECOST", Value::currency(INT64_MIN)});
  struct Failing {
    const char* text;
    int code;
  } cases[] = {
      {"YEAR(due + 2140000000) > 0", err::kInvalidDate},
      {"due - 2140000000", err::kInvalidDate},
      {"due + 1e300", err::kInvalidDate},
      {"due + (-1)^0.5", err::kInvalidDate},
      {"DATE(9999, 12, 31) + 1", err::kInvalidDate},
      {"DATE(1, 1, 1) - 1", err::kInvalidDate},
      {"stamp + 1e15", err::kInvalidDate},
      {"stamp - 2e14", err::kInvalidDate},
      {"CDOW(badday)", err::kInvalidDate},
      {"CMONTH(badday)", err::kInvalidDate},
      {"DOW(badday)", err::kInvalidDate},
      {"YEAR(badday)", err::kInvalidDate},
      {"DTOS(badday)", err::kInvalidDate},
      {"HOUR(badstamp)", err::kInvalidDate},
      {"TTOC(badstamp)", err::kInvalidDate},
      {"SPACE((-1)^0.5)", err::kInvalidArgument},
      {"SUBSTR('abc', (-1)^0.5)", err::kInvalidArgument},
      {"STR(1, 10, (-1)^0.5)", err::kInvalidArgument},
      {"cost * 1e300", err::kNumericOverflow},
      {"cost + (-1)^0.5", err::kNumericOverflow},
      {"-hugecost", err::kNumericOverflow},
  };
  for (const Failing& f : cases) {
    SCOPED_TRACE(f.text);
    EXPECT_EQ(errorOf(f.text, ctx), f.code);
  }
  EXPECT_EQ(testing::run("DTOS(DATE(9999, 12, 30) + 1)", ctx), "C:99991231");
  EXPECT_EQ(testing::run("CDOW(DATE(1, 1, 2) - 1)", ctx), "C:Monday");
  EXPECT_EQ(testing::run("TTOC(DATETIME(9999, 12, 31, 23, 59, 58) + 1, 1)", ctx), "C:99991231235959");
}

}  // namespace
}  // namespace vy::expr

namespace vy::expr {
namespace {

TEST(Expression, ConjunctsAreTheTermsOfTheTopLevelAndChain) {
  struct Split {
    const char* text;
    std::vector<Conjunct> terms;
  } cases[] = {
      {"num = 42", {{"num = 42", "num", "=", "42"}}},
      {"num = 42 AND orders.name == 'x' .AND. price>=1",
       {{"num = 42", "num", "=", "42"}, {"orders.name == 'x'", "orders.name", "==", "'x'"},
        {"price>=1", "price", ">=", "1"}}},
      {"num < 1 AND (done OR num > 2)", {{"num < 1", "num", "<", "1"}, {"(done OR num > 2)", "", "", ""}}},
      {"num = 1 AND done OR num = 2", {{"num = 1 AND done OR num = 2", "", "", ""}}},
      {"NOT done AND num <= 3", {{"NOT done", "", "", ""}, {"num <= 3", "num", "<=", "3"}}},
      {"num = 1 = done AND name $ 'S'", {{"num = 1 = done", "", "", ""}, {"name $ 'S'", "", "", ""}}},
      {"num + 1 > price * 2", {{"num + 1 > price * 2", "num + 1", ">", "price * 2"}}},
      {"num # 3", {{"num # 3", "", "", ""}}},
  };
  for (const Split& c : cases) {
    SCOPED_TRACE(c.text);
    FakeContext ctx;
    const std::vector<Conjunct> got = conjuncts(c.text, ctx);
    ASSERT_EQ(got.size(), c.terms.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].text, c.terms[i].text);
      EXPECT_EQ(got[i].left, c.terms[i].left);
      EXPECT_EQ(got[i].op, c.terms[i].op);
      EXPECT_EQ(got[i].right, c.terms[i].right);
    }
  }
  FakeContext ctx;
  EXPECT_THROW(conjuncts("num = AND", ctx), XbaseError);
  EXPECT_THROW(conjuncts("num = 1 AND done )", ctx), XbaseError);
}

TEST(Expression, KnowsWhetherItReadsTheRecordState) {
  FakeContext ctx;
  EXPECT_FALSE(Expression::compile("num = 42 AND DATE() > {^2024-01-01}", ctx).readsRecordState());
  EXPECT_TRUE(Expression::compile("num = 42 AND !DELETED()", ctx).readsRecordState());
  EXPECT_TRUE(Expression::compile("RECN() > 3", ctx).readsRecordState());
  EXPECT_FALSE(Expression().readsRecordState());
}

}  // namespace
}  // namespace vy::expr
