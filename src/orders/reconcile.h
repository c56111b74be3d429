// Keeping `schedule` and a controller's order memory in agreement: the reconciliation after the
// controller reports its order memory changed, and the recall of one order or of all orders.
// Both hold the controller's orders area locked while they work and unlock it only when the
// lock is still theirs.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vy::link {
class vycomm;
}

namespace vy::orders {

// Routines of the production side these operations hand work to. Left empty, the step is
// skipped.
struct OrderHooks {
  // The return notice `reason` of the current `schedule` row, with `poll` on its controller.
  std::function<void(link::vycomm&, const std::string& reason)> return_notify;
};

// Reconciles the machine's rows of its current kind with the orders its controller holds:
// marks the held ones and numbers them by position, takes back the ones it no longer holds
// (logged as "NOTINCTRLR" and unscheduled unless done; a row waiting for its delete is settled
// as deleted), and renumbers the queue. True when the work was started but not completed (the
// lock was refused or lost, the link failed), so the caller tries again.
bool check_orders(link::vycomm& engine, double machine, const OrderHooks& hooks = {});

// Takes the order (or, with order and material empty, every order) out of the controller:
// "T" + the order type (" " or "H") when it is out, or the text of the message that says why
// not. `pcode` only for controllers above level 2.03; `address` the stored `schedule.address`.
std::string recall_order_now(link::vycomm& engine, double machine, std::string_view order, std::string_view material,
                             std::string_view pcode, std::string_view address, const OrderHooks& hooks = {});

}  // namespace vy::orders
