/*
 * Builds the strings that carry one item to a controller and the strings its read-back is compared
 * with. The level in hundredths picks the layout, from filled columns at the old levels to fields
 * ended by "$" at the new ones. item_frame and verification_frame both split on the duct variant
 * first, and from the level where the read-back has the sent format they share one function. Below
 * it the verification has a layout of its own, filled with blanks where the sent frame has zeros,
 * so a change to a sent layout usually needs its counterpart changed too.
 */
#include "orders/frame.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "orders/fields.h"
#include "platform/expr/format.h"
#include "platform/text/text.h"

namespace vy::orders {
namespace {

std::string fixed(double n, int w, int d) { return expr::strText(n, w, d); }

std::string zero(double n, int w, int d) {
  // The blanks that right-align the number become zeros: 12 at width 4 gives "0012".
  std::string s = fixed(n, w, d);
  std::replace(s.begin(), s.end(), ' ', '0');
  return s;
}

std::string bare(double n, int w, int d) {
  std::string s = fixed(n, w, d);
  std::erase(s, ' ');
  return s;
}

bool contains(std::string_view s, std::string_view what) {
  return s.find(what) != std::string_view::npos;
}

std::string orBlank(std::string_view s, std::string_view dflt) {
  std::string t = text::trim(s);
  return t.empty() ? std::string(dflt) : t;
}

// The first `n` characters, blank-filled as the stored field would be.
std::string left(std::string_view s, std::size_t n) {
  std::string t(s.substr(0, std::min(n, s.size())));
  t.resize(n, ' ');
  return t;
}

bool hvac(const FrameInput& in) { return contains(in.program.variant, "HVAC"); }
int level(const FrameInput& in) { return levelCode(in.controller.uart_ver); }
bool holeOrder(const FrameInput& in) { return text::trim(in.order.ordertype) == "H"; }

double L(const FrameInput& in) {
  // A controller that works in feet gets 120 as 10; the verification goes through here too, so
  // both sides stay in the same unit.
  return in.controller.multiplier ? in.item.length / 12 : in.item.length;
}
// A hole order's offset takes the place of the length, which then follows separately through
// holecount_text.
double X(const FrameInput& in) { return holeOrder(in) ? in.item.offset : L(in); }

std::string status(const FrameInput& in, bool withStagger) {
  if (withStagger && in.item.stagger) return "S";
  return orBlank(in.item.status, "R");
}

std::string Q(const FrameInput& in) { return zero(in.item.qdone, 4, 0); }

std::string firmwareOption(const FrameInput& in) {
  const std::string o = option_letter(in);
  return (o == "R" || o == "L" || o == "A" || o == "M") ? o : "R";
}

std::string firmwareState(const FrameInput& in) {
  const FrameItem& it = in.item;
  const std::string pcode = text::rtrim(in.order.pcode);
  // The state is "V" unless the order's product code is the one the controller runs and the item
  // has both quantity and length. After that, pieces left give "R" and none left "D".
  if (pcode.empty() || pcode != text::rtrim(in.controller.pcode)) return "V";
  if (it.qty * it.length == 0) return "V";
  return it.qty - it.qdone > 0 ? "R" : "D";
}

std::string firmwareMaterial(const FrameInput& in) {
  const FirmwareMaterial& m = in.material;
  return zero(m.gauge, 2, 0) + m.colour.substr(0, std::min<std::size_t>(7, m.colour.size())) +
         "$" + zero(m.width, 6, 3);
}

std::string firmwareFrame(const FrameInput& in) {
  const FrameItem& it = in.item;
  return left(it.item_id, 4) + zero(it.qty, 4, 0) + zero(it.qdone, 4, 0) +
         zero(it.length, 8, 3) + text::trim(it.kelmpattrn) + "$" + firmwareOption(in) +
         firmwareState(in) + firmwareMaterial(in);
}

std::string standardFrame(const FrameInput& in) {
  const FrameItem& it = in.item;
  const int lv = level(in);
  const std::string O = option_letter(in);
  // Tested from the highest level down, so a branch relies on those above having failed: 3.25
  // takes the second one. The firmware level is an exact match, and the other levels below 2.00
  // fall through to the last layout.
  if (lv >= 329)
    return bare(it.bundle, 3, 0) + "$" + bare(it.qty, 4, 0) + "$" + sci_text(X(in)) + "$" +
           bare(it.pattern, 3, 0) + "$" + O + status(in, true) + Q(in);
  if (lv >= 324)
    return bare(it.bundle, 3, 0) + "$" + bare(it.qty, 4, 0) + "$" +
           (holeOrder(in) ? bare(it.offset, 8, 3) : bare(L(in), 10, 3)) + "$" +
           bare(it.pattern, 3, 0) + "$" + O + status(in, true) + Q(in);
  if (lv >= 321)
    return fixed(it.bundle, 3, 0) + fixed(it.qty, 4, 0) + fixed(X(in), 8, 3) +
           fixed(it.pattern, 3, 0) + O + status(in, true) + Q(in);
  // Here the whole quantity goes with the done count at the end. The last layout has no done count
  // and sends the remainder: 10 with 4 done goes as "0006".
  if (lv >= 200)
    return zero(it.bundle, 3, 0) + zero(it.qty, 4, 0) + zero(lv >= 206 ? X(in) : L(in), 8, 3) +
           zero(it.pattern, 3, 0) + O + status(in, false) + Q(in);
  if (lv == kFirmwareLevel) return firmwareFrame(in);
  return zero(it.bundle, 3, 0) + zero(it.qty - it.qdone, 4, 0) + zero(L(in), 8, 3) +
         zero(it.pattern, 3, 0) + O;
}

std::string ductEnd(const FrameInput& in) {
  return orBlank(in.item.CO, "N") + orBlank(in.item.VE, "N") + orBlank(in.item.status, "R");
}

std::string hvacFrame(const FrameInput& in) {
  const FrameItem& it = in.item;
  const int lv = level(in);
  if (lv >= 327) {
    const auto size = [&](double v) { return lv >= 329 ? sci_text(v) : bare(v, 8, 3); };
    // The first and the last character of P are sent as two fields; a P of one character fills
    // both, and an empty one leaves both empty.
    const std::string first = it.P.empty() ? "" : it.P.substr(0, 1);
    const std::string last = it.P.empty() ? "" : it.P.substr(it.P.size() - 1);
    return fixed(it.T, 1, 0) + "$" + bare(it.bundle, 3, 0) + "$" + bare(it.qty, 4, 0) + "$" +
           size(it.height) + "$" + size(it.width) + "$" + bare(it.lock, 2, 0) + "$" + first +
           "$" + last + "$" + ductEnd(in) + Q(in);
  }
  // VE comes before CO in this layout, the reverse of ductEnd, so the two cannot share a helper.
  return zero(it.bundle, 3, 0) + zero(it.qty - it.qdone, 4, 0) + zero(it.T, 1, 0) +
         zero(it.height, 6, 2) + zero(it.width, 6, 2) + zero(it.lock, 2, 0) +
         orBlank(it.VE, "N") + orBlank(it.CO, "N") + it.P + orBlank(it.status, "R");
}

}  // namespace


std::string sci_text(double n) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.10E", n);
  std::string s = buf;
  const std::size_t e = s.find('E');
  // The digits are cut, not rounded: 1.23456789 prints as "1.2345678900E+00" and leaves as
  // "1.2345678E+00", where a direct "%.7E" would end in 9.
  return s.substr(0, e - 3) + s.substr(e);
}

