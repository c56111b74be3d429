#include "link/port.h"

namespace vy::link {

std::string PortObject::transmit(double /*machine*/, const std::string& command, int /*timeout_ms*/) {
  Last_Sent_Var = command;
  Last_Received_Var.clear();
  Last_Error = kNoHandle;
  return {};
}

}  // namespace vy::link
