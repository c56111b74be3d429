// The demo's data folder (tools/demo/make-data) with its simulator process and VyComm running
// hidden: the orders scheduled there reach the simulated controllers.
#include <gtest/gtest.h>

#include "demo_folder.h"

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

}  // namespace
