// User-field captions and data, substitute lines, hole counts and the customer firmware's
// forms through the engine's real port object, against a simulated controller on loopback TCP.
#include "frame/prompt.h"
#include "frame/texts.h"
#include "orders/downloads.h"
#include "orders/wire_fixture.h"

namespace vy::orders::testing {
namespace {

// A controller that takes captions: level 3.29, 45 % free memory.
const std::vector<std::pair<std::string, Value>> kRoomy = {{"memory_prc", Value::text(" 45")}};

// Each test seeds `ctrlrfld`, raises `UserSend` where it matters and runs the reset. The commands
// received then show what was sent, and the flag shows whether the download still counts as
// outstanding.
class CaptionsOnTheWire : public OnTheWire {
 protected:
  // An "ORDER" row with captions on every field, only fields 2 and 5 in use, and an "ITEM"
  // row whose first field is in use.
  void caption_rows() {
    std::vector<std::pair<std::string, Value>> order{{"machine", Value::number(1)}, {"datatype", Value::text("ORDER")}};
    // Field numbers start at 1 in the table and at 0 on the wire, so field 2 is expected as
    // "HUOC1$" and field 5 as "HUOC4$". The captions carry a leading blank that must not reach the
    // controller.
    for (int f = 1; f <= 8; ++f) {
      order.push_back({"caption" + std::to_string(f), Value::text(" Cap" + std::to_string(f))});
      order.push_back({"active" + std::to_string(f), Value::logical(f == 2 || f == 5)});
    }
    row("ctrlrfld", order);
    // Machine 2's caption must stay out of machine 1's download; "Other" would show up in the
    // exact command list if the rows were not chosen by machine.
    row("ctrlrfld", {{"machine", Value::number(2)}, {"datatype", Value::text("ORDER")}, {"active1", Value::logical(true)},
                     {"caption1", Value::text("Other")}});
    // "Lot" has a caption but no active flag, so item field 2 must go out as the empty "HUIC1$".
    row("ctrlrfld", {{"machine", Value::number(1)}, {"datatype", Value::text("ITEM")}, {"active1", Value::logical(true)},
                     {"caption1", Value::text("Heat")}, {"caption2", Value::text("Lot")}});
  }
  bool user_send() { return unit(1).UserSend; }
};

TEST_F(CaptionsOnTheWire, GoAfterTheResetWithFieldsNotInUseEmpty) {
  caption_rows();
  line("127.0.31.1", 3.29, kRoomy);
  unit(1).UserSend = true;
  EXPECT_EQ(reset_controller_user_captions(*engine, 1), "T");
  // The whole list is compared because order matters: "HUX" comes first, then eight order fields
  // and two item fields. An unused field still gets a frame with empty text.
  EXPECT_EQ(memory->commands(),
            (std::vector<std::string>{"HUX", "HUOC0$", "HUOC1$Cap2", "HUOC2$", "HUOC3$", "HUOC4$Cap5", "HUOC5$",
                                      "HUOC6$", "HUOC7$", "HUIC0$Heat", "HUIC1$"}));
  EXPECT_EQ(memory->captions().at("OC1"), "Cap2");
  EXPECT_EQ(memory->captions().at("IC1"), "");
  // Eight order captions plus two item captions; the empty ones are stored as entries too.
  EXPECT_EQ(memory->captions().size(), 10u);
  EXPECT_FALSE(user_send());
  EXPECT_EQ(engine->activity(), "");
}

TEST_F(CaptionsOnTheWire, AControllerWithoutRowsGetsOnlyTheReset) {
  line("127.0.31.2", 3.11, kRoomy);
  unit(1).UserSend = true;
  register_order_jobs(jobs);  // the engine's
  // The job gets the machine number as text, which checks the registered entry point as well as
  // the function behind it.
  EXPECT_TRUE(jobs.run(*engine, "reset_controller_user_captions", {"1"}));
  // With no `ctrlrfld` rows there is nothing to follow the reset, and an accepted reset alone is
  // enough to clear the flag.
  EXPECT_EQ(memory->commands(), (std::vector<std::string>{"HUX"}));
  EXPECT_FALSE(user_send());
}

TEST_F(CaptionsOnTheWire, AResetAnsweredFourSendsNoCaptionAndKeepsTheFlag) {
  caption_rows();
  line("127.0.31.3", 3.29, kRoomy);
  unit(1).UserSend = true;
  // The scripted digit becomes the result of the next reply, here the one to "HUX". No caption may
  // follow a refused reset, and the flag must stay up so that the download remains due.
  memory->results("4");
  EXPECT_EQ(reset_controller_user_captions(*engine, 1), frame::translatemessage(10191, {"20"}));
  EXPECT_EQ(memory->commands(), (std::vector<std::string>{"HUX"}));
  EXPECT_TRUE(user_send());

  // One digit is used per reply: "0" accepts the reset, "5" answers "HUOC0$". The count of one
  // below shows that the download ends at that frame and does not go on to the other nine.
  memory->results("05");  // the first caption frame: memory very low
  EXPECT_EQ(reset_controller_user_captions(*engine, 1), frame::translatemessage(10191, {"10"}));
  EXPECT_EQ(count("HUOC"), 1u);
  EXPECT_TRUE(user_send());
}

TEST_F(CaptionsOnTheWire, ADownloadCutByTheLinkReadsAsAFailure) {
  caption_rows();
  line("127.0.31.4", 3.29, kRoomy);
  unit(1).UserSend = true;
  // The time-out applies to commands with this prefix. The frame is sent twice and the download
  // still ends in "T", so a single loss costs a repeat and not the whole download.
  memory->time_out(1, "HUOC3");  // one lost frame is sent again
  EXPECT_EQ(reset_controller_user_captions(*engine, 1), "T");
  EXPECT_EQ(count("HUOC3"), 2u);

  unit(1).UserSend = true;
  // More losses than the error limit allows, so the repeats of the third order caption run out and
  // the controller goes off line. The failure text takes the machine number as its parameter.
  memory->time_out(1000, "HUOC2");
  EXPECT_EQ(reset_controller_user_captions(*engine, 1), frame::translatemessage(10140, {"1"}));
  EXPECT_TRUE(user_send());
  EXPECT_TRUE(controller_->offline());
  // Both "HUOC3" commands date from the first download, since the count runs over the whole test.
  EXPECT_EQ(count("HUOC3"), 2u);  // nothing after the cut

  // A reset reply of the wrong length: off line after one reply.
  unit(1).Err_Count = 0;
  // Clears the remaining scripted losses; otherwise the malformed reply below would not be
  // delivered.
  memory->time_out(0);
  // With the two characters of the unit id this makes four, while a reset reply has exactly three.
  // The blank result keeps a malformed reply apart from a result digit.
  memory->reply_with("00");
  EXPECT_EQ(controller_->reset_user_captions(), " ");
  EXPECT_TRUE(controller_->offline());
  EXPECT_TRUE(port_closed());
}

TEST_F(CaptionsOnTheWire, GoOnlyToAControllerThatQualifies) {
  caption_rows();
  // The lowest level that takes captions is 3.11, so 3.10 falls just short.
  line("127.0.31.5", 3.10, kRoomy);
  unit(1).UserSend = true;
  const std::string refused = frame::translatemessage(10182, {"1"});
  EXPECT_EQ(reset_controller_user_captions(*engine, 1), refused);
  // Raises the level in the engine's row in memory and leaves the `poll` table at 3.10. The
  // download must still be refused.
  engine->poll_row(1)->UART_Ver = 3.29;
  EXPECT_EQ(reset_controller_user_captions(*engine, 1), refused);  // the table's level counts
  EXPECT_EQ(reset_controller_user_captions(*engine, 7), refused);  // no such controller
  // A refusal is decided before any traffic, so not even the reset may have gone out.
  EXPECT_TRUE(memory->commands().empty());
  EXPECT_TRUE(user_send());
}

TEST_F(CaptionsOnTheWire, GoNotToAControllerLowOnMemoryOrOffLine) {
  line("127.0.31.6", 3.29, {{"memory_prc", Value::text(" 20")}});
  const std::string refused = frame::translatemessage(10182, {"1"});
  EXPECT_EQ(reset_controller_user_captions(*engine, 1), refused);
  // Lifts the memory condition, which leaves the error count as the one reason for the next
  // refusal.
  set_memory_prc(*engine, 1, " 45");
  // A controller counts as off line once its error count reaches the limit; equality is enough.
  unit(1).Err_Count = engine->Max_Err_Count;
  EXPECT_EQ(reset_controller_user_captions(*engine, 1), refused);
  unit(1).Err_Count = 0;
  EXPECT_EQ(reset_controller_user_captions(*engine, 1), "T");
  // A single reset in the list shows that the two refused calls sent nothing.
  EXPECT_EQ(memory->commands(), (std::vector<std::string>{"HUX"}));
}

TEST_F(OnTheWire, UserDataGoesIntoTheCurrentOrderAndItem) {
  Controller& c = line("127.0.31.7", 3.29);
  AreaLock lock(c, "ORDERS");
  c.create_order({"ORD1", "MAT", ""}, 3.29);
  c.create_item(0, "+", "F1", 3.29);
  EXPECT_EQ(c.create_order_user_data("Acme roofing", 3), "0");
  EXPECT_EQ(c.create_item_user_data("H-22", 1), "0");
  // Remembered so that the two empty texts can be shown to cause no traffic: they report "0"
  // although the controller was not asked.
  const size_t sent = memory->commands().size();
  EXPECT_EQ(c.create_order_user_data("", 4), "0");  // nothing to send
  EXPECT_EQ(c.create_item_user_data("", 0), "0");
  EXPECT_EQ(memory->commands().size(), sent);
  // The digit in the command is the index of the field: "OUC3$" fills `user[3]` of the order and
  // "OIUC1$" fills `user[1]` of the item.
  EXPECT_EQ(memory->orders()[0].user[3], "Acme roofing");
  EXPECT_EQ(memory->orders()[0].items[0].user[1], "H-22");
  EXPECT_EQ(count("OUC3$Acme roofing"), 1u);
  EXPECT_EQ(count("OIUC1$H-22"), 1u);

  // One loss leads to one repeat with the same text, hence two "OUC0$Second" commands and a normal
  // result.
  memory->time_out(1, "OUC");  // lost once, sent again
  EXPECT_EQ(c.create_order_user_data("Second", 0), "0");
  EXPECT_EQ(count("OUC0$Second"), 2u);
  // A result digit from the controller is an answer, so it goes back to the caller as it is,
  // unlike a lost frame.
  memory->results("1");  // the lock is gone
  EXPECT_EQ(c.create_item_user_data("Lot 7", 0), "1");

  memory->time_out(1000, "OIUC");  // repeated until the controller is off line
  // An empty result means no usable reply. The four identical commands counted below are the tries
  // that bring the controller to its error limit.
  EXPECT_EQ(c.create_item_user_data("Lot 8", 0), "");
  EXPECT_TRUE(c.offline());
  EXPECT_EQ(count("OIUC0$Lot 8"), 4u);
}

class SubstitutesOnTheWire : public OnTheWire {
 protected:
  // Adds one `matloptn` row per substitute, in the order given; the order of the calls is
  // therefore the table order the tests rely on.
  void options(const std::string& material, const std::vector<std::string>& subs) {
    for (const std::string& s : subs) row("matloptn", {{"material", Value::text(material)}, {"optnmatl", Value::text(s)}});
  }
  // Reads the value through a session of its own, so the test sees what was written to the `poll`
  // table and not just the engine's copy in `Memory_Prc`.
  std::string poll_memory() {
    table::Session s;
    table::WorkArea& poll = s.use(data_ + "/poll.dbf");
    poll.goTop();
    return poll.field("memory_prc").asText();
  }
};

TEST_F(SubstitutesOnTheWire, AtMostTenGoInTableOrderAfterTheCount) {
  options("OTHER", {"X1"});
  // The blank substitute sits between S1 and S2 and must take neither a number nor a place in the
  // count.
  options("MAT", {"S1", "  "});
  std::vector<std::string> more;
  for (int i = 2; i <= 12; ++i) more.push_back("S" + std::to_string(i));
  options("MAT", more);
  // 3.23 is accepted here and 3.22 is turned down in the next test, so the two pin the lowest
  // level from both sides.
  Controller& c = line("127.0.31.8", 3.23);
  AreaLock lock(c, "ORDERS");
  c.create_order({"ORD1", "MAT", ""}, 3.23);
  const size_t before = memory->commands().size();
  // An empty optional means that no problem occurred; it does not tell whether anything was sent,
  // so the commands are checked separately.
  EXPECT_FALSE(send_substitutes(c, "ORD1", "MAT", false));
  // Twelve usable substitutes are on file, but the count line must say 10, the number that really
  // follows. The lines run from "OMC0$S1$" to "OMC9$S10$", so S11 and S12 are left out.
  std::vector<std::string> lines{"OMN10$"};
  for (int i = 0; i < 10; ++i) lines.push_back("OMC" + std::to_string(i) + "$S" + std::to_string(i + 1) + "$");
  EXPECT_EQ(commands_after(before), lines);
  const auto order = memory->orders()[0];
  EXPECT_EQ(order.substituteCount, 10);
  ASSERT_EQ(order.substitutes.size(), 10u);
  EXPECT_EQ(order.substitutes[9], "S10");
}

TEST_F(SubstitutesOnTheWire, NoneGoWithoutSubstitutesBelowTheLevelOrWithNomsubs) {
  options("MAT", {"S1"});
  options("BARE", {" "});
  Controller& c = line("127.0.31.9", 3.29);
  AreaLock lock(c, "ORDERS");
  c.create_order({"ORD1", "MAT", ""}, 3.29);
  const size_t before = memory->commands().size();
  // The last argument suppresses substitutes, although "MAT" has one and the level would allow it.
  EXPECT_FALSE(send_substitutes(c, "ORD1", "MAT", true));
  EXPECT_FALSE(send_substitutes(c, "ORD1", "BARE", false));
  // A second object for the same machine with a lower level; the level held by the object decides,
  // not that of the simulated controller.
  Controller older(*engine, 1, 3.22);
  EXPECT_FALSE(send_substitutes(older, "ORD1", "MAT", false));
  EXPECT_EQ(memory->commands().size(), before);
}

TEST_F(SubstitutesOnTheWire, AProblemEndsTheListAndIsShown) {
  options("MAT", {"S1", "S2"});
  Controller& c = line("127.0.31.10", 3.29, kRoomy);
  // With this run type, messages go to the engine's list, where the test can read them, and no
  // prompt is put up.
  engine->comm_run_type = "HIDDEN";
  AreaLock lock(c, "ORDERS");
  c.create_order({"ORD1", "MAT", ""}, 3.29);
  memory->results("4");  // the count line: memory low
  // The padding is there on purpose: the message checked below must name the order and material
  // without blanks.
  std::optional<LineProblem> p = send_substitutes(c, " ORD1 ", "MAT ", false);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->reason, "controller low on memeory");
  EXPECT_FALSE(p->lockLost);
  EXPECT_EQ(count("OMC"), 0u);
  // Low memory is recorded twice, in the `poll` table and in the engine's unit, and the two must
  // agree.
  EXPECT_EQ(text::rtrim(poll_memory()), "19");
  EXPECT_EQ(unit(1).Memory_Prc, "19");
  EXPECT_EQ(link::testing::last_message(*engine),
            frame::translatemessage(10305, {"controller low on memeory", "ORD1", "MAT"}));

