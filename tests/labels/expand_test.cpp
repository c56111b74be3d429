/*
 * Expands the marked macros of a label message from the rows of one order and compares the
 * resulting text. SetUp fills the tables, and expand() reads the order's rows and passes them on
 * with the message. Since the rows are read again on each call, a test can change a table first
 * and then expand, provided its own handle on the table is closed.
 */
#include "labels/expand.h"

#include <gtest/gtest.h>

#include "labels/marked.h"
#include "plant.h"
#include "settings/settings.h"

namespace vy::labels {
namespace {

const std::string cr(1, kCommandEnd);
// Marks text by setting the high bit of its characters, so 'c' (0x63) becomes 0xE3. Macros are
// recognised by this mark, which is why the plain "&O1" inside USER3 stays text.
std::string M(std::string_view s) { return add80h(s); }

class Expansion : public testing::Plant {
 protected:
  void SetUp() override {
    Plant::SetUp();
    using testing::N;
    using testing::T;
    // USER2 holds a byte that has its high bit set without being a macro, and USER4 is left out to
    // serve as the empty field.
    order = add("schedule", {{"ORDER", T("ORD1")}, {"MATERIAL", T("MAT1")}, {"PCODE", T("PC1")},
                             {"MACHINE", N(101)}, {"ORDID", N(5)}, {"USER1", T("ABCDEFGHIJ")},
                             {"USER2", T("X\xE9")}, {"USER3", T("DATE() + &O1")}, {"CUSTCITY", T("Springfield")},
                             {"CUSTSTATE", T("IL")}, {"CUSTZIP", T("62701")}, {"CUSTCNTRY", T("USA")},
                             {"REQ_DATE", Value::date(Date::fromYmd(2026, 3, 7))}});
    // A second row with the same order number but another ORDID, to tell counts over the order
    // from counts over the row.
    add("schedule", {{"ORDER", T("ORD1")}, {"MATERIAL", T("MAT2")}, {"PCODE", T("PC1")}, {"ORDID", N(6)}});
    add("items", {{"ORDID", N(5)}, {"BUNDLE", N(1)}, {"PART_NUM", T("P-100")}});
    item = add("items", {{"ORDID", N(5)}, {"BUNDLE", N(2)}, {"PART_NUM", T("P-200")}});
    add("items", {{"ORDID", N(5)}, {"BUNDLE", N(2)}});
    add("bundles", {{"ORDID", N(5)}, {"BUNDLE", N(1)}, {"USER1", T("first")}});
    add("bundles", {{"ORDID", N(5)}, {"BUNDLE", N(2)}, {"USER1", T("second")}});
    add("material", {{"MATERIAL", T("MAT1")}, {"GAUGE", N(26)}, {"THICKNESS", N(0.0185)}, {"WIDTH", N(40.5)},
                     {"COLOR", T("RED")}, {"LB_FT", N(1.234)}});
    // This row has the same PCODE and comes first, so a lookup that ignored the machine number
    // would print 11 and "Other" instead of 12.50 and "Panel".
    add("machine", {{"PCODE", T("PC1")}, {"MACHINE", N(102)}, {"FINWIDTH", N(11)}, {"DESC", T("Other")}});
    add("machine", {{"PCODE", T("PC1")}, {"MACHINE", N(101)}, {"FINWIDTH", N(12.5)}, {"DESC", T("Panel")}});
    poll = add("poll", {{"MACHINE", N(101)}, {"UART_VER", N(2.01)}});
  }
  // An itemRecno of 0 means no item, and the item and bundle macros then come out empty.
  std::string expand(std::string_view what, std::string_view kind, const std::string& msg, bool pad = false,
                     uint32_t itemRecno = 0) {
    return expand_print_message(settings, readExpansionRows(dir(), order, itemRecno), what, kind, msg, pad);
  }
  // The table handle closes when the function returns, before the next expand() reads the new
  // level.
  void level(double v) {
    auto t = table::Table::open(table("poll"), {});
    t->replace(poll, {{t->fieldIndex("UART_VER"), Value::number(v)}});
  }
  Settings settings;
  uint32_t order = 0, item = 0, poll = 0;
};

TEST_F(Expansion, OrderUserFieldSubstringAndBlanksBetweenMacros) {
  struct Case {
    const char* why;
    std::string in, out;
  };
  // With USER1 as ABCDEFGHIJ, ":3:4" takes four characters from the third, CDEF. With three colons
  // the first number is skipped, so ":9:2:3" gives BCD. Unmarked colons after a code each go with
  // the one character behind them, so ":9:8Z" leaves Z.
  const Case cases[] = {
      {"start 3 length 4", M("&O1:3:4") + cr, "CDEF" + cr},
      {"start and length without a leading colon", M("&O13:2") + cr, "CD" + cr},
      {"three colons: start after the second", M("&O1:9:2:3") + cr, "BCD" + cr},
      {"no colon selects nothing", M("&O17") + cr, "ABCDEFGHIJ" + cr},
      {"a blank between macros is lost", M("&O1") + " " + M("&O2"), "ABCDEFGHIJX\xE9"},
      {"a comma and a blank stay", M("&O1") + ", " + M("&O2"), "ABCDEFGHIJ, X\xE9"},
      {"an empty user field adds nothing", "[" + M("&O4") + "]", "[]"},
      {"table text is never evaluated", M("&O3"), "DATE() + &O1"},
      {"unknown code goes with its suffix", "A" + M("&ZZ:1:2") + "B", "AB"},
      {"plain colon after the code is dropped with one character", M("&O1") + ":9:8Z", "ABCDEFGHIJZ"},
      {"gauge takes no substring", M("&GA:7:1:1"), "26"},
      {"city line", M("&C8"), "Springfield, IL USA 62701"},
      {"requested date", M("&RD"), "03/07/2026"},
      {"machine", M("&MM"), "101"},
      {"colour and description", M("&CO") + "/" + M("&PC"), "RED/Panel"},
      {"finished width", M("&FW:9:8:2"), "   12.50"},
      {"width in inches", M("&WI:0"), "     40.500\""},
      {"bundles over the order number", M("&TB"), "3"},
      {"bundles of this row", M("&TB:1"), "2"},
      {"an & at the end disappears", "A" + M("&O"), "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(expand("ORDER", "PART", c.in), c.out);
  }
  // With a first word that is not known, the message comes back unchanged, marks included.
  EXPECT_EQ(expand("OTHER", "PART", M("&O1")), M("&O1"));
}

TEST_F(Expansion, FormatsOfGaugeWidthAndBundleCount) {
  struct Case {
    std::string in, out;
  };
  // The digit after the first colon picks the format. Format 4 converts inches to millimetres:
  // 0.0185 x 25.4 is 0.47, printed as 0.5mm, and 40.5 x 25.4 is 1028.7mm. An unknown gauge format
  // such as 9 prints nothing.
  const Case cases[] = {
      {M("&GA"), "26"},
      {M("&GA:0"), "     0.0185\"  "},
      {M("&GA:4"), "       0.5mm  "},
      {M("&GA:9"), ""},
      {M("&WI"), "40.500"},
      {M("&WI:4"), "    1028.7mm  "},
      {M("&WI:9:0:0"), "    40"},
      {M("&FW:0:1:2"), "      12.50\"  "},
      {M("&TB:2"), "         0"},
      {M("&TB7"), "         2"},
      {M("&P1"), ""},
  };
  // The marks are removed from the input in the failure text to keep it readable.
  for (const Case& c : cases) EXPECT_EQ(expand("ORDER", "PART", c.in, true), c.out) << rem80h(c.in);
}

TEST_F(Expansion, UserFieldText) {
  // The command end and the blanks before it are dropped, and the rest is cut to 30 characters.
  EXPECT_EQ(userFieldText(expand("USER", "ORDER", M("&O1") + "  " + cr)), "ABCDEFGHIJ");
  EXPECT_EQ(userFieldText(std::string(40, 'x') + cr), std::string(30, 'x'));
  EXPECT_EQ(userFieldText(expand("USER", "ITEM", M("&O4") + cr)), "");
}

TEST_F(Expansion, PadKeepsFullWidths) {
  // Padding fills the ten characters of USER1 up to 30. An empty field still adds nothing, even
  // with padding on.
  EXPECT_EQ(expand("ORDER", "PART", M("&O1") + cr, true), "ABCDEFGHIJ" + std::string(20, ' ') + cr);
  EXPECT_EQ(expand("ORDER", "PART", "[" + M("&O4") + "]", true), "[]");
  EXPECT_EQ(expand("ORDER", "PART", M("&TB"), true), "         3");
}

TEST_F(Expansion, ProductCodeByInterfaceLevel) {
  const std::string msg = "A" + M("&c") + "B";
  // Below level 2.02 the code is filled in here, padded to 20 characters: PC1 and 17 blanks. From
  // 2.02 on a marked c is left for the controller to fill.
  EXPECT_EQ(expand("ORDER", "PART", msg), "APC1" + std::string(17, ' ') + "B");
  level(2.02);
  EXPECT_EQ(expand("ORDER", "PART", msg), "A" + M("c") + "B");
}

TEST_F(Expansion, ProductCodeMissingBecomesTheControllersMacro) {
  auto t = table::Table::open(table("machine"), {});
  // Both machine rows are deleted, so no product code is found and the controller's macro is used
  // although the level is still 2.01.
  t->setDeleted(1, true);
  t->setDeleted(2, true);
  // Closes the table before expand() opens it to read.
  t.reset();
  EXPECT_EQ(expand("ORDER", "PART", "A" + M("&c") + "B"), "A" + M("c") + "B");
}

TEST_F(Expansion, BundleTagGetsWeightAndSquaresMarked) {
  // On bundle tags the value is put behind the macro letter and marked like it, so LB_FT 1.234
  // gives a marked "w1.234". Part messages keep the bare letters.
  const std::string msg = M("w") + " " + M("s") + cr;
  EXPECT_EQ(expand("ORDER", "BUNDLE", msg), M("w1.234") + " " + M("s110.000") + cr);
  EXPECT_EQ(expand("ORDER", "PART", msg), msg);
  auto t = table::Table::open(table("material"), {});
  t->setDeleted(1, true);
  t.reset();
  // Without a material row the weight is sent as zero instead of being left out.
  EXPECT_EQ(expand("ORDER", "BUNDLE", M("w")), M("w0.000"));
}

TEST_F(Expansion, ItemFindsItsBundle) {
  // The item row names bundle 2, whose USER1 is "second". Without an item both macros are empty
  // and the plain slash remains.
  EXPECT_EQ(expand("ITEM", "PART", M("&PN") + "/" + M("&B1"), false, item), "P-200/second");
  EXPECT_EQ(expand("ORDER", "PART", M("&PN") + "/" + M("&B1")), "/");
}

}  // namespace
}  // namespace vy::labels
