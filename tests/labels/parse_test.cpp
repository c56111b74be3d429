/*
 * Checks how parseLabel turns a marked message into label rows, and how parslbl stores such rows
 * in a table. Marked tags set position, font, size and the like, the plain text after them becomes
 * the row's text, and a marked end byte closes the row. Values not set again carry over to the
 * next row, so many checks look at the second row rather than the first.
 */
#include "labels/parse.h"

#include <gtest/gtest.h>

#include "labels/marked.h"
#include "plant.h"

namespace vy::labels {
namespace {

const std::string cr(1, kCommandEnd), eot(1, kPrintEnd);
std::string M(std::string_view s) { return add80h(s); }

// Row 2 sets only Y, h and r, so it keeps X 1.5 and the font; row 3 sets only X and keeps 2.5,
// 0.75 and 90. The true in row 2 comes from ending with eot instead of cr. The layout values 10,
// 1.6 and 0.2 are the defaults.
TEST(ParseLabel, ValuesCarryOverBetweenCommands) {
  const std::string msg = M("X1.5$Y2$F9$S14$W2$H3$") + "ORDER " + M("L") + cr +  // marked L stays in the text
                          M("Y2.5$h0.75$r90$") + "SECOND" + eot + M("X3$") + "THIRD" + cr;
  ParsedLabel p = parseLabel(msg, "", "");
  ASSERT_EQ(p.rows.size(), 3u);
  EXPECT_EQ(p.rows[0], (LabelRow{1, 1.5, 2, "9", 14, 2, 3, "ORDER " + M("L"), 0, 0, false, 0, ""}));
  EXPECT_EQ(p.rows[1], (LabelRow{2, 1.5, 2.5, "9", 14, 2, 3, "SECOND", 0.75, 90, true, 0, ""}));
  EXPECT_EQ(p.rows[2], (LabelRow{3, 3, 2.5, "9", 14, 2, 3, "THIRD", 0.75, 90, false, 0, ""}));
  EXPECT_EQ(p.layout.items, 10);
  EXPECT_DOUBLE_EQ(p.layout.firstY, 1.6);
  EXPECT_DOUBLE_EQ(p.layout.step, 0.2);
}

// Here only the r is marked and the 90 is plain text, unlike the r90$ tag above.
TEST(ParseLabel, ItemRotationMakesNoRow) {
  const std::string msg = M("X1$") + "A" + cr + M("X2$") + "B" + cr + M("r") + "90" + cr;
  ParsedLabel p = parseLabel(msg, "", "");
  ASSERT_EQ(p.rows.size(), 2u);
  EXPECT_EQ(p.rows[0].id, 1);
  EXPECT_EQ(p.rows[1].id, 2);
  EXPECT_EQ(p.rows[1].rotation, 0);
}

TEST(ParseLabel, TagExceptions) {
  // FY is a font value, the Y tag is the next marked Y; &FW is no font tag; &S is no size tag.
  ParsedLabel p = parseLabel(M("FY$Y4$") + "A" + cr + M("&FW:9:6:3S") + cr, "", "");
  ASSERT_EQ(p.rows.size(), 2u);
  EXPECT_EQ(p.rows[0].font, "Y");
  EXPECT_EQ(p.rows[0].ycoord, 4);
  EXPECT_EQ(p.rows[1].font, "Y");
  EXPECT_EQ(p.rows[1].text, M("&FW:9:6:3S"));
  p = parseLabel(M("S12$") + "A" + cr + M("&S") + "B" + M("S5$") + cr, "", "");
  // The size stays at the carried 12: the first marked S belongs to &S, and the S5$ after the text
  // does not count.
  EXPECT_EQ(p.rows[1].size, 12);
}

TEST(ParseLabel, ItemLinesActualSequenceAndBarCodeB) {
  ParsedLabel p = parseLabel(M("N4$y2.1$I0.3$FE$") + "B12" + M("o") + "3" + cr, "", "");
  EXPECT_EQ(p.layout.items, 4);
  EXPECT_DOUBLE_EQ(p.layout.firstY, 2.1);
  EXPECT_DOUBLE_EQ(p.layout.step, 0.3);
  EXPECT_TRUE(p.layout.actualSequence);
  // Both the leading B and the marked o are gone from the text.
  EXPECT_EQ(p.rows[0].text, "123");
}

TEST(ParseLabel, NoTerminatorIsOnePlainRow) {
  ParsedLabel p = parseLabel("HELLO \xE9", "", "");
  ASSERT_EQ(p.rows.size(), 1u);
  EXPECT_EQ(p.rows[0], (LabelRow{1, 0, 0, "9", 14, 1, 1, "HELLO \xE9", 0, 0, false, 0, ""}));
  EXPECT_TRUE(parseLabel("", "", "").rows.empty());
  // Once a message has an end byte, text after the last one makes no row.
  EXPECT_EQ(parseLabel("A" + cr + "ignored", "", "").rows.size(), 1u);
}

// On this printer the first command only supplies bar code font 7 and makes no row, so the ids
// start at 2. H2 then lands in prntlines instead of v_mul. The printer name matches despite the
// blanks around it.
TEST(ParseLabel, InkJetHeads) {
  const std::string msg = M("F7$") + cr + M("X1$Y1$F1$H2$") + "BAR" + cr + M("F9$") + "TXT" + cr;
  ParsedLabel p = parseLabel(msg, " VIDEOJET 40 ", "");
  ASSERT_EQ(p.rows.size(), 2u);
  EXPECT_EQ(p.rows[0].id, 2);
  EXPECT_EQ(p.rows[0].bc_font, "7");
  EXPECT_EQ(p.rows[0].prntlines, 2);
  EXPECT_EQ(p.rows[0].v_mul, 0);
  EXPECT_EQ(p.rows[1].bc_font, "0");
  // Global font "0", or another printer: no ink-jet handling.
  for (ParsedLabel q : {parseLabel(msg, "VIDEOJET 40", "0"), parseLabel(msg, "ZEBRA", "")}) {
    ASSERT_EQ(q.rows.size(), 3u);
    EXPECT_EQ(q.rows[1].v_mul, 2);
    EXPECT_EQ(q.rows[1].bc_font, "");
  }
}

class LabelTable : public testing::Plant {};

// The fifth argument chooses between appending and starting over: with true the second run adds ID
// 2, with false an empty message leaves 0 records and returns false.
TEST_F(LabelTable, ParslblFillsAndAppends) {
  auto label = table::Table::open(table("label"), {.exclusive = true});
  LabelLayout layout;
  const std::string msg = M("X1$Y2$F9$S10$") + "\xE9t\xE9" + cr + M("r") + "90" + cr;
  EXPECT_TRUE(parslbl(*label, msg, "", "", false, layout));
  EXPECT_TRUE(parslbl(*label, msg, "", "", true, layout));
  ASSERT_EQ(label->recordCount(), 2u);
  std::string rec;
  label->read(2, rec);
  EXPECT_EQ(label->value(rec, label->fieldIndex("ID")).asNumber(), 2);
  EXPECT_EQ(label->value(rec, label->fieldIndex("TEXT")).asText().substr(0, 3), "\xE9t\xE9");
  EXPECT_EQ(label->value(rec, label->fieldIndex("XCOORD")).asNumber(), 1);

  EXPECT_FALSE(parslbl(*label, "", "", "", false, layout));
  EXPECT_EQ(label->recordCount(), 0u);
}

}  // namespace
}  // namespace vy::labels
