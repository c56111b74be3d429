/*
 * Checks the clearing of a controller's lists: zap_list repeats one clear command until the reply
 * reports neither elements nor sub-elements, and returns a one-character result. The tests script
 * the replies and count the sends to pin down when it stops, retries or gives up.
 */
#include "labels/listclear.h"

#include <gtest/gtest.h>

#include "recording_link.h"

namespace vy::labels {
namespace {

using testing::RecordingLink;

// A 24-character list reply: unit id, element count, level, backup flag, sub-elements, index, code.
std::string reply(int elements, int subElements, char code) {
  char buf[32];
  // The widths add up to 24 characters as long as no number needs more than five digits; a longer
  // one would shift the fields behind it.
  std::snprintf(buf, sizeof buf, "01%5d%5dN%5d%5d%c", elements, 0, subElements, 0, code);
  return buf;
}

TEST(ListClear, CommandPerKind) {
  struct Case {
    const char* kind;
    double version;
    const char* command;
  };
  // LOCKS shares the TOOLS command up to version 3.26 and has its own from 3.27.
  const Case cases[] = {{"DELAY", 0, "DX"},  {"employee", 0, "EX"}, {"Scrap", 0, "SX"}, {"CUSTOM", 0, "CX"},
                        {"SETUPS", 0, "PX"}, {"TOOLS", 0, "TX"},    {"LOCKS", 0, "TX"}, {"LOCKS", 3.26, "TX"},
                        {"LOCKS", 3.27, "KX"}, {"QUERY", 0, "QX"}};
  for (const Case& c : cases) {
    RecordingLink link;
    link.fallback = reply(0, 0, '0');
    EXPECT_EQ(zap_list(link, c.kind, c.version), "0") << c.kind;
    EXPECT_EQ(link.sent, std::vector<std::string>{std::string("L") + c.command}) << c.kind;
  }
}

TEST(ListClear, UnknownKindSendsNothing) {
  RecordingLink link;
  EXPECT_EQ(zap_list(link, "PARTS"), "1");
  EXPECT_EQ(zap_list(link, ""), "1");
  EXPECT_TRUE(link.sent.empty());
}

TEST(ListClear, NineAfterTenSendsWithElementsLeft) {
  RecordingLink link;
  link.fallback = reply(5, 0, '0');
  EXPECT_EQ(zap_list(link, "TOOLS"), "9");
  EXPECT_EQ(link.sent.size(), 10u);
  EXPECT_EQ(link.sent.back(), "LTX");
}

TEST(ListClear, EmptiedOnTheTenthSendStillNine) {
  RecordingLink link;
  // Sub-elements alone keep the list from counting as empty. The tenth reply reports it empty, yet
  // the result is still 9 because the sends are used up.
  for (int i = 0; i < 9; ++i) link.script.push_back(reply(0, 3, '0'));
  link.script.push_back(reply(0, 0, '0'));
  EXPECT_EQ(zap_list(link, "SCRAP"), "9");
  EXPECT_EQ(link.sent.size(), 10u);
}

TEST(ListClear, OtherCodeRepeatedThenReturned) {
  RecordingLink link;
  // Code 4 is tried ten times like a list that is not yet empty, but then returned itself instead
  // of 9.
  link.fallback = reply(2, 0, '4');
  EXPECT_EQ(zap_list(link, "DELAY"), "4");
  EXPECT_EQ(link.sent.size(), 10u);
}

TEST(ListClear, RefusalStopsAtOnce) {
  RecordingLink link;
  // Code 1 ends the loop after one send, even with seven elements left.
  link.fallback = reply(7, 0, '1');
  EXPECT_EQ(zap_list(link, "DELAY"), "1");
  EXPECT_EQ(link.sent.size(), 1u);
}

TEST(ListClear, FailuresAreResentUncountedUntilTheErrorLimit) {
  RecordingLink link;
  // Two lost replies, one with an element left and one empty make four sends.
  link.script = {std::nullopt, reply(1, 0, '0'), std::nullopt, reply(0, 0, '0')};
  EXPECT_EQ(zap_list(link, "EMPLOYEE"), "0");
  EXPECT_EQ(link.sent.size(), 4u);

  RecordingLink dead;
  dead.fallback = std::nullopt;
  EXPECT_EQ(zap_list(dead, "EMPLOYEE"), "");
  EXPECT_EQ(dead.sent.size(), 4u);  // until the error count reaches its limit
}

TEST(ListClear, MalformedReplyTakesTheControllerOffLine) {
  // The first reply is too short. The second has the full 24 characters but a letter in its
  // element count. Neither is sent again.
  for (std::string bad : {std::string("01    0"), std::string("01  x 0    0N    0    00")}) {
    RecordingLink link;
    link.fallback = bad;
    EXPECT_EQ(zap_list(link, "QUERY"), "") << bad;
    EXPECT_TRUE(link.offline);
    EXPECT_EQ(link.sent.size(), 1u);
  }
}

}  // namespace
}  // namespace vy::labels
