// The table header check: whether a dBASE table file opens for reading and writing
// and carries a header with a record length.
#pragma once

#include <cstdint>

namespace vy::link {

enum RecCount : int32_t { rec_ok = 0, rec_cannot_open = 1, rec_too_short = 2, rec_no_length = 3 };

int32_t check_rec_count(const char* table_file);

}  // namespace vy::link
