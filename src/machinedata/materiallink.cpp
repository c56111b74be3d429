/*
 * Formats, parses and exchanges the material commands of one controller. The firmware level picks
 * between two reply layouts, and only the longer one carries an address, by which a material can
 * later be found directly. Searches confirm an address hit by reading the material back. Create
 * and delete use the same read to learn what became of a command whose reply was lost, so they
 * rely on the controller's current material being the one just handled.
 */
#include "machinedata/materiallink.h"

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

std::string material_number(double value, int decimals) { return text::trim(expr::strText(value, 6, decimals)); }

std::string create_material_text(const Material& m) {
  return "C+" + text::trim(m.code) + "$" + material_number(m.width, 3) + "$" + material_number(m.thickness, 4) + "$" +
         text::trim(m.colour) + "$" + text::trim(m.description) + "$";
}

// Values are compared as the text that would be sent, so widths 1.5001 and 1.5002 count as equal.
// The code is not compared; callers must have matched it already.
bool same_values(const Material& a, const Material& b) {
  return material_number(a.width, 3) == material_number(b.width, 3) &&
         material_number(a.thickness, 4) == material_number(b.thickness, 4) &&
         text::trim(a.colour) == text::trim(b.colour) && text::trim(a.description) == text::trim(b.description);
}

MaterialIndex parse_material_index(std::string_view reply, bool newLayout) {
  MaterialIndex r;
  r.answered = true;
  // Positions count from 1. The long layout has the address at 3 to 7, the backup mark at 8, the
  // index at 9 to 13 and the result at 14. The short one has the mark at 3, the index at 4 to 8
  // and the result at 9.
  const size_t length = newLayout ? 14 : 9, at = newLayout ? 9 : 4;
  const std::string index = field(reply, at, 5);
  if (reply.size() != length || !num_string(index)) return r;
  r.wellFormed = true;
  // Must stay behind the length check, as a short reply would be indexed out of range.
  r.backup = reply[at - 2];
  r.index = fieldNumber(index);
  r.result = field(reply, length, 1);
  r.address = newLayout ? field(reply, 3, 5) : " ";
  return r;
}

MaterialRead parse_nl_reply(std::string_view reply) {
  MaterialRead r;
  r.answered = true;
  size_t dollars[5];
  size_t at = 8;
  for (size_t& d : dollars) {
    d = reply.find('$', at);
    if (d == std::string_view::npos) return r;
    at = d + 1;
  }
  const auto between = [&](size_t from, size_t to) { return std::string(reply.substr(from, to - from)); };
  const std::string width = between(dollars[0] + 1, dollars[1]), thickness = between(dollars[1] + 1, dollars[2]);
  if (!num_string(width) || !num_string(thickness)) return r;
  r.wellFormed = true;
  r.address = field(reply, 3, 5);
  r.material = {text::trim(between(8, dollars[0])), expr::valText(width), expr::valText(thickness),
                between(dollars[2] + 1, dollars[3]), between(dollars[3] + 1, dollars[4])};
  // Positions from find count from 0 and those of field from 1, so this takes the seventeenth
  // character after the last "$".
  r.result = field(reply, dollars[4] + 18, 1);
  return r;
}

MaterialIndex MaterialLink::n_command(std::string_view sub, double level) {
  // From level code 200 on, the lower-case letter goes with the long reply; letter and layout must
  // change together, or each reply would be taken as malformed.
  const bool newLayout = levelCode(level) >= 200;
  const std::optional<std::string> reply = send((newLayout ? "n" : "N") + std::string(sub));
  if (!reply) return {};
  MaterialIndex r = parse_material_index(*reply, newLayout);
  if (!r.wellFormed) take_offline();
  return r;
}

MaterialRead MaterialLink::nl_command() {
  for (int tries = 0; tries < kExchangeCap && !offline(); ++tries) {
    const std::optional<std::string> reply = send("nL");
    if (!reply) continue;
    MaterialRead r = parse_nl_reply(*reply);
    // The reset clears answered as well, so callers see a malformed read and a lost one alike.
    if (!r.wellFormed) take_offline(), r = {};
    return r;
  }
  return {};
}

