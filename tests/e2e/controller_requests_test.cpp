// What operators ask of a running VyComm at their controllers, end to end: VyComm hidden over
// the demo's data folder and the plant's simulator process. Unit 1 loads a coil whose check
// finds the coil area locked twice (pending, retried on later ticks, its history row settled),
// asks for the next orders of its sequence (short at first, filled by the retry once another
// order comes) and then loses its memory: the orders go down again and the simulator's order
// memory equals the tables. A coil check the controller keeps refusing is settled by the
// VyComm that runs after a restart.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "demo_folder.h"
#include "plant_checks.h"
#include "platform/clock/clock.h"
#include "platform/expr/format.h"

namespace {

using vy::e2e::DemoFolder;
using vy::e2e::eventually;
using vy::Value;

const std::string kLink = "127.49.0.2:4000";

struct Order {
  std::string status;
  double machine = 0;
};
std::map<std::string, Order> schedule(const DemoFolder& demo) {
  std::map<std::string, Order> out;
  vy::table::Session s;
  vy::table::WorkArea& a = s.use(demo.dir() + "/schedule.dbf", {.readOnly = true});
  for (a.goTop(); !a.eof(); a.skip())
    out[vy::text::trim(a.field("order").asText())] = {vy::text::trim(a.field("status").asText()),
                                                      a.field("machine").asNumber()};
  return out;
}
std::string poll_field(const DemoFolder& demo, const char* field) {
  vy::table::Session s;
  vy::table::WorkArea& a = s.use(demo.dir() + "/poll.dbf", {.readOnly = true});
  for (a.goTop(); !a.eof(); a.skip())
    if (a.field("machine").asNumber() == 1) return vy::text::trim(vy::expr::valueText(a.field(field)));
  return "?";
}
// The coil-change rows of the demo folder's history files (a run may cross a shift change or
// midnight).
std::vector<std::string> coil_rows(const DemoFolder& demo) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& f : std::filesystem::directory_iterator(demo.dir() + "/HISTORY", ec)) {
    const std::string name = f.path().filename().string();
    if (!name.starts_with("PRD") || !name.ends_with(".DBF")) continue;
    vy::table::Session s;
    try {
      vy::table::WorkArea& h = s.use(f.path().string(), {.readOnly = true});
      for (h.goTop(); !h.eof(); h.skip())
        if (vy::text::trim(h.field("type").asText()) == "2")
          out.push_back(vy::text::trim(h.field("invcoil").asText()) + "|" + vy::text::trim(h.field("code_type").asText()) +
                        "|" + vy::text::trim(h.field("code_desc").asText()));
    } catch (const std::exception&) {
    }
  }
  return out;
}
void add_order(const DemoFolder& demo, double ordid, const std::string& name, double sequence, double feet) {
  vy::table::Session s;
  s.use(demo.dir() + "/schedule.dbf")
      .append({{"ordid", Value::number(ordid)}, {"order", Value::text(name)}, {"material", Value::text("GALV26")},
               {"pcode", Value::text("PANEL")}, {"machine", Value::number(1)}, {"sequence", Value::number(sequence)},
               {"status", Value::text("SEQD")}, {"action", Value::text("*")}, {"completed", Value::logical(true)},
               {"footage", Value::number(feet)}});
  s.use(demo.dir() + "/items.dbf")
      .append({{"ordid", Value::number(ordid)}, {"itmid", Value::number(ordid * 10)}, {"sequence", Value::number(1)},
               {"bundle", Value::number(1)}, {"qty", Value::number(1)}, {"length", Value::number(feet * 12)},
               {"action", Value::text("*")}, {"completed", Value::logical(true)}});
}
// The orders of unit 1 that went down after `since` with every item: none may wait.
std::set<std::string> sent_since(const DemoFolder& demo, vy::DateTime since) {
  std::set<std::string> out;
  vy::table::Session s;
  vy::table::WorkArea& a = s.use(demo.dir() + "/schedule.dbf", {.readOnly = true});
  vy::table::WorkArea& items = s.use(demo.dir() + "/items.dbf", {.readOnly = true});
  for (a.goTop(); !a.eof(); a.skip()) {
    if (a.field("machine").asNumber() != 1) continue;
    const vy::DateTime placed = a.field("lastdate").asDateTime();
    if (vy::text::trim(a.field("status").asText()) != "MACHINE" || placed.jd < since.jd ||
        (placed.jd == since.jd && placed.ms < since.ms))
      return {};
    for (items.goTop(); !items.eof(); items.skip())
      if (items.field("ordid").asNumber() == a.field("ordid").asNumber() && vy::text::trim(items.field("address").asText()).empty())
        return {};
    out.insert(vy::text::trim(a.field("order").asText()));
  }
  return out;
}

