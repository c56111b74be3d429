#include "transport/corvanelink/reccount.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vy::link {
namespace {

constexpr off_t header_min = 32;
constexpr off_t fields_at = 4;  // record count (4 bytes), header length (2), record length (2)

int32_t judge(int fd)
{
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return rec_cannot_open;
    if (st.st_size < header_min)
        return rec_too_short;
    unsigned char fields[8];
    if (pread(fd, fields, sizeof fields, fields_at) != static_cast<ssize_t>(sizeof fields))
        return rec_cannot_open;  // a header that cannot be read is no usable header
    unsigned record_length = fields[6] | (fields[7] << 8);
    return record_length == 0 ? rec_no_length : rec_ok;
}

}  // namespace

int32_t check_rec_count(const char* table_file)
{
    // Opened for writing too, as the maintenance that follows needs it; never written.
    int fd = table_file ? ::open(table_file, O_RDWR | O_CLOEXEC) : -1;
    if (fd < 0)
        return rec_cannot_open;
    int32_t result = judge(fd);
    ::close(fd);
    return result;
}

}  // namespace vy::link
