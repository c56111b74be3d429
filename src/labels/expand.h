// Print messages made ready for one controller before a download: the product-code macro
// settled by the controller's interface level, the library fix-up, every two-letter long macro
// replaced by the field value it names, and for bundle tags the weight per foot and finished
// width written behind the weight and squares macros. Values are read through the table
// engine; no text from a table is ever evaluated.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/expr/value.h"

namespace vy {
class Settings;
}

namespace vy::labels {

// One record as the expansion reads it; widths are known also when no record was found.
struct FieldRow {
  bool found = false;
  std::map<std::string, Value> values;  // by upper-case field name
  std::map<std::string, int> widths;    // fields the table has
  Value get(std::string_view name) const;
  std::string text(std::string_view name) const;  // as stored, padded to its width
  int width(std::string_view name) const;         // 0 when the table has no such field
  bool has(std::string_view name) const { return width(name) > 0; }
};

struct ExpansionRows {
  FieldRow order, item, bundle;
  FieldRow material;    // the order's material; not found when missing
  FieldRow product;     // the order's product code on the order's controller
  FieldRow anyProduct;  // the first row of the order's product code, whatever its controller
  double interfaceLevel = 0;
  long bundlesOfOrder = 0;    // distinct bundles over every row of the order number
  long bundlesOfThisRow = 0;  // the same for this order, material and product code
};

// Reads the rows from the tables of a data folder: the order at `orderRecno` of schedule, the
// item at `itemRecno` of items (0: none), the bundle at `bundleRecno` of bundles (0: the
// item's bundle when there is an item).
ExpansionRows readExpansionRows(const std::string& folder, uint32_t orderRecno, uint32_t itemRecno = 0,
                                uint32_t bundleRecno = 0);

// what: "ORDER", "BUNDLE", "ITEM" or "USER"; kind: "BUNDLE" gets the weight and squares values.
std::string expand_print_message(const Settings& settings, const ExpansionRows& rows, std::string_view what,
                                 std::string_view kind, std::string_view message, bool pad = false);
// Every long macro replaced; literal runs of only blanks between or around macros are dropped.
std::string print_msg_substr(const Settings& settings, const ExpansionRows& rows, std::string_view message,
                             bool pad);

// A user field's text as the controller receives it, from its expansion (the field's text with
// a marked CR): the first 30 characters, the marked CR made a blank, trailing blanks removed;
// empty when nothing is left to send.
std::string userFieldText(std::string_view expanded);

}  // namespace vy::labels
