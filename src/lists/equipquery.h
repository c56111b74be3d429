// The equipment queries of the controllers' query menu (preventive maintenance): lists of
// equipment sets ("D"), items due ("P"), in service ("R"), available ("I"), addable to a set
// ("A"), releasable from a set ("U"), groups ("G") and maintenance reasons ("M"), chained so
// that each chosen row hands a set, group or reason on to the next list; a choice in the last
// list of a chain acts: "R" takes items out of service (a history row each, use cleared,
// unless the reason is a product-code change), "I" puts items in service on this controller,
// "A" and "U" add items to a set and release them from it. A set carries its members with it.
#pragma once

#include <vector>

#include "lists/queries.h"

namespace vy::link {
class vycomm;
}

namespace vy::lists {

// The list types an equipment query builds from a menu item.
bool is_pm_menu_type(const std::string& listtype);

// A menu item (`chosen` null) or the complete choice of a result list; a choice's item carries
// its list's next type and the chosen row's key value.
void process_pm_query(link::vycomm& engine, double machine, const QueryItem& item,
                      const std::vector<QueryRow>* chosen);

}  // namespace vy::lists
