// The table record-count check of the library's published interface: whether a dBASE table
// file can be opened for reading and writing and carries a header with a record length. The
// record count is read but not judged. Other programs of the plant call this export, so its
// results stay exactly these four.
#pragma once

#include <cstdint>

namespace vy::link {

enum RecCount : int32_t {
    rec_ok = 0,
    rec_cannot_open = 1,  // missing, read-only, held exclusively, or its header unreadable
    rec_too_short = 2,    // shorter than 32 bytes
    rec_no_length = 3,    // the header's record length is 0
};

int32_t check_rec_count(const char* table_file);

}  // namespace vy::link
