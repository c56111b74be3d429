// The label printer probe: asks the printer on a port which language it speaks. Zebra
// printers answer "~HI" with their model; the DPL family answers its status request with eight
// Y/N/C letters; a line that only echoes the probe is shared with controllers.
#pragma once

#include <string>

#include "labels/writers.h"

namespace vy::labels {

// "ZEBRA4000", "ZEBRA6000", "ZEBRA4M+", "ZEBRA6M+", "ZEBRA105SL", "ZEBRAS4M", "C.ITOH", or empty
// (echo, unknown answer or port error); `echoed` tells the echo apart.
std::string probePrinter(LabelPort& port, bool* echoed = nullptr);

}  // namespace vy::labels
