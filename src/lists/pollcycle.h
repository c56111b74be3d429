// Small commands of the poll cycle: the shift-total clear, the sub-device command, and the
// backup check of controllers below interface level 2.0, whose status replies carry no backup
// word: each is asked the state of its setups, tools, patterns and orders, and what changed is
// uploaded (or the order memory reconciled) through the jobs of those areas.
#pragma once

#include <string>

namespace vy::link {
class JobRegistry;
class vycomm;
}  // namespace vy::link

namespace vy::lists {

// Sends "F"; a failed exchange is repeated only while the error count stays below the
// limit minus 2, so a controller without the command is never taken off line by it.
void clear_shift_total(link::vycomm& engine, double machine);

// The sub-device number without blanks and the trimmed command, with `timeout` (0: the
// standard one; up to kSecondsBelow it counts as seconds). The reply as transmit gives it.
constexpr double kSecondsBelow = 60;
std::string x_command(link::vycomm& engine, double machine, int subdevice, const std::string& command,
                      double timeout = 0);
// The time-out in milliseconds `x_command` waits.
double x_timeout(const link::vycomm& engine, double timeout);

void check_setups_tools_patterns(link::vycomm& engine);

// Registers "check_setups_tools_patterns" and "clear_shift_total" (machine).
void register_poll_cycle_jobs(link::JobRegistry& jobs);

}  // namespace vy::lists
