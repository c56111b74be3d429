// The demo's data folder (tools/demo/make-data) with its simulator process and VyComm running
// hidden: the orders scheduled there reach the simulated controllers, each order with its own
// items.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "demo_folder.h"
#include "plant_checks.h"

namespace {

using vy::e2e::DemoFolder;

TEST(DemoData, ItsScheduledOrdersReachTheSimulatedControllers) {
  // The demo's loopback addresses moved into this test's range: 127.0.0.2 -> 127.0.38.102.
  DemoFolder demo("127.0.38.10", "Poll_Interval=1000\r\n");
  ASSERT_TRUE(demo.made());
  const auto before = demo.orders("DEMO-");
  ASSERT_EQ(before.size(), 3u);
  for (const auto& o : before) EXPECT_EQ(o.status, "SENDING") << o.order;
  ASSERT_TRUE(demo.start_simulator());
  demo.start_vycomm();

  bool placed = false;
  for (int i = 0; i < 300 && !placed; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto now = demo.orders("DEMO-");
    placed = std::all_of(now.begin(), now.end(),
                         [](const auto& o) { return o.status == "MACHINE" && o.incontrlr && o.itemsSent == o.items; });
  }
  for (const auto& o : demo.orders("DEMO-")) {
    EXPECT_EQ(o.status, "MACHINE") << o.order;
    EXPECT_TRUE(o.incontrlr) << o.order;
    EXPECT_EQ(o.itemsSent, o.items) << o.order;
  }
  // The reconciliation of the next status polls finds them held and leaves them there.
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (const auto& o : demo.orders("DEMO-")) ASSERT_EQ(o.status, "MACHINE") << o.order << " after " << i * 100 << " ms";
  }
  // Units 1 and 3 take orders with their addresses from level 2.0; unit 4 (1.99) has none.
  const auto after = demo.orders("DEMO-");
  EXPECT_EQ(after[0].address.size(), 5u);
  EXPECT_EQ(after[1].address.size(), 4u);
  EXPECT_EQ(after[2].address, "");
}

// Every order, item and kit of the demo has an id of its own, so no order's items are another's.
TEST(DemoData, EveryOrderItemAndKitHasAnIdOfItsOwn) {
  DemoFolder demo("127.64.3.", "");
  ASSERT_TRUE(demo.made());
  for (const auto& [table, field] : std::vector<std::pair<std::string, std::string>>{
           {"schedule", "ordid"}, {"items", "itmid"}, {"korders", "kitid"}, {"kitems", "itmid"}}) {
    vy::table::Session s;
    vy::table::WorkArea& a = s.use(demo.dir() + "/" + table + ".dbf", {.readOnly = true});
    std::map<double, int> seen;
    for (a.goTop(); !a.eof(); a.skip()) ++seen[a.field(field).asNumber()];
    EXPECT_FALSE(seen.empty()) << table;
    for (const auto& [id, count] : seen) EXPECT_EQ(count, 1) << table << "." << field << " " << id;
  }
}

// Unit 3's operator asks for the next orders: REQ-1 and REQ-2 go down, each with its one item.
TEST(DemoData, ARequestSendsEachRequestedOrderWithItsOwnItem) {
  DemoFolder demo("127.64.2.", "Poll_Interval=1000\r\n");
  ASSERT_TRUE(demo.made());
  demo.edit_plant("tools=4,trickle=10,", "tools=4,");  // unit 3 makes nothing, its orders stay
  ASSERT_TRUE(demo.start_simulator());
  demo.start_vycomm();
  ASSERT_TRUE(vy::e2e::eventually([&] {
    const auto sent = demo.orders("DEMO-2");
    return !sent.empty() && sent[0].status == "MACHINE";
  })) << "unit 3 is polled";
  ASSERT_TRUE(demo.operate(3, "request"));
  EXPECT_TRUE(vy::e2e::eventually([&] {
    const auto now = demo.orders("REQ-");
    return now.size() == 2 && std::all_of(now.begin(), now.end(), [](const auto& o) {
             return o.status == "MACHINE" && o.items == 1 && o.itemsSent == 1;
           });
  }));
  std::map<std::string, int> items;
  std::istringstream lines(demo.stop_simulator());
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("item REQ-")) ++items[line.substr(5, line.find(' ', 5) - 5)];
  EXPECT_EQ(items, (std::map<std::string, int>{{"REQ-1", 1}, {"REQ-2", 1}}));
}

}  // namespace