  // "0" accepts the count line and "1" answers the first substitute. The 19 stored above does not
  // keep this call from sending, and `lockLost` lets the caller tell a lost lock from other
  // problems.
  memory->results("01");  // the second line: the lock is gone
  p = send_substitutes(c, "ORD1", "MAT", false);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->lockLost);
  EXPECT_EQ(count("OMC"), 1u);

  memory->time_out(1, "OMN");  // lost once, sent again
  EXPECT_FALSE(send_substitutes(c, "ORD1", "MAT", false));
  // The count line gets through and the first substitute is lost until the controller is off line.
  // This is reported with its own reason, apart from the low-memory case.
  memory->time_out(1000, "OMC");
  p = send_substitutes(c, "ORD1", "MAT", false);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->reason, "controller off-line/bogus response");
  EXPECT_TRUE(c.offline());
}

TEST_F(OnTheWire, HoleCountsGoOnceAtTheLevelPassed) {
  Controller& c = line("127.0.31.11", 3.0);
  AreaLock lock(c, "ORDERS");
  c.create_order({"H1", "MAT", ""}, 3.0);
  c.create_item(0, "+", "F1", 3.0);
  EXPECT_EQ(c.add_item_holecount("005$00012.000", 3.0), "0");
  EXPECT_EQ(memory->commands().back(), "oICH005$00012.000");
  EXPECT_EQ(memory->orders()[0].items[0].holecount, "005$00012.000");
  // The lost hole count is not repeated: the total of two is one command from each call. The empty
  // result tells the caller, and one loss does not take the controller off line.
  memory->time_out(1, "oICH");
  EXPECT_EQ(c.add_item_holecount("006$00012.000", 3.0), "");
  EXPECT_EQ(count("oICH"), 2u);
  EXPECT_FALSE(c.offline());
}

