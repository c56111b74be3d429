// The query menu, the query result lists and the order queries of an engine against
// simulated controllers: what reaches the controller, what `querylst` keeps, and what a
// choice does to the orders.
#include <gtest/gtest.h>

#include <thread>

#include "frame/user_fixture.h"
#include "frame/editlock.h"
#include "labels/enginelink.h"
#include "link/engineport.h"
#include "lists/orderquery.h"
#include "lists/queries.h"
#include "lists/querycmd.h"
#include "lists/querymenu.h"
#include "orders/exchange.h"
#include "query_fixture.h"

namespace vy::lists::testing {

namespace {

// Flattens an element into one string so that a single vector comparison checks order, level and
// text together: id 3 at level 1 with the text "By material" becomes "3@1:By material".
std::vector<std::string> ids_and_levels(const std::vector<sim::ListMemory::Element>& elements) {
  std::vector<std::string> out;
  for (const auto& e : elements) out.push_back(e.id + "@" + std::to_string(e.level) + ":" + e.text);
  return out;
}

// Fills up with blanks on the right, so "GALV26" at width 20 gets 14 of them. `s` must not be
// longer than `width`: the subtraction is unsigned and would wrap to a huge count.
std::string padded(const std::string& s, size_t width) { return s + std::string(width - s.size(), ' '); }

}  // namespace

class QueryMenu : public QueryTest {};

TEST_F(QueryMenu, ItemsOfEveryAssignedListMergeByIdAndAUnitWithoutListsWarns10264) {
  plant(1, 2);
  // The mask holds one bit per unit: `1u << 1` assigns the list to unit 1 and `1u << 2`, two lines
  // down, to unit 2.
  query_list("ORDERS", 1u << 1);  // unit 1
  query_list("KITS", 1u << 1);
  query_list("CUSTOM", 1u << 2, "C");  // a custom list: not a query menu
  // The items are planted out of id order (3 before 2) and alternate between the two lists, so the
  // expected order can come neither from the table nor from loading one list after the other.
  item(1, "Orders to run", 1, "ORDERS");
  item(3, "By material", 2, "KITS");
  item(2, "Kits", 1, "KITS");
  // With `permanent` false an item is reached through another item's `nextlist` and is left out of
  // the menu, so id 4 is missing from the expected elements.
  item(4, "Chained only", 1, "ORDERS", {{"permanent", L(false)}});
  item(5, "Labels", 1, "ORDERS");
  item(6, "By customer", 2, "ORDERS");
  item(7, "Custom menu item", 1, "CUSTOM");
  // A result row left from an earlier query, there to show that a reset drops it.
  row("querylst", {{"machine", N(1)}, {"id", N(1001)}, {"valstring", T("OLD:")}});
  // Both menus start with old elements. Without them the empty menu of unit 2 would prove nothing,
  // since it would have been empty from the start.
  menus[0].fill('Q', 3);
  menus[1].fill('Q', 2);
  up();
  EXPECT_EQ(reset_query_list(*engine), frame::translatemessage(10257, {"Line 2"}));
  // The controller's levels count from 0 and the table's from 1, so the level 2 items 3 and 6
  // arrive at level 1.
  EXPECT_EQ(ids_and_levels(menus[0].elements('Q')),
            (std::vector<std::string>{"1@0:Orders to run", "2@0:Kits", "3@1:By material", "5@0:Labels",
                                      "6@1:By customer"}));
  EXPECT_TRUE(menus[1].elements('Q').empty()) << "cleared all the same";
  EXPECT_NE(listed().find(frame::translatemessage(10264)), std::string::npos) << listed();
  EXPECT_TRUE(stored(1).empty()) << "a reset drops the result rows";
  EXPECT_FALSE(menus[0].locked('Q'));
  // The lock has to be the first menu command, ahead of any clear or create.
  EXPECT_EQ(starting(menus[0].commands(), "LQ").front(), "LQL+");
}

TEST_F(QueryMenu, ControllersBelowItsLevelAreNotTouched) {
  plant(2, 1, 3.14);
  query_list("ORDERS", 1u << 1);
  item(1, "Orders to run", 1, "ORDERS");
  up();
  // A controller below the level counts as success: the answer is "T", though a list is assigned
  // and nothing was sent.
  EXPECT_EQ(reset_query_list(*engine), "T");
  EXPECT_TRUE(menus[0].commands().empty());
}

// Two engines, of comm groups 0 and 1, answer their controllers' queries at the same time
// on the one shared `querylst`: neither waits for the other, and each keeps its own rows.
TEST_F(QueryMenu, TwoEnginesAnswerQueriesAtOnceOnTheSharedResultTable) {
  add_controller(0, 19, 1, "0");
  add_controller(1, 19, 101, "1");
  plant(19, 0);
  // The first letter of the order tells whose it is, A for machine 1 and B for machine 101. The
  // checks below rely on that letter alone to find a row that strayed to the other engine.
  for (int n = 1; n <= 30; ++n) {
    order(n, "A" + std::to_string(n), "SEQD", 1, 10);
    order(100 + n, "B" + std::to_string(n), "SEQD", 101, 10);
  }
  // One menu item serves both engines. ORDER stands first in the fields, so the first character of
  // a row's first value is the owner's letter.
  item(10, "Orders to run", 1, "ORDERS", {{"flds2send", T("ORDER:FOOTAGE:")}, {"statusfilt", T("SEQD")}});
  up();
  session.setLockPolicy(table::LockPolicy::tries(4));  // as the program's sessions wait
  // The second engine gets a copy of the program with another comm group, and its own settings,
  // session and jobs, so the two threads do not share these objects. They are declared before
  // `second` and therefore destroyed after it.
  frame::Program other = program;
  other.commgroup = "1";
  Settings other_settings;
  table::Session other_session;
  other_session.setLockPolicy(table::LockPolicy::tries(4));
  link::JobRegistry other_jobs;
  other_jobs.add("open_logs", [](link::vycomm&, const link::JobArgs&) { return true; });
  link::vycomm second(link::EngineEnv{other, other_settings, other_session, other_jobs},
                      [](link::vycomm& e) { return std::make_unique<link::EnginePort>(e); });
  ASSERT_TRUE(second.Load());
  second.Init();
  second.initportarray();
  // An error count at `Max_Err_Count` means off line, so the counts are cleared to let the second
  // engine talk to its controller from the first pick.
  for (link::PollRow& r : second.aPoll) r.Err_Count = 0;
  second.Std_Timeout = 100;
  register_controller_list_jobs(other_jobs);

  // Each picks its menu item over and over; every list it sends holds its own orders only. A
  // pick refused because the other engine held the table past the program's four lock tries
  // (a loaded machine) is asked again, as the operator would.
  auto answer_queries = [](link::vycomm& e, double machine, const sim::QueryMemory& list, char own, int& good,
                           std::string& failure) {
    // An exception that leaves a thread's function ends the whole process, so it is caught here
    // and its text handed back for the checks after the join.
    try {
      for (int round = 0; round < 8; ++round) {
        bool answered = false;
        for (int ask = 0; ask < 20 && !answered; ++ask) answered = process_query_item(e, 10, machine);
        // Twenty refusals in a row end the run early. `good` then stays below 8, and the count
        // check after the join reports it.
        if (!answered) return;
        const auto rows = list.rows();
        // A round counts when the list holds exactly the engine's 30 orders and no foreign one. A
        // list mixed from both engines fails on the size or on the letter.
        if (rows.size() == 30 &&
            std::all_of(rows.begin(), rows.end(), [&](const auto& r) { return r.values[0][0] == own; }))
          ++good;
      }
    } catch (const std::exception& x) {
      failure = x.what();
    }
  };
  // The threads write to separate counters and strings, and these are read after the join, so they
  // need no lock.
  int good_a = 0, good_b = 0;
  std::string failure_a, failure_b;
  const auto t0 = std::chrono::steady_clock::now();
  // Machine 101 is answered on the new thread while the test's own thread answers machine 1. No
  // ASSERT may stand between here and the join: returning early would destroy a thread still
  // joinable, which terminates the program.
  std::thread b([&] { answer_queries(second, 101, results[1], 'B', good_b, failure_b); });
  answer_queries(*engine, 1, results[0], 'A', good_a, failure_a);
  b.join();
  EXPECT_EQ(failure_a, "");
  EXPECT_EQ(failure_b, "");
  EXPECT_EQ(good_a, 8);
  EXPECT_EQ(good_b, 8);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
  // After the last round each machine's rows in the shared table must still be its own 30, so
  // neither engine's clearing or writing has touched the other's.
  for (const double machine : {1.0, 101.0}) {
    SCOPED_TRACE(machine);
    const auto kept = stored(machine);
    ASSERT_EQ(kept.size(), 30u);
    const char own = machine == 1 ? 'A' : 'B';
    EXPECT_TRUE(std::all_of(kept.begin(), kept.end(), [&](const Stored& r) { return r.rowkeys[0] == own; }));
  }
}

// Plants a common set of orders and picks menu item 10 for machine 1. The tests plant the
// controller and orders first, then call `up()`, then `pick()`, which needs the running engine.
class OrderList : public QueryTest {
 protected:
  // Orders of machine 1 and unscheduled ones it may run, and others it may not.
  void orders() {
    // With 20 of its 100 feet used, A counts for 80 in the lists. Together with B's 50 this gives
    // the 130 of the grouped row.
    order(1, "A", "SEQD", 1, 100, {{"foots_used", N(20)}});
    order(2, "B", "SCHED", 1, 50);
    // C belongs to no machine yet and has another material and a date, so it forms a row of its
    // own when the list is grouped by material.
    order(3, "C", "UNSCHED", 0, 30, {{"material", T("RED24")}, {"req_date", Value::date(Date::fromYmd(2026, 3, 15))}});
    order(4, "D", "UNSCHED", 0, 40, {{"pcode", T("OTHER")}});   // a product code machine 1 does not run
    order(5, "E", "SEQD", 2, 40);                                 // another machine's
    // F, G and H are machine 1's own, yet stay out of the lists: F is held, G has the status
    // MACHINE, and H differs from the listed orders by its item type. That leaves A, B and C.
    order(6, "F", "SEQD", 1, 40, {{"hold", L(true)}});
    order(7, "G", "MACHINE", 1, 40);
    order(8, "H", "SEQD", 1, 40, {{"itemtypes", T("P")}});
  }
  // Rewrites item 10 with the given fields and filter and then picks it, so one test can pick
  // several times with different settings.
  void pick(const std::string& fields, const std::string& filter = "SEQD:SCHED:UNSCHED", Row more = {}) {
    more.insert(more.begin(), {{"flds2send", T(fields)}, {"statusfilt", T(filter)}});
    {
      // The old item 10 is deleted first, or a second pick would leave two items with the same id.
      // The block ends this use of the table before `item()` adds the new row.
      frame::TableUse menu(program, session, "querymnu");
      for (menu->goTop(); !menu->eof(); menu->skip())
        if (menu->field("id").asNumber() == 10) menu->deleteRecord();
    }
    item(10, "Orders to run", 1, "ORDERS", more);
    // A failed ASSERT leaves this helper and not the calling test, which carries on with the
    // failure recorded.
    ASSERT_TRUE(process_query_item(*engine, 10, 1));
  }
  std::vector<std::string> keys_of(double machine) {
    std::vector<std::string> out;
    for (const Stored& s : stored(machine)) out.push_back(s.rowkeys);
    return out;
  }
};

// A and B agree in material and both lack a date, so they share a row with 80 + 50 = 130 feet. C
// makes the second row with 30.
TEST_F(OrderList, APickSendsTheOrdersGroupedWithTheirFootageSummed) {
  plant(3, 1);
  orders();
  up();
  pick("MATERIAL:FOOTAGE:REQ_DATE:");
  const auto columns = results[0].columns();
  ASSERT_EQ(columns.size(), 3u);
  EXPECT_EQ(results[0].header(), "031") << "three columns, several rows may be chosen";
  // Material C 20 beside its caption; footage N 11 beside "Footage"; a date 8 beside "Required Date".
  EXPECT_EQ(columns[0].width + columns[0].align + columns[0].caption, "20LMaterial");
  EXPECT_EQ(columns[1].width + columns[1].align + columns[1].caption, "11RFootage");
  // The caption "Required Date" has 13 characters, more than the date text, so the caption sets
  // the width. In the other two columns the field is wider than its caption.
  EXPECT_EQ(columns[2].width + columns[2].align + columns[2].caption, "13RRequired Date");
  const auto rows = results[0].rows();
  ASSERT_EQ(rows.size(), 2u);
  // Row ids start at 1001. A later choice names its row by this number.
  EXPECT_EQ(rows[0].id, "1001");
  // A group without a date sends eight blanks instead of an empty value, and the footage is
  // right-aligned in six characters.
  EXPECT_EQ(rows[0].values, (std::vector<std::string>{padded("GALV26", 20), "   130", "        "}));
  EXPECT_EQ(rows[1].values, (std::vector<std::string>{padded("RED24", 20), "    30", "03/15/2026"}));
  const auto sent = results[0].commands();
  EXPECT_EQ(sent.front(), "QL+");
  // The first create carries the list header "031" followed by the first column: width 20,
  // alignment L and the caption, each text closed by "$".
  EXPECT_EQ(sent.at(2), "QHC03120$LMaterial$");
  EXPECT_NE(std::find(sent.begin(), sent.end(), "QDC+1001$" + padded("GALV26", 20) + "$"), sent.end());
  EXPECT_EQ(sent.back(), "QL-");
  // What a choice is matched by: the rows' keys, and the value texts without the footage.
  const auto kept = stored(1);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].valstring, padded("GALV26", 20) + ":        :");
  // One line for each order of the row, its three key parts separated by tabs. This is how a
  // choice gets back from a grouped row to both A and B.
  EXPECT_EQ(kept[0].rowkeys, "A\tGALV26\tPANEL\nB\tGALV26\tPANEL\n");
  EXPECT_EQ(kept[1].rowkeys, "C\tRED24\tPANEL\n");
}

