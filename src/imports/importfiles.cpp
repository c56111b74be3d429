/*
 * Finds import files, judges whether their producer is done with them, and puts failed ones aside
 * under names that are still free. Names are split by folder_of and name_of, whose results join
 * again without a separator. Moving and copying to the error folder share into_error_folder, which
 * picks the name and leaves the placing to a function it is given. Contents are read through
 * nolink, while sizes and times come from lstat, which describes a link itself. Failures come back
 * as false, -1 or an empty string.
 */
#include "imports/importfiles.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "frame/variant.h"
#include "platform/expr/format.h"
#include "platform/nolink/nolink.h"

namespace vy::imports {

std::string work_table_file(const frame::Program& p, const std::string& name) {
  // Just this one name depends on the build; every other table name is used as given.
  return p.datadir + (name == "imp_ord" && frame::hvac_build(p) ? "imp_hord" : name) + ".dbf";
}

// The slash stays on the folder, so "/data/in.del" gives "/data/" and a file name can be appended
// directly.
std::string folder_of(const std::string& name) {
  const size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

std::string name_of(const std::string& name) {
  const size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::vector<std::string> matching_files(const std::string& pattern, const std::string& datadir) {
  std::string folder = folder_of(pattern);
  if (folder.empty()) folder = datadir;
  const std::string wanted = name_of(pattern);
  std::vector<std::string> found;
  for (const nolink::Entry& entry : nolink::list(folder)) {
    // FNM_PERIOD makes a leading dot match only a dot written in the pattern, so "*" does not pick
    // up hidden files.
    if (fnmatch(wanted.c_str(), entry.name.c_str(), FNM_CASEFOLD | FNM_PERIOD) != 0) continue;
    if (entry.kind == 0)
      found.push_back(folder + entry.name);
    else if (entry.kind == nolink::kLink)
      nolink::check(folder + entry.name);  // refused: told, and left where it is
  }
  return found;
}

namespace {

// Asks whether a read lock on the whole file could be placed, without placing it. Read locks do
// not conflict with each other, so just a write lock stands in the way. A file that cannot be
// opened counts as not locked.
bool write_locked_by_other(const std::string& path) {
  const nolink::File f = nolink::open(path, O_RDONLY);
  if (!f) return false;
  struct flock probe {};
  // The zeroed start and length cover the file from its first byte to its end, however far it
  // grows. An open file description lock query also needs the process id field to be zero.
  probe.l_type = F_RDLCK;
  probe.l_whence = SEEK_SET;
  return ::fcntl(f.fd(), F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

}  // namespace

bool is_stable(const std::string& path, std::chrono::milliseconds settle) {
  struct stat before {};
  if (::lstat(path.c_str(), &before) != 0) return false;
  if (write_locked_by_other(path)) return false;
  // File times are wall clock times, so the age must be taken from the same clock.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // The nanosecond part may be negative and the sum still comes out right: 10.1 s against 8.9 s is
  // 2 s minus 0.8 s, thus 1.2 s. A modification time in the future gives a negative age, and with
  // a settle time of zero or more the file is not yet stable.
  const auto age = std::chrono::seconds(now.tv_sec - before.st_mtim.tv_sec) +
                   std::chrono::nanoseconds(now.tv_nsec - before.st_mtim.tv_nsec);
  if (age < settle) return false;
  // Nothing here waits; the second look catches a write that came in while the lock and the age
  // were being checked.
  struct stat after {};
  return ::lstat(path.c_str(), &after) == 0 && after.st_size == before.st_size &&
         after.st_mtim.tv_sec == before.st_mtim.tv_sec && after.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
}

namespace {

// The error folder beside `path` and the free name there for `original_name` at `now`, after
// `put` has placed the file under it (0, EEXIST when the name is taken, else a failure).
template <class Put>
std::string into_error_folder(const std::string& path, const std::string& original_name, DateTime now, Put put) {
  const std::string folder = folder_of(path) + "ImportErrors/";
  // The time is kept as milliseconds since midnight: 47115000 gives 13, 5 and 15, written
  // "-130515".
  int h = now.ms / 3'600'000, mi = now.ms / 60'000 % 60, s = now.ms / 1000 % 60;
  char clock[16];
  std::snprintf(clock, sizeof clock, "-%02d%02d%02d", h, mi, s);
  const std::string stem = name_of(original_name) + "." + expr::dtos(Date{now.jd}) + clock;
  // Files failing within the same second would share a name, so "-1" to "-99" are tried after the
  // plain one. Just EEXIST leads to another try; a different failure would meet the next name as
  // well and ends the search.
  for (int n = 0; n < 100; ++n) {
    const std::string to = n == 0 ? stem : stem + "-" + std::to_string(n);
    const int rc = put(folder, to);
    if (rc == 0) return folder + to;
    if (rc != EEXIST) return {};
  }
  return {};
}

}  // namespace

std::string taken_as(const std::string& original, const std::string& temporary) {
  return original + " (taken as " + name_of(temporary) + ")";
}

std::string move_to_error_folder(const std::string& path, const std::string& original_name, DateTime now) {
  return into_error_folder(path, original_name, now, [&](const std::string& folder, const std::string& to) {
    return nolink::move_into(path, folder, to);
  });
}

std::string copy_to_error_folder(const std::string& path, const std::string& original_name, DateTime now) {
  std::string bytes;
  // The source is read before the error folder is touched, so an unreadable file does not leave an
  // empty folder behind.
  if (nolink::read(path, bytes) != 0) return {};
  return into_error_folder(path, original_name, now, [&](const std::string& folder, const std::string& to) {
    if (const int rc = nolink::folder(folder.substr(0, folder.size() - 1), true); rc != 0) return rc;
    // replace would overwrite a file of that name, so a taken name is reported as EEXIST here,
    // which makes into_error_folder try the next one.
    if (nolink::check(folder + to) == 0) return EEXIST;
    return nolink::replace(folder + to, bytes);
  });
}

bool read_file(const std::string& path, std::string& text) { return nolink::read(path, text) == 0; }

bool copy_aside(const std::string& file, const std::string& to) {
  std::string bytes;
  return nolink::read(file, bytes) == 0 && nolink::replace(to, bytes) == 0;
}

// Reads just the tail: for a file of 10 bytes and a text of 2, two bytes from offset 8. The size
// is compared first, since a shorter file would give a negative offset. An empty text matches any
// file that can be opened and examined.
bool ends_with(const std::string& path, std::string_view text) {
  const nolink::File f = nolink::open(path, O_RDONLY);
  struct stat st {};
  std::string tail(text.size(), '\0');
  return f && ::fstat(f.fd(), &st) == 0 && st.st_size >= static_cast<off_t>(text.size()) &&
         ::pread(f.fd(), tail.data(), tail.size(), st.st_size - static_cast<off_t>(text.size())) ==
             static_cast<ssize_t>(tail.size()) &&
         tail == text;
}

long long file_size(const std::string& path) {
  struct stat st {};
  // -1 keeps a file that cannot be examined apart from an empty one, whose size is 0.
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

}  // namespace vy::imports
