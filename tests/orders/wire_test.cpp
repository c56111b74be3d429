// Locks, order and item creates through the engine's real port object, against a simulated
// controller on loopback TCP whose order memory the tests read back.
#include "orders/wire_fixture.h"

namespace vy::orders::testing {
namespace {

using sim::OrderMemory;

// `area` and `level` go into the call; `sent` is the exact command expected, and its form also
// tells the helper which action to ask for and whether the backup flag should be set.
struct LockCase {
  const char *area, *sent;
  double level;
  int count;
  const char* address;
};

// Two orders in memory, the first current, so the count and the current order's address show.
void check_locks(Controller& c, OrderMemory& m, const std::vector<LockCase>& cases) {
  // The creates below need the lock, so without it the remaining checks would mean nothing.
  ASSERT_TRUE(c.lock_controller("Lock", "ORDERS").success);
  c.create_order({"A", "M", ""}, 0);
  c.create_order({"B", "M", ""}, 0);
  // Creating B made it the current order. Stepping back makes A current, and the long replies then
  // carry A's address.
  c.o_command("-");
  for (const LockCase& k : cases) {
    SCOPED_TRACE(k.sent);
    // A command ending in "+" asks for the lock, any other asks for the status, so "M" in the
    // tables runs as a status request.
    const LockReply r = c.lock_controller(std::string(k.sent).ends_with('+') ? "Lock" : "Status", k.area, k.level);
    EXPECT_TRUE(r.wellFormed);
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.count, k.count);
    EXPECT_EQ(r.address, k.address);
    // The leading "X" marks a command for a backup area such as "X07DL+", and the reply must carry
    // the flag accordingly.
    EXPECT_EQ(r.backup, std::string(k.sent).starts_with("X"));
    EXPECT_EQ(m.commands().back(), k.sent);
    EXPECT_FALSE(c.offline());
  }
}

TEST_F(OnTheWire, LockRepliesByFormFromLevelThree) {
  Controller& c = line("127.0.31.21", 3.29);
  // The level passed with the call picks the form: 0 gives "OL+" and a reply without address, 3.0
  // gives "oL+" and a five-digit one. Area names are taken in either case.
  check_locks(c, *memory, {{"orders", "OL+", 0, 2, ""},             // 9 characters
                           {"ORDERS", "oL+", 3.0, 2, "00100"},      // 14
                           {"SUBSETUPS07", "X07DL+", 0, 0, ""},     // 5, the backup flag set
                           {"setups", "M", 0, 0, ""}});
}

TEST_F(OnTheWire, LockRepliesByFormBelowLevelThree) {
  Controller& c = line("127.0.31.28", 2.5);
  // Below level 3 the address has four digits, "0100" where the newer form has "00100", which
  // makes the reply one character shorter.
  check_locks(c, *memory, {{"ORDERS", "oL+", 2.5, 2, "0100"},  // 13 characters
                           {"ORDERS", "OL+", 0, 2, ""}});
}

TEST_F(OnTheWire, ResultAOrElevenCharactersTakeTheControllerOffLineAfterOneReply) {
  Controller& c = line("127.0.31.22");
  // "A" is not a result to repeat the command for: the single "OL+" checked below shows that the
  // controller is given up at once and its port closed.
  memory->results("A");
  EXPECT_FALSE(c.lock_controller("Lock", "ORDERS").success);
  EXPECT_TRUE(c.offline());
  EXPECT_TRUE(port_closed());
  EXPECT_EQ(memory->commands(), (std::vector<std::string>{"OL+"}));

  // Puts the controller back on line by hand so that the second malformed reply is met from a
  // fresh error count.
  unit(1).Err_Count = 0;
  memory->reply_with("000000000");  // 11 with the unit id
  EXPECT_FALSE(c.lock_controller("Lock", "SETUPS").wellFormed);
  EXPECT_TRUE(c.offline());
  EXPECT_EQ(count("ML+"), 1u);
}

TEST_F(OnTheWire, OnlyAGrantedLockIsUnlocked) {
  Controller& c = line("127.0.31.23");
  { AreaLock lock(c, "ORDERS"); EXPECT_TRUE(lock.granted()); }
  // The inner block has ended, so the guard's destructor has already sent the unlock.
  EXPECT_EQ(memory->commands(), (std::vector<std::string>{"OL+", "OL-"}));
  EXPECT_TRUE(memory->locked().empty());

  // A refused lock belongs to someone else; sending "OL-" for it could release what this side does
  // not hold.
  memory->results("1");  // refused
  { AreaLock lock(c, "ORDERS"); EXPECT_FALSE(lock.granted()); }
  EXPECT_EQ(count("OL-"), 1u);

  memory->time_out(100);  // lost: tried to the error limit, then nothing more
  { AreaLock lock(c, "ORDERS"); EXPECT_FALSE(lock.granted()); }
  EXPECT_TRUE(c.offline());
  // Two commands come from the granted and the refused lock, four from the tries up to the error
  // limit.
  EXPECT_EQ(count("OL+"), 2u + 4u);
  EXPECT_EQ(count("OL-"), 1u);
}

TEST_F(OnTheWire, CreateOrderRecoversALostReplyWithoutADuplicate) {
  Controller& c = line("127.0.31.24", 3.0);
  AreaLock lock(c, "ORDERS");
  // The controller carries out the create and just its reply is lost. Sending the create again
  // blindly would leave two orders named ORD1.
  memory->lose_reply_after_change(1);
  const Controller::Created out = c.create_order({"ORD1", "MAT", "PC"}, 3.0);
  EXPECT_EQ(out.result, "0");
  // The reply that carried the address was lost, so result and address come from the reads "O" and
  // "o" that follow the create in the command list.
  EXPECT_EQ(out.address, "00100");
  EXPECT_EQ(out.attempts, 1);
  ASSERT_EQ(memory->orders().size(), 1u);
  EXPECT_EQ(memory->orders()[0].name, "ORD1");
  EXPECT_EQ(memory->orders()[0].pcode, "PC");
  EXPECT_EQ(memory->commands(), (std::vector<std::string>{"OL+", "oC+ORD1$MAT$PC$", "O", "o"}));
  EXPECT_FALSE(c.offline());
}

TEST_F(OnTheWire, CreateOrderStopsAtElevenCommands) {
  Controller& c = line("127.0.31.25", 3.0);
  AreaLock lock(c, "ORDERS");
  // Here the create is lost before it takes effect, so each read-back finds no ORD1 and the create
  // may be sent again.
  memory->time_out(1000, "oC");  // every create lost; each read-back shows no such order
  const Controller::Created out = c.create_order({"ORD1", "MAT", ""}, 3.0);
  EXPECT_EQ(out.result, "");
  EXPECT_EQ(out.attempts, 11);
  EXPECT_EQ(count("oC+"), 11u);
  // The prefix is case-sensitive: "OL+" and the "O" reads match, the "oC+" creates do not.
  EXPECT_EQ(count("O"), 1u + 10u);  // the lock and a read-back after each create but the last
  EXPECT_TRUE(memory->orders().empty());
}

TEST_F(OnTheWire, CreateItemRecoversALostReplyWithoutADuplicate) {
  Controller& c = line("127.0.31.26", 3.29);
  AreaLock lock(c, "ORDERS");
  ASSERT_EQ(c.create_order({"ORD1", "MAT", ""}, 3.29).result, "0");
  // The item is stored but its reply is lost; the single "oIc+" below shows that it is recognized
  // as stored and not added again.
  memory->lose_reply_after_change(1);
  const Controller::Created out = c.create_item(0, "+", "FRAME1", 3.29);
  EXPECT_EQ(out.result, "0");
  EXPECT_EQ(out.itemCount, 1);
  EXPECT_EQ(out.attempts, 1);
  EXPECT_EQ(out.address, "05001");
  ASSERT_EQ(memory->orders().size(), 1u);
  ASSERT_EQ(memory->orders()[0].items.size(), 1u);
  EXPECT_EQ(memory->orders()[0].items[0].frame, "FRAME1");
  EXPECT_EQ(count("oIc+"), 1u);
  EXPECT_FALSE(c.offline());
}

TEST_F(OnTheWire, CreateItemStopsAtTenAndGoesOffLineOnlyWhenTheLastFailed) {
  Controller& c = line("127.0.31.27", 3.29);
  AreaLock lock(c, "ORDERS");
  ASSERT_EQ(c.create_order({"ORD1", "MAT", ""}, 3.29).result, "0");

  // Nine losses followed by a success must leave the controller on line, even though that is more
  // than the four tries after which a lock request gives up.
  memory->time_out(9, "oIc");  // the tenth goes in
  Controller::Created out = c.create_item(0, "+", "FRAME1", 3.29);
  EXPECT_EQ(out.attempts, 10);
  EXPECT_EQ(out.result, "0");
  EXPECT_EQ(out.itemCount, 1);
  EXPECT_FALSE(c.offline());
  EXPECT_EQ(memory->orders()[0].items.size(), 1u);

  memory->time_out(1000, "oIc");  // none goes in
  // The count passed in is 1 and comes back as 1, since nothing was added. This time the last try
  // failed too, and that takes the controller off line.
  out = c.create_item(1, "+", "FRAME2", 3.29);
  EXPECT_EQ(out.attempts, 10);
  EXPECT_EQ(out.result, "");
  EXPECT_EQ(out.itemCount, 1);
  EXPECT_TRUE(c.offline());
  // Ten commands from each of the two calls.
  EXPECT_EQ(count("oIc+"), 20u);
  EXPECT_EQ(memory->orders()[0].items.size(), 1u);
}

TEST_F(OnTheWire, DeleteOrderWithALostReplyDeletesOnceAndPutsTheTimeOutBack) {
  Controller& c = line("127.0.31.29", 3.29);
  AreaLock lock(c, "ORDERS");
  c.create_order({"A", "M", ""}, 0);
  c.create_order({"B", "M", ""}, 0);
  memory->lose_reply_after_change(1);
  // 300 replaces the fixture's time-out of 100 for this call alone. The lost reply does not lead
  // to a second "OD", which might otherwise delete the order that became current after B.
  EXPECT_EQ(c.delete_order({"B", "M", ""}, kPcodeVer / 100.0, 300), "0");
  EXPECT_EQ(engine->Std_Timeout, 100);
  ASSERT_EQ(memory->orders().size(), 1u);
  EXPECT_EQ(memory->orders()[0].name, "A");
  EXPECT_EQ(count("OD"), 1u);

  // Off line during the call: the time-out is back all the same.
  memory->time_out(1000);
  EXPECT_EQ(c.delete_order({"A", "M", ""}, kPcodeVer / 100.0, 150), "");
  EXPECT_TRUE(c.offline());
  // The time-out is shared by the whole engine, so a value left at 150 would carry over into later
  // exchanges.
  EXPECT_EQ(engine->Std_Timeout, 100);
  EXPECT_EQ(memory->orders().size(), 1u);
}

TEST_F(OnTheWire, DeleteAllOrdersEndsOnNoOrdersOrAtTheCap) {
  Controller& c = line("127.0.31.30", 3.29);
  AreaLock lock(c, "ORDERS");
  c.create_order({"A", "M", ""}, 0);
  // The first "OX" removes A, the second is answered "2" for no orders, and that answer is the
  // normal end of the loop.
  EXPECT_EQ(c.delete_all_orders(), "2");
  EXPECT_EQ(count("OX"), 2u);
  EXPECT_TRUE(memory->orders().empty());

  // A controller that answers every delete with "0" and never empties.
  memory->results(std::string(100, '0'));
  // The string must hold more zeros than the cap allows commands. The loop then ends with the last
  // answer, "0", and reaching the cap is not a link failure.
  EXPECT_EQ(c.delete_all_orders(), "0");
  EXPECT_EQ(count("OX"), 2u + static_cast<size_t>(kExchangeCap));
  EXPECT_FALSE(c.offline());
}

TEST_F(OnTheWire, IndexWalksStepOneAtATime) {
  Controller& c = line("127.0.31.31", 3.29);
  AreaLock lock(c, "ORDERS");
  // `current` is where the caller believes the controller stands; the walk corrects it from the
  // replies and hands back the real position.
  int current = 1;
  EXPECT_EQ(c.index_order(1, current), "2");  // nothing in memory
  EXPECT_EQ(c.index_order(0, current), "1");  // nothing sent
  // One is the lock and one the read that found no orders; index 0 is turned down without a
  // command.
  EXPECT_EQ(count("O"), 2u);

  for (const char* name : {"A", "B", "C", "D", "E"}) c.create_order({name, "M", ""}, 0);
  current = 1;  // the caller's belief; the controller is at 5
  EXPECT_EQ(c.index_order(4, current), "0");
  EXPECT_EQ(current, 4);
  // Belief and target are equal, so no direction follows from them. The walk must read the real
  // position, 4, before it steps back three times.
  current = 1;
  EXPECT_EQ(c.index_order(1, current), "0");  // reads (at 4), then steps back
  EXPECT_EQ(current, 1);
  EXPECT_EQ(c.index_order(4, current), "0");
  EXPECT_EQ(current, 4);
  const auto all = memory->commands();
  // The first "+" finds the controller at the end ("8", index 5) and the walk turns back.
  EXPECT_EQ(std::vector<std::string>(all.end() - 9, all.end()),
            (std::vector<std::string>{"O+", "O-", "O", "O-", "O-", "O-", "O+", "O+", "O+"}));

  int item = 1;
  EXPECT_EQ(c.index_item(1, item), "3");  // the order has no items
  for (const char* frame : {"F1", "F2", "F3"}) c.create_item(0, "+", frame, 0);
  // Right this time, as the third item is current after the creates; two steps back reach the
  // first.
  item = 3;
  EXPECT_EQ(c.index_item(1, item), "0");
  EXPECT_EQ(item, 1);
  EXPECT_EQ(count("OI-"), 2u);
}

TEST_F(OnTheWire, AWalkEndsAtOnceWhenTheLockIsGone) {
  Controller& c = line("127.0.31.40", 3.29);
  AreaLock lock(c, "ORDERS");
  for (const char* name : {"A", "B", "C"}) c.create_order({name, "M", ""}, 0);
  int current = 3;
  // Answers the first step. Two steps would be needed from 3 to 1, and the single "O-" shows that
  // the second is not tried.
  memory->results("1");
  EXPECT_EQ(c.index_order(1, current), "1");
  EXPECT_EQ(count("O-"), 1u);
  // The scripted "1" was one reply and the simulated lock is still held, so the item half of the
  // test can go on.
  c.create_item(0, "+", "F1", 0);
  c.create_item(1, "+", "F2", 0);
  int item = 2;
  memory->results("1");
  EXPECT_EQ(c.index_item(1, item), "1");
  EXPECT_EQ(count("OI-"), 1u);
}

TEST_F(OnTheWire, AWalkThatMakesNoProgressEndsAtTheCap) {
  Controller& c = line("127.0.31.32", 3.29);
  AreaLock lock(c, "ORDERS");
  c.create_order({"A", "M", ""}, 0);
  c.create_order({"B", "M", ""}, 0);
  // Order 5 does not exist. Without the cap the walk would repeat "O+" forever, because the answer
  // "8" neither reaches the target nor ends the walk.
  int current = 2;
  // The controller answers every step with "8" and stays where it is.
  EXPECT_EQ(c.index_order(5, current), "8");
  EXPECT_EQ(current, 2);
  EXPECT_EQ(count("O+"), static_cast<size_t>(kExchangeCap));
  EXPECT_FALSE(c.offline());
}

TEST_F(OnTheWire, PrintMessagesGoInChunksAndStartAgainAfterALinkFailure) {
  Controller& c = line("127.0.31.33", 3.29);
  AreaLock lock(c, "ORDERS");
  c.create_order({"A", "M", ""}, 0);
  // 120 characters make chunks of 50, 50 and 20; a different letter in each shows a missing,
  // doubled or misplaced chunk.
  const std::string message = std::string(50, 'a') + std::string(50, 'b') + std::string(20, 'c');
  // After the lost append the message starts again with "OPC", which begins the text anew.
  // Repeating just the append could double the chunk if it had arrived and its reply had not.
  memory->time_out(1, "OPA");
  EXPECT_EQ(c.create_order_print_msg(message, 3.29), "0");
  EXPECT_EQ(memory->orders()[0].print, message);
  const auto all = memory->commands();
  EXPECT_EQ(std::vector<std::string>(all.end() - 5, all.end()),
            (std::vector<std::string>{"OPC000" + message.substr(0, 50), "OPA000" + message.substr(50, 50),
                                      "OPC000" + message.substr(0, 50), "OPA000" + message.substr(50, 50),
                                      "OPA000" + message.substr(100)}));

  c.create_item(0, "+", "F1", 0);
  memory->time_out(1, "OIPA");
  // The blanks around the message are trimmed before it is cut into chunks, otherwise the
  // boundaries would shift.
  EXPECT_EQ(c.create_item_print_msg("  " + message + " ", 3.29), "0");
  EXPECT_EQ(memory->orders()[0].items[0].print, message);
  EXPECT_EQ(count("OIPC000"), 2u);

  // "0" accepts the first chunk and "3" answers the second, so the last 20 characters are not
  // sent. The bundle number takes three columns, "  5", where the order form has "000".
  memory->results("03");  // not locked any more after the second chunk
  EXPECT_EQ(c.create_order_print_msg(message, 3.29, "BUNDLE", 5), "3");
  EXPECT_EQ(memory->commands().back(), "OBA  5" + message.substr(50, 50));
  EXPECT_EQ(c.create_order_print_msg("", 3.29), "");
  EXPECT_FALSE(c.offline());
}

TEST_F(OnTheWire, FindOrdersGoesOnWhileTheSearchTimesOutAndStopsAtTheCap) {
  Controller& c = line("127.0.31.34", 3.29);
  AreaLock lock(c, "ORDERS");
  for (const char* name : {"A", "B", "C"}) c.create_order({name, "M", "P"}, 3.29);
  // The first "9" answers "OST" and the second the first "OSD"; the next "OSD" gets the real
  // answer. The search goes on with "OSD" and does not start over.
  memory->results("99");
  OrderReply r = c.find_orders({"B", "M", "P"}, 3.29);
  EXPECT_EQ(r.result, "0");
  EXPECT_EQ(r.order, "B");
  EXPECT_EQ(r.pcode, "P");
  const auto all = memory->commands();
  EXPECT_EQ(std::vector<std::string>(all.end() - 3, all.end()),
            (std::vector<std::string>{"OSTB$M$P$", "OSDB$M$P$", "OSDB$M$P$"}));

  // Once it goes on, only found, not locked, no orders or not found end it.
  const size_t before = count("OSD");
  // "9" answers "OST", then "3" and "7" answer two "OSD" commands without ending the search, and
  // the third finds B.
  memory->results("937");
  r = c.find_orders({"B", "M", "P"}, 3.29);
  EXPECT_EQ(r.result, "0");
  EXPECT_EQ(r.order, "B");
  EXPECT_EQ(count("OSD") - before, 3u);

  // The address outweighs the names: C is asked for, but the order at "00100" is A, and A comes
  // back.
  r = c.find_orders({"C", "M", "P"}, 3.29, "00100");  // by the stored address: order A
  EXPECT_EQ(r.result, "0");
  EXPECT_EQ(r.order, "A");
  EXPECT_EQ(memory->commands().back(), "OSA00100");

  memory->results(std::string(100, '9'));  // a search that never ends
  EXPECT_EQ(c.find_orders({"C", "M", "P"}, 3.29).result, "9");
  // Five came before: two from the first search and three from the second. The one by address sent
  // no "OSD".
  EXPECT_EQ(count("OSD"), 5u + static_cast<size_t>(kExchangeCap));
  EXPECT_FALSE(c.offline());
}

TEST_F(OnTheWire, MessageLinesRecoverALostReplyAndStopAtTheCap) {
  Controller& c = line("127.0.31.35", 3.29);
  AreaLock lock(c, "ORDERS");
  c.create_order({"A", "M", ""}, 0);
  memory->lose_reply_after_change(1);
  // Action and text are both padded to show that they are trimmed. The line is stored as an item,
  // so it raises the item count.
  Controller::Created out = c.create_message(0, " + ", " CUT SLOW ");
  EXPECT_EQ(out.result, "0");
  EXPECT_EQ(out.itemCount, 1);
  ASSERT_EQ(memory->orders()[0].items.size(), 1u);
  EXPECT_EQ(memory->orders()[0].items[0].frame, "M:CUT SLOW$");

  // The lines are lost but the reads in between get through, so the controller stays reachable and
  // it is the cap that ends the repeats.
  memory->time_out(1000, "OIM");  // every line lost; each read-back answers
  out = c.create_message(1, "+", "NEVER");
  EXPECT_EQ(out.result, "");
  EXPECT_EQ(out.itemCount, 1);
  EXPECT_EQ(count("OIM"), 1u + static_cast<size_t>(kExchangeCap));
  EXPECT_EQ(memory->orders()[0].items.size(), 1u);
}

TEST_F(OnTheWire, PeripheralsAreAskedByTheirUnit) {
  Controller& c = line("127.0.31.36", 3.29);
  sim.on("42V", link::testing::answer("x  READY  "));
  // The request is the unit id "01" followed by "42V" for peripheral 3. The leading "x" and the
  // blanks around the text are not part of the result.
  EXPECT_EQ(c.lock_peripheral(3), "READY");
  // Peripheral 0 gives an empty text without a request, as the single entry in the list below
  // confirms.
  EXPECT_EQ(c.lock_peripheral(0), "");
  EXPECT_EQ(sim.requests(), (std::vector<std::string>{"0142V"}));
}

TEST_F(OnTheWire, UploadsReadTheItemAndTheMessageLineBack) {
  Controller& c = line("127.0.31.37", 3.0);
  AreaLock lock(c, "ORDERS");
  c.create_order({"A", "M", ""}, 3.0);
  c.create_item(0, "+", "12345678901234567890XYZ", 3.0);
  UploadReply u = c.oil_command("L", 3.0);
  EXPECT_TRUE(u.valid);
  // The form holds 20 characters of the frame, so "XYZ" is cut from the 23 that were sent.
  EXPECT_EQ(u.text, "12345678901234567890");
  EXPECT_EQ(u.address, "05001");
  EXPECT_EQ(u.result, "0");
  // The message line becomes the current item, which is why the "A" upload reads it and the
  // address moves on from "05001" to "05002".
  c.create_message(1, "+", "CUT SLOW");
  u = c.oil_command("A", 3.0);
  EXPECT_EQ(u.text, "CUT SLOW");
  EXPECT_EQ(u.address, "05002");
  EXPECT_FALSE(c.offline());

  memory->reply_with("00001");  // too short for the form
  // A reply that does not fit the form gives no partial text to use; it is marked invalid, and the
  // controller goes off line with its port closed.
  EXPECT_FALSE(c.oil_command("L", 3.0).valid);
  EXPECT_TRUE(c.offline());
  EXPECT_TRUE(port_closed());
}

}  // namespace
}  // namespace vy::orders::testing