// The orders the simulator printed for unit 1's link at its end.
std::set<std::string> held(const std::string& output) {
  std::set<std::string> out;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("order " + kLink + " ")) out.insert(line.substr(7 + kLink.size()));
  return out;
}
std::vector<std::string> coil_commands(const std::string& output) {
  std::vector<std::string> out;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("coilcmd 01 ")) out.push_back(line.substr(11));
  return out;
}

TEST(ControllerRequests, CoilCheckOrderRequestAndMemoryLossThroughTheRunningProgram) {
  DemoFolder demo("127.49.0.", "Poll_Interval=1000\r\nCheck_Coils=TRUE\r\n");
  ASSERT_TRUE(demo.made());
  std::string plant = vy::e2e::slurp(demo.dir() + "/plant.txt");
  // No production of its own on unit 1, and its coil area refuses the first two locks.
  const std::string from = "trickle=10,coil=C1001/GALV26";
  ASSERT_NE(plant.find(from), std::string::npos);
  plant.replace(plant.find(from), from.size(), "coil=C1001/GALV26,coil-refusals=2");
  // Nor does it take coils off (which goes with production) or use its query menu.
  for (const std::string extra : {",unload=DEMO-C1", ",query=20"})
    if (const size_t at = plant.find(extra); at != std::string::npos) plant.erase(at, extra.size());
  std::ofstream(demo.dir() + "/plant.txt", std::ios::binary) << plant;
  {
    vy::table::Session s;
    vy::table::WorkArea& poll = s.use(demo.dir() + "/poll.dbf");
    for (poll.goTop(); !poll.eof(); poll.skip())
      if (poll.field("machine").asNumber() == 1) poll.replace("minfootage", Value::number(200));
  }
  add_order(demo, 9201, "ASK-1", 2, 60);
  add_order(demo, 9202, "ASK-2", 3, 60);
  ASSERT_TRUE(demo.start_simulator());
  demo.start_vycomm();
  ASSERT_TRUE(eventually([&] { return schedule(demo)["DEMO-1"].status == "MACHINE"; })) << "the demo order went down";

  // A coil load and a blank order request.
  ASSERT_TRUE(demo.operate(1, "coil C1001"));
  ASSERT_TRUE(demo.operate(1, "request"));
  ASSERT_TRUE(eventually([&] { return coil_rows(demo).size() == 1; }));
  EXPECT_TRUE(eventually([&] { return coil_rows(demo) == std::vector<std::string>{"C1001||"}; }))
      << "the pending row is settled by the retry";
  EXPECT_EQ(poll_field(demo, "checkcoil"), "");
  ASSERT_TRUE(eventually([&] {
    auto s = schedule(demo);
    return s["ASK-1"].status == "MACHINE" && s["ASK-2"].status == "MACHINE";
  }));
  const double open = std::atof(poll_field(demo, "sendorders").c_str());
  EXPECT_EQ(open, 80) << "120 ft of 200 came: the request stays open";
  add_order(demo, 9203, "ASK-3", 4, 100);
  EXPECT_TRUE(eventually([&] { return schedule(demo)["ASK-3"].status == "MACHINE"; })) << "the retry sent it";
  EXPECT_TRUE(eventually([&] { return poll_field(demo, "sendorders") == "0"; }));

  // The controller loses its memory.
  const vy::DateTime lost_at = vy::systemClock().now();
  ASSERT_TRUE(demo.operate(1, "memory-loss"));
  ASSERT_TRUE(eventually([&] { return vy::e2e::slurp(demo.dir() + "/controller-sim.out").find("memory-lost 01") != std::string::npos; }));
  std::set<std::string> expected;
  // Every order of unit 1 placed again after the loss, with all its items.
  const auto sent_again = [&] {
    expected = sent_since(demo, lost_at);
    return expected.size() == 4;
  };
  EXPECT_TRUE(eventually(sent_again)) << expected.size();
  const std::string output = demo.stop_simulator();
  EXPECT_EQ(held(output), expected) << output;
  const std::vector<std::string> coil = coil_commands(output);
  ASSERT_GE(coil.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(coil.begin(), coil.begin() + 6),
            (std::vector<std::string>{"CL+", "CL+", "CL+", "CL", "CVGALV26$1.200$", "CL-"}));
}

