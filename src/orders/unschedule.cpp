/*
 * Resets an order and its items to the unscheduled state in one pass, items first and then the
 * `schedule` row, and runs the return job last, when both tables already hold the new state.
 */
#include "orders/unschedule.h"

#include "link/vycomm.h"
#include "platform/expr/format.h"

namespace vy::orders {

void unschedule_order(link::vycomm& e, table::WorkArea& schedule, table::WorkArea& items) {
  const double ordid = schedule.field("ordid").asNumber();
  const std::string order = items.order();
  items.setOrder("ordid");
  if (items.seek(Value::number(ordid))) {
    // The replaced fields leave `ordid` alone, so the rows keep their place in the tag and the
    // skip reaches the order's next item.
    for (; !items.eof() && items.field("ordid").asNumber() == ordid; items.skip())
      items.replace({{"action", Value::text("*")},
                     {"address", Value::text("")},
                     {"pattern", Value::number(0)},
                     {"completed", Value::logical(true)},
                     {"transerr", Value::logical(false)}});
  }
  // Restored outside the test, so the caller gets its order back even when the order has no items.
  items.setOrder(order);
  schedule.replace({{"status", Value::text("UNSCHED")},
                    {"date", Value::date(Date{})},
                    {"time", Value::text("")},
                    {"action", Value::text("*")},
                    {"completed", Value::logical(true)},
                    {"sequence", Value::number(0)},
                    {"requested", Value::number(0)},
                    {"lastdate", Value::dateTime(e.program.clock->now())},
                    {"transerr", Value::logical(false)},
                    {"machine", Value::number(0)},
                    {"address", Value::text("")},
                    {"machstatus", Value::text("")}});
  // Uses the `ordid` read at the start, and needs both settings on.
  if (e.track.returnorders && e.track.Export)
    e.jobs.run(e, "return_notify", {"U", expr::numberText(ordid)});
}

}  // namespace vy::orders