// FOOTAGE stands first, in the middle and last, because cutting the wrong part would leave a kept
// text that no longer fits the columns around it.
TEST_F(OrderList, TheFootageIsCutWhereverItStandsAndTheChoiceStillFindsItsOrder) {
  const std::string a = padded("A", 20), galv = padded("GALV26", 20);
  const struct {
    const char* fields;
    std::string kept;
  } cases[] = {
      {"FOOTAGE:ORDER:", a + ":"},
      {"ORDER:FOOTAGE:MATERIAL:", a + ":" + galv + ":"},
      {"ORDER:FOOTAGE:", a + ":"},
  };
  plant(4, 1);
  order(1, "A", "SEQD", 1, 100);
  up();
  double sequence = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    // The choice of the round before left A as SENDING with action "A". It is set back so that the
    // next pick lists it again.
    frame::TableUse s(program, session, "schedule");
    for (s->goTop(); !s->eof(); s->skip())
      if (text::trim(s->field("order").asText()) == "A")
        s->replace({{"status", T("SEQD")}, {"action", T("*")}, {"machine", N(1)}});
    pick(c.fields);
    const auto kept = stored(1);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].valstring, c.kept);
    ASSERT_TRUE(process_query_row(*engine, 1001, 1, true));
    EXPECT_EQ(order_field("A", "status"), "SENDING");
    EXPECT_EQ(order_field("A", "action"), "A");
    // Every round puts the order behind what was there, so its sequence must grow. The first round
    // compares with 0.
    EXPECT_GT(std::stod(order_field("A", "sequence")), sequence);
    sequence = std::stod(order_field("A", "sequence"));
  }
}

