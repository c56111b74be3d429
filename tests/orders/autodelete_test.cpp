/*
 * Checks the jobs that delete old orders, coils and shipping records. The rule for one order is
 * tested first as a plain function of its dates, status and hold flag, along with the reading of
 * day counts from settings. The fixtures then write rows and ini settings, start an engine, run a
 * job and read back which ids are left. Ages are counted from one fixed day, which the engine's
 * clock has to share for the boundary cases to hold.
 */
#include "orders/autodelete.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "link/engine_fixture.h"

namespace vy::orders {
namespace {

const Date kToday = Date::fromYmd(2026, 3, 10);
// Subtracts on the day number, so months need no care: ago(31) is 7 February 2026.
Date ago(int days) { return Date{kToday.jd - days}; }

// The order's members are the import date, completion date, date last used, status and hold flag.
// The rules are the day limits for done, unused and incomplete orders, in that order.
struct DueCase {
  const char* name;
  OrderAge order;
  OrderRules rules;
  bool due;
};

// Done orders go after 30 days and unused ones after 90. The empty third limit switches the rule
// for incomplete orders off.
const OrderRules kDefaults{30, 90, std::nullopt};

class Due : public ::testing::TestWithParam<DueCase> {};

TEST_P(Due, FollowsTheRules) {
  EXPECT_EQ(order_due(GetParam().order, GetParam().rules, kToday), GetParam().due);
}

// Limits are exclusive: with 30 days, an order completed 31 days ago is due and one completed 30
// days ago is not. A hold protects an unused order but not a completed one, and the completion
// date counts even when the status is not DONE. Without an import date nothing is due, however old
// the completion.
INSTANTIATE_TEST_SUITE_P(
    Orders, Due,
    ::testing::Values(
        DueCase{"done31", {ago(100), ago(31), {}, "DONE", false}, kDefaults, true},
        DueCase{"done30", {ago(100), ago(30), {}, "DONE", false}, kDefaults, false},
        DueCase{"heldDone40", {ago(100), ago(40), {}, "MACHINE", true}, kDefaults, true},
        DueCase{"heldUnused100", {ago(100), {}, {}, "UNSCHED", true}, kDefaults, false},
        DueCase{"unusedSched91", {ago(91), {}, {}, " SCHED  ", false}, kDefaults, false},
        DueCase{"unusedUnsched91", {ago(91), {}, {}, "UNSCHED", false}, kDefaults, true},
        DueCase{"unusedEmptyStatus91", {ago(91), {}, {}, "", false}, kDefaults, true},
        DueCase{"unused90", {ago(90), {}, {}, "UNSCHED", false}, kDefaults, false},
        DueCase{"incomplete121", {ago(200), {}, ago(121), "UNSCHED", false}, {std::nullopt, std::nullopt, 120}, true},
        DueCase{"incomplete121Off", {ago(200), {}, ago(121), "UNSCHED", false}, kDefaults, false},
        DueCase{"incompleteRecall", {ago(200), {}, ago(121), "RECALL", false}, {std::nullopt, std::nullopt, 120}, false},
        DueCase{"noImportDate", {{}, ago(400), {}, "DONE", false}, kDefaults, false},
        DueCase{"doneOff", {ago(100), ago(40), {}, "DONE", false}, {std::nullopt, 90, std::nullopt}, false}),
    [](const auto& p) { return std::string(p.param.name); });

// Zero is a valid count and must stay distinct from no number at all.
TEST(DayCount, IsANumberOrNothing) {
  EXPECT_EQ(day_count("30"), 30);
  EXPECT_EQ(day_count(" 45 "), 45);
  EXPECT_EQ(day_count("0"), 0);
  EXPECT_EQ(day_count("abc"), std::nullopt);
  EXPECT_EQ(day_count(""), std::nullopt);
  EXPECT_EQ(day_count("30x"), std::nullopt);
  EXPECT_EQ(day_count("-5"), std::nullopt);  // would reach past today: every order
}

class AutoDelete : public link::testing::EngineTest {
 protected:
  // Writes one row each to schedule, items and bundles under the same ordid, so a deletion that
  // misses one of the tables shows up when their ids are compared.
  void order(double ordid, const std::string& status, Date imported, Date completed, bool hold = false,
             DateTime used = {}) {
    row("schedule", {{"ordid", Value::number(ordid)},
                     {"order", Value::text("O" + std::to_string(static_cast<int>(ordid)))},
                     {"status", Value::text(status)},
                     {"hold", Value::logical(hold)},
                     {"imp_date", Value::date(imported)},
                     {"comp_date", Value::date(completed)},
                     {"usedate", Value::dateTime(used)}});
    row("items", {{"ordid", Value::number(ordid)}, {"qty", Value::number(1)}});
    row("bundles", {{"ordid", Value::number(ordid)}, {"bundle", Value::number(1)}});
  }
  std::set<int> ids(const std::string& table, const std::string& field = "ordid") {
    table::Session s;
    table::WorkArea& a = s.use(data_ + "/" + table + ".dbf");
    std::set<int> out;
    // Deleted records stay in the file with a mark until it is packed, so the walk has to test
    // each one.
    for (a.goTop(); !a.eof(); a.skip())
      if (!a.isDeleted()) {
        const Value v = a.field(field);
        // The coil number is stored as text and the other ids as numbers; both end up as int.
        out.insert(v.isText() ? std::atoi(v.asText().c_str()) : static_cast<int>(v.asNumber()));
      }
    return out;
  }
  void coil(double n, const std::string& status, Date out) {
    row("coils", {{"invcoil", Value::text(std::to_string(static_cast<int>(n)))}, {"status", Value::text(status)}, {"dateout", Value::date(out)}});
  }
};

TEST_F(AutoDelete, TheDefaultsDeleteAtTheBoundariesWithItemsAndBundles) {
  // The rows are dated from kToday but the job takes its date from the engine's clock, so a
  // mismatch would shift every boundary below.
  ASSERT_EQ(Date{clock.now().jd}, kToday);
  order(1, "DONE", ago(100), ago(31));
  order(2, "DONE", ago(100), ago(30));
  order(3, "SCHED", ago(91), {});
  order(4, "UNSCHED", ago(91), {});
  order(5, "DONE", {}, ago(400));
  auto_del_done_orders(started());
  EXPECT_EQ(ids("schedule"), (std::set<int>{2, 3, 5}));
  EXPECT_EQ(ids("items"), (std::set<int>{2, 3, 5}));
  EXPECT_EQ(ids("bundles"), (std::set<int>{2, 3, 5}));
  EXPECT_EQ(engine->activity(), "");
}

// The lock on one item keeps the whole of order 1, while order 2 still goes in the same run. Once
// the lock is released, the next run removes what was left.
TEST_F(AutoDelete, AnOrderWhoseItemIsHeldStaysForTheNextRun) {
  order(1, "DONE", ago(100), ago(31));
  order(2, "DONE", ago(100), ago(31));
  link::vycomm& e = started();
  table::Session other;
  table::WorkArea& items = other.use(data_ + "/items.dbf");
  items.goTop();  // order 1's item
  ASSERT_TRUE(items.lockRecord());
  auto_del_done_orders(e);
  EXPECT_EQ(ids("schedule"), (std::set<int>{1}));  // no item left without its order
  items.unlock();
  auto_del_done_orders(e);
  EXPECT_EQ(ids("schedule"), (std::set<int>{}));
  EXPECT_EQ(ids("items"), (std::set<int>{}));
}

// Both orders are past the default limits, at 31 days against 30 and 91 against 90, so only the
// group can be what keeps them.
TEST_F(AutoDelete, NothingGoesOutsideGroupZero) {
  order(1, "DONE", ago(100), ago(31));
  order(4, "UNSCHED", ago(91), {});
  auto_del_done_orders(started("2"), 5);
  EXPECT_EQ(ids("schedule"), (std::set<int>{1, 4}));
}

// The rows are only one or two days old, so reading "abc" as 0 would delete them all.
TEST_F(AutoDelete, ADayCountThatIsNoNumberDeletesNothingAndWarns) {
  ini("[Vy_Comm]\r\nAuto_Del_Orders_After=abc\r\nAuto_Del_Unused_Orders_After=abc\r\n"
      "Delete_Done_Coils=TRUE\r\nAuto_Del_Coils_After=abc\r\n");
  order(1, "DONE", ago(100), ago(1));
  order(4, "UNSCHED", ago(2), {});
  coil(7, "C", ago(1));
  link::vycomm& e = started();
  auto_del_done_orders(e);
  auto_del_complete_coils(e);
  EXPECT_EQ(ids("schedule"), (std::set<int>{1, 4}));
  EXPECT_EQ(ids("coils", "invcoil"), (std::set<int>{7}));
  // One message for each bad setting: two for orders and one for coils.
  EXPECT_EQ(link::testing::messages_listed(e), 3u);
  EXPECT_NE(link::testing::last_message(e).find("10360"), std::string::npos);
}

// The ini gives no day count, so the limit is the default of 120: last use 121 days ago goes, 120
// stays. Order 3 was completed long ago but stays because its own rule is off.
TEST_F(AutoDelete, IncompleteOrdersGoWhenOnlyThatRuleIsOn) {
  ini("[Vy_Comm]\r\nDelete_Done_Orders=FALSE\r\nDelete_Unused_Orders=FALSE\r\nDelete_Incomplete_Orders=TRUE\r\n");
  order(1, "UNSCHED", ago(300), {}, false, {ago(121).jd, 3600000});
  order(2, "UNSCHED", ago(300), {}, false, {ago(120).jd, 3600000});
  order(3, "DONE", ago(300), ago(200));
  auto_del_done_orders(started());
  EXPECT_EQ(ids("schedule"), (std::set<int>{2, 3}));
}

// Only status C with a date out counts, so coil 3 stays at 500 days and coil 4 without a date.
// Passing 10 replaces the default of 120, and coil 2 then goes.
TEST_F(AutoDelete, CompletedCoilsGoAfterTheirDaysOut) {
  ini("[Vy_Comm]\r\nDelete_Done_Coils=TRUE\r\n");
  coil(1, "C", ago(121));
  coil(2, "C", ago(120));
  coil(3, "P", ago(500));
  coil(4, "C", {});
  link::vycomm& e = started();
  auto_del_complete_coils(e);
  EXPECT_EQ(ids("coils", "invcoil"), (std::set<int>{2, 3, 4}));
  auto_del_complete_coils(e, 10);
  EXPECT_EQ(ids("coils", "invcoil"), (std::set<int>{3, 4}));
}

class ShippedOrders : public AutoDelete {
 protected:
  // Shipping records 1 to 4: shipped 31 and 30 days ago, never, and 2 days ago.
  void SetUp() override {
    for (const auto& [id, shipped] : std::vector<std::pair<int, DateTime>>{
             {1, {ago(31).jd, 3600000}}, {2, {ago(30).jd, 3600000}}, {3, {}}, {4, {ago(2).jd, 0}}})
      row("shipinfo", {{"shipid", Value::number(id)}, {"shipdate", Value::dateTime(shipped)}});
  }
};

TEST_F(ShippedOrders, GoAfterTheirDaysAndNeverWithoutAShipDate) {
  link::vycomm& e = started();
  auto_del_shipped_orders(e);
  EXPECT_EQ(ids("shipinfo", "shipid"), (std::set<int>{2, 3, 4}));
  EXPECT_EQ(link::testing::messages_listed(e), 0u);
  register_deletion_jobs(jobs);
  // Job arguments arrive as text. With a limit of 1 day, records 2 and 4 go at 30 and 2 days, and
  // record 3 has no date to count from.
  jobs.run(e, "auto_del_shipped_orders", {"1"});
  EXPECT_EQ(ids("shipinfo", "shipid"), (std::set<int>{3}));
}

// A day count passed by the caller overrides the switch, but not the group: in group 2, records 2
// and 4 are past 1 day and still stay.
TEST_F(ShippedOrders, TheSwitchOffKeepsThemUnlessDaysAreGiven) {
  ini("[Vy_Comm]\r\nDelete_Shipped_Orders=FALSE\r\n");
  link::vycomm& e = started();
  auto_del_shipped_orders(e);
  EXPECT_EQ(ids("shipinfo", "shipid"), (std::set<int>{1, 2, 3, 4}));
  auto_del_shipped_orders(e, 30);
  EXPECT_EQ(ids("shipinfo", "shipid"), (std::set<int>{2, 3, 4}));
  auto_del_shipped_orders(started("2"), 1);
  EXPECT_EQ(ids("shipinfo", "shipid"), (std::set<int>{2, 3, 4}));
}

// Unlike the order and coil jobs, which delete nothing on a bad count, this one falls back to 30
// days, so record 1 still goes.
TEST_F(ShippedOrders, ADayCountThatIsNoNumberKeepsThirtyDaysAndWarns) {
  ini("[Vy_Comm]\r\nDelete_Shipmt_After=abc\r\n");
  link::vycomm& e = started();
  auto_del_shipped_orders(e);
  EXPECT_EQ(ids("shipinfo", "shipid"), (std::set<int>{2, 3, 4}));
  EXPECT_EQ(link::testing::messages_listed(e), 1u);
  EXPECT_NE(link::testing::last_message(e).find("10361"), std::string::npos);
}

TEST_F(AutoDelete, TheJobsAreRegistered) {
  order(1, "DONE", ago(100), ago(31));
  link::vycomm& e = started();
  register_deletion_jobs(jobs);
  EXPECT_TRUE(jobs.run(e, "auto_del_done_orders"));
  EXPECT_TRUE(jobs.has("auto_del_complete_coils"));
  EXPECT_TRUE(ids("schedule").empty());
}

}  // namespace
}  // namespace vy::orders
