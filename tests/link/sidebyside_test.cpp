// Exchanges on different network links side by side: the status poll of controllers each on
// a link of its own, and the port object's batches (transmit ids, retries, a shared link),
// against simulated controllers on loopback TCP, one simulator a link.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "controller-sim/controller_model.h"
#include "controller-sim/machine_memory.h"
#include "link/port_fixture.h"
#include "support/freeport.h"

namespace vy::link::testing {
namespace {

class SideBySide : public PortTest {
 protected:
  void SetUp() override {
    ini("[Vy_Comm]\r\nPing_Wait=99999\r\nStd_Timeout=1000\r\n");
    clock.set(systemClock().now());  // the simulated controllers keep the machine's time
  }
  // Each controller on link `link` (from 1), a simulator of its own at 127.37.<block>.<link>;
  // each test its own block, as the tests run side by side.
  void links(int block, const std::vector<std::pair<int, sim::Controller>>& on) {
    std::vector<std::pair<sim::ControllerSim*, std::string>> served;
    for (const auto& [link, c] : on) {
      plant.add(c);
      if (sims.size() < static_cast<size_t>(link)) {
        const std::string address = "127.37." + std::to_string(block) + "." + std::to_string(link);
        sims.push_back(std::make_unique<sim::ControllerSim>());
        plant.attach(*sims.back());
        served.emplace_back(sims.back().get(), address);
        commport("L" + std::to_string(link), address, "", false);
      }
      unit_on(std::stoi(c.unit), "L" + std::to_string(link), c.level);
    }
    vy::test_support::serve_tcp(served);
    for (auto& s : sims) s->start();
    start();
    engine->comm_run_type = "HIDDEN";
    for (const char* job : {"get_msgs", "check_orders", "get_patterns", "get_setups", "get_tools"})
      jobs.add(job, [this, job](vycomm&, const JobArgs& a) { return ran.push_back(std::string(job) + " " + a[0]), false; });
  }
  bool asked(size_t link, const std::string& request) {
    for (const std::string& r : sims[link - 1]->requests())
      if (r == request) return true;
    return false;
  }
  static bool wait_for(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done())
      if (std::chrono::steady_clock::now() > deadline) return false;
      else usleep(5000);
    return true;
  }
  // The exchanges of the communication log: output and input.
  std::vector<std::pair<std::string, std::string>> exchanges() {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const LogRow& r : log_rows())
      if (r.output.size() > 2 && std::isdigit(static_cast<unsigned char>(r.output[0])) &&
          std::isdigit(static_cast<unsigned char>(r.output[1])))
        rows.emplace_back(r.output, r.input);
    return rows;
  }
  void count_callbacks() {
    EnginePort& p = port();
    auto counted = [this](PortObject::Callback inner, const char* name) {
      return [this, inner, name](int u) {
        callbacks.push_back(std::string(name) + std::to_string(u));
        inner(u);
      };
    };
    p.TimeOut_Error_Proc_Var = counted(p.TimeOut_Error_Proc_Var, "timeout ");
    p.Good_Xmit_Proc_Var = counted(p.Good_Xmit_Proc_Var, "good ");
  }

  sim::Controllers plant;
  std::optional<sim::MachineMemory> memory;  // outlives the simulators that call it
  std::vector<std::unique_ptr<sim::ControllerSim>> sims;
  std::vector<std::string> ran, callbacks;
};

TEST_F(SideBySide, ASilentControllerHoldsOnlyItsOwnLink) {
  links(1, {{1, {.unit = "01", .order = "FIRST"}}, {2, {.unit = "02", .silent = true}}, {3, {.unit = "03", .order = "THIRD"}}});
  // Unit 01 answers only once unit 03 was asked: asked one after another, it would time out,
  // and unit 03 would be asked only after the silent unit 02 had timed out as well.
  sims[0]->on("?0", [this](std::string_view unit, std::string_view message) {
    wait_for([this] { return asked(3, "03?0"); });
    return plant.answer(unit, message);
  });
  engine->get_status();
  EXPECT_EQ(unit(1).Err_Count, 0);
  EXPECT_EQ(text::trim(unit(1).CurOrder), "FIRST");
  EXPECT_EQ(unit(2).Err_Count, 1);
  EXPECT_EQ(unit(3).Err_Count, 0);
  EXPECT_EQ(text::trim(unit(3).CurOrder), "THIRD");
}

