// The build variants: the duct (HVAC) build is the one whose variant text holds "HVAC".
#pragma once

#include <string>

#include "frame/program.h"

namespace vy::frame {

inline bool hvac_build(const Program& p) { return p.mvarver.find("HVAC") != std::string::npos; }

}  // namespace vy::frame
