// Whether a controller is a tooling machine, by the model name of its row of `poll`.
#pragma once

#include <string_view>

namespace vy::table {
class Session;
}

namespace vy::ui {

// The model names a tooling machine: the three characters after the first "Vy" (without
// one, characters 2 to 4) read as a number above 100. "Vy230" is one, "Vy100" is not.
bool tooling_model(std::string_view model);

// The machine's row of `poll` (open in `session`) names a tooling model. The selected area
// and, unless it was past the last row, the record of `poll` are put back; false without
// `poll` open or without a row for the machine.
bool yestool(table::Session& session, int machine);

}  // namespace vy::ui
