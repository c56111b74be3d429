// The text a label element prints: `convsampledata` reads the element row's sample-data string
// ("@"-separated pieces: literals, blanks, "$" fields of the sample record, the element's own
// text), looks each piece up and formats it by the row's macro code, position/width, length
// and unit format (`valuetostring`).
#pragma once

#include <map>
#include <string>

#include "platform/expr/value.h"

namespace vy {
class Settings;
}
namespace vy::table {
class WorkArea;
}

namespace vy::labels {

// The `textlist` fields the values read.
struct ElementRow {
  std::string sampdata, printtxt, maccode, poswidth, flength, lformat;
};
ElementRow elementRow(table::WorkArea& textlist);  // its current row

// The first row of `sampdata` by upper-case field name (none: every field empty), with the
// print button's bundle totals (0 in the communications program).
struct SampleData {
  std::map<std::string, Value> fields;
  double ttllength = 0, ttlweight = 0, txtnbritms = 0;
};
SampleData sampleRow(table::WorkArea& sampdata);

std::string convsampledata(const Settings& s, const ElementRow& row, const SampleData& data);
std::string valuetostring(const Settings& s, const ElementRow& row, const Value& value, const std::string& piece);

}  // namespace vy::labels
