// What the print defaults and the list clearing need of one controller: an exchange of a
// command for its reply, the error count against its limit, and taking it off line. The
// engine's transmit provides it; tests record what would go on the wire.
#pragma once

#include <optional>
#include <string>

namespace vy::labels {

class ControllerLink {
 public:
  virtual ~ControllerLink() = default;
  // The reply, or nullopt after a communication failure (which raises the error count).
  virtual std::optional<std::string> transmit(const std::string& command) = 0;
  // The controller's error count has reached the off-line limit.
  virtual bool errorLimitReached() const = 0;
  virtual void takeOffline() = 0;
};

}  // namespace vy::labels
