/*
 * Compares the hundreds digit of the machine number with the comm group: 1205 gives "205", hence
 * group "2".
 */
#include "orders/activity.h"

#include <cstdio>

namespace vy::orders {

bool in_comm_group(const link::vycomm& e, double machine) {
  char id[8];
  std::snprintf(id, sizeof id, "%03d", static_cast<int>(machine) % 1000);
  return !e.commgroup.empty() && id[0] == e.commgroup[0];
}

}  // namespace vy::orders
