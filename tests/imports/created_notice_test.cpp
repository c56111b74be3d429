// The "I" general-history row of an order an import creates, across a kill (SIGKILL) just before
// or just after the row: the run that finishes the group in flight leaves the order with that
// row once. Through the production side's own history rows.
#include <gtest/gtest.h>
#include <signal.h>

#include "order_fixture.h"
#include "production/returns.h"

namespace vy::imports::testing {
namespace {

class CreatedNotice : public OrderImportTest {
 protected:
  enum class Stop { None, BeforeRow, AfterRow };

  void SetUp() override {
    ini("[Vy_Comm]\r\nReturnOrders=TRUE\r\nOutPutProd=TRUE\r\n");
    import = std::make_shared<OrderImport>(OrderImportServices{
        {},
        [this](const std::string& reason, Date date, const std::string& time) {
          if (stop_ == Stop::BeforeRow) ::raise(SIGKILL);
          production::return_notify(*engine, reason, date, time);
          if (stop_ == Stop::AfterRow) ::raise(SIGKILL);
        },
        [this](const std::string& reason, Date date, const std::string& time) {
          return production::notice_held(*engine, reason, date, time);
        }});
    import->settle = std::chrono::milliseconds(0);
  }

  size_t history_rows(const std::string& order, const char* reason = "I") {
    const std::string path = data_ + "/HISTORY/GEN202603100.DBF";
    size_t n = 0;
    if (!std::filesystem::exists(path)) return n;
    for (const Row& r : rows_of(path))
      n += trimmed(r, "reason") == reason && trimmed(r, "order") == order ? 1 : 0;
    return n;
  }
  const Row* order_of(const std::vector<Row>& orders, const std::string& order) {
    for (const Row& r : orders)
      if (trimmed(r, "order") == order) return &r;
    return nullptr;
  }

  Stop stop_ = Stop::None;
};

TEST_F(CreatedNotice, AnOrderTheImportCreatedHasItsRowOnceThoughAKillCameBeforeOrAfterIt) {
  struct Case {
    const char* order;
    bool letters;  // the layout with action letters, else the old one
    Stop stop;
  };
  link::vycomm& e = engine_on();
  GTEST_FLAG_SET(death_test_style, "fast");
  for (const Case& c : {Case{"NB", true, Stop::BeforeRow}, Case{"NA", true, Stop::AfterRow},
                        Case{"OB", false, Stop::BeforeRow}, Case{"OA", false, Stop::AfterRow}}) {
    std::map<std::string, std::string> row{{"order_", c.order}, {"material", "M1"}, {"pcode", "P1"},
                                           {"qty", "1"},        {"length", "12"},   {"item_id", "1"}};
    if (c.letters) row["action_"] = "A";
    order_file(line(row));
    EXPECT_EXIT(
        {
          stop_ = c.stop;
          import->parse_orderin_file(e, "");
        },
        ::testing::KilledBySignal(SIGKILL), "")
        << c.order;
    import->parse_orderin_file(e, "");
    EXPECT_EQ(history_rows(c.order), 1u) << c.order;
    const std::vector<Row> orders = table("schedule");
    const Row* o = order_of(orders, c.order);
    ASSERT_TRUE(o) << c.order;
    size_t items = 0;
    for (const Row& i : table("items")) items += i.at("ordid").asNumber() == o->at("ordid").asNumber() ? 1 : 0;
    EXPECT_EQ(items, 1u) << c.order;
    EXPECT_FALSE(std::filesystem::exists(data_ + "/" + kTakenList)) << c.order;
  }
}

// An order an import deletes ("X") or returns ("R"), killed before or just after its "X" row or
// once the row is applied: the run that finishes the group deletes the order with one "X" row, or
// leaves it marked for return, and refuses no row for the items the kill's run deleted.
TEST_F(CreatedNotice, AnOrderTheImportDeletedOrReturnedIsDoneOnceThoughAKillCameInBetween) {
  struct Case {
    const char* order;
    const char* action;
    Stop stop;  // None: the kill comes once the row is applied
  };
  link::vycomm& e = engine_on();
  GTEST_FLAG_SET(death_test_style, "fast");
  for (const Case& c : {Case{"XB", "X", Stop::BeforeRow}, Case{"XA", "X", Stop::AfterRow}, Case{"XN", "X", Stop::None},
                        Case{"RN", "R", Stop::None}}) {
    std::map<std::string, std::string> row{{"order_", c.order}, {"material", "M1"}, {"pcode", "P1"}, {"qty", "1"},
                                           {"length", "12"},    {"item_id", "1"},   {"action_", "A"}};
    order_file(line(row));
    import->parse_orderin_file(e, "");
    ASSERT_TRUE(order_of(table("schedule"), c.order)) << c.order;
    row["action_"] = c.action;
    order_file(line(row));
    std::filesystem::remove(data_ + "/Error.del");
    EXPECT_EXIT(
        {
          stop_ = c.stop;
          if (c.stop == Stop::None) import->on_row = [](size_t, size_t) { ::raise(SIGKILL); };
          import->parse_orderin_file(e, "");
        },
        ::testing::KilledBySignal(SIGKILL), "")
        << c.order;
    e.pending.Returns_To_Process = false;
    import->parse_orderin_file(e, "");
    const std::vector<Row> orders = table("schedule");
    const Row* o = order_of(orders, c.order);
    if (std::string(c.action) == "X") {
      EXPECT_EQ(history_rows(c.order, "X"), 1u) << c.order;
      EXPECT_FALSE(o) << c.order;
    } else {
      ASSERT_TRUE(o) << c.order;
      EXPECT_EQ(trimmed(*o, "status"), "RETURN") << c.order;
      EXPECT_TRUE(e.pending.Returns_To_Process) << c.order;
    }
    EXPECT_FALSE(std::filesystem::exists(data_ + "/Error.del")) << c.order << ": a row refused";
    EXPECT_FALSE(std::filesystem::exists(data_ + "/" + kTakenList)) << c.order;
  }
}

}  // namespace
}  // namespace vy::imports::testing
