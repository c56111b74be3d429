// Texts of the pattern and operation commands and the reading of their replies, as pure
// functions. The pattern letter is "P" below level 2.0 and "p" from 2.0; the level also lays
// out the pattern reply (address from 2.0, five digits from 3.0; a name up to "$" at 1.11).
// Operations always go as "PO"; their y fields are sent and read from level 3.01.
#pragma once

#include <string>
#include <string_view>

namespace vy::machinedata {

// One punch of a pattern.
struct Operation {
  int tool = 0, xref = 0, yref = 0;
  double xoff = 0, yoff = 0;
};
// Equal in every value, offsets to the thousandth.
bool same_operation(const Operation& a, const Operation& b);

// A pattern number in three characters, right-aligned: 7 gives "  7".
std::string pattern_number(int n);

// The pattern letter for the level followed by the sub-command.
std::string p_frame(std::string_view sub, double level);
std::string po_frame(std::string_view sub);
// "POL" below 3.01 (and with no level), "POLE" from 3.01.
std::string pol_frame(double level);
// The create of an operation after the current one: tool (3), x reference (1), x offset (8.3),
// from 3.01 also y reference (1) and y offset (8.3).
std::string create_operation_frame(const Operation& op, double level);

struct PatternReply {
  bool answered = false;  // a reply came (it may still be malformed)
  std::string address = " ";
  int pattern = 0;
  std::string name;  // the pattern field as sent; at level 1.11 the pattern's name
  char status = ' ', backup = ' ';
  int operations = 0, index = 0;
  std::string result = " ";  // empty: failed or malformed; "A": letters in a 2.x number
};
// A reply of a good exchange (unit id first), read by the layout of `level`.
PatternReply parse_p_reply(std::string_view reply, double level);

struct OperationReply {
  bool answered = false, wellFormed = false;  // malformed: the controller goes off line
  int index = 0;
  std::string result = " ";
};
// The 8-character reply of every operation frame but the read.
OperationReply parse_po_reply(std::string_view reply);

struct OperationRead {
  bool answered = false, wellFormed = false;
  Operation op;
  std::string result = " ";
};
// The read reply: 15 characters (no y values) or 24, at any level.
OperationRead parse_pol_reply(std::string_view reply);

}  // namespace vy::machinedata
