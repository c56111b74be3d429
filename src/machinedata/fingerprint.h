// The fingerprint of a pattern from its operations: the frame's 20-character `hash` over the
// operation count and the sums of x offsets, y offsets, tools, x references (each counted one
// above its value) and y references. The upload stores it with every pattern it reads, and
// the scheduler compares it with a part's to reuse a pattern the controller already holds.
#pragma once

#include <string>
#include <vector>

#include "machinedata/patterncmd.h"

namespace vy::machinedata {

// The sums, added one operation at a time.
struct PatternSums {
  int count = 0;
  double xoff = 0, yoff = 0, tools = 0, xrefs = 0, yrefs = 0;
  void add(const Operation& op);
};

std::string fingerprint(const PatternSums& sums);
std::string fingerprint(const std::vector<Operation>& operations);

}  // namespace vy::machinedata
