// The jobs of patterns and machine data that the engine's tick and status poll run by name:
// update_patterns, get_patterns (machine), find_unneeded_patterns, update_setups and
// update_tools (done when the controller's pending download is cleared), get_setups and
// get_tools (machine).
#pragma once

namespace vy::link {
class JobRegistry;
}

namespace vy::machinedata {

void register_machinedata_jobs(link::JobRegistry& jobs);

}  // namespace vy::machinedata
