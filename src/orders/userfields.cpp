/*
 * Composes the command texts for user-field captions and user data, and interprets the replies to
 * the caption commands. `caption_frames` expands table rows into single frames whose parts fit
 * `hu_command`; the codes read by the parse functions are the ones `caption_outcome` turns into a
 * message.
 */
#include "orders/userfields.h"

#include "orders/fields.h"
#include "platform/expr/format.h"
#include "platform/text/text.h"

namespace vy::orders {
namespace {

// A type other than these two yields 0, which is how `caption_frames` passes over such rows.
std::size_t fieldsOf(std::string_view datatype) {
  const std::string t = text::upper(text::trim(datatype));
  return t == "ORDER" ? 8 : t == "ITEM" ? 2 : 0;
}

std::optional<std::string> userData(std::string_view head, int digit, std::string_view value) {
  // Only an empty value is held back; one made of blanks is still sent. Digit 2 with "RED" gives
  // "OUC2$RED" for an order and "OIUC2$RED" for an item.
  if (value.empty()) return std::nullopt;
  return std::string(head) + "UC" + std::to_string(digit) + "$" + std::string(value);
}

}  // namespace

std::string hux_command() { return "HUX"; }

std::string hu_command(std::string_view datatype, int digit, std::string_view caption) {
  const std::string kind = text::upper(text::trim(datatype)) == "ITEM" ? "IC" : "OC";
  return "HU" + kind + std::to_string(digit) + "$" + text::trim(caption);
}

std::vector<CaptionFrame> caption_frames(const std::vector<CaptionRow>& rows) {
  std::vector<CaptionFrame> frames;
  for (const CaptionRow& row : rows) {
    for (std::size_t f = 0; f < fieldsOf(row.datatype); ++f) {
      // An unused field still gets a frame, so its digit is sent with an empty caption instead of
      // being left out.
      const std::string caption = row.active[f] ? text::trim(row.caption[f]) : "";
      frames.push_back({row.datatype, static_cast<int>(f), caption});
    }
  }
  return frames;
}

std::string parse_hux_reply(std::string_view reply) {
  return reply.size() == 3 ? std::string(reply.substr(2, 1)) : " ";
}

std::string parse_hu_reply(std::string_view reply) { return field(reply, 3, 1); }

bool captions_due(bool active, std::string_view memoryPrc, double uart_ver, double errCount,
                  double maxErrCount) {
  // The memory limit is strict: "20" is refused and "21" passes. An error count that has reached
  // the maximum stands for off line.
  return active && expr::valText(memoryPrc) > 20 && levelCode(uart_ver) >= 311 &&
         errCount < maxErrCount;
}

CaptionOutcome caption_outcome(std::string_view code, std::string_view machine) {
  if (code == "0") return {true, 0, {}};
  if (code == "4") return {false, 10191, "20"};
  if (code == "5") return {false, 10191, "10"};
  if (text::trim(code).empty()) return {false, 10140, std::string(machine)};
  // The default outcome: the user-send mark stays and the message is 0.
  return {};
}

std::optional<std::string> ouc_command(int digit, std::string_view value) {
  return userData("O", digit, value);
}

std::optional<std::string> oiuc_command(int digit, std::string_view value) {
  return userData("OI", digit, value);
}

}  // namespace vy::orders
