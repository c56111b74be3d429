// The punches of one drawing: round holes, square punches and the notches of the outline
// (dxfnotch.cpp), each matched to a tool of the part type and placed as a punch row with an
// x offset from the part's reference end and a y offset by the type's y-reference rule;
// a feature that finds no tool, or lies off the part, becomes a bad punch. Then the print
// tool rows and the short-part row.
//
// Every coordinate is rounded to 4 decimals and compared exactly in those units. The lines
// and circles come in the part's frame: x along the part from its left end, y across it from
// its bottom edge. The searches use ordered sets and point maps, so a drawing of n lines
// takes O(n log n).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "imports/dxfreader.h"

namespace vy::imports::dxf {

// Kinds of `tool_def` rows, and of bad punches (9: the part's dimensions).
enum Kind : int { kRoundHole = 1, kSquare = 2, kEndNotch = 3, kVNotch = 4, kUNotch = 5, kPrintTool = 6, kDimensions = 9 };
// Notch codes: where a notch lies.
enum NotchCode : int { kLeftEnd = 1, kRightEnd = 2, kTopEdge = 4, kBottomEdge = 5 };

// A row of `tool_def`.
struct ToolDef {
  std::string type;
  int rectype = 0, notch = 0, holecnt = 0, tool = 0;
  double min_y = 0, max_y = 0, min_dia = 0, max_dia = 0, holespace = 0, x_offset = 0;
  bool ignore = false;
};

// An output row, the part-in file's layout.
struct PunchRow {
  std::string part_num;
  double length = 0;
  std::string option;
  int tool = 0, reference = 0, y_ref = 0;
  double offset = 0, y_offset = 0;
  bool permanent = false;
};

struct BadPunch {
  double x = 0, y = 0, radius = 0;
  int kind = 0, notch = 0, y_ref = 0;
  std::string note;  // kind 9: what was wrong ("" = the dimensions)
};

// The log line of a bad punch (without its leading CR).
std::string bad_punch_line(const BadPunch& b);

// What the conversion knows of the part when it asks for its punches.
struct PartFrame {
  double length = 0, width = 0, centre = 0;
  int reference = 0;   // the x reference written: 0 or 1
  int flip = 0;        // the type's reference when 3 or more, else 0
  int y_ref_code = 0;  // the type's y reference, 0 to 3
  std::string part_num, option = "R";
  bool permanent = false;      // of the part's rows
  bool run_permanent = false;  // the run's flag, for the default print tool
  bool print_tool = false;     // the run's print-tool flag
  bool short_part = false;
  bool brenol = false;
  double print_offset = 3.094;
  std::vector<Line> lines;      // every LINE, moved and oriented
  std::vector<Circle> circles;  // the CIRCLEs on "TOOL"
  std::vector<ToolDef> tools;   // the type's rows, in the order of the tag `holecnt`
};

// A found feature on its way to a punch row or a bad punch.
struct Feature {
  double x = 0, y = 0;  // position; for notches the measured y
  double radius = 0;    // round holes
  bool bottom = false;  // notches: at the bottom edge
  bool has_tool = false, ignored = false;
  int tool = 0, reference = 0, y_ref_code = 0, notch = 0;
  double punch_y = 0;
};

// Units of 0.0001, in which coordinates compare.
inline int64_t ticks(double v) { return static_cast<int64_t>(std::llround(v * 10000)); }

// The square figures of the TOOL lines: one centre per figure of connected lines.
std::vector<Feature> square_figures(const std::vector<Line>& lines);

class Recognition {
 public:
  explicit Recognition(const PartFrame& part) : p_(part) {}
  // End, V, corner and U notches, then round holes and square punches.
  void features();
  // The print tool rows, the default print tool and the short-part row.
  void print_rows();

  std::vector<PunchRow> rows;
  std::vector<BadPunch> bad;
  // Every feature placed or found bad, of every kind, in the order placed.
  struct Found {
    int kind;
    Feature feature;
  };
  std::vector<Found> found;

 private:
  friend class NotchFinder;
  const PartFrame& p_;

  void holes();
  void squares();
  void notches();
  // Gives `row`'s tool to the features it takes; `hit` adds the notch code and punch y.
  void give(std::vector<Feature>& fs, const ToolDef& row, const std::vector<size_t>& taken, bool descending);
  void assign(Feature& f, const ToolDef& row) const;
  // Punch rows or bad punches of the features, in their order.
  void place(const std::vector<Feature>& fs, int kind);
  void add_row(const Feature& f, double punch_y, int y_ref, double y_offset);
  PunchRow base_row() const;
  double offset_of(double x) const;
  std::vector<const ToolDef*> tools_of(int rectype) const;
  // Tool, offset, y reference and y offset of the rows placed, for the duplicate test.
  std::set<std::tuple<int, int64_t, int, int64_t>> placed_;
};

}  // namespace vy::imports::dxf
