// One engine with the real port object and one simulated controller on loopback TCP whose
// order memory the tests read back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "controller-sim/order_memory.h"
#include "link/port_fixture.h"
#include "orders/exchange.h"
#include "support/freeport.h"

namespace vy::orders::testing {

class OnTheWire : public link::testing::PortTest {
 protected:
  void SetUp() override { ini("[Vy_Comm]\r\nPing_Wait=99999\r\n"); }

  // Machine 1 alone on a simulated controller of `level` at `address`; `more` fields of its
  // `poll` row.
  Controller& line(const std::string& address, double level = 3.29,
                   std::vector<std::pair<std::string, Value>> more = {}) {
    memory.emplace(level);
    memory->attach(sim);
    vy::test_support::serve_tcp(sim, address);
    sim.start();
    commport("Line", address, "", false);
    more.insert(more.begin(), {{"commname", Value::text("Line")}, {"uart_ver", Value::number(level)}});
    controller(1, true, more);
    start();
    engine->Std_Timeout = 100;
    controller_.emplace(*engine, 1, level);
    return *controller_;
  }
  size_t count(const std::string& prefix) {
    const auto all = memory->commands();
    return static_cast<size_t>(std::count_if(all.begin(), all.end(), [&](const std::string& c) { return c.starts_with(prefix); }));
  }
  // The commands received after the first `skip`.
  std::vector<std::string> commands_after(size_t skip) {
    const auto all = memory->commands();
    return {all.begin() + static_cast<long>(std::min(skip, all.size())), all.end()};
  }
  bool port_closed() {
    const int row = port().getportnumber(1);
    return row > 0 && port().port(row).handle == 0;
  }

  std::optional<sim::OrderMemory> memory;  // outlives the simulator that calls it
  sim::ControllerSim sim;
  std::optional<Controller> controller_;
};

}  // namespace vy::orders::testing
