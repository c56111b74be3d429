/*
 * Turns one unit's three exchange counters into the texts of the window's statistics panels. The
 * job registered here runs `errstats`, which copies the port object's switch into the window state
 * and, only while it is on, picks the unit and formats its counters.
 */
#include "lists/errstats.h"

#include <cmath>
#include <cstdio>

#include "link/jobs.h"
#include "link/vycomm.h"
#include "platform/expr/format.h"

namespace vy::lists {

namespace {

std::string count_text(double n) {
  if (n >= 100000) return "*****";
  char text[16];
  std::snprintf(text, sizeof text, "%.0f", n);
  return text;
}

std::string share_text(double part, double all) {
  const double share = all > 0 ? part / all * 100 : 0;
  // From 99.95 up one decimal would round to "100.0", five characters: 2999 of 3000 reads "100",
  // 999 of 1000 "99.9".
  if (share >= 99.95) return "100";
  char text[16];
  std::snprintf(text, sizeof text, "%.1f", share);
  return text;
}

}  // namespace

std::array<std::string, 3> stats_panels(const std::array<double, 3>& counts) {
  static constexpr const char* kWords[] = {"Good ", "No Resp ", "Bad "};
  const double all = counts[0] + counts[1] + counts[2];
  std::array<std::string, 3> out;
  for (size_t i = 0; i < 3; ++i)
    out[i] = kWords[i] + count_text(counts[i]) + " (" + share_text(counts[i], all) + "%)";
  return out;
}

void errstats(link::vycomm& e) {
  link::WindowState& w = e.window;
  w.stats_visible = e.Rs485->ErrStatEn;
  if (!w.stats_visible) return;
  const std::string& panel = w.stats_unit;
  // The unit is read from the last two characters, so a text ending in "07" selects unit 7;
  // outside 1 to 90 zeros are shown.
  const int unit = static_cast<int>(expr::valText(panel.size() > 2 ? panel.substr(panel.size() - 2) : panel));
  const std::array<double, 3> none{};
  const auto& counts = unit >= 1 && unit <= 90 ? e.Rs485->aErrStat[static_cast<size_t>(unit)] : none;
  const std::array<std::string, 3> p = stats_panels(counts);
  w.stats_good = p[0];
  w.stats_noresp = p[1];
  w.stats_bad = p[2];
}

void register_list_jobs(link::JobRegistry& jobs) {
  jobs.add("errstats", [](link::vycomm& e, const link::JobArgs&) {
    errstats(e);
    return true;
  });
}

}  // namespace vy::lists
