// The engine's port, counting every exchange it makes, for the benchmarks that report
// exchanges per transferred item.
#pragma once

#include <string>

#include "link/engineport.h"

namespace vy::bench {

class CountingPort : public link::EnginePort {
 public:
  using EnginePort::EnginePort;
  std::string transmit(double machine, const std::string& message, int timeout_ms, bool no_response = false,
                       bool* ping_first = nullptr, bool no_transmit_id = false) override {
    ++exchanges;
    return EnginePort::transmit(machine, message, timeout_ms, no_response, ping_first, no_transmit_id);
  }
  long exchanges = 0;
};

}  // namespace vy::bench
