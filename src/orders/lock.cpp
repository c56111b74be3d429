/*
 * Builds the text that locks, unlocks or asks after a controller data area, and splits the
 * controller's reply into its fields. The area and the level choose the codes of the command,
 * while the length of the reply, checked against the level or area for some forms, chooses how it
 * is cut up. Nothing is remembered between command and reply, so the caller passes the same area
 * and level to both.
 */
#include "orders/lock.h"

#include <array>

#include "orders/fields.h"
#include "platform/text/text.h"

namespace vy::orders {
namespace {

struct Area {
  std::string_view name, lock, state;
  std::string_view lockFrom327, stateFrom327;  // empty: as below 3.27
};

// The size is written out, so a row left out would become one with an empty name, which a blank
// area would then match.
constexpr std::array<Area, 19> kAreas{{
    {"PATTERNS", "PL", "PL", {}, {}},   {"SETUPS", "ML", "M", {}, {}},
    {"COILS", "CL", "C", {}, {}},       {"TOOLS", "TL", "T", {}, {}},
    {"LOCKS", "TL", "T", "KL", "K"},    {"DELAY", "LDL", "LDL", {}, {}},
    {"EMPLOYEE", "LEL", "LEL", {}, {}}, {"SCRAP", "LSL", "LSL", {}, {}},
    {"CUSTOM", "LCL", "LCL", {}, {}},   {"QUERY", "LQL", "LQL", {}, {}},
    {"QUERYLST", "QL", "QL", {}, {}},   {"SETLIST", "LPL", "LPL", {}, {}},
    {"SETTOOL", "LTL", "LTL", {}, {}},  {"SETLOCK", "LTL", "LTL", "LKL", "LKL"},
    {"MATERIALS", "NL", "N", {}, {}},   {"PCODES", "BL", "BL", {}, {}},
    {"AXIS", "GL", "G", {}, {}},        {"PLCMESSG", "IL", "I", {}, {}},
    {"TILEKERF", "RL", "R", {}, {}},
}};

bool subSetup(std::string_view upperArea) {
  return upperArea.find("SUBSETUPS") != std::string_view::npos;
}

struct Codes {
  std::string lock, state;
};

std::optional<Codes> codes(std::string_view area, double level) {
  const std::string a = text::upper(text::trim(area));
  const int lv = levelCode(level);
  if (subSetup(a)) {
    // The last two characters tell the sub-set-ups apart: "SUBSETUPS01" gives "X01DL". The match
    // above means at least nine characters, so the subtraction cannot wrap.
    const std::string code = "X" + a.substr(a.size() - 2) + "DL";
    return Codes{code, code};
  }
  if (a == "ORDERS") {
    const std::string code = lv >= 200 ? "oL" : "OL";
    return Codes{code, code};
  }
  for (const Area& ar : kAreas) {
    if (a != ar.name) continue;
    // Lock and state codes change together: at 327 LOCKS gives "KL" and "K", at 326 it still
    // shares "TL" and "T" with TOOLS.
    if (lv >= 327 && !ar.lockFrom327.empty())
      return Codes{std::string(ar.lockFrom327), std::string(ar.stateFrom327)};
    return Codes{std::string(ar.lock), std::string(ar.state)};
  }
  return std::nullopt;
}

LockReply read(std::string_view reply, std::size_t addressLen, std::size_t countLen,
               bool hasBackup) {
  // Positions count from 1. In the 13-character form the address is 3 to 6, the backup flag 7, the
  // count 8 to 12 and the result 13.
  const std::size_t count = 3 + addressLen + (hasBackup ? 1 : 0);
  const std::string countText = field(reply, count, countLen);
  const std::string result = field(reply, count + countLen, 1);
  LockReply r;
  if (!num_string(countText) || !num_string(result)) return r;
  r.wellFormed = true;
  r.success = result == "0";
  // A form without the flag reports a backup, so its caller treats the area as changed.
  r.backup = hasBackup ? field(reply, 3 + addressLen, 1) == "S" : true;
  r.count = fieldNumber(countText);
  r.address = field(reply, 3, addressLen);
  return r;
}

}  // namespace

std::optional<std::string> lock_command(std::string_view option, std::string_view area,
                                        double level) {
  const auto c = codes(area, level);
  if (!c) return std::nullopt;
  const std::string o = text::upper(text::trim(option));
  if (o == "LOCK") return c->lock + "+";
  if (o == "UNLOCK") return c->lock + "-";
  if (o == "STATUS") return c->state;
  return c->lock;
}

LockReply parse_lock_reply(std::string_view reply, std::string_view area, double level) {
  const int lv = levelCode(level);
  if (reply.size() == 9) return read(reply, 0, 5, true);
  if (lv >= 200 && lv < 300 && reply.size() == 13) return read(reply, 4, 5, true);
  if (lv >= 300 && reply.size() == 14) return read(reply, 5, 5, true);
  if (reply.size() == 5 && subSetup(text::upper(area))) return read(reply, 0, 2, false);
  return {};
}

}  // namespace vy::orders
