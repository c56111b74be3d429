/*
 * Finds the operation rows of one pattern through a seek on a fixed-width key, collects their
 * record numbers, and only then reads or deletes the rows.
 */
#include "machinedata/patternrows.h"

#include <cstdio>

#include "platform/text/text.h"

namespace vy::machinedata {

namespace {

std::vector<uint32_t> operation_rows(table::WorkArea& operatio, double machine, double pattern) {
  return rows_from(
      operatio, Value::text(pattern_key(machine, pattern)),
      [&] { return operatio.field("machine").asNumber() == machine && operatio.field("pattern").asNumber() == pattern; },
      [] { return true; });
}

}  // namespace

// Machine 12 and pattern 7 give " 12  7"; the right-aligned numbers keep the text order numeric up
// to 999.
std::string pattern_key(double machine, double pattern) {
  char key[16];
  std::snprintf(key, sizeof key, "%3.0f%3.0f", machine, pattern);
  return key;
}

std::vector<Operation> stored_operations(table::WorkArea& operatio, double machine, double pattern) {
  std::vector<Operation> ops;
  for (uint32_t recno : operation_rows(operatio, machine, pattern)) {
    operatio.go(recno);
    ops.push_back({static_cast<int>(operatio.field("tool").asNumber()),
                   static_cast<int>(operatio.field("reference").asNumber()),
                   static_cast<int>(operatio.field("y_ref").asNumber()), operatio.field("offset").asNumber(),
                   operatio.field("y_offset").asNumber()});
  }
  return ops;
}

// The 1e-9 lets an offset equal to the limit pass despite rounding in the stored value.
bool offset_above(table::WorkArea& operatio, double machine, double pattern, double limit) {
  for (const Operation& op : stored_operations(operatio, machine, pattern))
    if (op.xoff > limit + 1e-9) return true;
  return false;
}

void remove_operations(table::WorkArea& operatio, double machine, double pattern) {
  // The row numbers are complete before the first delete, so deleting cannot disturb the walk
  // along the index.
  for (uint32_t recno : operation_rows(operatio, machine, pattern)) {
    operatio.go(recno);
    operatio.deleteRecord();
  }
}

}  // namespace vy::machinedata
