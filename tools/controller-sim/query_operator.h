// An operator at a simulated controller who uses its query menu: at each step, a result list
// not chosen from yet gets its first row chosen, else an item of the query menu is picked (the
// top items in turn); each as the list-selection record the controller makes of it (type "8", reason
// "Q") in the controller's record store. It tells what it saw and did on `out`, as the
// controller's screen would show it.
//
//   vy::sim::QueryOperator op(plant, "01", menu, list, 20, stdout);
//   op.step(now);   // acts when `every` seconds have passed
#pragma once

#include <cstdio>
#include <ctime>
#include <string>

#include "controller-sim/controller_model.h"
#include "controller-sim/list_memory.h"
#include "controller-sim/query_memory.h"

namespace vy::sim {

// The list-selection record of a query pick (the store's form, type first): the menu item or
// row id and, for rows, how many the choice holds.
std::string query_record(long id, int chosen, const std::string& date, const std::string& time);

class QueryOperator {
public:
    // The controller `unit` of `plant` must have a record store.
    QueryOperator(Controllers& plant, std::string unit, const ListMemory& menu, const QueryMemory& list, int every,
                  std::FILE* out);

    // Picks or chooses when `every` seconds have passed since the last step; true when it did.
    bool step(std::time_t now);

private:
    Controllers& plant_;
    std::string unit_;
    const ListMemory& menu_;
    const QueryMemory& list_;
    int every_;
    std::FILE* out_;
    std::time_t last_ = 0;
    int chosen_from_ = 0;  // the result lists chosen from so far
    int picks_ = 0;        // menu picks so far: the top items in turn
};

}  // namespace vy::sim
