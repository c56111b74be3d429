// The reset after a controller lost its memory: its orders, items, patterns and controller
// materials put back into the states they are downloaded from, its print defaults, captions,
// PLC messages, lists and libraries sent again at once in the order its level asks for, and
// its orders scheduled again. A resend that fails is told and leaves its flag set for the
// status poll; the table steps never wait on the controller.
#pragma once

namespace vy::link {
class vycomm;
}

namespace vy::orders {

// For the controller `machine` (its `poll` row); nothing without that row.
void memory_loss_reset(link::vycomm& engine, double machine);

}  // namespace vy::orders
