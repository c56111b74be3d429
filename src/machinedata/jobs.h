// The jobs of patterns and machine data that the engine's tick and status poll run by name:
// update_patterns, get_patterns (machine) and find_unneeded_patterns.
#pragma once

namespace vy::link {
class JobRegistry;
}

namespace vy::machinedata {

void register_machinedata_jobs(link::JobRegistry& jobs);

}  // namespace vy::machinedata
