// The value descriptor of one element of a custom list, as the list download sends it when it
// creates the element on a controller: "A", the value type letter and the type's own tail.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vy::link {

// One element of a custom list as the list download copies it; texts as stored (padded to
// their field widths).
struct CustomElement {
  std::string retvtype;    // "F" number, "T" text, "L" choice from a list; empty: no value
  int retvlen = 0;
  int retvdec = 0;
  std::string retvunit;
  std::string retvstring;  // default text, or the choices of a list, each ended by "$"
  std::string trigtype;
  std::string trigvalid;   // first letter "O" or another, last character a digit 1 to 9
};

// The descriptor of element `index` of `list` for value type `type`, for a controller of
// interface level `uart_ver`. Any type but F, T and L gives "A" alone.
std::string format_custom_value(const std::vector<CustomElement>& list, size_t index,
                                const std::string& type, double uart_ver);

}  // namespace vy::link
