// Serial devices over the kernel's terminal settings: exclusive raw open (names mapped by
// platform/serialmap), the mode text ("9600,E,8,1", any line speed) applied over the current
// line settings and read back, queue count, purge, reads that return within 1 ms and writes
// that wait until all is written.
// Every call returns 0 (or a count) on success and minus errno on failure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vy::link {

struct LineMode {
    uint32_t baud = 9600;
    char parity = 'N';       // N E O M S
    int data_bits = 8;
    int stop_bits = 1;       // 1, or 2 (also for "1.5")
    char flow = ' ';         // ' ' none, 'X' xon/xoff, 'P' hardware
};

// Applies a mode text over mode as the system's mode builder does: fields not named
// keep their values, blanks around fields are ignored. False when the text is bad.
bool apply_mode_text(LineMode& mode, std::string_view text);

// Whether a device that reads back kept after being set to asked holds it: its speed
// within a few percent, and its parity and data bits unless it is a pseudo-terminal,
// which keeps neither.
bool line_holds(const LineMode& asked, const LineMode& kept, bool pseudo_terminal);

int32_t serial_open(const char* name, int& fd);
int32_t serial_close(int fd);
// Applies text over the device's settings; baud receives the resulting baud rate as
// soon as the text is applied. -EINVAL when the device does not hold the result.
int32_t serial_configure(int fd, const char* text, uint32_t& baud);
// The line speed, and setting it alone.
int32_t serial_speed(int fd, uint32_t& baud);
int32_t serial_set_speed(int fd, uint32_t baud);
int32_t serial_queue(int fd);
int32_t serial_purge(int fd);
int32_t serial_read(int fd, char* buffer, int32_t n);
int32_t serial_write(int fd, const char* data, int32_t n);

}  // namespace vy::link
