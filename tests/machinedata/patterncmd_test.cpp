// Pattern and operation frames and the reading of their replies, by level.
#include "machinedata/patterncmd.h"

#include <gtest/gtest.h>

#include "machinedata/fingerprint.h"

namespace vy::machinedata {
namespace {

// Checks the text side of the pattern commands without an engine or a controller: frames built
// from a command and a level, replies cut back into fields, and the sums behind a fingerprint. The
// level passed in decides the layout in both directions, so the same pattern number is tried at
// several levels. A refused pattern reply shows as an empty result with the other fields at their
// defaults.
TEST(PatternFrames, LetterByLevelNumberInThreeCharacters) {
  EXPECT_EQ(p_frame("ST" + pattern_number(42), 3.29), "pST 42");
  EXPECT_EQ(p_frame("C+" + pattern_number(42) + "P", 3.29), "pC+ 42P");
  EXPECT_EQ(p_frame("ST" + pattern_number(42), 1.5), "PST 42");
  EXPECT_EQ(p_frame("C+" + pattern_number(7) + "P", 2.0), "pC+  7P");
  EXPECT_EQ(p_frame("", 0), "P");
  EXPECT_EQ(p_frame("D", 0), "PD");
}

TEST(OperationFrames, CarryYValuesFromLevel301) {
  const Operation op{12, 1, 0, 25.5, 0};
  EXPECT_EQ(create_operation_frame(op, 3.0), "POC+ 121  25.500");
  // Reads as tool " 12", X reference 1, offset "  25.500", Y reference 0 and Y offset "   0.000".
  // The 0 right after 25.500 is the Y reference, not a fourth decimal.
  EXPECT_EQ(create_operation_frame(op, 3.01), "POC+ 121  25.5000   0.000");
  EXPECT_EQ(pol_frame(3.0), "POL");
  EXPECT_EQ(pol_frame(0), "POL");
  EXPECT_EQ(pol_frame(3.01), "POLE");
}

struct ReplyCase {
  const char* reply;
  double level;
  const char* result;
  int pattern, operations, index;
  const char* address;
};

TEST(PatternReplies, AreLaidOutByLevel) {
  // The first reply splits into unit 01, address 00200, pattern " 42", status P, a blank, 00003
  // operations, index 00004 and result 0. Level 2.06 has an address one digit shorter, and 1.5 has
  // none.
  const ReplyCase cases[] = {
      {"0100200 42P 0000300004" "0", 3.29, "0", 42, 3, 4, "00200"},  // 23
      {"010200 42T 000030000" "40", 2.06, "0", 42, 3, 4, "0200"},    // 22
      {"01 42P 0000300004" "0", 1.5, "0", 42, 3, 4, " "},            // 18
      {"01 42P 0000300004" "0", 0, "0", 42, 3, 4, " "},
      {"01ROOF$P 0000300004" "0", 1.11, "0", 0, 3, 4, " "},          // a name up to "$"
      {"010200ABCP 0000300004" "0", 2.06, "A", 0, 0, 0, " "},        // letters at 2.x
      {"010200ABCP 000030000" "4", 2.06, "", 0, 0, 0, " "},          // 21 characters
      {"0100200ABCP 0000300004" "0", 3.29, "", 0, 0, 0, " "},        // letters from 3.0
      {"0100200 42P 00A0300004" "0", 3.29, "", 0, 0, 0, " "},
      {"01ROOF P 0000300004" "0", 1.11, "", 0, 0, 0, " "},           // no "$"
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.reply);
    const PatternReply r = parse_p_reply(c.reply, c.level);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.pattern, c.pattern);
    EXPECT_EQ(r.operations, c.operations);
    EXPECT_EQ(r.index, c.index);
    EXPECT_EQ(r.address, c.address);
  }
  // A name does not count as a number, so the same reply gives pattern 0 in the table above.
  EXPECT_EQ(parse_p_reply("01ROOF$P 0000300004" "0", 1.11).name, "ROOF");
  EXPECT_EQ(parse_p_reply("010200 42T 000030000" "40", 2.06).status, 'T');
}

TEST(OperationReplies, TakeEightCharactersAndReadsFifteenOrTwentyFour) {
  // Unit 01, index 00007, result 0.
  EXPECT_TRUE(parse_po_reply("01000070").wellFormed);
  EXPECT_EQ(parse_po_reply("01000070").index, 7);
  EXPECT_FALSE(parse_po_reply("010000700").wellFormed);
  EXPECT_FALSE(parse_po_reply("010A0070").wellFormed);

  const OperationRead short_form = parse_pol_reply("01 121  25.5000");
  ASSERT_TRUE(short_form.wellFormed);
  EXPECT_TRUE(same_operation(short_form.op, {12, 1, 0, 25.5, 0}));
  EXPECT_EQ(short_form.result, "0");
  // Fifteen characters end with the result right after the X offset. The longer form puts Y
  // reference 2 and the eight characters "  -1.250" in between, which makes 24.
  const OperationRead long_form = parse_pol_reply("01 121  25.5002  -1.2500");
  ASSERT_TRUE(long_form.wellFormed);
  EXPECT_TRUE(same_operation(long_form.op, {12, 1, 2, 25.5, -1.25}));
  EXPECT_FALSE(parse_pol_reply("01 121  25.50").wellFormed);
  EXPECT_FALSE(parse_pol_reply("01 1X1  25.5000").wellFormed);
}

TEST(Fingerprint, CountsEachXReferenceOneAbove) {
  EXPECT_EQ(fingerprint(std::vector<Operation>{{5, 0, 0, 10, 0}}), "   1  16.000   0.000");
  PatternSums sums;
  sums.add({5, 0, 0, 10, 0});
  EXPECT_EQ(sums.xrefs, 1);
  EXPECT_EQ(sums.tools, 5);
  // The second number adds tools 8, X references 1 + 3 and X offsets 11.5 to 23.5. The third adds
  // Y references 0 + 1 and Y offset 2.25 to 3.25.
  EXPECT_EQ(fingerprint(std::vector<Operation>{{5, 0, 0, 10, 0}, {3, 2, 1, 1.5, 2.25}}), "   2  23.500   3.250");
}

}  // namespace
}  // namespace vy::machinedata
