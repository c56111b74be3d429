// Texts of the order command and the reading of its replies. The letter is "o" only when the
// sender passes a level of 2.0 or more (the create and its address read); every other order
// line goes out as "O". Names, materials and product codes are sent trimmed; the material is
// left out for firmware-level (1.11) controllers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orders/fields.h"

namespace vy::orders {

constexpr int kCreateOrderAttempts = 11;  // create commands sent for one order at most

struct OrderKey {
  std::string order, material, pcode;
};

// "O" or "o" (level 2.0 or more) followed by the sub-command: "" read, "+" / "-" step and read.
std::string o_command(std::string_view sub, double level = 0);
// Search from the first order; the product code only when given and from `pcodeVer`.
std::string ost_command(const OrderKey& k, double level, double pcodeVer = kPcodeVer / 100.0);
// Continue the search from the current order; the product code always, empty when none.
std::string osd_command(const OrderKey& k, double level);
// Search by stored memory address, sent as stored.
std::string osa_command(std::string_view address);
// Create with `option` ("+"), the letter by level; the product code from `pcodeVer`, even empty.
std::string oc_command(std::string_view option, const OrderKey& k, double level,
                       double pcodeVer = kPcodeVer / 100.0);
std::string od_command();  // delete the current order
std::string ox_command();  // delete all orders
// The frames of an order ("PART") or bundle ("BUNDLE") print message in 50-character chunks:
// "C" for the first, "A" for the rest, the bundle number (3 wide, "000" for 0) from level 2.0.
std::vector<std::string> op_commands(std::string_view message, double level,
                                     std::string_view kind = "PART", int bundle = 0);
// Peripheral n (1 to 10) is addressed as 40 + n - 1; nothing for other numbers.
std::optional<std::string> peripheral_command(int n);
// The peripheral's answer: from the fourth character on, trimmed, when longer than 3.
std::string parse_peripheral_reply(std::string_view reply);

struct OrderReply {
  bool wellFormed = false;  // false: the controller goes off line
  std::string order, material, pcode, address, state;
  bool backup = false;  // flag "S"
  int itemCount = 0, index = 0;
  std::string result;
};

// The "O" form is laid out by the controller's own level (`poll.uart_ver`); the "o" form,
// chosen by the level passed, has a fixed length of 19 (below 3.0) or 20 characters.
OrderReply parse_o_reply(std::string_view reply, double controllerLevel,
                         double passedLevel = 0);

// The reply names the wanted order: its name, and unless at level 1.11 its material and, from
// `pcodeVer`, its product code, trailing blanks aside. Create and delete recognise by it.
bool is_order(const OrderReply& r, const OrderKey& k, double level,
              double pcodeVer = kPcodeVer / 100.0);

// Results that end a print message, and that end an index walk.
bool ends_print_message(std::string_view result);
bool ends_index_walk(std::string_view result);
// The sub-command of the next index step: "" read (at the wanted index), "+" or "-".
std::string index_step(int wanted, int current);

}  // namespace vy::orders
