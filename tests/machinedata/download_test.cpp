// The pattern download against a simulated controller: creates, rewrites, deletions, the
// results that stop it, and the offset gate of older controllers.
#include <gtest/gtest.h>

#include <cstdio>

#include "frame/messages.h"
#include "machinedata/pattern_fixture.h"
#include "machinedata/patterns.h"

namespace vy::machinedata::testing {
namespace {

// Forty operations with every field moving, y values included.
std::vector<Operation> forty() {
  // Entry i = 3 is tool 103, xref 0, yref 0, x 3.751, y -2.5. The added 0.001 puts a digit in the
  // last decimal that the frame carries, so rounding or cutting in the sender would show.
  std::vector<Operation> ops;
  for (int i = 0; i < 40; ++i) ops.push_back({100 + i, i % 3, (i + 1) % 2, 1.25 * i + 0.001, i % 2 ? -2.5 : 0});
  return ops;
}

// The create frame as the controller must receive it, written out apart from the code's.
std::string expected_frame(const Operation& op) {
  // Four letters and signs plus fields of 3, 1, 8, 1 and 8 make 25 characters. Operation 3 of
  // forty() gives "POC+1030   3.7510  -2.500".
  char text[64];
  std::snprintf(text, sizeof text, "POC+%3d%d%8.3f%d%8.3f", op.tool, op.xref, op.xoff, op.yref, op.yoff);
  return text;
}

class Download : public PatternTest {
 protected:
  // Queues a pattern the way the download expects to find it: one row not completed, and its
  // operations numbered from 1 in vector order.
  void pending(int pattern, const std::string& action, const std::vector<Operation>& ops) {
    pattern_row(pattern, action, false);
    for (size_t i = 0; i < ops.size(); ++i) operation_row(pattern, static_cast<int>(i + 1), ops[i]);
  }
  // Empty both when the controller lacks the pattern and when it holds it without operations; look
  // at patterns() as well where the difference matters.
  std::vector<std::string> frames_of(const std::string& number) {
    std::vector<std::string> out;
    for (const auto& p : memory->patterns())
      if (p.number == number)
        for (const auto& op : p.operations) out.push_back(op.frame);
    return out;
  }
};

TEST_F(Download, CreatesANewPatternWithItsFortyOperationsByteExact) {
  line("127.0.33.20");
  pending(42, "A", forty());
  // Raised by hand, so that the check at the end shows the run taking it down.
  engine->pending.Patterns_To_Update = true;
  update_patterns(*engine);

  const auto held = memory->patterns();
  // Must stop the test on failure, because held[0] is read next.
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].number, "42");
  EXPECT_EQ(held[0].status, 'P');
  std::vector<std::string> want;
  for (const Operation& op : forty()) want.push_back(expected_frame(op));
  EXPECT_EQ(frames_of("42"), want);
  const auto r = pattern_row_of(42);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->completed);
  EXPECT_EQ(r->action, "A");
  // The address comes from the reply to the create and is kept in the row, where a later change
  // can search by it.
  EXPECT_EQ(r->address, "00200");
  EXPECT_FALSE(memory->locked());
  EXPECT_EQ(memory->commands().front(), "PL+");
  EXPECT_EQ(memory->commands()[1], "PST 42");  // an add searches by number, oldest frames
  EXPECT_EQ(memory->commands().back(), "PL-");
  EXPECT_FALSE(engine->pending.Patterns_To_Update);
  EXPECT_EQ(engine->activity(), "");
}

TEST_F(Download, AnExistingPatternGetsItsOperationsReplaced) {
  line("127.0.33.21");
  // Three operations are replaced by two, so a leftover third would show in frames_of().
  memory->add(stored("42", {{1, 0, 0, 1, 0}, {2, 0, 0, 2, 0}, {3, 0, 0, 3, 0}}));
  const std::vector<Operation> two = {{7, 1, 0, 5.5, 0}, {8, 2, 1, 6.25, 1.5}};
  pending(42, "A", two);
  update_patterns(*engine);
  EXPECT_EQ(memory->patterns().size(), 1u);
  EXPECT_EQ(frames_of("42"), (std::vector<std::string>{expected_frame(two[0]), expected_frame(two[1])}));
  // One POX clears the old operations and the pattern itself stays, hence no pC+ below.
  EXPECT_EQ(count("POX"), 1u);
  EXPECT_EQ(count("pC+"), 0u);
  const auto r = pattern_row_of(42);
  EXPECT_TRUE(r->completed);
  EXPECT_EQ(r->address, "");  // the search by number reports none
}

TEST_F(Download, AChangeSearchesByTheStoredAddress) {
  line("127.0.33.22");
  // Pattern 10 goes in first and takes address 00200, which leaves 00201 for pattern 42, the
  // address its row holds.
  memory->add(stored("10", {}));
  memory->add(stored("42", {{1, 0, 0, 1, 0}}));
  row("patterns", {{"pattern", Value::number(42)}, {"machine", Value::number(1)}, {"action", Value::text("C")},
                   {"completed", Value::logical(false)}, {"address", Value::text("00201")}});
  update_patterns(*engine);
  EXPECT_EQ(memory->commands()[1], "pSA00201");
  EXPECT_EQ(pattern_row_of(42)->address, "00201");
  EXPECT_TRUE(pattern_row_of(42)->completed);
  EXPECT_TRUE(frames_of("42").empty());
}

