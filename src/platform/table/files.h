// File plumbing of the table engine: names resolved without regard to case, whole-buffer
// positioned I/O that maps failures to xBase errors, and POSIX open-file-description locks.
//
// OFD locks belong to the open file, not the process: two opens of one table in one program
// lock against each other like two programs do, and every lock vanishes when its file closes
// or its holder dies.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace vy::table {

// `path` when it exists; else the entry of its folder whose name equals its name ignoring
// case; else `path` unchanged (a new file takes the case its creator gives).
std::string resolvePath(const std::string& path);
bool fileExists(const std::string& path);
// The path with its extension replaced by `ext` (given lower case), upper-cased when the
// table's own extension is upper case, then resolved.
std::string siblingPath(const std::string& tablePath, std::string_view ext);
std::string fileStem(const std::string& path);

// Reads exactly n bytes at off; returns the bytes read (short only at end of file).
// Throws 1104 naming item on an I/O error.
size_t readAt(int fd, void* buf, size_t n, uint64_t off, const std::string& item);
// Writes all n bytes at off; throws as failWrite.
void writeAt(int fd, const void* buf, size_t n, uint64_t off, const std::string& item);

// The error of a write, sync or create of `item` that failed with `error`: 56 (disk full) when
// the disk or the user's quota is full, else `code` (1104 unless given); either way the text
// ("<what> <item>: <cause>") names the cause.
[[noreturn]] void failWrite(int error, const std::string& what, const std::string& item);
[[noreturn]] void failWrite(int error, const std::string& what, const std::string& item, int code);

// Flushes a file's data (syncData) or its data and metadata (syncAll) to the disk, through
// nolink::sync (whose call a test replaces); throws as failWrite. A shared network folder
// often reports a full disk or a quota only here.
void syncData(int fd, const std::string& item);
void syncAll(int fd, const std::string& item);

// How long a lock is tried before the conflict is reported.
struct LockPolicy {
  int attempts = 1;                               // tries, at least 1 (0 = until timeout)
  std::chrono::milliseconds interval{250};        // pause between tries
  std::chrono::milliseconds timeout{0};           // when attempts == 0: give up after this
  static LockPolicy once() { return {}; }
  static LockPolicy tries(int n, std::chrono::milliseconds pause = std::chrono::milliseconds(50)) {
    return {n, pause, {}};
  }
  static LockPolicy forSeconds(double s) {
    return {0, std::chrono::milliseconds(50), std::chrono::milliseconds(static_cast<int64_t>(s * 1000))};
  }
  // The error handler's rule for record-in-use and file-in-use: 500 tries 250 ms apart.
  static LockPolicy handler() { return {500, std::chrono::milliseconds(250), {}}; }
};

// Lock offsets within a table file, far beyond any data.
inline constexpr uint64_t kLockBase = 0x7FFFFFFE;                  // header lock (appends)
inline constexpr uint64_t kOpenSentinel = 0x7FFFFFFF;              // shared/exclusive use
inline constexpr uint64_t kFileLockStart = kLockBase - 0x3FFFFFFF;  // covers every record lock
inline uint64_t recordLockOffset(uint32_t recno) { return kLockBase - recno; }

enum class LockKind { Read, Write };
// One try: true when taken, false on a conflict. Throws 1104 on any other failure.
bool tryLock(int fd, uint64_t off, uint64_t len, LockKind kind);
// Tries per policy.
bool lockWithPolicy(int fd, uint64_t off, uint64_t len, LockKind kind, const LockPolicy& policy);
void unlock(int fd, uint64_t off, uint64_t len);

}  // namespace vy::table
