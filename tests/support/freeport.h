// Simulated controllers on loopback TCP at a port found free at run time, so tests side by
// side (and other programs on the machine) never meet on an address. The link library reaches
// every TCP controller of a process at one port (CORVANE_TCP_PORT): the simulators of a test
// share one, and the programs a test starts inherit it.
//
//   vy::test_support::serve_tcp(sim, "127.0.15.2");        // in the test's own process
//   vy::test_support::use_reported_port(simulator_output);  // a controller-sim process's port
#pragma once

#include <stdlib.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "controller-sim/controller_sim.h"

namespace vy::test_support {

// The link library of this process, and the programs it starts from now on, reach TCP
// controllers at `port`.
inline void use_controller_port(uint16_t port) { ::setenv("CORVANE_TCP_PORT", std::to_string(port).c_str(), 1); }

// Each simulator listens on its address at one free port, which the link library then uses.
inline uint16_t serve_tcp(const std::vector<std::pair<sim::ControllerSim*, std::string>>& links) {
  if (links.empty()) return 0;
  const uint16_t port = sim::ControllerSim::listen_tcp_together(links);
  use_controller_port(port);
  return port;
}
inline uint16_t serve_tcp(sim::ControllerSim& sim, const std::string& address) { return serve_tcp({{&sim, address}}); }

// The port of the "tcp ADDRESS:PORT" lines a controller-sim process printed (its plant's links
// of port 0 share one), then used as by use_controller_port; 0, and nothing changed, when there
// is none.
inline uint16_t use_reported_port(const std::string& output) {
  std::smatch m;
  if (!std::regex_search(output, m, std::regex("(^|\n)tcp [0-9.]+:([0-9]+)\n"))) return 0;
  const auto port = static_cast<uint16_t>(std::stoi(m[2].str()));
  use_controller_port(port);
  return port;
}

}  // namespace vy::test_support
