// The custom menu of the controllers, rebuilt from `clists` (which list each controller gets,
// by a bitmap of units per comm group) and `custmenu` (the elements as a tree in `Sequence`
// order, each with its value descriptor and its trigger). After a complete send the
// controller's `qcresult` rows are refreshed, each waiting for an answer; a failed send
// leaves them as they were, so the last answers are never lost.
#pragma once

#include <optional>
#include <string>

#include "link/customvalue.h"

namespace vy::link {
class vycomm;
}

namespace vy::lists {

// One `custmenu` element as the download reads it.
struct CustomRow {
  double id = 0;
  std::string text;
  int level = 1;
  link::CustomElement value;
  double trignbr = 0, trigintvl = 0, trigstpaft = 0, trigstop = 0;
  std::string trigstrt, trigend, trigqual, trigtext, triguser;
  bool trigprevnt = false, trigover = false;
};

// The 30-digit bitmap field names unit `unit` (1 to 90).
bool bitmap_has_unit(const std::string& bitmap, int unit);

// The trigger descriptor of `row` for a controller at interface level `level`; empty when
// the row has none or the level does not know its type.
std::string format_custom_trigger(const CustomRow& row, double level);

// "T" when every controller served got its menu, else the text of the last failure. Without
// a machine, every on-line controller of the comm group from interface level 2.0.
std::string reset_custom_list(link::vycomm& engine, std::optional<double> machine = std::nullopt,
                              bool no_warning = false);

}  // namespace vy::lists
