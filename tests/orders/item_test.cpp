/*
 * Checks the commands that create, read and step through items, and the parsing of the replies to
 * them. The level decides the case of the command letters and the length of the address in a
 * reply. Parsers return a struct with a validity flag, and a refused reply leaves its other fields
 * at their defaults. The last tests cover the decisions taken on a create result: whether the item
 * is stored, which count to expect and when to give up.
 */
#include "orders/item.h"

#include <gtest/gtest.h>

namespace vy::orders {
namespace {

// The case of the letters tells the forms apart: oIc at 3.24, oIC at 3.21, OIC below 2. The step
// is trimmed, so " + " and "+" give the same command.
TEST(ItemCommands, CreateByLevel) {
  EXPECT_EQ(oic_command("+", "FRAME", 3.24), "oIc+FRAME");
  EXPECT_EQ(oic_command(" + ", "FRAME", 3.21), "oIC+FRAME");
  EXPECT_EQ(oic_command("+", "FRAME", 1.5), "OIC+FRAME");
  EXPECT_EQ(oic_command(".", "FRAME", 1.11), "OIC.FRAME");
}

TEST(ItemCommands, ReadsStepsLinesAndCounts) {
  EXPECT_EQ(oi_command(""), "OI");
  // Here a blank is a step of its own and must survive, unlike in oic_command, which trims it.
  EXPECT_EQ(oi_command(" ", 2.0), "oI ");
  EXPECT_EQ(oi_command("+"), "OI+");
  EXPECT_EQ(oim_command("+", " cut clean "), "OIM+cut clean$");
  EXPECT_EQ(oich_command("009$0144.500", 1.5), "OICH009$0144.500");
  EXPECT_EQ(oich_command("009$0144.500", 2.06), "oICH009$0144.500");
  EXPECT_EQ(oil_command("l", 3.24), "oIl");
  EXPECT_EQ(oil_command("A", 0), "OIA");
}

// Trimming comes before cutting: 64 characters become 60, sent as 50 and 10. The first frame is
// marked C and the next A. The three zeros appear at 2.0 but not at 1.5, and blank text gives no
// frame at all.
TEST(ItemPrintMessage, IsTrimmedAndChunked) {
  const auto frames = oip_commands("  " + std::string(60, 'x') + "  ", 2.0);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], "OIPC000" + std::string(50, 'x'));
  EXPECT_EQ(frames[1], "OIPA000" + std::string(10, 'x'));
  EXPECT_EQ(oip_commands("tag", 1.5, "Bundle"), std::vector<std::string>{"OIBCtag"});
  EXPECT_TRUE(oip_commands("   ", 2.0).empty());
}

struct ReplyCase {
  const char* name;
  const char* reply;
  double level;
  bool wellFormed;
  const char* state;
  int index;
  const char* result;
  const char* address;
};

class ItemReplies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ItemReplies, Read) {
  const ReplyCase& c = GetParam();
  const ItemReply r = parse_oi_reply(c.reply, c.level);
  EXPECT_EQ(r.wellFormed, c.wellFormed);
  EXPECT_EQ(r.state, c.state);
  EXPECT_EQ(r.index, c.index);
  EXPECT_EQ(r.result, c.result);
  EXPECT_EQ(r.address, c.address);
}

// From 2.5 an address follows the two leading characters, four long there and five at 3.0.
// "0100123W000124" reads as 01, address 00123, state W, index 00012 and result 4. The
// nine-character form has no address and is refused at 2.0.
INSTANTIATE_TEST_SUITE_P(
    Forms, ItemReplies,
    ::testing::Values(
        ReplyCase{"nine", "01R000046", 0, true, "R", 4, "6", ""},
        ReplyCase{"nineAtLevelIsWrong", "01R000046", 2.0, false, "", 0, "", ""},
        ReplyCase{"thirteen", "010A1FR000070", 2.5, true, "R", 7, "0", "0A1F"},
        ReplyCase{"fourteen", "0100123W000124", 3.0, true, "W", 12, "4", "00123"},
        ReplyCase{"indexLetter", "01R00X046", 0, false, "", 0, "", ""},
        ReplyCase{"short", "01R0000", 0, false, "", 0, "", ""}),
    [](const auto& c) { return std::string(c.param.name); });

struct UploadCase {
  const char* name;
  const char* sub;
  std::string reply;
  double level;
  bool hvac, valid;
  std::string text;
  const char *result, *address;
};

class Uploads : public ::testing::TestWithParam<UploadCase> {};

TEST_P(Uploads, Read) {
  const UploadCase& c = GetParam();
  const UploadReply u = parse_oil_reply(c.sub, c.reply, c.level, c.hvac);
  EXPECT_EQ(u.valid, c.valid);
  EXPECT_EQ(u.text, c.text);
  EXPECT_EQ(u.result, c.result);
  EXPECT_EQ(u.address, c.address);
}

