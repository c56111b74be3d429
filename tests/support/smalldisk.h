// A small file system of the test's own: a tmpfs mounted in a mount namespace of this
// process (as root directly, otherwise inside a user namespace that maps the user to root), so
// a full disk can be made, filled and given room again without touching the machine. Programs
// the test starts afterwards inherit the namespace and see the same mount.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vy::test_support {

class SmallDisk {
 public:
  // Mounts a tmpfs of `kilobytes` at a fresh folder; ok() says whether it worked and
  // error() why not (a test fails then, it never skips).
  explicit SmallDisk(long kilobytes) {
    if (!enter_namespace()) return;
    char tmpl[] = "/tmp/vydiskXXXXXX";
    if (!::mkdtemp(tmpl)) {
      fail("mkdtemp");
      return;
    }
    path_ = tmpl;
    const std::string options = "size=" + std::to_string(kilobytes) + "k,mode=0777";
    if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      fail("mount tmpfs");
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    if (!path_.empty()) ::rmdir(path_.c_str());
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool ok() const { return mounted_; }
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }

  // Bytes still free on the file system.
  long long free_bytes() const {
    struct statvfs st {};
    if (::statvfs(path_.c_str(), &st) != 0) return -1;
    return static_cast<long long>(st.f_bavail) * st.f_frsize;
  }

  // Fills the disk until at most `leave_bytes` are free (0: full), with a filler file that
  // make_room() removes.
  bool fill(long long leave_bytes = 0) {
    const std::string filler = path_ + "/.filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) return false;
    std::vector<char> block(4096, 'F');
    while (free_bytes() > leave_bytes) {
      const long long want = free_bytes() - leave_bytes;
      const size_t n = want < static_cast<long long>(block.size()) ? static_cast<size_t>(want) : block.size();
      if (::write(fd, block.data(), n) <= 0) break;
    }
    ::fsync(fd);
    ::close(fd);
    return free_bytes() <= leave_bytes + 4096;
  }

  // Gives the room back: the filler goes.
  void make_room() { ::unlink((path_ + "/.filler").c_str()); }

  // Grows (or shrinks) the file system to `kilobytes`.
  bool resize(long kilobytes) {
    const std::string options = "size=" + std::to_string(kilobytes) + "k";
    return ::mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT, options.c_str()) == 0;
  }

 private:
  bool fail(const char* what) {
    error_ = std::string(what) + ": " + std::strerror(errno);
    return false;
  }

  static bool write_file(const char* path, const std::string& text) {
    std::ofstream f(path);
    f << text;
    return static_cast<bool>(f.flush());
  }

  // A mount namespace of this process's own: as root at once, otherwise with a user namespace
  // in which this user is root (the process must still be single-threaded then).
  bool enter_namespace() {
    static bool entered = false;
    if (entered) return true;
    if (::geteuid() == 0) {
      if (::unshare(CLONE_NEWNS) != 0) return fail("unshare(CLONE_NEWNS)");
    } else {
      const uid_t uid = ::geteuid();
      const gid_t gid = ::getegid();
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return fail("unshare(CLONE_NEWUSER|CLONE_NEWNS)");
      if (!write_file("/proc/self/setgroups", "deny") ||
          !write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
          !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        return fail("user namespace maps");
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return fail("make / private");
    entered = true;
    return true;
  }

  std::string path_;
  std::string error_;
  bool mounted_ = false;
};

}  // namespace vy::test_support
