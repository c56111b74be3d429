// The per-controller rows of `ctrlaxis` and `tilekerf`: the mirror (empty `library`) of what a
// controller holds beside named libraries. A replacement is built in memory by the caller (a
// complete upload, or a library the controller took) and written in one pass, every row
// stamped once with the controller's model, version and level from its `poll` row.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/table/session.h"

namespace vy::link {
class vycomm;
}

namespace vy::machinedata {

using RowValues = std::vector<std::pair<std::string, Value>>;

// The machine's rows of `library` ("" the mirror), in table order.
std::vector<uint32_t> library_rows(table::WorkArea& area, double machine, const std::string& library);
// Replaces the machine's mirror by `rows`; `poll` stands on the machine's row.
void replace_mirror(link::vycomm& engine, table::WorkArea& area, table::WorkArea& poll, double machine,
                    const std::vector<RowValues>& rows);

}  // namespace vy::machinedata
