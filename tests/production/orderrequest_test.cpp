/*
 * Order requests are run here against a simulated controller reached over TCP, and outcomes are
 * read from the tables on disk, from the engine's poll and pending state, and from the orders held
 * in the simulated order memory. A test writes its orders, kits or parts as table rows, then
 * line() brings up controller 1 with the settings under test, and request() runs the request
 * directly. Placeholders on the controller and a refused lock are set up between those two calls.
 * The table helpers read through a session of their own, after closing the fixture's.
 */
#include "production/orderrequest.h"

#include <gmock/gmock.h>

#include <map>

#include "controller-sim/order_memory.h"
#include "link/port_fixture.h"
#include "orders/exchange.h"
#include "orders/scheduler.h"
#include "support/freeport.h"

namespace vy::production::testing {
namespace {

using ::testing::HasSubstr;
using Row = std::vector<std::pair<std::string, Value>>;

Value T(const std::string& s) { return Value::text(s); }
Value N(double n) { return Value::number(n); }
Value L(bool b) { return Value::logical(b); }

// Machine 1 on a simulated controller whose order memory the tests read, each test at an
// address of its own (127.49.1.N).
class Requests : public link::testing::PortTest {
 protected:
  // machid 5 ties the machine row to its pcdelnth row. PC1 in the machine row matters to the part
  // test, where neither the request nor the part row names a product code.
  void SetUp() override {
    ini("[Vy_Comm]\r\nPing_Wait=99999\r\n");
    row("machine", {{"machine", N(1)}, {"pcode", T("PC1")}, {"machid", N(5)}});
    row("pcdelnth", {{"machid", N(5)}, {"length", N(0)}, {"ft_minutes", N(100)}});
  }
  // The order memory is attached and the simulator is running before start() is called. The
  // defaults are inserted in front of `more`, so the caller's fields come last in the controller's
  // row.
  void line(int host, Row more = {}) {
    const std::string address = "127.49.1." + std::to_string(host);
    memory.attach(sim);
    vy::test_support::serve_tcp(sim, address);
    sim.start();
    commport("Line", address, "", false);
    // Its parts need no punch pattern.
    more.insert(more.begin(), {{"commname", T("Line")}, {"uart_ver", N(3.29)}, {"last_patt", N(974)},
                               {"curmater", T("MAT")}, {"machdesc", T("Line 1")}, {"nopnchprts", L(true)}});
    controller(1, true, more);
    start();
    engine->Std_Timeout = 200;
    engine->comm_run_type = "HIDDEN";
    // The shortfall test runs check_order_requests from this job table by name, so the jobs have
    // to be registered before a test body goes on.
    register_request_jobs(jobs);
    orders::register_scheduler_jobs(jobs);
  }
  // Writes one schedule row and its single item. Footage is in feet and item length in inches:
  // order(1, 1, 60) gives O1 with item 10, one piece of 720 inches, so both tables agree on the
  // footage. `more` is appended after the defaults, which is how tests give another status or
  // machine.
  void order(double ordid, double sequence, double footage, Row more = {}) {
    Row r{{"ordid", N(ordid)},     {"order", T("O" + std::to_string(static_cast<int>(ordid)))},
          {"material", T("MAT")},  {"pcode", T("PC1")},
          {"machine", N(1)},       {"sequence", N(sequence)},
          {"status", T("SEQD")},   {"action", T("*")},
          {"completed", L(true)},  {"footage", N(footage)},
          {"date", Value::date(Date::fromYmd(2026, 3, 9))}};
    r.insert(r.end(), more.begin(), more.end());
    row("schedule", r);
    row("items", {{"ordid", N(ordid)}, {"itmid", N(ordid * 10)}, {"qty", N(1)}, {"length", N(footage * 12)},
                  {"action", T("*")}, {"completed", L(true)}, {"sequence", N(1)}});
  }
  // The 1 is the controller that line() sets up. A blank material or product code leaves that key
  // out of the request.
  void request(const std::string& order, const std::string& material = "", const std::string& pcode = "") {
    process_order_request(*engine, order, material, 1, pcode);
  }
  // Field -> text of each row of a table.
  std::vector<std::map<std::string, std::string>> all(const std::string& table) {
    // The fixture's session is closed before the table is opened in a second one, so a work area
    // taken from `session` does not outlast a call to all().
    session.closeAll();
    table::Session s;
    table::WorkArea& a = s.use(data_ + "/" + table + ".dbf");
    std::vector<std::map<std::string, std::string>> out;
    for (a.goTop(); !a.eof(); a.skip()) {
      std::map<std::string, std::string> r;
      // Names are lower-cased and values trimmed, so expectations need not follow the table's case
      // or padding. A true logical reads as .T. and a whole number as plain digits, such as 25.
      for (const table::FieldDef& f : a.table().fields())
        r[text::lower(f.name)] = text::trim(expr::valueText(a.field(f.name)));
      out.push_back(r);
    }
    return out;
  }
  // Puts the whole schedule into one string, so a comparison also fails on an extra, missing or
  // reordered row.
  std::string statuses() {
    std::string s;
    for (const auto& r : all("schedule")) s += (s.empty() ? "" : " ") + r.at("order") + ":" + r.at("status");
    return s;
  }
  // Reads the footage still asked for from the poll table on disk, not from the engine's aPoll.
  // atof gives 0 for a blank field too, so 0 means that no footage is open either way.
  double open_request() { return std::atof(all("poll").front().at("sendorders").c_str()); }
  std::vector<std::string> controller_orders() {
    std::vector<std::string> out;
    for (const sim::OrderMemory::Order& o : memory.orders()) out.push_back(o.name + "/" + o.material + "/" + o.pcode);
    return out;
  }

