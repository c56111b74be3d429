/*
 * Checks the small text helpers for numeric text, fixed-position fields, levels and the coil
 * reply, feeding literals to free functions that share no state here.
 */
#include "orders/fields.h"

#include <gtest/gtest.h>

namespace vy::orders {
namespace {

TEST(NumString, AcceptsNumbersBlanksAndOverflow) {
  for (const char* s : {"", "   ", "00012", " 12 ", "-1.5", "+3", "1.5E+02", "*****", "*"})
    EXPECT_TRUE(num_string(s)) << '"' << s << '"';
}

TEST(NumString, RefusesLettersAndASecondPoint) {
  for (const char* s : {"A", "0A", "1.2.3", "1,5", "**1", "e5", "1 2"})
    EXPECT_FALSE(num_string(s)) << '"' << s << '"';
}

TEST(Fields, ArePickedByPositionAndClipped) {
  EXPECT_EQ(field("01S000120", 3, 1), "S");
  EXPECT_EQ(field("01S000120", 4, 5), "00012");
  EXPECT_EQ(field("01S", 3, 5), "S");
  // Positions count from 1, so 4 lies just past "01S"; that and position 0 give empty text.
  EXPECT_EQ(field("01S", 4, 5), "");
  EXPECT_EQ(field("01S", 0, 5), "");
  EXPECT_EQ(fieldNumber("00012"), 12);
  // Stars pass num_string as an overflowed number, yet read as 0.
  EXPECT_EQ(fieldNumber("*****"), 0);
}

TEST(Levels, CompareInHundredths) {
  // 3.29 has no exact binary form, so levels are compared as whole hundredths.
  EXPECT_EQ(levelCode(3.29), 329);
  EXPECT_EQ(levelCode(2.02), 202);
  EXPECT_EQ(levelCode(1.11), kFirmwareLevel);
  EXPECT_EQ(levelCode(0), 0);
}

TEST(CurrentCoil, TheCoilAndMaterialOfTheClReply) {
  struct Case {
    std::string reply, coil, material;
  };
  // The two leading characters are skipped, and an absent closing dollar or material is accepted.
  for (const Case& c : std::vector<Case>{{"01C100$STEEL$", "C100", "STEEL"},
                                         {"01C100$STEEL", "C100", "STEEL"},
                                         {"01C100", "C100", ""},
                                         {"01$$", "", ""},
                                         {"01", "", ""}}) {
    const CurrentCoil r = current_coil(c.reply);
    EXPECT_EQ(r.coil + "|" + r.material, c.coil + "|" + c.material) << c.reply;
  }
}

}  // namespace
}  // namespace vy::orders