std::string option_letter(const FrameInput& in) {
  const std::string o = orBlank(in.item.option, "R");
  const FrameProgram& p = in.program;
  const bool flip = in.controller.flipoptn &&
                    (contains(p.customerVersion, "Quendrix") ||
                     (p.flipOption && !contains(p.variant, "BASIC")));
  if (!flip) return o;
  if (o == "R") return "L";
  if (o == "L") return "R";
  return o;
}

std::string item_frame(const FrameInput& in) {
  return hvac(in) ? hvacFrame(in) : standardFrame(in);
}

std::string verification_frame(const FrameInput& in) {
  const FrameItem& it = in.item;
  const int lv = level(in);
  if (hvac(in)) {
    if (lv >= 327) return hvacFrame(in);
    return fixed(it.bundle, 3, 0) + fixed(it.qty - it.qdone, 4, 0) + fixed(it.T, 1, 0) +
           fixed(it.height, 6, 2) + fixed(it.width, 6, 2) + fixed(it.lock, 2, 0) +
           orBlank(it.VE, "N") + orBlank(it.CO, "N") + it.P + orBlank(it.status, "R");
  }
  // From this level the sent frame is itself the expected text, the done count included.
  if (lv >= 321) return standardFrame(in);
  const std::string O = option_letter(in);
  if (lv >= 200)
    return fixed(it.bundle, 3, 0) + fixed(it.qty, 4, 0) +
           fixed(lv >= 206 ? X(in) : L(in), 8, 3) + fixed(it.pattern, 3, 0) + O +
           status(in, false) + fixed(it.qdone, 4, 0);
  // Neither the done count nor the state letter is in this text, which is why firmware_readback
  // cuts both from what comes back.
  if (lv == kFirmwareLevel)
    return left(it.item_id, 4) + fixed(it.qty - it.qdone, 4, 0) + fixed(L(in), 8, 3) +
           text::trim(it.kelmpattrn) + "$" + O + firmwareMaterial(in);
  return fixed(it.bundle, 3, 0) + fixed(it.qty - it.qdone, 4, 0) + fixed(L(in), 8, 3) +
         fixed(it.pattern, 3, 0) + O;
}

std::string firmware_readback(std::string_view t) {
  std::string s(t);
  if (s.size() > 8) s.erase(8, 4);
  const std::size_t d = s.find('$');
  // The character after the "$" is the option, which is compared; the one behind it is the state.
  // A text too short to have it is left as it is.
  if (d != std::string::npos && d + 2 < s.size()) s.erase(d + 2, 1);
  return s;
}

std::string holecount_text(const FrameInput& in) {
  const int lv = level(in);
  if (hvac(in) || !holeOrder(in) || lv < 206) return {};
  // The number format follows the item frame's: scientific from 3.29, ten wide from 3.24, eight
  // wide before.
  const std::string len =
      lv >= 329 ? sci_text(L(in)) : lv >= 324 ? zero(L(in), 10, 3) : zero(L(in), 8, 3);
  return zero(in.item.holecount, 3, 0) + "$" + len;
}

std::string message_line_text(const FrameInput& in) {
  std::string msg = in.item.msg_text;
  const double version = expr::valText(field(in.controller.version, 1, 5));
  // The cut comes before the trim, so leading blanks count towards the 32 characters.
  if (std::trunc(version) == 5) msg = msg.substr(0, std::min<std::size_t>(32, msg.size()));
  const std::string head = level(in) == kFirmwareLevel ? left(in.item.item_id, 4) : "";
  return head + "M" + text::trim(msg);
}

}  // namespace vy::orders