  // Declared before `sim`, so it is destroyed after the simulator it is attached to.
  sim::OrderMemory memory{3.29};
  sim::ControllerSim sim;
};

// O1 gives 60 ft, O2 is held, and O3 brings the total to 110, past the 100 wanted. O4 is therefore
// never needed, and nothing stays open.
TEST_F(Requests, ABlankRequestSendsOrdersInSequencePastTheFootageWanted) {
  order(1, 1, 60);
  order(2, 2, 80, {{"hold", L(true)}});
  order(3, 3, 50);
  order(4, 4, 30);
  line(1, {{"minfootage", N(100)}});
  request("");
  EXPECT_EQ(statuses(), "O1:SENDING O2:SEQD O3:SENDING O4:SEQD") << "held passed over, the walk ends past 100 ft";
  EXPECT_EQ(open_request(), 0);
  EXPECT_FALSE(engine->pending.openorderrequests);
}

// The open request keeps the full 500 ft, not the 440 still missing. The retry must then count
// what is already SENDING: O5's 450 ft alone would fall short, but with O1's 60 they make 510 and
// close the request.
TEST_F(Requests, AShortfallStaysOpenAndTheRetryFillsItOnceOrdersCome) {
  const link::testing::DeliveredMessages texts(data_);
  order(1, 1, 60);
  line(2, {{"minfootage", N(500)}});
  request("");
  EXPECT_EQ(statuses(), "O1:SENDING");
  EXPECT_EQ(open_request(), 500);
  EXPECT_EQ(engine->aPoll[0].sendorders, 500);
  EXPECT_TRUE(engine->pending.openorderrequests);
  EXPECT_THAT(link::testing::last_message(*engine), HasSubstr("not enough footage"));

  EXPECT_FALSE(jobs.run(*engine, "check_order_requests")) << "still short: the request stays open";
  EXPECT_TRUE(engine->pending.openorderrequests);
  order(5, 5, 450);
  EXPECT_TRUE(jobs.run(*engine, "check_order_requests"));
  EXPECT_EQ(statuses(), "O1:SENDING O5:SENDING");
  EXPECT_EQ(open_request(), 0);
  EXPECT_FALSE(engine->pending.openorderrequests);
}

// No minfootage is given, so a single order is enough: the held O1 is passed over, O2 goes, and O3
// stays though it is free to go.
TEST_F(Requests, NothingWantedSetsUpOneOrderAndLeavesNoRequestOpen) {
  order(1, 1, 60, {{"hold", L(true)}});
  order(2, 2, 40);
  order(3, 3, 40);
  line(3);
  request("");
  EXPECT_EQ(statuses(), "O1:SEQD O2:SENDING O3:SEQD");
  EXPECT_EQ(open_request(), 0);
}

// The kit's header, items and bundles are joined by kitid 7. The order's footage is the header's
// 25, not a sum over the items: two panels of 96 inches would make 16 ft.
TEST_F(Requests, AKitBecomesATemporaryOrderAndItsPlaceholderIsDeleted) {
  row("korders", {{"kit", T("K1")}, {"material", T("MAT")}, {"pcode", T("PC1")}, {"kitid", N(7)}, {"footage", N(25)},
                  {"custname", T("ACME")}});
  row("kitems", {{"kitid", N(7)}, {"bundle", N(1)}, {"qty", N(2)}, {"length", N(96)}, {"part_num", T("PANEL")},
                 {"option", T("R")}, {"sequence", N(1)}});
  row("kitems", {{"kitid", N(7)}, {"bundle", N(1)}, {"qty", N(4)}, {"length", N(0)}, {"part_num", T("SCREWS")},
                 {"option", T("P")}, {"sequence", N(2)}});
  row("kbundles", {{"kitid", N(7)}, {"bundle", N(1)}, {"bndl_msg", T("BUNDLE ONE")}});
  line(4);
  orders::Controller c(*engine, 1, 3.29);
  {
    // The lock lives in a block of its own, so it is released before the request needs the same
    // memory area.
    orders::AreaLock lock(c, "Orders");
    c.create_order({"K1", "MAT", ""}, 3.29);
  }
  // Proves that the placeholder is there, with a blank product code, so the later check for an
  // empty order memory means something.
  ASSERT_EQ(controller_orders(), std::vector<std::string>{"K1/MAT/"});
  request("K1", "MAT");
  const auto schedule = all("schedule");
  ASSERT_EQ(schedule.size(), 1u);
  const auto& s = schedule[0];
  EXPECT_EQ(s.at("order") + "|" + s.at("material") + "|" + s.at("pcode") + "|" + s.at("tempord") + "|" + s.at("status") +
                "|" + s.at("custname") + "|" + s.at("footage"),
            "K1|MAT|PC1|.T.|SENDING|ACME|25");
  const auto items = all("items");
  ASSERT_EQ(items.size(), 1u) << "the purchased part stays out";
  EXPECT_EQ(items[0].at("part_num") + "|" + items[0].at("length") + "|" + items[0].at("ordid"),
            "PANEL|96|" + s.at("ordid"));
  EXPECT_NE(items[0].at("itmid"), "0") << "each item its own id";
  const auto bundles = all("bundles");
  ASSERT_EQ(bundles.size(), 1u);
  EXPECT_EQ(bundles[0].at("bndl_msg"), "BUNDLE ONE");
  EXPECT_NE(bundles[0].at("bndid"), "0");
  EXPECT_TRUE(controller_orders().empty()) << "the placeholder is gone";
  EXPECT_TRUE(all("kitlock").empty()) << "both edit locks released";
  EXPECT_TRUE(all("ordlock").empty());

  // Asked for again while its order goes to the controller: refused, nothing added twice.
  request("K1", "MAT");
  EXPECT_EQ(all("schedule").at(0).at("footage"), "25");
  EXPECT_EQ(all("items").size(), 1u);
  // The refusal names the product code PC1 and the status SENDING, which the request did not give;
  // they belong to the order already made.
  EXPECT_NE(link::testing::last_message(*engine).find(frame::translatemessage(10495, {"K1", "MAT", "PC1", "SENDING"})),
            std::string::npos)
      << link::testing::last_message(*engine);
}

// A zero length falls back to 120 inches, which is the 10 ft in the schedule. The request names
// neither material nor product code; the results match the line's curmater and the machine's
// pcode.
TEST_F(Requests, APartOfNoLengthBecomesAnOrderOfTenFeetWithOneItem) {
  row("parts", {{"part_num", T("P-77")}, {"length", N(0)}, {"option", T("R")}});
  line(5);
  request("P-77");
  const auto schedule = all("schedule");
  ASSERT_EQ(schedule.size(), 1u);
  EXPECT_EQ(schedule[0].at("order") + "|" + schedule[0].at("material") + "|" + schedule[0].at("pcode") + "|" +
                schedule[0].at("footage") + "|" + schedule[0].at("tempord"),
            "P-77|MAT|PC1|10|.T.");
  const auto items = all("items");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].at("length") + "|" + items[0].at("qty") + "|" + items[0].at("sequence") + "|" +
                items[0].at("option") + "|" + items[0].at("bundle"),
            "120|1|1|R|1");
}