TEST_F(OnTheWire, TheCustomerFirmwareKeepsNoMaterialAndTakesDescriptions) {
  Controller& c = line("127.0.31.12", 1.11);
  AreaLock lock(c, "ORDERS");
  EXPECT_EQ(c.create_order({"K1", "MAT", ""}, 1.11).result, "0");
  // The material is passed in but left out of the command at this level, so the search sends just
  // the order name too and the reply has an empty material.
  EXPECT_EQ(memory->commands().back(), "OC+K1$");
  const OrderReply r = c.find_orders({"K1", "MAT", ""}, 1.11);
  EXPECT_EQ(memory->commands().back(), "OSTK1$");
  EXPECT_EQ(r.result, "0");
  EXPECT_EQ(r.order, "K1");
  EXPECT_EQ(r.material, "");
  EXPECT_FALSE(c.offline());

  Controller::Created out = c.create_item(0, "+", "I001A$RR$1", 1.11);
  EXPECT_EQ(out.itemCount, 1);
  // A description takes a place among the items, which is why the count goes from 1 to 2 and the
  // controller keeps it as "D:TRIM PIECE$".
  out = c.create_item(out.itemCount, "D", "TRIM PIECE$", 1.11);
  EXPECT_EQ(out.result, "0");
  EXPECT_EQ(out.itemCount, 2);
  // The second item is current after the two creates. Stepping back to the first makes the rewrite
  // below hit the frame and not the description.
  int index = 2;
  EXPECT_EQ(c.index_item(1, index), "0");
  memory->lose_reply_after_change(1);  // a rewrite whose reply is lost is not sent twice
  out = c.create_item(2, ".", "I001B$RR$2", 1.11);
  // "." replaces the current item, so the count handed in comes back unchanged, where "+" and "D"
  // add one.
  EXPECT_EQ(out.itemCount, 2);
  EXPECT_EQ(out.attempts, 1);
  const auto items = memory->orders()[0].items;
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].frame, "I001B$RR$2");
  EXPECT_EQ(items[1].frame, "D:TRIM PIECE$");
  const UploadReply u = c.oil_command("L", 1.11);  // read back as it went in
  EXPECT_TRUE(u.valid);
  EXPECT_EQ(u.text, "I001B$RR$2");
  EXPECT_EQ(count("OIC.I001B$RR$2"), 1u);
  EXPECT_FALSE(c.offline());
}

