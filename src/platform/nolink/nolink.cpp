/*
 * Works on files through a descriptor of their folder, so a check and the step that follows look
 * the name up in the same folder even if the path is renamed meanwhile. Calls that take a file's
 * path split it with Place, then use the *at system calls on its folder and last name. Existing
 * files are used through open_at, which opens first and judges the open descriptor afterwards;
 * whole new contents go through temporary_at and a rename. Links met end in tell, which passes
 * them to one watcher shared by the threads.
 */
#include "platform/nolink/nolink.h"

#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <random>

namespace vy::nolink {

namespace {

std::mutex watcher_mutex;
// Built at the first call, so watch() works even from another file's static initialiser. Hold
// watcher_mutex while touching it.
std::function<void(const std::string&, Met)>& watcher() {
  static std::function<void(const std::string&, Met)> w;
  return w;
}

void tell(const std::string& path, Met met) {
  std::function<void(const std::string&, Met)> w;
  {
    // Only the copy is made under the lock. The watcher runs after it is released, so it may
    // itself call watch() or open files here without a deadlock.
    std::lock_guard lock(watcher_mutex);
    w = watcher();
  }
  if (w) w(path, met);
}

// A path's folder, opened as given, and its last name.
class Place {
 public:
  // "/a/b" gives folder "/a" and name "b", "b" gives "." and "b", "/b" gives "/" and "b". A path
  // ending in a slash leaves an empty name and is refused with EINVAL.
  explicit Place(const std::string& path) {
    const size_t slash = path.rfind('/');
    name_ = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (name_.empty() || name_ == "." || name_ == "..") {
      error_ = EINVAL;
      return;
    }
    // O_PATH asks for no read permission on the folder; the descriptor serves only as the base of
    // the *at calls.
    dir_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_ < 0) error_ = errno;
  }
  ~Place() {
    if (dir_ >= 0) ::close(dir_);
  }
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;
  int dir() const { return dir_; }
  const std::string& name() const { return name_; }
  int error() const { return error_; }

 private:
  int dir_ = -1;
  int error_ = 0;
  std::string name_;
};

// What an entry is, by its own status (never what a link points to).
int kind_of(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return kLink;
  if (!S_ISREG(st.st_mode)) return kNotFile;
  // A link count of 2 means the same file has another name somewhere, so writing here would change
  // it there too.
  return st.st_nlink > 1 ? kLink : 0;
}

// The result mixes two sorts of value: an errno when the status cannot be had (ENOENT for a
// missing name), else the kind.
int kind_at(int dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  return kind_of(st);
}

// The refusal of a link (told), or `error` as it is.
int refused(const std::string& path, int error) {
  if (error == kLink) tell(path, Met::Refused);
  return error;
}

File open_at(const Place& at, const std::string& path, int flags, mode_t mode) {
  if (at.error()) return {-1, at.error()};
  // O_TRUNC is held back because it would empty a hard-linked file before the check below.
  // O_NONBLOCK keeps a pipe without a partner from blocking the open.
  const int fd = ::openat(at.dir(), at.name().c_str(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                          mode);
  if (fd < 0) {
    const int error = errno;
    return {-1, error == ELOOP ? refused(path, kLink) : error};
  }
  // From here the object owns the descriptor, so each early return closes it.
  File file(fd, 0);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {-1, errno};
  // The open descriptor is examined, not the name, so swapping the name after the open changes
  // nothing.
  if (const int kind = kind_of(st); kind != 0) return {-1, refused(path, kind)};
  if (!(flags & O_NONBLOCK)) {
    const int now = ::fcntl(fd, F_GETFL);
    if (now < 0 || ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK) != 0) return {-1, errno};
  }
  // A read-only descriptor cannot be truncated, so O_TRUNC with O_RDONLY has no effect.
  if ((flags & O_TRUNC) && (flags & O_ACCMODE) != O_RDONLY && ::ftruncate(fd, 0) != 0) return {-1, errno};
  return file;
}

std::string random_letters() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 rng{std::random_device{}()};
  // The array holds 36 characters and a closing zero, so sizeof is 37 and the last index to pick
  // is 35.
  std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
  std::string s(6, ' ');
  for (char& c : s) c = kLetters[pick(rng)];
  return s;
}

