// What every data area's exchanges with one controller share: the off-line test, one frame
// through the engine's port object with the standard time-out, and taking the controller off
// line (closing a network port) after a malformed reply.
#pragma once

#include <optional>
#include <string>

namespace vy::link {
class vycomm;
}

namespace vy::machinedata {

class ControllerLink {
 public:
  ControllerLink(link::vycomm& engine, double machine) : engine_(engine), machine_(machine) {}

  // The controller is at its error limit (or has no poll row).
  bool offline() const;

 protected:
  // The reply with its unit id, or nothing after a failed exchange.
  std::optional<std::string> send(const std::string& command);
  void take_offline();

  link::vycomm& engine_;
  double machine_;
};

}  // namespace vy::machinedata
