// Two processors of the controllers' query menu. The label query (list type "L") lists the
// machine's printed labels that may be printed again (`labelreprnt`); each chosen row runs
// the plant's reprint add-in once per bundle, with the machine number and the bundle code as
// arguments. The setup query (list type "S") lists the product codes of the orders in the
// controller that name setup, tool or axis libraries; each chosen row downloads those
// libraries, and only those, to the controller.
#pragma once

#include <vector>

#include "lists/queries.h"

namespace vy::link {
class vycomm;
}

namespace vy::lists {

// A menu item (`chosen` null) or the complete choice of a result list.
void process_label_query(link::vycomm& engine, double machine, const QueryItem& item,
                         const std::vector<QueryRow>* chosen);
void process_setup_query(link::vycomm& engine, double machine, const QueryItem& item,
                         const std::vector<QueryRow>* chosen);

}  // namespace vy::lists