File temporary_at(const Place& at, std::string& name) {
  if (at.error()) return {-1, at.error()};
  for (int tries = 0; tries < 100; ++tries) {
    name = "." + at.name() + "." + random_letters();
    const int fd = ::openat(at.dir(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return {fd, 0};
    // Only a taken name is worth another try with new letters; a full disk or a missing permission
    // would fail again.
    if (errno != EEXIST) return {-1, errno};
  }
  return {-1, EEXIST};
}

// 0 or the errno; a write that takes nothing and says nothing is an I/O error.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    // A write may take only part: of 10 bytes with 4 taken, the next round writes the remaining 6.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

int system_sync(int fd, bool dataOnly) { return dataOnly ? ::fdatasync(fd) : ::fsync(fd); }
SyncCall sync_call = system_sync;

// The name removed unless it is a folder.
int unlink_at(const Place& at) {
  // A name already missing counts as removed.
  if (::unlinkat(at.dir(), at.name().c_str(), 0) == 0 || errno == ENOENT) return 0;
  return errno;
}

}  // namespace

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    error_ = o.error_;
    o.fd_ = -1;
  }
  return *this;
}

int File::close() {
  // The descriptor is given up before closing, so the destructor cannot close the number again
  // after another open has reused it.
  const int fd = release();
  return fd < 0 || ::close(fd) == 0 ? 0 : errno;
}

int File::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

File open(const std::string& path, int flags, mode_t mode) { return open_at(Place(path), path, flags, mode); }

File fresh(const std::string& path, int flags, mode_t mode) {
  const Place at(path);
  if (at.error()) return {-1, at.error()};
  const int kind = kind_at(at.dir(), at.name());
  // A read-only file stays as it would under a truncating open.
  if (kind == 0 && ::faccessat(at.dir(), at.name().c_str(), W_OK, AT_EACCESS) != 0) return {-1, errno};
  // Should someone put a new entry there after this removal, the exclusive create below fails with
  // EEXIST instead of using it.
  if (const int error = unlink_at(at); error != 0) return {-1, error};
  const bool linked = kind == kLink;
  File f = open_at(at, path, (flags & ~O_TRUNC) | O_CREAT | O_EXCL, mode);
  if (f && linked) tell(path, Met::Replaced);
  return f;
}

File temporary(const std::string& path, std::string& made) {
  const Place at(path);
  std::string name;
  File f = temporary_at(at, name);
  // For "data/x.txt" the last 5 characters are cut and the new name added, giving
  // "data/.x.txt.ab12cd" for example.
  if (f) made = path.substr(0, path.size() - at.name().size()) + name;
  return f;
}

