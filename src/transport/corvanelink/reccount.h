// The table header check: whether a dBASE table file can be read and carries a header whose
// record length and record count fit the file. The file is opened read-only and never written.
#pragma once

#include <cstdint>

namespace vy::link {

enum RecCount : int32_t {
    rec_ok = 0,
    rec_cannot_open = 1,
    rec_too_short = 2,
    rec_no_length = 3,
    rec_count_beyond = 4,  // header + count x record length is more than the file holds
};

// With rec_count_beyond, `beyond` (when given) receives how many of the header's records the
// file does not hold; 0 otherwise.
int32_t check_rec_count(const char* table_file, uint32_t* beyond = nullptr);

}  // namespace vy::link