// J has a product code of its own and C a material of its own, so CURMATL must drop C, and
// CURPCODE must drop J.
TEST_F(OrderList, TheControllersCurrentMaterialAndProductCodeNarrowTheList) {
  plant(5, 1);
  orders();
  order(9, "J", "SEQD", 1, 10, {{"pcode", T("TRIM")}});
  // Lets machine 1 run TRIM, without which J would be left out like D. It does not make TRIM the
  // controller's current code, as the CURPCODE case shows.
  row("machine", {{"machine", N(1)}, {"pcode", T("TRIM")}});
  up();
  // An empty filter does not restrict the statuses to a chosen few, so the SCHED order B joins the
  // list, but F, G and H stay out all the same.
  const struct {
    const char* filter;
    std::vector<std::string> orders;
  } cases[] = {
      {"SEQD:UNSCHED", {"A", "C", "J"}},
      {"SEQD:UNSCHED:CURMATL", {"A", "J"}},
      {"SEQD:UNSCHED:CURPCODE", {"A", "C"}},
      {"", {"A", "B", "C", "J"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    pick("ORDER:", c.filter);
    std::vector<std::string> shown;
    for (const auto& r : results[0].rows()) shown.push_back(text::trim(r.values.at(0)));
    EXPECT_EQ(shown, c.orders);
  }
}

// An empty result is no failure of the pick, which still returns true. The controller gets no
// command at all, not even a lock or a clear, and the warning quotes the filter.
TEST_F(OrderList, NoOrderWarns10259AndSendsNothing) {
  plant(6, 1);
  up();
  pick("ORDER:", "SEQD");
  EXPECT_TRUE(results[0].commands().empty());
  EXPECT_NE(listed().find(frame::translatemessage(10259, {"SEQD"})), std::string::npos) << listed();
}

TEST_F(OrderList, AColumnNotInTheCatalogueClearsTheListAndWarns10260) {
  plant(7, 1);
  orders();
  up();
  // The result row is planted directly and `send_query_list` called on it, so the unknown column
  // NOSUCH is met while the list is being sent.
  row("querylst", {{"machine", N(1)}, {"id", N(1001)}, {"listtype", T("O")}, {"selstring", T("ORDER:NOSUCH:")},
                   {"valstring", T("A:x:")}, {"text", T("Orders")}});
  // Answers true although the list was abandoned: what went wrong shows in the warning and in the
  // emptied, unlocked list.
  EXPECT_TRUE(send_query_list(*engine, 1, "Orders"));
  EXPECT_TRUE(results[0].columns().empty());
  EXPECT_FALSE(results[0].locked());
  EXPECT_EQ(starting(results[0].commands(), "QX").size(), 2u) << "cleared again after the stop";
  EXPECT_NE(listed().find(frame::translatemessage(10260, {"Orders"})), std::string::npos) << listed();
}

// "$" closes a text in the controller's commands and ":" closes a value in `valstring`. Each one
// found in the data becomes one blank, so "Smith $ Sons: Roofing" keeps its 21 characters.
TEST_F(OrderList, SeparatorsInAStoredTextAreBlankedSoEveryValueStaysOneValue) {
  plant(20, 1);
  order(1, "A:1", "SEQD", 1, 100, {{"custname", T("Smith $ Sons: Roofing")}});
  up();
  pick("ORDER:CUSTNAME:FOOTAGE:");
  const auto rows = results[0].rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].values, (std::vector<std::string>{padded("A 1", 20), padded("Smith   Sons  Roofing", 30), "   100"}));
  EXPECT_EQ(stored(1).at(0).valstring, padded("A 1", 20) + ":" + padded("Smith   Sons  Roofing", 30) + ":");
  ASSERT_TRUE(process_query_row(*engine, 1001, 1, true));
  EXPECT_EQ(order_field("A:1", "status"), "SENDING") << "found by its key, not its text";
}

