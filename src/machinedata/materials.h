// The controllers' material memories kept in step with `ctrlmatl`: the download carries out
// the pending adds, changes and deletes of every served multi-axis controller of the comm
// group (a found material whose values differ is deleted and made again); the upload reads a
// controller's whole list into a work set and writes the table only when every material was
// read; the clean-up stamps temporary materials no order uses and marks the oldest for
// deletion on controllers holding more than 100 rows. All run on the engine's thread under
// the controller's material lock.
#pragma once

#include <string>

#include "orders/fields.h"

namespace vy::link {
class vycomm;
}

namespace vy::machinedata {

using orders::multi_axis;

void update_materials(link::vycomm& engine);
// "T" when at least one material was stored; otherwise the text of message 10269 (not
// completely read: nothing stored changed, or the controller holds none), 10270 (lock refused
// or lost) or 10177 (not served).
std::string get_materials(link::vycomm& engine, double machine);
void mark_unneeded_materials(link::vycomm& engine);
void find_unneeded_materials(link::vycomm& engine);
// Clears the controller's material list under its lock: "T" once the controller confirmed it,
// else message 10182 (no such machine), 10270 (lock refused) or 10400 (not confirmed).
std::string delete_all_materials(link::vycomm& engine, double machine);

}  // namespace vy::machinedata
