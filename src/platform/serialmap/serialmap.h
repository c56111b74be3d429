// Which device a serial port name stands for.
//
// The environment's CORVANE_<NAME> (letters upper-cased, other characters as "_") names the
// device of a port, then a line "NAME=device" of the file named by CORVANE_COMMAP ('#' starts a
// comment); without either "COM<n>" is /dev/ttyS<n-1> and any other name /dev/<name>.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vy::serialmap {

// The device of a port name; empty when the name cannot be mapped (empty, or holding "/").
std::string device_path(std::string_view name);

// The COM<n> ports given a device by the environment or the mapping file, each with its
// device; the environment's setting wins where both name a port. `env` stands for the
// process environment.
std::vector<std::pair<std::string, std::string>> configured_ports(char** env = nullptr);

}  // namespace vy::serialmap