// Eight values of 30 characters, each with its ":", make 248. The row is refused before the first
// command, so neither the controller nor `querylst` holds part of the list.
TEST_F(OrderList, ARowTooLongToKeepIsNotSentAndWarns10260) {
  plant(21, 1);
  orders();
  up();
  std::string fields;
  for (int i = 0; i < 8; ++i) fields += "CUSTNAME:";  // 8 x 31 characters
  pick(fields);
  EXPECT_TRUE(results[0].commands().empty());
  EXPECT_TRUE(stored(1).empty());
  EXPECT_NE(listed().find(frame::translatemessage(10260, {"Orders to run"})), std::string::npos) << listed();
}

class OrderChoice : public OrderList {};

// The last argument of `process_query_row` says whether the choice ends with this row. Until then
// a row is just marked as selected.
TEST_F(OrderChoice, OnlyTheLastRowOfAThreeRowChoiceActsAndItActsOnAllThree) {
  plant(8, 1);
  orders();
  up();
  pick("ORDER:");
  ASSERT_EQ(stored(1).size(), 3u);  // A, B and C
  ASSERT_TRUE(process_query_row(*engine, 1001, 1, false));
  ASSERT_TRUE(process_query_row(*engine, 1002, 1, false));
  EXPECT_EQ(order_field("A", "action"), "*") << "the choice is not complete yet";
  EXPECT_TRUE(stored(1).at(0).selected);
  EXPECT_FALSE(process_query_row(*engine, 1009, 1, false)) << "no such row";
  ASSERT_TRUE(process_query_row(*engine, 1003, 1, true));
  for (const char* o : {"A", "B", "C"}) {
    SCOPED_TRACE(o);
    EXPECT_EQ(order_field(o, "status"), "SENDING") << listed();
    EXPECT_EQ(order_field(o, "action"), "A");
    // C had machine 0, so being sent also assigns it to the machine that chose it.
    EXPECT_EQ(order_field(o, "machine"), "1");
  }
  // The result rows are dropped once the choice has been carried out.
  EXPECT_TRUE(stored(1).empty());
}

