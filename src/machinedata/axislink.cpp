/*
 * Builds the axis frames, sends them through the link and takes the replies apart.
 * `parse_gl_reply` cuts a read into numbers, name, network id and type and driver data, and
 * accepts it only when `valid_typedriver` finds the expected layout. `create_axis` ties both
 * directions together: after a lost reply it reads the current axis back and compares it with
 * `same_axis` before sending again.
 */
#include "machinedata/axislink.h"

#include <cstdio>

#include "orders/exchange.h"
#include "orders/fields.h"
#include "platform/text/text.h"

namespace vy::machinedata {

using orders::fieldNumber;
using orders::kExchangeCap;
using orders::levelCode;
using orders::num_string;

std::string create_axis_frame(const AxisDef& a) {
  char numbers[24];
  // Axis 1, type 2, type version 1 and zeros for the driver give "  1 2 1 0 0", 11 characters. The
  // widths are minimums, so the axis must stay within 999 and the others within 99 or every later
  // position shifts.
  std::snprintf(numbers, sizeof numbers, "%3d%2d%2d%2d%2d", a.axis, a.type, a.typever, a.driver, a.driverver);
  return "GC+" + std::string(numbers) + text::trim(a.name) + "$" + text::trim(a.networkid) + "$" +
         text::rtrim(a.typedriver);
}

bool same_axis(const AxisDef& a, const AxisDef& b) {
  return a.axis == b.axis && a.type == b.type && a.typever == b.typever && a.driver == b.driver &&
         a.driverver == b.driverver && text::trim(a.name) == text::trim(b.name) &&
         text::trim(a.networkid) == text::trim(b.networkid) && text::trim(a.typedriver) == text::trim(b.typedriver);
}

namespace {

// Reads the type and driver data field by field.
class Fields {
 public:
  explicit Fields(std::string_view text) : text_(text) {}
  // A field up to its "$", numeric.
  bool number() {
    const size_t end = text_.find('$', at_);
    // `ok_` never returns to true, so after one bad field all later reads fail too, and a caller
    // can read the whole layout and test `ok()` once at the end.
    if (!ok_ || end == std::string_view::npos || !num_string(text_.substr(at_, end - at_))) return ok_ = false;
    at_ = end + 1;
    return true;
  }
  // `n` characters with no "$" among them, numeric when asked.
  bool chars(size_t n, bool numeric) {
    // The start is capped at the text's length because `substr` throws beyond it; too short a rest
    // then fails the size test.
    const std::string_view f = text_.substr(std::min(at_, text_.size()), n);
    if (!ok_ || f.size() != n || (numeric && (f.find('$') != std::string_view::npos || !num_string(f))))
      return ok_ = false;
    at_ += n;
    return true;
  }
  bool ok() const { return ok_; }

 private:
  std::string_view text_;
  size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace

// The layout is read strictly in order: type part, type version, driver part, then the level's
// additions. Type 1 with type version 1 and driver 0 at level 3.16 needs four "$" fields, one
// numeric character, two more "$" fields and one character of any kind. Level 3.25 adds another
// "$" field and a numeric character.
bool valid_typedriver(const AxisDef& a, double level) {
  Fields f(a.typedriver);
  const auto numbers = [&](int n) {
    for (int i = 0; i < n; ++i) f.number();
  };
  switch (a.type) {
    case 0: f.chars(3, true), numbers(3); break;
    case 1:
    case 2: numbers(4); break;
    case 3: numbers(2); break;
    // Other types have no part of their own; only the driver and level parts are checked.
    default: break;
  }
  if (a.type >= 1 && a.type <= 3 && a.typever >= 1) f.chars(1, true);
  if (a.driver == 0) numbers(2);
  if (levelCode(level) >= 316) f.chars(1, false);
  if (levelCode(level) >= 325) f.number(), f.chars(1, true);
  return f.ok();
}

AxisRead parse_gl_reply(std::string_view reply, double level) {
  AxisRead r;
  r.answered = true;
  r.result = " ";
  const size_t first = reply.find('$');
  const size_t second = first == std::string_view::npos ? first : reply.find('$', first + 1);
  // The five numbers fill positions 2 to 12 and the name starts at 13, so a "$" before 13 means a
  // reply cut short or shifted. The test also keeps the cuts below inside the reply.
  if (second == std::string_view::npos || first < 13) return r;
  const size_t widths[] = {3, 2, 2, 2, 2};
  int* numbers[] = {&r.def.axis, &r.def.type, &r.def.typever, &r.def.driver, &r.def.driverver};
  size_t at = 2;
  for (size_t i = 0; i < 5; ++i) {
    const std::string f = text::trim(reply.substr(at, widths[i]));
    if (!num_string(f)) return AxisRead{true, false, {}, " "};
    *numbers[i] = fieldNumber(f);
    at += widths[i];
  }
  // At least the result letter must follow the second "$".
  if (reply.size() < second + 2) return AxisRead{true, false, {}, " "};
  r.def.name = std::string(reply.substr(13, first - 13));
  r.def.networkid = std::string(reply.substr(first + 1, second - first - 1));
  // The last character is the result letter and is left out: with the second "$" at 20 in a reply
  // of 30 characters, the data is the 8 characters from 21 to 28.
  r.def.typedriver = std::string(reply.substr(second + 1, reply.size() - second - 2));
  if (!valid_typedriver(r.def, level)) return AxisRead{true, false, {}, " "};
  r.wellFormed = true;
  r.result = std::string(1, reply.back());
  return r;
}

IndexReply AxisLink::g_command(std::string_view sub) {
  const std::optional<std::string> reply = send("G" + std::string(sub));
  if (!reply) return {};
  IndexReply r = parse_index_reply(*reply);
  if (!r.wellFormed) take_offline();
  return r;
}

IndexReply AxisLink::index_axis(int target, int& current) {
  return walk<IndexReply>(target, current, [this](std::string_view s) { return g_command(s); },
                          [](const std::string& r) { return r == "1" || r == "2" || r == "6"; });
}

AxisRead AxisLink::gl_command(double level) {
  const std::string frame = levelCode(level) < 316 ? "GL" : "GL0";
  for (int tries = 0; tries < kExchangeCap && !offline(); ++tries) {
    const std::optional<std::string> reply = send(frame);
    // Only a lost exchange is repeated; a malformed reply ends the read at once.
    if (!reply) continue;
    AxisRead r = parse_gl_reply(*reply, level);
    if (!r.wellFormed) take_offline();
    return r;
  }
  return {};
}

std::string AxisLink::delete_axis() {
  return until_answered<IndexReply>([&] { return g_command("X"); }).result;
}

std::string AxisLink::create_axis(const AxisDef& a, double level) {
  // `g_command` puts the "G" in front itself, so the frame's own is cut off.
  const std::string frame = create_axis_frame(a).substr(1);
  for (int attempt = 0; attempt < kExchangeCap && !offline(); ++attempt) {
    const IndexReply sent = g_command(frame);
    if (sent.answered) return sent.result;
    const AxisRead back = gl_command(level);
    if (!back.wellFormed) break;
    // The axis read back equals the one sent, so the create did arrive and the read's result
    // letter stands in for the lost one.
    if (same_axis(back.def, a)) return back.result;
  }
  return "";
}

}  // namespace vy::machinedata
