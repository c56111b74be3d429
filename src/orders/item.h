// Texts of the item command of the current order and the reading of its replies. The letters
// are "oI" only when the sender passes a level of 2.0 or more (the create and its address read,
// the upload and the hole count); message lines, print messages, steps and user fields go out
// as "OI" with the 9-character reply at every level.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vy::orders {

// "OI" or "oI" followed by the sub-command: "" read, " " read (address), "+" / "-" step.
std::string oi_command(std::string_view sub, double level = 0);
// Create ("+"), rewrite (".") or describe ("D") with the item frame; "c" from level 3.24.
std::string oic_command(std::string_view direction, std::string_view frame, double level);
// A message line: "OIM" + direction + text + "$", both trimmed.
std::string oim_command(std::string_view direction, std::string_view text);
// The item's print message, trimmed, in 50-character chunks: "OI", "B" (kind "BUNDLE") or
// "P", "C" for the first chunk and "A" for the rest, "000" from level 2.0.
std::vector<std::string> oip_commands(std::string_view message, double level,
                                      std::string_view kind = "PART");
// The hole count of the current item.
std::string oich_command(std::string_view holecount, double level);
// Upload of the current item ("L", "l" from 3.24) or message line ("A").
std::string oil_command(std::string_view sub, double level);

struct ItemReply {
  bool wellFormed = false;  // false: the controller goes off line
  std::string state;
  int index = 0;
  std::string result;
  std::string address;  // only the 13- and 14-character forms
};

// 9 characters without a level of 2.0; 13 below 3.0 and 14 from 3.0 with one.
ItemReply parse_oi_reply(std::string_view reply, double passedLevel = 0);

struct UploadReply {
  bool valid = false;  // false: the controller goes off line
  std::string text, result, address;
};

// The upload reply of "L", "l" or "A" at the level passed; `hvac` for the duct variant's longer
// item. Any other sub-command gives the reply back unchanged as the text.
UploadReply parse_oil_reply(std::string_view sub, std::string_view reply, double level,
                            bool hvac = false);

constexpr int kCreateItemAttempts = 10;  // create commands sent for one item at most

// The last create attempt gives up on the controller only when it failed (no answer, and the
// read-back did not find the item): an item the controller took is no reason to take it off
// line.
bool create_item_gives_up(int attempt, bool attemptFailed);

// An item or message line counts as stored for every result but "1", "2", "3" and "6".
bool item_stored(std::string_view result);
// The item count of the order once the item is in: one more, the same after a rewrite (".").
int expected_item_count(int before, std::string_view direction);

}  // namespace vy::orders