TEST_F(OrderChoice, AGroupedRowSendsEveryOrderOfItNextInTheSequence) {
  plant(9, 1);
  orders();
  // A finished order with sequence 9 sets the mark that new orders must go above, so A gets 10 and
  // B a higher number.
  order(9, "Z", "DONE", 1, 10, {{"sequence", N(9)}});
  up();
  pick("MATERIAL:FOOTAGE:");
  ASSERT_TRUE(process_query_row(*engine, 1001, 1, true));  // GALV26: A and B
  EXPECT_EQ(order_field("A", "sequence"), "10") << "one above the DONE order's 9";
  EXPECT_GT(std::stod(order_field("B", "sequence")), 10);
  EXPECT_EQ(order_field("C", "status"), "UNSCHED") << "the other row's";
}

TEST_F(OrderChoice, AnOrderUnderAnotherUsersEditLockIsSkippedWith10113) {
  // Lives to the end of the test, so the owner of the lock is still signed on when the row is
  // chosen.
  frame::testing::SignedOnElsewhere bob_runs(data_ + "/", "SHOP9 # bob", 'L');
  ASSERT_TRUE(bob_runs.signed_on());
  {
    // The station is gone when the inner block ends, yet the edit lock set through it must still
    // hold B back. A, in the same grouped row, goes out regardless.
    frame::testing::Station bob(data_ + "/", "SHOP9 # bob");
    ASSERT_TRUE(frame::EditOnOrder(bob.p, bob.session, "B", "GALV26", "PANEL", false, false));
  }
  plant(10, 1);
  orders();
  up();
  pick("MATERIAL:FOOTAGE:");
  ASSERT_TRUE(process_query_row(*engine, 1001, 1, true));
  EXPECT_EQ(order_field("A", "status"), "SENDING");
  EXPECT_EQ(order_field("B", "status"), "SCHED");
  EXPECT_EQ(order_field("B", "action"), "*");
  EXPECT_NE(listed().find(frame::translatemessage(10113, {"B", "GALV26", "PANEL", "SHOP9 # bob"})), std::string::npos)
      << listed();
}

