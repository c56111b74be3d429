// The controller lock command of a data area and its reply. The caller sends the text, repeats
// it after a failed exchange while the controller is on line, and takes the controller off line
// (closing a network port) when the reply is not well formed: that ends the request after one
// reply, and a lock that was never granted needs no unlock.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vy::orders {

// Option "Lock" adds "+", "UnLock" "-", "Status" sends the area's state code alone (compared
// without regard to case); any other word sends the lock code without a sign. Nothing for an
// area outside the table: an unknown area is refused without an exchange.
std::optional<std::string> lock_command(std::string_view option, std::string_view area,
                                        double level = 0);

struct LockReply {
  bool wellFormed = false;  // false: the controller goes off line
  bool success = false;     // result "0"
  bool backup = false;      // the area holds changes made at the controller
  int count = 0;            // entries in the area
  std::string address;      // order-memory address of the 13- and 14-character forms
};

// Reads the 9-character form first; then, with a level of 2.0 or more given, the 13- (below
// 3.0) or 14-character form; then the 5-character form of a sub-set-up area.
LockReply parse_lock_reply(std::string_view reply, std::string_view area, double level = 0);

}  // namespace vy::orders
