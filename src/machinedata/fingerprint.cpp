/*
 * Reduces a pattern to totals and hashes those; counting each x reference one higher keeps
 * reference 0 visible in its total, so references 0 and 2 add 1 + 3 = 4.
 */
#include "machinedata/fingerprint.h"

#include "frame/ids.h"

namespace vy::machinedata {

void PatternSums::add(const Operation& op) {
  ++count;
  xoff += op.xoff;
  yoff += op.yoff;
  tools += op.tool;
  xrefs += op.xref + 1;
  yrefs += op.yref;
}

std::string fingerprint(const PatternSums& s) { return frame::hash(s.count, s.xoff, s.yoff, s.tools, s.xrefs, s.yrefs); }

std::string fingerprint(const std::vector<Operation>& operations) {
  PatternSums sums;
  for (const Operation& op : operations) sums.add(op);
  return fingerprint(sums);
}

}  // namespace vy::machinedata