TEST_F(Download, ResultSixMakesTheRowAChangeAndEndsTheRunForThatController) {
  line("127.0.33.23");
  pending(42, "A", forty());
  pending(43, "A", {});
  // One digit answers one command: the lock succeeds with 0, the search finds nothing with 8, the
  // create gets 6.
  memory->results("086");  // lock, search, create
  update_patterns(*engine);
  const auto r = pattern_row_of(42);
  EXPECT_EQ(r->action, "C");
  // The row stays open as a change, so a later run will search for the pattern and fill it instead
  // of creating it again.
  EXPECT_FALSE(r->completed);
  EXPECT_FALSE(pattern_row_of(43)->completed);
  EXPECT_EQ(count("PST 43"), 0u);
  EXPECT_EQ(count("POC+"), 0u);
  // The lock was still held when the run stopped, so it is given back even on this early end.
  EXPECT_EQ(memory->commands().back(), "PL-");
  EXPECT_TRUE(engine->pending.Patterns_To_Update);
}

TEST_F(Download, MemoryResultFourLowersTheMemoryAndSkipsTheController) {
  line("127.0.33.24");
  pending(42, "A", forty());
  memory->results("0804");  // lock, search, create, first operation
  update_patterns(*engine);
  // 19 lies below the bound that MemoryOfTwentyIsNotServedTwentyOneIs checks, so the controller
  // drops out of the selection with its row still open.
  EXPECT_EQ(poll_text("memory_prc"), "19 ");
  EXPECT_FALSE(pattern_row_of(42)->completed);
  EXPECT_FALSE(engine->pending.Patterns_To_Update);  // out of the selection now

  const size_t sent = memory->commands().size();
  // The second run reads the lowered memory from the poll row and sends nothing, not even the
  // lock.
  update_patterns(*engine);
  EXPECT_EQ(memory->commands().size(), sent);
}

TEST_F(Download, MemoryResultFiveWritesBlankNine) {
  line("127.0.33.25");
  pending(42, "A", {});
  memory->results("085");
  update_patterns(*engine);
  EXPECT_EQ(poll_text("memory_prc"), " 9 ");
}

TEST_F(Download, ALostReplyToAnAppliedCreateIsNotDuplicated) {
  line("127.0.33.26");
  pending(42, "A", forty());
  // The create takes effect but its answer is dropped. The sender has to look for the pattern
  // before it tries again, or a second pC+ would follow.
  memory->lose_reply_after_change(1);
  update_patterns(*engine);
  const auto held = memory->patterns();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].operations.size(), 40u);
  EXPECT_EQ(count("pC+"), 1u);
  EXPECT_TRUE(pattern_row_of(42)->completed);
}

TEST_F(Download, ALostLockSendsNoUnlock) {
  line("127.0.33.27");
  pending(42, "A", forty());
  memory->results("0801");  // the first operation finds the area unlocked
  update_patterns(*engine);
  // Result 1 means the lock is already gone, so there is nothing to give back; the operation is
  // not repeated either.
  EXPECT_EQ(count("PL-"), 0u);
  EXPECT_EQ(count("POC+"), 1u);
  EXPECT_FALSE(pattern_row_of(42)->completed);
  EXPECT_TRUE(engine->pending.Patterns_To_Update);
}

TEST_F(Download, ARefusedLockSendsNothing) {
  line("127.0.33.28");
  pending(42, "A", {});
  memory->results("1");
  update_patterns(*engine);
  // Comparing the whole log shows that neither a search nor an unlock follows a refused lock.
  EXPECT_EQ(memory->commands(), (std::vector<std::string>{"PL+"}));
  EXPECT_TRUE(engine->pending.Patterns_To_Update);
}

TEST_F(Download, DeletionsRemoveThePatternAndItsRows) {
  line("127.0.33.29");
  memory->add(stored("42", {{1, 0, 0, 1, 0}}));
  pending(42, "D", {{1, 0, 0, 1, 0}});
  pending(43, "D", {{2, 0, 0, 2, 0}});  // not in the controller: the search alone
  update_patterns(*engine);
  EXPECT_TRUE(memory->patterns().empty());
  EXPECT_TRUE(pattern_rows().empty());
  EXPECT_TRUE(operation_rows(42).empty());
  EXPECT_TRUE(operation_rows(43).empty());
  // Only pattern 42 was found and needed a PD. The rows of 43 go all the same, since the
  // controller already lacks it.
  EXPECT_EQ(count("PD"), 1u);
}

TEST_F(Download, AnOffLineControllerIsPassedByAndKeepsTheFlag) {
  line("127.0.33.30");
  pending(42, "A", {});
  // Four errors already count as off line, so the run does not try the lock. The open row is what
  // keeps the flag up.
  unit(1).Err_Count = 4;
  update_patterns(*engine);
  EXPECT_TRUE(memory->commands().empty());
  EXPECT_TRUE(engine->pending.Patterns_To_Update);
}

