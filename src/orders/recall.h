// The recalls the planners ask for: `schedule` rows of the engine's comm group marked with
// action "X" (recall) or "Z" (recall and unschedule) are taken out of their controllers one
// controller after the other; a recall that fails leaves that controller's further recalls
// for a later pass.
#pragma once

#include "link/jobs.h"
#include "orders/reconcile.h"

namespace vy::orders {

// The footage an item of a recalled order has used, in feet: `qdone` pieces of `length`
// inches; an option "A" item counts twice outside the HVAC variant, option "P" not at all.
struct UsedItem {
  double qty = 0, qdone = 0, length = 0;
  std::string option, msg_text;
};
double used_footage(const UsedItem& item, bool hvac);

// Carries out the pending recalls of the comm group; sets `Recalls_To_Process` again after a
// failure (warning 11707 with the reason).
void recall_orders(link::vycomm& engine, const OrderHooks& hooks = {});

// "recall_orders" and "check_orders" (machine), with the hooks given.
void register_recall_jobs(link::JobRegistry& jobs, OrderHooks hooks = {});

}  // namespace vy::orders
