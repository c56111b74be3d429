// Punch and notch recognition on parts in their frame: tool matching, multi-hole hits, the
// y-reference rule, offsets by the x reference, print and short-part rows, and the notch
// drawings of make_drawings.py read, oriented and recognised.
#include "imports/dxfpunch.h"

#include <gtest/gtest.h>

#include <fstream>

#include "imports/dxfconvert.h"

namespace vy::imports::dxf {
namespace {

// Builds a tool row from just the columns a test cares about; the rest keep the defaults of
// ToolDef. A name not listed below is ignored without notice, so a misspelt column shows only as a
// row that takes the wrong holes.
ToolDef row(int rectype, int tool, std::vector<std::pair<const char*, double>> values = {}) {
  ToolDef t;
  t.rectype = rectype, t.tool = tool;
  for (const auto& [name, v] : values) {
    const std::string n = name;
    if (n == "min_y") t.min_y = v;
    if (n == "max_y") t.max_y = v;
    if (n == "min_dia") t.min_dia = v;
    if (n == "max_dia") t.max_dia = v;
    if (n == "holecnt") t.holecnt = static_cast<int>(v);
    if (n == "holespace") t.holespace = v;
    if (n == "notch") t.notch = static_cast<int>(v);
    if (n == "x_offset") t.x_offset = v;
    if (n == "ignore") t.ignore = v != 0;
  }
  return t;
}

PartFrame part(double length, double width, int reference = 1, int y_ref_code = 0) {
  PartFrame p;
  p.length = length, p.width = width;
  // Half the width, rounded up at the fifth decimal: 12.6202 gives 6.310149 and then 6.31015, and
  // 2 gives 1.00005. A hole at exactly half the width therefore lies just below the centre line.
  p.centre = std::round((width / 2 + 0.000049) * 100000) / 100000;
  // The type's references 1 and from 4 up are written as 0; 0, 2 and 3 are written as 1. From 3 up
  // the value is also kept in flip.
  p.reference = reference == 1 || reference >= 4 ? 0 : 1;
  p.flip = reference >= 3 ? reference : 0;
  p.y_ref_code = y_ref_code;
  p.part_num = "P";
  return p;
}

// Runs the recognition of holes, figures and notches only. Print and short-part rows come from
// print_rows, which the tests call themselves.
Recognition recognised(const PartFrame& p) {
  Recognition r(p);
  r.features();
  return r;
}

// The fields of a punch row that the tests compare. Lengths are compared in ticks, so the last
// bits of a floating-point result do not matter, and a reference of -1 on either side matches any
// other.
struct Op {
  int tool;
  double offset;
  int y_ref;
  double y_offset;
  int reference = -1;  // -1: not compared
  friend bool operator==(const Op& a, const Op& b) {
    return a.tool == b.tool && ticks(a.offset) == ticks(b.offset) && a.y_ref == b.y_ref &&
           ticks(a.y_offset) == ticks(b.y_offset) && (a.reference < 0 || b.reference < 0 || a.reference == b.reference);
  }
  friend std::ostream& operator<<(std::ostream& o, const Op& op) {
    return o << "{" << op.tool << " " << op.offset << " " << op.y_ref << " " << op.y_offset << " ref " << op.reference << "}";
  }
};
std::vector<Op> ops(const Recognition& r) {
  std::vector<Op> out;
  for (const PunchRow& p : r.rows) out.push_back({p.tool, p.offset, p.y_ref, p.y_offset, p.reference});
  return out;
}

TEST(DxfPunches, YReferenceByTheCentreLine) {
  PartFrame p = part(100, 2, 1, 1);
  p.circles = {{30, 0.8, 0.25}, {40, 1.0, 0.25}, {50, 1.5, 0.25}};
  // The centre line is at 1.00005. The hole at 0.8 is 0.2 below it, code 2, and the one at 1.5 is
  // 0.5 above it, code 1. The hole at 1.0 falls on the lower side with the distance 0.
  p.tools = {row(kRoundHole, 10, {{"min_dia", 0.5}, {"max_dia", 0.5}, {"min_y", 5}, {"max_y", 6}})};
  // The row's y range is not asked for when the type has a y reference.
  EXPECT_EQ(ops(recognised(p)), (std::vector<Op>{{10, 30, 2, 0.2}, {10, 40, 2, 0}, {10, 50, 1, 0.5}}));
}

TEST(DxfPunches, TheLastRowThatTakesAHoleGivesItsToolAndCirclesOnTopOfEachOtherAreOnePunch) {
  PartFrame p = part(100, 5);
  p.circles = {{20, 2, 0.25}, {20, 2, 0.25}, {70, 3, 0.25}};
  p.tools = {row(kRoundHole, 10, {{"min_dia", 0.5}, {"max_dia", 0.5}, {"max_y", 5}}),
             row(kRoundHole, 11, {{"min_dia", 0.4}, {"max_dia", 0.6}, {"max_y", 5}})};
  // Both rows take the diameter 0.5, and the later one, tool 11, wins although its range is wider.
  // The two circles at 20 leave one row.
  EXPECT_EQ(ops(recognised(p)), (std::vector<Op>{{11, 20, 0, 0}, {11, 70, 0, 0}}));
}

TEST(DxfPunches, OneHitOfAMultiHoleToolPunchesTheHolesWithinItsSpace) {
  PartFrame p = part(100, 5);
  // Out of order on purpose: the holes at 10, 11 and 12 have to be brought together whatever their
  // order in the drawing.
  p.circles = {{12, 2, 0.1}, {10, 2, 0.1}, {20, 2, 0.1}, {11, 2, 0.1}};
  p.tools = {row(kRoundHole, 7, {{"min_dia", 0.2}, {"max_dia", 0.2}, {"max_y", 5}, {"holecnt", 3}, {"holespace", 2}})};
  const Recognition r = recognised(p);
  // The hit is placed at its first hole, 10, and reaches 2 further, to 12, which makes up the
  // three holes. The hole at 20 has no partners within that space and is reported as bad instead
  // of being punched with a part of the tool.
  EXPECT_EQ(ops(r), (std::vector<Op>{{7, 10, 0, 0}}));
  ASSERT_EQ(r.bad.size(), 1u);
  EXPECT_EQ(bad_punch_line(r.bad[0]), "Invalid circle punch at (20.000,2.000)  diameter 0.200");
}

TEST(DxfPunches, OffsetsByTheTypesXReference) {
  struct Case {
    int reference, written;
    double offset;
  };
  // The hole is 30 from the left of a part 100 long, so measuring from the right gives 70.
  // References 2 and 3 are both written as 1, yet only 2 gives 70; 3 keeps 30, as its kept flip
  // value tells it apart.
  for (const Case& c : {Case{0, 1, 70}, Case{1, 0, 30}, Case{2, 1, 70}, Case{3, 1, 30}, Case{4, 0, 30}}) {
    PartFrame p = part(100, 5, c.reference);
    p.circles = {{30, 2, 0.25}};
    p.tools = {row(kRoundHole, 10, {{"min_dia", 0.5}, {"max_dia", 0.5}, {"max_y", 5}})};
    EXPECT_EQ(ops(recognised(p)), (std::vector<Op>{{10, c.offset, 0, 0, c.written}})) << "reference " << c.reference;
  }
}

TEST(DxfPunches, ASquareFigureIsPunchedAtItsCentreWhateverItsSize) {
  // The sides come in mixed order and direction and on two layers that begin with TOOL; they still
  // have to close to one figure. The line on SHAPE belongs to the outline and must not count.
  std::vector<Line> lines = {{2, 1, 3, 1, "TOOL"}, {3, 2, 2, 2, "TOOL1"}, {3, 1, 3, 2, "TOOL"}, {2, 2, 2, 1, "TOOL"},
                             {9, 1, 9, 4, "SHAPE"}};
  const std::vector<Feature> figures = square_figures(lines);
  ASSERT_EQ(figures.size(), 1u);
  EXPECT_DOUBLE_EQ(figures[0].x, 2.5);
  EXPECT_DOUBLE_EQ(figures[0].y, 1.5);

  PartFrame p = part(10, 5, 1, 2);
  p.lines = lines;
  p.tools = {row(kSquare, 20, {{"min_y", 1}, {"max_y", 2}})};
  // The type's y reference 2 measures from the top edge and is written as code 3: 5 - 1.5 = 3.5.
  EXPECT_EQ(ops(recognised(p)), (std::vector<Op>{{20, 2.5, 3, 3.5}}));
  // The figure reaches up to y 2, but its centre at 1.5 is now below the range, so the row no
  // longer takes it.
  p.tools[0].min_y = 1.6;  // the centre's y is compared
  const Recognition r = recognised(p);
  ASSERT_EQ(r.bad.size(), 1u);
  EXPECT_EQ(bad_punch_line(r.bad[0]), "Invalid Square punch at (2.500,1.500)");
}

TEST(DxfPunches, AYReferenceWithoutAPartWidthAndAHoleOffThePartAreBad) {
  PartFrame p = part(10, 0, 1, 1);
  p.circles = {{5, 0, 0.25}};
  p.tools = {row(kRoundHole, 10, {{"min_dia", 0.5}, {"max_dia", 0.5}})};
  const Recognition r = recognised(p);
  ASSERT_EQ(r.bad.size(), 1u);
  // The row does take this hole by its diameter. It is bad because a distance from the centre line
  // means nothing when the width is 0, and the line says so.
  EXPECT_EQ(bad_punch_line(r.bad[0]), "Invalid Y reference at (5.000,0.000)  diameter 0.500 no part width specified");
  PartFrame q = part(10, 5);
  q.circles = {{12, 1, 0.25}};
  q.tools = {row(kRoundHole, 10, {{"min_dia", 0.5}, {"max_dia", 0.5}, {"max_y", 5}})};
  const Recognition off = recognised(q);
  ASSERT_EQ(off.bad.size(), 1u);  // no row takes a hole off the part
  EXPECT_EQ(bad_punch_line(off.bad[0]), "Invalid circle punch at (12.000,1.000)  diameter 0.500");
}

TEST(DxfPunches, PrintToolsAndTheShortPartRowComeLast) {
  PartFrame p = part(100, 5);
  p.print_tool = true;
  p.run_permanent = true;
  Recognition r(p);
  // Called without features, so the rows hold nothing but what the print step adds.
  r.print_rows();
  ASSERT_EQ(r.rows.size(), 1u);  // the default print tool
  EXPECT_EQ(r.rows[0].tool, 100);
  EXPECT_DOUBLE_EQ(r.rows[0].offset, 3.094);
  EXPECT_EQ(r.rows[0].option, "");
  EXPECT_TRUE(r.rows[0].permanent);

  p = part(100, 5, 0);
  p.short_part = true;
  p.tools = {row(kPrintTool, 31, {{"x_offset", 5}}), row(kPrintTool, 32), row(kEndNotch, 50, {{"notch", 3}})};
  Recognition s(p);
  s.print_rows();
  // Reference 0 measures from the other end: 100 - 5 = 95 for tool 31. Tool 32 has no x_offset and
  // gets the default 3.094, hence 96.906. The end notch row with notch 3 is the short part's row
  // and stands last, at offset 0.
  EXPECT_EQ(ops(s), (std::vector<Op>{{31, 95, 0, 0, 1}, {32, 96.906, 0, 0, 1}, {50, 0, 0, 0, 1}}));
  EXPECT_EQ(s.rows[0].option, "R");
}

// The notch drawings of make_drawings.py, read and oriented as the conversion does.
PartFrame drawn(const std::string& name, double nominal_width, int reference = 1, int y_ref = 3) {
  std::ifstream in(VY_DRAWINGS "/" + name, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  // value() throws when the drawing is missing or unreadable, so the test fails here instead of
  // going on with an empty part.
  Drawing d = read_drawing(text).value();
  // Works on the drawing itself and gives the length and width of the turned part, so the lines
  // and circles may be taken from it only after this call.
  const Orientation o = orient(d, nominal_width, 1.673);
  PartFrame p = part(o.length, o.width, reference, y_ref);
  p.lines = d.lines;
  p.circles = d.circles;
  return p;
}

// A notch as it was recognised, before it is turned into a row: code tells the end or edge it lies
// at, and punch_y is still measured from the bottom edge, whatever the type's y reference.
struct Notch {
  int kind, tool, code;
  double x, punch_y;
  friend bool operator==(const Notch& a, const Notch& b) {
    return a.kind == b.kind && a.tool == b.tool && a.code == b.code && ticks(a.x) == ticks(b.x) && ticks(a.punch_y) == ticks(b.punch_y);
  }
  friend std::ostream& operator<<(std::ostream& o, const Notch& n) {
    return o << "{kind " << n.kind << " tool " << n.tool << " code " << n.code << " x " << n.x << " y " << n.punch_y << "}";
  }
};
std::vector<Notch> notches(const Recognition& r) {
  std::vector<Notch> out;
  for (const Recognition::Found& f : r.found)
    out.push_back({f.kind, f.feature.tool, f.feature.notch, f.feature.x, f.feature.punch_y});
  return out;
}

TEST(DxfNotches, EndVAndUNotchesGetTheirToolsCodesAndPunchY) {
  PartFrame p = drawn("notches.dxf", 10);
  ASSERT_DOUBLE_EQ(p.length, 100);
  p.tools = {row(kEndNotch, 40, {{"notch", 1}}), row(kEndNotch, 41, {{"notch", 2}}),
             row(kVNotch, 50, {{"min_y", 1.9}, {"max_y", 2.1}}), row(kUNotch, 60, {{"min_y", 7.9}, {"max_y", 8.1}})};
  const Recognition r = recognised(p);
  EXPECT_TRUE(r.bad.empty());
  // The rows of V and U notches are chosen by the y of the notch's inner end, near 2 and near 8.
  // The punch goes halfway from there to the edge: 1 for the lower notch, (8 + 10) / 2 = 9 for the
  // upper one.
  EXPECT_EQ(notches(r), (std::vector<Notch>{{kEndNotch, 40, kLeftEnd, 0, 0},
                                            {kEndNotch, 41, kRightEnd, 100, 0},
                                            {kVNotch, 50, kBottomEdge, 21, 1},
                                            {kUNotch, 60, kTopEdge, 59, 9}}));
  // End notches carry no y reference; the others the type's (3: y from the bottom edge).
  EXPECT_EQ(ops(r), (std::vector<Op>{{40, 0, 0, 0}, {41, 100, 0, 0}, {50, 21, 4, 1}, {60, 59, 4, 9}}));
}

TEST(DxfNotches, NotchesNoRowTakesAreBadByTheirEndOrEdge) {
  PartFrame p = drawn("notches.dxf", 10);
  // Only the right end has a row, so the other three notches of the same drawing must each be
  // reported.
  p.tools = {row(kEndNotch, 41, {{"notch", 2}})};
  const Recognition r = recognised(p);
  std::vector<std::string> lines;
  for (const BadPunch& b : r.bad) lines.push_back(bad_punch_line(b));
  EXPECT_EQ(lines, (std::vector<std::string>{"Invalid end punch  Left Edge", "Invalid V notch punch  Bottom Edge at (21.000)",
                                             "Invalid U notch punch  Top Edge at (59.000)"}));
}

TEST(DxfNotches, AnEndNotchJustOffTheEndIsTakenAndPunchedAtTheEnd) {
  PartFrame p = part(100, 10);
  // The end line runs from 3 to 7 on a part 10 wide, which makes it a notched end, and it stands
  // 0.0005 inside the part.
  p.lines = {{0.0005, 3, 0.0005, 7, "SHAPE"}, {0.0005, 7, 1, 10, "SHAPE"}};
  p.tools = {row(kEndNotch, 40, {{"notch", 1}})};
  const Recognition r = recognised(p);
  EXPECT_TRUE(r.bad.empty());
  // The offset is that of the end itself and not the 0.0005 of the line.
  EXPECT_EQ(ops(r), (std::vector<Op>{{40, 0, 0, 0}}));
}

TEST(DxfNotches, AVNotchTakesTheRowOfItsDepthAndFlanksThatMissEachOtherAreNoNotch) {
  for (bool reversed : {false, true}) {
    PartFrame p = part(100, 10);
    // The second pair of flanks ends at 61 and 61.0001: that small gap is enough for it to be no
    // notch, and it is not reported as a bad one either.
    p.lines = {{30, 0, 31, 0.55, "SHAPE"}, {31, 0.55, 32, 0, "SHAPE"}, {60, 0, 61, 0.55, "SHAPE"}, {61.0001, 0.55, 62, 0, "SHAPE"}};
    // The notch is 0.55 deep and punched at 0.275. The second row's range holds the punch position
    // but not the depth, so it would win only if the wrong value were compared. Trying both orders
    // shows that the row's place in the table does not decide.
    std::vector<ToolDef> rows = {row(kVNotch, 51, {{"min_y", 0.5}, {"max_y", 0.6}}), row(kVNotch, 52, {{"min_y", 0.2}, {"max_y", 0.3}})};
    if (reversed) std::swap(rows[0], rows[1]);
    p.tools = rows;
    EXPECT_EQ(notches(recognised(p)), (std::vector<Notch>{{kVNotch, 51, kBottomEdge, 31, 0.275}}));
  }
  // At the top edge: apex 1.2 above the bottom, the part being 1.5 wide, punched halfway to the edge.
  PartFrame p = part(100, 1.5, 1, 2);
  p.lines = {{40, 1.5, 41, 1.2, "SHAPE"}, {41, 1.2, 42, 1.5, "SHAPE"}};
  p.tools = {row(kVNotch, 53, {{"min_y", 1}, {"max_y", 1.3}})};
  const Recognition r = recognised(p);
  // Halfway between the apex at 1.2 and the edge at 1.5 is 1.35.
  EXPECT_EQ(notches(r), (std::vector<Notch>{{kVNotch, 53, kTopEdge, 41, 1.35}}));
  // From the top edge, as y reference 2 asks, that is 1.5 - 1.35 = 0.15.
  EXPECT_EQ(ops(r), (std::vector<Op>{{53, 41, 3, 0.15}}));
}

TEST(DxfNotches, ACornerNotchIsAssignedToItsEndAndPunchedThere) {
  PartFrame p = drawn("corner.dxf", 10);
  p.tools = {row(kEndNotch, 70, {{"notch", 1}, {"min_y", 7}, {"max_y", 9}})};
  const Recognition r = recognised(p);
  EXPECT_TRUE(r.bad.empty());
  // A corner is recorded with its edge, not its end, unlike a plain end notch, and it keeps a y of
  // its own. The end shows in x, which is 0 for the left one.
  EXPECT_EQ(notches(r), (std::vector<Notch>{{kEndNotch, 70, kTopEdge, 0, 9}}));
  EXPECT_EQ(ops(r), (std::vector<Op>{{70, 0, 4, 9}}));
  // The same y range but for the right end: the row must be refused by its notch value alone.
  p.tools = {row(kEndNotch, 71, {{"notch", 2}, {"min_y", 7}, {"max_y", 9}})};
  const Recognition none = recognised(p);
  ASSERT_EQ(none.bad.size(), 1u);
  EXPECT_EQ(bad_punch_line(none.bad[0]), "Invalid end corner punch  Left Edge");
}

TEST(DxfNotches, TheBrenolRuleFindsACornerAtEachStepOfTheEnd) {
  PartFrame p = drawn("brenol_corner.dxf", 10);
  p.brenol = true;
  p.tools = {row(kEndNotch, 72, {{"notch", 1}, {"min_y", 1}, {"max_y", 9}})};
  // One end gives two corners, punched at 1 and 9, and the single row takes both, as its y range
  // covers the two of them.
  EXPECT_EQ(notches(recognised(p)), (std::vector<Notch>{{kEndNotch, 72, kBottomEdge, 0, 1}, {kEndNotch, 72, kTopEdge, 0, 9}}));
  // Without the step at its upper end the end gives no corner at all.
  p.lines.erase(std::remove_if(p.lines.begin(), p.lines.end(), [](const Line& l) { return l.y1 == 8 && l.y2 == 8; }),
                p.lines.end());
  // Both corners go, not just the upper one whose step was removed: the lower step alone is not
  // accepted.
  EXPECT_TRUE(notches(recognised(p)).empty());
}

TEST(DxfNotches, AUNotchNeedsItsSecondSideAtTheFloorsFarEnd) {
  PartFrame p = part(100, 10);
  p.tools = {row(kUNotch, 60, {{"min_y", 1}, {"max_y", 3}})};
  p.lines = {{40, 0, 40, 2, "SHAPE"}, {40, 2, 43, 2, "SHAPE"}, {43, 2, 43, 0, "SHAPE"}};
  // The sides at 40 and 43 give the middle 41.5, and the floor at 2 gives the punch y 1, halfway
  // to the bottom edge.
  EXPECT_EQ(notches(recognised(p)), (std::vector<Notch>{{kUNotch, 60, kBottomEdge, 41.5, 1}}));
  // The second side still stands at 43 and only the floor is shorter, so the lines no longer join
  // at that corner.
  p.lines[1].x2 = 42.5;  // the floor ends short of the second side
  EXPECT_TRUE(notches(recognised(p)).empty());
}

}  // namespace
}  // namespace vy::imports::dxf
