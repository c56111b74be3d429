// The order scheduler over real tables: which orders a pass takes, the marks it writes, the
// refusals and what they leave behind, and the renumbering of the machines it touched.
#include <cstdlib>

#include "frame/editlock.h"
#include "orders/scheduler.h"
#include "sched_fixture.h"

namespace vy::orders::testing {
namespace {

// Table fields are read back as text, so numbers are compared after atof and padding or decimals
// make no difference. A text that does not start with a number gives 0.
double num(const std::string& s) { return std::atof(s.c_str()); }

class Scheduler : public SchedTest {
 protected:
  void SetUp() override {
    // Machine 1 runs PC1, whose machid 5 selects the two speed rows below. An item of length 120
    // lies halfway between lengths 0 and 240, so its target rate is 100 + (200 - 100) * 120 / 240
    // = 150, the figure several tests expect.
    row("machine", {{"machine", N(1)}, {"pcode", T("PC1")}, {"machid", N(5)}});
    row("pcdelnth", {{"machid", N(5)}, {"length", N(0)}, {"ft_minutes", N(100)}});
    row("pcdelnth", {{"machid", N(5)}, {"length", N(240)}, {"ft_minutes", N(200)}});
  }
  // A part of one punch with tool 3, which machine 1 holds.
  void punched_part(const std::string& name, Row more = {}) {
    // The name and hash go in front of the fields the caller passed. The row is taken by value, so
    // the caller's own copy stays as it was.
    more.insert(more.begin(), {{"part_num", T(name)}, {"hash", T("   1  13.000   0.000")}});
    row("parts", more);
    row("punches", {{"part_num", T(name)}, {"tool", N(3)}, {"offset", N(10)}, {"sequence", N(1)}});
  }
};

// Orders 2 to 7 each differ from order 1 in what should keep them out: a time later that day, a
// hold, an action already set, an off-line controller, a controller of another group, and an empty
// date. If one of them is taken, the failing order number tells which condition was lost.
TEST_F(Scheduler, ATimerPassTakesOnlyDueUnheldWaitingOrdersOfItsGroupOnOnlineControllers) {
  unit(1, 3.29);
  unit(2, 3.29, false);
  unit(101, 3.29);
  tool(1, 3);
  punched_part("P1");
  order(1, 1, "DUE");
  item(1, 11, {{"qty", N(2)}, {"length", N(120)}});
  item(1, 12, {{"qty", N(1)}, {"length", N(120)}, {"part_num", T("P1")}});
  item(1, 13, {{"msg_text", T("A message line")}});
  order(2, 1, "LATER", {{"date", Value::date(Date::fromYmd(2026, 3, 10))}, {"time", T("09:00:00")}});
  order(3, 1, "HELD", {{"hold", L(true)}});
  order(4, 1, "CHANGED", {{"action", T("C")}});
  order(5, 2, "OFFLINE");
  order(6, 101, "OTHERGROUP");
  order(7, 1, "NODATE", {{"date", Value::date(Date{})}});
  link::vycomm& e = engine_up();
  // A timer pass is the call without a request. It is expected to clear this flag when it has
  // finished, and to raise the three update flags checked at the end.
  e.pending.Schedule_To_Process = true;

  EXPECT_TRUE(setup_scheduled_orders(e));

  const auto o = rows("schedule", "ordid", 1).at(0);
  EXPECT_EQ(o.at("status"), "SENDING");
  EXPECT_EQ(o.at("action"), "A");
  EXPECT_EQ(o.at("completed"), ".F.");
  EXPECT_EQ(num(o.at("sequence")), 1) << "the first on a machine without active orders";
  EXPECT_EQ(o.at("lastdate").substr(0, 10), "03/10/2026");
  for (double untouched : {2, 3, 4, 5, 6, 7}) {
    EXPECT_EQ(get("schedule", "ordid", untouched, "status"), "SCHED") << untouched;
    // The test is for "not A" and not for one fixed value, because order 4 starts with action C
    // while the others keep what the fixture gave them.
    EXPECT_NE(get("schedule", "ordid", untouched, "action"), "A") << untouched;
  }
  // The message line, item 13, has neither quantity nor length and still has to be marked for
  // sending with the other two.
  for (const auto& i : rows("items", "ordid", 1)) {
    EXPECT_EQ(i.at("action"), "A") << i.at("itmid");
    EXPECT_EQ(i.at("completed"), ".F.");
    EXPECT_EQ(i.at("transerr"), ".F.");
  }
  EXPECT_EQ(num(get("items", "itmid", 11, "targrate")), 150) << "halfway between 100 and 200";
  // The pattern table starts empty, so the first pattern made gets number 1. Item 11 names no part
  // and keeps 0.
  EXPECT_EQ(num(get("items", "itmid", 12, "pattern")), 1) << "a new pattern for the punched part";
  EXPECT_EQ(num(get("items", "itmid", 11, "pattern")), 0);
  EXPECT_EQ(get("patterns", "pattern", 1, "status"), "T");
  EXPECT_TRUE(e.pending.Orders_To_Update);
  EXPECT_TRUE(e.pending.Items_To_Update);
  EXPECT_TRUE(e.pending.Patterns_To_Update);
  EXPECT_FALSE(e.pending.Schedule_To_Process);
  EXPECT_EQ(link::testing::messages_listed(e), 0u) << listed();
}

// Nothing here calls the pass directly: the tick has to find it among the registered jobs and run
// it because the flag is set. The job is registered after the engine came up, so the engine must
// also see jobs added later.
TEST_F(Scheduler, TheTickRunsTheRegisteredPassWhileScheduleIsPending) {
  unit(1, 3.29);
  order(1, 1, "DUE");
  item(1, 11, {{"qty", N(1)}, {"length", N(12)}});
  link::vycomm& e = engine_up();
  register_scheduler_jobs(jobs);
  e.pending.Schedule_To_Process = true;
  e.tick();
  EXPECT_EQ(get("schedule", "ordid", 1, "status"), "SENDING");
}

// Another program still writing an order's items when its schedule row fell due: the rows it
// adds after the order went into the controller follow on a later pass.
TEST_F(Scheduler, ItemsWrittenAfterTheOrderWasTakenUpAreMarkedOnALaterPass) {
  unit(1, 3.29);
  unit(101, 3.29);
  // Action A with incontrlr set means the order itself has already been sent. Items 12 and 13
  // still carry the fixture's default action, which is how rows added later are told from item 11.
  order(1, 1, "PLACED", {{"status", T("MACHINE")}, {"action", T("A")}, {"incontrlr", L(true)}});
  item(1, 11, {{"qty", N(2)}, {"length", N(120)}, {"action", T("A")}});
  item(1, 12, {{"qty", N(3)}, {"length", N(120)}});
  item(1, 13, {{"qty", N(1)}, {"length", N(48)}, {"part_num", T("NOPART")}});
  // Orders 2 and 3 are also in a controller and have an unmarked item, but one belongs to another
  // group and the other has action D. Neither item may be marked.
  order(2, 101, "OTHERGROUP", {{"status", T("MACHINE")}, {"action", T("A")}, {"incontrlr", L(true)}});
  item(2, 21, {{"qty", N(2)}, {"length", N(120)}});
  order(3, 1, "REMOVING", {{"status", T("MACHINE")}, {"action", T("D")}, {"incontrlr", L(true)}});
  item(3, 31, {{"qty", N(2)}, {"length", N(120)}});
  link::vycomm& e = engine_up();
  e.pending.Schedule_To_Process = true;

  setup_scheduled_orders(e);

  EXPECT_EQ(get("items", "itmid", 11, "completed"), ".T.") << "sent before: untouched";
  EXPECT_EQ(get("items", "itmid", 12, "action"), "A");
  EXPECT_EQ(get("items", "itmid", 12, "completed"), ".F.");
  EXPECT_EQ(num(get("items", "itmid", 12, "targrate")), 150);
  // A refusal at this stage touches just the one row. The order stays on its machine and item 12
  // still goes out, unlike an order refused before it was sent, which is reset as a whole.
  EXPECT_EQ(get("items", "itmid", 13, "action"), "*") << "a refused row waits";
  EXPECT_NE(listed().find("10125"), std::string::npos) << listed();
  EXPECT_EQ(get("items", "itmid", 21, "action"), "*") << "another group's order";
  EXPECT_EQ(get("items", "itmid", 31, "action"), "*") << "an order being deleted";
  // The order row must not be marked for sending again, as the controller already has it; only the
  // new item is pending.
  const auto o = rows("schedule", "ordid", 1).at(0);
  EXPECT_EQ(o.at("status"), "MACHINE");
  EXPECT_EQ(o.at("completed"), ".T.");
  EXPECT_TRUE(e.pending.Items_To_Update);
}

struct LimitCase {
  double level;
  const char* version;
  const char *order, *material, *pcode;
  int refused;  // 0: taken
};

TEST_F(Scheduler, OnlyTheFirstLengthLimitRowThatAppliesIsUsed) {
  const LimitCase cases[] = {
      {1.11, "", "ORDER6789012345", "MATERIAL01234", "PC1", 0},  // 15 and a long material pass
      {1.11, "", "ORDER67890123456", "M", "PC1", 10294},
      {3.24, "6.40", "ORDER6789012", "M", "PC1", 0},
      {3.24, "6.40", "ORDER67890123", "M", "PC1", 10122},
      {3.24, "6.50", "ORDER67890123", "M", "PC1", 0},
      {1.99, "", "O", "MATERIAL01234", "PC1", 10122},
      {3.02, "", "O", "M", "PCODE6", 10229},
      {3.02, "", "ORDER6789012345678", "M", "PC1", 0},
      {3.02, "", "ORDER67890123456789", "M", "PC1", 10229},
      {3.03, "", "ORDER67890123456789", "M", "PCODE6", 0},
  };
  double machine = 0;
  for (const LimitCase& c : cases) {
    // The running number serves as machine, order and, times ten, item number: the second case is
    // machine 2, order 2, item 20. The checking loop counts the same way, so both loops must walk
    // the cases in the same order.
    ++machine;
    unit(machine, c.level, true, {{"version", T(c.version)}});
    row("machine", {{"machine", N(machine)}, {"pcode", T(c.pcode)}});
    row("material", {{"material", T(c.material)}, {"gauge", N(26)}, {"color", T("RED")}, {"width", N(36)}});
    order(machine, machine, c.order, {{"material", T(c.material)}, {"pcode", T(c.pcode)}});
    item(machine, machine * 10, {{"qty", N(1)}, {"length", N(12)}});
  }
  link::vycomm& e = engine_up();
  // One pass handles all the cases, so this also shows that a refused order does not stop the ones
  // after it: the second case is refused and the third is still taken.
  setup_scheduled_orders(e);
  const std::string messages = listed();
  machine = 0;
  for (const LimitCase& c : cases) {
    ++machine;
    const auto o = rows("schedule", "ordid", machine).at(0);
    SCOPED_TRACE(std::string(c.order) + " at " + std::to_string(c.level));
    if (c.refused == 0) {
      EXPECT_EQ(o.at("status"), "SENDING");
      continue;
    }
    EXPECT_EQ(o.at("status"), "UNSCHED");
    // A refused order that was scheduled loses its machine and date, so it no longer falls due on
    // later passes.
    EXPECT_EQ(num(o.at("machine")), 0);
    EXPECT_EQ(o.at("date"), "/  /");
    EXPECT_NE(messages.find(std::to_string(c.refused)), std::string::npos) << messages;
  }
}

// Items 11 and 12 pass their checks before item 13 names an unknown part. Leaving their marks in
// place would send items of an order that is no longer scheduled, so the refusal has to go back
// over the rows already handled.
TEST_F(Scheduler, AnOrderRefusedAtItsThirdItemHasItsEarlierItemsReset) {
  unit(1, 3.29);
  order(1, 1, "DUE");
  item(1, 11, {{"qty", N(1)}, {"length", N(12)}});
  item(1, 12, {{"qty", N(1)}, {"length", N(24)}});
  item(1, 13, {{"qty", N(1)}, {"length", N(24)}, {"part_num", T("NOSUCHPART")}});
  link::vycomm& e = engine_up();
  EXPECT_FALSE(setup_scheduled_orders(e));
  const auto o = rows("schedule", "ordid", 1).at(0);
  EXPECT_EQ(o.at("status"), "UNSCHED");
  EXPECT_EQ(o.at("action"), "*");
  EXPECT_EQ(num(o.at("sequence")), 0);
  for (const auto& i : rows("items", "ordid", 1)) {
    EXPECT_EQ(i.at("action"), "*");
    EXPECT_EQ(num(i.at("pattern")), 0);
    // Completed goes back to true because nothing is waiting to be sent for these rows any more.
    EXPECT_EQ(i.at("completed"), ".T.");
  }
  EXPECT_NE(listed().find("10125"), std::string::npos);
}

// The order is already UNSCHED when the pass looks at it, so the refusal only lists 10307. Machine
// 1 and the date stay, whereas a refused order with status SCHED has both cleared.
TEST_F(Scheduler, ALongItemOnAnOlderControllerRefusesAnUnscheduledOrderWithoutMovingIt) {
  unit(1, 3.23);
  order(1, 1, "DUE", {{"status", T("UNSCHED")}});
  item(1, 11, {{"qty", N(1)}, {"length", N(3500.5)}});
  link::vycomm& e = engine_up();
  setup_scheduled_orders(e);
  const auto o = rows("schedule", "ordid", 1).at(0);
  EXPECT_EQ(o.at("status"), "UNSCHED");
  EXPECT_EQ(num(o.at("machine")), 1);
  EXPECT_EQ(o.at("date"), "03/09/2026");
  EXPECT_NE(listed().find("10307"), std::string::npos);
}

TEST_F(Scheduler, AnOrderWhoseMachineHasNoControllerRowIsUnscheduled) {
  unit(1, 3.29);
  // Machine 7 has no unit row, so there is no controller whose level or state could be tested. The
  // order is refused with 10121 and not left waiting.
  order(1, 7, "NOWHERE");
  link::vycomm& e = engine_up();
  setup_scheduled_orders(e);
  EXPECT_EQ(get("schedule", "ordid", 1, "status"), "UNSCHED");
  EXPECT_NE(listed().find("10121"), std::string::npos);
}

// On both machines the DONE order holds sequence 4 and counts as active. Numbering of the rest
// goes on from there: the order just taken gets 5, the waiting one moves from 3 to 6 and the SEQD
// one from 5 to 7. The requested sequence 9 is not used as a number.
TEST_F(Scheduler, EveryMachineATimerPassTouchedIsRenumbered) {
  unit(1, 3.29);
  unit(2, 3.29);
  // The fixture only gives machine 1 a product code, so machine 2 needs its own row before it can
  // take PC1 orders.
  row("machine", {{"machine", N(2)}, {"pcode", T("PC1")}});
  for (double m : {1, 2}) {
    const double base = m * 10;
    order(base + 1, m, "DONE" + std::to_string(int(m)), {{"status", T("DONE")}, {"action", T("A")}, {"sequence", N(4)}});
    order(base + 2, m, "DUE" + std::to_string(int(m)), {{"sequence", N(2)}});
    order(base + 3, m, "WAIT" + std::to_string(int(m)),
          {{"sequence", N(3)}, {"date", Value::date(Date::fromYmd(2026, 3, 20))}});
    order(base + 4, m, "SEQD" + std::to_string(int(m)),
          {{"status", T("SEQD")}, {"sequence", N(5)}, {"req_seq", N(9)}, {"date", Value::date(Date::fromYmd(2026, 3, 20))}});
    // Only the DUE order gets an item, since it is the only one the pass takes; the others are
    // done or dated ten days ahead.
    item(base + 2, base * 10, {{"qty", N(1)}, {"length", N(12)}});
  }
  link::vycomm& e = engine_up();
  setup_scheduled_orders(e);
  for (double m : {1, 2}) {
    const double base = m * 10;
    SCOPED_TRACE(m);
    EXPECT_EQ(num(get("schedule", "ordid", base + 2, "sequence")), 5) << "after the DONE order's 4";
    EXPECT_EQ(num(get("schedule", "ordid", base + 3, "sequence")), 6);
    EXPECT_EQ(num(get("schedule", "ordid", base + 4, "sequence")), 7);
    EXPECT_EQ(num(get("schedule", "ordid", base + 1, "req_seq")), 0);
  }
}

TEST_F(Scheduler, AnOrderLockThisProgramHeldBeforeTheRequestStaysHeld) {
  unit(1, 3.29);
  order(1, 1, "HELD", {{"status", T("UNSCHED")}, {"machine", N(0)}});
  order(2, 1, "FREE", {{"status", T("UNSCHED")}, {"machine", N(0)}});
  item(1, 11, {{"qty", N(1)}, {"length", N(12)}});
  item(2, 21, {{"qty", N(1)}, {"length", N(12)}});
  link::vycomm& e = engine_up();
  // The lock is taken in the same program and session before the request. The scheduler must
  // therefore get past a lock the program already owns, and must remember that it did not take
  // this one, or it would release it at the end.
  ASSERT_TRUE(frame::EditOnOrder(program, session, "HELD", "MAT", "PC1", false, true));
  EXPECT_TRUE(setup_scheduled_orders(e, {"HELD", "MAT", 1, "PC1", false, true}));
  EXPECT_TRUE(setup_scheduled_orders(e, {"FREE", "MAT", 1, "PC1", false, true}));
  EXPECT_EQ(get("schedule", "ordid", 1, "status"), "SENDING");
  // A session of its own reads the lock table, apart from the one holding the lock. A deleted row
  // or one with a blank order name counts as no lock.
  table::Session s;
  table::WorkArea& l = s.use(data_ + "/ordlock.dbf");
  std::vector<std::string> held;
  for (l.goTop(); !l.eof(); l.skip())
    if (!l.isDeleted() && !text::trim(l.field("order").asText()).empty()) held.push_back(text::trim(l.field("order").asText()));
  EXPECT_EQ(held, std::vector<std::string>{"HELD"}) << "the scheduler's own lock on FREE is released";
}

TEST_F(Scheduler, RequestedKeysAreComparedAsValues) {
  unit(1, 3.29);
  // Pasted between quotes into a filter expression, this name would close the string and add a
  // condition that is true for every row, so order 2 would be taken as well. Compared as a value
  // it matches order 1 alone.
  const std::string crafted = "X\" .OR. .T. .OR. \"";
  order(1, 1, crafted, {{"status", T("UNSCHED")}, {"machine", N(0)}, {"date", Value::date(Date{})}});
  order(2, 1, "OTHER", {{"status", T("UNSCHED")}, {"machine", N(0)}, {"date", Value::date(Date{})}});
  order(3, 1, "OTHERPC", {{"pcode", T("NOTRUN")}});
  item(1, 11, {{"qty", N(1)}, {"length", N(12)}});
  link::vycomm& e = engine_up();
  EXPECT_TRUE(setup_scheduled_orders(e, {crafted, "MAT", 1, "", false, true}));
  EXPECT_EQ(get("schedule", "ordid", 1, "status"), "SENDING");
  EXPECT_EQ(num(get("schedule", "ordid", 1, "machine")), 1);
  EXPECT_EQ(get("schedule", "ordid", 2, "status"), "UNSCHED");
  EXPECT_EQ(get("schedule", "ordid", 3, "action"), "*");

  // The result is false although order 2 ends up as SENDING. A caller must not read false as a
  // sign that no order was marked.
  EXPECT_FALSE(setup_scheduled_orders(e, {"", "", 1, "", false, false})) << "OTHER has no items";
  EXPECT_EQ(get("schedule", "ordid", 2, "status"), "SENDING");
  EXPECT_EQ(get("schedule", "ordid", 3, "status"), "SCHED") << "its product code is not one machine 1 runs";
}

TEST_F(Scheduler, AnItemWithoutLengthTakesItsPartsAndAddsToTheFootage) {
  unit(1, 3.29);
  tool(1, 3);
  punched_part("P60", {{"length", N(60)}});
  order(1, 1, "DUE");
  item(1, 11, {{"qty", N(2)}, {"option", T("A")}, {"part_num", T("P60")}});
  link::vycomm& e = engine_up();
  EXPECT_TRUE(setup_scheduled_orders(e));
  // The length is written back to the item row, so later steps find it there without going to the
  // part again.
  EXPECT_EQ(num(get("items", "itmid", 11, "length")), 60);
  EXPECT_EQ(num(get("schedule", "ordid", 1, "footage")), 20);
  // The row is looked up by its length of 60, which only this part has. Taking the part into an
  // order stamps it with the day of the pass.
  EXPECT_EQ(get("parts", "length", 60, "use_date"), "03/10/2026");
}

// P1 is carried nowhere yet, so its first item makes pattern 8, one past the highest number
// present, and the second item shares it. P2 is already carried as pattern 7 by a finished order
// on machine 1, so item 13 takes 7 and no further rows are written.
TEST_F(Scheduler, ItemsOfOnePartShareOnePatternAndReuseWhatAnotherOrderOfTheMachineCarries) {
  unit(1, 3.29);
  tool(1, 3);
  punched_part("P1");
  punched_part("P2");
  order(1, 1, "DUE");
  item(1, 11, {{"qty", N(1)}, {"length", N(12)}, {"part_num", T("P1")}});
  item(1, 12, {{"qty", N(1)}, {"length", N(24)}, {"part_num", T("P1")}});
  item(1, 13, {{"qty", N(1)}, {"length", N(24)}, {"part_num", T("P2")}});
  order(2, 1, "RAN", {{"status", T("DONE")}, {"action", T("A")}});
  item(2, 21, {{"qty", N(1)}, {"qdone", N(1)}, {"part_num", T("P2")}, {"pattern", N(7)}, {"action", T("A")}});
  order(3, 2, "ELSEWHERE", {{"status", T("DONE")}, {"action", T("A")}});
  item(3, 31, {{"qty", N(1)}, {"qdone", N(1)}, {"part_num", T("P2")}, {"pattern", N(5)}, {"action", T("A")}});
  // Patterns 5 and 7 both belong to machine 1 and hold the same punch as P2, tool 3 at offset 10.
  // They differ in the machine of the order carrying them, so a search that ignored the order's
  // machine could settle on 5.
  pattern(1, 5, {{"dont_save", L(true)}});
  op(1, 5, 3, 0, 10);
  pattern(1, 7, {{"dont_save", L(true)}});
  op(1, 7, 3, 0, 10);
  link::vycomm& e = engine_up();
  EXPECT_TRUE(setup_scheduled_orders(e)) << listed();
  EXPECT_EQ(num(get("items", "itmid", 11, "pattern")), 8);
  EXPECT_EQ(num(get("items", "itmid", 12, "pattern")), 8) << "the second item writes no rows";
  EXPECT_EQ(rows("patterns", "pattern", 8).size(), 1u);
  EXPECT_EQ(rows("operatio", "pattern", 8).size(), 1u);
  EXPECT_EQ(num(get("items", "itmid", 13, "pattern")), 7) << "carried on this machine, not machine 2's 5";
}

TEST_F(Scheduler, TheCoilCustomersPatternsAgeOutAfterSixHours) {
  unit(1, 3.29);
  tool(1, 3);
  punched_part("P1");
  order(1, 1, "DUE");
  item(1, 11, {{"qty", N(1)}, {"length", N(12)}, {"part_num", T("P1")}});
  link::vycomm& e = engine_up();
  const double now = e.now_minutes();
  {
    table::Session s;
    table::WorkArea& p = s.use(data_ + "/patterns.dbf");
    // Numbers 1 to 973 are all filled, with a hash that does not match the part's, so a new
    // pattern has to take over an old number. Only 600 has a time of last use, 400 minutes ago:
    // more than six hours (360) but less than a day (1440). The rows with minutes 0 must not be
    // taken as idle.
    for (double n = 1; n <= 973; ++n)
      p.append({{"machine", N(1)}, {"pattern", N(n)}, {"hash", T("x")}, {"minutes", N(n == 600 ? now - 400 : 0)}});
  }
  program.mcver = "Standard";
  setup_scheduled_orders(e);
  EXPECT_EQ(get("schedule", "ordid", 1, "status"), "UNSCHED") << "400 minutes idle is not a day";
  EXPECT_NE(listed().find("10129"), std::string::npos);

  // A second order is needed because the refusal took the first off its machine and cleared its
  // date, so a timer pass no longer picks it up.
  order(2, 1, "AGAIN");
  item(2, 21, {{"qty", N(1)}, {"length", N(12)}, {"part_num", T("P1")}});
  program.mcver = "Brenol Coil Systems";
  setup_scheduled_orders(e);
  EXPECT_EQ(num(get("items", "itmid", 21, "pattern")), 600);
}

}  // namespace
}  // namespace vy::orders::testing
