// The target speed of a product code at a length, from its speed rows in `pcdelnth`.
#pragma once

#include "platform/table/session.h"

namespace vy::orders {

// Feet per minute for `machid` at `length` inches: the rate of the row at or below the length,
// drawn towards the rate of the row at or above it in proportion to the length. A missing
// lower row counts as length 0 and rate 0; 0 when neither row has a rate. `pcdelnth` is open.
double gettargetspeed(table::WorkArea& pcdelnth, double machid, double length);

}  // namespace vy::orders
