// The housekeeping jobs that delete old orders (with their items and bundles), completed
// coils and old shipping records, judged by the dates the rows carry against the program's
// clock. Only the engine of comm group "0" deletes, so each row is judged once for the whole plant.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "link/jobs.h"
#include "platform/expr/value.h"

namespace vy::link {
class vycomm;
}

namespace vy::orders {

// The dates and marks of a `schedule` row that decide its deletion.
struct OrderAge {
  Date imported, completed, used;
  std::string status;
  bool hold = false;
};

// The age rules: the days after which each kind of order goes, or none when the rule is off.
struct OrderRules {
  std::optional<int> done, unused, incomplete;
};

// Whether an order is to be deleted today.
bool order_due(const OrderAge& order, const OrderRules& rules, Date today);

// A day count of the settings: its number, or none when the text is not a number or below
// zero (then the rule is off instead of taking every row older than today, or every row).
std::optional<int> day_count(std::string_view text);

// Deletes the orders due under the settings; `days` above 0 deletes done orders after that
// many days whatever the done switch says. A day count that is not a number switches its rule
// off and is warned about (10360).
void auto_del_done_orders(link::vycomm& engine, int days = 0);
// Deletes the completed coils gone out more than the days (or the setting) ago.
void auto_del_complete_coils(link::vycomm& engine, int days = 0);

// Deletes the shipping records shipped more than the days (or Delete_Shipmt_After) ago, while
// Delete_Shipped_Orders is "TRUE" or `days` is above 0. A count that is not a number takes 30
// days and is warned about (10361).
void auto_del_shipped_orders(link::vycomm& engine, int days = 0);

// "auto_del_done_orders", "auto_del_complete_coils" (no arguments) and "auto_del_shipped_orders"
// (days, optional).
void register_deletion_jobs(link::JobRegistry& jobs);

}  // namespace vy::orders