TEST_F(Requests, AQuoteOrNoMatchIsToldAndNothingChanges) {
  const link::testing::DeliveredMessages texts(data_);
  order(1, 1, 60);
  line(6);
  request("O'1", "MAT", "PC1");
  EXPECT_THAT(link::testing::last_message(*engine), HasSubstr("holds a single quote"));
  request("NOPE", "MAT");
  EXPECT_THAT(link::testing::last_message(*engine), HasSubstr("Nothing matched the request NOPE MAT."));
  EXPECT_EQ(statuses(), "O1:SEQD");
}

// The order starts out on machine 0 as SCHED, so the test shows that a request assigns the machine
// as well as the status.
TEST_F(Requests, OneOrderByItsKeysIsTakenUpUnderItsEditLock) {
  order(1, 1, 60, {{"status", T("SCHED")}, {"machine", N(0)}});
  line(7);
  request("O1", "MAT", "PC1");
  const auto s = all("schedule").at(0);
  EXPECT_EQ(s.at("status") + "|" + s.at("machine"), "SENDING|1");
  EXPECT_TRUE(all("ordlock").empty()) << "the lock is released";
}

// `requested` ends at 0 because the placeholder was deleted during the request itself; compare the
// next test, where the lock is refused and a mark remains.
TEST_F(Requests, AnOrderNumberAloneSendsItsOrdersAndDeletesThePlaceholder) {
  order(1, 0, 60, {{"status", T("SCHED")}, {"machine", N(0)}});
  line(8);
  orders::Controller c(*engine, 1, 3.29);
  {
    orders::AreaLock lock(c, "Orders");
    c.create_order({"O1", "", ""}, 3.29);
  }
  request("O1");
  EXPECT_EQ(statuses(), "O1:SENDING");
  EXPECT_TRUE(controller_orders().empty());
  EXPECT_EQ(all("schedule").at(0).at("requested"), "0");
}

TEST_F(Requests, APlaceholderUnderARefusedLockIsLeftToTheDownload) {
  order(1, 0, 60, {{"status", T("SCHED")}, {"machine", N(0)}});
  line(9);
  // Set after line() and just before the request, so that the refusal meets the request's own
  // attempt to lock. The order is still set to SENDING; what is put off is the work on the
  // placeholder, recorded in `requested`.
  memory.results("1");  // the order memory's lock is refused
  request("O1", "MAT");
  EXPECT_EQ(statuses(), "O1:SENDING");
  EXPECT_EQ(all("schedule").at(0).at("requested"), "2") << "material given, product code blank";
}

}  // namespace
}  // namespace vy::production::testing
