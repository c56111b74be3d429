// The engine and its port object as the state dump lists them: their public values by
// name, the port array as a two-dimensional array (one row per port, its columns in the port
// list's order).
#pragma once

#include <vector>

#include "frame/statedump.h"
#include "link/port.h"
#include "link/vycomm.h"

namespace vy::link {

std::vector<frame::Property> engine_properties(const vycomm& engine);
std::vector<frame::Property> port_properties(const PortObject& port);

}  // namespace vy::link