TEST_F(Download, AControllerThatFallsSilentLeavesTheRowPending) {
  line("127.0.33.31");
  pending(42, "A", forty());
  // Only commands starting with PO go unanswered: lock, search and pattern create still work, and
  // the silence begins at the first operation.
  memory->time_out(1000, "PO");
  update_patterns(*engine);
  EXPECT_EQ(count("PO"), 4u);  // a create, three read-backs: four time-outs, off line
  EXPECT_FALSE(pattern_row_of(42)->completed);
  EXPECT_TRUE(engine->pending.Patterns_To_Update);
  EXPECT_TRUE(offline());
  // No unlock is tried once the controller is off line.
  EXPECT_EQ(count("PL-"), 0u);
}

TEST_F(Download, AFoundReplyNamingAnotherPatternCountsAsALinkFailure) {
  line("127.0.33.37");
  pattern_row(42, "C", false);
  // The search asks for 42 and the reply names 10. Each such reply raises the error count and the
  // search is repeated until the controller is off line.
  memory->reply_with("00200 10P 0000000001" "0", 100, "pST");
  update_patterns(*engine);
  EXPECT_EQ(count("pST 42"), 4u);  // 1, 2, 3, then 4: off line
  EXPECT_TRUE(offline());
  EXPECT_FALSE(pattern_row_of(42)->completed);
  // The wrong name must not be read as "not found", which would lead to a create.
  EXPECT_EQ(count("pC+"), 0u);
}

TEST_F(Download, APatternWithoutOperationsIsCreatedAndCompleted) {
  line("127.0.33.36");
  pending(7, "A", {});
  update_patterns(*engine);
  ASSERT_EQ(memory->patterns().size(), 1u);
  EXPECT_EQ(memory->patterns()[0].number, "7");
  // The number is right-aligned in three characters and the status letter P follows it.
  EXPECT_EQ(count("pC+  7P"), 1u);
  EXPECT_TRUE(pattern_row_of(7)->completed);
}

TEST_F(Download, MemoryOfTwentyIsNotServedTwentyOneIs) {
  line("127.0.33.32", 3.29, " 20");
  pending(42, "A", {});
  update_patterns(*engine);
  EXPECT_TRUE(memory->commands().empty());
  // A controller outside the selection does not hold the flag up, though its row is still pending.
  EXPECT_FALSE(engine->pending.Patterns_To_Update);
}

TEST_F(Download, FirmwareLevelControllersGetNothingAndKeepNoFlag) {
  line("127.0.33.33", 1.11);
  pending(42, "A", {});
  // Raised first, because a flag that was never up could not show that the run lowers it.
  engine->pending.Patterns_To_Update = true;
  update_patterns(*engine);
  EXPECT_TRUE(memory->commands().empty());
  EXPECT_FALSE(engine->pending.Patterns_To_Update);
}

TEST_F(Download, AnOffsetBeyondReachIsKeptAndRefusedWithAnErrorRow) {
  const link::testing::DeliveredMessages messages(data_);
  // 3.23 is the last level below 3.24, from which the offset check no longer applies.
  line("127.0.33.34", 3.23);
  pending(42, "A", {{5, 0, 0, 3500.001, 0}});
  pending(43, "A", {{5, 0, 0, 3500, 0}});
  update_patterns(*engine);
  const auto refused = pattern_row_of(42);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->completed);
  // The "*" takes the row out of the pending ones without marking it completed. That lets the flag
  // fall and keeps the next run from refusing it again.
  EXPECT_EQ(refused->action, "*");
  EXPECT_EQ(operation_rows(42).size(), 1u);
  EXPECT_EQ(count("PST 42"), 0u);
  EXPECT_TRUE(pattern_row_of(43)->completed);  // exactly 3500 is sent
  EXPECT_FALSE(engine->pending.Patterns_To_Update);

  {
    // The block ends this session before the second update_patterns() call.
    table::Session s;
    table::WorkArea& error = s.use(data_ + "/error.dbf");
    ASSERT_EQ(error.recordCount(), 1u);
    error.goTop();
    EXPECT_EQ(text::trim(error.field("error").asText()), "PATTRANGE");
    // The machine number is stored right-aligned in three characters.
    EXPECT_EQ(error.field("machine").asText(), "  1");
  }
  EXPECT_EQ(link::testing::last_message(*engine),
            "Pattern 42 has an x offset beyond the reach of controller 1 and was not sent.");

  update_patterns(*engine);  // refused once, not again
  table::Session s;
  EXPECT_EQ(s.use(data_ + "/error.dbf").recordCount(), 1u);
}

TEST_F(Download, NoOffsetGateFromLevel324) {
  line("127.0.33.35", 3.24);
  // 3600 is over the 3500 limit that level 3.23 enforces, so completion shows that no check was
  // made.
  pending(42, "A", {{5, 0, 0, 3600, 0}});
  update_patterns(*engine);
  EXPECT_TRUE(pattern_row_of(42)->completed);
}

}  // namespace
}  // namespace vy::machinedata::testing
