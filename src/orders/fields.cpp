#include "orders/fields.h"

#include <cmath>

#include "platform/expr/format.h"
#include "platform/text/text.h"

namespace vy::orders {

std::string field(std::string_view reply, std::size_t from, std::size_t count) {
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