TEST_F(OnTheWire, UploadsAnswerInTheFormOfTheLevel) {
  Controller& c = line("127.0.31.13", 3.29);
  AreaLock lock(c, "ORDERS");
  c.create_order({"A", "M", ""}, 3.29);
  c.create_item(0, "+", "5$12$1.4450000E+02$42$LR0003", 3.29);
  UploadReply u = c.oil_command("l", 3.29);
  EXPECT_TRUE(u.valid);
  // 24 of the 28 characters come back; the trailing "0003" does not fit the form.
  EXPECT_EQ(u.text, "5$12$1.4450000E+02$42$LR");
  EXPECT_EQ(u.address, "05001");
  u = c.oil_command("L", 1.5);  // the fixed columns below 2.0: 19 of the frame, then the result
  EXPECT_TRUE(u.valid);
  // The final "0" is the result digit and not part of the frame: the first 19 characters end at
  // the "$" after "E+02", and the next column holds the result.
  EXPECT_EQ(u.text, "5$12$1.4450000E+02$0");
  EXPECT_EQ(u.address, "");
  EXPECT_FALSE(c.offline());
}

TEST_F(OnTheWire, ALockAskedWithoutTheControllerTableOpenWarns) {
  Controller& c = line("127.0.31.14", 3.29);
  frame::ScriptedPrompt prompt;
  frame::Prompt* previous = frame::set_prompt(&prompt);
  // The session has no controller table open yet. That leads to a warning, but the lock itself is
  // still asked for and granted.
  EXPECT_TRUE(c.lock_controller("Lock", "ORDERS").success);
  ASSERT_EQ(prompt.asked.size(), 1u);
  EXPECT_EQ(prompt.asked[0].number(), 10101);
  EXPECT_EQ(prompt.asked[0].icon, "information");

  // The same warning now goes to the message list, and the count of prompts must stay at one.
  engine->comm_run_type = "HIDDEN";
  const size_t listed = link::testing::messages_listed(*engine);
  EXPECT_TRUE(c.lock_controller("UnLock", "ORDERS").success);
  EXPECT_EQ(link::testing::messages_listed(*engine), listed + 1);
  EXPECT_EQ(link::testing::last_message(*engine), frame::translatemessage(10101));

  // With the table open in the session the warning has no cause, so neither the list nor the
  // prompt may grow.
  session.use(data_ + "/poll.dbf");
  EXPECT_TRUE(c.lock_controller("Lock", "ORDERS").success);
  EXPECT_EQ(link::testing::messages_listed(*engine), listed + 1);
  EXPECT_EQ(prompt.asked.size(), 1u);
  // The scripted prompt is a local object, so the previous one must be back in place before it
  // goes out of scope.
  frame::set_prompt(previous);
}

TEST_F(OnTheWire, AGoodExchangeKeepsTheCountItEnded) {
  Controller& c = line("127.0.31.15", 3.29);
  memory->time_out(1);
  EXPECT_TRUE(c.lock_controller("Lock", "ORDERS").success);
  // The good reply sets `Err_Count` back to 0, while `L_err_count` keeps the 1 that the run of
  // errors had reached.
  EXPECT_EQ(unit(1).L_err_count, 1);
  EXPECT_EQ(unit(1).Err_Count, 0);
  EXPECT_EQ(count("OL+"), 2u);
}

}  // namespace
}  // namespace vy::orders::testing
