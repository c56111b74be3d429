// The test of a pattern against what its controller can run, before an item is marked with
// it: the pattern has operations, every tool is in the controller's current tool table or is a
// macro pattern whose own tools are, its references are ones the controller's level knows, and
// its even-spacing references come in pairs. A pattern that passes is taken back into use.
#pragma once

#include <string>

#include "orders/schedcontext.h"

namespace vy::orders {

struct ToolCheckTables {
  table::WorkArea &patterns, &operatio, &tools;
};

// `part_text`: the item's part number, or "PRINT ONLY", then " (" + the pattern in three
// digits + ")". `limit_text`: 3500 inches as the message shows it. The first failed test
// refuses; nothing is written before a refusal.
Outcome check_pattern_tools(ToolCheckTables t, const SchedController& c, double pattern,
                            const std::string& part_text, const std::string& limit_text);

// "PART (012)".
std::string part_text(const std::string& part_num, double pattern);

}  // namespace vy::orders
