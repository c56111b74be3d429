// The poll-cycle commands against simulated controllers: the backup check of old controllers,
// the shift-total clear's few tries and the sub-device command.
#include <gtest/gtest.h>

#include "controller-sim/machine_memory.h"
#include "link/port_fixture.h"
#include "lists/pollcycle.h"
#include "support/freeport.h"

namespace vy::lists {
namespace {

using link::testing::answer;

// Two controllers share one line and one simulator, so only the unit id at the front of a request,
// 01 or 02, tells which of them was asked.
class PollCycle : public link::testing::PortTest {
 protected:
  void SetUp() override { ini("[Vy_Comm]\r\nPing_Wait=99999\r\n"); }

  // Machines 1 (level 1.50) and 2 (3.29) on one line at `address`.
  void plant(const std::string& address) {
    vy::test_support::serve_tcp(sim, address);
    sim.start();
    commport("Line", address, "", false);
    controller(1, true, {{"commname", Value::text("Line")}, {"uart_ver", Value::number(1.5)},
                         {"memory_prc", Value::text(" 50")}});
    controller(2, true, {{"commname", Value::text("Line")}, {"uart_ver", Value::number(3.29)},
                         {"memory_prc", Value::text(" 50")}});
    start();
    // Keeps the unanswered requests short. The time-out test below also expects this 100 back when
    // it gives 0.
    engine->Std_Timeout = 100;
    register_poll_cycle_jobs(jobs);
    for (const char* job : {"get_setups", "get_tools", "get_patterns", "check_orders"})
      jobs.add(job, [this, job](link::vycomm&, const link::JobArgs& a) {
        ran.push_back(std::string(job) + "(" + a.at(0) + ")");
        return true;
      });
  }
  size_t requests(const std::string& text) {
    const auto all = sim.requests();
    return static_cast<size_t>(std::count(all.begin(), all.end(), text));
  }

  sim::MachineMemory memory;  // outlives the simulator that calls it
  sim::ControllerSim sim;
  std::vector<std::string> ran;
};

TEST_F(PollCycle, OnlyControllersBelowLevel2AreAskedAndWhatChangedIsUploaded) {
  // An S in front of the figures reports a change and a blank reports none, so get_tools is
  // missing from the jobs run.
  sim.on("M", answer("S000120"));  // setups changed
  sim.on("T", answer(" 000080"));  // tools not
  sim.on("PL", answer("S000050"));
  sim.on("OL", answer("S000030"));
  plant("127.39.5.1");
  EXPECT_TRUE(jobs.run(*engine, "check_setups_tools_patterns"));
  EXPECT_EQ(ran, (std::vector<std::string>{"get_setups(1)", "get_patterns(1)", "check_orders(1)"}));
  EXPECT_TRUE(engine->poll_row(1)->OrdBack);  // the reconciliation is due again
  for (const char* frame : {"01M", "01T", "01PL", "01OL"}) EXPECT_EQ(requests(frame), 1u) << frame;
  for (const std::string& r : sim.requests()) EXPECT_FALSE(r.starts_with("02")) << r;
  EXPECT_EQ(engine->activity(), "");
}

TEST_F(PollCycle, AnUnansweredQuestionCountsAsNoChange) {
  sim.on("M", answer("S000120"));
  plant("127.39.5.2");
  // Machine 2 is lowered to 1.5 so that its level no longer keeps it out. Only its error count can
  // now be the reason that it is not asked.
  engine->poll_row(2)->UART_Ver = 1.5;
  engine->poll_row(2)->Err_Count = engine->Max_Err_Count;  // off line: skipped
  check_setups_tools_patterns(*engine);
  EXPECT_EQ(ran, (std::vector<std::string>{"get_setups(1)"}));
  for (const std::string& r : sim.requests()) EXPECT_FALSE(r.starts_with("02")) << r;
}

TEST_F(PollCycle, TheShiftTotalClearGivesUpBeforeTheOffLineCount) {
  plant("127.39.5.3");  // nothing answers "F"
  // From 0 two time-outs and it stops at 2; from 2 or more one try, whatever happens.
  struct Case {
    double errors;
    size_t sent;
    // From 0 the two time-outs raise the count to 1 and 2, where the tries end. From 2 the one try
    // still goes out and leaves 3.
    double after;
  } cases[] = {{0, 2, 2}, {2, 1, 3}, {3, 1, 4}};
  size_t before = 0;
  for (const Case& c : cases) {
    engine->poll_row(1)->Err_Count = c.errors;
    EXPECT_TRUE(jobs.run(*engine, "clear_shift_total", {"1"}));
    EXPECT_EQ(requests("01F") - before, c.sent) << c.errors;
    EXPECT_DOUBLE_EQ(engine->poll_row(1)->Err_Count, c.after) << c.errors;
    before = requests("01F");
  }
  // With an answer the first try is enough, though from 0 a second would be allowed.
  sim.on("F", answer("0"));
  engine->poll_row(1)->Err_Count = 0;
  clear_shift_total(*engine, 1);
  EXPECT_EQ(requests("01F") - before, 1u);
}

TEST_F(PollCycle, TheSubDeviceCommandAndItsTimeOut) {
  memory.attach_subdevice(sim, 3);
  plant("127.39.5.4");
  // The frame is unit 01, sub-device 3 and the text without its outer blanks. The reply comes back
  // whole, unit id included.
  EXPECT_EQ(x_command(*engine, 1, 3, "  RESET  "), "01OKRESET");
  EXPECT_EQ(requests("013RESET"), 1u);
  struct Case {
    // 0 takes the engine's standard time-out, small values are seconds and large ones already
    // milliseconds: 2 gives 2000, while 250 stays 250.
    double given, ms;
  } cases[] = {{0, 100}, {0.5, 500}, {1, 1000}, {2, 2000}, {250, 250}, {1500, 1500}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(x_timeout(*engine, c.given), c.ms) << c.given;
}

}  // namespace
}  // namespace vy::lists
