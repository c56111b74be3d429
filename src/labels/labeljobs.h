// The print-message work the engine calls by job name: registered when the program wires
// the engine together, so the link layer never depends on this one.
#pragma once

#include "link/jobs.h"

namespace vy::labels {

// "custprintmessage_init": builds the label macro catalogue into the engine's `availmacros`.
// "createlabeltable": the coil label's element list (see coillist.h).
// "cmdprintcoil_click" (coil, machine, element file): the coil label print (see coilprint.h).
// "reset_controller_print_defaults" (machine, memory reset "T"/"F"): brings the controller's
// default print messages in line with the label library, shows a numbered result as a
// warning, and gives true (the defaults flag may be cleared) only when nothing failed.
// A controller whose runs keep failing is tried again at growing gaps of polls.
void register_label_jobs(link::JobRegistry& jobs);

}  // namespace vy::labels
