// How a value of a table's old structure is carried into its new structure when the data
// dictionary changes a field: same kinds keep their value in the new width, text holding
// yyyymmdd becomes a date and back, and memo user fields of orders, items and bundles turn
// into or out of memo text. A result of nullopt leaves the new field blank.
#pragma once

#include <optional>

#include "platform/expr/value.h"
#include "platform/table/dbf.h"

namespace vy::settings {

// `userMemo`: the field is a user field of a table whose memo user fields are converted
// (see isMemoUserField); otherwise a change between memo and another type starts blank.
std::optional<Value> carryValue(const Value& old, const table::FieldDef& from, const table::FieldDef& to,
                                bool userMemo);

// True for the fields whose change between memo and another type keeps their text: a field
// whose name holds "USER" in SCHEDULE, ITEMS or BUNDLES.
bool isMemoUserField(const std::string& table, const std::string& field);

}  // namespace vy::settings