// Fixed-width item text is 20 characters long, or 27 with hvac set; the extra seven make k27.
const std::string k20 = "ABCDEFGHIJKLMNOPQRST";
const std::string k27 = k20 + "uvwxyz!";

// The result is the last character. "011234", k20 and "00003" give address 1234, the 20 characters
// of text and result 3; one character fewer is refused. In the dollar form the text ends before
// the four-digit done count, so "LR0003$0" leaves LR and result 0. That form needs its closing
// dollar: a plain item with four dollars instead of five is invalid. A subcommand other than those
// for items and messages gets its reply back whole.
INSTANTIATE_TEST_SUITE_P(
    Forms, Uploads,
    ::testing::Values(
        UploadCase{"firmware", "L", "01AB12P7$L26$0", 1.11, false, true, "AB12P7$L26$", "0",
                   ""},
        UploadCase{"firmwareOneDollar", "L", "01AB12P7$0", 1.11, false, false, "", "", ""},
        UploadCase{"belowTwoLong", "L", "01" + k20 + "00000", 1.5, false, true, k20, "0", ""},
        // The short form has no room for a result: the last text character stands in for it.
        UploadCase{"belowTwoShort", "L", "01" + k20, 1.5, false, true, k20, "T", ""},
        UploadCase{"belowTwoHvac", "L", "01" + k27 + "00000", 1.5, true, true, k27, "0", ""},
        UploadCase{"belowTwoHvacShort", "L", "01" + k27, 1.5, true, true, k27, "!", ""},
        UploadCase{"belowTwoOddLength", "L", "01" + k20 + "0", 1.5, false, false, "", "", ""},
        UploadCase{"twoFive", "L", "011234" + k20 + "00003", 2.5, false, true, k20, "3",
                   "1234"},
        UploadCase{"twoFiveThirty", "L", "011234" + k20 + "0000", 2.5, false, false, "", "",
                   ""},
        UploadCase{"three", "L", "0112345" + k20 + "00000", 3.0, false, true, k20, "0",
                   "12345"},
        UploadCase{"threeHvac", "L", "0112345" + k27 + "00000", 3.0, true, true, k27, "0",
                   "12345"},
        UploadCase{"fields", "l", "01123455$12$1.4450000E+02$42$LR0003$0", 3.24, false, true,
                   "5$12$1.4450000E+02$42$LR", "0", "12345"},
        UploadCase{"fieldsFourDollars", "l", "01123455$12$144.5$42$LR00030", 3.24, false,
                   false, "", "", ""},
        UploadCase{"ductFields", "l", "01123452$5$12$10.5$0.33$4$A$B$NNR0003$0", 3.29, true,
                   true, "2$5$12$10.5$0.33$4$A$B$NNR", "0", "12345"},
        UploadCase{"messageBelowTwo", "A", "01Mcut clean$0", 1.5, false, true, "cut clean", "0",
                   ""},
        UploadCase{"messageTwo", "A", "011234Mcut clean$0", 2.0, false, true, "cut clean", "0",
                   "1234"},
        UploadCase{"messageThree", "A", "0112345Mcut clean$5", 3.0, false, true, "cut clean",
                   "5", "12345"},
        UploadCase{"messageNoDollar", "A", "0112345Mcut clean5", 3.0, false, false, "", "", ""},
        UploadCase{"otherUnchanged", "X", "01anything", 3.0, false, true, "01anything", "",
                   ""}),
    [](const auto& c) { return std::string(c.param.name); });

// Several nonzero results still count as stored, so a test for "0" alone would be wrong.
TEST(ItemResults, StoredUnlessRefused) {
  for (const char* r : {"0", "4", "5", "7", "9"}) EXPECT_TRUE(item_stored(r)) << r;
  for (const char* r : {"1", "2", "3", "6"}) EXPECT_FALSE(item_stored(r)) << r;
  // A "+" adds an item, so 4 becomes 5; "." leaves the count as it was.
  EXPECT_EQ(expected_item_count(4, "+"), 5);
  EXPECT_EQ(expected_item_count(4, "."), 4);
}

// Two conditions must hold together: the attempt number has reached kCreateItemAttempts, and that
// attempt failed. A success on the last attempt, or a failure one before it, does not give up.
TEST(CreateItem, OnlyAFailedLastAttemptTakesTheControllerOffLine) {
  EXPECT_TRUE(create_item_gives_up(kCreateItemAttempts, true));
  EXPECT_FALSE(create_item_gives_up(kCreateItemAttempts, false));
  EXPECT_FALSE(create_item_gives_up(kCreateItemAttempts - 1, true));
}

}  // namespace
}  // namespace vy::orders
