// The processing of a history row by its record type: the operator's name; for production
// (type "1") item matching, the lengths, scrap and reclaim and the equipment booking; for a
// coil change (type "2") the coil check of a loaded coil and the label of a removed one, and
// for both the material and coil values of the row and the coil's usage; the other types'
// steps are in eventsteps.h, the order requests in orderrequest.h.
//
// Work on the row the engine wrote last into `HistFile` (other stations append to the same
// file) and the controller's current `poll` row.
#pragma once

#include <functional>
#include <string>

#include "production/matching.h"

namespace vy::link {
class vycomm;
}

namespace vy::production {

// Services the steps use that other parts of the engine provide; each may be left empty.
struct RecordServices {
  MatchInput match;  // scilength, the controller's status shift start, the done add-in
  // The coil check of a loaded coil: its result code (0 accepted).
  std::function<int(const std::string& coil, const std::string& material)> check_coil;
  // Exports the row the engine wrote last in `HistFile` (rows written before the last one of a
  // record).
  std::function<void()> export_last;
  // The upload's count of query rows still to come.
  double* querys2procs = nullptr;
};

// Query rows one upload pass may fetch beyond its own limit, however many the operator chose.
constexpr double kMaxQueryRows = 200;

// The whole processing of the engine's last `HistFile` row. The matching result for type "1",
// else 0.
double process_record(link::vycomm& e, const RecordServices& services);

// The text of a coil check result for `code_desc`.
std::string coil_check_text(int code);

}  // namespace vy::production
