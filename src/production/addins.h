// The plant's print add-ins that win_print.ini names (coil label, order start, bundle-label
// reprint). An add-in is found by the file name of its program without folder and extension,
// only as an executable of that name in the data folder or the program folder; it starts
// without a shell, each argument a value of its own, and is stopped at a time-out. Arguments
// carry controller text, so one with a control character or longer than 254 characters is
// refused. Every failure is listed on the PC.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vy::link {
class vycomm;
}

namespace vy::production {

// The executable an add-in setting names; empty when there is none to run.
std::string addin_path(const std::string& datadir, const std::string& progdir, const std::string& setting);

// Runs the add-in: true when it exited with 0, false with another code, nothing when it
// could not run (not found, refused arguments, killed, past the time-out).
std::optional<bool> run_print_addin(link::vycomm& e, const std::string& setting, const std::vector<std::string>& args,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace vy::production
