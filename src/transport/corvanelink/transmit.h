// One framed request and answer over an open port: stale input is thrown away, the
// frame sent, the answer (after the line's echo, on serial ports that return it)
// awaited, checked for the unit id and checksum, and handed back as unit id + data.
#pragma once

#include <cstdint>

#include "transport/corvanelink/ports.h"

namespace vy::link {

int32_t transmit(PortRecord& port, const char* unit, const char* message, char* answer, uint32_t timeout_ms);

}  // namespace vy::link
