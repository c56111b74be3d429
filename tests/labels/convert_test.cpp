/*
 * Runs marked label texts through convertmacro and checks three results: the display text, the
 * steps reported to the host and the values of each element. The fixture builds one catalogue per
 * test, and convert() records the callbacks of a single run, which steps() joins into one text.
 * The same inputs go through splitconcatenated, which returns the sample data as pieces that each
 * end in "@". The last tests cover a host that changes captions or starts a second pass, and the
 * length limit of the display text.
 */
#include "labels/convert.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "labels/marked.h"
#include "plant.h"

namespace vy::labels {
namespace {

std::string M(std::string_view s) { return add80h(s); }

// Every step the host saw, as a letter and its main value.
struct Seen {
  // "A" is a text without macros, "B" a plain piece, "C" an element and "D" the end of the walk.
  // The second pass reports "E" for a piece and "G" for an element instead.
  char step;
  std::string value;
};

class Convert : public testing::Plant {
 protected:
  void SetUp() override {
    Plant::SetUp();
    settings.language = "ENGLISH";
    cat = buildCatalogue(dir(), settings);
  }
  std::string convert(const std::string& text) {
    // Both lists are emptied, so steps() and elements describe only the latest conversion.
    seen.clear();
    elements.clear();
    return convertmacro(cat, text, false, [&](char step, MacroStep& s) {
      if (step == 'C') elements.push_back(s.element);
      // For "D" this is the number of elements and pieces, a bar, and the plain text left after
      // the last macro: "{Coil Number} end" gives "2| end".
      const std::string value = step == 'C' ? s.element.caption : step == 'D' ? std::to_string(s.count) + "|" + s.pending : s.piece;
      seen.push_back({step, value});
    });
  }
  std::string steps() const {
    std::string out;
    for (const Seen& s : seen) out += std::string(1, s.step) + "[" + s.value + "]";
    return out;
  }
  Settings settings;
  Catalogue cat;
  std::vector<Seen> seen;
  std::vector<MacroElement> elements;
};

TEST_F(Convert, TextsWithoutMacros) {
  EXPECT_EQ(convert("Hello"), "Hello");
  EXPECT_EQ(steps(), "A[Hello]");
  EXPECT_EQ(splitconcatenated(cat, "Hello"), "@Hello@");
  // A blank text comes back unchanged and reports no step at all, though its sample data still has
  // the opening "@".
  EXPECT_EQ(convert(" \t "), " \t ");
  EXPECT_EQ(steps(), "");
  EXPECT_EQ(splitconcatenated(cat, "  "), "@");
}

TEST_F(Convert, ElementsDisplayAndSampleData) {
  struct Case {
    const char* why;
    std::string text, display, steps, sample;
  };
  // In the sample data an element is its field, width, length and format, in that order. The macro
  // has the format first: "&FW:9:12:3" becomes "$finwidth:12:3:9". A format character that lacks
  // the mark, as in "L" followed by " x", is plain text and leaves the format blank.
  const Case cases[] = {
      {"one macro", M("O"), "{Order Number}", "C[Order Number]D[1|]", "@$order:1:18:@"},
      {"a piece then a macro", "Coil " + M("C"), "Coil {Coil Number}", "B[Coil ]C[Coil Number]D[2|]",
       "@Coil @$invcoil:1:16:@"},
      {"a blank piece between macros is dropped", M("O") + " " + M("M"), "{Order Number}{Material}",
       "C[Order Number]C[Material]D[2|]", "@$order:1:18:@$material:1:20:@"},
      {"a trailing piece stays pending", M("C") + " end", "{Coil Number} end", "C[Coil Number]B[ end]D[2| end]",
       "@$invcoil:1:16:@ end@"},
      {"a trailing blank piece ends the walk", M("C") + "\t", "{Coil Number}", "C[Coil Number]D[1|]", "@$invcoil:1:16:@"},
      {"length with format and parameters", M("L08:2"), "{Length in Decimal inches8:2}", "C[Length]D[1|]",
       "@$length:8:2:0@"},
      {"feet and fractional inches", M("L1"), "{Length in Feet, fractional inches}", "C[Length]D[1|]",
       "@$length:14:3:1@"},
      {"an unmarked format character", M("L") + " x", "{Length in Controller Format}x",
       "C[Length]B[x]D[2|x]", "@$length:14:3: @x@"},
      {"length at the end", M("L"), "{Length in Controller Format}", "C[Length]D[1|]", "@$length:14:3:@"},
      {"coil length at the end", M("&CL"), "{Coil Length}", "C[Coil Length]D[1|]", "@$l_start:14:3:@"},
      {"metric weight", M("w:4:9:1"), "{Total Weight in Bundle in Kg :9:1}", "C[Total Weight in Bundle]D[1|]",
       "@$ttlweight:9:1:4@"},
      {"pounds normalised", M("w:2"), "{Total Weight in Bundle in pounds }", "C[Total Weight in Bundle]D[1|]",
       "@$ttlweight:9:1:0@"},
      {"gauge number", M("&GA:7"), "{Gauge as gauge}", "C[Gauge]D[1|]", "@$gauge:2:0:7@"},
      {"finished width", M("&FW:9:12:3"), "{Finished Width:12:3}", "C[Finished Width]D[1|]", "@$finwidth:12:3:9@"},
      {"weight drops the rest", M("w9:1") + "tail" + M("O"), "{Total Weight in Bundle in Controller Format}",
       "C[Total Weight in Bundle]D[1|]", "@$ttlweight:9:1:@"},
      {"an unknown & code", M("&ZZ"), "{ERROR! MACRO NOT FOUND}{ERROR! MACRO NOT FOUND}",
       "C[ERROR! MACRO NOT FOUND]C[ERROR! MACRO NOT FOUND]D[2|]", "@ERROR!:1:1:@ERROR!:1:1:@"},
      {"spaces", M(" ") + "  X", "{3 Spaces}X", "C[3 Spaces]B[X]D[2|X]", "@SPACE:3@X@"},
      {"one space", M(" ") + M("O"), "{1 Space}{Order Number}", "C[1 Space]C[Order Number]D[2|]",
       "@SPACE:1@$order:1:18:@"},
      {"rotation", M("r90") + "x" + M("O"), "{Item Rotation:90xO}",
       "C[Item Rotation:90xO]D[1|]", "@ERROR!:90:1:@x@$order:1:18:@"},
      {"print delimiter", M("\x04"), "{Print Delimiter}", "C[Print Delimiter]D[1|]", "@ERROR!:1:1:@"},
      {"box", M("&BX"), "{Box}", "C[Box]D[1|]", "@box@"},
      {"user field with a suffix", M("&O13:2"), "{Orders User13:2}", "C[Orders User1]D[1|]", "@$orduser1:3:2:@"},
      {"bundle count by order", M("&TB:0"), "{Bundle Count by Order Number}", "C[Bundle Count]D[1|]", "@$bndcount:1:3:0@"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(convert(k.text), k.display) << k.why;
    EXPECT_EQ(steps(), k.steps) << k.why;
    // The sample data comes from the text itself and not from the conversion above, so the two
    // results can differ, as they do for the rotation.
    EXPECT_EQ(splitconcatenated(cat, k.text), k.sample) << k.why;
  }
}

TEST_F(Convert, ElementValues) {
  struct Case {
    std::string text, code, format, poswidth, length, sampdata;
  };
  // The format is not simply copied: "&WI:5" is stored as 4 and "w:2" as 0. A code that takes no
  // such parameters keeps them together: "B:1:2:3" has no width and the length "1:2:3".
  const Case cases[] = {
      {M("O"), "O", "", "1", "18", "$order"},
      {M("L1"), "L", "1", "14", "0", "$length"},
      {M("w:4:9:1"), "w", "4", "9", "1", "$ttlweight"},
      {M("w:2"), "w", "0", "9", "1", "$ttlweight"},
      {M("&GA:7"), "&GA", "7", "2", "0", "$gauge"},
      {M("&FW:9:12:3"), "&FW", "9", "12", "3", "$finwidth"},
      {M("&WI:5"), "&WI", "4", "6", "3", "$width"},
      {M("  "), "SP", "", "2", "1", ""},
      {M("r90"), "r", "", "0", "0", ""},
      {M("\x04"), "\x04", "", "1", "1", ""},
      {M("&LN"), "&LN", "", "0", "0", "line"},
      {M("B:1:2:3"), "B", "", "", "1:2:3", "$bundle"},
      {M("Q5"), "Q", "", "5", "0", "$qty"},
  };
  for (const Case& k : cases) {
    convert(k.text);
    // An assertion that stops the test, because the next line reads the first element.
    ASSERT_EQ(elements.size(), 1u) << k.text;
    const MacroElement& e = elements[0];
    EXPECT_EQ(e.code, k.code) << k.text;
    EXPECT_EQ(e.format, k.format) << k.text;
    EXPECT_EQ(e.poswidth, k.poswidth) << k.text;
    EXPECT_EQ(e.length, k.length) << k.text;
    EXPECT_EQ(e.sampdata, k.sampdata) << k.text;
  }
}

TEST_F(Convert, TheHostMayRenameAndReEnterAtStepD) {
  std::vector<std::string> second;
  const std::string text = M("C");
  const std::string display = convertmacro(cat, text, false, [&](char step, MacroStep& s) {
    // The host starts a second pass inside the callback of the first. The two must not disturb
    // each other, so the outer display text stays "{Coil}".
    if (step == 'D')
      convertmacro(cat, s.text, true, [&](char inner, MacroStep& t) {
        // Stored before the suffix is added, so it shows the caption as the second pass delivers
        // it: from the catalogue, without the host's "Coil".
        second.push_back(std::string(1, inner) + t.element.caption);
        t.element.caption += "02";
      });
    // "C" comes before "D", so this new caption is already set when the second pass starts.
    if (step == 'C') s.element.caption = "Coil";
  });
  EXPECT_EQ(display, "{Coil}");
  EXPECT_EQ(second, (std::vector<std::string>{"GCoil Number"}));
  // The second pass alone names its pieces "E" and calls no "D".
  std::string letters;
  const std::string again = convertmacro(cat, "a" + M("O") + "b", true, [&](char step, MacroStep& s) {
    letters += step;
    // A caption changed in the second pass also goes into the text which that pass returns.
    if (step == 'G') s.element.caption = "Order";
  });
  EXPECT_EQ(letters, "EGE");
  EXPECT_EQ(again, "a{Order}b");
}

TEST_F(Convert, TheDisplayTextIsCutAt254) {
  const std::string longText = std::string(300, 'x');
  EXPECT_EQ(convert(longText).size(), 254u);
  // The cut falls inside the 280 plain characters, so nothing of the macro's caption is left.
  EXPECT_EQ(convert(std::string(280, 'y') + M("O")), std::string(254, 'y'));
  // 300 characters and the "@" on either side make 302.
  EXPECT_EQ(splitconcatenated(cat, longText).size(), 302u);  // the sample data is whole
}

}  // namespace
}  // namespace vy::labels