// Unit 1's coil area refuses every lock, so its coil check waits; VyComm is stopped, the
// controller comes back accepting, and the VyComm started again settles the check: the
// history row written by the first run carries the result.
TEST(ControllerRequests, ACoilCheckLeftPendingIsSettledByVyCommAfterARestart) {
  DemoFolder demo("127.64.1.", "Poll_Interval=1000\r\nCheck_Coils=TRUE\r\n");
  ASSERT_TRUE(demo.made());
  const std::string quiet = "coil=C1001/GALV26";
  std::string plant = vy::e2e::slurp(demo.dir() + "/plant.txt");
  const std::string from = "trickle=10,coil=C1001/GALV26";
  ASSERT_NE(plant.find(from), std::string::npos);
  plant.replace(plant.find(from), from.size(), quiet + ",coil-refusals=1000000");
  for (const std::string extra : {",unload=DEMO-C1", ",query=20"})
    if (const size_t at = plant.find(extra); at != std::string::npos) plant.erase(at, extra.size());
  std::ofstream(demo.dir() + "/plant.txt", std::ios::binary) << plant;
  ASSERT_TRUE(demo.start_simulator());
  demo.start_vycomm();
  ASSERT_TRUE(eventually([&] { return schedule(demo)["DEMO-1"].status == "MACHINE"; })) << "unit 1 is polled";

  ASSERT_TRUE(demo.operate(1, "coil C1001"));
  ASSERT_TRUE(eventually([&] { return coil_rows(demo) == std::vector<std::string>{"C1001|C|Coil check pending"}; }))
      << vy::e2e::slurp(demo.dir() + "/messages.out");
  EXPECT_EQ(poll_field(demo, "checkcoil"), "C1001");
  demo.stop_vycomm();
  EXPECT_EQ(coil_rows(demo), std::vector<std::string>{"C1001|C|Coil check pending"}) << "still waiting at the stop";
  const std::vector<std::string> refused = coil_commands(demo.stop_simulator());
  ASSERT_FALSE(refused.empty());
  EXPECT_EQ(refused, std::vector<std::string>(refused.size(), "CL+")) << "every lock refused, nothing accepted";

  // The controller, started again, lets its coil area be locked.
  demo.edit_plant(quiet + ",coil-refusals=1000000", quiet);
  ASSERT_TRUE(demo.start_simulator());
  demo.start_vycomm();
  EXPECT_TRUE(eventually([&] { return coil_rows(demo) == std::vector<std::string>{"C1001||"}; }))
      << vy::e2e::slurp(demo.dir() + "/messages.out");
  EXPECT_EQ(poll_field(demo, "checkcoil"), "");
  const std::vector<std::string> coil = coil_commands(demo.stop_simulator());
  ASSERT_GE(coil.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(coil.begin(), coil.begin() + 4),
            (std::vector<std::string>{"CL+", "CL", "CVGALV26$1.200$", "CL-"}))
      << "the coil accepted by the controller";
}

}  // namespace
