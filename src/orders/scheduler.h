// The order scheduler: turns orders waiting in `schedule` into orders ready for the order and
// item downloads. It takes up the orders due for a controller of the comm group (or those an
// operator asked for), refuses what the controller cannot take, gives punched items a pattern
// the controller can run, numbers the orders in the controller's sequence and marks the order
// and its items. It sends nothing to a controller; refusals are shown, in a requested pass
// also on the controller's screen.
#pragma once

#include <string>

#include "link/jobs.h"

namespace vy::link {
class vycomm;
}

namespace vy::orders {

// No machine: the timer pass. A machine with `memory_reset`: that machine's due orders. A
// machine without it: the requested pass over the orders whose product code the machine runs,
// narrowed by each key given (compared as values, trailing blanks aside).
struct ScheduleRequest {
  std::string order, material;
  double machine = 0;
  std::string pcode;
  bool memory_reset = false;
  bool assign_sequence = false;
};

// True when the last order whose items were reached had an item processed and none refused.
bool setup_scheduled_orders(link::vycomm& engine, const ScheduleRequest& request = {});

// "setup_scheduled_orders" ([order, material, machine, pcode, memory reset T|F, sequence T|F]).
void register_scheduler_jobs(link::JobRegistry& jobs);

}  // namespace vy::orders
