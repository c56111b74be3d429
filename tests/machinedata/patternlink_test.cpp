// The pattern and operation commands against a simulated pattern memory over loopback TCP.
#include <gtest/gtest.h>

#include "machinedata/pattern_fixture.h"

namespace vy::machinedata::testing {
namespace {

using Commands = std::vector<std::string>;

// Runs the pattern link against the simulated memory and judges it by the results returned and by
// the exact commands the controller received. Each test opens its own loopback address with
// line(), fills the memory, and then scripts trouble: queued result characters, fixed replies,
// time-outs or a reply lost after the change was made. The cases separate failures that merely
// give an empty result from those that push the error count to its limit and take the machine off
// line.
TEST_F(PatternTest, IndexTargetZeroSendsNothing) {
  PatternLink& l = line("127.0.33.1");
  int current = 3;
  EXPECT_EQ(l.index_pattern(0, 3.29, current).result, "1");
  EXPECT_EQ(l.index_operation(0, current), "1");
  EXPECT_TRUE(memory->commands().empty());
}

TEST_F(PatternTest, WalksReadOnceThenStep) {
  PatternLink& l = line("127.0.33.2");
  for (const char* n : {"10", "20", "30"}) memory->add(stored(n, {}));
  // Passed by reference, it tells the next call where the controller stands: target 1 is read with
  // "p", then targets 2 and 3 cost one "p+" each.
  int current = 1;
  EXPECT_EQ(l.index_pattern(1, 3.29, current).pattern, 10);
  EXPECT_EQ(l.index_pattern(2, 3.29, current).pattern, 20);
  EXPECT_EQ(l.index_pattern(3, 3.29, current).pattern, 30);
  EXPECT_EQ(current, 3);
  EXPECT_EQ(memory->commands(), (Commands{"p", "p+", "p+"}));
}

TEST_F(PatternTest, AddressSearchFallsBackToTheNumberAndContinuesOnNine) {
  PatternLink& l = line("127.0.33.3");
  memory->add(stored("10", {}));
  memory->add(stored("42", {}));  // address 201
  std::string address = "00201";
  EXPECT_EQ(l.find_pattern(42, 3.29, address).result, "0");
  EXPECT_EQ(memory->commands(), (Commands{"pSA00201"}));

  address = "00200";  // now holds pattern 10
  // The reply for 00200 names pattern 10, so the link searches by number instead and writes the
  // address it found back into the variable.
  EXPECT_EQ(l.find_pattern(42, 3.29, address).result, "0");
  EXPECT_EQ(address, "00201");
  EXPECT_EQ(memory->commands().back(), "pST 42");

  // Two nines answer the first two commands, so "pST" and the first "pSD" both mean "go on", and
  // the second "pSD" gets the real result.
  memory->results("99");
  address = " ";
  const PatternReply r = l.find_pattern(42, 3.29, address);
  EXPECT_EQ(r.result, "0");
  EXPECT_EQ(r.pattern, 42);
  const Commands all = memory->commands();
  EXPECT_EQ(Commands(all.end() - 3, all.end()), (Commands{"pST 42", "pSD 42", "pSD 42"}));
}

TEST_F(PatternTest, ASearchThatNeverFinishesEndsAtTheCap) {
  PatternLink& l = line("127.0.33.4");
  memory->add(stored("10", {}));
  memory->results(std::string(100, '9'));
  std::string address = " ";
  // Level 0 sends a capital P, hence the prefix "PSD" below. Giving up on the search yields an
  // empty result but does not take the machine off line.
  EXPECT_EQ(l.find_pattern(42, 0, address).result, "");
  EXPECT_LE(count("PSD"), static_cast<size_t>(orders::kExchangeCap));
  EXPECT_FALSE(offline());
}

TEST_F(PatternTest, MalformedPatternRepliesLeaveTheControllerOnLine) {
  PatternLink& l = line("127.0.33.5", 2.06);
  memory->reply_with("0200ABCP 0000300004" "0");  // 22 with the unit id, letters
  EXPECT_EQ(l.p_command("", 2.06).result, "A");
  // Without the result character at the end the reply is one short for this level, so nothing of
  // it is used.
  memory->reply_with("0200 42P 0000300004");  // 21
  EXPECT_EQ(l.p_command("", 2.06).result, "");
  EXPECT_FALSE(offline());
}

TEST_F(PatternTest, MalformedOperationRepliesTakeItOffLine) {
  PatternLink& l = line("127.0.33.6");
  memory->add(stored("10", {{5, 0, 0, 10, 0}}));
  // Selects pattern 10, whose operations the next command steps through.
  l.p_command("ST 10", 3.29);
  EXPECT_EQ(l.po_command("+").result, "0");
  memory->reply_with("0000010");  // 9 characters with the unit id
  // Unlike a malformed pattern reply, this one brings the error count to its limit.
  EXPECT_EQ(l.po_command("").result, "");
  EXPECT_TRUE(offline());
}

TEST_F(PatternTest, EitherReadLengthIsAcceptedAtAnyLevel) {
  PatternLink& l = line("127.0.33.7");
  memory->reply_with(" 121  25.5000");
  // The length of the reply decides how it is read, not the frame that asked for it.
  OperationRead r = l.pol_command(3.29);  // "POLE" answered in 15
  EXPECT_TRUE(r.wellFormed);
  EXPECT_TRUE(same_operation(r.op, {12, 1, 0, 25.5, 0}));
  memory->reply_with(" 121  25.5002   1.0000");
  r = l.pol_command(2.5);  // "POL" answered in 24
  EXPECT_TRUE(r.wellFormed);
  EXPECT_EQ(r.op.yref, 2);
  EXPECT_FALSE(offline());
}

TEST_F(PatternTest, ACreateNamingAnotherPatternIsResentAndEndsEmptyAtTheCap) {
  PatternLink& l = line("127.0.33.8");
  ASSERT_TRUE(orders::Controller(*engine, 1, 3.29).lock_controller("Lock", "Patterns").success);
  // A result of "0" is not enough: the reply must also name the pattern asked for, so the link
  // repeats the create until its attempts run out.
  memory->reply_with("00200 10P 0000000001" "0", 100);  // always pattern 10, "0"
  EXPECT_EQ(l.create_pattern(42, 3.29).result, "");
  EXPECT_EQ(count("pC+ 42P"), static_cast<size_t>(kCreatePatternAttempts));
  EXPECT_FALSE(offline());

  // Ends the scripted replies, so the memory answers for itself again and reports 42 as already
  // there with "6".
  memory->reply_with("", 0);
  memory->add(stored("42", {}));
  EXPECT_EQ(l.create_pattern(42, 3.29).result, "6");
}

TEST_F(PatternTest, ASilentControllerEndsDeletesAndCreatesAtTheErrorLimit) {
  PatternLink& l = line("127.0.33.9");
  memory->time_out(1000);
  EXPECT_EQ(l.delete_pattern(42), "");
  EXPECT_TRUE(offline());
  EXPECT_EQ(memory->commands().size(), 4u);  // four time-outs
  // Puts the machine back on line, so that the create runs into the limit by itself.
  unit(1).Err_Count = 0;
  EXPECT_EQ(l.create_operation({5, 0, 0, 10, 0}, 3.29), "");
  EXPECT_TRUE(offline());
}

TEST_F(PatternTest, ALostOperationReplyIsConfirmedByReadingBack) {
  PatternLink& l = line("127.0.33.10");
  ASSERT_TRUE(orders::Controller(*engine, 1, 3.29).lock_controller("Lock", "Patterns").success);
  memory->add(stored("10", {}));
  l.p_command("ST 10", 3.29);
  // The controller stores the operation but its answer never arrives. Sending "POC+" again could
  // store it twice, so the link reads it back with one "POLE" and takes the match as success.
  memory->lose_reply_after_change(1);
  EXPECT_EQ(l.create_operation({5, 1, 2, 10, -3.5}, 3.29), "0");
  ASSERT_EQ(memory->patterns()[0].operations.size(), 1u);
  EXPECT_EQ(count("POC+"), 1u);
  EXPECT_EQ(count("POLE"), 1u);
}

}  // namespace
}  // namespace vy::machinedata::testing
