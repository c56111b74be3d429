// Boot-loader jobs as runs of calls: each call does a slice and returns a percentage
// until 100 or an error code ends the run. The run's state lives in the port's record.
#pragma once

#include <cstdint>

#include "transport/corvanelink/ports.h"

namespace vy::link {

int32_t program_flash(PortRecord& port, const char* mode, const char* hex_file);
int32_t dump_ram_memory(PortRecord& port, const char* mode, const char* output_file);

// Ends a dump run, closing its file.
void end_dump(PortRecord& port);

}  // namespace vy::link
