#include "link/exportbuffer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "frame/folder.h"
#include "platform/nolink/nolink.h"

namespace vy::link {

namespace {

std::mutex paths_mutex;
std::map<int, std::string>& paths() {
  static std::map<int, std::string> p;
  return p;
}

// The exclusive lock of a buffer, for one append or one rename.
class BufferLock {
 public:
  explicit BufferLock(const std::string& buffer) {
    nolink::File f = nolink::open(export_lock_path(buffer), O_RDWR | O_CREAT, 0644);
    error_ = f.error();
    fd_ = f.release();
    if (fd_ >= 0)
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~BufferLock() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the lock
  }
  BufferLock(const BufferLock&) = delete;
  BufferLock& operator=(const BufferLock&) = delete;
  bool ok() const { return fd_ >= 0; }
  int error() const { return error_; }

 private:
  int fd_, error_;
};

// Never through a link planted under the buffer's name.
int open_append(const std::string& path) {
  nolink::File f = nolink::open(path, O_WRONLY | O_APPEND | O_CREAT, 0644);
  errno = f.error();
  return f.release();
}

// After another engine moved the buffer away, the handle is pointed at a new buffer under the
// same name, so no line goes into a file already handed on.
bool same_file(int handle, const std::string& path) {
  struct stat open_one {}, named {};
  return ::fstat(handle, &open_one) == 0 && ::stat(path.c_str(), &named) == 0 && open_one.st_dev == named.st_dev &&
         open_one.st_ino == named.st_ino;
}

}  // namespace

std::string export_lock_path(const std::string& buffer) { return buffer + ".lck"; }

int open_export_buffer(const std::string& path) {
  BufferLock lock(path);
  const int fd = open_append(path);
  if (fd < 0) return -errno;
  // Handles above 0 only: 0 means "no buffer" to the callers.
  int handle = fd;
  if (fd == 0) {
    handle = ::fcntl(fd, F_DUPFD_CLOEXEC, 1);
    ::close(fd);
    if (handle < 0) return -errno;
  }
  std::lock_guard guard(paths_mutex);
  paths()[handle] = path;
  return handle;
}

int close_export_buffer(int handle) {
  if (handle <= 0) return 0;
  {
    std::lock_guard guard(paths_mutex);
    paths().erase(handle);
  }
  return nolink::File(handle, 0).close();
}

int append_export_line(int handle, const std::string& line) {
  std::string path;
  {
    std::lock_guard guard(paths_mutex);
    const auto it = paths().find(handle);
    if (it == paths().end()) return EBADF;
    path = it->second;
  }
  BufferLock lock(path);
  if (!lock.ok()) return lock.error();
  if (!same_file(handle, path)) {
    const int fresh = open_append(path);
    if (fresh < 0) return errno;
    const int moved = ::dup3(fresh, handle, O_CLOEXEC) >= 0 ? 0 : errno;
    ::close(fresh);
    if (moved != 0) return moved;
  }
  const off_t size = ::lseek(handle, 0, SEEK_END);
  nolink::File file(handle, 0);
  const int error = nolink::write(file, line + "\r\n");
  file.release();  // the handle stays the caller's
  // Half a line would run into the next one: the buffer is cut back to its whole lines.
  if (error != 0 && size >= 0 && ::ftruncate(handle, size) != 0) return errno;
  return error;
}

int rename_export_buffer(const std::string& from, const std::string& to) {
  BufferLock lock(from);
  if (!lock.ok()) return lock.error();
  return frame::rename_noreplace(from, to);
}

}  // namespace vy::link
