// The list command primitives over a scripted link: the create frame's fields, the reply
// check, the exactly-once create and the cursor moves.
#include "lists/listcmd.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "labels/recording_link.h"
#include "lists/listdownload.h"

namespace vy::lists {
namespace {

using labels::testing::RecordingLink;

// A 24-character list reply: unit id, count, level, backup flag, sub-elements, index, result.
std::string reply(long count, long level, char result = '0') {
  // The widths add up to 24: two for the unit id, five each for count and level, one for the flag,
  // five each for sub-elements and index, one for the result. A count or level above five digits
  // would widen the frame and shift the result.
  char buf[32];
  std::snprintf(buf, sizeof buf, "01%5ld%5ldN%5d%5d%c", count, level, 0, 0, result);
  return buf;
}

TEST(ListCommands, CreateFrameFields) {
  struct Case {
    double id;
    const char* text;
    const char* value;
    const char* frame;
  } cases[] = {
      {12.6, "  Lunch break  ", "", "LDC+13$Lunch break$N"},
      {-5, "Jam", "", "LDC+-5$Jam$N"},
      {123456789, "Big", "", "LDC+********$Big$N"},
      {7, "Cost: $5", "AF0520$kg", "LDC+7$Cost 5$AF0520$kg"},  // the frame's separators leave the text
  };
  for (const Case& c : cases) {
    RecordingLink link;
    link.fallback = reply(1, 0);
    ListCommands commands(link, 3.29);
    long count = 0;
    // The kind is given in lower case here and in capitals further down: both reach the same list
    // letter. The count comes back through the reference as the reply's count.
    EXPECT_EQ(commands.create_list_element("delay", c.id, c.text, c.value, count), "0") << c.text;
    EXPECT_EQ(link.sent, std::vector<std::string>{c.frame});
    EXPECT_EQ(count, 1);
  }
}

TEST(ListCommands, MalformedRepliesTakeTheControllerOffLine) {
  const std::string good = reply(1, 0);
  // One character short, one too long, a letter inside the count, and a level with two points. The
  // last splice covers offsets 8 to 12, so it also puts a 3 where the backup flag stood.
  const std::string cases[] = {good.substr(0, 23), good + "0", good.substr(0, 3) + "x" + good.substr(4),
                               good.substr(0, 8) + "1.2.3" + good.substr(13)};
  for (const std::string& r : cases) {
    RecordingLink link;
    link.script = {r};
    ListCommands commands(link, 3.29);
    long count = 0;
    // A malformed reply is not retried like a lost one: one frame goes out, the result is empty
    // and the link is off line.
    EXPECT_EQ(commands.create_list_element("SCRAP", 1, "A", "", count), "") << r;
    EXPECT_TRUE(link.offline) << r;
    EXPECT_EQ(link.sent.size(), 1u) << r;
  }
}

TEST(ListCommands, StarredAndExponentFieldsPass) {
  RecordingLink link;
  // A field of stars reads as 0 and "  1E0" as 1, so neither counts as malformed. The pieces are
  // joined by hand because reply() prints plain integers.
  link.script = {std::string("01*****  1E0N") + "    0    0" + "0"};
  ASSERT_EQ(link.script.front()->size(), 24u);
  const labels::ListReply r = labels::list_command(link, "S");
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.elements, 0);
  EXPECT_EQ(r.level, 1);
  EXPECT_FALSE(link.offline);
}

TEST(ListCommands, ALostCreateWhoseCountGrewIsSentOnce) {
  RecordingLink link;
  // The caller's count of 2 is what the status reply is measured against. It reports 3, so the
  // element is there and a second create would duplicate it.
  link.script = {std::nullopt, reply(3, 0)};  // the create arrived, its reply did not
  ListCommands commands(link, 3.29);
  long count = 2;
  EXPECT_EQ(commands.create_list_element("EMPLOYEE", 42, "Ann", "", count), "0");
  EXPECT_EQ(link.sent, (std::vector<std::string>{"LEC+42$Ann$N", "LE"}));
  EXPECT_EQ(count, 3);
}

TEST(ListCommands, ALostCreateThatDidNotArriveIsSentAgain) {
  RecordingLink link;
  // Here the status still reports 2, equal to the caller's count, which proves that the create was
  // lost and may go out again.
  link.script = {std::nullopt, reply(2, 0), reply(3, 0)};
  ListCommands commands(link, 3.29);
  long count = 2;
  EXPECT_EQ(commands.create_list_element("EMPLOYEE", 42, "Ann", "", count), "0");
  EXPECT_EQ(link.sent, (std::vector<std::string>{"LEC+42$Ann$N", "LE", "LEC+42$Ann$N"}));
}

TEST(ListCommands, AnUnchangedCountIsResentTenTimesThenTheLastResult) {
  for (char result : {'0', '4'}) {
    RecordingLink link;
    // The count stays at 2, so even result 0 is not taken as success: growth decides, not the
    // digit. After ten sends the caller gets the last digit and must tell a full memory from a
    // create without effect.
    link.fallback = reply(2, 0, result);
    ListCommands commands(link, 3.29);
    long count = 2;
    EXPECT_EQ(commands.create_list_element("DELAY", 1, "A", "", count), std::string(1, result));
    EXPECT_EQ(link.sent.size(), 10u);
  }
}

TEST(ListCommands, RefusalsEndACreateAtOnce) {
  for (char result : {'1', '2', '3'}) {
    RecordingLink link;
    // The count does not grow here either, yet 1, 2 and 3 are final, unlike 0 and 4, which are
    // repeated.
    link.fallback = reply(0, 0, result);
    ListCommands commands(link, 3.29);
    long count = 0;
    EXPECT_EQ(commands.create_list_element("DELAY", 1, "A", "", count), std::string(1, result));
    EXPECT_EQ(link.sent.size(), 1u);
  }
}

TEST(ListCommands, AControllerThatStopsAnsweringEndsTheCreateEmpty) {
  RecordingLink link;
  // The create is not repeated while its fate is unknown: the three frames after it only ask for
  // the status.
  link.script = {std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  ListCommands commands(link, 3.29);
  long count = 0;
  EXPECT_EQ(commands.create_list_element("DELAY", 1, "A", "", count), "");
  EXPECT_EQ(link.sent.size(), 4u);  // the create, then status until the error limit
}

TEST(ListCommands, UnknownKindsAndNegativeTargetsSendNothing) {
  RecordingLink link;
  ListCommands commands(link, 3.29);
  long count = 0;
  // The caller gets the same "1" that a controller's refusal gives, though no frame went out.
  EXPECT_EQ(commands.create_list_element("PARTS", 1, "A", "", count), "1");
  EXPECT_EQ(commands.index_list_level("PARTS", 1, 0), "1");
  EXPECT_EQ(commands.index_list_level("DELAY", -1, 0), "1");
  EXPECT_TRUE(link.sent.empty());
}

TEST(ListCommands, TheLockListLetterFollowsTheInterfaceLevel) {
  // The two levels lie on either side of the change: 3.26 still takes LT, 3.27 already LK.
  for (const auto& [level, frame] : {std::pair{3.26, "LTC+1$A$N"}, std::pair{3.27, "LKC+1$A$N"}}) {
    RecordingLink link;
    link.fallback = reply(1, 0);
    ListCommands commands(link, level);
    long count = 0;
    commands.create_list_element("locks", 1, "A", "", count);
    EXPECT_EQ(link.sent.front(), frame);
  }
}

TEST(ListCommands, MovesFollowTheControllersLevel) {
  RecordingLink link;
  // Each reply names the level reached, 1 and then 2, and the moves end when it equals the target.
  link.script = {reply(0, 1), reply(0, 2)};
  ListCommands commands(link, 3.29);
  EXPECT_EQ(commands.index_list_level("CUSTOM", 2, 0), "0");
  EXPECT_EQ(link.sent, (std::vector<std::string>{"LCD", "LCD"}));

  RecordingLink up;
  // After the lost reply the status shows level 1, so one more step up is enough. Counting the
  // lost move as not made would send one step too many.
  up.script = {std::nullopt, reply(0, 1), reply(0, 0)};  // the first move arrived, its reply lost
  ListCommands back(up, 3.29);
  EXPECT_EQ(back.index_list_level("CUSTOM", 0, 2), "0");
  EXPECT_EQ(up.sent, (std::vector<std::string>{"LCU", "LC", "LCU"}));
}

TEST(ListCommands, AMoveStopsOnItsResults) {
  for (char result : {'1', '2', '3', '4', '5'}) {
    RecordingLink link;
    // Result 4 ends a move at once, while a create repeats on it.
    link.fallback = reply(0, 0, result);
    ListCommands commands(link, 3.29);
    EXPECT_EQ(commands.index_list_level("QUERY", 1, 0), std::string(1, result));
    EXPECT_EQ(link.sent.size(), 1u);
  }
}

TEST(ListCommands, AMoveWithoutProgressIsBoundedAndCountsAsMalformed) {
  RecordingLink link;
  link.fallback = reply(0, 0);  // "0" but the level never changes
  ListCommands commands(link, 3.29);
  EXPECT_EQ(commands.index_list_level("CUSTOM", 1, 0), "");
  EXPECT_TRUE(link.offline);
  EXPECT_LE(link.sent.size(), 40u);
}

TEST(ListCommands, TriggersRepeatOnOtherResultsUpToABound) {
  RecordingLink link;
  // Both replies carry the count 1 that the caller already holds, so a trigger is judged by its
  // result alone, unlike an element. The text follows LCCA unchanged, separators included.
  link.script = {reply(1, 0, '4'), reply(1, 0, '0')};
  ListCommands commands(link, 3.29);
  long count = 1;
  EXPECT_EQ(commands.create_list_trigger("0$25$T1$0$", count), "0");
  EXPECT_EQ(link.sent, (std::vector<std::string>{"LCCA0$25$T1$0$", "LCCA0$25$T1$0$"}));

  RecordingLink stuck;
  stuck.fallback = reply(1, 0, '4');
  ListCommands c2(stuck, 3.29);
  EXPECT_EQ(c2.create_list_trigger("2$F0$0$", count), "");
  EXPECT_TRUE(stuck.offline);
}

// The tree walk: levels 1, 2, 2, 1 go out as create, down, create, create, up, create.
TEST(ListCommands, TheTreeWalkMovesBetweenTheLevels) {
  RecordingLink link;
  // Row levels start at 1 and the controller's at 0. Each move reply carries the count of the
  // level entered: 0 below A, then 1 again at the top, so that B's reply of 2 shows growth.
  link.script = {reply(1, 0), reply(0, 1), reply(1, 1), reply(2, 1), reply(1, 0), reply(2, 0)};
  ListCommands commands(link, 3.29);
  const std::vector<ListRow> rows = {{1, "A", 1}, {2, "A1", 2}, {3, "A2", 2}, {4, "B", 1}};
  size_t start = 0;
  EXPECT_EQ(send_tree(commands, "CUSTOM", rows, start), "0");
  EXPECT_EQ(link.sent, (std::vector<std::string>{"LCC+1$A$N", "LCD", "LCC+2$A1$N", "LCC+3$A2$N", "LCU",
                                                 "LCC+4$B$N"}));
}

TEST(ListCommands, TheTreeWalkEndsAtALowerLevel) {
  RecordingLink link;
  link.fallback = reply(1, 0);
  ListCommands commands(link, 3.29);
  // The first row sets the base level of the walk, here 2. The row at level 1 lies above that base
  // and ends the walk with "0", without a move or a create.
  const std::vector<ListRow> rows = {{1, "A", 2}, {2, "B", 1}};
  size_t start = 0;
  EXPECT_EQ(send_tree(commands, "CUSTOM", rows, start), "0");
  EXPECT_EQ(link.sent, std::vector<std::string>{"LCC+1$A$N"});
}

}  // namespace
}  // namespace vy::lists
