/*
 * Queries a descriptor through TCGETS2 and returns default settings, with speed 0, if the ioctl
 * fails.
 */
#include "line_settings.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace vy::test {

LineSettings line_settings(int fd)
{
    termios2 tio{};
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return {};
    return {tio.c_ospeed, (tio.c_cflag & CSTOPB) != 0, (tio.c_cflag & CBAUD) == BOTHER};
}

}  // namespace vy::test
