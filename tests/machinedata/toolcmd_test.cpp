// The tool frames and replies in the four level bands, and the setup replies.
#include <gtest/gtest.h>

#include "machinedata/toolcmd.h"

namespace vy::machinedata {
namespace {

// The name has leading blanks and more than eight characters. The frames must trim before they
// cut: that gives "LONGNAME", while cutting first would leave only "LONGNA".
const Tool kTool{12, 3, 4, 7, 25.5, 1.25, 0.125, "  LONGNAME123"};

// The levels stand in pairs on either side of each change: 3.00 and 3.01, 3.14 and 3.15, 3.26 and
// 3.27. Below 3.27 the numbers are padded to fixed widths, three for the whole numbers, eight for
// the offset and nine for the y offset. From 3.27 each field ends in "$" and has no padding.
TEST(ToolFrames, CreateByBand) {
  struct Case {
    double level;
    const char* frame;
  } cases[] = {
      {3.00, "TC+ 12  3  4  25.500LONGNAME$"},
      {3.01, "TC+ 12  3  4  25.500  7    1.250LONGNAME$"},
      {3.14, "TC+ 12  3  4  25.500  7    1.250LONGNAME$"},
      {3.15, "TC+ 12  3  4  25.500  7    1.250LONGNAME$0.125$"},
      {3.26, "TC+ 12  3  4  25.500  7    1.250LONGNAME$0.125$"},
      {3.27, "Tc+12$3$4$25.500$7$1.250$LONGNAME$0.125$"},
  };
  for (const Case& c : cases) EXPECT_EQ(create_tool_frame(kTool, c.level), c.frame) << c.level;
  // The read command changes its form at the same three levels as the create.
  for (const auto& [level, frame] : {std::pair{0.0, "TL"}, {3.01, "TLE"}, {3.15, "TLE1"}, {3.27, "Tl"}})
    EXPECT_EQ(tl_frame(level), frame) << level;
}

TEST(ToolFrames, ReadsByBand) {
  struct Case {
    double level;
    const char* reply;
    Tool tool;
    const char* result;
  } cases[] = {
      {3.00, "01 12  3  4  25.500PUNCH$0", {12, 3, 4, 0, 25.5, 0, 0, "PUNCH"}, "0"},
      {3.01, "01 12  3  4  25.500  7    1.250PUNCH$0", {12, 3, 4, 7, 25.5, 1.25, 0, "PUNCH"}, "0"},
      {3.15, "01 12  3  4  25.500  7    1.250PUNCH$0.125$0", {12, 3, 4, 7, 25.5, 1.25, 0.125, "PUNCH"}, "0"},
      // Kerf before the name in the read, unlike the create.
      {3.27, "0112$3$4$25.500$7$1.250$0.125$PUNCH$0", {12, 3, 4, 7, 25.5, 1.25, 0.125, "PUNCH"}, "0"},
  };
  for (const Case& c : cases) {
    const ToolRead r = parse_tl_reply(c.reply, c.level);
    ASSERT_TRUE(r.wellFormed) << c.level;
    EXPECT_TRUE(same_tool(r.tool, c.tool, c.level)) << c.level;
    // same_tool passes over the kerf below 3.15, so it is compared on its own here: a band that
    // does not carry it must leave it 0.
    EXPECT_EQ(r.tool.kerf, c.tool.kerf) << c.level;
    EXPECT_EQ(r.result, c.result) << c.level;
  }
}

TEST(ToolFrames, MalformedReads) {
  // One "$" is enough up to 3.15, where the kerf needs a second.
  EXPECT_TRUE(parse_tl_reply("01 12  3  4  25.500  7    1.250PUNCH$0", 3.01).wellFormed);
  // The same reply was well formed at 3.01; only the level makes it too short.
  EXPECT_FALSE(parse_tl_reply("01 12  3  4  25.500  7    1.250PUNCH$0", 3.15).wellFormed);
  // Without a "$" nothing marks where the name ends and the result begins.
  EXPECT_FALSE(parse_tl_reply("01 12  3  4  25.500PUNCH0", 3.00).wellFormed);
  EXPECT_FALSE(parse_tl_reply("01 1A  3  4  25.500PUNCH$0", 3.00).wellFormed);
  EXPECT_FALSE(parse_tl_reply("0112$3$4$25.500$7$1.250$0.125$0", 3.27).wellFormed);  // seven "$"
  EXPECT_FALSE(parse_tl_reply("01 12$0", 3.00).wellFormed);                          // "$" before the name
}

TEST(ToolFrames, ReadBackComparesWhatTheBandCarries) {
  Tool read{12, 3, 4, 0, 25.5, 0, 0, "LONGNAME"};
  EXPECT_TRUE(same_tool(read, kTool, 3.00));   // the first 8 characters of the name, trimmed
  EXPECT_FALSE(same_tool(read, kTool, 3.01));  // axis and y offset count from 3.01
  read.axis = 7, read.yoff = 1.25;
  EXPECT_TRUE(same_tool(read, kTool, 3.10));   // kerf not carried below 3.15
  EXPECT_FALSE(same_tool(read, kTool, 3.15));
  read.kerf = 0.125;
  EXPECT_TRUE(same_tool(read, kTool, 3.27));
  read.name = "LONGNAM";
  // The names differ within the first eight characters, so the cut does not hide it.
  EXPECT_FALSE(same_tool(read, kTool, 3.27));
}

TEST(SetupReplies, IndexAndRead) {
  // Between the leading "01" and the final result stand the status letter and five digits: "S",
  // "00012", "0" gives index 12. One digit fewer or a letter among them is refused.
  const IndexReply r = parse_index_reply("01S000120");
  EXPECT_TRUE(r.wellFormed);
  EXPECT_EQ(r.status, 'S');
  EXPECT_EQ(r.index, 12);
  EXPECT_EQ(r.result, "0");
  EXPECT_FALSE(parse_index_reply("01S00120").wellFormed);
  EXPECT_FALSE(parse_index_reply("01S0A120").wellFormed);
  const SetupRead m = parse_ml_reply("01LINE SPEED$120$0");
  EXPECT_EQ(m.name, "LINE SPEED");
  EXPECT_EQ(m.value, "120");
  EXPECT_EQ(m.result, "0");
  // The second "$" is missing, so the value "120" cannot be told from the result "0".
  EXPECT_FALSE(parse_ml_reply("01LINE SPEED$1200").wellFormed);
  EXPECT_EQ(mc_frame("GAP   ", "3  "), "MCGAP$3$");
}

}  // namespace
}  // namespace vy::machinedata
