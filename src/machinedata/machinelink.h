// The setup and tool commands as exchanges with one controller through the engine's port
// object, with the standard time-out. A malformed reply takes the controller off line (closing
// a network port); a read or write whose exchange failed is sent again while the controller
// is on line; the walks end on their stop results, at the wanted index, off line or after
// orders::kExchangeCap exchanges that brought them no nearer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "machinedata/controllerlink.h"
#include "machinedata/toolcmd.h"

namespace vy::link {
class vycomm;
}
namespace vy::table {
class WorkArea;
}

namespace vy::machinedata {

// The machine number as a job argument and in messages: "12".
std::string machine_text(double machine);
// The machine, written with three digits, begins with the comm group's digit.
bool in_group(double machine, const std::string& group);

// The data-area gate: `poll` (ordered by machine) holds the machine active with more than
// 20 % memory, and the controller is on line. Leaves `poll` on the machine's row.
bool served(link::vycomm& engine, table::WorkArea& poll, double machine);

class MachineLink : public ControllerLink {
 public:
  using ControllerLink::ControllerLink;

  // "M" / "T" followed by `sub`; one exchange.
  IndexReply m_command(std::string_view sub);
  IndexReply t_command(std::string_view sub);
  // Walks the setup (tool) list from `current` to `target`. Target 0 gives "1" at once.
  // Setups stop early on "1"; tools on "1", "2" and "6".
  IndexReply index_setups(int target, int& current);
  IndexReply index_tools(int target, int& current);

  SetupRead ml_command();
  // The result code of setting one value; empty when no exchange succeeded, a blank when the
  // reply was malformed.
  std::string mc_command(std::string_view name, std::string_view value);

  ToolRead tl_command(double level);
  // Creates a tool; after a lost reply the current tool is read back and the create is sent
  // again only when it differs, at most kExchangeCap creates.
  std::string create_tool(const Tool& tool, double level);
  std::string delete_tools();

 private:
  IndexReply index_command(const std::string& frame);
  template <class Stops>
  IndexReply walk(char letter, int target, int& current, Stops stops);
};

}  // namespace vy::machinedata