int read(const std::string& path, std::string& bytes) {
  const File f = open(path, O_RDONLY);
  if (!f) return f.error();
  // The caller's text stays untouched when the open fails; a later read error leaves the part read
  // so far.
  bytes.clear();
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(f.fd(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    bytes.append(buf, static_cast<size_t>(n));
  }
}

int write(const File& file, std::string_view bytes) { return file ? write_all(file.fd(), bytes) : file.error(); }

int append(const std::string& path, std::string_view bytes) {
  File f = open(path, O_WRONLY | O_CREAT | O_APPEND);
  const int error = write(f, bytes);
  const int closed = f.close();
  // The write's error comes first, since it is the earlier cause; the close's error counts only
  // after a good write.
  return error ? error : closed;
}

// A failing call that leaves errno at 0 becomes EIO, so a failure never reads as success.
int sync(int fd, bool dataOnly) { return sync_call(fd, dataOnly) == 0 ? 0 : errno ? errno : EIO; }

SyncCall replaceSyncCall(SyncCall call) {
  const SyncCall was = sync_call;
  sync_call = call ? call : system_sync;
  return was;
}

int replace(const std::string& path, std::string_view bytes) {
  const Place at(path);
  if (at.error()) return at.error();
  struct stat old {};
  const bool existed = ::fstatat(at.dir(), at.name().c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (existed && S_ISDIR(old.st_mode)) return EISDIR;
  std::string name;
  // Made in the same folder, so the rename stays within one file system and swaps the name in one
  // step.
  File f = temporary_at(at, name);
  if (!f) return f.error();
  // The file keeps the permissions it had.
  int error = existed && S_ISREG(old.st_mode) && ::fchmod(f.fd(), old.st_mode & 07777) != 0 ? errno : 0;
  if (error == 0) error = write_all(f.fd(), bytes);
  // On the disk before it takes the name, so a crash leaves the old file or the whole new one.
  if (error == 0) error = sync(f.fd(), true);
  const int closed = f.close();
  // The file is closed in either case, but a close error never hides an earlier one.
  if (error == 0) error = closed;
  if (error == 0 && ::renameat(at.dir(), name.c_str(), at.dir(), at.name().c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlinkat(at.dir(), name.c_str(), 0);
    return error;
  }
  // Judged by the status taken before the rename. With a hard link, the other name keeps the old
  // content.
  if (existed && kind_of(old) == kLink) tell(path, Met::Replaced);
  return 0;
}

int check(const std::string& path) {
  const Place at(path);
  if (at.error()) return at.error();
  return refused(path, kind_at(at.dir(), at.name()));
}

int folder(const std::string& path, bool make) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const Place at(trimmed);
  if (at.error()) return at.error();
  // EEXIST is no failure yet: the status below decides whether what is there is a folder.
  if (make && ::mkdirat(at.dir(), at.name().c_str(), 0777) != 0 && errno != EEXIST) return errno;
  struct stat st {};
  if (::fstatat(at.dir(), at.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISLNK(st.st_mode)) return refused(trimmed, kLink);
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

int remove(const std::string& path) {
  const Place at(path);
  return at.error() ? at.error() : unlink_at(at);
}

int move_into(const std::string& from, const std::string& into, const std::string& name) {
  const Place source(from);
  if (source.error()) return source.error();
  if (const int kind = kind_at(source.dir(), source.name()); kind != 0) return refused(from, kind);
  if (const int error = folder(into, true); error != 0) return error;
  std::string trimmed = into;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const Place target(trimmed);
  if (target.error()) return target.error();
  // Opened without following, in case a link took the name after folder() looked. With these flags
  // a link can show as ENOTDIR, hence both errors below.
  const int dir = ::openat(target.dir(), target.name().c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return errno == ELOOP || errno == ENOTDIR ? refused(trimmed, kLink) : errno;
  int error = 0;
  if (::renameat2(source.dir(), source.name().c_str(), dir, name.c_str(), RENAME_NOREPLACE) != 0) error = errno;
  if (error == EINVAL || error == ENOSYS) {
    // A file system without the flag: a hard link fails on an existing name as well.
    error = ::linkat(source.dir(), source.name().c_str(), dir, name.c_str(), 0) == 0 ? 0 : errno;
    // The file has both names for a moment; removing the old one completes the move.
    if (error == 0) ::unlinkat(source.dir(), source.name().c_str(), 0);
  }
  ::close(dir);
  return error;
}

std::vector<Entry> list(const std::string& folder) {
  std::vector<Entry> out;
  // A folder that cannot be opened gives an empty list, just like an empty folder.
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return out;
  DIR* d = ::fdopendir(dir);
  if (!d) {
    ::close(dir);
    return out;
  }
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    // Links are only marked here, not told to the watcher.
    out.push_back({name, kind_at(::dirfd(d), name)});
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return out;
}

void watch(std::function<void(const std::string& path, Met met)> w) {
  // A thread that copied the former watcher before this may still call it after watch() returns.
  std::lock_guard lock(watcher_mutex);
  watcher() = std::move(w);
}

std::string describe(int error) {
  // kLink and kNotFile share their numbers with ELOOP and EINVAL, so they must be tested before
  // the system's text is asked.
  if (error == kLink) return "it is a link";
  if (error == kNotFile) return "it is not a plain file";
  return std::strerror(error);
}

}  // namespace vy::nolink
