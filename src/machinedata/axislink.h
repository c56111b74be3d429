// The axis commands of a multi-axis controller and their exchanges with it: the nine-character
// index replies of "G", "G+", "G-", "GX" and the create "GC+", and the read "GL" (below level
// 3.16) or "GL0", whose type and driver data is checked field by field for the axis type, the
// driver and the level before it is accepted. A malformed reply takes the controller off line;
// every repeat ends off line or after orders::kExchangeCap exchanges.
#pragma once

#include <string>
#include <string_view>

#include "machinedata/controllerlink.h"
#include "machinedata/toolcmd.h"

namespace vy::machinedata {

struct AxisDef {
  int axis = 0, type = 0, typever = 0, driver = 0, driverver = 0;
  std::string name, networkid, typedriver;
};

// "GC+" + the five numbers in 3, 2, 2, 2, 2 characters + name$ + network id$ + the type and
// driver data without trailing blanks.
std::string create_axis_frame(const AxisDef& a);
// The numbers equal, the texts equal once trimmed.
bool same_axis(const AxisDef& a, const AxisDef& b);
// The layout of the type and driver data for the axis type, driver and level.
bool valid_typedriver(const AxisDef& a, double level);

struct AxisRead {
  bool answered = false, wellFormed = false;
  AxisDef def;
  std::string result;  // empty after a failed exchange, a blank after a malformed reply
};
AxisRead parse_gl_reply(std::string_view reply, double level);

class AxisLink : public ControllerLink {
 public:
  using ControllerLink::ControllerLink;

  IndexReply g_command(std::string_view sub);
  // Ends on "1", "2", "6", at the target, off line or the cap.
  IndexReply index_axis(int target, int& current);
  AxisRead gl_command(double level);
  std::string delete_axis();
  // A lost reply is recovered by reading the current axis back; sent again only when it differs.
  std::string create_axis(const AxisDef& a, double level);
};

}  // namespace vy::machinedata
