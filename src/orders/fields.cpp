/*
 * Cuts controller replies into values by position or separator, and turns a level into an integer
 * that callers can compare with plain thresholds.
 */
#include "orders/fields.h"

#include <cmath>

#include "platform/expr/format.h"
#include "platform/text/text.h"

namespace vy::orders {

CurrentCoil current_coil(std::string_view reply) {
  const std::string_view body = reply.size() > 2 ? reply.substr(2) : std::string_view();
  const size_t d1 = body.find('$');
  const size_t d2 = d1 == std::string_view::npos ? d1 : body.find('$', d1 + 1);
  // "01C5$GALV$" gives coil "C5" and material "GALV". With no "$" the whole body is the coil; with
  // only one the material runs to the end.
  return {std::string(body.substr(0, d1)),
          d1 == std::string_view::npos ? "" : std::string(body.substr(d1 + 1, d2 == std::string_view::npos ? d2 : d2 - d1 - 1))};
}

bool multi_axis(const std::string& model, bool upper) {
  const std::string m = upper ? text::upper(model) : model;
  return (m.size() > 5 && m.find('X', 5) != std::string::npos) || m.find(upper ? "VY230" : "Vy230") != std::string::npos;
}

std::string field(std::string_view reply, std::size_t from, std::size_t count) {
  // substr throws when it starts past the end, so such a position gives an empty text instead.
  if (from == 0 || from > reply.size()) return {};
  return std::string(reply.substr(from - 1, count));
}

int fieldNumber(std::string_view f) {
  return static_cast<int>(std::lround(expr::valText(f)));
}

int levelCode(double level) {
  return static_cast<int>(std::lround(level * 100));
}

}  // namespace vy::orders
