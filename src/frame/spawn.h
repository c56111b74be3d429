// Starting a plant's own program: by an argument vector, never through a shell, in a process
// group of its own, waited for under a time-out and killed with its children past it.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace vy::frame {

// A program name the suite may look up by name: letters, digits, "_" and "-" only.
bool plain_name(const std::string& name);

// Runs argv[0] with the arguments: its exit code; -1 when it did not start, was killed by a
// signal or ran past the time-out (then it and whatever it started are killed).
int run_bounded(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

}  // namespace vy::frame