MaterialIndex MaterialLink::index_materials(int target, int& current, double level) {
  return walk<MaterialIndex>(target, current, [&](std::string_view s) { return n_command(s, level); },
                             [](const std::string& r) { return r == "1" || r == "2" || r == "3"; });
}


// Tries the stored address first where the level allows it, then searches by code. Result "8", or
// a hit whose read-back shows another code, falls through to that search; other results end the
// method with the caller's address unchanged.
MaterialIndex MaterialLink::find_material(const std::string& code, double level, std::string& address) {
  const std::string wanted = text::trim(code);
  if (levelCode(level) >= 200 && !text::trim(address).empty()) {
    const MaterialIndex r = until_answered<MaterialIndex>([&] { return n_command("SA" + address, level); });
    if (r.result == "0") {
      // The reply names no material: the hit counts only once the read-back shows the code.
      const MaterialRead back = nl_command();
      if (!back.wellFormed) return {};
      if (back.material.code == wanted) return address = r.address, r;
    } else if (r.result != "8") {
      return r;  // a stop, or the controller went off line
    }
  }
  MaterialIndex r = until_answered<MaterialIndex>([&] { return n_command("ST" + wanted + "$", level); });
  // While the result is "9" the search is carried on with "SD", up to the cap.
  for (int more = 0; r.result == "9" && more < kExchangeCap && !offline(); ++more)
    r = until_answered<MaterialIndex>([&] { return n_command("SD" + wanted + "$", level); });
  // Overwritten whatever the search gave, so the result has to be tested before the address is
  // used.
  address = r.address;
  return r;
}

MaterialIndex MaterialLink::create_material(const Material& m, double level) {
  const std::string frame = create_material_text(m);
  for (int attempt = 0; attempt < kExchangeCap && !offline(); ++attempt) {
    const MaterialIndex sent = n_command(frame, level);
    if (sent.answered) return sent;
    const MaterialRead back = nl_command();
    if (!back.wellFormed) break;
    // If the code shows up, the create went in and only its reply was lost. A result other than
    // "0" is also returned as the answer, so that the caller can act on it instead of the create
    // being repeated. The index stays at its default here, since the read does not supply one.
    if (back.material.code == text::trim(m.code) || back.result != "0") {
      MaterialIndex r;
      r.answered = r.wellFormed = true;
      r.result = back.result;
      r.address = back.address;
      return r;
    }
  }
  return {};  // never seen to go in
}

// The frame names no material: the delete acts on the controller's current one, so the caller must
// have positioned it first. The code serves only to judge the read-back.
std::string MaterialLink::delete_material(const std::string& code) {
  for (int attempt = 0; attempt < kExchangeCap && !offline(); ++attempt) {
    const MaterialIndex sent = n_command("D", 0);
    if (sent.answered) return sent.result;
    const MaterialRead back = nl_command();
    if (!back.wellFormed) break;
    if (back.result == "1" || back.result == "2") return back.result;
    // Another material in the current place means the delete went through and its reply was lost.
    // Sending "D" again would remove that other material.
    if (back.material.code != text::trim(code)) return "0";
  }
  return "";
}

std::string MaterialLink::delete_all() {
  for (int attempt = 0; attempt < kExchangeCap && !offline(); ++attempt) {
    const MaterialIndex sent = n_command("X", 0);
    if (sent.answered) return sent.result;
    // The bare command only asks for the status. Results "1" and "2" end the method; with any
    // other answered status the delete is sent again.
    const MaterialIndex status = until_answered<MaterialIndex>([&] { return n_command("", 0); });
    if (!status.answered) break;
    if (status.result == "2" || status.result == "1") return status.result;
  }
  return "";
}

}  // namespace vy::machinedata
