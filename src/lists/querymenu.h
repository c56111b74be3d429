// The query menu of the controllers from interface level 3.15: the permanent items of every
// query list (`clists` rows of type "Q") assigned to a controller's unit, merged by id into
// one tree by their levels, sent after the controller's menu was cleared. A reset drops the
// controller's result rows in `querylst` (a list still waiting for a choice).
#pragma once

#include <optional>
#include <string>

namespace vy::link {
class vycomm;
}

namespace vy::lists {

// "T" when every controller served got its menu, else the text of the last failure (10251
// a lock refused, 10257 a download that failed). Without a machine, every on-line
// controller of the comm group from interface level 3.15. `no_warning` silences only the
// lock warning.
std::string reset_query_list(link::vycomm& engine, std::optional<double> machine = std::nullopt,
                             bool no_warning = false);

}  // namespace vy::lists
