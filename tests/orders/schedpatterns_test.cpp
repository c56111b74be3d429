// Pattern numbers for scheduled items over real `patterns` and `operatio` tables: the new
// number rules, the re-use by fingerprint and by identical operations, and fingerprint texts.
#include <cstdlib>

#include "orders/fingerprint.h"
#include "orders/schedpatterns.h"
#include "sched_fixture.h"

namespace vy::orders::testing {
namespace {

// Checks which pattern number item_pattern gives a scheduled item and what it writes to patterns
// and operatio. A test adds a part, its punches and the patterns already held, calls run and reads
// the tables back. A held pattern with the same fingerprint and operations is reused first; after
// that come the number above the highest, the lowest gap and the pattern idle longest, and then a
// refusal. A part with a number of its own keeps it if that number is allowed. run closes its
// tables before it returns, so a test can change the files between two runs.
class Patterns : public SchedTest {
 protected:
  void SetUp() override { controller_.last_patt = 974; }

  // A part without its own number whose one punch is tool 3 at offset 10.
  void plain_part(const std::string& name = "P", const std::string& hash = "   1  13.000   0.000") {
    // The fingerprint fits the punch: one punch, 3 + 10 = 13 along x, and nothing along y.
    row("parts", {{"part_num", T(name)}, {"hash", T(hash)}});
    row("punches", {{"part_num", T(name)}, {"tool", N(3)}, {"offset", N(10)}, {"sequence", N(1)}});
  }
  // Patterns `from` to `to` of machine 1, each with one operation unlike the part's.
  void held(double from, double to, Row more = {}) {
    // Writes rows to patterns and none to operatio. The 9.000 in their hash differs from the
    // 13.000 of plain_part, so none of them is reused for that part. Starting from 1 in an empty
    // table, record n is pattern n.
    table::Session s;
    table::WorkArea& p = s.use(data_ + "/patterns.dbf");
    for (double n = from; n <= to; ++n) {
      Row r{{"machine", N(1)}, {"pattern", N(n)}, {"action", T("A")}, {"hash", T("   1   9.000   0.000")}};
      r.insert(r.end(), more.begin(), more.end());
      p.append(r);
    }
  }
  PatternResult run(const std::string& part_num = "P", double itmid = 1) {
    table::WorkArea& schedule = session.use(data_ + "/schedule.dbf");
    table::WorkArea& items = session.use(data_ + "/items.dbf");
    table::WorkArea& parts = session.use(data_ + "/parts.dbf");
    table::WorkArea& punches = session.use(data_ + "/punches.dbf");
    table::WorkArea& patterns = session.use(data_ + "/patterns.dbf");
    table::WorkArea& operatio = session.use(data_ + "/operatio.dbf");
    // The part's row must exist before run is called, since the result is dereferenced below.
    const std::optional<SchedPart> part = find_part(parts, part_num);
    EXPECT_TRUE(part.has_value());
    const PatternResult r =
        item_pattern({schedule, items, parts, punches, patterns, operatio}, controller_, *part,
                     {itmid, 1, "ORD", "MAT"}, settings_);
    session.closeAll();
    return r;
  }
  // 0 stands for no refusal.
  double refused(const PatternResult& r) const { return r.refusal ? r.refusal->message : 0; }

