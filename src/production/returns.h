// Returns and the general history: the day's file HISTORY/GEN<yyyymmdd>0.DBF of order events
// and coil movements, each passed on through the export buffers and the export queue.
//
// `return_orders` hands every order with action "R" back (history row, export, then the order,
// its items and bundles deleted; comm group 0 only). `return_notify` records one step of an
// order's life ("I" imported, "X" deleted by an import, "M" placed, "U" unscheduled, "D" done,
// "S" started). `coil_history` records one coil movement. A ProdOut.buf that cannot be opened
// or written gives message 10198: returns then wait for a later pass, notices keep their
// history row only.
#pragma once

#include <string>

#include "platform/expr/value.h"
#include "link/coilmove.h"

namespace vy::link {
class vycomm;
}

namespace vy::production {

using link::CoilMove;

// The day's general-history file, made from `genlhist` when missing: its path.
std::string general_history_path(const link::vycomm& e, Date day);

void return_orders(link::vycomm& e);

// On the current `schedule` row (the order). Empty date and time: now.
void return_notify(link::vycomm& e, const std::string& reason, Date date = {}, const std::string& time = {});
// True when the general history of the notice's day (or of today) holds the current `schedule`
// row's notice of `reason` at that date and time, as a run cut short by a kill may have written it.
bool notice_held(link::vycomm& e, const std::string& reason, Date date, const std::string& time);

// With the export asked for, the movement is journaled before its row and again before its line,
// so a kill anywhere leaves it for `settle_coil_history` to finish: its row, line and queue row
// each written once.
void coil_history(link::vycomm& e, const CoilMove& move);
// Finishes an exported movement a kill left in flight (the next movement and the engine's start
// call it, before a tick hands the export buffers on).
void settle_coil_history(link::vycomm& e);
// True when the general history of the movement's day (or of today) holds that movement (its
// coil, order text, date, time, status and amounts), as a run cut short by a kill may have
// written it.
bool coil_history_held(link::vycomm& e, const CoilMove& move);

}  // namespace vy::production