TEST_F(SideBySide, EachControllerKeepsItsOwnAnswerAndTheTablesSeeThePollOrder) {
  links(2, {{1, {.unit = "01", .level = 3.29, .records = 1, .order = "ONE", .split_status = true}},
         {2, {.unit = "02", .level = 2.5, .order = "TWO"}},
         {3, {.unit = "03", .level = 1.99, .order = "OLD"}},
         {4, {.unit = "04", .level = 3.29, .records = 2, .order = "FOUR"}}});
  engine->get_status();
  const std::vector<std::string> orders = {"ONE", "TWO", "OLD", "FOUR"};
  for (int m = 1; m <= 4; ++m) {
    EXPECT_EQ(unit(m).Err_Count, 0) << m;
    EXPECT_EQ(text::trim(unit(m).CurOrder), orders[static_cast<size_t>(m - 1)]) << m;
  }
  EXPECT_EQ(unit(4).MessLeft, 2);
  // The work each status asks for runs in poll order.
  std::erase_if(ran, [](const std::string& job) { return job.rfind("get_msgs", 0) != 0; });
  EXPECT_EQ(ran, (std::vector<std::string>{"get_msgs 1", "get_msgs 4"}));
  // The log: the first round in poll order, then the second part of unit 01's status; every
  // answer beside its own request.
  const auto rows = exchanges();
  ASSERT_EQ(rows.size(), 5u);
  const std::vector<std::string> sent = {"01?0", "02?", "03S", "04?0", "01?1"};
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].first, sent[i]);
    EXPECT_EQ(rows[i].second.substr(0, 2), rows[i].first.substr(0, 2)) << rows[i].second;
  }
  // Another pass changes nothing the first one wrote.
  engine->get_status();
  for (int m = 1; m <= 4; ++m) EXPECT_EQ(text::trim(unit(m).CurOrder), orders[static_cast<size_t>(m - 1)]) << m;
}

TEST_F(SideBySide, ControllersSharingALinkAreAskedInTurn) {
  // Two controllers behind one link, one alone on another: only those alone go side by side.
  links(3, {{1, {.unit = "01", .order = "A1"}}, {1, {.unit = "02", .order = "A2"}}, {2, {.unit = "03", .order = "B3"}}});
  engine->get_status();
  for (int m = 1; m <= 3; ++m) EXPECT_EQ(unit(m).Err_Count, 0) << m;
  EXPECT_EQ(text::trim(unit(2).CurOrder), "A2");
  EXPECT_EQ(text::trim(unit(3).CurOrder), "B3");
}

TEST_F(SideBySide, ABatchKeepsTransmitIdsAndRetriesWithTheirOwnExchange) {
  // Units 01 and 02 behind one link, 03 on its own; the controller puts the id back first.
  links(4, {{1, {.unit = "01", .level = 10.0}}, {1, {.unit = "02", .level = 10.0}}, {2, {.unit = "03", .level = 10.0}}});
  count_callbacks();
  int wrong_id = 1;
  for (size_t link = 0; link < sims.size(); ++link)
    sims[link]->on("", [&wrong_id, link](std::string_view unit, std::string_view message) {
      // The first answer of the second link comes back with another id: a stale answer.
      const char id = link == 1 && wrong_id-- > 0 ? static_cast<char>(message[0] ^ 1) : message[0];
      return std::string(1, id) + "D" + std::string(unit);
    });
  std::vector<PortObject::Exchange> batch = {{1, "?", 1000}, {2, "?", 1000}, {3, "?", 1000}};
  port().transmit_side_by_side(batch);
  for (size_t i = 0; i < batch.size(); ++i) {
    const std::string id = "0" + std::to_string(i + 1);
    EXPECT_EQ(batch[i].error, 0) << id;
    EXPECT_EQ(batch[i].answer, id + "D" + id);
  }
  EXPECT_EQ(sims[0]->requests().size(), 2u);
  EXPECT_EQ(sims[1]->requests().size(), 2u) << "the stale answer was asked again";
  std::set<char> ids;
  for (const auto& s : sims)
    for (const std::string& r : s->requests()) ids.insert(r[2]);
  EXPECT_EQ(ids.size(), 4u) << "every try takes its own id";
  // The callbacks of each round in the batch's order, then the retry's.
  EXPECT_EQ(callbacks, (std::vector<std::string>{"good 1", "good 2", "good 3", "good 3"}));
}

TEST_F(SideBySide, ASilentControllerAnswersNotEvenTheMemoriesBesideIt) {
  // The link's machine memory answers "M" commands: a silent controller's probe still fails
  // after its three tries, and no version query follows.
  links(5, {{1, {.unit = "01", .silent = true}}, {2, {.unit = "02"}}});
  memory.emplace(3.29);
  memory->attach(*sims[0]);
  engine->take_machine_offline(1, false);
  engine->check_offline_controllers(true, false);
  size_t probes = 0, versions = 0;
  for (const std::string& r : sims[0]->requests()) probes += r == "01M", versions += r.rfind("01v", 0) == 0;
  EXPECT_EQ(probes, 3u);
  EXPECT_EQ(versions, 0u);
  EXPECT_GE(unit(1).Err_Count, engine->Max_Err_Count);
}

}  // namespace
}  // namespace vy::link::testing
