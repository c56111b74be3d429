// Unscheduling an order: its row and its items go back to waiting, and the source is told
// only when returned orders are exported.
#include "orders/unschedule.h"
#include "sched_fixture.h"

namespace vy::orders::testing {
namespace {

class Unschedule : public SchedTest {
 protected:
  // unschedule_order works on the row the schedule table stands on, so the seek has to come first.
  // It must leave the table on that row for a caller walking through the orders. Closing the
  // session lets the test read the written rows afresh.
  void unschedule(double ordid) {
    table::WorkArea& items = session.use(data_ + "/items.dbf");
    table::WorkArea& schedule = session.use(data_ + "/schedule.dbf");
    schedule.setOrder("ordid");
    ASSERT_TRUE(schedule.seek(N(ordid)));
    unschedule_order(*engine, schedule, items);
    EXPECT_EQ(schedule.field("ordid").asNumber(), ordid) << "left on the order's row";
    session.closeAll();
  }
};

TEST_F(Unschedule, TheOrderAndOnlyItsItemsAreReset) {
  order(1, 3, "A", {{"status", T("SENDING")}, {"action", T("A")}, {"completed", L(false)}, {"sequence", N(4)},
                    {"address", T("00012")}, {"requested", N(2)}, {"machstatus", T("W")}});
  order(2, 3, "B", {{"action", T("A")}});
  item(1, 11, {{"action", T("A")}, {"pattern", N(7)}, {"completed", L(false)}, {"address", T("00001")}});
  // This item of order 2 is written between the two of order 1. A reset that stopped at the first
  // foreign row in file order would miss item 12, and one that ignored the order number would
  // clear pattern 8.
  item(2, 21, {{"action", T("A")}, {"pattern", N(8)}});
  item(1, 12, {{"action", T("A")}, {"pattern", N(9)}, {"transerr", L(true)}});
  started();
  std::vector<std::string> notices;
  // The job stands in for the real notice and only records its first argument, so an empty list
  // shows that it was not run.
  jobs.add("return_notify", [&](link::vycomm&, const link::JobArgs& a) { return notices.push_back(a.at(0)), true; });
  unschedule(1);
  const auto o = rows("schedule", "ordid", 1).at(0);
  EXPECT_EQ(o.at("status"), "UNSCHED");
  EXPECT_EQ(o.at("action"), "*");
  EXPECT_EQ(o.at("completed"), ".T.");
  EXPECT_EQ(o.at("machine"), "0");
  EXPECT_EQ(o.at("sequence"), "0");
  EXPECT_EQ(o.at("requested"), "0");
  EXPECT_EQ(o.at("address"), "");
  EXPECT_EQ(o.at("machstatus"), "");
  EXPECT_EQ(o.at("date"), "/  /");
  for (const auto& i : rows("items", "ordid", 1)) {
    EXPECT_EQ(i.at("action"), "*");
    EXPECT_EQ(i.at("pattern"), "0");
    EXPECT_EQ(i.at("completed"), ".T.");
    EXPECT_EQ(i.at("transerr"), ".F.");
    EXPECT_EQ(i.at("address"), "");
  }
  EXPECT_EQ(get("items", "itmid", 21, "pattern"), "8");
  EXPECT_TRUE(notices.empty()) << "returned orders are not exported";
}

TEST_F(Unschedule, TheSourceIsToldWhenReturnedOrdersAreExported) {
  ini("[Vy_Comm]\r\nReturnOrders=TRUE\r\nOutPutProd=TRUE\r\n");
  order(1, 3, "A");
  link::vycomm& e = started();
  // Both switches are set on the running engine as well as in the ini text. The first test sets
  // neither and expects no notice.
  e.track.returnorders = e.track.Export = true;
  std::vector<std::string> notices;
  jobs.add("return_notify", [&](link::vycomm&, const link::JobArgs& a) { return notices.push_back(a.at(0) + a.at(1)), true; });
  unschedule(1);
  // The job's two arguments are joined here: "U" and the order number 1.
  EXPECT_EQ(notices, (std::vector<std::string>{"U1"}));
}

}  // namespace
}  // namespace vy::orders::testing
