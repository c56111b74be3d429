/*
 * Checks the marking of label text, where a command byte has its top bit set and plain text does
 * not. The first test runs one table through the byte routines: add80h sets the bit, rem80h clears
 * it, and the others find marked bytes. The second runs whole messages through lablfix, which
 * rewrites old tag forms.
 */
#include "labels/marked.h"

#include <gtest/gtest.h>

namespace vy::labels {
namespace {

std::string M(std::string_view s) { return add80h(s); }

TEST(Marked, CharacterRoutinesByteTable) {
  struct Case {
    std::string in, add, rem;
    bool macro;
    size_t first, suffix;
  };
  // These are "\r" and "\x04" with the top bit set, as the rem column of their case shows.
  const std::string cr = "\x8D", eot = "\x84";
  // first counts from 1, with 0 for no marked byte. suffix is the length of the leading run of
  // marked digits and colons: marked "12:3X" gives 4, the same text unmarked gives 0.
  const Case cases[] = {
      {"", "", "", false, 0, 0},
      {"AB", "\xC1\xC2", "AB", false, 0, 0},
      {"AB\xD8", "\xC1\xC2\xD8", "ABX", true, 3, 0},  // plain, plain, marked X
      {"\xB1\xB2\xBA\xB3\xD8", "\xB1\xB2\xBA\xB3\xD8", "12:3X", true, 1, 4},
      {"12:3X", "\xB1\xB2\xBA\xB3\xD8", "12:3X", false, 0, 0},
      {"\xBA", "\xBA", ":", true, 1, 1},
      {"\xA6\xCF\xB1", "\xA6\xCF\xB1", "&O1", true, 1, 0},
      {"a\xE9" "b", "\xE1\xE9\xE2", "aib", true, 2, 0},  // a code-page byte stays raw
      {cr + eot + "$", "\x8D\x84\xA4", "\r\x04$", true, 1, 0},
      {std::string("\0\x7F\xFF", 3), "\x80\xFF\xFF", std::string("\0\x7F\x7F", 3), true, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(add80h(c.in), c.add);
    EXPECT_EQ(rem80h(c.in), c.rem);
    EXPECT_EQ(ismacro(c.in), c.macro);
    EXPECT_EQ(find80h(c.in), c.first);
    EXPECT_EQ(findmacroend(c.in), c.suffix);
    // Marking twice must change nothing, and marking must leave the low seven bits alone.
    EXPECT_EQ(add80h(add80h(c.in)), add80h(c.in));
    EXPECT_EQ(rem80h(add80h(c.in)), rem80h(c.in));
  }
}

TEST(Marked, LablfixByteTable) {
  const std::string cr(1, kCommandEnd), eot(1, kPrintEnd);
  struct Case {
    const char* why;
    std::string in, out;
  };
  // The marked colons from &FW to the end of its command decide the fix. One colon gets ":9:" put
  // in, two get one more ":", and none or three stay. "&FW6:3&O1:3:4" has 1 + 2 = 3, so it stays.
  const Case cases[] = {
      {"empty font tags go", M("X1$F$") + "AB" + cr + M("F$Y2$") + "C" + cr, M("X1$") + "AB" + cr + M("Y2$") + "C" + cr},
      {"an FF$ keeps every F$", M("F$FF$") + "A" + cr, M("F$FF$") + "A" + cr},
      {"plain F$ is text", "F$" + cr, "F$" + cr},
      {"width and decimals get format 9", M("&FW6:3") + cr, M("&FW:9:6:3") + cr},
      {"leading colon gets an empty format", M("&FW:6:3") + cr, M("&FW::6:3") + cr},
      {"a format already there stays", M("&FW:0:6:3") + cr, M("&FW:0:6:3") + cr},
      {"no suffix stays", M("&FW") + "X" + cr, M("&FW") + "X" + cr},
      {"counted to the end of the command", M("&FW6:3&O1:3:4") + cr, M("&FW6:3&O1:3:4") + cr},
      {"the next command does not count", M("&FW6:3") + eot + M("&GA:7") + cr, M("&FW:9:6:3") + eot + M("&GA:7") + cr},
      {"to the end of an unended message", M("&FW6:3"), M("&FW:9:6:3")},
      {"every occurrence", M("&FW6:3") + cr + M("&FW:6:3") + cr, M("&FW:9:6:3") + cr + M("&FW::6:3") + cr},
      {"plain colons do not count", M("&FW") + "6:3" + cr, M("&FW") + "6:3" + cr},
      {"code-page bytes stay raw", "\xE9t\xE9" + cr, "\xE9t\xE9" + cr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(lablfix(c.in), c.out);
  }
}

}  // namespace
}  // namespace vy::labels
