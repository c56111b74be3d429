// The print-message work the engine calls by job name: registered when the program wires
// the engine together, so the link layer never depends on this one.
#pragma once

#include "link/jobs.h"

namespace vy::labels {

// "custprintmessage_init": builds the label macro catalogue into the engine's `availmacros`.
// "createlabeltable": the coil label's element list (see coillist.h).
// "cmdprintcoil_click" (coil, machine, element file): the coil label print (see coilprint.h).
// "reset_controller_print_defaults" (machine, memory reset "T"/"F"): brings the controller's
// default print messages in line with the label library and clears its defaults flag when
// nothing failed. As a job (the status poll's, at every poll) true when it cleared the flag;
// as an answer (the memory-loss reset's) "T" or the text of the message to show.
void register_label_jobs(link::JobRegistry& jobs);

}  // namespace vy::labels
