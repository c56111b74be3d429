// What every data area's exchanges with one controller share: the off-line test, one frame
// through the engine's port object with the standard time-out, and taking the controller off
// line (closing a network port) after a malformed reply.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "orders/exchange.h"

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
  // Walks a list from `current` to the 1-based `target`: one report (`command("")`) where it
  // stands or after a failed exchange, steps ("+", "-") otherwise. Target 0 gives "1" at once;
  // it ends on a stop result, at the target, off line or after orders::kExchangeCap exchanges
  // that brought it no nearer. `current` follows every good reply.
  template <class Reply, class Command, class Stops>
  Reply walk(int target, int& current, Command command, Stops stops);

  // `send()` again until a reply is answered, the controller goes off line or the cap.
  template <class Reply, class Send>
  Reply until_answered(Send send) const {
    Reply r;
    for (int tries = 0; tries < orders::kExchangeCap && !offline() && !r.answered; ++tries) r = send();
    return r;
  }

  // The reply with its unit id, or nothing after a failed exchange.
  std::optional<std::string> send(const std::string& command);
  void take_offline();

  link::vycomm& engine_;
  double machine_;
};

template <class Reply, class Command, class Stops>
Reply ControllerLink::walk(int target, int& current, Command command, Stops stops) {
  Reply r;
  if (target == 0) return r.result = "1", r;
  bool good = true;
  for (int idle = 0; idle < orders::kExchangeCap && !offline();) {
    const int before = std::abs(target - current);
    const bool report = !good || current == target;
    r = command(report ? "" : current < target ? "+" : "-");
    good = r.wellFormed;
    if (good) current = r.index;
    if (good && (stops(r.result) || current == target)) break;
    if (!good || std::abs(target - current) >= before) ++idle;
  }
  return r;
}

}  // namespace vy::machinedata
