// Merge of delay records into run records in a table of production records.
#pragma once

#include <string>

#include "platform/table/session.h"

namespace vy::frame {

// A type "7" row (a delay code entered by hand) whose next row is a type "3" row (run mode)
// with the same delay code adds its downtime to that row and is deleted; every other row
// stays. Rows deleted before the call are passed over, so a second merge of the same table
// adds nothing twice. Opens the table when it is not open (and closes it again), otherwise
// keeps its order, filter, record and the session's deleted setting. A table that cannot be
// opened throws as any open does.
void Comb3n7(table::Session& session, const std::string& table);

}  // namespace vy::frame
