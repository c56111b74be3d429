#include "transport/corvanelink/reccount.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vy::link {
namespace {

constexpr off_t header_min = 32;
constexpr off_t fields_at = 4;  // record count (4 bytes), header length (2), record length (2)

int32_t judge(int fd, uint32_t& beyond)
{
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return rec_cannot_open;
    if (st.st_size < header_min)
        return rec_too_short;
    unsigned char fields[8];
    if (pread(fd, fields, sizeof fields, fields_at) != static_cast<ssize_t>(sizeof fields))
        return rec_cannot_open;  // a header that cannot be read is no usable header
    uint32_t count = fields[0] | (fields[1] << 8) | (fields[2] << 16) | (uint32_t(fields[3]) << 24);
    uint64_t header_length = fields[4] | (fields[5] << 8);
    uint64_t record_length = fields[6] | (fields[7] << 8);
    if (record_length == 0)
        return rec_no_length;
    // The end-of-file marker after the records is optional, so it is not required here.
    uint64_t size = static_cast<uint64_t>(st.st_size);
    uint64_t held = size > header_length ? (size - header_length) / record_length : 0;
    if (header_length + count * record_length <= size)
        return rec_ok;
    beyond = count - static_cast<uint32_t>(held < count ? held : count);
    return rec_count_beyond;
}

}  // namespace

int32_t check_rec_count(const char* table_file, uint32_t* beyond)
{
    uint32_t missing = 0;
    int fd = table_file ? ::open(table_file, O_RDONLY | O_CLOEXEC) : -1;
    int32_t result = fd < 0 ? rec_cannot_open : judge(fd, missing);
    if (fd >= 0)
        ::close(fd);
    if (beyond)
        *beyond = missing;
    return result;
}

}  // namespace vy::link
