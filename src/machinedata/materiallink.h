// The material commands of a multi-axis controller and their exchanges with it. From level 2.0
// the frames start with "n" and the index reply has 14 characters (with the material's
// address); the deletes ("ND", "NX") and the status question after them always go in the old
// "N" form with its 9-character reply. A malformed reply takes the controller off line; every
// repeat ends off line or after orders::kExchangeCap exchanges without progress.
#pragma once

#include <string>
#include <string_view>

#include "machinedata/controllerlink.h"

namespace vy::machinedata {

struct Material {
  std::string code;
  double width = 0, thickness = 0;
  std::string colour, description;
};

// A width (3 decimals) or thickness (4 decimals) in six characters, the decimals shrinking to
// fit, "******" when it cannot; leading blanks dropped.
std::string material_number(double value, int decimals);
// "C+" + code$width$thickness$colour$description$ (texts trimmed).
std::string create_material_text(const Material& m);
// Width, thickness, colour and description as the create frame carries them.
bool same_values(const Material& a, const Material& b);

struct MaterialIndex {
  bool answered = false, wellFormed = false;
  char backup = ' ';
  int index = 0;
  std::string result, address;  // result empty after a failed exchange or a malformed reply
};
// The 14-character reply (`newLayout`: address 3-7, backup 8, index 9-13, result 14) or the
// 9-character one (backup 3, index 4-8, result 9).
MaterialIndex parse_material_index(std::string_view reply, bool newLayout);

struct MaterialRead {
  bool answered = false, wellFormed = false;
  Material material;
  std::string address, result;
};
// The "nL" reply: address 3-7, code from 9 to the first "$", width$thickness$colour$
// description$, sixteen unread characters, the result seventeenth after the fifth "$".
MaterialRead parse_nl_reply(std::string_view reply);

class MaterialLink : public ControllerLink {
 public:
  using ControllerLink::ControllerLink;

  // One material command: "n" + `sub` from level 2.0, else "N" + `sub`.
  MaterialIndex n_command(std::string_view sub, double level);
  // "nL", again after a failed exchange.
  MaterialRead nl_command();
  // Walks to position `target` from `current`. Target 0 gives "1" at once; ends on "1", "2", "3".
  MaterialIndex index_materials(int target, int& current, double level);
  // Makes `code` current: by `address` from level 2.0 when one is known, the hit checked by
  // reading the material back, else (or when the address holds another material) from the top,
  // going on while the controller answers "9". `address` takes the one the controller reports.
  MaterialIndex find_material(const std::string& code, double level, std::string& address);
  // Creates a material after the current one; a lost reply is recovered by reading the current
  // material back, so it is never made twice.
  MaterialIndex create_material(const Material& m, double level);
  // Deletes the current material ("ND"); after a lost reply the read-back tells whether it went.
  std::string delete_material(const std::string& code);
  // "NX"; after a failed exchange the status ("N") tells whether the list is empty, else "NX"
  // is sent again. "0" or "2" when done; empty when it was never seen to take effect.
  std::string delete_all();
};

}  // namespace vy::machinedata
