// The controller link of the print defaults and the list clearing over the engine: each
// command goes through the port object's `transmit` with the engine's standard time-out to
// one controller, whose error count in the poll array decides when a failure persists.
#pragma once

#include "labels/controller.h"

namespace vy::link {
class vycomm;
}

namespace vy::labels {

class EngineLink : public ControllerLink {
 public:
  EngineLink(link::vycomm& engine, double machine) : engine_(engine), machine_(machine) {}

  std::optional<std::string> transmit(const std::string& command) override;
  // A controller without a poll row counts as off line.
  bool errorLimitReached() const override;
  // The engine's own take-off-line, a network port closed so the next exchange reopens it.
  void takeOffline() override;

 private:
  link::vycomm& engine_;
  double machine_;
};

}  // namespace vy::labels
