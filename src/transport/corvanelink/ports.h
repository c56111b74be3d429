// The port table: slots of open serial devices and TCP connections, addressed by
// small ids that never move. Slot 0 is never used; the table grows by five slots.
// Threads may open, use and close ports at once: a slot is theirs from its taking.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "transport/corvanelink/corvanelink.h"
#include "transport/corvanelink/hexfile.h"

namespace vy::link {

struct PortRecord {
    bool taken = false;          // claimed by an open, which may still be connecting
    bool in_use = false;
    bool echo = false;           // serial line returns every sent frame
    int8_t checksum_mode = -1;   // -1 negated sum, 1 plain sum, 0 none
    char name[CL_NAME_MAX] = {};
    int serial_fd = -1;          // exactly one of the two is set while in use
    int socket_fd = -1;
    uint32_t baud = 0;           // from the last ConfigComm; 0 until then

    // Boot-loader runs (flash programming, RAM dump), one call a slice.
    std::string boot_answer;     // the boot loader's answer, from its STX
    bool echo_pending = false;   // a record went out without waiting for its echo
    int32_t step = 0;            // result of the run's last step
    bool flashing = false;
    std::vector<HexLine> hex_lines;
    size_t hex_current = 0;      // the line being programmed
    long hex_size = 0;
    int32_t erase_polls = 0;
    int32_t last_percent = 0;
    bool dumping = false;
    std::FILE* dump_file = nullptr;
    uint32_t dump_size = 0;
    uint32_t dump_address = 0;
    uint16_t dump_page = 0;

    bool is_serial() const { return serial_fd >= 0; }
};

// Held while a caller looks up names and takes a slot, so that two opens never meet.
std::unique_lock<std::mutex> lock_table();

// The record of an open port, or nullptr when id names none; find_port takes the lock
// for its look, open_port is for a caller that holds it.
PortRecord* find_port(int32_t id);
PortRecord* open_port(int32_t id);

// The lowest open port named exactly name, or 0 (under lock_table).
int32_t first_port_named(const char* name);

// The lowest free slot, growing the table when none is free; the slot is cleared, taken
// and carries the name but is not yet in use (under lock_table).
int32_t take_slot(const char* name);

PortRecord& slot(int32_t id);

}  // namespace vy::link
