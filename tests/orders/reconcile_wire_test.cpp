// Reconciliation, recall and the recall job against a simulated controller's order memory
// through the engine's real port object, with the tables on disk.
#include <cstdio>
#include <cstdlib>

#include "controller-sim/controller_model.h"
#include "orders/recall.h"
#include "orders/reconcile.h"
#include "orders/wire_fixture.h"

namespace vy::orders::testing {
namespace {

// Runs check_orders, recall_order_now and recall_orders against an order memory simulated behind a
// port, then checks the tables on disk, the orders still held and the commands sent. The usual
// sequence is holding, then order, then item, because order copies the address from memory and
// item needs the id that order gave out. Codes queued with memory->results make a chosen command
// fail. The readers open the tables in a session of their own, so they show what reached the disk
// and not what the engine has in hand.
class Reconcile : public OnTheWire {
 protected:
  // Machine 1 with the orders `held` in its memory, in that order.
  Controller& holding(const std::string& address, const std::vector<std::string>& held, double level = 3.29,
                      std::vector<std::pair<std::string, Value>> more = {}) {
    // The defaults go in front of the caller's fields, so a test that passes its own memory_prc
    // puts it later in the list than the 80 given here.
    more.insert(more.begin(), {{"memory_prc", Value::text("80")}, {"machdesc", Value::text("Roll 1")}});
    Controller& c = line(address, level, more);
    // The orders are created under the ORDERS lock, which ends with this function, so the test
    // starts with the area free.
    AreaLock lock(c, "ORDERS");
    for (const std::string& name : held) c.create_order({name, "M", ""}, level);
    return c;
  }
  // The memory address the controller gave the order, as stored.
  std::string address_of(const std::string& name) {
    // The first order of that name decides. An order that is not held gives an empty text, and
    // order() then stores that for a row the controller does not know.
    for (const auto& o : memory->orders())
      if (o.name == name) {
        char text[8];
        // Five digits with leading zeros, so address 42 becomes 00042. This is the text that
        // follows OSA in a search.
        std::snprintf(text, sizeof text, "%05d", o.address);
        return text;
      }
    return "";
  }
  // sequence and req_seq start out equal, so a later difference between them is the work of the
  // pass. Fields in `more` follow the defaults, which is how a test gives a row another action or
  // an order type.
  void order(const std::string& name, const std::string& status, double sequence, bool completed = true,
             std::vector<std::pair<std::string, Value>> more = {}) {
    more.insert(more.begin(), {{"order", Value::text(name)},
                               {"material", Value::text("M")},
                               {"machine", Value::number(1)},
                               {"status", Value::text(status)},
                               {"sequence", Value::number(sequence)},
                               {"req_seq", Value::number(sequence)},
                               {"completed", Value::logical(completed)},
                               {"ordid", Value::number(next_id_)},
                               {"action", Value::text("A")},
                               {"address", Value::text(address_of(name))}});
    row("schedule", more);
    // Remembers the id under the name for item and items_of. With two rows of one name the later
    // id replaces the earlier one.
    ids_[name] = next_id_++;
  }
  // Pattern 7, address 00123, action A and the unset completed all differ from the freed state, so
  // items_of gives "* 0 [] T" only if the pass has reset all four.
  void item(const std::string& name, double qty, double qdone, double length, const std::string& option) {
    row("items", {{"ordid", Value::number(ids_[name])},
                  {"qty", Value::number(qty)},
                  {"qdone", Value::number(qdone)},
                  {"length", Value::number(length)},
                  {"option", Value::text(option)},
                  {"pattern", Value::number(7)},
                  {"action", Value::text("A")},
                  {"address", Value::text("00123")}});
  }
  // A field of the order's row, read from the file.
  Value at(const std::string& name, const std::string& field) {
    // Opens the file afresh on each call and takes the first row of that name, whose padding is
    // cut before the comparison. A name without a row gives an empty Value.
    table::Session s;
    table::WorkArea& a = s.use(data_ + "/schedule.dbf");
    for (a.goTop(); !a.eof(); a.skip())
      if (text::rtrim(a.field("order").asText()) == name) return a.field(field);
    return {};
  }
  std::string text_at(const std::string& name, const std::string& field) { return text::trim(at(name, field).asText()); }
  double number_at(const std::string& name, const std::string& field) { return at(name, field).asNumber(); }
  // The items of the order as "action pattern address completed".
  std::vector<std::string> items_of(const std::string& name) {
    table::Session s;
    table::WorkArea& a = s.use(data_ + "/items.dbf");
    std::vector<std::string> out;
    for (a.goTop(); !a.eof(); a.skip())
      if (a.field("ordid").asNumber() == ids_[name])
        out.push_back(text::trim(a.field("action").asText()) + " " + std::to_string(int(a.field("pattern").asNumber())) +
                      " [" + text::trim(a.field("address").asText()) + "] " + (a.field("completed").asLogical() ? "T" : "F"));
    return out;
  }
  // The machine is not trimmed, so the expected texts show machine 1 as "[  1]".
  std::vector<std::string> error_rows() {
    table::Session s;
    table::WorkArea& a = s.use(data_ + "/error.dbf");
    std::vector<std::string> out;
    for (a.goTop(); !a.eof(); a.skip())
      out.push_back(text::trim(a.field("error").asText()) + " " + text::trim(a.field("order").asText()) + " " +
                    text::trim(a.field("desc").asText()) + " [" + a.field("machine").asText() + "]");
    return out;
  }
  std::vector<std::string> held() {
    std::vector<std::string> names;
    for (const auto& o : memory->orders()) names.push_back(o.name);
    return names;
  }
  // Return notices as "reason order".
  OrderHooks recording() {
    // The order is read from the schedule area of the engine's own session, so that area must
    // stand on the order's row when the notice is raised. The hook captures this and must not
    // outlive the test object.
    return {.return_notify = [this](link::vycomm& e, const std::string& reason) {
      notices.push_back(reason + " " + text::trim(e.session.find("schedule")->field("order").asText()));
    }};
  }
  // Reads the first row of the table, which suits a test with one controller.
  double poll_number(const std::string& field) {
    table::Session s;
    table::WorkArea& a = s.use(data_ + "/poll.dbf");
    a.goTop();
    return a.field(field).asNumber();
  }
  std::vector<std::string> notices;
  std::map<std::string, double> ids_;
  double next_id_ = 10;
};

// B and C are in memory; the other rows are absent for different reasons. A was sent and is gone,
// D is done, E waits for its delete, H has order type H, S is being sent and Q is still scheduled.
// The expected false means that no problem is left over.
TEST_F(Reconcile, AMissingOrderIsTakenBackAndTheQueueRenumbered) {
  Controller& c = holding("127.0.38.1", {"B", "C"});
  order("A", "MACHINE", 1);
  order("B", "MACHINE", 2);
  order("C", "MACHINE", 3);
  order("D", "DONE", 4);
  order("E", "MACHINE", 5, false, {{"action", Value::text("D")}});
  order("H", "MACHINE", 7, true, {{"ordertype", Value::text("H")}});
  order("S", "SENDING", 9, false);
  order("Q", "SCHED", 6, false);
  // One item is partly made and the other untouched; both have to be freed with their order.
  item("A", 5, 2, 120, "");
  item("A", 3, 0, 60, "R");
  // Both flags are set in the tests that expect return notices.
  engine->track.returnorders = engine->track.Export = true;

  EXPECT_FALSE(check_orders(*engine, 1, recording()));

  EXPECT_EQ(error_rows(), std::vector<std::string>{"NOTINCTRLR A Status = MACHINE [  1]"});
  EXPECT_EQ(text_at("A", "status"), "UNSCHED");
  EXPECT_EQ(number_at("A", "machine"), 0);
  EXPECT_EQ(text_at("A", "action"), "*");
  EXPECT_EQ(text_at("A", "address"), "");
  EXPECT_EQ(items_of("A"), (std::vector<std::string>{"* 0 [] T", "* 0 [] T"}));
  // There are two notices but one error row: E is reported as returned without being logged as
  // missing.
  EXPECT_EQ(notices, (std::vector<std::string>{"U A", "U E"}));
  // Held by position, SENDING after the highest held or done place, then the scheduled.
  EXPECT_TRUE(at("B", "incontrlr").asLogical());
  EXPECT_EQ(text_at("B", "machstatus"), "W");
  // B moves from 2 to 1 and C from 3 to 2, as they are first and second in memory.
  EXPECT_EQ(number_at("B", "sequence"), 1);
  EXPECT_EQ(number_at("C", "sequence"), 2);
  // A finished order keeps its status and its machine but gives up its place, so 4 becomes 0.
  EXPECT_EQ(text_at("D", "status"), "DONE");
  EXPECT_EQ(number_at("D", "sequence"), 0);
  EXPECT_EQ(number_at("D", "machine"), 1);
  // H is not in memory either, yet it makes no error row. Its sequence stays 7 while its req_seq
  // goes from 7 to 8.
  EXPECT_EQ(text_at("H", "machstatus"), "H");
  EXPECT_EQ(number_at("H", "sequence"), 7);
  EXPECT_EQ(number_at("H", "req_seq"), 8);
  EXPECT_EQ(number_at("S", "sequence"), 9);
  // Q started at 6 and ends at 10, the place after S.
  EXPECT_EQ(number_at("Q", "sequence"), 10);
  // A row waiting for its delete is settled as deleted, not logged.
  EXPECT_EQ(text_at("E", "status"), "UNSCHED");
  EXPECT_EQ(text_at("E", "action"), "*");
  EXPECT_TRUE(memory->locked().empty());
  EXPECT_EQ(held(), (std::vector<std::string>{"B", "C"}));
  EXPECT_FALSE(c.offline());
}

// A controller holding one order just downloaded: a step past its last order answers "8"
// at the wanted index, and the order there is still the one held.
class ReconcileAfterDownload : public Reconcile, public ::testing::WithParamInterface<double> {};

// Both rows say MACHINE but only A is held, so a pass that misread the step past the last order
// would take A back as well.
TEST_P(ReconcileAfterDownload, KeepsTheOrderHeldAndTakesBackOnlyTheMissingOne) {
  holding(GetParam() < 3 ? "127.0.38.100" : "127.0.38.101", {"A"}, GetParam());
  order("A", "MACHINE", 1);
  order("GONE", "MACHINE", 2);
  // Three passes in a row must agree. The single error row checked below shows that GONE is logged
  // once and not again by the later passes.
  for (int tick = 0; tick < 3; ++tick) {
    EXPECT_FALSE(check_orders(*engine, 1)) << tick;
    EXPECT_EQ(text_at("A", "status"), "MACHINE") << tick;
    EXPECT_TRUE(at("A", "incontrlr").asLogical()) << tick;
    EXPECT_EQ(number_at("A", "machine"), 1) << tick;
    EXPECT_EQ(number_at("A", "sequence"), 1) << tick;
  }
  EXPECT_EQ(text_at("GONE", "status"), "UNSCHED");
  EXPECT_EQ(error_rows(), std::vector<std::string>{"NOTINCTRLR GONE Status = MACHINE [  1]"});
  EXPECT_EQ(held(), std::vector<std::string>{"A"});
  EXPECT_TRUE(memory->locked().empty());
}

INSTANTIATE_TEST_SUITE_P(Levels, ReconcileAfterDownload, ::testing::Values(2.50, 3.29));

// A is not in the empty memory, so a pass that went on without the lock would take it back. The
// expected true says that the check is still owed.
TEST_F(Reconcile, ARefusedLockKeepsTheProblemAndChangesNoRow) {
  holding("127.0.38.2", {});
  order("A", "MACHINE", 1);
  // The queued code 1 answers the next command, the lock, with a refusal.
  memory->results("1");
  // Counted after the set-up, so that the commands sent by holding stay out of the comparison.
  const size_t before = memory->commands().size();
  EXPECT_TRUE(check_orders(*engine, 1));
  EXPECT_EQ(text_at("A", "status"), "MACHINE");
  EXPECT_TRUE(error_rows().empty());
  // No OL- follows, because a lock that was not gained is not released.
  EXPECT_EQ(commands_after(before), std::vector<std::string>{"OL+"});
}

// A and D are both completed, but D is done and just loses its place. N is not completed and keeps
// its status, though it is not in memory either.
TEST_F(Reconcile, AnEmptyMemoryTakesBackEveryCompletedRowOfItsKind) {
  holding("127.0.38.3", {});
  order("A", "RECALL", 1);
  order("D", "DONE", 2);
  order("N", "MACHINE", 3, false);
  EXPECT_FALSE(check_orders(*engine, 1));
  EXPECT_EQ(text_at("A", "status"), "UNSCHED");
  EXPECT_EQ(text_at("D", "status"), "DONE");
  EXPECT_EQ(number_at("D", "sequence"), 0);
  EXPECT_EQ(text_at("N", "status"), "MACHINE");
  EXPECT_EQ(error_rows(), std::vector<std::string>{"NOTINCTRLR A Status = RECALL [  1]"});
}

TEST_F(Reconcile, NothingIsDoneForALowMemoryOrAnotherGroup) {
  holding("127.0.38.4", {}, 3.29, {{"memory_prc", Value::text("20")}});
  order("A", "MACHINE", 1);
  const size_t before = memory->commands().size();
  EXPECT_FALSE(check_orders(*engine, 1));
  engine->commgroup = "1";
  EXPECT_FALSE(check_orders(*engine, 1));
  // Not even the lock goes out. A is not held, so it would have been taken back if the check had
  // run.
  EXPECT_EQ(commands_after(before).size(), 0u);
  EXPECT_EQ(text_at("A", "status"), "MACHINE");
}

TEST_F(Reconcile, RecallDeletesTheOrderAndAMissingOneCountsAsOut) {
  holding("127.0.38.5", {"A", "B"});
  order("A", "MACHINE", 1);
  engine->track.returnorders = engine->track.Export = true;
  // T and a blank mean that an ordinary order is out. A hole-count order gives TH, and a failure
  // gives the text of a message instead.
  EXPECT_EQ(recall_order_now(*engine, 1, "A", "M", "", "", recording()), "T ");
  EXPECT_EQ(held(), std::vector<std::string>{"B"});
  EXPECT_EQ(notices, std::vector<std::string>{"U A"});
  // GONE has neither a row nor a place in memory. What the call wants is already so, which makes
  // it a success.
  EXPECT_EQ(recall_order_now(*engine, 1, "GONE", "M", "", ""), "T ");
  EXPECT_TRUE(memory->locked().empty());
}

// The call names B but passes the address of A. The search finds A, which does not fit the name,
// so the recall must stop before the delete: both orders are still held afterwards.
TEST_F(Reconcile, ASearchAnsweringAnotherOrderEndsOffLine) {
  holding("127.0.38.6", {"A", "B"});
  EXPECT_EQ(recall_order_now(*engine, 1, "B", "M", "", address_of("A")), frame::translatemessage(10183));
  EXPECT_TRUE(controller_->offline());
  EXPECT_EQ(held(), (std::vector<std::string>{"A", "B"}));
}

// An empty order name stands for all orders, and OX goes out in place of a search and a delete.
// The memory has nothing to clear here, and that still counts as done.
TEST_F(Reconcile, RecallOfAllOrdersEndsOnNone) {
  holding("127.0.38.7", {});
  const size_t before = memory->commands().size();
  EXPECT_EQ(recall_order_now(*engine, 1, "", "", "", ""), "T ");
  EXPECT_EQ(commands_after(before), (std::vector<std::string>{"OL+", "OX", "OL-"}));
}

// Std_Timeout must read 100 after a delete that worked and after one that failed, so a path that
// leaves early has to restore it too.
TEST_F(Reconcile, TheFirmwareDeleteGetsItsLongTimeOutBack) {
  holding("127.0.38.8", {"A", "B"}, 1.11);
  EXPECT_EQ(recall_order_now(*engine, 1, "A", "M", "", ""), "T ");
  EXPECT_EQ(held(), std::vector<std::string>{"B"});
  EXPECT_EQ(engine->Std_Timeout, 100);
  memory->results("007");  // the delete meets run mode
  EXPECT_EQ(recall_order_now(*engine, 1, "B", "M", "", ""), frame::translatemessage(10188));
  EXPECT_EQ(engine->Std_Timeout, 100);
  EXPECT_TRUE(memory->locked().empty());
}

// Three failures have three messages: run mode on the delete, a refused lock, and machine 9, for
// which no controller row was made.
TEST_F(Reconcile, ARunModeOrAFailedLockIsReported) {
  holding("127.0.38.9", {"A"});
  memory->results("007");  // lock, search, then run mode on the delete
  EXPECT_EQ(recall_order_now(*engine, 1, "A", "M", "", ""), frame::translatemessage(10188));
  memory->results("1");
  EXPECT_EQ(recall_order_now(*engine, 1, "A", "M", "", ""), frame::translatemessage(10187));
  EXPECT_EQ(recall_order_now(*engine, 9, "A", "M", "", ""), frame::translatemessage(10186));
}

TEST_F(Reconcile, WithHoleCountsTheKindComesFromTheStatusAndTheRow) {
  holding("127.0.38.13", {}, 3.29, {{"minfootage", Value::number(500)}, {"sendorders", Value::number(100)}});
  clock.set(systemClock().now());  // the simulated controller's clock is the real one
  sim::Controllers plant;
  plant.add({.option = "H"});
  // Answers to "?" now come from plant, where option H makes this a hole-count controller.
  sim.on("?", [&plant](std::string_view unit, std::string_view message) { return plant.answer(unit, message); });
  engine->cfg.enableholecount = true;
  // 100 feet ordered less 60 used leaves the 40 that the first recall adds to the request.
  order("H1", "MACHINE", 1, true,
        {{"ordertype", Value::text("H")}, {"footage", Value::number(100)}, {"foots_used", Value::number(60)}});
  order("N1", "MACHINE", 2, true);
  unit(1).sendorders = 100;
  // Not in the controller: the open request is owed the remaining 40 feet.
  EXPECT_EQ(recall_order_now(*engine, 1, "H1", "M", "", ""), "TH");
  EXPECT_TRUE(unit(1).holecount);
  // 100 open plus 40 owed makes 140, and the poll row in memory and the poll table must agree on
  // it.
  EXPECT_EQ(unit(1).sendorders, 140);
  EXPECT_EQ(poll_number("sendorders"), 140);
  // With 600 already open, the same recall ends at 0 and not at 640; the controller's minfootage
  // is 500.
  unit(1).sendorders = 600;
  EXPECT_EQ(recall_order_now(*engine, 1, "H1", "M", "", ""), "TH");
  EXPECT_EQ(unit(1).sendorders, 0);
  // An ordinary order on a hole-count controller is refused and put back as placed.
  EXPECT_EQ(recall_order_now(*engine, 1, "N1", "M", "", ""), frame::translatemessage(10189));
  EXPECT_EQ(text_at("N1", "action"), "A");
  // NONE has no schedule row to tell its kind from, so it gets a message of its own.
  EXPECT_EQ(recall_order_now(*engine, 1, "NONE", "M", "", ""), frame::translatemessage(10190));
  EXPECT_TRUE(memory->locked().empty());
}

// The walk: the orders the plant knows numbered 1, 2, 3 ... by the position the controller
// holds them at, orders it does not know passed over without a gap.
class Walk : public Reconcile {
 protected:
  // Machine 1 holding `held` (order, material, product code) in that order.
  void holding_keys(const std::string& address, const std::vector<OrderKey>& held, double level) {
    // Unlike holding, this takes whole keys, so two held orders may differ in the product code
    // alone.
    Controller& c = line(address, level, {{"memory_prc", Value::text("80")}, {"machdesc", Value::text("Roll 1")}});
    engine->session.settings().exact = true;  // as the program runs
    AreaLock lock(c, "ORDERS");
    for (const OrderKey& k : held) c.create_order(k, level);
  }
  // The row is completed and on MACHINE, the sort that is taken back when the walk does not meet
  // its order.
  void keyed(const std::string& name, const std::string& pcode, double sequence,
             std::vector<std::pair<std::string, Value>> more = {}) {
    more.insert(more.begin(), {{"pcode", Value::text(pcode)}});
    order(name, "MACHINE", sequence, true, more);
  }
  // The rows as "order/pcode sequence machstatus", incontrlr ones only, in file order.
  std::vector<std::string> marked() {
    // Rows without the incontrlr mark are left out, so the result also shows which rows the walk
    // did not reach.
    table::Session s;
    table::WorkArea& a = s.use(data_ + "/schedule.dbf");
    std::vector<std::string> out;
    for (a.goTop(); !a.eof(); a.skip())
      if (a.field("incontrlr").asLogical())
        out.push_back(text::trim(a.field("order").asText()) + "/" + text::trim(a.field("pcode").asText()) + " " +
                      std::to_string(int(a.field("sequence").asNumber())) + " " +
                      text::trim(a.field("machstatus").asText()));
    return out;
  }
};

// Memory holds A, X, B, A, B. A gets 1, X has no row and uses up no number, B gets 2, and the
// repeats then give A 3 and B 4. The starting values 7 and 3 play no part.
TEST_F(Walk, NumbersTheKnownOrdersByPositionAndLogsADuplicateHeldWithS) {
  holding_keys("127.51.1.1", {{"A", "M", ""}, {"X", "M", ""}, {"B", "M", ""}, {"A", "M", ""}, {"B", "M", ""}}, 3.29);
  // Position 3 is the first place of B. Its R must give way to the D of position 5, where B is met
  // again.
  memory->set_state(3, 'R', false);
  memory->set_state(4, 'D', true);   // A again, changed since its backup: logged
  memory->set_state(5, 'D', false);  // B again, not changed: not logged
  keyed("A", "", 7);
  keyed("B", "", 3);
  EXPECT_FALSE(check_orders(*engine, 1));
  // Each duplicate is marked again and ends with its later number; X leaves no gap.
  EXPECT_EQ(marked(), (std::vector<std::string>{"A/ 3 D", "B/ 4 D"}));
  EXPECT_EQ(error_rows(), std::vector<std::string>{"DUPINCTRLR A Status = MACHINE [  1]"});
  EXPECT_EQ(number_at("A", "req_seq"), 3);
}

// Both rows start as W and both orders answer R. B takes over the R, while A, which matches the
// running order by name and material, keeps its W.
TEST_F(Walk, TheCurrentOrderKeepsItsWaitingStatus) {
  holding_keys("127.51.0.2", {{"A", "M", "P1"}, {"B", "M", "P1"}}, 3.29);
  memory->set_state(1, 'R', false);
  memory->set_state(2, 'R', false);
  keyed("A", "P1", 1, {{"machstatus", Value::text("W")}});
  keyed("B", "P1", 2, {{"machstatus", Value::text("W")}});
  unit(1).CurOrder = "A";
  unit(1).Material = "M";
  unit(1).PCode = "OTHER";  // the product code takes no part in "the order it runs"
  EXPECT_FALSE(check_orders(*engine, 1));
  EXPECT_EQ(marked(), (std::vector<std::string>{"A/P1 1 W", "B/P1 2 R"}));
}

// Order number and material occur with two product codes in `schedule`: from level 2.02 the
// product code decides, below it the first row in key order is the one marked.
struct PcodeCase {
  double level;
  // held_pcode is the product code in the controller's memory; `marked` is the one row expected,
  // written the way marked() gives it.
  std::string held_pcode, marked;
};
class WalkPcode : public Walk, public ::testing::WithParamInterface<PcodeCase> {};

// P2 comes first in the file and P1 first by key. At 2.01 P1 is marked, so the row is found in key
// order and not in file order; at 3.29 the P2 from memory picks its own row.
TEST_P(WalkPcode, TheProductCodeTakesPartFromLevel202) {
  const PcodeCase& p = GetParam();
  holding_keys(p.level < 2.02 ? "127.51.0.3" : "127.51.0.4", {{"A", "M", p.held_pcode}}, p.level);
  keyed("A", "P2", 1);
  keyed("A", "P1", 2);
  EXPECT_FALSE(check_orders(*engine, 1));
  EXPECT_EQ(marked(), std::vector<std::string>{p.marked});
}

INSTANTIATE_TEST_SUITE_P(Levels, WalkPcode,
                         ::testing::Values(PcodeCase{2.01, "", "A/P1 1 W"}, PcodeCase{3.29, "P2", "A/P2 1 W"}));

TEST_F(Walk, NoOrdersAnsweredAtTheFirstIndexEndsTheWalkThereWithoutAProblem) {
  holding_keys("127.51.0.5", {{"A", "M", ""}, {"B", "M", ""}}, 3.29);
  keyed("A", "", 1);
  keyed("B", "", 2);
  memory->results("002");  // the lock, the read (at B), then "no orders" on the step to the first index
  EXPECT_FALSE(check_orders(*engine, 1));
  EXPECT_EQ(marked(), std::vector<std::string>{"A/ 1 W"});
  // B is held as well, but the walk ended before giving it a place, so its row is treated like
  // that of a missing order.
  EXPECT_EQ(text_at("B", "status"), "UNSCHED");
  EXPECT_TRUE(memory->locked().empty());
}

class WithoutPort : public link::testing::EngineTest {};

TEST_F(WithoutPort, ALockOnAPortThatIsNotOpenNamesThePort) {
  controller(1, true, {{"machdesc", Value::text("Roll 1")}, {"memory_prc", Value::text("80")}});
  link::vycomm& e = started();
  e.fillpollarray(true);
  ASSERT_NE(e.poll_row(1), nullptr);
  // An error count of 0 makes the controller count as online, so the recall gets as far as the
  // lock.
  e.poll_row(1)->Err_Count = 0;
  EXPECT_EQ(recall_order_now(e, 1, "A", "M", "", ""), frame::translatemessage(10316, {"Roll 1", "1"}));
}

TEST_F(Reconcile, TheJobsAnswerForTheStatusPoll) {
  holding("127.0.38.15", {});
  order("A", "MACHINE", 1);
  register_recall_jobs(jobs);
  memory->results("1");
  // The job passes on the answer of check_orders: true while the refused lock leaves a problem,
  // then false when the second run, with no code queued, goes through.
  EXPECT_TRUE(jobs.run(*engine, "check_orders", {"1"}));
  EXPECT_FALSE(jobs.run(*engine, "check_orders", {"1"}));
  EXPECT_EQ(text_at("A", "status"), "UNSCHED");
  EXPECT_TRUE(jobs.run(*engine, "recall_orders"));
}

// Five pieces of 120 inches are 600 inches, or 50 feet. Option A counts them twice, giving 100,
// unless the second argument is true; R counts them once and P not at all.
TEST(UsedFootage, CountsByOption) {
  EXPECT_EQ(used_footage({5, 5, 120, "A", ""}, false), 100);
  EXPECT_EQ(used_footage({5, 5, 120, "R", ""}, false), 50);
  EXPECT_EQ(used_footage({5, 5, 120, "A", ""}, true), 50);
  EXPECT_EQ(used_footage({5, 5, 120, "P", ""}, false), 0);
  EXPECT_EQ(used_footage({0, 0, 120, "", ""}, false), 0);
}

class Recalls : public Reconcile {};

// Both actions free the machine, the place and the address. X leaves the status and sets the
// action back to A; Z returns the order to UNSCHED with action * and clears its date.
TEST_F(Recalls, XAndZTakeTheOrdersOutAndBookTheirFootage) {
  holding("127.0.38.10", {"X1", "Z1"});
  order("X1", "DONE", 1, true, {{"action", Value::text("X")}});
  order("Z1", "MACHINE", 2, true, {{"action", Value::text("Z")}, {"date", Value::date(Date::fromYmd(2026, 3, 9))}});
  item("X1", 5, 5, 120, "A");
  // Option P adds nothing, so X1 books the 100 feet of its first item alone.
  item("X1", 2, 1, 24, "P");
  item("Z1", 5, 5, 120, "R");
  engine->pending.Recalls_To_Process = true;
  recall_orders(*engine);
  EXPECT_TRUE(memory->orders().empty());
  EXPECT_FALSE(engine->pending.Recalls_To_Process);
  EXPECT_EQ(text_at("X1", "status"), "DONE");
  EXPECT_EQ(text_at("X1", "action"), "A");
  EXPECT_EQ(number_at("X1", "foots_used"), 100);
  EXPECT_EQ(text_at("Z1", "status"), "UNSCHED");
  EXPECT_EQ(text_at("Z1", "action"), "*");
  EXPECT_EQ(number_at("Z1", "foots_used"), 50);
  EXPECT_TRUE(at("Z1", "date").asDate().empty());
  for (const char* o : {"X1", "Z1"}) {
    EXPECT_EQ(number_at(o, "machine"), 0);
    EXPECT_EQ(number_at(o, "sequence"), 0);
    EXPECT_EQ(text_at(o, "address"), "");
  }
  EXPECT_EQ(items_of("X1"), (std::vector<std::string>{"* 0 [] T", "* 0 [] T"}));
}

TEST_F(Recalls, AFailureWarnsAndLeavesTheControllersLaterRecalls) {
  holding("127.0.38.11", {"R1", "R2", "R3"});
  for (const char* o : {"R1", "R2", "R3"}) order(o, "MACHINE", 1, true, {{"action", Value::text("Z")}});
  // R1 goes; R2's delete meets run mode.
  const std::string r1 = address_of("R1"), r2 = address_of("R2");
  const size_t before = memory->commands().size();
  // One code per command: four zeros let the lock, search, delete and unlock of R1 pass, then two
  // zeros cover the lock and search of R2, and the 7 meets its delete.
  memory->results("0000" "007");
  recall_orders(*engine);
  EXPECT_EQ(text_at("R1", "status"), "UNSCHED");
  EXPECT_EQ(text_at("R2", "action"), "Z");
  EXPECT_EQ(text_at("R3", "action"), "Z");
  // R3 is not tried after R2 failed.
  EXPECT_EQ(commands_after(before), (std::vector<std::string>{"OL+", "OSA" + r1, "OD", "OL-", "OL+", "OSA" + r2, "OD",
                                                             "OL-"}));
  // The flag must be up after a failure, since R2 and R3 still wait. The next pass has no codes
  // queued, takes both out and drops it.
  EXPECT_TRUE(engine->pending.Recalls_To_Process);
  EXPECT_NE(link::testing::last_message(*engine).find("11707"), std::string::npos);
  recall_orders(*engine);
  EXPECT_EQ(text_at("R2", "status"), "UNSCHED");
  EXPECT_EQ(text_at("R3", "status"), "UNSCHED");
  EXPECT_FALSE(engine->pending.Recalls_To_Process);
}

// The flag goes down although A still waits with X, because its controller is not in the group
// this engine serves.
TEST_F(Recalls, OtherGroupsAreLeftAndTheFlagCleared) {
  holding("127.0.38.12", {"A"});
  order("A", "MACHINE", 1, true, {{"action", Value::text("X")}});
  engine->commgroup = "2";
  engine->pending.Recalls_To_Process = true;
  const size_t before = memory->commands().size();
  recall_orders(*engine);
  EXPECT_FALSE(engine->pending.Recalls_To_Process);
  EXPECT_TRUE(commands_after(before).empty());
  EXPECT_EQ(text_at("A", "action"), "X");
}

}  // namespace
}  // namespace vy::orders::testing
