// The controller's status reply in each layout, as pure functions: the command of an interface
// level, joining the parts of a multi-part reply, the shape check, the fields, the
// controller's date and time, and the backup field's upload flags.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "link/pollarray.h"
#include "platform/expr/value.h"

namespace vy::link {

// "S" below level 2.0, "?" below 3.29, "?0" from 3.29.
std::string status_command(double level);

// Sends the status command of the level and, from 3.29, its continuation parts; `send` gives
// the reply (unit id first) or nothing on a transmit error, which fails the whole poll.
std::optional<std::string> ask_status(double level, const std::function<std::optional<std::string>(const std::string&)>& send);

// The reply has the length and '$' count of its layout; the duct (HVAC) build's replies from
// level 2.0 carry one '$' more.
bool status_reply_ok(const std::string& reply, double level, bool hvac = false);

struct StatusFields {
  std::string date, time;  // positions 3-10 and 11-18, as received
  double records = 0;      // "*" anywhere counts as 9999
  std::string run_status, order, material, pcode, bundle, order_prc, memory_prc;
  bool pcode_given = true;  // 1.11 leaves the row's product code
  double length = 0, quantity = 0, cur_foot = 0;
  bool holecount = false;
  std::string backup;  // 2 or 4 characters from level 2.0, else empty
  // Level 1.11: the material as the firmware describes it.
  double gauge = 0, width = 0;
  std::string colour;
};

// The fields of a reply that passed the check, by the layout of its level and build. From
// level 2.0 the duct build reports type, height, width and quantity in place of length and
// option; none of them is kept: length and footage are 0, no hole count.
StatusFields parse_status(const std::string& reply, double level, bool hvac = false);

// The controller's date-time from "mm/dd/yy" and "hh:mm:ss" (left-padded with "0"); nothing
// when the time is not a valid time of day or the date is empty or not a date.
std::optional<DateTime> controller_moment(const std::string& date, const std::string& time);

// Bad: no valid moment, or a date after today while the moment lies more than `tolerance`
// minutes ahead of `now`.
bool bad_datetime(const std::string& date, const std::string& time, DateTime now, double tolerance);

// The clock is set when the date-time is bad or the two differ by more than `tolerance` minutes.
bool clock_needs_setting(const std::string& date, const std::string& time, DateTime now, double tolerance);

// "7" + mm/dd/yy + hh:mm:ss of `now`.
std::string clock_command(DateTime now);

// The backup field as a 16-bit number ("00" put in front below 3.29); nothing when a character
// is not an upper-case hexadecimal digit.
std::optional<uint16_t> backup_bits(const std::string& field, double level);

// Sets the upload flags of the row for the clear bits of `bits`. In the duct build bit 2 asks
// for the lock library, not the patterns.
void apply_backup(PollRow& row, uint16_t bits, double level, bool hvac = false);

// A model with the option letter "X" after its fifth character, or a Vy230.
bool option_model(const std::string& model);

}  // namespace vy::link
