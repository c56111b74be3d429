#include "frame/pathcheck.h"

#include <sys/stat.h>

#include <filesystem>

#include "frame/folder.h"
#include "frame/ids.h"
#include "frame/prompt.h"

namespace vy::frame {

namespace {

constexpr int kInvalidPath = 202;

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string drive_part(const std::string& path) {
  if (path.starts_with("//")) {
    // The server part: up to and including the third slash.
    const std::string p = path.ends_with('/') ? path : path + "/";
    const auto third = p.find('/', 2);
    return third == 2 ? std::string() : p.substr(0, third + 1);
  }
  if (path.size() < 2 || path[0] != '/' || path[1] == '/') return {};
  const auto second = path.find('/', 1);
  return second == std::string::npos ? path + "/" : path.substr(0, second + 1);
}

std::string folder_part(const std::string& path) {
  if (path.empty() || path[0] != '/') return {};
  if (path == "/" || path == "//") return "/";
  return path.ends_with('/') ? path.substr(0, path.size() - 1) : path;
}

int DRVEXIST(const Program& p, const std::string& path, bool quiet) {
  const std::string drive = drive_part(path);
  if (drive.empty()) {
    if (!quiet) ask_message(707, {}, "exclaim", {"Ok"});
    return 0;
  }
  if (p.progdir.find(drive) != std::string::npos || p.datadir.find(drive) != std::string::npos || is_folder(drive))
    return 2;
  if (!quiet) ask_message(708, {}, "exclaim", {"Ok"});
  return 0;
}

int PATHXIST(const std::string& path, bool may_create, bool quiet) {
  const std::string folder = folder_part(path);
  if (folder.empty()) {
    if (!quiet) ask_message(709, {}, "exclaim", {"Ok"});
    return 0;
  }
  if (is_folder(folder)) return 2;
  if (quiet) return 0;
  if (!may_create) {
    ask_message(710, {}, "exclaim", {"Ok"});
    return 0;
  }
  if (ask_message(711, {}, "question", {"Yes", "No"}) != 1) return 0;
  // Only the last level is made: a missing parent means the path was mistyped.
  return ::mkdir(folder.c_str(), 0777) == 0 ? 2 : 0;
}

void CheckAddHistDir(const Program& p) {
  const std::string history = with_slash(p.datadir) + "HISTORY/";
  if (valid_filename(p, history, {.quiet = true, .folder_only = true})) return;
  std::error_code ec;
  std::filesystem::create_directory(history, ec);
}

void OutProdErr(Program& p, int code) {
  if (code != kInvalidPath) return;
  p.set_flag("gdirexist", 0);
  ask_message(10008, {}, "stop", {"Ok"}, p.mqelsysname + "-COMM Warning");
}

}  // namespace vy::frame
