// The status poll of the real engine sending a controller's pending default print messages
// through the registered job, against a simulated controller on loopback TCP.
#include <gtest/gtest.h>

#include <algorithm>

#include "controller-sim/controller_model.h"
#include "controller-sim/tags_and_lists.h"
#include "frame/texts.h"
#include "labels/labeljobs.h"
#include "link/port_fixture.h"
#include "support/freeport.h"

namespace vy::labels::testing {
namespace {

class PendingDefaults : public link::testing::PortTest {
 protected:
  void SetUp() override {
    ini("[Vy_Comm]\r\nPing_Wait=99999\r\nStd_Timeout=1000\r\n");
    clock.set(systemClock().now());  // the simulated controller keeps the machine's time
  }

  // Unit 1 with a defined 51-character order bundle tag, its defaults still to send.
  void controller_on(const std::string& address, const std::string& memory = "80") {
    plant.add({.unit = "01", .level = 3.29, .model = "VY270B", .memory_prc = memory});
    plant.attach(sim);
    tags.attach(sim);
    vy::test_support::serve_tcp(sim, address);
    sim.start();
    commport("Line", address, "", false);
    controller(1, true, {{"commname", Value::text("Line")}, {"uart_ver", Value::number(3.29)},
                         {"model", Value::text("VY270B")}, {"print_opt", Value::number(8)},
                         {"obndl_msg", Value::text("ORDTAG")}, {"ibndl_msg", Value::text("ITMTAG")}});
    defined("ORDTAG", "ORDER", tag51);
    defined("ITMTAG", "ITEM", "short");
    start();
    engine->comm_run_type = "HIDDEN";
    register_label_jobs(jobs);
    unit(1).PrintSend = true;
  }
  void defined(const std::string& name, const std::string& selector, const std::string& message) {
    row("defprint", {{"msg_lib", Value::text(name)}, {"tagtype", Value::text("BUNDLE")},
                     {"selector", Value::text(selector)}, {"based", Value::text("CONTROLLER")},
                     {"prin_msg", Value::text(message)}});
  }
  size_t h_commands() const {
    size_t n = 0;
    for (const std::string& c : tags.commands()) n += c[0] == 'H';
    return n;
  }

  const std::string tag51 = std::string(50, 'x') + "y";
  sim::TagsAndLists tags;  // outlives the simulator that calls it
  sim::Controllers plant;
  sim::ControllerSim sim;
};

TEST_F(PendingDefaults, ATickSendsThemAndClearsTheFlag) {
  controller_on("127.0.23.1");
  engine->tick();
  EXPECT_EQ(tags.commands(),
            (std::vector<std::string>{"HBC  0" + std::string(50, 'x'), "HBA  0y", "HBC  1short"}));
  EXPECT_EQ(tags.message('B', "  0"), tag51);
  EXPECT_FALSE(unit(1).PrintSend);
  EXPECT_EQ(unit(1).Err_Count, 0);
  engine->tick();
  EXPECT_EQ(h_commands(), 3u);  // nothing left to send
}

TEST_F(PendingDefaults, AControllerThatKeepsRefusingIsTriedAtEveryPollWithoutAWarning) {
  tags.h_results(std::string(100, '3'));
  controller_on("127.0.23.2");
  const size_t listed = engine->lstErrors().size();
  for (int poll = 1; poll <= 6; ++poll) {
    engine->get_status();
    // A refused chunk ends the run: one command a try.
    EXPECT_EQ(h_commands(), static_cast<size_t>(poll));
    EXPECT_TRUE(unit(1).PrintSend) << poll;
  }
  EXPECT_EQ(unit(1).Err_Count, 0);
  EXPECT_EQ(engine->lstErrors().size(), listed);
}

TEST_F(PendingDefaults, ALowMemoryControllerIsLeftWithoutAWarningAndTriedAgain) {
  controller_on("127.0.23.3", "10");
  const size_t listed = engine->lstErrors().size();
  engine->get_status();
  engine->get_status();
  EXPECT_TRUE(unit(1).PrintSend);
  EXPECT_TRUE(tags.commands().empty());
  EXPECT_EQ(engine->lstErrors().size(), listed) << "the status poll does not show its result";
}

// The memory-loss reset's own call: never held back by the polls' failures, its result shown.
TEST_F(PendingDefaults, TheMemoryLossCallShowsItsResult) {
  tags.h_results(std::string(6, '3') + "4");
  controller_on("127.0.23.4");
  for (int poll = 1; poll <= 6; ++poll) engine->get_status();
  const size_t listed = engine->lstErrors().size();
  const std::optional<std::string> answer = jobs.answer(*engine, "reset_controller_print_defaults", {"1", "T"});
  EXPECT_EQ(answer, frame::translatemessage(10191, {"20"}));
  EXPECT_EQ(h_commands(), 7u);
  EXPECT_TRUE(unit(1).PrintSend);
  EXPECT_EQ(engine->lstErrors().size(), listed) << "its caller shows it";
  EXPECT_EQ(jobs.answer(*engine, "reset_controller_print_defaults", {"1", "T"}), "T");
  EXPECT_FALSE(unit(1).PrintSend);
}

}  // namespace
}  // namespace vy::labels::testing
