// The product code commands ("b" frames and "BX") and the position commands ("BP" frames) of
// a multi-axis controller, as exchanges with it. Position frames act on the current product
// code. A malformed reply takes the controller off line (a "BX" reply of another shape only
// gives a blank result); a failed exchange is repeated, or what arrived is read back, and
// every loop ends off line or after orders::kExchangeCap exchanges without progress.
#pragma once

#include <string>
#include <string_view>

#include "machinedata/controllerlink.h"

namespace vy::machinedata {

struct PcodeReply {
  bool answered = false, wellFormed = false;
  std::string address, code;
  char backup = ' ';
  int positions = 0, index = 0;
  std::string result;  // empty after a failed exchange or a malformed reply
};
// Address 3-7, the code from 8 up to a "$" at 9 or later, then exactly twelve characters:
// backup, positions (5), index (5), result.
PcodeReply parse_pcode_reply(std::string_view reply);

struct PositionReply {
  bool answered = false, wellFormed = false;
  int index = 0;
  std::string result;
};
// Exactly eight characters: index 3-7, result 8.
PositionReply parse_position_reply(std::string_view reply);

struct PositionRead {
  bool answered = false, wellFormed = false;
  int axis = 0;
  double position = 0;
  std::string result;
};
// Axis 3-5, the position from 6 up to the "$" that stands second-last, the result last.
PositionRead parse_bpl_reply(std::string_view reply);
// "BPC+" + axis in three characters + the position with three decimals (seven characters,
// leading blanks dropped) + "$".
std::string create_position_frame(int axis, double position);

class PcodeLink : public ControllerLink {
 public:
  using ControllerLink::ControllerLink;

  // "b" + `sub`, one exchange; "bL" reads the current product code.
  PcodeReply b_command(std::string_view sub);
  PcodeReply index_pcodes(int target, int& current);
  // Makes `code` current: by `address` from level 2.0 when one is stored and it still holds
  // the code, else from the top, going on while the controller answers "9".
  PcodeReply find_pcode(const std::string& code, double level, std::string& address);
  // Creates `code` after the current one; a lost reply is recovered by reading the current
  // code back. At most kExchangeCap creates.
  PcodeReply create_pcode(const std::string& code);
  std::string delete_pcode(const std::string& code);
  // "BX": the result, a blank for a reply of another shape, empty after failed exchanges.
  std::string delete_all_pcodes();

  PositionReply bp_command(std::string_view sub);
  PositionRead bpl_command();
  PositionReply index_positions(int target, int& current);
  std::string delete_positions();
  std::string create_position(int axis, double position);
};

}  // namespace vy::machinedata
