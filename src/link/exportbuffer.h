// The production export buffer ProdOut.buf, shared by the engines of every comm group in one
// data folder. Each append and each rename of the buffer holds one exclusive lock on the
// buffer's lock file, so lines of two engines never interleave and no engine appends to a
// buffer that another is moving away.
#pragma once

#include <string>

namespace vy::link {

// Opens (creating) the buffer for appending; a handle above 0, or -errno.
int open_export_buffer(const std::string& path);
// 0 or the errno of the close, where a network folder may first tell of a full disk.
int close_export_buffer(int handle);
// Appends one line (CR LF added) under the lock; 0 or the errno of the failed write, which
// leaves no part of the line.
int append_export_line(int handle, const std::string& line);
// Renames the buffer to `to` under the lock, never over an existing file; 0 or errno.
int rename_export_buffer(const std::string& from, const std::string& to);

// The lock file beside a buffer: its path with ".lck" added.
std::string export_lock_path(const std::string& buffer);

}  // namespace vy::link
