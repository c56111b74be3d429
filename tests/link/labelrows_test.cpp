// Rows of a coil label's element list, appended step by step as the conversion reports pieces.
#include <gtest/gtest.h>

#include "link/labelrows.h"
#include "platform/text/text.h"

namespace vy::link {
namespace {

// FLENGTH is a character field of width 3, so lengths are kept as right-aligned text such as "
// 4". MACCODE has only three characters, which limits how a running number can be written into it.
const std::vector<table::FieldDef> kTextList = {
    {"MACNAME", 'C', 30},  {"MACCODE", 'C', 3},   {"SELECTOR", 'C', 6}, {"SEQUENCE", 'N', 2},
    {"POSWIDTH", 'C', 3},  {"FLENGTH", 'C', 3},   {"LFORMAT", 'C', 1},  {"PRINTTXT", 'C', 50},
    {"LABLRECN", 'N', 5},  {"XCOORD", 'N', 8, 3}, {"YCOORD", 'N', 8, 3}, {"FONT", 'C', 2},
    {"SIZE", 'N', 2},      {"H_MUL", 'N', 3},     {"V_MUL", 'N', 3},    {"BC_HIEGHT", 'N', 8, 3},
    {"ROTATION", 'C', 4},  {"SAMPDATA", 'C', 250}};

class LabelRows : public testing::Test {
 protected:
  // The row values are given by position: 7 ends up in LABLRECN, 1.25 and 0.5 are the coordinates,
  // 0.375 is BC_HIEGHT and "SEL1" the selector. A change in the order of the struct's members
  // would shift them silently.
  LabelRows() : list_(s_.createCursor("textlist", kTextList)) {
    c_.row = {7, 1.25, 0.5, "2", 10, 1, 2, 0.375, "090\xb0", "SEL1"};
    // The marks around the text show in SAMPDATA that the value went through this callback, and
    // with which text.
    c_.splitconcatenated = [](const std::string& m) { return "@" + m + "@"; };
  }

  // The rows as "name|code|sequence|printtxt|flength|selector".
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    for (list_.goTop(); !list_.eof(); list_.skip()) {
      auto f = [&](const char* name) { return text::rtrim(list_.field(name).asText()); };
      // FLENGTH is the one field left untrimmed, so that its leading blanks are compared too.
      out.push_back(f("MACNAME") + "|" + f("MACCODE") + "|" +
                    std::to_string(static_cast<int>(list_.field("SEQUENCE").asNumber())) + "|" +
                    f("PRINTTXT") + "|" + list_.field("FLENGTH").asText() + "|" + f("SELECTOR"));
    }
    return out;
  }

