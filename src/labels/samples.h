// The sample data a label prints (`sampdata`): one row of a coil's data, or of an order's first
// item with what it joins, passed through a one-row temporary table so that the label prints
// what the table's fields hold. None when that table cannot be made.
#pragma once

#include <optional>
#include <string>

#include "labels/fieldvalues.h"

namespace vy::frame {
struct Program;
}

namespace vy::labels {

// A coil: its `coils` row joined with its `material` row (zeros and blanks without one), the
// remaining length and weight, and the time and date of printing. A coil the table lacks gets
// "No record" as material and description ("No coil number" when none is given). Rows are
// matched by value, never by an expression built from the coil text.
std::optional<SampleData> coilSample(const frame::Program& p, const std::string& coil, DateTime now);

// An order-based label: the order `ordid` (0 or missing: the last order by id), its first item,
// its product code's `machine` row, a coil of its material, its bundle and its material;
// `qtyrem`, `employee` 0 and `bndcount` 999; empty values where a join finds nothing. The
// totals are the item's: length and weight (the length doubled for option "A").
std::optional<SampleData> orderSample(const frame::Program& p, double ordid, DateTime now);

// `coils.invcoil` of the last coil by the tag `invcoil` when `coil` names none.
std::string coilOrLast(const frame::Program& p, const std::string& coil);

}  // namespace vy::labels
