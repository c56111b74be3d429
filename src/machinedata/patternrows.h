// The rows of `patterns` and `operatio` of one controller's pattern, as the download and the
// upload read and write them: the key prefix of the `pattern` tags, the operations in their
// sent order, and the removal of a pattern's operations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "machinedata/patterncmd.h"
#include "platform/table/session.h"

namespace vy::machinedata {

// STR(machine,3) + STR(pattern,3): the start of both tables' `pattern` keys.
std::string pattern_key(double machine, double pattern);

// The operations of the pattern, `operatio` ordered by its `pattern` tag (sequence order).
std::vector<Operation> stored_operations(table::WorkArea& operatio, double machine, double pattern);
// True when one of them has an x offset above `limit`.
bool offset_above(table::WorkArea& operatio, double machine, double pattern, double limit);
// Deletes the pattern's `operatio` rows (`operatio` ordered by its `pattern` tag).
void remove_operations(table::WorkArea& operatio, double machine, double pattern);
// The record numbers of the rows that `keep` accepts, walking `area` (its order set) from a
// seek of `key` while the rows carry that key.
template <class Accept, class SameKey>
std::vector<uint32_t> rows_from(table::WorkArea& area, const Value& key, SameKey same, Accept keep) {
  std::vector<uint32_t> rows;
  for (bool on = area.seek(key); on && !area.eof() && same(); area.skip())
    if (!area.isDeleted() && keep()) rows.push_back(area.recno());
  return rows;
}

}  // namespace vy::machinedata
