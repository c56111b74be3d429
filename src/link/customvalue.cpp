/*
 * Builds the descriptor text of one list element: format_custom_value picks the element and writes
 * the type letter, and one helper per type adds the tail, of which only the text one depends on
 * the interface level.
 */
#include "link/customvalue.h"

#include <algorithm>

#include "platform/expr/format.h"
#include "platform/text/text.h"

namespace vy::link {

namespace {
using expr::strText;

std::string number_tail(const CustomElement& e) {
  return strText(e.retvlen, 2) + strText(e.retvdec, 1) + e.retvunit + e.retvstring;
}

// Triggers that validate a text value are known from interface level 3.12 on.
constexpr double kTriggerLevel = 3.12;

std::string text_tail(const CustomElement& e, double uart_ver) {
  std::string out = strText(e.retvlen, 2) + text::trim(e.retvstring);
  const std::string valid = text::trim(e.trigvalid);
  if (uart_ver < kTriggerLevel || text::trim(e.trigtype).empty() || valid.empty()) return out;
  // The "$" separates the default text from the two trigger characters and is not doubled. Default
  // text AB with trigvalid "O2" ends in "AB$11"; with "X3" it ends in "AB$22".
  if (out.back() != '$') out += '$';
  out += valid.front() == 'O' ? '1' : '2';
  // The code's last digit less one, as one character ('0' from "1").
  out += static_cast<char>(valid.back() - 1);
  return out;
}

std::string list_tail(const CustomElement& e) {
  // Each choice ends with "$", so counting them counts the choices: "RED$BLUE$" gives 2.
  const auto choices = std::count(e.retvstring.begin(), e.retvstring.end(), '$');
  return strText(e.retvlen, 2) + strText(static_cast<double>(choices), 1) + e.retvstring;
}
}  // namespace

std::string format_custom_value(const std::vector<CustomElement>& list, size_t index,
                                const std::string& type, double uart_ver) {
  if (index >= list.size()) return "A";
  const CustomElement& e = list[index];
  if (type == "F") return "AF" + number_tail(e);
  if (type == "T") return "AT" + text_tail(e, uart_ver);
  if (type == "L") return "AL" + list_tail(e);
  return "A";
}

}  // namespace vy::link
