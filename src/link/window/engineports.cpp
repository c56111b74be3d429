/*
 * Answers the port start-up's questions from the engine's port table and comm group, and wraps
 * that start-up in a job that builds a short-lived adapter for each run.
 */
#include "link/window/engineports.h"

namespace vy::link {

void engineports::close_ports(const std::string& caller) {
  PortObject& po = *engine_.Rs485;
  for (int row = 1; row <= po.port_count(); ++row)
    if (po.port(row).handle > 0) po.close_port(row, caller);
  // Rows count from 1, so one default row stays in place; port_array_empty() treats a single
  // unnamed row as empty.
  po.aports = std::vector<PortRow>(1);
}

bool engineports::port_array_empty() const {
  const PortObject& po = *engine_.Rs485;
  return po.aports.empty() || (po.aports.size() == 1 && po.aports.front().name.empty());
}

int engineports::commgroup() const {
  const std::string& group = engine_.commgroup;
  // Group "3" gives 3, while "12" or an empty group gives 0.
  return group.size() == 1 && group[0] >= '0' && group[0] <= '9' ? group[0] - '0' : 0;
}

void engineports::show_port_dialog() { link::show_port_dialog(commgroup()); }

void register_port_startup(JobRegistry& jobs, bool operator_present) {
  jobs.add("setupcommport", [operator_present](vycomm& engine, const JobArgs& args) {
    engineports ports(engine, operator_present);
    setupcommport(ports, !args.empty() && args[0] == "T");
    return true;
  });
}

}  // namespace vy::link