  SchedController controller_{1, 329, "VY270", "", 974, false};
  // The clock stands at minute 100000 and a pattern counts as idle after more than 1440 minutes,
  // one day. The empty range leaves the macro numbers to the default of the model.
  PatternSettings settings_{true, MacroRange{}, 100000, 1440, "3500 in"};
};

TEST_F(Patterns, ANewNumberIsTheNextAboveTheHighest) {
  plain_part();
  held(1, 972);
  EXPECT_EQ(run().pattern, 973);
  const auto ops = rows("operatio", "pattern", 973);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(std::atof(ops[0].at("tool").c_str()), 3);
  EXPECT_EQ(get("patterns", "pattern", 973, "dont_save"), ".T.");
  EXPECT_EQ(get("patterns", "pattern", 973, "hash"), "1  13.000   0.000");
}

// The number above the highest would be 974, which this rule may not give out, so the search falls
// back to the gap at 1.
TEST_F(Patterns, ThenTheLowestGap) {
  plain_part();
  held(2, 973);
  EXPECT_EQ(run().pattern, 1) << "974 never comes from the candidate";
}

// held writes no minutes, and a row without them does not count as idle, so the first run is
// refused. The stamps then make 500 idle for 1000 minutes and 600 for 1200: both are under 1440
// but over 360, and the older one wins.
TEST_F(Patterns, ThenThePatternIdleLongestWhenIdleMoreThanADay) {
  plain_part();
  held(1, 973);
  EXPECT_EQ(refused(run()), 10129) << "974 never comes from the gap search";
  table::Session s;
  table::WorkArea& p = s.use(data_ + "/patterns.dbf");
  p.go(500);
  p.replace("minutes", N(settings_.now_minutes - 1000));
  p.go(600);
  p.replace("minutes", N(settings_.now_minutes - 1200));
  s.closeAll();
  EXPECT_EQ(refused(run()), 10129) << "idle 1200 minutes is not more than a day";
  settings_.idle_minutes = 360;  // the coil customer's age
  EXPECT_EQ(run().pattern, 600) << "the oldest stamp";
  EXPECT_EQ(rows("patterns", "pattern", 600).size(), 1u) << "its old row gave way to the new one";
  EXPECT_EQ(get("patterns", "pattern", 600, "minutes"), "0");
}

// All numbers up to 974 are taken, and 974 has been idle for 2000 minutes, more than the 1440
// allowed.
TEST_F(Patterns, OnlyTheAgeRuleHandsOverPattern974) {
  plain_part();
  held(1, 974);
  table::Session s;
  table::WorkArea& p = s.use(data_ + "/patterns.dbf");
  p.go(974);
  p.replace("minutes", N(settings_.now_minutes - 2000));
  s.closeAll();
  EXPECT_EQ(run().pattern, 974);
}

// 899 + 1 = 900 is the first number of the range 900 to 950, so the result is the one after its
// end.
TEST_F(Patterns, ANumberJustInsideTheMacroRangeJumpsOverIt) {
  plain_part();
  held(1, 899);
  settings_.range = macro_range(900, 950, "VY270");
  EXPECT_EQ(run().pattern, 951);
}

// Zeros for both limits ask for the default range.
TEST_F(Patterns, TheDefaultMacroRangeDependsOnTheModel) {
  EXPECT_EQ(macro_range(0, 0, "VY270").lo, 975);
  EXPECT_EQ(macro_range(0, 0, "VY270M").lo, 650);
  EXPECT_EQ(macro_range(0, 0, "VY270").hi, 999);
}

// The punch, 4 + 9, and the held operation, 3 + 10, both sum to 13. The fingerprints therefore
// agree while the tools differ, and the tool read back shows whether the pattern was rebuilt.
TEST_F(Patterns, AShortFingerprintMatchesAPermanentPatternWithAZeroYSum) {
  row("parts", {{"part_num", T("OWN")}, {"hash", T("   1  13.000")}, {"pattern", N(5)}});
  row("punches", {{"part_num", T("OWN")}, {"tool", N(4)}, {"offset", N(9)}, {"sequence", N(1)}});
  pattern(1, 5, {{"hash", T("   1  13.000   0.000")}, {"dont_save", L(false)}});
  op(1, 5, 3, 0, 10);
  EXPECT_EQ(run("OWN").pattern, 5);
  EXPECT_EQ(get("operatio", "pattern", 5, "tool"), "3") << "taken as it is, not rebuilt";
}

// Here the y sum is 2.000 against 0.000, so there is no match. The part keeps its number 5, but
// the old operation is replaced by the one from its punch.
TEST_F(Patterns, AFullFingerprintThatDiffersGetsItsOwnPatternRebuilt) {
  row("parts", {{"part_num", T("OWN")}, {"hash", T("   1  13.000   2.000")}, {"pattern", N(5)}});
  row("punches", {{"part_num", T("OWN")}, {"tool", N(4)}, {"offset", N(9)}, {"sequence", N(1)}});
  pattern(1, 5, {{"hash", T("   1  13.000   0.000")}, {"dont_save", L(false)}});
  op(1, 5, 3, 0, 10);
  EXPECT_EQ(run("OWN").pattern, 5);
  const auto ops = rows("operatio", "pattern", 5);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].at("tool"), "4");
  EXPECT_EQ(get("patterns", "pattern", 5, "status"), "P");
}

TEST_F(Patterns, AnIdenticalHeldPatternIsReusedUnlessPendingDeletion) {
  plain_part();
  pattern(1, 7, {{"hash", T("   1  13.000   0.000")}, {"dont_save", L(true)}, {"minutes", N(55)}});
  op(1, 7, 3, 0, 10);
  EXPECT_EQ(run().pattern, 7);
  EXPECT_EQ(get("patterns", "pattern", 7, "minutes"), "0");

  table::Session s;
  table::WorkArea& p = s.use(data_ + "/patterns.dbf");
  p.goTop();
  p.replace("action", T("D"));
  s.closeAll();
  // 7 may not be reused but still counts as taken, so the next number is 8.
  EXPECT_EQ(run().pattern, 8) << "a pattern pending deletion is never reused";
}

// Both patterns carry the part's fingerprint, so the operations decide. Pattern 7 has no y values
// and is accepted; pattern 8 has y offset 4 where the punch has 3.
TEST_F(Patterns, OperationsWithoutYDataServePunchesWithBoth) {
  row("parts", {{"part_num", T("Y")}, {"hash", T("   1  13.000   5.000")}});
  row("punches", {{"part_num", T("Y")}, {"tool", N(3)}, {"offset", N(10)}, {"y_ref", N(2)}, {"y_offset", N(3)},
                  {"sequence", N(1)}});
  pattern(1, 7, {{"hash", T("   1  13.000   5.000")}, {"dont_save", L(true)}});
  op(1, 7, 3, 0, 10);
  pattern(1, 8, {{"hash", T("   1  13.000   5.000")}, {"dont_save", L(true)}});
  op(1, 8, 3, 0, 10, 2, 4);
  EXPECT_EQ(run("Y").pattern, 7);
  table::Session s;
  table::WorkArea& p = s.use(data_ + "/patterns.dbf");
  // Record 1 is pattern 7, the first one added. Without it just the unlike pattern 8 is left, and
  // a new number is due.
  p.go(1);
  p.deleteRecord();
  s.closeAll();
  EXPECT_EQ(run("Y").pattern, 9) << "a y offset that differs is another pattern";
}

