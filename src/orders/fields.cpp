#include "orders/fields.h"

#include <cmath>

#include "platform/expr/format.h"
#include "platform/text/text.h"

namespace vy::orders {

bool num_string(std::string_view f) {
  const std::string t = text::trim(f);
  if (t.find_first_not_of('*') == std::string::npos) return true;  // empty or overflowed
  int points = 0;
  for (char c : t) {
    if (c == '.') {
      if (++points > 1) return false;
    } else if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == 'E')) {
      return false;
    }
  }
  return true;
}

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
