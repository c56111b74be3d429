// The demo end to end: an order file dropped into the demo's data folder is imported by the
// running VyComm, scheduled, and downloaded into the simulated controller it names.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>

#include "demo_folder.h"

namespace {

using vy::e2e::DemoFolder;

// The item frames the simulator's order memories held for `order`, in their sequence.
std::vector<std::string> held_items(const std::string& simulator_output, const std::string& order) {
  std::vector<std::string> frames;
  std::istringstream lines(simulator_output);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("item " + order + " ")) frames.push_back(line.substr(6 + order.size()));
  return frames;
}

TEST(DemoData, AnOrderFileDroppedIntoTheFolderReachesItsController) {
  // Imports and the scheduler on every tick; the demo's 127.0.0.2 .. 4 become 127.0.39.202 .. 204.
  DemoFolder demo("127.0.39.20", "Poll_Interval=1000\r\n[Activity Times]\r\nImport=1\r\nSchedule=1\r\n");
  ASSERT_TRUE(demo.made());
  ASSERT_TRUE(demo.start_simulator());
  demo.start_vycomm();
  {
    // Three items for unit 4 (the serial line), dated in the past: the import makes the order
    // SCHED, due now.
    std::ofstream(demo.dir() + "/drop.tmp", std::ios::binary)
        << "\"E2E-7\",\"GALV26\",\"\",1,2,120,\"\",\"\",\"\",\"\",\"\",\"E2E-7-1\",\"A\",\"01/05/2026\",4\r\n"
           "\"E2E-7\",\"GALV26\",\"\",1,3,96,\"\",\"\",\"\",\"\",\"\",\"E2E-7-2\",\"A\",\"01/05/2026\",4\r\n"
           "\"E2E-7\",\"GALV26\",\"\",2,4,144,\"\",\"\",\"\",\"\",\"\",\"E2E-7-3\",\"A\",\"01/05/2026\",4\r\n";
    std::filesystem::rename(demo.dir() + "/drop.tmp", demo.dir() + "/OrderIn.Del");
  }

  auto imported = [&] {
    for (const auto& o : demo.orders())
      if (o.order == "E2E-7") return std::optional(o);
    return std::optional<DemoFolder::OrderState>();
  };
  std::optional<DemoFolder::OrderState> order;
  for (int i = 0; i < 400; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    order = imported();
    if (order && order->status == "MACHINE" && order->incontrlr && order->itemsSent == 3) break;
  }
  // A few more ticks (status polls, order checks) leave it there.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  order = imported();
  const std::string simulator = demo.stop_simulator();
  ASSERT_TRUE(order) << vy::e2e::slurp(demo.dir() + "/messages.out");
  EXPECT_EQ(order->status, "MACHINE");
  EXPECT_TRUE(order->incontrlr);
  EXPECT_EQ(order->items, 3);
  EXPECT_EQ(order->itemsSent, 3);
  EXPECT_FALSE(std::filesystem::exists(demo.dir() + "/OrderIn.Del"));

  EXPECT_NE(simulator.find("order COM9 E2E-7\n"), std::string::npos) << simulator;
  EXPECT_EQ(held_items(simulator, "E2E-7"),
            (std::vector<std::string>{"00100020120.000000R", "00100030096.000000R", "00200040144.000000R"}))
      << simulator;
}

// An order file of the old layout (no item ids, no action letters) takes the same road: its
// rows become a scheduled order for unit 4 that the simulated controller then holds.
TEST(DemoData, AnOrderFileWithoutActionLettersReachesItsController) {
  // The demo's 127.0.0.2 .. 4 become 127.48.0.12 .. 14.
  DemoFolder demo("127.48.0.1", "Poll_Interval=1000\r\n[Activity Times]\r\nImport=1\r\nSchedule=1\r\n");
  ASSERT_TRUE(demo.made());
  // The order number carries its bundle through a field expression of OrdMacro.ini.
  std::ofstream(demo.dir() + "/OrdMacro.ini", std::ios::binary)
      << "[OrderinMacro]\r\nOrder=ALLTRIM(order) + \"-B\" + ALLTRIM(STR(bundle))\r\n";
  ASSERT_TRUE(demo.start_simulator());
  demo.start_vycomm();
  {
    std::ofstream(demo.dir() + "/drop.tmp", std::ios::binary)
        << "\"OLD-8\",\"GALV26\",\"PANEL\",1,2,120,\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"01/05/2026\",4\r\n"
           "\"OLD-8\",\"GALV26\",\"PANEL\",1,5,60,\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"01/05/2026\",4\r\n";
    std::filesystem::rename(demo.dir() + "/drop.tmp", demo.dir() + "/OrderIn.Del");
  }
  auto imported = [&] {
    for (const auto& o : demo.orders())
      if (o.order == "OLD-8-B1") return std::optional(o);
    return std::optional<DemoFolder::OrderState>();
  };
  std::optional<DemoFolder::OrderState> order;
  for (int i = 0; i < 400; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    order = imported();
    if (order && order->status == "MACHINE" && order->incontrlr && order->itemsSent == 2) break;
  }
  const std::string simulator = demo.stop_simulator();
  ASSERT_TRUE(order) << vy::e2e::slurp(demo.dir() + "/messages.out");
  EXPECT_EQ(order->status, "MACHINE");
  EXPECT_EQ(order->itemsSent, 2);
  EXPECT_NE(simulator.find("order COM9 OLD-8-B1\n"), std::string::npos) << simulator;
  EXPECT_EQ(held_items(simulator, "OLD-8-B1"),
            (std::vector<std::string>{"00100020120.000000R", "00100050060.000000R"}))
      << simulator;
}

}  // namespace
