/*
 * Small helpers over the scheduler's tables and controller models. The table readers build
 * fixed-width text keys, select the tag those keys belong to and seek, so they leave the area with
 * another order and position. The remaining functions work only on the values passed in.
 */
#include "orders/schedcontext.h"

#include "platform/expr/format.h"
#include "platform/text/text.h"

namespace vy::orders {

// The search starts at index 5, so an X among the first five characters does not count: "ABXDE1"
// fails, "ABXDE1X" passes.
bool x_option_model(const std::string& model) {
  const std::string m = text::upper(model);
  return m.size() > 5 && m.find('X', 5) != std::string::npos;
}

std::string whole(double n) { return expr::numberText(n); }

// Machine 7 and pattern 12 give "  7 12".
std::string pattern_key(double machine, double pattern) {
  return expr::strText(machine, 3, 0) + expr::strText(pattern, 3, 0);
}

std::vector<Operation> operations(table::WorkArea& operatio, double machine, double pattern) {
  std::vector<Operation> ops;
  operatio.setOrder("pattern");
  if (!operatio.seek(Value::text(pattern_key(machine, pattern)))) return ops;
  for (; !operatio.eof(); operatio.skip()) {
    // The seek lands on the first row of the key; the walk ends at the first row of another
    // machine or pattern.
    if (operatio.field("machine").asNumber() != machine || operatio.field("pattern").asNumber() != pattern) break;
    ops.push_back({operatio.field("tool").asNumber(), operatio.field("reference").asNumber(),
                   operatio.field("offset").asNumber(), operatio.field("y_ref").asNumber(),
                   operatio.field("y_offset").asNumber(), operatio.field("sequence").asNumber()});
  }
  return ops;
}

std::string padded(table::WorkArea& a, const char* field, const std::string& value) {
  const int i = a.table().fieldIndex(field);
  std::string k = value;
  // An unknown field leaves the value unpadded.
  if (i >= 0) k.resize(static_cast<size_t>(a.table().layout().fields[static_cast<size_t>(i)].def.width), ' ');
  return k;
}

bool current_tool(table::WorkArea& tools, double machine, double tool) {
  tools.setOrder("toolfind");
  // The blank library must fill its full width, or the tool number would sit at the wrong place in
  // the key.
  return tools.seek(Value::text(expr::strText(machine, 3, 0) + padded(tools, "library", "") + expr::strText(tool, 3, 0)));
}

MacroRange macro_range(double range_lo, double range_hi, const std::string& model) {
  MacroRange r;
  // Each bound defaults on its own: 700 and 0 give 700 to 999.
  r.hi = range_hi == 0 ? 999 : range_hi;
  r.lo = range_lo != 0 ? range_lo : text::upper(model).find('M') != std::string::npos ? 650 : 975;
  return r;
}

}  // namespace vy::orders
