// The processing of history rows that are not production or coil changes: run mode, delays
// and end of shift (their downtime and delay texts), memory loss, list selections and QC
// answers, trigger answers and cleared message stores. Each works on the row the engine wrote
// last into `HistFile` and the controller's current `poll` row.
#pragma once

#include <string>

#include "production/recordsteps.h"

namespace vy::table {
class WorkArea;
}

namespace vy::production {

// Types "3", "7" and "E"; `name` is the operator's name ("" without an employee id).
void delay_step(link::vycomm& e, table::WorkArea& h, table::WorkArea& poll, const std::string& name);
// Type "6": the count lost, the resend flags and the reset.
void memory_loss_step(link::vycomm& e, table::WorkArea& h, table::WorkArea& poll);
// What a memory loss owes the controller of the `poll` row: the resend flags of its record
// and everything its reset does, kept in its poll row.
void owe_memory_loss(link::vycomm& e, table::WorkArea& poll);
// Type "8": custom list, QC, query and library selections.
void list_selection_step(link::vycomm& e, table::WorkArea& h, table::WorkArea& poll, const RecordServices& s);
// Type "C".
void trigger_answer_step(link::vycomm& e, table::WorkArea& h, table::WorkArea& poll);
// Type "F".
void messages_cleared_step(link::vycomm& e, table::WorkArea& h, table::WorkArea& poll);

// A QC answer as stored: a choice number of a list ("L") becomes its choice text, a number
// to negate ("F") its negated whole value; other answers stay as they are. `choices` is "$"
// + the element's value string.
std::string converted_answer(const std::string& answer, const std::string& type, bool negate, const std::string& choices);

}  // namespace vy::production
