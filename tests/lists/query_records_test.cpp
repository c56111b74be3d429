// Query records as the running program takes them: fetched from a simulated controller's
// record store by the record upload, stored and handled by the record processor, answered by
// the query jobs on the same controller's result list. Each pick puts its list on the wire
// once, a choice whose rows come over two fetch passes completes, a kit chosen again while
// its order is at the controller puts nothing into it twice, and a pick's text goes to its own
// history row though another station appended to the shift file meanwhile.
#include <gtest/gtest.h>

#include "controller-sim/order_memory.h"
#include "controller-sim/query_operator.h"
#include "controller-sim/record_store.h"
#include "orders/download.h"
#include "production/processor.h"
#include "query_fixture.h"
#include "support/otherprocess.h"

namespace vy::lists::testing {
namespace {

class QueryRecords : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    net = "127.63.";
  }
  // One controller on 127.63.<block>.1 with a record store, its engine with the record
  // upload, the record processor and the order downloads.
  void plant_with_records(int block) {
    store.attach(sims[0]);
    orders.attach(sims[0]);
    plant(block, 1);
    frame::TableUse poll(program, session, "poll", std::string("machine"));
    poll->seek(N(1));
    poll->replace({{"lastshdate", Value::date(Date::fromYmd(2026, 3, 10))}, {"last_shift", T("1")},
                   {"start1", T("07:00:00")}, {"end1", T("15:00:00")}, {"start2", T("15:00:00")},
                   {"end2", T("23:00:00")}, {"start3", T("23:00:00")}, {"end3", T("07:00:00+")},
                   {"running", T("Y")}});
  }
  void up_with_records(std::shared_ptr<production::RecordProcessor> processor =
                           std::make_shared<production::RecordProcessor>()) {
    up();
    production::register_production_work(jobs, processor);
    orders::register_download_jobs(jobs);
    jobs.run(*engine, "initshifttime", {});
  }
  // The operator's record; then one fetch pass of the upload.
  void pick(long id, int chosen = 0) { store.add(sim::query_record(id, chosen, "03/10/26", "08:00:01")); }
  void pass() {
    const double waiting = static_cast<double>(store.size());
    engine->aPoll.at(0).MessLeft = waiting;
    {
      frame::TableUse poll(program, session, "poll", std::string("machine"));
      poll->seek(N(1));
      poll->replace("messleft", N(waiting));
    }
    jobs.run(*engine, "get_msgs", {"1"});
  }
  size_t sent(const std::string& prefix) const { return starting(results[0].commands(), prefix).size(); }
  int warned(int number) const {
    int n = 0;
    for (const std::string& line : engine->lstErrors()) n += line.find(frame::translatemessage(number)) != std::string::npos;
    return n;
  }

  sim::RecordStore store{3.29};
  sim::OrderMemory orders{3.29};
};

TEST_F(QueryRecords, EachPickPutsItsListOnTheWireOnce) {
  plant_with_records(21);
  order(1, "A1", "SEQD", 1, 10);
  order(2, "A2", "SEQD", 1, 20);
  item(10, "Orders to run", 1, "ORDERS", {{"flds2send", T("ORDER:FOOTAGE:")}, {"statusfilt", T("SEQD")}});
  item(11, "Nothing to run", 1, "ORDERS", {{"flds2send", T("ORDER:")}, {"statusfilt", T("MACHINE")}});
  up_with_records();
  pick(10);
  pick(11);  // no order: 10259 once, nothing sent
  pass();
  EXPECT_EQ(sent("QHC"), 1u) << ::testing::PrintToString(results[0].commands());
  EXPECT_EQ(sent("QDC+"), 2u);
  EXPECT_EQ(warned(10259), 1) << listed();
  EXPECT_EQ(store.size(), 0u);
}

