// The punch pattern of a scheduled item: one the controller already holds for its part, an
// identical one it holds for another part, or a new one built from the part's punches and
// written to `patterns` and `operatio` for the pattern download. New numbers stay below the
// controller's `last_patt` and outside the macro range; a number runs out into the re-use of
// the pattern idle longest.
#pragma once

#include <optional>
#include <string>

#include "orders/schedcontext.h"

namespace vy::orders {

struct PatternTables {
  table::WorkArea &schedule, &items, &parts, &punches, &patterns, &operatio;
};

// The part of the item, as read from `parts`.
struct SchedPart {
  std::string part_num, hash;
  double pattern = 0;  // its own pattern number, 0 for none
  bool macro = false;
  std::string option;
  double length = 0;
};

// The part of that number; `parts` is left on its row.
std::optional<SchedPart> find_part(table::WorkArea& parts, const std::string& part_num);
// The machine holds a pattern of that number.
bool holds_pattern(table::WorkArea& patterns, double machine, double pattern);

struct PatternItem {
  double itmid = 0, ordid = 0;
  std::string order, material;  // the order's own, for message 10127
};

struct PatternSettings {
  bool reuse = true;  // ReUsePatt
  MacroRange range;
  double now_minutes = 0;
  double idle_minutes = 1440;  // age after which an idle pattern's number may be taken
  std::string limit_text;      // 3500 inches as messages show it
};

struct PatternResult {
  double pattern = 0;  // 0: no pattern
  Outcome refusal;
  bool own_params = false;  // the refusal's parameters stand without the order text (10127)
};

// Positions of the areas are not kept.
PatternResult item_pattern(PatternTables t, const SchedController& c, const SchedPart& part, const PatternItem& item,
                           const PatternSettings& s);

}  // namespace vy::orders
