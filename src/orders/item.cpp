/*
 * Composes the item commands and takes their replies apart by fixed positions or by counting "$".
 * A reply's length or separator count is checked before its fields are cut out, so a garbled reply
 * comes back as not well formed instead of as wrong values. The level decides both the command
 * letters and the width of the address in the reply, so the level a command was composed with must
 * also be passed to the parser.
 */
#include "orders/item.h"

#include <algorithm>

#include "orders/fields.h"
#include "platform/text/text.h"

namespace vy::orders {
namespace {

std::vector<std::string> chunks(std::string_view head, std::string_view message) {
  std::vector<std::string> frames;
  // 120 characters make frames of 50, 50 and 20; an empty message makes none.
  for (std::size_t at = 0; at < message.size(); at += 50)
    frames.push_back(std::string(head) + std::string(message.substr(at, 50)));
  return frames;
}

std::size_t dollars(std::string_view s) { return std::ranges::count(s, '$'); }

// The text from 1-based position `from` up to (not including) the first "$".
std::string upToDollar(std::string_view reply, std::size_t from) {
  const std::size_t d = reply.find('$');
  // Without a "$" d is npos and d + 1 wraps to 0, so this one test also covers the missing
  // separator.
  if (from == 0 || d + 1 <= from) return {};
  return std::string(reply.substr(from - 1, d + 1 - from));
}

UploadReply itemUpload(std::string_view reply, int lv, bool hvac) {
  UploadReply u;
  const std::size_t extra = hvac ? 7 : 0;  // the duct variant's item is 27 characters, not 20
  const std::size_t textLen = 20 + extra;
  if (lv == kFirmwareLevel) {
    if (dollars(reply) != 2) return u;
    // Drops the two-character unit id in front and the result character at the end.
    u.text = field(reply, 3, reply.size() - 3);
  } else if (lv < 200) {
    if (reply.size() != 27 + extra && reply.size() != 22 + extra) return u;
    u.text = field(reply, 3, textLen);
  } else if (lv < 300) {
    if (reply.size() != 31 + extra) return u;
    u.text = field(reply, 7, textLen);
    u.address = field(reply, 3, 4);
  } else {
    if (reply.size() != 32 + extra) return u;
    u.text = field(reply, 8, textLen);
    u.address = field(reply, 3, 5);
  }
  u.valid = true;
  return u;
}

UploadReply fieldsUpload(std::string_view reply, bool hvac) {
  UploadReply u;
  if (dollars(reply) != (hvac ? 9u : 5u)) return u;
  // The text ends shortly after the second-last "$": two characters on, the option and the status,
  // or three for a duct piece. The done count behind them is left out, and same_item compares only
  // as far as the text reaches.
  std::size_t secondLast = reply.rfind('$');
  secondLast = reply.rfind('$', secondLast - 1);
  const std::size_t end = secondLast + (hvac ? 3 : 2);  // 0-based, inclusive
  // The text starts behind two characters of unit id and five of address; end is inclusive, hence
  // end - 6 characters.
  if (end >= 7 && reply.size() > 7) u.text = std::string(reply.substr(7, end - 6));
  u.address = field(reply, 3, 5);
  u.valid = true;
  return u;
}

UploadReply messageUpload(std::string_view reply, int lv) {
  UploadReply u;
  if (dollars(reply) == 0) return u;
  if (lv < 200) {
    // Message texts start one position later than item texts at the same level: 4, 8 and 9 against
    // 3, 7 and 8.
    u.text = upToDollar(reply, 4);
  } else if (lv < 300) {
    u.text = upToDollar(reply, 8);
    u.address = field(reply, 3, 4);
  } else {
    u.text = upToDollar(reply, 9);
    u.address = field(reply, 3, 5);
  }
  u.valid = true;
  return u;
}

}  // namespace

std::string oi_command(std::string_view sub, double level) {
  return (levelCode(level) >= 200 ? "oI" : "OI") + std::string(sub);
}

std::string oic_command(std::string_view direction, std::string_view frame, double level) {
  const std::string code = levelCode(level) >= 324 ? "c" : "C";
  return oi_command(code + text::trim(direction) + std::string(frame), level);
}

std::string oim_command(std::string_view direction, std::string_view line) {
  // No level is passed, so the default of 0 keeps the letters at "OI".
  return oi_command("M" + text::trim(direction) + text::trim(line) + "$");
}

std::vector<std::string> oip_commands(std::string_view message, double level,
                                      std::string_view kind) {
  const std::string head = std::string("OI") + (text::upper(kind) == "BUNDLE" ? "B" : "P");
  const std::string number = levelCode(level) >= 200 ? "000" : "";
  const std::string trimmed = text::trim(message);
  std::vector<std::string> frames = chunks(head + "A" + number, trimmed);
  // The chunks are all built as "A", then the letter right behind the head of the first is
  // overwritten. 70 characters for a part at level 2.00 give "OIPC000" with 50 characters and
  // "OIPA000" with 20.
  if (!frames.empty()) frames[0][head.size()] = 'C';
  return frames;
}

std::string oich_command(std::string_view holecount, double level) {
  return oi_command("CH" + std::string(holecount), level);
}

std::string oil_command(std::string_view sub, double level) { return oi_command(sub, level); }

ItemReply parse_oi_reply(std::string_view reply, double passedLevel) {
  const int lv = levelCode(passedLevel);
  // The address sits between the unit id and the state and shifts the rest. At 3.00 it takes
  // positions 3 to 7, the state 8, the index 9 to 13 and the result 14.
  const std::size_t addressLen = lv >= 300 ? 5 : lv >= 200 ? 4 : 0;
  ItemReply r;
  if (reply.size() != 9 + addressLen) return r;
  const std::string index = field(reply, 4 + addressLen, 5);
  if (!num_string(index)) return r;
  r.address = field(reply, 3, addressLen);
  r.state = field(reply, 3 + addressLen, 1);
  r.index = fieldNumber(index);
  r.result = field(reply, 9 + addressLen, 1);
  r.wellFormed = true;
  return r;
}

UploadReply parse_oil_reply(std::string_view sub, std::string_view reply, double level,
                            bool hvac) {
  const int lv = levelCode(level);
  UploadReply u;
  if (sub == "L") u = itemUpload(reply, lv, hvac);
  else if (sub == "l") u = fieldsUpload(reply, hvac);
  else if (sub == "A") u = messageUpload(reply, lv);
  else return UploadReply{true, std::string(reply), {}, {}};
  if (u.valid) u.result = reply.empty() ? "" : std::string(reply.substr(reply.size() - 1));
  // A refused reply gives a fresh value, so that no partly read text or address gets out.
  return u.valid ? u : UploadReply{};
}

bool item_stored(std::string_view result) {
  return result != "1" && result != "2" && result != "3" && result != "6";
}

bool create_item_gives_up(int attempt, bool attemptFailed) {
  return attempt >= kCreateItemAttempts && attemptFailed;
}

int expected_item_count(int before, std::string_view direction) {
  return text::trim(direction) == "." ? before : before + 1;
}

}  // namespace vy::orders
