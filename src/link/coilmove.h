// One coil movement of the general history, as the production side's `coil_history` records
// it (lengths in inches); here, below both, so that the imports that report movements need
// nothing of the production side.
#pragma once

#include <string>

#include "platform/expr/value.h"

namespace vy::link {

struct CoilMove {
  bool export_wanted = false;
  Date date;         // empty: today
  std::string time;  // empty: now
  std::string invcoil, coilmatl;
  double matlwidth = 0, lb_ft = 0, cost_lb = 0;
  std::string heatnbr;
  double oth_adjst = 0, startlngth = 0;
  std::string status;
  double used = 0, scrap = 0, exmptscrap = 0;
  std::string order, material, pcode;
};

}  // namespace vy::link
