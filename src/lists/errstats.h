// The exchange statistics of one unit for the status bar of the engine window: "Good",
// "No Resp" and "Bad" with each count and its share of the unit's exchanges. `errstats` is the
// engine's job of that name: it fills the window state from the port object's counters while
// the statistics switch is on, and hides the bar while it is off.
#pragma once

#include <array>
#include <string>

namespace vy::link {
class JobRegistry;
class vycomm;
}  // namespace vy::link

namespace vy::lists {

// The three panels for the counts good, without response and with another error. A count
// is written in at most five digits ("*****" beyond); a share with one decimal in at most four
// characters, so that all of them is "100"; no exchanges yet read 0.0 each.
std::array<std::string, 3> stats_panels(const std::array<double, 3>& counts);

void errstats(link::vycomm& engine);

// Registers "errstats".
void register_list_jobs(link::JobRegistry& jobs);

}  // namespace vy::lists
