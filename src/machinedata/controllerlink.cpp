/*
 * Puts one frame at a time through the engine's shared port and tells a failed exchange from an
 * answered one by the port's error code, so callers must test the optional before reading the
 * text.
 */
#include "machinedata/controllerlink.h"

#include "link/port.h"
#include "link/vycomm.h"

namespace vy::machinedata {

bool ControllerLink::offline() const {
  const link::PollRow* row = engine_.poll_row(machine_);
  return !row || row->Err_Count >= engine_.Max_Err_Count;
}

std::optional<std::string> ControllerLink::send(const std::string& command) {
  link::PortObject& port = *engine_.Rs485;
  std::string reply = port.transmit(machine_, command, static_cast<int>(engine_.Std_Timeout));
  if (port.Last_Error != 0) return std::nullopt;
  return reply;
}

void ControllerLink::take_offline() { engine_.take_machine_offline(machine_, true); }

}  // namespace vy::machinedata
