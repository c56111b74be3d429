// The reader of DXF drawings: the LINE and CIRCLE entities of an ASCII DXF text.
//
// The text is read as strict pairs of lines, a group code and its value; a code line that is
// not a number, or a code without its value, makes the drawing unreadable. Every section is
// walked alike: entities inside block definitions count, block references are not expanded,
// and every other entity type and every group code but 8 (layer), 10/20 (first point),
// 11/21 (second point), 40 (radius) and 50/51 (an arc's angles) is passed over. Circles are
// kept only on the layer "TOOL", and so are arcs of a full turn, which are the round holes
// they draw; other arcs are not read. Lines are kept on every layer. Numbers are the number at
// the start of the value (0 when there is none), rounded to 4 decimals.
//
// A drawing must have its end: the end-of-file pair ("0", "EOF"), where reading stops, or the
// end of its entities section. A text that stops before either (a file cut short) is
// unreadable, so that no part is made of the entities that happen to come before the cut.
#pragma once

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vy::imports::dxf {

// A coordinate as the conversion holds it.
inline double round4(double v) { return std::round(v * 10000) / 10000; }

struct Line {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  std::string layer;  // in capitals, at most 20 characters
};

struct Circle {
  double x = 0, y = 0, radius = 0;
};

struct Drawing {
  std::vector<Line> lines;
  std::vector<Circle> circles;  // on the layer "TOOL"
  bool finite = true;           // false: a number could not be held (infinite or not a number)
};

struct ReadError {
  size_t line = 0;         // 1-based line of the code that could not be read
  bool cut_short = false;  // the text ends before the drawing's end
};

// The drawing of a DXF text, or the line where its pairs break.
std::optional<Drawing> read_drawing(std::string_view text, ReadError* error = nullptr);

// The number at the start of a value (blanks before it allowed); 0 when there is none.
double leading_number(std::string_view value);

}  // namespace vy::imports::dxf
