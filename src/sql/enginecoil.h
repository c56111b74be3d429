// The SQL coil check over the engine: the controller's coil area through the engine's
// transmit, the local tables of the data folder, and the outcome put into `poll`, the poll
// array and the message list.
#pragma once

#include <string>

#include "sql/coil.h"

namespace vy::link {
class vycomm;
}

namespace vy::sql {

class SqlMethods;

// One check for the controller `machine`. The result code and the history values come back
// for the caller's history row; the pending coil, `retrycheckcoil`, `poll.CurMater` and the
// messages are done here.
CoilOutcome check_coil_sql(link::vycomm& engine, SqlMethods& methods, double machine, const std::string& coil,
                           const std::string& order_material, bool retry);

}  // namespace vy::sql