TEST_F(OrderChoice, AnOrderTheSchedulerDoesNotTakeUpGetsItsRowBack) {
  plant(11, 1);
  orders();
  up();
  // B gets a pending action "C" before the pick. It is still listed and chosen with A, but its
  // status, machine and blank date must read afterwards as they did before.
  frame::TableUse s(program, session, "schedule");
  for (s->goTop(); !s->eof(); s->skip())
    if (text::trim(s->field("order").asText()) == "B") s->replace("action", T("C"));  // a change still pending
  pick("MATERIAL:FOOTAGE:");
  ASSERT_TRUE(process_query_row(*engine, 1001, 1, true));
  EXPECT_EQ(order_field("A", "status"), "SENDING");
  EXPECT_EQ(order_field("B", "status"), "SCHED") << "not left SENDING";
  EXPECT_EQ(order_field("B", "machine"), "1");
  EXPECT_EQ(order_field("B", "date"), "/  /") << "no date, as before";
}

TEST_F(OrderChoice, AChosenRowChainsTheNextListWhoseOwnFilterDecidesWhatIsSent) {
  plant(12, 1);
  orders();
  // The chained item accepts SEQD orders, while the first pick also lets SCHED and UNSCHED
  // through. B, which is SCHED, is the order the two filters disagree on.
  item(20, "Orders of the material", 2, "ORDERS",
       {{"permanent", L(false)}, {"flds2send", T("ORDER:FOOTAGE:")}, {"statusfilt", T("SEQD")}});
  up();
  pick("MATERIAL:FOOTAGE:", "SEQD:SCHED:UNSCHED", {{"nextlist", N(20)}});
  // With a `nextlist` a choice sends no order. It puts the chosen orders, A and B, into the next
  // list.
  ASSERT_TRUE(process_query_row(*engine, 1001, 1, true));
  std::vector<std::string> shown;
  for (const auto& r : results[0].rows()) shown.push_back(text::trim(r.values.at(0)) + "/" + text::trim(r.values.at(1)));
  EXPECT_EQ(shown, (std::vector<std::string>{"A/80", "B/50"})) << "the chained list shows every chosen order";
  EXPECT_EQ(order_field("A", "status"), "SEQD") << "nothing sent yet";
  // The new list counts its rows from 1001 again, so 1001 is now A and 1002 is B.
  ASSERT_TRUE(process_query_row(*engine, 1001, 1, false));
  ASSERT_TRUE(process_query_row(*engine, 1002, 1, true));
  EXPECT_EQ(order_field("A", "status"), "SENDING");
  EXPECT_EQ(order_field("B", "status"), "SCHED") << "the next list's own filter leaves it out";
}

