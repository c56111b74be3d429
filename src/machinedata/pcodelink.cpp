/*
 * Exchanges product code and position frames with a multi-axis controller and turns the replies
 * into structs. The parsers check the layout first and leave the result empty when it does not
 * fit, which normally makes the command method take the controller off line. Searches, creates and
 * deletes are built on those commands. When the reply to a create or delete of a single item is
 * lost, the current item is read back before the frame is sent again. A code has to be current
 * before its positions can be handled.
 */
#include "machinedata/pcodelink.h"

#include <cmath>
#include <cstdio>

#include "machinedata/toolcmd.h"
#include "orders/exchange.h"
#include "orders/fields.h"
#include "platform/expr/format.h"
#include "platform/text/text.h"

namespace vy::machinedata {

using orders::field;
using orders::fieldNumber;
using orders::kExchangeCap;
using orders::levelCode;
using orders::num_string;

namespace {

// The twelve characters after the "$" at `dollar` (0-based): backup, positions, index, result.
bool read_tail(std::string_view reply, size_t dollar, PcodeReply& r) {
  // `field` counts from 1 while `dollar` and the brackets count from 0, hence the offsets. With
  // the "$" at 12 the reply has 25 characters: backup at 13, positions at 14-18, index at 19-23
  // and result at 24, all from 0. Nothing is stored in `r` until the checks pass.
  const std::string positions = field(reply, dollar + 3, 5), index = field(reply, dollar + 8, 5);
  if (reply.size() != dollar + 13 || !num_string(positions) || !num_string(index)) return false;
  r.backup = reply[dollar + 1];
  r.positions = fieldNumber(positions);
  r.index = fieldNumber(index);
  r.result = field(reply, dollar + 13, 1);
  return true;
}

}  // namespace

PcodeReply parse_pcode_reply(std::string_view reply) {
  PcodeReply r;
  r.answered = true;
  const size_t dollar = reply.find('$');
  if (dollar == std::string_view::npos || dollar < 8 || !read_tail(reply, dollar, r)) return PcodeReply{true};
  r.wellFormed = true;
  r.address = field(reply, 3, 5);
  r.code = std::string(reply.substr(7, dollar - 7));
  return r;
}

PositionReply parse_position_reply(std::string_view reply) {
  PositionReply r;
  r.answered = true;
  const std::string index = field(reply, 3, 5);
  if (reply.size() != 8 || !num_string(index)) return r;
  r.wellFormed = true;
  r.index = fieldNumber(index);
  r.result = field(reply, 8, 1);
  return r;
}

PositionRead parse_bpl_reply(std::string_view reply) {
  PositionRead r;
  r.answered = true;
  const size_t dollar = reply.find('$');
  // For "xx002150.500$0" the "$" stands at 12 of 14 characters, which gives axis 2, position 150.5
  // and result "0".
  if (reply.size() < 7 || dollar != reply.size() - 2 || dollar < 5) return r;
  const std::string axis = field(reply, 3, 3), position(reply.substr(5, dollar - 5));
  if (!num_string(axis) || !num_string(position)) return r;
  r.wellFormed = true;
  r.axis = fieldNumber(text::trim(axis));
  r.position = expr::valText(position);
  r.result = std::string(1, reply.back());
  return r;
}

// Axis 2 at 150.5 gives "BPC+  2150.500$": the fixed width of the axis is what separates the two
// numbers.
std::string create_position_frame(int axis, double position) {
  char a[8];
  std::snprintf(a, sizeof a, "%3d", axis);
  return "BPC+" + std::string(a) + text::trim(expr::strText(position, 7, 3)) + "$";
}

PcodeReply PcodeLink::b_command(std::string_view sub) {
  const std::optional<std::string> reply = send("b" + std::string(sub));
  if (!reply) return {};
  PcodeReply r = parse_pcode_reply(*reply);
  if (!r.wellFormed) take_offline();
  return r;
}

PcodeReply PcodeLink::index_pcodes(int target, int& current) {
  // The walk passes an empty sub-command for a read, which for product codes has to be "L".
  return walk<PcodeReply>(target, current, [this](std::string_view s) { return b_command(s.empty() ? "L" : s); },
                          [](const std::string& r) { return r == "1" || r == "2" || r == "3"; });
}


PcodeReply PcodeLink::find_pcode(const std::string& code, double level, std::string& address) {
  const std::string wanted = text::trim(code);
  if (levelCode(level) >= 200 && !text::trim(address).empty()) {
    const PcodeReply r = until_answered<PcodeReply>([&] { return b_command("SA" + address); });
    if (!r.answered || !r.wellFormed) return r;
    // Another code at the stored address is no error: control falls through to the search from the
    // top.
    if (text::rtrim(r.code) == wanted) return address = r.address, r;
  }
  PcodeReply r = until_answered<PcodeReply>([&] { return b_command("ST" + wanted + "$"); });
  // A "9" that still comes at the cap is returned as it is, so the caller has to handle an
  // unfinished search.
  for (int more = 0; r.result == "9" && more < kExchangeCap && !offline(); ++more)
    r = until_answered<PcodeReply>([&] { return b_command("SD" + wanted + "$"); });
  address = r.address;
  return r;
}

PcodeReply PcodeLink::create_pcode(const std::string& code) {
  const std::string wanted = text::trim(code);
  PcodeReply r;
  for (int attempt = 0; attempt < kExchangeCap && !offline(); ++attempt) {
    r = b_command("C+" + wanted + "$");
    if (!r.answered) r = until_answered<PcodeReply>([&] { return b_command("L"); });
    if (!r.wellFormed) return r;
    // Another code with result "0" means the create did not go in, so it is sent again.
    if (text::rtrim(r.code) == wanted || r.result != "0") return r;
  }
  return {};
}

std::string PcodeLink::delete_pcode(const std::string& code) {
  for (int attempt = 0; attempt < kExchangeCap && !offline(); ++attempt) {
    const PcodeReply sent = b_command("D");
    if (sent.answered) return sent.result;
    const PcodeReply back = until_answered<PcodeReply>([&] { return b_command("L"); });
    if (!back.wellFormed) break;
    // Once another code is current the delete has worked, although its reply was lost.
    if (text::rtrim(back.code) != text::trim(code) || back.result == "1" || back.result == "2") return back.result;
  }
  return "";
}

std::string PcodeLink::delete_all_pcodes() {
  std::optional<std::string> reply;
  for (int tries = 0; tries < kExchangeCap && !offline() && !reply; ++tries) reply = send("BX");
  if (!reply) return "";
  PcodeReply r;
  // Two characters, the "$" and the twelve of the tail make 15. The size is tested first so that
  // index 2 exists.
  if (reply->size() != 15 || (*reply)[2] != '$') return " ";
  if (!read_tail(*reply, 2, r)) {
    take_offline();
    return "";
  }
  return r.result;
}

PositionReply PcodeLink::bp_command(std::string_view sub) {
  const std::optional<std::string> reply = send("BP" + std::string(sub));
  if (!reply) return {};
  PositionReply r = parse_position_reply(*reply);
  if (!r.wellFormed) take_offline();
  return r;
}

PositionRead PcodeLink::bpl_command() {
  for (int tries = 0; tries < kExchangeCap && !offline(); ++tries) {
    const std::optional<std::string> reply = send("BPL");
    if (!reply) continue;
    PositionRead r = parse_bpl_reply(*reply);
    if (!r.wellFormed) take_offline(), r = PositionRead{true};
    return r;
  }
  return {};
}

PositionReply PcodeLink::index_positions(int target, int& current) {
  return walk<PositionReply>(target, current, [this](std::string_view s) { return bp_command(s); },
                             [](const std::string& r) { return r == "1" || r == "2" || r == "3"; });
}

std::string PcodeLink::delete_positions() {
  return until_answered<PositionReply>([&] { return bp_command("X"); }).result;
}

std::string PcodeLink::create_position(int axis, double position) {
  // `bp_command` puts "BP" in front itself, so it is cut off here.
  const std::string frame = create_position_frame(axis, position).substr(2);
  for (int attempt = 0; attempt < kExchangeCap && !offline(); ++attempt) {
    const PositionReply sent = bp_command(frame);
    if (sent.answered) return sent.result;
    const PositionRead back = bpl_command();
    if (!back.wellFormed) break;
    // Compared in thousandths because the frame carries three decimals; a plain comparison of
    // doubles could miss the match and create the position twice.
    if ((back.axis == axis && thousandths(back.position) == thousandths(position)) || back.result == "1" ||
        back.result == "2" || back.result == "3")
      return back.result;
  }
  return "";
}

}  // namespace vy::machinedata
