// What the scheduler's steps share: the controller as they test it, a refusal as a message
// number with its parameters, the readers of a machine's pattern operations and current tools,
// and the macro pattern range.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/table/session.h"

namespace vy::orders {

struct SchedController {
  double machine = 0;
  int level = 0;  // interface level in hundredths
  std::string model, version;
  double last_patt = 0;
  bool nopnchprts = false;
};

// A model with the option letter "X" after its five-character model prefix.
bool x_option_model(const std::string& model);

// The message that refuses an order; its parameters follow the order text.
struct Refusal {
  int message = 0;
  std::vector<std::string> params;
};
using Outcome = std::optional<Refusal>;  // nothing: passed

// A text key padded with blanks (or cut) to the width of the area's field.
std::string padded(table::WorkArea& a, const char* field, const std::string& value);

// Whole numbers in message parameters, without leading blanks.
std::string whole(double n);

// One row of `operatio`.
struct Operation {
  double tool = 0, reference = 0, offset = 0, y_ref = 0, y_offset = 0, sequence = 0;
};

// The operations a machine holds under a pattern number, in stored order (tag `pattern`).
std::vector<Operation> operations(table::WorkArea& operatio, double machine, double pattern);
// The tool is in the machine's current tool table (library empty; tag `toolfind`).
bool current_tool(table::WorkArea& tools, double machine, double tool);
// Seek keys "STR(machine,3) + STR(pattern,3)" of the tags of `patterns` and `operatio`.
std::string pattern_key(double machine, double pattern);

// Pattern numbers of macro parts: RangeLo to RangeHi (0 stands for 650 on a model whose name
// holds an M, else 975, and for 999).
struct MacroRange {
  double lo = 975, hi = 999;
  bool holds(double n) const { return n >= lo && n <= hi; }
};
MacroRange macro_range(double range_lo, double range_hi, const std::string& model);

}  // namespace vy::orders
