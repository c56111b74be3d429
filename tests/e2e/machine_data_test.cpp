// The demo end to end for machine data: VyComm running hidden uploads the setups and tools the
// simulated controllers hold into the tables setup and tools, the old controller (level 1.99)
// through its once-a-minute backup check.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "demo_folder.h"

namespace {

using vy::e2e::DemoFolder;

struct Stored {
  std::map<std::string, std::string> setups;  // name=value of the newest instance
  std::vector<std::string> tools;             // "number name" of the current rows
};

Stored stored(const DemoFolder& demo, double machine) {
  Stored out;
  vy::table::Session s;
  vy::table::WorkArea& setup = s.use(demo.dir() + "/setup.dbf");
  double newest = 0;
  for (setup.goTop(); !setup.eof(); setup.skip())
    if (!setup.isDeleted() && setup.field("machine").asNumber() == machine)
      newest = std::max(newest, setup.field("instance").asNumber());
  for (setup.goTop(); !setup.eof(); setup.skip())
    if (!setup.isDeleted() && setup.field("machine").asNumber() == machine &&
        setup.field("instance").asNumber() == newest)
      out.setups[vy::text::rtrim(setup.field("setname").asText())] = vy::text::rtrim(setup.field("value").asText());
  vy::table::WorkArea& tools = s.use(demo.dir() + "/tools.dbf");
  for (tools.goTop(); !tools.eof(); tools.skip())
    if (!tools.isDeleted() && tools.field("machine").asNumber() == machine &&
        vy::text::trim(tools.field("library").asText()).empty())
      out.tools.push_back(std::to_string(static_cast<int>(tools.field("tool").asNumber())) + " " +
                          vy::text::rtrim(tools.field("tool_name").asText()));
  return out;
}

// What the simulator printed of one link's machine data.
Stored held(const std::string& output, const std::string& link) {
  Stored out;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("setup " + link + " ")) {
      const std::string pair = line.substr(7 + link.size());
      out.setups[pair.substr(0, pair.find('='))] = pair.substr(pair.find('=') + 1);
    }
    if (line.starts_with("tool " + link + " ")) out.tools.push_back(line.substr(6 + link.size()));
  }
  return out;
}

TEST(DemoData, TheControllersSetupsAndToolsAreUploadedIntoTheTables) {
  // The demo's 127.0.0.2 .. 4 become 127.39.0.12 .. 14.
  DemoFolder demo("127.39.0.1", "Poll_Interval=1000\r\n");
  ASSERT_TRUE(demo.made());
  ASSERT_TRUE(demo.start_simulator());
  demo.start_vycomm();
  // Units 1 and 3 on the first status polls; unit 4 at its first backup check on line.
  const std::map<double, std::pair<size_t, size_t>> expected = {{1, {15, 6}}, {3, {11, 4}}, {4, {8, 3}}};
  bool all = false;
  for (int i = 0; i < 1500 && !all; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    all = true;
    for (const auto& [machine, counts] : expected) {
      const Stored s = stored(demo, machine);
      all = all && s.setups.size() == counts.first && s.tools.size() == counts.second;
    }
  }
  const std::string output = demo.stop_simulator();
  const std::map<double, std::string> links = {{1, "127.39.0.12:4000"}, {3, "127.39.0.14:4000"}, {4, "COM9"}};
  for (const auto& [machine, link] : links) {
    const Stored s = stored(demo, machine);
    const Stored h = held(output, link);
    EXPECT_EQ(s.setups, h.setups) << "machine " << machine;
    EXPECT_EQ(s.tools, h.tools) << "machine " << machine;
    EXPECT_EQ(s.setups.size(), expected.at(machine).first) << "machine " << machine;
  }
  // The read-only names set the controller's identity in poll.
  vy::table::Session s;
  vy::table::WorkArea& poll = s.use(demo.dir() + "/poll.dbf");
  for (poll.goTop(); !poll.eof(); poll.skip())
    if (poll.field("machine").asNumber() == 3) {
      EXPECT_DOUBLE_EQ(poll.field("switch").asNumber(), 2);
    }
}

TEST(DemoData, AControllerKilledInTheMiddleOfAnUploadLeavesTheStoredRows) {
  DemoFolder demo("127.39.0.2", "Poll_Interval=1000\r\n");
  ASSERT_TRUE(demo.made());
  // Unit 1 holds 200 setups; its simulator process is killed on the 150th setup or tool command.
  std::string plant = vy::e2e::slurp(demo.dir() + "/plant.txt");
  const std::string from = "order=A1001,setups=12,tools=6";
  ASSERT_NE(plant.find(from), std::string::npos);
  plant.replace(plant.find(from), from.size(), "order=A1001,setups=200,tools=6,killed=150");
  std::ofstream(demo.dir() + "/plant.txt", std::ios::binary) << plant;
  {
    vy::table::Session s;
    vy::table::WorkArea& setup = s.use(demo.dir() + "/setup.dbf");
    for (const char* name : {"PARAMETER 1", "PARAMETER 2"})
      setup.append({{"machine", vy::Value::number(1)}, {"instance", vy::Value::number(1)},
                    {"setname", vy::Value::text(name)}, {"value", vy::Value::text("old")}});
    s.use(demo.dir() + "/tools.dbf")
        .append({{"machine", vy::Value::number(1)}, {"tool", vy::Value::number(1)},
                 {"tool_name", vy::Value::text("OLDTOOL")}});
  }
  ASSERT_TRUE(demo.start_simulator());
  demo.start_vycomm();
  for (int i = 0; i < 600 && demo.simulator_alive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_FALSE(demo.simulator_alive());
  // The engine notices the lost link and takes the controller off line.
  std::string status;
  for (int i = 0; i < 600 && status != "OFF LINE"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    vy::table::Session s;
    vy::table::WorkArea& poll = s.use(demo.dir() + "/poll.dbf");
    for (poll.goTop(); !poll.eof(); poll.skip())
      if (poll.field("machine").asNumber() == 1) status = vy::text::trim(poll.field("status").asText());
  }
  EXPECT_EQ(status, "OFF LINE");
  const Stored s = stored(demo, 1);
  EXPECT_EQ(s.setups, (std::map<std::string, std::string>{{"PARAMETER 1", "old"}, {"PARAMETER 2", "old"}}));
  EXPECT_EQ(s.tools, (std::vector<std::string>{"1 OLDTOOL"}));
}

}  // namespace
