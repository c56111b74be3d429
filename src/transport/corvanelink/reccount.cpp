#include "transport/corvanelink/reccount.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/table/files.h"

namespace vy::link {
namespace {

constexpr off_t header_min = 32;
constexpr off_t fields_at = 4;  // record count (4 bytes), header length (2), record length (2)

// The read-only attribute: no write bit for anyone. Root opens such a file for writing all
// the same, so the mode is asked rather than the open.
bool read_only(const struct stat& st) { return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

// A program of the suite that uses the table exclusively holds a write lock on its sentinel
// byte; sharing it is then refused, as the open of a file held without sharing fails.
bool held_exclusively(int fd)
{
    struct flock fl{};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(table::kOpenSentinel);
    fl.l_len = 1;
    return ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

int32_t judge(int fd)
{
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || read_only(st) || held_exclusively(fd))
        return rec_cannot_open;
    if (st.st_size < header_min)
        return rec_too_short;
    unsigned char fields[8];
    if (pread(fd, fields, sizeof fields, fields_at) != static_cast<ssize_t>(sizeof fields))
        return rec_cannot_open;  // a header that cannot be read is no usable header
    const unsigned record_length = fields[6] | (fields[7] << 8);
    return record_length == 0 ? rec_no_length : rec_ok;
}

}  // namespace

int32_t check_rec_count(const char* table_file)
{
    int fd = table_file ? ::open(table_file, O_RDWR | O_CLOEXEC) : -1;
    if (fd < 0)
        return rec_cannot_open;
    const int32_t result = judge(fd);
    ::close(fd);
    return result;
}

}  // namespace vy::link