TEST_F(QueryRecords, AChoiceWhoseRowsComeInTwoPassesSendsItsOrders) {
  plant_with_records(22);
  for (int n = 1; n <= 3; ++n) order(n, "A" + std::to_string(n), "SEQD", 1, 10 * n);
  item(10, "Orders to run", 1, "ORDERS", {{"flds2send", T("ORDER:FOOTAGE:")}, {"statusfilt", T("SEQD")}});
  up_with_records();
  pick(10);
  pass();
  ASSERT_EQ(results[0].rows().size(), 3u);
  pick(1001, 2);
  pass();
  EXPECT_EQ(order_field("A1", "status"), "SEQD") << "half a choice does nothing";
  pick(1003, 2);
  pass();
  EXPECT_EQ(order_field("A1", "status"), "SENDING") << listed();
  EXPECT_EQ(order_field("A3", "status"), "SENDING");
  EXPECT_EQ(order_field("A2", "status"), "SEQD");
  EXPECT_EQ(warned(10258), 0) << listed();
}

TEST_F(QueryRecords, AKitChosenAgainWhileItsOrderIsAtTheControllerPutsNothingThereTwice) {
  plant_with_records(23);
  row("korders", {{"kit", T("K1")}, {"material", T("GALV26")}, {"pcode", T("PANEL")}, {"kitid", N(7)},
                  {"footage", N(100)}});
  row("kitems", {{"kitid", N(7)}, {"bundle", N(1)}, {"qty", N(1)}, {"length", N(120)}, {"option", T("R")},
                 {"sequence", N(1)}});
  row("querymnu", {{"id", N(20)}, {"text", T("Kits")}, {"level", N(1)}, {"permanent", L(true)},
                   {"list", T("KITS")}, {"listtype", T("K")}, {"flds2send", T("KIT:")}});
  up_with_records();
  const auto choose_kit = [&] {
    pick(20);
    pass();
    pick(1001, 1);
    pass();
    for (const char* job : {"update_orders", "update_items"}) jobs.run(*engine, job, {});
  };
  choose_kit();
  ASSERT_EQ(orders.orders().size(), 1u) << listed();
  ASSERT_EQ(orders.orders()[0].items.size(), 1u);
  choose_kit();
  EXPECT_EQ(orders.orders().size(), 1u);
  EXPECT_EQ(orders.orders()[0].items.size(), 1u) << "the kit's item once";
  EXPECT_EQ(order_field("K1", "footage"), "100");
  EXPECT_EQ(warned(10495), 1) << listed();
}

// Another station's process appends its row to the shift file once this engine has stored
// its own row, before the engine completes it.
struct AnotherStationAppendsFirst : production::RecordProcessor {
  double processrecord(link::vycomm& e, const std::string& length, const std::string& height,
                       const std::string& width) override {
    if (file.empty()) file = e.session.find("HistFile")->table().path();
    appended = test_support::in_another_process([&] {
      table::Session station;
      station.use(file).append({{"type", T("8")}, {"machine", N(101)}, {"reason", T("Q")}, {"listid", T("10")}});
    });
    return RecordProcessor::processrecord(e, length, height, width);
  }
  std::string file;
  bool appended = false;
};

TEST_F(QueryRecords, APicksTextGoesToItsOwnRowThoughAnotherStationAppendedMeanwhile) {
  plant_with_records(24);
  order(1, "A1", "SEQD", 1, 10);
  item(10, "Orders to run", 1, "ORDERS", {{"flds2send", T("ORDER:")}, {"statusfilt", T("SEQD")}});
  auto processor = std::make_shared<AnotherStationAppendsFirst>();
  up_with_records(processor);
  pick(10);
  pass();
  ASSERT_TRUE(processor->appended);
  std::vector<std::string> rows;
  table::Session s;
  table::WorkArea& h = s.use(processor->file, {.readOnly = true});
  for (h.goTop(); !h.eof(); h.skip())
    rows.push_back(std::to_string(std::lround(h.field("machine").asNumber())) + "|" + text::rtrim(h.field("listtext").asText()));
  EXPECT_EQ(rows, (std::vector<std::string>{"1|Orders to run", "101|"}));
  EXPECT_EQ(sent("QHC"), 1u);
}

}  // namespace
}  // namespace vy::lists::testing
