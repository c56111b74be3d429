// The pattern upload against a simulated controller: the tables rebuilt from its memory,
// pending rows left alone, nothing removed after a partial read.
#include <gtest/gtest.h>

#include "frame/texts.h"
#include "machinedata/pattern_fixture.h"
#include "machinedata/patterns.h"

namespace vy::machinedata::testing {
namespace {

class Upload : public PatternTest {
 protected:
  // The controller holds 10 (permanent, two operations), 20 (temporary, one) and 30 (none);
  // the tables hold 20 as a temporary row, 9 read before but gone, and 5 waiting to be sent.
  void plant() {
    memory->add(stored("10", {{5, 0, 0, 10, 0}, {7, 2, 1, 2.5, 1.25}}));
    memory->add(stored("20", {{3, 1, 0, 4, 0}}, 'P'));
    memory->add(stored("30", {}, 'T'));
    pattern_row(20, "*", true, true, "T");
    operation_row(20, 1, {99, 0, 0, 1, 0});
    pattern_row(9, "*", true);
    operation_row(9, 1, {1, 0, 0, 1, 0});
    pattern_row(5, "A", false);
    operation_row(5, 1, {2, 0, 0, 2, 0});
  }
};

TEST_F(Upload, RebuildsTheTablesFromTheControllersMemory) {
  line("127.0.33.40");
  plant();
  EXPECT_EQ(get_patterns(*engine, 1), "T");

  const auto ten = pattern_row_of(10);
  ASSERT_TRUE(ten);
  EXPECT_EQ(ten->action, "*");
  EXPECT_TRUE(ten->completed);
  EXPECT_TRUE(ten->found);
  EXPECT_FALSE(ten->dont_save);
  EXPECT_EQ(ten->status, "P");
  EXPECT_EQ(ten->address, "00200");
  EXPECT_EQ(ten->hash, "   2  28.500   2.250");
  const auto ops = operation_rows(10);
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_TRUE(same_operation(ops[1], {7, 2, 1, 2.5, 1.25}));

  // Read again: the row's own kind stays, whatever the controller says; its operations replaced.
  const auto twenty = pattern_row_of(20);
  EXPECT_TRUE(twenty->dont_save);
  EXPECT_EQ(twenty->status, "T");
  ASSERT_EQ(operation_rows(20).size(), 1u);
  EXPECT_EQ(operation_rows(20)[0].tool, 3);

  // New and reported temporary: temporary in both fields.
  const auto thirty = pattern_row_of(30);
  EXPECT_TRUE(thirty->dont_save);
  EXPECT_EQ(thirty->status, "T");
  EXPECT_EQ(thirty->hash, "   0   0.000   0.000");

  EXPECT_FALSE(pattern_row_of(9));
  EXPECT_TRUE(operation_rows(9).empty());
  const auto five = pattern_row_of(5);  // waiting for a download: left, not removed
  ASSERT_TRUE(five);
  EXPECT_FALSE(five->completed);
  EXPECT_EQ(five->action, "A");
  EXPECT_EQ(operation_rows(5).size(), 1u);
  EXPECT_EQ(memory->commands().front(), "PL+");
  EXPECT_EQ(memory->commands().back(), "PL-");
  EXPECT_EQ(engine->activity(), "");
}

// A pattern new to the tables that the controller reports temporary is kept temporary: its
// next read, whatever the controller then reports, leaves it for the clean-up to remove.
TEST_F(Upload, ANewTemporaryPatternStaysTemporaryAtItsNextRead) {
  line("127.80.5.1");
  memory->add(stored("30", {{3, 1, 0, 4, 0}}, 'T'));
  EXPECT_EQ(get_patterns(*engine, 1), "T");
  memory->lose_all();
  memory->add(stored("30", {{3, 1, 0, 4, 0}}, 'P'));
  EXPECT_EQ(get_patterns(*engine, 1), "T");
  const auto thirty = pattern_row_of(30);
  ASSERT_TRUE(thirty);
  EXPECT_TRUE(thirty->dont_save);
  EXPECT_EQ(thirty->status, "T");
}

TEST_F(Upload, APatternWaitingForADownloadIsNotRead) {
  line("127.0.33.41");
  memory->add(stored("5", {{1, 0, 0, 1, 0}, {2, 0, 0, 2, 0}}));
  pattern_row(5, "C", false);
  EXPECT_EQ(get_patterns(*engine, 1), "T");
  EXPECT_EQ(count("PO"), 0u);
  const auto five = pattern_row_of(5);
  EXPECT_TRUE(five->found);
  EXPECT_FALSE(five->completed);
  EXPECT_EQ(five->action, "C");
}

TEST_F(Upload, TheFingerprintCountsEachXReferenceOneAbove) {
  line("127.0.33.42");
  memory->add(stored("1", {{5, 0, 0, 10, 0}}));
  EXPECT_EQ(get_patterns(*engine, 1), "T");
  EXPECT_EQ(pattern_row_of(1)->hash, "   1  16.000   0.000");
}

TEST_F(Upload, APartialReadRemovesAndWritesNothing) {
  line("127.0.33.43");
  plant();
  const auto before = pattern_rows();
  memory->time_out(1000, "POLE");
  EXPECT_EQ(get_patterns(*engine, 1), frame::translatemessage(10271));
  EXPECT_EQ(count("POLE"), 1u);  // the read stops at the first lost operation
  EXPECT_EQ(count("PL-"), 1u);
  EXPECT_EQ(pattern_rows().size(), before.size());
  EXPECT_TRUE(pattern_row_of(9));
  EXPECT_EQ(operation_rows(20)[0].tool, 99);
  EXPECT_FALSE(pattern_row_of(10));
  EXPECT_FALSE(pattern_row_of(5)->completed);
}

TEST_F(Upload, AControllerGoingOffLineEndsItWithOneUnlock) {
  line("127.0.33.49");
  plant();
  memory->time_out(1000, "PO");
  EXPECT_EQ(get_patterns(*engine, 1), frame::translatemessage(10271));
  EXPECT_EQ(count("PO"), 4u);  // four time-outs: off line
  EXPECT_EQ(count("PL-"), 1u);
  EXPECT_TRUE(pattern_row_of(9));
  EXPECT_FALSE(pattern_row_of(10));
}

TEST_F(Upload, AStepThatNeverMovesEndsAtTheCapWithNothingWritten) {
  line("127.0.33.50");
  plant();
  memory->reply_with("00200 10P 0000200001" "0", 1000, "p+");  // stands on the first pattern
  EXPECT_EQ(get_patterns(*engine, 1), frame::translatemessage(10271));
  EXPECT_EQ(count("p+"), static_cast<size_t>(orders::kExchangeCap));
  EXPECT_FALSE(offline());
  EXPECT_FALSE(pattern_row_of(10));
  EXPECT_TRUE(pattern_row_of(9));
}

TEST_F(Upload, ALostLockEndsItWithoutAnUnlock) {
  line("127.0.33.44");
  plant();
  memory->results("01");  // lock, then the first read finds the area unlocked
  EXPECT_EQ(get_patterns(*engine, 1), frame::translatemessage(10271));
  EXPECT_EQ(count("PL-"), 0u);
  EXPECT_TRUE(pattern_row_of(9));
}

TEST_F(Upload, RefusalsAndControllersNotServed) {
  line("127.0.33.45");
  memory->results("1");
  EXPECT_EQ(get_patterns(*engine, 1), frame::translatemessage(10272));
  EXPECT_EQ(get_patterns(*engine, 7), frame::translatemessage(10177));
  unit(1).Err_Count = 4;
  EXPECT_EQ(get_patterns(*engine, 1), frame::translatemessage(10177));
}

TEST_F(Upload, NamesThatAreNotNumbersStopItAtLevelTwo) {
  line("127.0.33.46", 2.5);
  memory->add(stored("AB1", {}));
  pattern_row(9, "*", true);
  EXPECT_EQ(get_patterns(*engine, 1), frame::translatemessage(10329));
  EXPECT_TRUE(pattern_row_of(9));
  EXPECT_EQ(count("PL-"), 1u);
}

TEST_F(Upload, AnEmptyMemoryRemovesEveryCompletedRow) {
  line("127.0.33.47");
  pattern_row(9, "*", true);
  pattern_row(5, "A", false);
  EXPECT_EQ(get_patterns(*engine, 1), "T");
  EXPECT_FALSE(pattern_row_of(9));
  EXPECT_TRUE(pattern_row_of(5));
}

TEST_F(Upload, AtFirmwareLevelPendingRowsNotHeldGoToo) {
  line("127.0.33.48", 1.11);
  memory->add(stored("12", {{5, 0, 0, 10, 0}}));
  pattern_row(5, "A", false);
  EXPECT_EQ(get_patterns(*engine, 1), "T");
  EXPECT_FALSE(pattern_row_of(5));
  ASSERT_TRUE(pattern_row_of(12));
  EXPECT_EQ(operation_rows(12).size(), 1u);
  EXPECT_EQ(count("POL"), 1u);
  EXPECT_EQ(count("POLE"), 0u);
}

}  // namespace
}  // namespace vy::machinedata::testing
