#include "frame/folder.h"

#include <fcntl.h>
#include <stdio.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <system_error>

namespace vy::frame {

std::string with_slash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

std::string resolve(const std::string& dir, const std::string& name) {
  // No folder given: the current one, and the name stays relative.
  const std::string base = dir.empty() ? std::string() : with_slash(dir);
  std::error_code ec;
  if (std::filesystem::exists(base + name, ec)) return base + name;
  for (const auto& entry : std::filesystem::directory_iterator(base.empty() ? "." : base, ec)) {
    const std::string found = entry.path().filename().string();
    if (::strcasecmp(found.c_str(), name.c_str()) == 0) return base + found;
  }
  return base + name;
}

bool file_exists(const std::string& dir, const std::string& name) {
  std::error_code ec;
  return std::filesystem::is_regular_file(resolve(dir, name), ec);
}

int rename_noreplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a hard link fails on an existing name as well.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

}  // namespace vy::frame