// The choice itself is still accepted with true, but with item 77 nowhere in the menu the orders
// are left as they were and are not sent instead.
TEST_F(OrderChoice, AMissingNextListWarns10300) {
  plant(13, 1);
  orders();
  up();
  pick("MATERIAL:", "SEQD", {{"nextlist", N(77)}});
  ASSERT_TRUE(process_query_row(*engine, 1001, 1, true));
  EXPECT_NE(listed().find(frame::translatemessage(10300)), std::string::npos) << listed();
  EXPECT_EQ(order_field("A", "status"), "SEQD");
}

// The result-list commands themselves.
class QueryCommandsTest : public QueryTest {
 protected:
  // Built on the first call, so a test can plant its controller beforehand. The engine is started
  // and the query list locked before any command can go out, and later calls return the same
  // object.
  QueryCommands& commands() {
    if (!link_) {
      up();
      orders::Controller(*engine, 1, 3.29).lock_controller("Lock", "QUERYLST");
      link_ = std::make_unique<labels::EngineLink>(*engine, 1);
      q_ = std::make_unique<QueryCommands>(*link_);
    }
    return *q_;
  }
  // `q_` works through `*link_` and is declared after it, so it is destroyed first.
  std::unique_ptr<labels::EngineLink> link_;
  std::unique_ptr<QueryCommands> q_;
};

