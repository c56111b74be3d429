// The processing of production (type "1") and coil-change (type "2") rows of the history
// file: the operator's name, item matching and the lengths, scrap and reclaim of a production
// row, the coil loaded or removed, and for both the material and coil values of the row and
// the coil's usage.
//
// Work on the last row of `HistFile` and the controller's current `poll` row.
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
  // The plant's coil add-in of an unloaded coil (coil number, machine); none: not run.
  std::function<void(const std::string& coil, double machine)> print_coil_unload;
};

// Types "1" and "2": the whole processing. The matching result for type "1", else 0.
double process_production_record(link::vycomm& e, const RecordServices& services);

// The text of a coil check result for `code_desc`.
std::string coil_check_text(int code);

}  // namespace vy::production
