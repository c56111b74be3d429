/*
 * Checks the table of label macros that buildCatalogue makes from a plant's data folder and the
 * settings, and the lookups that work on it: code search, default widths and lengths, and the
 * checks of an element's format. A test first adds userflds rows or changes settings and then
 * builds, because the table reflects what is there at that moment. A second fixture at the end
 * goes through the engine instead, and shows that loading the configuration fills the table when a
 * coil label switch is on.
 */
#include "labels/catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "frame/texts.h"
#include "labels/labeljobs.h"
#include "labels/marked.h"
#include "link/engine_fixture.h"
#include "platform/text/text.h"
#include "plant.h"

namespace vy::labels {
namespace {

using testing::L;
using testing::N;
using testing::T;

class Catalog : public testing::Plant {
 protected:
  void SetUp() override {
    Plant::SetUp();
    // The current folder belongs to the whole process, so the old one is kept here for TearDown to
    // put back.
    was_ = std::filesystem::current_path();
    std::filesystem::current_path(dir());  // the INI file is read from the current folder
    settings.language = "ENGLISH";
  }
  void TearDown() override {
    std::filesystem::current_path(was_);
    // The provider is set through a free function and would outlive the test that installs one.
    frame::set_text_provider({});
  }
  // Call this before build(): a row added later does not reach a catalogue already made.
  void userfld(const char* dbf, const char* field, const char* head, const char* type, double len) {
    add("userflds", {{"DBF_NAME", T(dbf)}, {"ENTRY_TYPE", T("FIELD")}, {"FIELD_NAME", T(field)},
                     {"HEAD_NAME", T(head)}, {"FIELD_TYPE", T(type)}, {"FIELD_LEN", N(len)}});
  }
  Catalogue build() { return buildCatalogue(dir(), settings); }
  // The row is dereferenced unchecked, so the code must exist; macroRow gives nullptr for an
  // unknown one such as "X".
  static std::string caption(const Catalogue& c, const char* code) { return (*macroRow(c, code))[kCaption].asText(); }
  static double maxLen(const Catalogue& c, const char* code) { return (*macroRow(c, code))[kMaxLen].asNumber(); }

