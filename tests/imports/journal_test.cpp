// The import journal on real files: what a run cut short leaves in it (each stop point made by
// dropping the journal where a killed process would stop), and what the next run makes of it.
#include "imports/journal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

#include "imports/importfiles.h"
#include "platform/clock/clock.h"
#include "support/countedsync.h"
#include "support/failingsync.h"
#include "support/tempdir.h"

namespace vy::imports {
namespace {

namespace fs = std::filesystem;

class JournalTest : public ::testing::Test {
 protected:
  JournalTest() {
    p.datadir = tmp.path() + "/";
    p.clock = &clock;
  }
  std::string slurp(const std::string& name) const {
    std::string s;
    read_file(p.datadir + name, s);
    return s;
  }
  void spit(const std::string& name, const std::string& text) const {
    std::ofstream(p.datadir + name, std::ios::binary) << text;
  }

  test_support::TempDir tmp{"vy-journal"};
  FakeClock clock;
  frame::Program p;
  const std::string retry = tmp.path() + "/Retry.Del";
};

TEST_F(JournalTest, ARunCutShortIsTakenUpWhereItStood) {
  spit("In.del", "rows\n");
  std::string taken;
  {
    Journal j(p, "Taken.lst");
    taken = j.take(p, p.datadir + "In.del");
    ASSERT_FALSE(taken.empty());
    j.read(taken);
    EXPECT_TRUE(j.begin(0, 1, "first"));
    EXPECT_TRUE(j.begin(0, 2, "before two"));
  }  // killed while group 2 was applied
  Journal j(p, "Taken.lst");
  ASSERT_EQ(j.taken().size(), 1u);
  EXPECT_EQ(j.taken()[0].current, taken);
  EXPECT_EQ(j.taken()[0].original, p.datadir + "In.del");
  EXPECT_TRUE(j.applying());
  EXPECT_FALSE(j.ended());
  EXPECT_TRUE(j.was_read(taken));
  EXPECT_EQ(j.step(0, 1), Journal::Step::Done);
  EXPECT_EQ(j.step(0, 2), Journal::Step::Settle);
  EXPECT_EQ(j.note(), "before two");
  EXPECT_EQ(j.step(0, 3), Journal::Step::Fresh);
  EXPECT_EQ(j.step(1, 1), Journal::Step::Fresh) << "a later stage";
  EXPECT_TRUE(j.end());
  j.clear();
  EXPECT_FALSE(fs::exists(j.path()));
}

// A group refused for a lock keeps its rows in the retry file: once, whether the kill came
// after the group was done, or between the rows' write and the journal's word of it.
TEST_F(JournalTest, AGroupKeptForRetryIsKeptOnceThroughAKill) {
  const std::string lines = "\"K1\",\"M1\"\r\n\"K1\",\"M1\"\r\n";
  {
    Journal j(p, "Taken.lst");
    EXPECT_TRUE(j.begin(0, 4, ""));
    ASSERT_TRUE(j.keep(retry, lines));
  }
  {
    Journal j(p, "Taken.lst");
    EXPECT_EQ(j.step(0, 4), Journal::Step::Done) << "its rows wait in the retry file";
    EXPECT_TRUE(j.begin(0, 7, ""));
    ASSERT_EQ(nolink::append(retry, lines), 0);  // killed before the journal heard of it
  }
  Journal j(p, "Taken.lst");
  ASSERT_EQ(j.step(0, 7), Journal::Step::Settle);
  EXPECT_TRUE(j.begin(0, 7, ""));
  ASSERT_TRUE(j.keep(retry, lines));  // refused again
  EXPECT_EQ(slurp("Retry.Del"), lines + lines) << "group 4's rows and group 7's, once each";
  EXPECT_TRUE(j.begin(0, 8, ""));
  ASSERT_TRUE(j.keep(retry, lines));  // a new group's rows, though the same text, are its own
  EXPECT_EQ(slurp("Retry.Del"), lines + lines + lines);
}

// What the kill leaves at the journal's end, and what nothing else wrote there, is passed
// over without harm.
TEST_F(JournalTest, ALineCutShortAndAGarbledLineArePassedOver) {
  spit("Taken.lst", "+\t0\t3\tthree\n+\tx\t9\tgarbled\n+\t0\t5\tcut sh");
  Journal j(p, "Taken.lst");
  EXPECT_EQ(j.step(0, 3), Journal::Step::Settle);
  EXPECT_EQ(j.note(), "three");
  EXPECT_EQ(j.step(0, 5), Journal::Step::Fresh);
  spit("Other.lst", "missing\tgone.del\n");
  EXPECT_TRUE(Journal(p, "Other.lst").taken().empty()) << "a file no longer there is not taken up";
}

// What groups leave for the run's end comes back, through two kills, once for each group
// applied: not from the group in flight, which leaves it again when it is finished.
TEST_F(JournalTest, WhatAppliedGroupsLeaveComesBackOnceThroughKills) {
  {
    Journal j(p, "Taken.lst");
    EXPECT_TRUE(j.begin(0, 1, ""));
    j.remember("one");
    EXPECT_TRUE(j.begin(0, 2, ""));
    j.remember("two");
    EXPECT_TRUE(j.begin(1, 0, ""));
    j.remember("in flight");
  }  // killed in stage 1's first group
  {
    Journal j(p, "Taken.lst");
    EXPECT_EQ(j.remembered(0), (std::vector<std::string>{"one", "two"}));
    EXPECT_TRUE(j.remembered(1).empty());
    ASSERT_EQ(j.step(1, 0), Journal::Step::Settle);
    EXPECT_TRUE(j.begin(1, 0, ""));
    j.remember("finished");
    EXPECT_TRUE(j.begin(1, 4, ""));
    ASSERT_TRUE(j.keep("", ""));  // done by leaving its rows elsewhere
    j.remember("kept");
  }  // killed again after the group was done
  Journal j(p, "Taken.lst");
  EXPECT_EQ(j.remembered(0), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(j.remembered(1), (std::vector<std::string>{"finished", "kept"}));
  j.clear();
  EXPECT_TRUE(j.remembered(0).empty());
}

// A line whose sync fails (as a network folder tells of a full disk or a quota) is no line:
// it is cut back, the journal goes no further, and its fault names the cause.
TEST_F(JournalTest, ALineWhoseSyncFailsIsCutBackAndTheFaultNamesTheCause) {
  const size_t batch = std::exchange(Journal::groups_per_sync, 1);  // every group's line synced
  for (const int error : {EDQUOT, EIO}) {
    SCOPED_TRACE(std::strerror(error));
    fs::remove(p.datadir + "Taken.lst");
    Journal j(p, "Taken.lst");
    ASSERT_TRUE(j.begin(0, 1, "first"));
    {
      test_support::FailingSync failing(error);
      EXPECT_FALSE(j.begin(0, 2, "second"));
    }
    EXPECT_NE(j.fault().find(std::string("(") + std::strerror(error) + ")"), std::string::npos) << j.fault();
    EXPECT_FALSE(j.begin(0, 3, "third"));
    EXPECT_EQ(slurp("Taken.lst"), "+\t0\t1\tfirst\n");
  }
  Journal::groups_per_sync = batch;
}

// One sync covers a batch of groups: a take, the first group of each batch and the run's end
// are synced, the lines between are written as they come (a kill keeps them all).
TEST_F(JournalTest, OneSyncCoversABatchOfGroups) {
  const size_t batch = std::exchange(Journal::groups_per_sync, 3);
  const std::string file = p.datadir + "CoilIn.del";
  spit("CoilIn.del", "row\r\n");
  {
    test_support::CountedSync syncs(test_support::CountedSync::Mode::Real);
    Journal j(p, "Taken.lst");
    const std::string taken = j.take(p, file);
    ASSERT_FALSE(taken.empty());
    EXPECT_EQ(syncs.count(), 1) << "the take is on the disk before the rename";
    j.read(taken);
    for (size_t g = 0; g < 7; ++g) {
      ASSERT_TRUE(j.begin(0, g, "n" + std::to_string(g)));
      if (g == 2) {
        ASSERT_TRUE(j.keep(retry, "kept\r\n"));
      }
      if (g == 5) j.remember("left");
    }
    EXPECT_EQ(syncs.count(), 4) << "groups 0, 3 and 6 begin a batch";
    ASSERT_TRUE(j.end());
    EXPECT_EQ(syncs.count(), 5);
  }  // killed here: every line is there for the next run
  Journal j(p, "Taken.lst");
  EXPECT_TRUE(j.ended());
  EXPECT_EQ(j.taken().size(), 1u);
  EXPECT_EQ(j.step(0, 5), Journal::Step::Done);
  EXPECT_EQ(j.step(0, 6), Journal::Step::Settle);
  EXPECT_EQ(j.note(), "n6");
  EXPECT_EQ(j.remembered(0), std::vector<std::string>{"left"});
  Journal::groups_per_sync = batch;
}

// A sync that fails at the first group of a batch cuts that group's line back and stops the
// journal; the groups of the batch before, applied, stay noted, and the last of them is taken up
// as the group in flight.
TEST_F(JournalTest, ASyncThatFailsAtABatchKeepsTheGroupsBeforeIt) {
  const size_t batch = std::exchange(Journal::groups_per_sync, 3);
  {
    Journal j(p, "Taken.lst");
    for (size_t g = 0; g < 3; ++g) ASSERT_TRUE(j.begin(1, g, "n" + std::to_string(g)));
    test_support::FailingSync full(ENOSPC);
    EXPECT_FALSE(j.begin(1, 3, "n3")) << "the next batch is not begun";
    EXPECT_FALSE(j.ok());
    EXPECT_FALSE(j.begin(1, 4, "n4"));
  }
  EXPECT_EQ(slurp("Taken.lst"), "+\t1\t0\tn0\n+\t1\t1\tn1\n+\t1\t2\tn2\n");
  Journal j(p, "Taken.lst");
  EXPECT_EQ(j.step(1, 1), Journal::Step::Done);
  EXPECT_EQ(j.step(1, 2), Journal::Step::Settle);
  EXPECT_EQ(j.step(1, 3), Journal::Step::Fresh);
  Journal::groups_per_sync = batch;
}

}  // namespace
}  // namespace vy::imports
