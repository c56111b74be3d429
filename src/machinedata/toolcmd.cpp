/*
 * Builds the setup and tool command texts and turns the controller's replies into structs, keeping
 * no state and doing no I/O. The interface level is first reduced to a band, which picks the
 * create layout, the read command and the read layout, so these and the comparison have to change
 * together. Readers start from a struct marked answered and set `wellFormed` only once the layout
 * checks pass. The comparison cuts the wanted name and rounds its values before matching, because
 * a controller returns them in that form.
 */
#include "machinedata/toolcmd.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "orders/fields.h"
#include "platform/expr/format.h"
#include "platform/text/text.h"

namespace vy::machinedata {

using orders::field;
using orders::fieldNumber;
using orders::levelCode;
using orders::num_string;

namespace {

double number(std::string_view f) { return expr::valText(f); }

std::string printed(const char* format, auto... values) {
  char text[96];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

// The fields of a "$"-separated text from position `from` (1-based), each up to its "$".
std::vector<std::string> dollar_fields(std::string_view reply, size_t from, size_t count) {
  // All or nothing: one missing "$" gives an empty vector, so a caller needs only `empty()` to
  // detect a short reply.
  std::vector<std::string> out;
  size_t at = from - 1;
  for (size_t i = 0; i < count; ++i) {
    const size_t d = reply.find('$', at);
    if (d == std::string_view::npos) return {};
    out.emplace_back(reply.substr(at, d - at));
    at = d + 1;
  }
  return out;
}

}  // namespace

IndexReply parse_index_reply(std::string_view reply) {
  IndexReply r;
  r.answered = true;
  const std::string index = field(reply, 4, 5);
  // Exactly nine characters are required, which also makes the direct access to `reply[2]` valid;
  // that is position 3 counted from 1.
  if (reply.size() != 9 || !num_string(index)) return r;
  r.wellFormed = true;
  r.status = reply[2];
  r.index = fieldNumber(index);
  r.result = field(reply, 9, 1);
  return r;
}

SetupRead parse_ml_reply(std::string_view reply) {
  SetupRead r;
  r.answered = true;
  // The search starts behind the two command letters. "MLAB$12$0" gives name "AB", value "12" and
  // result "0"; with nothing after the second "$" the result is empty.
  const size_t first = reply.find('$', 2);
  const size_t second = first == std::string_view::npos ? first : reply.find('$', first + 1);
  if (reply.size() < 2 || second == std::string_view::npos) return r;
  r.wellFormed = true;
  r.name = std::string(reply.substr(2, first - 2));
  r.value = std::string(reply.substr(first + 1, second - first - 1));
  r.result = std::string(reply.substr(second + 1, 1));
  return r;
}

std::string mc_frame(std::string_view name, std::string_view value) {
  return "MC" + text::rtrim(name) + "$" + text::rtrim(value) + "$";
}

int tool_band(double level) {
  // Compared as whole numbers, so 3.15 becomes 315 and falls in band 2. The bands index the table
  // in `tl_frame`, so their order matters.
  const int code = levelCode(level);
  return code >= 327 ? 3 : code >= 315 ? 2 : code >= 301 ? 1 : 0;
}

// Trimmed again after the cut, since the eighth character may be a blank: "ABCDEFG HI" is cut to
// "ABCDEFG " and sent as "ABCDEFG".
std::string sent_name(std::string_view name) { return text::rtrim(text::trim(name).substr(0, 8)); }

std::string create_tool_frame(const Tool& t, double level, char option) {
  const int band = tool_band(level);
  const std::string kerf = text::trim(printed("%.3f", t.kerf));
  if (band == 3)
    return std::string("Tc") + option +
           printed("%d$%d$%d$%.3f$%d$%.3f$", t.tool, t.press, t.gag, t.offset, t.axis, t.yoff) + sent_name(t.name) +
           "$" + kerf + "$";
  // Fixed columns: tool 1, press 2, gag 3 and offset 1.5 with option "+" give "TC+  1  2  3
  // 1.500". The name has no fixed width and so needs its closing "$".
  std::string frame = std::string("TC") + option + printed("%3d%3d%3d%8.3f", t.tool, t.press, t.gag, t.offset);
  if (band >= 1) frame += printed("%3d%9.3f", t.axis, t.yoff);
  frame += sent_name(t.name) + "$";
  if (band == 2) frame += kerf + "$";
  return frame;
}

std::string tl_frame(double level) {
  static const char* const frames[] = {"TL", "TLE", "TLE1", "Tl"};
  return frames[tool_band(level)];
}

ToolRead parse_tl_reply(std::string_view reply, double level) {
  ToolRead r;
  r.answered = true;
  const int band = tool_band(level);
  std::vector<std::string> numbers;  // tool, press, gag, offset, axis, y offset, kerf
  std::string name;
  size_t result_at = 0;  // 0-based
  if (band == 3) {
    const std::vector<std::string> f = dollar_fields(reply, 3, 8);
    if (f.empty()) return r;
    numbers.assign(f.begin(), f.begin() + 7);
    name = f[7];
    size_t at = 2;
    // Steps past eight "$" signs, which `dollar_fields` has already found, to land on the result
    // character.
    for (int i = 0; i < 8; ++i) at = reply.find('$', at) + 1;
    result_at = at;
  } else {
    const size_t first = reply.find('$');
    const size_t second = first == std::string_view::npos ? first : reply.find('$', first + 1);
    if (first == std::string_view::npos || (band == 2 && second == std::string_view::npos)) return r;
    // Position of the name, counted from 1: 2 letters + 3 + 3 + 3 + 8 = 19 characters come before
    // it in band 0, and axis (3) and y offset (9) make that 31 in the others. A "$" right at that
    // position is an empty name.
    const size_t name_at = band == 0 ? 20 : 32;
    if (first + 1 < name_at) return r;
    numbers = {field(reply, 3, 3), field(reply, 6, 3), field(reply, 9, 3), field(reply, 12, 8)};
    if (band >= 1) numbers.insert(numbers.end(), {field(reply, 20, 3), field(reply, 23, 9)});
    if (band == 2) numbers.emplace_back(reply.substr(first + 1, second - first - 1));
    name = std::string(reply.substr(name_at - 1, first - (name_at - 1)));
    result_at = (band == 2 ? second : first) + 1;
  }
  for (const std::string& n : numbers)
    if (!num_string(n)) return r.result = " ", r;
  // Fields the band lacks become empty texts, so the fixed indexes below stay valid.
  numbers.resize(7);
  r.wellFormed = true;
  // `Tool` declares axis before offset, while the reply has offset first; hence index 4 comes
  // before index 3.
  r.tool = {fieldNumber(numbers[0]), fieldNumber(numbers[1]), fieldNumber(numbers[2]), fieldNumber(numbers[4]),
            number(numbers[3]),      number(numbers[5]),      number(numbers[6]),      name};
  r.result = std::string(reply.substr(std::min(result_at, reply.size()), 1));
  return r;
}

bool same_tool(const Tool& read, const Tool& wanted, double level) {
  const int band = tool_band(level);
  if (read.tool != wanted.tool || read.press != wanted.press || read.gag != wanted.gag ||
      thousandths(read.offset) != thousandths(wanted.offset) || text::rtrim(read.name) != sent_name(wanted.name))
    return false;
  if (band >= 1 && (read.axis != wanted.axis || thousandths(read.yoff) != thousandths(wanted.yoff))) return false;
  return band < 2 || thousandths(read.kerf) == thousandths(wanted.kerf);
}

long thousandths(double v) { return std::lround(v * 1000); }

}  // namespace vy::machinedata
