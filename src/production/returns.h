// Returns and the general history: the day's file HISTORY/GEN<yyyymmdd>0.DBF of order events
// and coil movements, each passed on through the export buffers and the export queue.
//
// `return_orders` hands every order with action "R" back (history row, export, then the order,
// its items and bundles deleted; comm group 0 only). `return_notify` records one step of an
// order's life ("I" imported, "X" deleted by an import, "M" placed, "U" unscheduled, "D" done,
// "S" started). `coil_history` records one coil movement. A ProdOut.buf that cannot be opened
// or written gives message 10198: returns then wait for a later pass, notices keep their
// history row only.
//
// Each row with its export is journaled in HISTORY/GENOUT<group>.TXT (RETURN<group>.TXT for a
// return) before the row and again before its lines, so a kill anywhere leaves it for
// `settle_general_history` (or the next row of its kind) to finish: its row, lines and queue row
// each written once, a returned order deleted once. A journal that cannot be written (a full disk)
// holds its row back: nothing of it is written, a return stays for a later pass, and a warning
// says so at most once per 300 seconds.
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
// row's notice of `reason` at that date and time, as a run cut short by a kill may have written it
// (a notice it left in flight is finished first).
bool notice_held(link::vycomm& e, const std::string& reason, Date date, const std::string& time);

// A movement without the export asked for has its row only, not journaled.
void coil_history(link::vycomm& e, const CoilMove& move);
// Finishes the rows a kill left in flight (the engine's start calls it, before a tick hands the
// export buffers on).
void settle_general_history(link::vycomm& e);
// True when the general history of the movement's day (or of today) holds that movement (its
// coil, order text, date, time, status and amounts), as a run cut short by a kill may have
// written it.
bool coil_history_held(link::vycomm& e, const CoilMove& move);

}  // namespace vy::production
