/*
 * Turns an add-in setting into a program path and runs that program with its arguments.
 * run_print_addin first resolves the path through addin_path, then checks each argument, and only
 * then starts the process, so a refused argument means nothing has been started. Each early exit
 * shows a warning and returns nothing, which keeps "did not run" apart from "ran and reported
 * failure".
 */
#include "production/addins.h"

#include <unistd.h>

#include "frame/spawn.h"
#include "link/vycomm.h"
#include "platform/text/text.h"

namespace vy::production {

namespace {

constexpr size_t kArgumentLimit = 254;

bool acceptable(const std::string& arg) {
  if (arg.size() > kArgumentLimit) return false;
  for (unsigned char c : arg)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

}  // namespace

std::string addin_path(const std::string& datadir, const std::string& progdir, const std::string& setting) {
  std::string name = text::trim(setting);
  // The folder goes before the extension, so a dot in a folder name is not taken for one:
  // "C:\v1.2\label.exe" becomes "label.exe", then "label".
  if (const size_t cut = name.find_last_of("/\\"); cut != std::string::npos) name.erase(0, cut + 1);
  if (const size_t dot = name.find_last_of('.'); dot != std::string::npos) name.resize(dot);
  if (!frame::plain_name(name)) return {};
  // The data folder wins when both hold the program. Folder and name are joined without a
  // separator, so each folder has to end in one.
  for (const std::string& dir : {datadir, progdir})
    if (!dir.empty() && ::access((dir + name).c_str(), X_OK) == 0) return dir + name;
  return {};
}

std::optional<bool> run_print_addin(link::vycomm& e, const std::string& setting, const std::vector<std::string>& args,
                                    std::chrono::milliseconds timeout) {
  const std::string path = addin_path(e.program.datadir, e.program.progdir, setting);
  if (path.empty()) {
    e.display_message("Warning", "The print add-in " + text::trim(setting) + " is not a program of the data or program folder.");
    return std::nullopt;
  }
  for (const std::string& a : args)
    if (!acceptable(a)) {
      e.display_message("Warning", "The print add-in " + path + " was not started: an argument holds a control character or is too long.");
      return std::nullopt;
    }
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  // A negative code stands for a run without an exit code of its own; zero and above come from the
  // add-in.
  const int code = frame::run_bounded(argv, timeout);
  if (code < 0) {
    e.display_message("Warning", "The print add-in " + path + " did not run to its end.");
    return std::nullopt;
  }
  return code == 0;
}

}  // namespace vy::production
