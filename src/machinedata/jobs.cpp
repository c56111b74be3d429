#include "machinedata/jobs.h"

#include <cstdlib>

#include "link/jobs.h"
#include "link/vycomm.h"
#include "machinedata/patterns.h"
#include "machinedata/setups.h"
#include "machinedata/tools.h"

namespace vy::machinedata {

namespace {

std::string arg(const link::JobArgs& a, size_t i) { return i < a.size() ? a[i] : std::string(); }
double machine_of(const link::JobArgs& a) { return std::atof(arg(a, 0).c_str()); }

// A download's job is done once the controller's pending flag is down.
bool cleared(link::vycomm& e, double machine, bool link::PollRow::*flag) {
  const link::PollRow* row = e.poll_row(machine);
  return row && !(row->*flag);
}

}  // namespace

void register_machinedata_jobs(link::JobRegistry& jobs) {
  jobs.add("update_patterns", [](link::vycomm& e, const link::JobArgs&) {
    update_patterns(e);
    return true;
  });
  jobs.add("get_patterns", [](link::vycomm& e, const link::JobArgs& a) {
    return !a.empty() && get_patterns(e, std::atof(a[0].c_str())) == "T";
  });
  jobs.add("find_unneeded_patterns", [](link::vycomm& e, const link::JobArgs&) {
    find_unneeded_patterns(e);
    return true;
  });
  // (machine, library, no-warning T|F, all T|F)
  jobs.add("update_setups", [](link::vycomm& e, const link::JobArgs& a) {
    if (a.empty()) return false;
    update_setups(e, machine_of(a), arg(a, 1).empty() ? kNewestInstance : arg(a, 1), arg(a, 2) == "T", arg(a, 3) == "T");
    return cleared(e, machine_of(a), &link::PollRow::SetSend);
  });
  jobs.add("get_setups", [](link::vycomm& e, const link::JobArgs& a) {
    return !a.empty() && get_setups(e, machine_of(a)).starts_with("T");
  });
  jobs.add("update_tools", [](link::vycomm& e, const link::JobArgs& a) {
    if (a.empty()) return false;
    update_tools(e, machine_of(a), arg(a, 1));
    return cleared(e, machine_of(a), &link::PollRow::ToolSend);
  });
  jobs.add("get_tools", [](link::vycomm& e, const link::JobArgs& a) {
    return !a.empty() && get_tools(e, machine_of(a)) == "T";
  });
}

}  // namespace vy::machinedata