  Settings settings;
  std::filesystem::path was_;
};

TEST_F(Catalog, SeventySevenRowsOfTenColumnsInOrder) {
  const Catalogue c = build();
  ASSERT_EQ(c.size(), 77u);
  for (const auto& r : c) EXPECT_EQ(r.size(), 10u);
  EXPECT_EQ(c[0][kCode].asText(), "O");
  EXPECT_EQ(c[0][kAvail].asText(), "0:1:2:3:4:5:6:7:8:9:B:P:");
  EXPECT_EQ(c[0][kSample].asText(), "$order");
  EXPECT_EQ(c[0][kMaxLen].asNumber(), 18);
  EXPECT_TRUE(c[0][kFlag].asLogical());
  EXPECT_EQ(c[1][kAvail].asText(), "0:1:2:3:4:5:6:7:8:9:B:P:C");  // no last ":"
  EXPECT_EQ(c[10][kAvail].asText(), "Z:");                           // offered nowhere
  EXPECT_EQ(c[58][kCode].asText(), "%CS");
  EXPECT_EQ(c[58][kAvail].asText(), "");
  // Two blanks, not an empty text: this column is compared with its padding.
  EXPECT_EQ(c[58][kBased].asText(), "  ");
  EXPECT_EQ(c[75][kCode].asText(), "&TB");
  EXPECT_EQ(c[75][kPicWidth].asNumber(), 116);
  EXPECT_EQ(c[76][kCode].asText(), "&P1");
  EXPECT_EQ(c[76][kCaption].asText(), "Product Group");
  EXPECT_EQ(c[76][kSample].asText(), "$pcodegrp");
  EXPECT_EQ(c[76][kMaxLen].asNumber(), 20);
  // Case counts.
  EXPECT_EQ(caption(c, "p"), "Page Number");
  EXPECT_EQ(caption(c, "P"), "Pattern ID");
  EXPECT_EQ(caption(c, "o"), "Actual Run Sequence");
  EXPECT_EQ(caption(c, "O"), "Order Number");
  EXPECT_EQ(macroRow(c, "X"), nullptr);
}

TEST_F(Catalog, UserFieldCaptionsAndLengths) {
  userfld("BUNDLES", "USER2", "  my user2 text ", "C", 12);
  userfld("BUNDLES", "USER3", " Heat Lot ", "C", 15);
  userfld("ITEMS", "USER4", "Notes", "M", 10);
  userfld("SCHEDULE", "USER10", "Never", "C", 5);  // not USER1: the name compares whole
  settings.set("VyCommon", "OrdUser3", "Job Site", {}, "ini");
  const Catalogue c = build();
  ASSERT_EQ(c.size(), 77u);
  EXPECT_EQ(caption(c, "&O1"), "Orders User1");
  // The heading from the settings gets "Orders " put before it, while one from userflds, such as
  // "Heat Lot" below, stands alone and trimmed.
  EXPECT_EQ(caption(c, "&O3"), "Orders Job Site");
  // The heading "my user2 text" is passed over for the default caption, yet the length 12 of the
  // same row is used.
  EXPECT_EQ(caption(c, "&B2"), "Bundles User2");
  EXPECT_EQ(maxLen(c, "&B2"), 12);
  EXPECT_EQ(caption(c, "&B3"), "Heat Lot");
  EXPECT_EQ(maxLen(c, "&B3"), 15);
  EXPECT_EQ(caption(c, "&I4"), "Notes");
  EXPECT_EQ(maxLen(c, "&I4"), 250);  // a memo, whatever its length
  EXPECT_EQ(caption(c, "&I5"), "Items User5");
}

TEST_F(Catalog, UserFieldLengthFromTheDictionaryElse250) {
  // Without a userflds row the length is the dictionary's; a field it lacks gets 250.
  double listed = -1;
  {
    // The table goes out of scope at the end of this block, before build() runs.
    auto dict = table::Table::open(table("std_win"), {});
    std::string rec;
    auto text = [&](const char* f) { return vy::text::trim(dict->value(rec, dict->fieldIndex(f)).asText()); };
    for (uint32_t n = 1; n <= dict->recordCount(); ++n) {
      dict->read(n, rec);
      if (text("DBF_NAME") != "SCHEDULE" || text("ENTRY_TYPE") != "FIELD") continue;
      // The expected length is read from the dictionary itself, with a memo counted as 250, so the
      // test holds whatever length the plant's dictionary lists.
      if (text("FIELD_NAME") == "USER1") listed = text("FIELD_TYPE") == "M" ? 250 : dict->value(rec, dict->fieldIndex("FIELD_LEN")).asNumber();
      if (text("FIELD_NAME") == "USER2") dict->update(n, {}, true);
    }
  }
  // Still -1 if the dictionary has no USER1 row for SCHEDULE; the test then stops here and not at
  // a puzzling comparison.
  ASSERT_GT(listed, 0);
  const Catalogue c = build();
  EXPECT_EQ(maxLen(c, "&O1"), listed);
  EXPECT_EQ(maxLen(c, "&O2"), 250);
}

// The last row changes its caption, sample field and length, 20 to 6, but keeps the code "&P1",
// and the table keeps its 77 rows.
TEST_F(Catalog, MachineUserFieldReplacesTheProductGroup) {
  userfld("MACHINE", "USER1", " Line Speed ", "N", 6);
  const Catalogue c = build();
  ASSERT_EQ(c.size(), 77u);
  EXPECT_EQ(c[76][kCaption].asText(), "Line Speed");
  EXPECT_EQ(c[76][kCode].asText(), "&P1");
  EXPECT_EQ(c[76][kSample].asText(), "$machuser1");
  EXPECT_EQ(c[76][kMaxLen].asNumber(), 6);
}

TEST_F(Catalog, CaptionsTranslatedOutsideEnglishOrWithCustomCaptions) {
  // The angle brackets make a translated caption visible. With English and no custom captions the
  // provider's result must not show up.
  frame::set_text_provider({.message = {}, .caption = [](const std::string& s) { return "<" + s + ">"; }});
  EXPECT_EQ(build()[0][kCaption].asText(), "Order Number");
  settings.customcaptions = true;
  EXPECT_EQ(build()[76][kCaption].asText(), "<Product Group>");
  settings.customcaptions = false;
  settings.language = "GERMAN";
  EXPECT_EQ(build()[26][kCaption].asText(), "<Orders User1>");
}

// The text comes without its "&" and the code is returned with it. Case decides: "c12" starts with
// "c" and gives "&c", while "CL:1:2" gives "&CL". With no match the result is empty.
TEST_F(Catalog, AmpersandCodeIsTheFirstPrefixingRow) {
  const Catalogue c = build();
  EXPECT_EQ(ampersandCode(c, "c12"), "&c");
  EXPECT_EQ(ampersandCode(c, "CL:1:2"), "&CL");
  EXPECT_EQ(ampersandCode(c, "P1"), "&P1");
  EXPECT_EQ(ampersandCode(c, "Q"), "");
}

TEST_F(Catalog, DefaultPositionWidthAndLength) {
  const Catalogue c = build();
  // Width and length are compared as text because they need not be numbers: "SP5" gives the width
  // "P5".
  struct Case {
    std::string text, pw, lf;
  };
  // Parameters after the code replace the defaults. "O:2:5" reads as width 2 and length 5, but
  // "L:1:2:3" has a format first, then width 2 and length 3. The format can also change the
  // defaults: "&GA:7" gives 2 and 0, "&GA:1" gives 6 and 4. The unknown "X" falls back to 1 and 1.
  const Case cases[] = {
      {"O", "1", "18"},        {"B", "3", "0"},        {"SP", "9", "0"},      {"L", "14", "3"},
      {"w", "9", "1"},         {"&WI", "6", "3"},      {"&FW", "6", "3"},     {"&GA", "2", "0"},
      {"&c", "1", "20"},       {"X", "1", "1"},        {"&CL", "14", "3"},    {"&CZ", "9", "1"},
      {"&GT", "6", "4"},       {"B12", "12", "0"},     {"SP5", "P5", "0"},    {"O3:4", "3", "4"},
      {"&WI:2", "6", "3"},     {"&GA:7", "2", "0"},    {"&GA:1", "6", "4"},   {"L:8", "8", "-6"},
      {"w:1:7", "7", "0"},     {"O:2:5", "2", "5"},    {"L:1:2:3", "2", "3"}, {"&CL:0:4:6", "4", "6"},
      {labels::add80h("&CL"), "14", "3"},
  };
  for (const Case& k : cases) {
    // Without a third argument deflen answers for the width, the same as "PW".
    EXPECT_EQ(deflen(c, k.text), k.pw) << k.text;
    EXPECT_EQ(deflen(c, k.text, "PW"), k.pw) << k.text;
    EXPECT_EQ(deflen(c, k.text, "LF"), k.lf) << k.text;
  }
}

TEST_F(Catalog, PwokAndLfok) {
  const Catalogue c = build();
  struct Case {
    ElementFormat e;
    bool pw, lf;
  };
  // The two answers are separate: "L" in format 0 with length 3 passes for the length at width 12
  // but not for the width. Blanks around a number do no harm, as " 1" and "18 " show, but an empty
  // width fails.
  const Case cases[] = {
      {{"L", "0", "14", "3"}, true, true},
      {{"L", "1", "14", "3"}, false, false},
      {{"L", "0", "12", "3"}, false, true},
      {{"&CL", "1", "14", "3"}, false, false},
      {{"&CL", "0", "14", "5"}, false, false},
      {{"O ", "", " 1", "18 "}, true, true},
      {{"O", "", "", "18"}, false, true},
      {{"SP", "", "9", "0"}, true, false},   // spaces take a width, not a length
      {{"s", "", "7", "0"}, false, true},    // squares take a length, not a width
      {{"TX1", "", "1", "1"}, false, false},
      {{"", "", "1", "1"}, false, false},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(pwok(c, k.e), k.pw) << k.e.maccode << "/" << k.e.lformat << "/" << k.e.poswidth;
    EXPECT_EQ(lfok(c, k.e), k.lf) << k.e.maccode << "/" << k.e.lformat << "/" << k.e.poswidth;
  }
}

}  // namespace
}  // namespace vy::labels

namespace vy::labels {
namespace {

class CatalogueJob : public link::testing::EngineTest {};

TEST_F(CatalogueJob, TheConfigurationLoadBuildsItOnlyWithCoilLabelsOn) {
  struct Case {
    const char* ini;
    size_t rows;
  };
  const Case cases[] = {{"[VyCommon]\r\nPrintCommCoilLabel=T\r\n", 77},
                        {"[VyCommon]\r\nPrintCoilLabel=T\r\n", 77},
                        {"[VyCommon]\r\nPrintCommCoilLabel=F\r\n", 0}};
  for (const Case& k : cases) {
    ini(k.ini);
    // Emptied for each case, so that the count below tells of this load alone.
    calls.clear();
    link::vycomm& e = make_engine();
    // The label jobs must be registered before Load(), which calls on them to build the catalogue.
    register_label_jobs(jobs);
    EXPECT_TRUE(e.Load());
    e.Init();
    EXPECT_EQ(e.availmacros.size(), k.rows) << k.ini;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "custprintmessage_init") > 0, k.rows > 0) << k.ini;
  }
}

}  // namespace
}  // namespace vy::labels
