// The ids of the rows the order form adds: a new or copied order gets its own `ordid`, a new
// or copied item its own `itmid`, while the row is still in the form's buffer (the items of
// a new order need its id as their key before anything is saved). The id is the one the
// suite's id routine gives the record the row becomes when stored, and never one that a
// stored row (deleted ones included) or another row of the buffer holds. Nothing is written:
// a Revert of the row leaves no trace of it.
#pragma once

#include <map>
#include <string>

#include "frame/program.h"
#include "platform/table/session.h"

namespace vy::vyoptions {

// A fresh id for `field` of the current row of the buffered area `a`, written into that row.
double give_fresh_id(frame::Program& program, table::WorkArea& a, const std::string& field);
// Before a save: a new row of `a` whose id another user stored meanwhile gets a fresh one, and
// the new rows of `details` that carried the old id as their key take the new one. Gives the
// ids that changed, old to new.
std::map<double, double> renew_taken_ids(frame::Program& program, table::WorkArea& a, const std::string& field,
                                         table::WorkArea* details = nullptr);

}  // namespace vy::vyoptions
