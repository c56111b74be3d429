/*
 * Carries controller commands over the engine's port and turns a port error into an empty
 * optional, so a caller can tell a failed exchange from a reply that is merely empty.
 */
#include "labels/enginelink.h"

#include "link/port.h"
#include "link/vycomm.h"

namespace vy::labels {

std::optional<std::string> EngineLink::transmit(const std::string& command) {
  link::PortObject& port = *engine_.Rs485;
  std::string reply = port.transmit(machine_, command, static_cast<int>(engine_.Std_Timeout));
  if (port.Last_Error != 0) return std::nullopt;
  return reply;
}

bool EngineLink::errorLimitReached() const {
  const link::PollRow* row = engine_.poll_row(machine_);
  return !row || row->Err_Count >= engine_.Max_Err_Count;
}

void EngineLink::takeOffline() { engine_.take_machine_offline(machine_, true); }

}  // namespace vy::labels
