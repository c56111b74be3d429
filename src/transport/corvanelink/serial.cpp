#include "transport/corvanelink/serial.h"

#include "platform/serialmap/serialmap.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace vy::link {
namespace {

struct Speed {
    uint32_t baud;
    tcflag_t code;
};

constexpr Speed speeds[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

// The mode builder's two-digit shorthands of the old mode command.
constexpr Speed shorthands[] = {
    {11, 110}, {15, 150}, {30, 300}, {60, 600}, {12, 1200}, {24, 2400}, {48, 4800}, {96, 9600}, {19, 19200},
};

std::string_view trim(std::string_view s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

bool parse_number(std::string_view s, uint32_t& value)
{
    if (s.empty() || s.size() > 9)
        return false;
    value = 0;
    for (char c : s) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    return true;
}

bool apply_baud(LineMode& mode, std::string_view s)
{
    uint32_t value;
    if (!parse_number(s, value) || value == 0)
        return false;
    for (const Speed& sh : shorthands)
        if (sh.baud == value) {
            value = sh.code;
            break;
        }
    mode.baud = value;
    return true;
}

bool apply_parity(LineMode& mode, std::string_view s)
{
    if (s.size() != 1 || !std::strchr("NEOMS", std::toupper(static_cast<unsigned char>(s[0]))))
        return false;
    mode.parity = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    return true;
}

bool apply_data_bits(LineMode& mode, std::string_view s)
{
    uint32_t value;
    if (!parse_number(s, value) || value < 5 || value > 8)
        return false;
    mode.data_bits = static_cast<int>(value);
    return true;
}

bool apply_stop_bits(LineMode& mode, std::string_view s)
{
    if (s == "1" || s == "2" || s == "1.5") {
        mode.stop_bits = s == "1" ? 1 : 2;
        return true;
    }
    return false;
}

bool apply_flow(LineMode& mode, std::string_view s)
{
    if (s.size() != 1 || !std::strchr("XP", std::toupper(static_cast<unsigned char>(s[0]))))
        return false;
    mode.flow = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    return true;
}

using FieldRule = bool (*)(LineMode&, std::string_view);
constexpr FieldRule field_rules[] = {apply_baud, apply_parity, apply_data_bits, apply_stop_bits, apply_flow};

// The kernel's own line settings: they carry any line speed, not only the listed ones,
// and are set without a C library's second guess of what the device kept.
int32_t get_line(int fd, termios2& tio) { return ioctl(fd, TCGETS2, &tio) == 0 ? 0 : -errno; }
int32_t put_line(int fd, const termios2& tio) { return ioctl(fd, TCSETS2, &tio) == 0 ? 0 : -errno; }

LineMode mode_of(const termios2& tio)
{
    LineMode mode;
    mode.baud = tio.c_ospeed;
    if (tio.c_cflag & PARENB)
        mode.parity = (tio.c_cflag & CMSPAR) ? ((tio.c_cflag & PARODD) ? 'M' : 'S')
                                             : ((tio.c_cflag & PARODD) ? 'O' : 'E');
    else
        mode.parity = 'N';
    constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    for (int bits = 5; bits <= 8; ++bits)
        if ((tio.c_cflag & CSIZE) == sizes[bits - 5])
            mode.data_bits = bits;
    mode.stop_bits = (tio.c_cflag & CSTOPB) ? 2 : 1;
    mode.flow = (tio.c_cflag & CRTSCTS) ? 'P' : (tio.c_iflag & IXON) ? 'X' : ' ';
    return mode;
}

// Listed speeds keep their own codes, so other programs read the line as they know it;
// any other speed goes by number.
void set_speed(termios2& tio, uint32_t baud)
{
    tcflag_t code = BOTHER;
    for (const Speed& s : speeds)
        if (s.baud == baud)
            code = s.code;
    tio.c_cflag &= ~(CBAUD | CBAUD << IBSHIFT);  // input speed follows the output speed
    tio.c_cflag |= code;
    tio.c_ispeed = tio.c_ospeed = baud;
}

void set_mode(termios2& tio, const LineMode& mode)
{
    set_speed(tio, mode.baud);
    constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    tio.c_cflag |= sizes[mode.data_bits - 5];
    if (mode.parity != 'N')
        tio.c_cflag |= PARENB;
    if (mode.parity == 'O' || mode.parity == 'M')
        tio.c_cflag |= PARODD;
    if (mode.parity == 'M' || mode.parity == 'S')
        tio.c_cflag |= CMSPAR;
    if (mode.stop_bits == 2)
        tio.c_cflag |= CSTOPB;
    tio.c_iflag &= ~(IXON | IXOFF);
    if (mode.flow == 'X')
        tio.c_iflag |= IXON | IXOFF;
    if (mode.flow == 'P')
        tio.c_cflag |= CRTSCTS;
}

void make_raw(termios2& tio)
{
    tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    tio.c_oflag &= ~OPOST;
    tio.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~(CSIZE | PARENB);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
}

// Pseudo-terminal device sides (the kernel's fixed majors): they keep no parity and
// no character size of their own.
bool is_pseudo_terminal(int fd)
{
    struct stat st;
    constexpr unsigned first_major = 136, last_major = 143;
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= first_major &&
           major(st.st_rdev) <= last_major;
}

// Sets the mode and reads it back: a device that silently kept another mode fails.
int32_t apply_line(int fd, termios2& tio, const LineMode& mode)
{
    set_mode(tio, mode);
    if (int32_t r = put_line(fd, tio); r != 0)
        return r;
    termios2 kept{};
    if (get_line(fd, kept) != 0)
        return 0;  // cannot tell: the settings were taken
    return line_holds(mode, mode_of(kept), is_pseudo_terminal(fd)) ? 0 : -EINVAL;
}

int32_t fail() { return -errno; }

}  // namespace

bool apply_mode_text(LineMode& mode, std::string_view text)
{
    LineMode result = mode;
    size_t field = 0;
    for (;;) {
        size_t comma = text.find(',');
        std::string_view value = trim(text.substr(0, comma));
        if (field >= std::size(field_rules) || (!value.empty() && !field_rules[field](result, value)))
            return false;
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
        ++field;
    }
    mode = result;
    return true;
}

bool line_holds(const LineMode& asked, const LineMode& kept, bool pseudo_terminal)
{
    constexpr uint32_t speed_tolerance_percent = 3;  // what a UART's divisor may miss by
    uint64_t off = asked.baud > kept.baud ? asked.baud - kept.baud : kept.baud - asked.baud;
    if (off * 100 > uint64_t{asked.baud} * speed_tolerance_percent)
        return false;
    return pseudo_terminal || (asked.parity == kept.parity && asked.data_bits == kept.data_bits);
}

namespace {

// A device is opened for writing only once it proved a terminal: it is looked at read-only
// first, without becoming the controlling terminal and without waiting, so a disk or a
// watchdog named as a port is never opened for writing. The look stays open until the port
// is, so a pseudo-terminal never loses its last reader in between.
int32_t open_terminal(const std::string& path, int& fd)
{
    struct stat named;
    if (stat(path.c_str(), &named) != 0)
        return fail();
    if (!S_ISCHR(named.st_mode))
        return -ENOTTY;
    const int look = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (look < 0)
        return fail();
    int32_t result = 0;
    struct stat looked, opened;
    if (fstat(look, &looked) != 0 || !isatty(look))
        result = -ENOTTY;
    else if ((fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) < 0)
        result = fail();
    else if (fstat(fd, &opened) != 0 || opened.st_rdev != looked.st_rdev)
        result = -ENOTTY;  // another device took the name in between
    ::close(look);
    if (result != 0 && fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    return result;
}

}  // namespace

int32_t serial_open(const char* name, int& fd)
{
    std::string path = serialmap::device_path(name);
    if (path.empty())
        return -ENOENT;
    fd = -1;
    if (int32_t r = open_terminal(path, fd); r != 0)
        return r;
    termios2 tio{};
    int32_t result = 0;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        result = errno == EWOULDBLOCK ? -EBUSY : fail();
    else if (ioctl(fd, TIOCEXCL) != 0)
        result = fail();
    else
        result = get_line(fd, tio);
    if (result == 0) {
        // The device is a raw byte pipe: no line editing, no echo, reads never wait.
        make_raw(tio);
        if ((result = put_line(fd, tio)) == 0 && fcntl(fd, F_SETFL, 0) != 0)
            result = fail();
    }
    if (result != 0) {
        ::close(fd);
        fd = -1;
    }
    return result;
}

int32_t serial_close(int fd)
{
    ioctl(fd, TIOCNXCL);
    return ::close(fd) == 0 ? 0 : fail();
}

int32_t serial_configure(int fd, const char* text, uint32_t& baud)
{
    termios2 tio{};
    if (int32_t r = get_line(fd, tio); r != 0)
        return r;
    LineMode mode = mode_of(tio);
    if (!apply_mode_text(mode, text))
        return -EINVAL;
    baud = mode.baud;
    return apply_line(fd, tio, mode);
}

int32_t serial_speed(int fd, uint32_t& baud)
{
    termios2 tio{};
    if (int32_t r = get_line(fd, tio); r != 0)
        return r;
    baud = mode_of(tio).baud;
    return 0;
}

int32_t serial_set_speed(int fd, uint32_t baud)
{
    termios2 tio{};
    if (int32_t r = get_line(fd, tio); r != 0)
        return r;
    LineMode mode = mode_of(tio);
    mode.baud = baud;
    return apply_line(fd, tio, mode);
}

int32_t serial_queue(int fd)
{
    int count = 0;
    return ioctl(fd, FIONREAD, &count) == 0 ? count : fail();
}

int32_t serial_purge(int fd) { return ioctl(fd, TCFLSH, TCIOFLUSH) == 0 ? 0 : fail(); }

int32_t serial_read(int fd, char* buffer, int32_t n)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1) < 0)
        return errno == EINTR ? 0 : fail();
    ssize_t got = ::read(fd, buffer, static_cast<size_t>(n));
    if (got < 0)
        return (errno == EAGAIN || errno == EINTR) ? 0 : fail();
    return static_cast<int32_t>(got);
}

int32_t serial_write(int fd, const char* data, int32_t n)
{
    while (n > 0) {
        ssize_t put = ::write(fd, data, static_cast<size_t>(n));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return fail();
        }
        data += put;
        n -= static_cast<int32_t>(put);
    }
    return 0;
}

}  // namespace vy::link
