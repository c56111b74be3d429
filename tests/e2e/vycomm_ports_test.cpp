// VyComm as a process opens the ports of its data folder at start: a simulated controller on
// loopback TCP sees the connection, and the communication log records the opening.
#include <gtest/gtest.h>
#include <signal.h>

#include "controller-sim/controller_sim.h"
#include "platform/table/session.h"
#include "vycomm_fixture.h"
#include "support/freeport.h"

namespace {

using namespace vy::e2e;
using namespace std::chrono;

// One start of vycomm is followed from a commport row to the TCP connection that row causes, and
// on to its closing. The simulator listens before the program starts, and the row is written in a
// session that ends before the start. After SIGTERM the child is reaped first, so the final
// connection count is taken when the program is gone.
TEST(VyCommPorts, TheStartOpensTheConfiguredPort) {
  vy::sim::ControllerSim controller;
  vy::test_support::serve_tcp(controller, "127.0.19.40");
  controller.start();
  DataFolder d;
  d.ini("[User]\r\nMaster=" + vy::frame::machine_identity() + "\r\n[Vy_Comm]\r\nPoll_Interval=99000\r\nPing_Wait=99999\r\n");
  {
    vy::table::Session s;
    s.use(d.dir() + "/commport.dbf")
        .append({{"name", vy::Value::text("Line 1")},
                 {"ip_address", vy::Value::text("127.0.19.40")},
                 {"setting", vy::Value::text("9600,E,8,1")},
                 {"commgrp", vy::Value::text("0")},
                 {"active", vy::Value::logical(true)}});
  }
  const pid_t pid = d.start();
  ASSERT_TRUE(d.wait_started()) << d.read("messages.out");
  bool connected = false;
  // The start block alone does not prove an open port, so the count is polled for up to about 10
  // seconds, 1000 rounds of 10 ms.
  for (int i = 0; i < 1000 && !connected; ++i) {
    connected = controller.connections() == 1;
    if (!connected) std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_TRUE(connected) << d.read("messages.out");
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(controller.connections(), 0u) << "closed at the end of the run";
  EXPECT_EQ(d.read("messages.out").find("could not be opened"), std::string::npos) << d.read("messages.out");
}

}  // namespace
