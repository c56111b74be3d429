/*
 * Checks how production records are booked on orders and items. Each database test writes small
 * tables, puts a record into the history, runs matchitems or getqclistinfo on it and reads the
 * tables back. The matching tests share the engine's session, in which the `poll` row of
 * controller 205 has to be current before each match, so helpers that close the session to read a
 * table open that row again. Item lengths and record footage are in inches, order footage in feet:
 * 5 pieces of 120 are 600 inches and book 50 feet. The last test calls a plain function and needs
 * no tables.
 */
#include "production/matching.h"

#include "production/production_fixture.h"

namespace vy::production::testing {
namespace {

// The helpers' defaults agree with each other: orders and records share material MAT, product code
// PC and machine 205, and items and records share bundle 1. A test therefore names just the fields
// whose effect it checks.
class Matching : public ProductionTest {
 protected:
  // The controller 205 at `level`, its `poll` row current in the engine's session.
  void controller_at(double level, double presses = 0, bool flip = false) {
    // `shftft` starts at 0, so what a test reads there after one match is the footage of that
    // record alone.
    controller(205, true,
               {{"uart_ver", Value::number(level)}, {"presses", Value::number(presses)},
                {"flipoptn", Value::logical(flip)}, {"shftft", Value::number(0)}});
    machine_row("PC");
    table::WorkArea& poll = session.use(data_ + "/poll.dbf");
    poll.setOrder("machine");
    ASSERT_TRUE(poll.seek(Value::number(205)));
  }
  void machine_row(const std::string& pcode, double holespace = 0) {
    row("machine", {{"machine", Value::number(205)}, {"pcode", Value::text(pcode)},
                    {"holespace", Value::number(holespace)}, {"machid", Value::number(7)}});
  }
  void order(double ordid, const std::string& name, double footage = 100, const std::string& ordertype = "") {
    row("schedule", {{"ordid", Value::number(ordid)}, {"order", Value::text(name)}, {"material", Value::text("MAT")},
                     {"pcode", Value::text("PC")}, {"machine", Value::number(205)},
                     {"status", Value::text("MACHINE")}, {"footage", Value::number(footage)},
                     {"ordertype", Value::text(ordertype)}});
  }
  void item(double ordid, double itmid, double qty, double length, const std::string& address = "",
            Values more = {}) {
    // The defaults go in front of the caller's values. A field given in both, such as `bundle`, is
    // then in the list twice with the caller's value last, and the tests that pass their own
    // bundle rely on that one being kept.
    more.insert(more.begin(), {{"ordid", Value::number(ordid)}, {"itmid", Value::number(itmid)},
                             {"item_id", Value::text("IT" + expr::numberText(itmid))}, {"qty", Value::number(qty)},
                             {"length", Value::number(length)}, {"address", Value::text(address)},
                             {"bundle", Value::number(1)}});
    row("items", more);
  }
  Values record(const std::string& order_name, double qty, double length, const std::string& address = "",
                Values more = {}) {
    // The footage is worked out from the arguments, so 5 pieces of 120 carry 600. A scrap record
    // has quantity 0 and would carry 0, which is why the scrap tests pass their own footage in
    // `more`.
    Values v = {{"type", Value::text("1")},          {"date", Value::date(Date::fromYmd(2026, 3, 10))},
                {"time", Value::text("08:15:30")},  {"machine", Value::number(205)},
                {"order", Value::text(order_name)}, {"material", Value::text("MAT")},
                {"pcode", Value::text("PC")},       {"bundle", Value::number(1)},
                {"qty", Value::number(qty)},        {"length", Value::number(length)},
                {"pattern", Value::text("000")},    {"option", Value::text("R")},
                {"address", Value::text(address)},  {"footage", Value::number(qty * length)}};
    for (auto& m : more) {
      auto it = std::find_if(v.begin(), v.end(), [&](const auto& p) { return p.first == m.first; });
      // A field that is already there is replaced in place, so unlike in item() no name occurs
      // twice; other fields are added at the end.
      if (it != v.end()) it->second = m.second;
      else v.push_back(m);
    }
    return v;
  }
  // Stores the record as a history row and matches it at once. The return value tells the order's
  // state: -1 when this record is the first footage booked on it, 1 when it is done and returns
  // are exported, else 0. Results go to a local that is thrown away unless the caller passes its
  // own.
  double match(const Values& rec, MatchResults* results = nullptr, const std::string& sci = {}) {
    history_row(rec);
    MatchResults r;
    MatchInput in;
    in.scilength = sci;
    in.status_start = at(2026, 3, 10, 7, 0);
    const double result = matchitems(*engine, results ? *results : r, in);
    return result;
  }
  // Gives each item as itmid, qdone and complete in the order the rows were written, for example
  // "11|5|.T. 12|0|.F.". Closing the session also closes `poll`, so the row is found again before
  // returning and a test can go straight on to its next match.
  std::string items_state() {
    session.closeAll();
    std::string s;
    for (const std::string& r : rows("items", {"itmid", "qdone", "complete"})) s += (s.empty() ? "" : " ") + r;
    reopen_poll();
    return s;
  }
  // Repeats the open, index and seek steps of controller_at() without writing rows. A test that
  // calls session.closeAll() itself has to call this before it matches again.
  void reopen_poll() {
    table::WorkArea& poll = session.use(data_ + "/poll.dbf");
    poll.setOrder("machine");
    poll.seek(Value::number(205));
  }
  std::vector<std::string> errors() {
    session.closeAll();
    auto r = rows("error", {"error", "desc"});
    reopen_poll();
    return r;
  }
};

TEST_F(Matching, ByAddressAmongOrdersThatShareIt) {
  make_engine();
  controller_at(3.0);
  order(2, "OTHER");
  // Item 21 agrees with the record in address, quantity and length, so only the order's name can
  // lead to item 11. The state checked below shows 21 still at 0.
  item(2, 21, 5, 120, "00012");  // the same address in another order, found first in the index
  order(1, "ORD");
  item(1, 11, 5, 120, "00012");
  item(1, 12, 5, 60, "00013");
  MatchResults r;
  EXPECT_EQ(match(record("ORD", 5, 120, "00012"), &r), -1) << "the order's first footage";
  EXPECT_EQ(text::trim(r.item_id), "IT11");
  EXPECT_EQ(r.item_length, 120);
  EXPECT_EQ(items_state(), "21|0|.F. 11|5|.T. 12|0|.F.");
  session.closeAll();
  EXPECT_EQ(rows("schedule", {"ordid", "foots_used", "status"}), (std::vector<std::string>{"2|0|MACHINE", "1|50|MACHINE"}));
  EXPECT_EQ(rows("poll", {"shftft", "av_rate"}), std::vector<std::string>{"50|0.83"}) << "50 ft in the 75 minutes since 07:00";
  reopen_poll();
  // The order already has 50 feet used from the first record, so the result is 0 although item 12
  // gets its first pieces here.
  EXPECT_EQ(match(record("ORD", 3, 60, "00013")), 0) << "booked before: no start again";
}

// The two records book 50 and 25 feet, just the 75 ordered. Item 13 has option P and stays
// incomplete, yet the order becomes DONE: such an item must not hold an order open.
TEST_F(Matching, TheLastItemCompletesTheOrder) {
  make_engine();
  controller_at(3.0);
  order(1, "ORD", 75);
  item(1, 11, 5, 120, "00012");
  item(1, 12, 5, 60, "00013");
  item(1, 13, 9, 10, "00014", {{"option", Value::text("P")}});  // bought in, never produced
  engine->track.returnorders = engine->track.Export = true;
  engine->exporthandle = prodout();
  match(record("ORD", 5, 120, "00012"));
  clock.set(at(2026, 3, 10, 9, 0));
  // The record is dated a day before the clock to tell the two sources apart. The order's
  // `comp_date` follows the record, 03/09, while `lastdate` and the item's `done_date` follow the
  // clock, 03/10.
  EXPECT_EQ(match(record("ORD", 5, 60, "00013", {{"date", Value::date(Date::fromYmd(2026, 3, 9))}})), 1)
      << "done, and returns are exported";
  session.closeAll();
  EXPECT_EQ(rows("schedule", {"status", "comp_date", "foots_used", "lastdate"}),
            std::vector<std::string>{"DONE|03/09/2026|75|03/10/2026 09:00:00 AM"});
  EXPECT_EQ(rows("items", {"itmid", "complete", "pattern", "done_date"}),
            (std::vector<std::string>{"11|.T.|0|03/10/2026", "12|.T.|0|03/10/2026", "13|.F.|0|/  /"}));
  EXPECT_TRUE(rows("error", {"error"}).empty());
}

// Each case has two items of one order with the same quantity and length and no address, so the
// match must use the fields named in the case. The look-alike is written first: a key that left
// out the deciding field could stop at item 1 and report IT1 instead of IT2.
TEST_F(Matching, KeyCases) {
  struct Case {
    const char* name;
    double level, presses;
    const char* ordertype;
    Values wanted, other, rec;  // item fields of the item to match and of its look-alike; record fields
  };
  const Value b2 = Value::number(2);
  const std::vector<Case> cases = {
      {"A 1.11", 1.11, 0, "", {{"kelmpattrn", Value::text("007")}}, {{"kelmpattrn", Value::text("005")}},
       {{"pattern", Value::text("007")}, {"item_id", Value::text("IT2")}}},
      {"B punching", 3.0, 2, "", {{"pattern", Value::number(7)}}, {{"pattern", Value::number(5)}},
       {{"pattern", Value::text("007")}}},
      {"C punching holes", 3.0, 2, "H", {{"holecount", Value::number(4)}, {"offset", Value::number(1.5)}, {"pattern", Value::number(7)}},
       {{"holecount", Value::number(4)}, {"offset", Value::number(1.5)}, {"pattern", Value::number(5)}},
       {{"holecount", Value::number(4)}, {"offset", Value::number(1.5)}, {"pattern", Value::text("007")}}},
      {"D length", 3.0, 0, "", {{"bundle", b2}}, {}, {{"bundle", b2}}},
      {"E holes", 3.0, 0, "H", {{"holecount", Value::number(4)}, {"offset", Value::number(1.5)}},
       {{"holecount", Value::number(3)}, {"offset", Value::number(1.5)}},
       {{"holecount", Value::number(4)}, {"offset", Value::number(1.5)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The engine's session may still hold the tables of the previous case, and zap() runs on a
    // table opened exclusively, so everything is closed first. Emptying the tables lets each case
    // use order 1 and items 1 and 2 again.
    session.closeAll();
    for (const char* t : {"poll", "machine", "schedule", "items", "error"}) {
      table::Session s;
      s.use(data_ + "/" + t + ".dbf", {.exclusive = true}).zap();
    }
    make_engine();
    controller_at(c.level, c.presses);
    order(1, "ORD", 100, c.ordertype);
    item(1, 1, 5, 120, "", c.other);
    item(1, 2, 5, 120, "", c.wanted);
    MatchResults r;
    match(record("ORD", 5, 120, "", c.rec), &r);
    EXPECT_EQ(text::trim(r.item_id), "IT2");
  }
}

// Below level 2.0 a record carries no product code and the order's machine row is not needed:
// the order is found by order and material on the record's machine (with SET EXACT on, as
// the program runs), the item by bundle and length.
TEST_F(Matching, BelowLevel2ByBundleAndLengthWithoutAMachineRow) {
  struct Case {
    double level;
    const char* order_pcode;
    const char* record_pcode;
  };
  // The product codes differ between order and record in two of the cases, once with only the
  // order having one and once with only the record. Neither may keep the order from being found.
  const Case cases[] = {{1.99, "", ""}, {1.99, "PC9", ""}, {1.5, "", "PC"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.level) + " order pcode '" + c.order_pcode + "'");
    session.closeAll();
    for (const char* t : {"poll", "machine", "schedule", "items", "error"}) {
      table::Session s;
      s.use(data_ + "/" + t + ".dbf", {.exclusive = true}).zap();
    }
    make_engine();
    session.settings().exact = true;
    // Calls controller() directly because controller_at() would also write the machine row that
    // this test has to do without.
    controller(205, true, {{"uart_ver", Value::number(c.level)}, {"shftft", Value::number(0)}});
    table::WorkArea& poll = session.use(data_ + "/poll.dbf");
    poll.setOrder("machine");
    ASSERT_TRUE(poll.seek(Value::number(205)));
    row("schedule", {{"ordid", Value::number(1)}, {"order", Value::text("RC1")}, {"material", Value::text("GALV26")},
                     {"pcode", Value::text(c.order_pcode)}, {"machine", Value::number(205)},
                     {"status", Value::text("MACHINE")}, {"footage", Value::number(20)}});
    item(1, 11, 2, 120);
    item(1, 12, 3, 96);
    MatchResults r;
    // 2 pieces of 120 are 240 inches, or 20 feet, which is all the order asks for. It still stays
    // at MACHINE because item 12 is open; the second record completes that item and makes the
    // order DONE.
    EXPECT_EQ(match(record("RC1", 2, 120, "", {{"material", Value::text("GALV26")}, {"pcode", Value::text(c.record_pcode)}}), &r),
              -1);
    EXPECT_EQ(text::trim(r.item_id), "IT11");
    EXPECT_EQ(items_state(), "11|2|.T. 12|0|.F.");
    session.closeAll();
    EXPECT_EQ(rows("schedule", {"status"}), std::vector<std::string>{"MACHINE"}) << "one item is still open";
    reopen_poll();
    match(record("RC1", 3, 96, "", {{"material", Value::text("GALV26")}, {"pcode", Value::text(c.record_pcode)}}));
    EXPECT_EQ(items_state(), "11|2|.T. 12|3|.T.");
    session.closeAll();
    EXPECT_EQ(rows("schedule", {"status"}), std::vector<std::string>{"DONE"});
  }
}

// No item has the record's bundle 9, so a search by bundle and length finds nothing. The length
// alone then decides: 120 leads to item 12, past item 11 with 96.
TEST_F(Matching, ABundleChangedAtTheControllerMatchesInTheSecondPass) {
  make_engine();
  controller_at(3.0);
  order(1, "ORD");
  item(1, 11, 5, 96);
  item(1, 12, 5, 120);
  MatchResults r;
  match(record("ORD", 2, 120, "", {{"bundle", Value::number(9)}}), &r);
  EXPECT_EQ(text::trim(r.item_id), "IT12");
}

TEST_F(Matching, ACompleteItemGivesWayToAnOpenOneWithTheSameKey) {
  make_engine();
  engine->Check_Production = true;
  controller_at(3.0);
  // 1000 feet are far more than the two records' 50 feet each, so the order is not used up and the
  // only error row is the one for overproduction.
  order(1, "ORD", 1000);
  item(1, 11, 5, 120, "", {{"qdone", Value::number(5)}, {"complete", Value::logical(true)}});
  item(1, 12, 5, 120);
  match(record("ORD", 5, 120));
  EXPECT_EQ(items_state(), "11|5|.T. 12|5|.T.");
  // Now no open item is left for this key. The pieces are still counted, on item 11, which goes
  // from 5 to 10 of 5 wanted and gets the OVERPRODUCED row.
  match(record("ORD", 5, 120));
  EXPECT_EQ(items_state(), "11|10|.T. 12|5|.T.") << "both complete: the first takes it";
  EXPECT_EQ(errors(), std::vector<std::string>{"OVERPRODUCED|03/10/2026 08:15:30 IT11" + std::string(18, ' ') +
                                               "   1  5000R   120.000"});
}

// The record's length 10.126 differs from the item's 10.125, so matching by length fails, as the
// 3.28 pass shows. At 3.29 the record also brings "1.0125000E+01", whose digits agree with the
// start of the item's "1.0125000000E+01", and the item is found.
TEST_F(Matching, ScientificDigitsFromLevel329) {
  for (double level : {3.29, 3.28}) {
    SCOPED_TRACE(level);
    session.closeAll();
    for (const char* t : {"poll", "machine", "schedule", "items"}) {
      table::Session s;
      s.use(data_ + "/" + t + ".dbf", {.exclusive = true}).zap();
    }
    make_engine();
    controller_at(level);
    order(1, "ORD");
    item(1, 11, 5, 10.125);
    MatchResults r;
    match(record("ORD", 1, 10.126), &r, level >= 3.29 ? "1.0125000E+01" : "");
    EXPECT_EQ(text::trim(r.item_id), level >= 3.29 ? "IT11" : "") << "the leading digits match, the lengths do not";
  }
  EXPECT_EQ(sci10(10.125), "1.0125000000E+01");
}

// One record for each way a match can go wrong. An address that fits books the item even with
// another length and reports both lengths; an unknown address with an unknown length finds no
// item; an unknown order name ends the search before items matter. The texts are compared blank
// for blank, so column widths count.
TEST_F(Matching, ErrorRowTexts) {
  make_engine();
  engine->Check_Production = true;
  controller_at(3.0);
  order(1, "ORD");
  item(1, 11, 5, 120, "00012");
  match(record("ORD", 5, 121, "00012"));  // by address, with another length
  match(record("ORD", 5, 99, "00077"));   // nothing of that length
  match(record("NONE", 5, 99));
  EXPECT_EQ(errors(),
            (std::vector<std::string>{
                "ITEM LENGTH ERROR|03/10/2026 08:15:30   1    5000R   121.000   0   0.000 00012       1       1      11"
                "    120.000",
                "NO ITEM MATCH|03/10/2026 08:15:30   1  5000R    99.000   0   0.000 00077       1",
                "NO ORDER MATCH|03/10/2026 08:15:30   1  5000R    99.000   0   0.000       0000000"}));
}

// One piece of 120 is 10 feet and uses up the whole order, while item 12 still wants 2 pieces.
// Footage and items then disagree about whether the order is done, and that is what the error row
// reports.
TEST_F(Matching, AnOrderUsedUpWithItemsOpenGivesADoneError) {
  make_engine();
  controller_at(3.0);
  order(1, "ORD", 10);
  item(1, 11, 1, 120, "00011");
  item(1, 12, 2, 60, "00012");
  match(record("ORD", 1, 120, "00011"));
  EXPECT_EQ(errors(), std::vector<std::string>{"DONE ERROR|03/10/2026 08:15:30   1   -2000R   120.000   0   0.000 "
                                               "00011       1       1      12     10     10"});
}

// No order exists here, so the speed comes from the length table of key 7. 150 lies halfway
// between 100 and 200, so the speed lies halfway between 50 and 100, at 75. The item length falls
// back to the record's own.
TEST_F(Matching, ARecordWithoutItemTakesTheSpeedOfItsProductCode) {
  make_engine();
  controller_at(3.0);  // its product code PC has the speed key 7
  row("pcdelnth", {{"machid", Value::number(7)}, {"length", Value::number(100)}, {"ft_minutes", Value::number(50)}});
  row("pcdelnth", {{"machid", Value::number(7)}, {"length", Value::number(200)}, {"ft_minutes", Value::number(100)}});
  MatchResults r;
  match(record("NONE", 1, 150), &r);
  EXPECT_EQ(r.target_speed, 75);
  EXPECT_EQ(r.item_length, 150);
}

// The start is told by the first footage booked on the order, not by the first record that names
// it. The two records of length 99 match no item and book nothing, so -1 is still to come when 120
// arrives.
TEST_F(Matching, UnmatchedProductionOnAnUnbookedOrderTellsItsStartOnce) {
  make_engine();
  controller_at(3.0);
  order(1, "ORD");
  item(1, 11, 5, 120);
  EXPECT_EQ(match(record("ORD", 5, 99)), 0) << "nothing booked: no start yet";
  EXPECT_EQ(match(record("ORD", 5, 99)), 0);
  EXPECT_EQ(match(record("ORD", 1, 120)), -1) << "the first booked footage";
  EXPECT_EQ(match(record("ORD", 1, 120)), 0);
}

TEST_F(Matching, ScrapRecordsLowerTheItemQuantity) {
  make_engine();
  controller_at(3.0);
  order(1, "ORD");
  item(1, 11, 5, 120, "00012");
  // 250 inches hold two whole lengths of 120, and the remaining 10 count for nothing. The item's
  // wanted quantity drops from 5 to 3 and `qdone` stays 0, since no good piece was made.
  match(record("ORD", 0, 120, "00012", {{"bundle", Value::number(905)}, {"footage", Value::number(250)}}));
  session.closeAll();
  EXPECT_EQ(rows("items", {"qty", "qdone"}), std::vector<std::string>{"3|0"}) << "two whole lengths in 250 in";
}

TEST_F(Matching, AScrapRecordCountsTheLengthsOfItsFootageAsTheRowKeepsThem) {
  make_engine();
  controller_at(3.0);
  order(1, "ORD");
  struct Case {
    double length, footage, qty_left;  // of 10 pieces
  };
  // In binary floating point 0.7 / 0.1 comes out just below 7, and plain truncation would take off
  // 6 pieces instead of 7. The last case guards the other side: 30.29 is really short of three
  // lengths of 10.1, so it counts as 2 and leaves 8.
  const Case cases[] = {{10.1, 30.3, 7}, {33.3, 99.9, 7}, {0.1, 0.7, 3}, {10.1, 30.29, 8}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Each case has its own address, "00020" to "00023", so its record reaches its own item within
    // the one order.
    const std::string address = "0002" + std::to_string(i);
    item(1, 21 + static_cast<double>(i), 10, cases[i].length, address);
    match(record("ORD", 0, cases[i].length, address,
                 {{"bundle", Value::number(905)}, {"footage", Value::number(cases[i].footage)}}));
  }
  session.closeAll();
  EXPECT_EQ(rows("items", {"qty"}), (std::vector<std::string>{"7", "7", "3", "8"}));
}

TEST_F(Matching, ShippingRowsOnePerItem) {
  make_engine();
  engine->track.createships = true;
  controller_at(3.0);
  row("material", {{"material", Value::text("MAT")}, {"lb_ft", Value::number(1.25)}});
  order(1, "ORD", 1000);
  item(1, 11, 1, 120, "00011");
  // Two items share the id 0 and must still get a row each, so the id alone can't decide which
  // shipping row to rewrite. Item 11 is produced twice and keeps one row with `qdone` 2.
  item(1, 0, 1, 60, "00012", {{"pattern", Value::number(7)}});  // items without an id
  item(1, 0, 1, 30, "00013");
  for (const char* a : {"00011", "00011", "00012", "00013"}) {
    const double len = std::string(a) == "00011" ? 120 : std::string(a) == "00012" ? 60 : 30;
    match(record("ORD", 1, len, a));
  }
  session.closeAll();
  EXPECT_EQ(rows("shipinfo", {"itmid", "qdone", "length", "pattern", "lb_ft", "order", "prodtime"}),
            (std::vector<std::string>{"11|2|120|0|1.25|ORD|08:00:00 AM", "0|1|60|7|1.25|ORD|08:00:00 AM",
                                      "0|1|30|0|1.25|ORD|08:00:00 AM"}))
      << "the same item's row rewritten; the pattern as it was before completion";
}

// The answer record carries little more than an address, and items of two orders have it. Only
// order 2 is marked `incontrlr`, so its names and item 21 are filled in, although the other order
// and item were written first.
TEST_F(Matching, AQcAnswerTakesTheOrderOfTheItemAtItsAddress) {
  make_engine();
  controller_at(3.0);
  order(1, "NOTIN");
  item(1, 11, 1, 120, "00012");
  row("schedule", {{"ordid", Value::number(2)}, {"order", Value::text("INCTRL")}, {"material", Value::text("M2")},
                   {"pcode", Value::text("P2")}, {"incontrlr", Value::logical(true)}, {"custname", Value::text("ACME")}});
  item(2, 21, 1, 120, "00012", {{"bundle", Value::number(4)}});
  history_row({{"type", Value::text("C")}, {"address", Value::text("00012")}, {"listtext", Value::text("Q1")}});
  getqclistinfo(*engine);
  session.closeAll();
  EXPECT_EQ(rows("HISTORY/PRD202603101.DBF", {"order", "material", "pcode", "custname", "item_id", "bundle", "listtext"}),
            std::vector<std::string>{"INCTRL|M2|P2|ACME|IT21|4|Q1"});
}

}  // namespace
}  // namespace vy::production::testing

namespace vy::production::testing {
namespace {

// Both conditions must hold: option A and a pattern that is neither empty nor all zeros. Blanks
// around either value don't count, so " A " with "12 " is doubled.
TEST(DoubledLength, OptionAWithAPatternOnlyAndZerosAreNone) {
  struct Case {
    std::string option, pattern;
    bool doubled;
  };
  for (const Case& c : std::vector<Case>{{"A", "000", false}, {"A", "0", false}, {"A", "", false}, {"A", "007", true},
                                         {" A ", "12 ", true}, {"R", "007", false}})
    EXPECT_EQ(doubled_length(c.option, c.pattern), c.doubled) << c.option << "/" << c.pattern;
}

}  // namespace
}  // namespace vy::production::testing
