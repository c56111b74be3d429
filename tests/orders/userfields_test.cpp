/*
 * Checks, without a port or controller, the rules that turn user-field rows into commands and
 * replies into outcomes. Caption rows become numbered frames and then "HU" texts, reply parsers
 * reduce an answer to one result character, and that character decides the message and whether the
 * send flag is cleared. Order and item data have commands of their own, which do not exist for an
 * empty text.
 */
#include "orders/userfields.h"

#include <gtest/gtest.h>

namespace vy::orders {
namespace {

// Runs both steps, rows to frames and frames to command texts, so the tests compare what would go
// on the wire.
std::vector<std::string> caption_commands(const std::vector<CaptionRow>& rows) {
  std::vector<std::string> texts;
  for (const CaptionFrame& f : caption_frames(rows)) texts.push_back(hu_command(f.datatype, f.digit, f.caption));
  return texts;
}

CaptionRow orderRow() {
  CaptionRow r;
  r.datatype = "ORDER";
  // Blanks on both sides show that captions are trimmed.
  for (int f = 0; f < 8; ++f) r.caption[f] = " Cap" + std::to_string(f + 1) + " ";
  r.active[1] = r.active[4] = true;
  return r;
}

TEST(Captions, OnlyActiveFieldsCarryTheirCaption) {
  CaptionRow item;
  // Lower case on purpose: the row type must be recognized in either case.
  item.datatype = "item";
  item.active = {true, false};
  item.caption[0] = "Heat";
  item.caption[1] = "Lot";
  const std::vector<std::string> frames = caption_commands({orderRow(), item});
  EXPECT_EQ(frames, (std::vector<std::string>{"HUOC0$", "HUOC1$Cap2", "HUOC2$", "HUOC3$",
                                              "HUOC4$Cap5", "HUOC5$", "HUOC6$", "HUOC7$",
                                              "HUIC0$Heat", "HUIC1$"}));
}

TEST(Captions, ActiveFieldWithoutCaptionAndOtherRowsSendNothingExtra) {
  CaptionRow row;
  // Neither an order nor an item row, so even an active field yields no frame.
  row.datatype = "BUNDLE";
  row.active[0] = true;
  EXPECT_TRUE(caption_commands({row}).empty());
  EXPECT_TRUE(caption_commands({}).empty());
  row.datatype = "ITEM";
  // A caption of blanks counts as empty, but the active field still gets its frame.
  row.caption[0] = "   ";
  EXPECT_EQ(caption_commands({row}), (std::vector<std::string>{"HUIC0$", "HUIC1$"}));
  EXPECT_EQ(hux_command(), "HUX");
}

TEST(Captions, Replies) {
  EXPECT_EQ(parse_hux_reply("014"), "4");
  // A reset reply must have exactly three characters; a caption reply needs at least three, and
  // what follows the third is ignored.
  EXPECT_EQ(parse_hux_reply("0140"), " ");
  EXPECT_EQ(parse_hux_reply("01"), " ");
  EXPECT_EQ(parse_hu_reply("010anything"), "0");
  EXPECT_EQ(parse_hu_reply("01"), "");
}

TEST(Captions, DueOnlyForQualifiedControllers) {
  EXPECT_TRUE(captions_due(true, " 45", 3.11, 0, 4));
  EXPECT_FALSE(captions_due(true, " 45", 3.10, 0, 4));
  EXPECT_FALSE(captions_due(true, " 20", 3.11, 0, 4));
  EXPECT_FALSE(captions_due(false, " 45", 3.11, 0, 4));
  // An error count equal to the limit already rules the controller out.
  EXPECT_FALSE(captions_due(true, " 45", 3.11, 4, 4));
}

struct OutcomeCase {
  const char* code;
  bool clear;
  int message;
  const char* parameter;
};

class CaptionOutcomes : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(CaptionOutcomes, Map) {
  // The "5" is the machine number, which shows up as parameter only for the link failures "" and "
  // "; the memory results carry 20 or 10.
  const CaptionOutcome o = caption_outcome(GetParam().code, "5");
  EXPECT_EQ(o.clearUserSend, GetParam().clear);
  EXPECT_EQ(o.message, GetParam().message);
  EXPECT_EQ(o.parameter, GetParam().parameter);
}

INSTANTIATE_TEST_SUITE_P(Codes, CaptionOutcomes,
                         ::testing::Values(OutcomeCase{"0", true, 0, ""},
                                           OutcomeCase{"4", false, 10191, "20"},
                                           OutcomeCase{"5", false, 10191, "10"},
                                           OutcomeCase{"", false, 10140, "5"},
                                           OutcomeCase{" ", false, 10140, "5"},
                                           OutcomeCase{"1", false, 0, ""},
                                           OutcomeCase{"9", false, 0, ""}));

TEST(UserData, GoesOutWithoutLevel) {
  EXPECT_EQ(ouc_command(3, "Acme roofing").value_or(""), "OUC3$Acme roofing");
  EXPECT_EQ(oiuc_command(1, "H-22").value_or(""), "OIUC1$H-22");
  // No text means no command at all, rather than one that would blank the field.
  EXPECT_FALSE(ouc_command(0, ""));
  EXPECT_FALSE(oiuc_command(0, ""));
}

}  // namespace
}  // namespace vy::orders