// A controller that removes one row per clear needs as many tries as it has rows. Nine rows take
// nine tries and give "0"; ten rows are gone with the tenth, which still answers "9", as do
// twelve, where two are left.
TEST_F(QueryCommandsTest, AClearThatNeedsItsTenthTryAnswers9) {
  plant(14, 1);
  QueryCommands& q = commands();
  const struct {
    int rows;
    std::string result;
  } cases[] = {{12, "9"}, {10, "9"}, {9, "0"}};
  results[0].clear_takes(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    // Lifts the limit of one row per clear, so that rows left by the case before go in one call
    // and each case starts from an empty list.
    results[0].clear_takes(-1);
    ASSERT_EQ(q.zap_query(), "0");
    results[0].clear_takes(1);
    ASSERT_EQ(q.create_query_header("C", "011" "5$LOrder$", 1), "0");
    for (int r = 1; r <= c.rows; ++r)
      ASSERT_EQ(q.create_query_detail("C+" + std::to_string(1000 + r) + "$", "x$", 1, r), "0");
    const size_t before = starting(results[0].commands(), "QX").size();
    EXPECT_EQ(q.zap_query(), c.result);
    // The command log keeps growing through the cases, so the clears are counted as a difference.
    // More than ten are not sent.
    EXPECT_EQ(starting(results[0].commands(), "QX").size() - before, static_cast<size_t>(std::min(c.rows, 10)));
  }
}

// A lost reply does not tell whether the create arrived, so the list is asked with a bare "QH"
// first. The first create is found there and not repeated; the second is missing and goes out
// again. Sending blindly could add a column twice.
TEST_F(QueryCommandsTest, ALostCreateIsAskedAfterAndSentAgainOnlyWhenItDidNotArrive) {
  plant(15, 1);
  QueryCommands& q = commands();
  ASSERT_EQ(q.zap_query(), "0");
  results[0].lose_reply_after_change(1);
  EXPECT_EQ(q.create_query_header("C", "011" "5$LOrder$", 1), "0");
  results[0].time_out(1, "QHA");
  EXPECT_EQ(q.create_query_header("A", "5$RFeet$", 2), "0");
  EXPECT_EQ(starting(results[0].commands(), "QH"),
            (std::vector<std::string>{"QHC0115$LOrder$", "QH", "QHA5$RFeet$", "QH", "QHA5$RFeet$"}));
  EXPECT_EQ(results[0].columns().size(), 2u);
}

TEST_F(QueryCommandsTest, AReplyOfAnotherLengthTakesTheControllerOffLine) {
  plant(16, 1);
  QueryCommands& q = commands();
  // A reply has 14 characters of data here, so one too short and one too long are tried.
  for (const std::string& data : {std::string(13, '0'), std::string(15, '0')}) {
    SCOPED_TRACE(data.size());
    // The case before left the unit off line, and this brings it back for the next.
    unit(1).Err_Count = 0;
    results[0].reply_with(data, 1, "QD");
    EXPECT_EQ(q.create_query_detail("C+1001$", "x$", 1, 1), "");
    EXPECT_GE(unit(1).Err_Count, engine->Max_Err_Count);
  }
}

TEST_F(QueryCommandsTest, ACreateAnsweredWithTheWrongIndexForEverIsBounded) {
  plant(17, 1);
  QueryCommands& q = commands();
  // The reply is well formed but names column 5 when column 1 was created, so asking again cannot
  // settle it. It is repeated 100 times, far beyond the 20 commands allowed, so that the engine's
  // own limit must end the loop.
  results[0].reply_with("05000000000000", 100, "QH");  // always column 5, result "0"
  EXPECT_EQ(q.create_query_header("C", "011" "5$LOrder$", 1), "");
  EXPECT_LE(starting(results[0].commands(), "QH").size(), 20u);
  EXPECT_GE(unit(1).Err_Count, engine->Max_Err_Count);
}

}  // namespace vy::lists::testing
