// The operator messages of `opermesg` put on the controllers' screens when due: at a change
// of a controller's status shift ("SHIFT"), about every hour ("HOURLY") or once a day around
// a time ("SPECIFIC"), to every controller ("999"), one controller or a work group of the
// engine's comm group. Each comm group keeps its own last-sent mark in the row (`lasttime`
// for group 0, `lasttime1` .. `lasttime9`): the sending time plus 30 minutes, written only
// when every target took the message.
//
// `register_message_jobs` plugs `sendautomessage` ([machine]) into the engine's jobs: the
// minute step calls it without a machine, the status poll with the controller whose status
// shift just changed.
#pragma once

#include "link/jobs.h"
#include "platform/expr/value.h"

namespace vy::link {
class vycomm;
}

namespace vy::production {

// Whether a message of `freq` with its group's `mark` is due `now`: "SHIFT" only on a call
// with a machine; "HOURLY" an hour after its last complete sending; "SPECIFIC" within ten
// minutes of today's `starttime`, once. An empty mark is long past.
bool message_due(const std::string& freq, const std::string& starttime, DateTime mark, DateTime now,
                 bool with_machine);

// Sends the due messages to their on-line targets among the active controllers of the comm
// group (to `machine` alone when given).
void sendautomessage(link::vycomm& engine, double machine = 0);

void register_message_jobs(link::JobRegistry& jobs);

}  // namespace vy::production
