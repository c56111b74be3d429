// The coil label print (`Cmdprintcoil` Click): the coil's data as the label's sample, the
// engine's coil-label port probed for its printer kind, and the label written in ZPL or DPL.
#pragma once

#include <string>

#include "labels/fieldvalues.h"

namespace vy::link {
class vycomm;
}

namespace vy::labels {

// The sample of one coil: its `coils` row joined with its `material` row (zeros and blanks
// without one), the remaining length and weight, and the time and date of printing. A coil
// the table lacks gets "No record" as material and description. Rows are matched by value.
SampleData coilSample(const std::string& dataDir, const std::string& coil, DateTime now);

// Prints the label of `coil` on the coil port of `machine` (0: the group's coil port) from the
// element file `file` (empty: the engine's own list). True only when a label was written.
bool printcoillabel(link::vycomm& e, const std::string& coil, double machine, const std::string& file);

}  // namespace vy::labels
