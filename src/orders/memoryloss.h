// The reset after a controller lost its memory: its orders, items, patterns and controller
// materials put back into the states they are downloaded from, its print defaults, captions,
// PLC messages, lists and libraries sent again at once in the order its level asks for, and
// its orders scheduled again. Everything it does is owed to the controller from its start
// (link/owed.h) and paid step by step: a resend that fails is told and stays owed for the
// status poll, and a kill leaves to the restart what was not yet done. The table steps never
// wait on the controller.
#pragma once

namespace vy::link {
class vycomm;
}

namespace vy::orders {

// For the controller `machine` (its `poll` row); nothing without that row.
void memory_loss_reset(link::vycomm& engine, double machine);
// Marks everything the reset of `machine` does as owed, kept in its poll row, without doing
// any of it: what a memory-loss record owes before its row is stored.
void owe_memory_loss_reset(link::vycomm& engine, double machine);
// The reset's table steps and its scheduling pass, which pay its owed rows (the
// "memory_loss_rows" job of the status poll).
void memory_loss_rows(link::vycomm& engine, double machine);

}  // namespace vy::orders
