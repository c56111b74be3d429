// Taking one order off its controller's schedule: the order goes back among the unscheduled
// orders and its items lose their marks and patterns, so that the scheduler can place it again.
#pragma once

#include "platform/table/session.h"

namespace vy::link {
class vycomm;
}

namespace vy::orders {

// `schedule` stands on the order's row and `items` is open; the order's items are found
// through the `ordid` tag (the caller's order on `items` is put back). When returned orders are
// exported, the engine's "return_notify" job is run with the reason "U" and the order id (a
// step that does nothing until it is registered). `schedule` stays on the order's row.
void unschedule_order(link::vycomm& engine, table::WorkArea& schedule, table::WorkArea& items);

}  // namespace vy::orders
