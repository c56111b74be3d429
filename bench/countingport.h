// The engine's port, counting every exchange it makes and the time spent in them, for the
// benchmarks that report exchanges per transferred item and the engine's time beside the wire's.
#pragma once

#include <chrono>
#include <string>

#include "link/engineport.h"

namespace vy::bench {

class CountingPort : public link::EnginePort {
 public:
  using EnginePort::EnginePort;
  std::string transmit(double machine, const std::string& message, int timeout_ms, bool no_response = false,
                       bool* ping_first = nullptr, bool no_transmit_id = false) override {
    ++exchanges;
    const auto t0 = std::chrono::steady_clock::now();
    std::string reply = EnginePort::transmit(machine, message, timeout_ms, no_response, ping_first, no_transmit_id);
    wire_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return reply;
  }
  long exchanges = 0;
  double wire_seconds = 0;
};

}  // namespace vy::bench