  // The session has to be declared before the list, because list_ is bound to a cursor that s_
  // creates in the constructor's initializer list.
  table::Session s_;
  table::WorkArea& list_;
  MacroContext c_;
};

TEST_F(LabelRows, NamesAndCodesOfTheRows) {
  struct Case {
    const char* what;
    std::vector<std::string> before;  // codes of rows already in the list
    const char* step;
    std::function<void(MacroContext&)> set;
    std::string want;  // the appended row; empty: none
  };
  auto message = [](const char* m) { return [m](MacroContext& c) { c.message = m; }; };
  auto macro = [](const char* code, const char* name) {
    return [code, name](MacroContext& c) {
      c.macro = {code, name, "1", " 12", "L", "$coil"};
    };
  };
  // The number in a name comes from the codes already listed. With TX1 and CN present, step E
  // finds one text row and makes Text02 with code TX2, while step A keeps TX1 and numbers only the
  // name. The tenth text gets TXA, as TX10 would not fit the field. "Wt: " has length 4: the blank
  // counts, though rows() trims it from the print text.
  const Case cases[] = {
      {"plain text", {}, "A", message("Coil"), "Text01|TX1|1|Coil|  4|"},
      {"plain text after a text row", {"TX1"}, "A", message("Coil"), "Text02|TX1|1|Coil|  4|"},
      {"logo font", {"TX1"}, "A",
       [](MacroContext& c) { c.message = "QEL"; c.row.font = "Y "; }, "Logo Text|LG1|1|QEL|  3|"},
      {"literal of the second pass", {"TX1", "CN"}, "E",
       [](MacroContext& c) { c.literal = "Wt: "; c.sequence = 4; }, "Text02|TX2|5|Wt:|  4|"},
      {"tenth literal", {"TX1", "TX2", "TX3", "TX4", "TX5", "TX6", "TX7", "TX8", "TX9"}, "E",
       [](MacroContext& c) { c.literal = "x"; }, "Text10|TXA|1|x|  1|"},
      {"first macro of its code", {"TX1"}, "G", macro("CN", "Coil Number"),
       "Coil Number|CN|1|| 12|SEL1"},
      {"second macro of its code", {"CN", "TX1"}, "G", macro("CN", "Coil Number"),
       "Coil Number02|CN|1|| 12|SEL1"},
      {"third macro of its code", {"CN", "CN"}, "G", macro("CN", "Coil Number"),
       "Coil Number03|CN|1|| 12|SEL1"},
      {"literal and macro: one string row", {}, "D",
       [](MacroContext& c) {
         c.message = "No. {CN}";
         c.converted = "No. {Coil Number}";
         c.pieces = 2;
       },
       "String01|%CS|1|No. {Coil Number}|  0|SEL1"},
      {"string row after another", {"%CS"}, "D",
       [](MacroContext& c) {
         c.pieces = 3;
         // FLENGTH of a string row is the length of the literal alone: 3 for " lb", and 0 in the
         // case before, where no literal is set.
         c.literal = " lb";
         c.converted = "{A} {B} lb";
       },
       "String02|%CS|1|{A} {B} lb|  3|SEL1"},
      {"first pass of a literal", {}, "B", message("x"), ""},
      {"first pass of a macro", {}, "C", message("x"), ""},
      {"F", {}, "F", message("x"), ""},
      {"no step", {}, "", message("x"), ""},
  };
  // Each case works on a copy of the context and an emptied list, so neither counters nor rows
  // pass from one case to the next.
  for (const Case& k : cases) {
    list_.zap();
    for (const std::string& code : k.before)
      list_.append({{"MACCODE", Value::text(code)}, {"MACNAME", Value::text("old")}});
    MacroContext c = c_;
    k.set(c);
    macrospecial(list_, k.step, c);
    std::vector<std::string> all = rows();
    // This must be an ASSERT: back() on an empty list would be undefined.
    ASSERT_EQ(all.size(), k.before.size() + (k.want.empty() ? 0 : 1)) << k.what;
    if (!k.want.empty()) {
      EXPECT_EQ(all.back(), k.want) << k.what;
    }
  }
}

// A string row raises both counters, the sequence from 3 to 4 and the selected count from 1 to 2,
// and stores the new sequence. The steps after it go on with the same context, so their rows get
// 5, 6 and 7.
TEST_F(LabelRows, RowsCarryTheLabelRowAndMoveTheCounters) {
  c_.message = "No. {CN}";
  c_.converted = "No. {Coil Number}";
  c_.pieces = 2;
  c_.sequence = 3;
  c_.selected = 1;
  macrospecial(list_, "D", c_);
  EXPECT_EQ(c_.sequence, 4);
  EXPECT_EQ(c_.selected, 2);
  list_.goTop();
  EXPECT_EQ(list_.field("SEQUENCE").asNumber(), 4);
  EXPECT_EQ(list_.field("LABLRECN").asNumber(), 7);
  EXPECT_DOUBLE_EQ(list_.field("XCOORD").asNumber(), 1.25);
  EXPECT_DOUBLE_EQ(list_.field("BC_HIEGHT").asNumber(), 0.375);
  EXPECT_EQ(list_.field("ROTATION").asText(), "090\xb0");
  EXPECT_EQ(text::rtrim(list_.field("SAMPDATA").asText()), "@No. {CN}@");

  c_.literal = "lb";
  macrospecial(list_, "E", c_);  // a text row keeps no selector and no selected count
  EXPECT_EQ(c_.sequence, 5);
  EXPECT_EQ(c_.selected, 2);
  EXPECT_EQ(rows().back(), "Text01|TX1|5|lb|  2|");

  c_.macro = {"CN", "Coil Number", "1", " 12", "L", "$coil"};
  c_.literal.clear();
  macrospecial(list_, "G", c_);
  // The second call finds the CN row of the first one and therefore adds the suffix 02.
  macrospecial(list_, "G", c_);
  EXPECT_EQ(c_.macro.name, "Coil Number02");  // the context's name takes the suffix too
  EXPECT_EQ(rows().back(), "Coil Number02|CN|7|| 12|SEL1");
}

TEST_F(LabelRows, OnePieceOrNoneRunsTheSecondPass) {
  std::vector<std::string> passes;
  c_.message = "{CN}";
  c_.pieces = 1;
  // The callback runs inside step D and works on the same context and list. It fills in the macro
  // and appends the row through step G, as D adds no row of its own for a single piece.
  c_.second_pass = [&](const std::string& m) {
    passes.push_back(m);
    c_.macro = {"CN", "Coil Number", "1", " 12", "", "$coil"};
    macrospecial(list_, "G", c_);
  };
  macrospecial(list_, "D", c_);
  EXPECT_EQ(passes, std::vector<std::string>{"{CN}"});
  EXPECT_EQ(rows(), std::vector<std::string>{"Coil Number|CN|1|| 12|SEL1"});
  EXPECT_EQ(c_.selected, 0);
}

}  // namespace
}  // namespace vy::link