// Calling MAC has two effects: pattern 980 is rebuilt from MAC's punches, so tool 9 becomes 6, and
// the caller's operation carries 980 as its tool. CALLER itself gets 1 and not 981.
TEST_F(Patterns, AMacroCallRebuildsTheMacroPatternAndCallsItByNumber) {
  row("parts", {{"part_num", T("MAC")}, {"hash", T("   1   8.000   0.000")}, {"pattern", N(980)}, {"macro", L(true)}});
  row("punches", {{"part_num", T("MAC")}, {"tool", N(6)}, {"offset", N(2)}, {"sequence", N(1)}});
  row("parts", {{"part_num", T("CALLER")}, {"hash", T("   1  20.000   0.000")}});
  row("punches", {{"part_num", T("CALLER")}, {"tool", N(0)}, {"macro", L(true)}, {"mac_name", T("MAC")},
                  {"offset", N(20)}, {"sequence", N(1)}});
  pattern(1, 980, {{"hash", T("old")}});
  op(1, 980, 9, 0, 1);
  EXPECT_EQ(run("CALLER").pattern, 1);
  EXPECT_EQ(get("operatio", "pattern", 1, "tool"), "980");
  EXPECT_EQ(get("operatio", "pattern", 980, "tool"), "6");
  EXPECT_EQ(get("patterns", "pattern", 980, "status"), "P");
}

// A tool of -1 with a macro name is treated as a macro call even without the macro flag. MAC's
// number 100 lies outside 975 to 999, and the refusal must come before any operation is written.
TEST_F(Patterns, AMacroPartNumberedOutsideTheRangeRefuses) {
  row("parts", {{"part_num", T("MAC")}, {"pattern", N(100)}, {"macro", L(true)}});
  row("parts", {{"part_num", T("CALLER")}, {"hash", T("   1  20.000   0.000")}});
  row("punches", {{"part_num", T("CALLER")}, {"tool", N(-1)}, {"mac_name", T("MAC")}, {"sequence", N(1)}});
  const PatternResult r = run("CALLER");
  EXPECT_EQ(refused(r), 10302);
  EXPECT_EQ(r.refusal->params, (std::vector<std::string>{"MAC (100)", "975", "999"}));
  EXPECT_TRUE(rows("operatio", "machine", 1).empty());
}

// own_params tells that the refusal brings its own parameters: order, material, part with its
// number, and the limits of the macro range that 980 falls into.
TEST_F(Patterns, AnOwnNumberAboveTheControllersRangeRefusesWithItsOwnParameters) {
  row("parts", {{"part_num", T("OWN")}, {"hash", T("   1  13.000   0.000")}, {"pattern", N(980)}});
  row("punches", {{"part_num", T("OWN")}, {"tool", N(4)}, {"offset", N(9)}, {"sequence", N(1)}});
  const PatternResult r = run("OWN");
  EXPECT_EQ(refused(r), 10127);
  EXPECT_TRUE(r.own_params);
  EXPECT_EQ(r.refusal->params, (std::vector<std::string>{"ORD", "MAT", "OWN (980)", "975", "999"}));
}

// A missing y sum is read as 0.000, so a short text matches a zero y sum and not 2.000. A zero
// fingerprint as the second argument matches even an unlike first one, as the last case shows; a y
// sum of 1.000 is enough to make a text not zero.
TEST(Fingerprint, ShortOnesAreNormalisedAndZeroOnesRecognised) {
  EXPECT_EQ(normalise("   1  13.000"), "   1  13.000   0.000");
  EXPECT_EQ(normalise("   1  13.000   2.000"), "   1  13.000   2.000");
  EXPECT_EQ(x_only("   1  13.000   2.000"), "   1  13.000   0.000");
  EXPECT_TRUE(zero_fingerprint(""));
  EXPECT_TRUE(zero_fingerprint("   0   0.000"));
  EXPECT_TRUE(zero_fingerprint(" 0   0.000   0.000 "));
  EXPECT_FALSE(zero_fingerprint("   0   0.000   1.000"));
  EXPECT_TRUE(fingerprint_matches("   1  13.000   0.000", "   1  13.000"));
  EXPECT_FALSE(fingerprint_matches("   1  13.000   2.000", "   1  13.000"));
  EXPECT_FALSE(fingerprint_matches("   1  13.000   0.000", "   1  13.000   2.000"));
  EXPECT_TRUE(fingerprint_matches("   9  99.000   1.000", "   0   0.000"));
}

}  // namespace
}  // namespace vy::orders::testing
