/*
 * Checks the conversion between two layouts of the label library: defprint with one row per
 * message, and lblprint with one row per label and a column per message. ver4labl gathers messages
 * into labels when its flag is true and writes them back when it is false, asking the callback
 * whether to pack afterwards. The tests fill one table, convert, and compare the live rows and the
 * record count. The last test looks up single controller defaults in defprint.
 */
#include "labels/library.h"

#include <gtest/gtest.h>

#include <set>

#include "labels/marked.h"
#include "plant.h"
#include "platform/text/text.h"

namespace vy::labels {
namespace {

using testing::L;
using testing::N;
using testing::T;

const std::string cr(1, kCommandEnd);
std::string M(std::string_view s) { return add80h(s); }

class Library : public testing::Plant {
 protected:
  // Adds one message row. The units flag follows from the printer name, and the fixed height, item
  // flag and length are there so that a round trip has more than text to carry over.
  void def(const std::string& lib, const std::string& tag, const std::string& sel, const std::string& based,
           const std::string& msg, const std::string& printer = "ZEBRA") {
    add("defprint", {{"MSG_LIB", T(lib)}, {"TAGTYPE", T(tag)}, {"SELECTOR", T(sel)}, {"BASED", T(based)},
                     {"PRIN_MSG", T(msg)}, {"PRINTNAME", T(printer)}, {"INCHORPIXL", T(unitsFlag(printer))}, {"HGTPCNT", N(1.5)}, {"ONEITEM", L(true)},
                     {"LABLLENGTH", N(4.25)}});
  }
  // Live rows of a table as "field=value,..." of the named fields, trimmed.
  std::multiset<std::string> live(const std::string& name, const std::vector<std::string>& fields) {
    auto t = table::Table::open(table(name), {.readOnly = true});
    std::multiset<std::string> out;
    std::string rec;
    // Record numbers start at 1, and the loop ends at the first number that cannot be read.
    for (uint32_t n = 1; t->read(n, rec); ++n) {
      if (table::Table::deleted(rec)) continue;
      std::string line;
      for (const std::string& f : fields) {
        Value v = t->value(rec, t->fieldIndex(f));
        std::string shown = v.isText()          ? text::rtrim(v.asText())
                            : v.type() == 'L' ? (v.asLogical() ? "T" : "F")
                                              : std::to_string(v.asNumber());
        line += (line.empty() ? "" : ",") + shown;
      }
      // A multiset ignores the order of the records but still shows a message that was written
      // twice.
      out.insert(line);
    }
    return out;
  }
  // Counts deleted records too, which is how the tests tell reused and packed rows from newly
  // added ones.
  uint32_t count(const std::string& name) {
    return table::Table::open(table(name), {.readOnly = true})->recordCount();
  }
};

TEST_F(Library, UnitsFlag) {
  EXPECT_EQ(unitsFlag("PM5100-16"), "P");
  // Blanks around the printer name do not matter, and a name that is not a pixel printer, even an
  // empty one, counts as inches.
  EXPECT_EQ(unitsFlag("  IMAJE  "), "P");
  EXPECT_EQ(unitsFlag("ZEBRA"), "I");
  EXPECT_EQ(unitsFlag(""), "I");
}

TEST_F(Library, ImportGathersMessagesPerLabel) {
  const std::string tag = M("X1$F$") + "\xE9" + M("&FW6:3") + cr;
  def("TAG1", "BUNDLE", "ORDER", "CONTROLLER", tag, "ZEBRA");
  // LINK and CORVANE rows both go to the link columns.
  def("TAG1", "BUNDLE", "ITEM", "LINK", "item", "PM5100-16");  // printer of the first row wins
  def("TAG1", "BUNDLE", "BUNDLE", "CORVANE", "bundle");
  // A label has no controller column for the BUNDLE selector, so this message is lost on import.
  def("TAG1", "BUNDLE", "BUNDLE", "CONTROLLER", "dropped");
  def("COIL1", "COIL", "COIL", "CORVANE", "coil");
  // Deleted before the import, so GONE must not become a label.
  uint32_t gone = add("defprint", {{"MSG_LIB", T("GONE")}, {"TAGTYPE", T("PART")}});
  table::Table::open(table("defprint"), {})->setDeleted(gone, true);
  // Import replaces what lblprint held: OLD disappears and its record is used again.
  add("lblprint", {{"MSG_LIB", T("OLD")}});

  ver4labl(table("lblprint"), table("defprint"), true);
  EXPECT_EQ(live("lblprint", {"MSG_LIB", "TAGTYPE", "CTRLORDER", "CTRLITEM", "LINKORDER", "LINKITEM", "LINKBNDLE",
                              "PRINTNAME", "INCHORPIXL"}),
            (std::multiset<std::string>{"TAG1,BUNDLE," + lablfix(tag) + ",,,item,bundle,ZEBRA,I",
                                        "COIL1,COIL,coil,,,,,ZEBRA,I"}));
  // The comparison above relies on lablfix itself, so its result is spelled out here: the marked
  // F$ goes, and "&FW6:3" becomes "&FW:9:6:3".
  EXPECT_EQ(lablfix(tag), M("X1$") + "\xE9" + M("&FW:9:6:3") + cr);
  EXPECT_EQ(count("lblprint"), 2u);  // the blanked row was reused
}

TEST_F(Library, RoundTripKeepsTheLibrary) {
  const std::string tag = M("X1$Y2$") + "\xE9t\xE9 " + M("&O1") + cr;
  def("TAG1", "BUNDLE", "ORDER", "CONTROLLER", tag);
  def("TAG1", "BUNDLE", "ITEM", "CONTROLLER", "ci");
  def("TAG1", "BUNDLE", "ORDER", "CORVANE", "lo");
  def("TAG1", "BUNDLE", "ITEM", "CORVANE", "li");
  def("TAG1", "BUNDLE", "BUNDLE", "CORVANE", "lb");
  def("COIL1", "COIL", "COIL", "CORVANE", "coil", "IMAJE");
  const std::vector<std::string> fields{"MSG_LIB", "TAGTYPE", "SELECTOR", "BASED", "PRIN_MSG",
                                        "PRINTNAME", "INCHORPIXL", "HGTPCNT", "ONEITEM", "LABLLENGTH"};
  std::multiset<std::string> before = live("defprint", fields);
  // Stops the test here if the rows were not set up, as two empty sets would compare equal below.
  ASSERT_EQ(before.size(), 6u);

  ver4labl(table("lblprint"), table("defprint"), true);
  // The callback agrees to packing, so defprint ends with just the six rewritten records.
  ver4labl(table("lblprint"), table("defprint"), false, [] { return true; });
  std::multiset<std::string> after = live("defprint", fields);
  EXPECT_EQ(after, before);
  EXPECT_EQ(after.size(), 6u);
  EXPECT_EQ(count("defprint"), 6u);  // packed
}

TEST_F(Library, EmptyLabelStillGivesOneRowAndUnpackedRewriteReusesRows) {
  // A label without messages must still leave a row, or it would vanish from the library. The row
  // gets ORDER and CONTROLLER, or COIL and CORVANE for a coil label.
  add("lblprint", {{"MSG_LIB", T("EMPTY")}, {"TAGTYPE", T("PART")}});
  add("lblprint", {{"MSG_LIB", T("COILX")}, {"TAGTYPE", T("COIL")}});
  def("STALE", "PART", "ORDER", "CORVANE", "x");
  def("STALE", "PART", "ITEM", "CORVANE", "y");
  def("STALE", "PART", "ITEM", "CORVANE", "z");
  // Three old records meet two new rows: two are reused and the third is only marked deleted,
  // since the callback declines packing.
  ver4labl(table("lblprint"), table("defprint"), false, [] { return false; });
  EXPECT_EQ(live("defprint", {"MSG_LIB", "TAGTYPE", "SELECTOR", "BASED", "PRIN_MSG"}),
            (std::multiset<std::string>{"EMPTY,PART,ORDER,CONTROLLER,", "COILX,COIL,COIL,CORVANE,"}));
  EXPECT_EQ(count("defprint"), 3u);  // not packed: one blank row left deleted
}

TEST_F(Library, PackSkippedWhileTheLibraryIsOpenElsewhere) {
  add("lblprint", {{"MSG_LIB", T("ONE")}, {"TAGTYPE", T("PART")}, {"CTRLORDER", Value::memo("m")}});
  def("A", "PART", "ORDER", "CORVANE", "x");
  def("B", "PART", "ORDER", "CORVANE", "y");
  // This handle has to stay open during the call. Although the callback agrees, the pack is
  // skipped and the second record remains as a deleted one, while the new row is still written.
  auto other = table::Table::open(table("defprint"), {.readOnly = true});
  ver4labl(table("lblprint"), table("defprint"), false, [] { return true; });
  EXPECT_EQ(count("defprint"), 2u);
  EXPECT_EQ(live("defprint", {"MSG_LIB", "PRIN_MSG"}), (std::multiset<std::string>{"ONE,m"}));
}

TEST_F(Library, ControllerDefaultsAreFoundByNameKindAndSelector) {
  // It has the same name, kind and selector as the next row and comes first, so the lookup must
  // also check BASED.
  def("OB", "BUNDLE", "ORDER", "CORVANE", "not a controller default");
  def("OB", "BUNDLE", "ORDER", "CONTROLLER", "order tag \xE9");
  def("OB", "PART", "ITEM", "CONTROLLER", "part");
  DefinedMessages find = controllerDefaults(table("defprint"));
  std::optional<DefinedMessage> m = find("OB", "BUNDLE", "ORDER");
  ASSERT_TRUE(m);
  EXPECT_EQ(text::rtrim(m->message), "order tag \xE9");
  EXPECT_TRUE(m->oneItem);
  EXPECT_FALSE(find("OB", "BUNDLE", "ITEM"));
  // A controller without a default name finds nothing, just like a name with no matching row.
  EXPECT_FALSE(find("", "BUNDLE", "ORDER"));
}

}  // namespace
}  // namespace vy::labels
