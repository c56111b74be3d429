/*
 * Builds and parses the tile-kerf frames and runs them against one controller. Stepping and
 * deleting go through r_command, whose malformed replies take the controller off line, which in
 * turn ends the surrounding retry loops. Creating a row combines a send with a read of the current
 * row, so that a lost reply does not lead straight to a second create.
 */
#include "machinedata/kerflink.h"

#include "orders/exchange.h"
#include "orders/fields.h"
#include "platform/expr/format.h"
#include "platform/text/text.h"

namespace vy::machinedata {

using orders::kExchangeCap;
using orders::num_string;

std::string create_kerf_frame(const KerfRow& k) {
  return "RC+" + text::trim(k.material) + "$" + text::trim(k.pcode) + "$" + text::trim(k.kerf1) + "$" +
         text::trim(k.kerf2) + "$";
}

KerfRead parse_rl_reply(std::string_view reply) {
  KerfRead r;
  r.answered = true;
  std::string f[4];
  // Fields start after the two leading characters, and each needs its closing "$". A reply that
  // lacks one keeps answered true with wellFormed false, which separates it from a lost reply.
  size_t at = 2;
  for (std::string& field : f) {
    const size_t d = reply.find('$', at);
    if (d == std::string_view::npos) return r;
    field = std::string(reply.substr(at, d - at));
    at = d + 1;
  }
  // Something must follow the last "$", because the result is the reply's final character:
  // "01AB$C$1.5$2$0" gives AB, C, 1.5, 2 and result "0".
  if (!num_string(f[2]) || !num_string(f[3]) || at >= reply.size()) return r;
  r.wellFormed = true;
  r.row = {text::trim(f[0]), f[1], f[2], f[3]};
  r.result = std::string(reply.substr(reply.size() - 1));
  return r;
}

IndexReply KerfLink::r_command(std::string_view sub) {
  const std::optional<std::string> reply = send("R" + std::string(sub));
  if (!reply) return {};
  IndexReply r = parse_index_reply(*reply);
  if (!r.wellFormed) take_offline();
  return r;
}

IndexReply KerfLink::index_tile_kerf(int target, int& current) {
  return walk<IndexReply>(target, current, [this](std::string_view s) { return r_command(s); },
                          [](const std::string& r) { return r == "1" || r == "2" || r == "6"; });
}

KerfRead KerfLink::rl_command() {
  for (int tries = 0; tries < kExchangeCap && !offline(); ++tries) {
    const std::optional<std::string> reply = send("RL");
    if (!reply) continue;
    KerfRead r = parse_rl_reply(*reply);
    // Only a lost reply is tried again; a malformed one is handed back at once.
    if (!r.wellFormed) take_offline();
    return r;
  }
  return {};
}

std::string KerfLink::delete_tile_kerf() {
  return until_answered<IndexReply>([&] { return r_command("X"); }).result;
}

std::string KerfLink::create_tile_kerf(const KerfRow& k) {
  // The leading "R" is cut off because r_command puts it back.
  const std::string frame = create_kerf_frame(k).substr(1);
  // The kerfs compare as numbers: a controller may write "1.500" for "1.5".
  const auto kerf = [](const std::string& t) { return thousandths(expr::valText(t)); };
  const auto same = [&](const KerfRow& b) {
    return text::trim(b.material) == text::trim(k.material) && text::trim(b.pcode) == text::trim(k.pcode) &&
           kerf(b.kerf1) == kerf(k.kerf1) && kerf(b.kerf2) == kerf(k.kerf2);
  };
  for (int attempt = 0; attempt < kExchangeCap && !offline(); ++attempt) {
    const IndexReply sent = r_command(frame);
    if (sent.answered) return sent.result;
    const KerfRead back = rl_command();
    // Without a readable row nothing shows whether the create went in, so it is not repeated.
    if (!back.wellFormed) break;
    if (same(back.row)) return back.result;
  }
  return "";
}

}  // namespace vy::machinedata
