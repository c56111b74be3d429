// The order query of the controllers' query menu (list type "O"): the orders a controller
// may run as a result list, orders that agree on every listed column combined into one row
// with their remaining footage summed; on a choice, either the next list built over the
// chosen orders or the chosen orders sent: each under its edit lock set to "SENDING" on
// this controller and handed to the scheduler with the next sequence number. An order the
// scheduler does not take up gets its status, machine and dates back.
#pragma once

#include <string>
#include <vector>

#include "lists/queries.h"

namespace vy::link {
class vycomm;
}

namespace vy::lists {

// A menu item (`chosen` null) or the complete choice of a result list.
void process_order_query(link::vycomm& engine, double machine, const QueryItem& item,
                         const std::vector<QueryRow>* chosen);

// One value of an order list as the controller shows it (texts at their full width, "$"
// and ":" blanked so a value stays one value in the frame and in the row).
std::string order_value(const std::string& field, const Value& value, int width);
// `n` right-aligned in `width` characters with `decimals` decimals; "*" filled when too wide.
std::string fixed_value(double n, int width, int decimals);

}  // namespace vy::lists
