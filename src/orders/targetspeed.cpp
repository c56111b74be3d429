/*
 * Estimates a machine's speed at a length by straight-line interpolation between the nearest speed
 * rows in the table.
 */
#include "orders/targetspeed.h"

#include <optional>

namespace vy::orders {

double gettargetspeed(table::WorkArea& pcdelnth, double machid, double length) {
  struct Row {
    double length = 0, rate = 0;
  };
  std::optional<Row> lower, upper;
  pcdelnth.setOrder("machid");
  if (!pcdelnth.seek(Value::number(machid))) return 0;
  // The `machid` order keeps a machine's rows together, so the loop can stop at the first other
  // machine; lengths may come in any sequence.
  for (; !pcdelnth.eof() && pcdelnth.field("machid").asNumber() == machid; pcdelnth.skip()) {
    const Row r{pcdelnth.field("length").asNumber(), pcdelnth.field("ft_minutes").asNumber()};
    if (r.length <= length && (!lower || r.length > lower->length)) lower = r;
    if (r.length >= length && (!upper || r.length < upper->length)) upper = r;
  }
  const Row low = lower.value_or(Row{});
  const bool low_rate = low.rate != 0, up_rate = upper && upper->rate != 0;
  if (!low_rate && !up_rate) return 0;
  if (!up_rate) return low.rate;
  const double span = upper->length - low.length;
  // A row exactly at the length is both lower and upper, so the span is 0 and its own rate stands.
  // Rows 120 at 300 and 240 at 400 give 350 for length 180.
  const double slope = span == 0 ? 0 : (upper->rate - low.rate) / span;
  return low.rate + slope * (length - low.length);
}

}  // namespace vy::orders
