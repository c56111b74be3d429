// The controllers' pattern memories kept in step with the tables `patterns` and `operatio`.
//
// `update_patterns` sends every pending row of the comm group's served controllers (create or
// rewrite, delete), `get_patterns` reads one controller's whole pattern memory back into the
// tables, and `find_unneeded_patterns` marks aged temporary patterns for deletion on
// controllers that hold more than their allowance. All of them run on the engine's thread and
// put the status line back as they found it.
#pragma once

#include <string>

namespace vy::link {
class vycomm;
}

namespace vy::machinedata {

// Offsets above this are beyond the reach of controllers from level 1.99 to 3.23.
constexpr double kOldOffsetLimit = 3500;

void update_patterns(link::vycomm& engine);

// "T", or the text of message 10177 (not served), 10272 (lock refused), 10329 (names that
// are not numbers) or 10271 (the upload did not complete). Rows read are written to the tables
// only when the whole memory was read.
std::string get_patterns(link::vycomm& engine, double machine);

void find_unneeded_patterns(link::vycomm& engine);

}  // namespace vy::machinedata
