// The rows of a coil label's element list (`textlist`) that the label conversion appends while
// it takes a print message apart: `macrospecial`, called with a step letter for each piece.
//
//   "A" a message without macros: one text row of the whole message
//   "D" end of the first pass: one concatenated-string row when there was more than one
//       piece, else the second pass runs and lists the pieces one by one
//   "E" a literal piece of the second pass: a text row;  "G" a macro of the second pass
//   "B", "C", "F" and anything else: nothing
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/table/session.h"

namespace vy::link {

// The label row being converted: what every element row of it shares.
struct LabelRowPlace {
  uint32_t recno = 0;
  double xcoord = 0, ycoord = 0;
  std::string font;
  double size = 0, h_mul = 0, v_mul = 0, bc_hieght = 0;
  std::string rotation;  // the angle in three characters and a degree sign
  std::string selector;
};

struct MacroPiece {
  std::string code, name, poswidth, flength, lformat, sampdata;
};

// What the conversion holds for the step; counters and the macro's name are updated.
struct MacroContext {
  LabelRowPlace row;
  std::string message;    // the whole print message
  std::string literal;    // the plain text found (empty for a macro)
  std::string converted;  // the message with each macro as its description in braces
  MacroPiece macro;
  int pieces = 0;         // found by the first pass
  int sequence = 0;       // of the label's rows so far
  int selected = 0;
  // The message with its pieces split for display (sample data of a string row).
  std::function<std::string(const std::string&)> splitconcatenated;
  // The conversion's second pass over the message (it calls "E" and "G").
  std::function<void(const std::string&)> second_pass;
};

// Appends at most one row to `textlist` and updates the context.
void macrospecial(table::WorkArea& textlist, const std::string& step, MacroContext& c);

}  // namespace vy::link
