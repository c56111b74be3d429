// The list commands every controller list download is built from: moving the controller's
// list cursor to a level, adding one element exactly once (the element count of the reply,
// not its result letter, tells whether it arrived) and adding a custom-menu trigger.
// Results are the controller's result letters: "0" done, "1" the list came unlocked, "2" and
// "3" refusals, "4" and "5" memory low; empty when the controller went off line or answered
// out of shape. Every loop ends at the error limit and after orders::kExchangeCap
// exchanges without progress, which then counts as a malformed reply.
#pragma once

#include <string>
#include <string_view>

#include "labels/listclear.h"

namespace vy::lists {

// "1", "2" or "3": a move or a create stops at once.
bool refused(std::string_view result);
// "1" to "5".
bool stop_result(std::string_view result);

// The element id as the create frame carries it: rounded, at most 8 characters ("********").
std::string element_id(double id);
// A list or message text as sent: trimmed, with the frame's separators "$" and ":" taken out.
std::string frame_text(std::string_view text);

class ListCommands {
 public:
  // `level`: the controller's interface level, which picks the lock list's letter.
  ListCommands(labels::ControllerLink& link, double level) : link_(link), level_(level) {}

  // Moves the cursor from `current` (the caller's idea, which only picks the first
  // direction) to `target`. A kind not known or a target below 0 gives "1" unsent.
  std::string index_list_level(std::string_view kind, int target, int current);
  // Adds one element on the cursor's level, where the caller expects `count` elements; an
  // empty descriptor is "N". `count` takes the controller's new count back.
  std::string create_list_element(std::string_view kind, double id, std::string_view text,
                                  std::string_view value, long& count);
  // "LCCA" + the trigger descriptor for the custom-menu element added last.
  std::string create_list_trigger(const std::string& descriptor, long& count);

 private:
  labels::ListReply command(char letter, const std::string& sub);

  labels::ControllerLink& link_;
  double level_;
};

}  // namespace vy::lists
