// Splits one print message into label rows, one per printed field, with the tag values that
// each command states or carries over from the commands before it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vy::table {
class Table;
}

namespace vy::labels {

struct LabelRow {
  int id = 0;
  double xcoord = 0, ycoord = 0;
  std::string font;
  double size = 0, h_mul = 0, v_mul = 0;
  std::string text;  // macros still in it
  double bc_hieght = 0, rotation = 0;
  bool delimit = false;
  double prntlines = 0;
  std::string bc_font;
  friend bool operator==(const LabelRow&, const LabelRow&) = default;
};

struct LabelLayout {
  double items = 10, firstY = 1.6, step = 0.2;  // the label's item lines
  bool actualSequence = false;                  // a command holds the actual-run-sequence macro
};

struct ParsedLabel {
  std::vector<LabelRow> rows;
  LabelLayout layout;
};

// `firstId` numbers the first command. `printName` and `globalFont` are those of the library
// row, which decide the ink-jet handling.
ParsedLabel parseLabel(std::string_view message, std::string_view printName, std::string_view globalFont,
                       int firstId = 1);

// Fills the `label` table (a private working copy, open exclusively) with the rows of a message:
// emptied first unless appending, ids after the rows there. False, with nothing added and the
// layout untouched, for an empty message.
bool parslbl(table::Table& label, std::string_view message, std::string_view printName,
             std::string_view globalFont, bool append, LabelLayout& layout);

}  // namespace vy::labels
