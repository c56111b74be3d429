// Files of a folder that other users write too (the data folder and the folders beside it),
// used without ever following a link that someone planted there.
//
// A path's folder is taken as it is given (the data folder, or a folder a setting names); the
// last name in it is never followed. A file is used in place (read, appended, rewritten) only
// while it is a regular file of one name: a symbolic link there, or a second name of a file
// kept elsewhere (a hard link), is refused and left as it is. A file written whole takes its
// name by a rename or an exclusive create, so a link in its way is replaced, never followed.
// Results are values: 0 or an errno, kLink for a link, kNotFile for what is no regular file.
// Every link met is told to the watcher (`watch`), whichever way it was dealt with.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vy::nolink {

inline constexpr int kLink = ELOOP;
inline constexpr int kNotFile = EINVAL;

// Whether a result says there is no room: the disk, the user's quota or the file size the
// user may write (EFBIG) is full.
inline constexpr bool disk_full(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

// An open file, closed with the object; error() says why it is not open.
class File {
 public:
  File() = default;
  File(int fd, int error) : fd_(fd), error_(error) {}
  File(File&& o) noexcept : fd_(o.fd_), error_(o.error_) { o.fd_ = -1; }
  File& operator=(File&& o) noexcept;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int fd() const { return fd_; }
  int error() const { return error_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release();  // the descriptor, no longer closed by the object
  // Closes the file now: 0 or the errno of close, where a network folder may first tell of a
  // write that found no room.
  int close();

 private:
  int fd_ = -1;
  int error_ = ENOENT;
};

// `path` opened with `flags` (O_RDONLY, O_WRONLY or O_RDWR with O_CREAT, O_EXCL, O_APPEND,
// O_TRUNC as wanted); O_TRUNC cuts the file only once it proved a regular file of one name. A
// pipe or a device in its place never holds the open up.
File open(const std::string& path, int flags, mode_t mode = 0666);
// A new empty file under the name: whatever had it (a stale copy, a link) is removed first; a
// folder (EISDIR) and a read-only file (EACCES) stay. For names only this program's own work uses.
File fresh(const std::string& path, int flags = O_RDWR, mode_t mode = 0666);
// A new file beside `path`, named after it ("." + its name + "." + six random letters) and
// created exclusively; `made` gets the name.
File temporary(const std::string& path, std::string& made);

// The whole file.
int read(const std::string& path, std::string& bytes);
// `bytes` at the file's end; the file is made when missing, and closed before the result.
int append(const std::string& path, std::string_view bytes);
// All of `bytes` written to an open file at its offset (its end, when opened with O_APPEND).
int write(const File& file, std::string_view bytes);
// The file's whole new content, written under a temporary name, on the disk, and renamed over
// `path`, so a reader sees the old file or the new one; a folder of that name stays (EISDIR).
int replace(const std::string& path, std::string_view bytes);

// A file's data (dataOnly) or its data and metadata on the disk: 0 or the errno. A shared
// network folder often tells of a full disk or a quota only here.
int sync(int fd, bool dataOnly);
// The call every sync goes through, here and in the table engine (fdatasync or fsync); a test
// puts in one that fails (nullptr: the system's again). Returns the call it replaces.
using SyncCall = int (*)(int fd, bool dataOnly);
SyncCall replaceSyncCall(SyncCall call);

// 0 when `path` is a regular file of one name; else ENOENT, kLink, kNotFile or lstat's errno.
int check(const std::string& path);
// 0 when `path` is a folder and no link, made when missing with `make`.
int folder(const std::string& path, bool make = false);
// The name removed: a link itself, never what it points to; a folder stays (EISDIR).
int remove(const std::string& path);
// `from` moved into the folder `into` (made when missing, refused when a link) as `name`,
// never over a file there (EEXIST); `from` must be a regular file of one name.
int move_into(const std::string& from, const std::string& into, const std::string& name);

// The entries of a folder, sorted by name, each with check()'s answer (0 for a regular file).
struct Entry {
  std::string name;
  int kind = 0;
};
std::vector<Entry> list(const std::string& folder);

// What became of a link met: left where it is and not used, or replaced by the file written.
enum class Met { Refused, Replaced };
// Tells `watcher` of every link met from now on, in any thread that meets one; an empty
// watcher ends it.
void watch(std::function<void(const std::string& path, Met met)> watcher);

// A short text for a result: kLink and kNotFile in words, else the system's text.
std::string describe(int error);

}  // namespace vy::nolink
