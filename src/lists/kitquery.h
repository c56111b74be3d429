// The kit query of the controllers' query menu (list type "K"): the kits of the material and
// product code the controller runs now as a result list, kits agreeing on every listed column
// but the footage combined into one row; on a choice, either the next list over the chosen
// kits or the chosen kits requested as orders of this controller, then one scheduling pass.
#pragma once

#include <string>
#include <vector>

#include "lists/queries.h"

namespace vy::link {
class vycomm;
}

namespace vy::lists {

// A menu item (`chosen` null) or the complete choice of a result list.
void process_kit_query(link::vycomm& engine, double machine, const QueryItem& item,
                       const std::vector<QueryRow>* chosen);

}  // namespace vy::lists
