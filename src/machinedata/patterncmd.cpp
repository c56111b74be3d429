/*
 * Builds the text frames for pattern and operation commands and takes the replies apart. The
 * controller's level decides the form of a frame and the layout of a pattern reply, while the
 * length alone tells the two operation layouts apart. Parsers check length and numeric fields
 * before they fill in values, and no state is kept between calls.
 */
#include "machinedata/patterncmd.h"

#include <cmath>
#include <cstdio>

#include "orders/fields.h"
#include "platform/expr/format.h"

namespace vy::machinedata {

using orders::field;
using orders::fieldNumber;
using orders::levelCode;
using orders::num_string;

namespace {

constexpr int kFirstLevelY = 301;  // operations carry y values from 3.01

double number(std::string_view f) { return expr::valText(f); }

// Where the fields of a pattern reply sit for one level: 1-based positions, 0 for none.
struct PatternLayout {
  size_t length, address, addressWidth, pattern;
};

// The address pushes the later fields to the right. At level 3.00 the pattern is at 8, the status
// at 11, and the result at 23, which is also the length.
PatternLayout pattern_layout(int level) {
  if (level >= 300) return {23, 3, 5, 8};
  if (level >= 200) return {22, 3, 4, 7};
  return {18, 0, 0, 3};
}

}  // namespace

bool same_operation(const Operation& a, const Operation& b) {
  // Offsets travel with three decimals, so 1.2504 and 1.25 both count as 1250 and are equal.
  auto thousandths = [](double v) { return std::llround(v * 1000); };
  return a.tool == b.tool && a.xref == b.xref && a.yref == b.yref && thousandths(a.xoff) == thousandths(b.xoff) &&
         thousandths(a.yoff) == thousandths(b.yoff);
}

std::string pattern_number(int n) {
  char text[16];
  // Padded with blanks on the left, so 7 becomes two blanks and "7".
  std::snprintf(text, sizeof text, "%3d", n);
  return text;
}

std::string p_frame(std::string_view sub, double level) {
  return (levelCode(level) >= 200 ? "p" : "P") + std::string(sub);
}

std::string po_frame(std::string_view sub) { return "PO" + std::string(sub); }

std::string pol_frame(double level) { return levelCode(level) >= kFirstLevelY ? "POLE" : "POL"; }

std::string create_operation_frame(const Operation& op, double level) {
  char text[64];
  // Tool 12, reference 1 and offset 2.5 give "POC+ 121   2.500". The widths are minimums: an
  // offset must stay below 10000 to keep its eight characters.
  std::snprintf(text, sizeof text, "POC+%3d%1d%8.3f", op.tool, op.xref, op.xoff);
  std::string frame = text;
  if (levelCode(level) >= kFirstLevelY) {
    std::snprintf(text, sizeof text, "%1d%8.3f", op.yref, op.yoff);
    frame += text;
  }
  return frame;
}

PatternReply parse_p_reply(std::string_view reply, double level) {
  PatternReply r;
  r.answered = true;
  const int code = levelCode(level);
  size_t pattern_at = 3, pattern_width = 3, after = 0;  // `after`: 1-based position of the status
  if (code == orders::kFirmwareLevel) {
    const size_t d = reply.find('$');
    if (d == std::string_view::npos || reply.size() != d + 1 + 13) return r.result = "", r;
    pattern_width = d - 2;  // positions 3 to d - 1 (d is 0-based here)
    // For a four-character name the "$" is at d = 6, so the status is at position 8 and the result
    // at 20, the last character.
    after = d + 2;
  } else {
    const PatternLayout l = pattern_layout(code);
    if (reply.size() != l.length) return r.result = "", r;
    pattern_at = l.pattern;
    after = l.pattern + 3;
  }
  const std::string pattern = field(reply, pattern_at, pattern_width);
  const std::string operations = field(reply, after + 2, 5);
  const std::string index = field(reply, after + 7, 5);
  // At orders::kFirmwareLevel the pattern is a name and may hold letters.
  const bool numeric = code == orders::kFirmwareLevel || num_string(pattern);
  if (!numeric || !num_string(operations) || !num_string(index)) {
    r.result = !numeric && code >= 200 && code < 300 ? "A" : "";
    return r;
  }
  if (code != orders::kFirmwareLevel) {
    const PatternLayout l = pattern_layout(code);
    if (l.address) r.address = field(reply, l.address, l.addressWidth);
  }
  r.name = pattern;
  r.pattern = fieldNumber(pattern);
  // `after` counts from 1 and the view from 0, so these are the status and the character behind
  // it.
  r.status = reply[after - 1];
  r.backup = reply[after];
  r.operations = fieldNumber(operations);
  r.index = fieldNumber(index);
  r.result = field(reply, after + 12, 1);
  return r;
}

OperationReply parse_po_reply(std::string_view reply) {
  OperationReply r;
  r.answered = true;
  const std::string index = field(reply, 3, 5);
  if (reply.size() != 8 || !num_string(index)) return r.result = "", r;
  r.wellFormed = true;
  r.index = fieldNumber(index);
  r.result = field(reply, 8, 1);
  return r;
}

OperationRead parse_pol_reply(std::string_view reply) {
  OperationRead r;
  r.answered = true;
  r.result = "";
  // The longer reply has the y reference at 15 and the y offset at 16 to 23, which moves the
  // result from 15 to 24.
  const bool with_y = reply.size() == 24;
  if (reply.size() != 15 && !with_y) return r;
  const std::string tool = field(reply, 3, 3), xref = field(reply, 6, 1), xoff = field(reply, 7, 8);
  const std::string yref = with_y ? field(reply, 15, 1) : "", yoff = with_y ? field(reply, 16, 8) : "";
  for (const std::string* f : {&tool, &xref, &xoff, &yref, &yoff})
    if (!num_string(*f)) return r;
  r.wellFormed = true;
  // Operation takes both references before both offsets, unlike the reply, where each offset
  // follows its reference.
  r.op = {fieldNumber(tool), fieldNumber(xref), fieldNumber(yref), number(xoff), number(yoff)};
  r.result = field(reply, with_y ? 24 : 15, 1);
  return r;
}

}  // namespace vy::machinedata
