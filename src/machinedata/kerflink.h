// The tile-kerf commands of a Vy270 controller and their exchanges with it: the nine-character
// index replies of "R", "R+", "R-", "RX" and the create "RC+", and the read "RL" (material$
// product code$ kerf 1$ kerf 2$ result, both kerfs numeric). A malformed reply takes the
// controller off line; every repeat ends off line or after orders::kExchangeCap exchanges.
#pragma once

#include <string>
#include <string_view>

#include "machinedata/controllerlink.h"
#include "machinedata/toolcmd.h"

namespace vy::machinedata {

struct KerfRow {
  std::string material, pcode, kerf1, kerf2;  // the kerfs as text
};

// "RC+" + the four values trimmed, each followed by "$".
std::string create_kerf_frame(const KerfRow& k);

struct KerfRead {
  bool answered = false, wellFormed = false;
  KerfRow row;
  std::string result;
};
KerfRead parse_rl_reply(std::string_view reply);

class KerfLink : public ControllerLink {
 public:
  using ControllerLink::ControllerLink;

  IndexReply r_command(std::string_view sub);
  // Ends on "1", "2", "6", at the target, off line or the cap.
  IndexReply index_tile_kerf(int target, int& current);
  KerfRead rl_command();
  std::string delete_tile_kerf();
  // A lost reply is recovered by reading the current row back; sent again only when it differs.
  std::string create_tile_kerf(const KerfRow& k);
};

}  // namespace vy::machinedata
