// What a device reports of its line, read as the kernel keeps it: speeds of any number
// show, not only the listed ones.
#pragma once

#include <cstdint>

namespace vy::test {

struct LineSettings {
    uint32_t speed = 0;
    bool two_stop_bits = false;
    bool speed_by_number = false;  // no listed speed code: set as a plain number
    bool operator==(const LineSettings&) const = default;
};

LineSettings line_settings(int fd);

}  // namespace vy::test
