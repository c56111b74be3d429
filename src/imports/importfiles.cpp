#include "imports/importfiles.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/expr/format.h"

namespace vy::imports {

namespace fs = std::filesystem;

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
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file(ec) && fnmatch(wanted.c_str(), name.c_str(), FNM_CASEFOLD | FNM_PERIOD) == 0)
      found.push_back(folder + name);
  }
  std::sort(found.begin(), found.end());
  return found;
}

namespace {

bool write_locked_by_other(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock probe {};
  probe.l_type = F_RDLCK;
  probe.l_whence = SEEK_SET;
  const bool locked = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  ::close(fd);
  return locked;
}

}  // namespace

bool is_stable(const std::string& path, std::chrono::milliseconds settle) {
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) return false;
  if (write_locked_by_other(path)) return false;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const auto age = std::chrono::seconds(now.tv_sec - before.st_mtim.tv_sec) +
                   std::chrono::nanoseconds(now.tv_nsec - before.st_mtim.tv_nsec);
  if (age < settle) return false;
  struct stat after {};
  return ::stat(path.c_str(), &after) == 0 && after.st_size == before.st_size &&
         after.st_mtim.tv_sec == before.st_mtim.tv_sec && after.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
}

std::string move_to_error_folder(const std::string& path, const std::string& original_name, DateTime now) {
  const std::string folder = folder_of(path) + "ImportErrors/";
  std::error_code ec;
  fs::create_directories(folder, ec);
  int h = now.ms / 3'600'000, mi = now.ms / 60'000 % 60, s = now.ms / 1000 % 60;
  char clock[16];
  std::snprintf(clock, sizeof clock, "-%02d%02d%02d", h, mi, s);
  const std::string stem = folder + name_of(original_name) + "." + expr::dtos(Date{now.jd}) + clock;
  for (int n = 0; n < 100; ++n) {
    const std::string to = n == 0 ? stem : stem + "-" + std::to_string(n);
    const int rc = rename_noreplace(path, to);
    if (rc == 0) return to;
    if (rc != EEXIST) return {};
  }
  return {};
}

bool read_file(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), {});
  return true;
}

}  // namespace vy::imports
