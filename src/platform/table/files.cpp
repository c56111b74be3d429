/*
 * Finds files by name and wraps reads, writes, syncs and range locks on a descriptor so that
 * system errors surface as XbaseError. siblingPath builds a name and passes it to resolvePath;
 * readAt and writeAt loop over partial transfers; write and sync failures end in the four-argument
 * failWrite, which picks the code. lockWithPolicy repeats tryLock, where false means a conflict
 * and an exception means some other failure. The functions keep no state between calls.
 */
#include "platform/table/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/expr/error.h"
#include "platform/nolink/nolink.h"
#include "platform/text/text.h"

namespace vy::table {

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string resolvePath(const std::string& path) {
  if (fileExists(path)) return path;
  size_t slash = path.rfind('/');
  // A slash at index 0 keeps one character, so "/a.dbf" searches "/" and not an empty folder name.
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return path;
  std::string found;
  while (dirent* e = ::readdir(d)) {
    if (::strcasecmp(e->d_name, name.c_str()) == 0) {
      // The entry belongs to the directory stream, so its name is copied before closedir. When
      // several names differ only in case, the first one readdir returns wins.
      found = e->d_name;
      break;
    }
  }
  ::closedir(d);
  if (found.empty()) return path;
  return slash == std::string::npos ? found : path.substr(0, slash + 1) + found;
}

std::string siblingPath(const std::string& tablePath, std::string_view ext) {
  size_t slash = tablePath.rfind('/');
  size_t dot = tablePath.rfind('.');
  // A dot before the last slash belongs to a folder: "data.d/cust" has no extension, so the new
  // one is appended.
  bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  std::string base = hasExt ? tablePath.substr(0, dot) : tablePath;
  // The first letter of the extension decides: "CUST.DBF" with "fpt" gives "CUST.FPT", "cust.dbf"
  // gives "cust.fpt".
  bool upper = hasExt && dot + 1 < tablePath.size() &&
               std::isupper(static_cast<unsigned char>(tablePath[dot + 1]));
  const std::string e = upper ? text::upper(ext) : std::string(ext);
  return resolvePath(base + "." + e);
}

std::string fileStem(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

size_t readAt(int fd, void* buf, size_t n, uint64_t off, const std::string& item) {
  size_t done = 0;
  while (done < n) {
    // pread takes the offset as an argument and leaves the descriptor's own position alone. After
    // a short read, done moves both the buffer and the offset forward.
    ssize_t r = ::pread(fd, static_cast<char*>(buf) + done, n - done, static_cast<off_t>(off + done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) throw XbaseError(err::kReadError, item, "Error reading file " + item + ": " + std::strerror(errno));
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return done;
}

void writeAt(int fd, const void* buf, size_t n, uint64_t off, const std::string& item) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::pwrite(fd, static_cast<const char*>(buf) + done, n - done, static_cast<off_t>(off + done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) failWrite(errno, "Cannot write", item);
    done += static_cast<size_t>(r);
  }
}

void failWrite(int error, const std::string& what, const std::string& item) {
  failWrite(error, what, item, err::kReadError);
}

void failWrite(int error, const std::string& what, const std::string& item, int code) {
  throw XbaseError(nolink::disk_full(error) ? err::kDiskFull : code, item,
                   what + " " + item + ": " + nolink::describe(error));
}

namespace {
void syncWith(int fd, bool dataOnly, const std::string& item) {
  if (const int error = nolink::sync(fd, dataOnly); error != 0) failWrite(error, "Cannot write", item);
}
}  // namespace

void syncData(int fd, const std::string& item) { syncWith(fd, true, item); }
void syncAll(int fd, const std::string& item) { syncWith(fd, false, item); }

bool tryLock(int fd, uint64_t off, uint64_t len, LockKind kind) {
  // Zeroed because the F_OFD_ commands require l_pid to be 0.
  struct flock fl {};
  fl.l_type = kind == LockKind::Write ? F_WRLCK : F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(off);
  fl.l_len = static_cast<off_t>(len);
  while (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    if (errno == EINTR) continue;
    // POSIX allows either code for a range that someone else holds.
    if (errno == EAGAIN || errno == EACCES) return false;
    throw XbaseError(err::kReadError, "", std::string("Lock failed: ") + std::strerror(errno));
  }
  return true;
}

bool lockWithPolicy(int fd, uint64_t off, uint64_t len, LockKind kind, const LockPolicy& policy) {
  auto deadline = std::chrono::steady_clock::now() + policy.timeout;
  for (int attempt = 1;; ++attempt) {
    if (tryLock(fd, off, len, kind)) return true;
    // With attempts = 3 the third failure returns at once, without a last pause. In timeout mode
    // the range is tried at least once, even with a timeout of 0.
    bool more = policy.attempts > 0 ? attempt < policy.attempts : std::chrono::steady_clock::now() < deadline;
    if (!more) return false;
    std::this_thread::sleep_for(policy.interval);
  }
}

void unlock(int fd, uint64_t off, uint64_t len) {
  struct flock fl {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(off);
  fl.l_len = static_cast<off_t>(len);
  ::fcntl(fd, F_OFD_SETLK, &fl);
}

}  // namespace vy::table
