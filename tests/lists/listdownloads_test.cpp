// The code-list and PLC-message downloads of an engine against simulated controllers: what
// arrives in the controller's list, the work-group fallback, the INI switch, the faults that
// stop a download, and the jobs that the status poll and the control channel call.
#include <gtest/gtest.h>

#include "frame/texts.h"
#include "list_fixture.h"
#include "lists/codelists.h"
#include "lists/plcmessages.h"

namespace vy::lists {
namespace {

class ListDownloads : public testing::ListTest {};

TEST_F(ListDownloads, CodeListsFallBackToTheEmptyWorkGroup) {
  delay(1, "Coil change", "A");
  delay(2, "Lunch", "");
  delay(3, "Jam", "A");
  delay(4, "Meeting", "");
  // Machine 1 is in group A and finds codes 1 and 3. Machine 2 is in group B, which has none, and
  // gets 2 and 4, those without a group. The two kinds are not mixed: machine 1 does not get the
  // common codes too.
  plant(1, {"A", "B"});
  memories[1].fill('D', 3);  // left by an earlier download: zapped first
  EXPECT_EQ(reset_code_list(*engine, CodeList::Downtime), "T");
  EXPECT_EQ(texts(memories[0].elements('D')), (std::vector<std::string>{"1:Coil change", "3:Jam"}));
  EXPECT_EQ(texts(memories[1].elements('D')), (std::vector<std::string>{"2:Lunch", "4:Meeting"}));
  for (const sim::ListMemory& m : memories) {
    EXPECT_FALSE(m.locked('D'));
    // The order matters: the lock comes first, the zap next while the list is held, and the unlock
    // last, after the creates.
    EXPECT_EQ(m.commands().front(), "LDL+");
    EXPECT_EQ(m.commands()[1], "LDX");
    EXPECT_EQ(m.commands().back(), "LDL-");
  }
  EXPECT_EQ(engine->activity(), "");
}

TEST_F(ListDownloads, AWorkGroupWithoutCodesOfEitherKindGetsAnEmptyList) {
  delay(1, "Coil change", "A");
  plant(2, {"B"});
  // The only code belongs to group A, and no common code exists to fall back on. An empty list is
  // still a successful download, and another group's code must not slip in.
  EXPECT_EQ(reset_code_list(*engine, CodeList::Downtime, 1), "T");
  EXPECT_TRUE(memories[0].elements('D').empty());
}

TEST_F(ListDownloads, TheIniSwitchFillsOnlyOnExactlyTrue) {
  row("scrcode", {{"scrcode", Value::number(11)}, {"scrdesc", Value::text("Dent")}, {"wrkgroup", Value::text("")}});
  // The engine is planted in the first round and kept, so the later values take effect only
  // because the switch is read again for each download.
  for (const auto& [value, filled] : {std::pair{"true", false}, std::pair{"FALSE", false}, std::pair{"TRUE", true}}) {
    ini(std::string("[Vy_Comm]\r\nPing_Wait=99999\r\n[Custom_Lists]\r\nSend_Scrap=") + value + "\r\n");
    if (!engine) plant(3, {""});
    const size_t before = memories[0].commands().size();
    EXPECT_EQ(reset_code_list(*engine, CodeList::Scrap, 1), "T") << value;
    EXPECT_EQ(memories[0].elements('S').size(), filled ? 1u : 0u) << value;
    const std::vector<std::string> all = memories[0].commands();
    // The command log grows over all three rounds, so only the part added by this download is
    // compared.
    const std::vector<std::string> run(all.begin() + static_cast<long>(before), all.end());
    if (!filled) {
      // With the switch off the list is still locked, zapped and unlocked: switching off empties
      // the controller's list rather than leaving the old codes in it.
      EXPECT_EQ(run, (std::vector<std::string>{"LSL+", "LSX", "LSL-"})) << value;
    }
  }
}

TEST_F(ListDownloads, EmployeesGoInIdOrderWithoutWorkGroups) {
  // The rows go in as 30, 10, 20, so the order checked below can only come from the download. They
  // carry no work group, yet the controller in group A gets them all.
  for (const auto& [id, name] : {std::pair{30.0, "Cid"}, std::pair{10.0, "Ann"}, std::pair{20.0, "Bo"}})
    row("employee", {{"employ_id", Value::number(id)}, {"name", Value::text(name)}});
  plant(4, {"A"});
  EXPECT_EQ(jobs.run(*engine, "reset_employee_id_codes", {"1", "T"}), true);
  EXPECT_EQ(texts(memories[0].elements('E')), (std::vector<std::string>{"10:Ann", "20:Bo", "30:Cid"}));
}

TEST_F(ListDownloads, ALostCreateReplyDoesNotDuplicateTheElement) {
  delay(1, "Coil change", "");
  delay(2, "Lunch", "");
  plant(5, {""});
  // The simulator stores the first element and then drops its reply. The status count shows the
  // growth, so the create for code 1 is seen once on the wire.
  memories[0].lose_reply_after_change(1);
  EXPECT_EQ(reset_code_list(*engine, CodeList::Downtime), "T");
  EXPECT_EQ(texts(memories[0].elements('D')), (std::vector<std::string>{"1:Coil change", "2:Lunch"}));
  EXPECT_EQ(sent(memories[0], "LDC+1$Coil change$N"), 1u);
}

TEST_F(ListDownloads, MemoryLowEndsTheSendWithAWarning) {
  delay(1, "Coil change", "");
  delay(2, "Lunch", "");
  plant(6, {""});
  // Ten refusals use up all the tries of one create. The 4 then ends the whole send, so code 2 is
  // not tried, but the list is still ours and gets its unlock.
  memories[0].refuse_creates('4', 10);
  const size_t before = link::testing::messages_listed(*engine);
  EXPECT_EQ(reset_code_list(*engine, CodeList::Downtime), frame::translatemessage(10141));
  EXPECT_EQ(sent(memories[0], "LDC+1$Coil change$N"), 10u);
  EXPECT_EQ(sent(memories[0], "LDC+2$Lunch$N"), 0u);
  EXPECT_EQ(link::testing::messages_listed(*engine), before + 1);
  EXPECT_EQ(engine->poll_row(1)->Memory_Prc, "19");
  EXPECT_EQ(memories[0].commands().back(), "LDL-");
}

TEST_F(ListDownloads, AListTakenBackByTheOperatorIsNotUnlocked) {
  delay(1, "Coil change", "");
  plant(7, {""});
  // Result 1 on a create means that the lock is gone. An unlock now would act on a list the
  // operator holds, so the send ends without one, unlike the case of low memory.
  memories[0].refuse_creates('1', 1);
  EXPECT_EQ(reset_code_list(*engine, CodeList::Downtime), frame::translatemessage(10141));
  EXPECT_EQ(sent(memories[0], "LDL-"), 0u);
}

TEST_F(ListDownloads, ARefusedLockSendsNothingAndTheWarningObeysTheFlag) {
  delay(1, "Coil change", "");
  plant(8, {""});
  for (bool quiet : {true, false}) {
    const size_t before = link::testing::messages_listed(*engine), commands = memories[0].commands().size();
    // The scripted 1 answers the lock, and without a lock neither zap nor create may follow. The
    // quiet flag only keeps the message out of the list: the returned text is the same both times.
    memories[0].results("1");
    EXPECT_EQ(reset_code_list(*engine, CodeList::Downtime, 1, quiet), frame::translatemessage(10136, {"Line 1"}));
    EXPECT_EQ(memories[0].commands().size(), commands + 1);  // the lock alone
    EXPECT_EQ(link::testing::messages_listed(*engine), before + (quiet ? 0 : 1));
  }
}

TEST_F(ListDownloads, ControllersBelowLevel2AreLeftAlone) {
  delay(1, "Coil change", "");
  plant(9, {""}, 1.9);
  // A controller that is too old counts as done, not as failed, so the caller sees "T" although
  // nothing was sent.
  EXPECT_EQ(reset_code_list(*engine, CodeList::Downtime), "T");
  EXPECT_TRUE(memories[0].commands().empty());
}

TEST_F(ListDownloads, PlcMessagesGoOutInTheExactCreateFrame) {
  plc(12, "  Low air: check $ supply ", "A");
  plc(13, "Door open", "");
  plant(10, {"A", "B"});
  // The flags mark the messages as due. Both must be down after the download, or a later poll
  // would send them again.
  engine->poll_row(1)->PLCMSend = engine->poll_row(2)->PLCMSend = true;
  EXPECT_EQ(reset_plc_messages(*engine), "T");
  // The outer blanks go, and so do the colon and the dollar sign. The blanks on both sides of the
  // dollar sign stay, which leaves two in a row.
  EXPECT_EQ(sent(memories[0], "IC+12$1Low air check  supply$25$37$"), 1u);
  ASSERT_EQ(memories[0].plc_messages().size(), 1u);
  ASSERT_EQ(memories[1].plc_messages().size(), 1u);  // work group B has none: the common ones
  EXPECT_EQ(memories[1].plc_messages()[0].id, "13");
  EXPECT_EQ(memories[1].plc_messages()[0].message, "1Door open");
  for (double m : {1.0, 2.0}) EXPECT_FALSE(engine->poll_row(m)->PLCMSend);
  EXPECT_EQ(memories[0].commands().front(), "IL+");
  EXPECT_EQ(memories[0].commands().back(), "IL-");
}

TEST_F(ListDownloads, PlcZapsRepeatUntilEmptyAndTenWithMessagesLeftFail) {
  plc(1, "Door open", "");
  plant(11, {""});
  for (int i = 0; i < 3; ++i) memories[0].add_plc_message({"9" + std::to_string(i), "1Old", "20", "30"});
  // Each zap removes a single message, so three old ones need three zaps before the new one is
  // created.
  memories[0].zap_takes('I', 1);
  EXPECT_EQ(reset_plc_messages(*engine, 1), "T");
  EXPECT_EQ(sent(memories[0], "IX"), 3u);
  ASSERT_EQ(memories[0].plc_messages().size(), 1u);
  EXPECT_EQ(memories[0].plc_messages()[0].id, "1");

  // With the one message from the first download there are 13. Ten zaps leave 3, and the download
  // fails before its first create.
  for (int i = 0; i < 12; ++i) memories[0].add_plc_message({"9", "1Old", "20", "30"});
  engine->poll_row(1)->PLCMSend = true;
  const size_t zaps = sent(memories[0], "IX");
  EXPECT_EQ(reset_plc_messages(*engine, 1), frame::translatemessage(10279));
  EXPECT_EQ(sent(memories[0], "IX"), zaps + 10);
  EXPECT_EQ(memories[0].plc_messages().size(), 3u);  // nothing appended after the stale ones
  EXPECT_TRUE(engine->poll_row(1)->PLCMSend);       // tried again on a later poll
}

TEST_F(ListDownloads, ALostPlcCreateIsReadBackAndNotSentTwice) {
  plc(1, "Door open", "");
  plc(2, "Low air", "");
  plant(12, {""});
  // The single IL is the read-back: it finds message 1 in the controller, so its create is not
  // repeated and message 2 follows.
  memories[0].lose_reply_after_change(1);
  EXPECT_EQ(reset_plc_messages(*engine), "T");
  EXPECT_EQ(memories[0].plc_messages().size(), 2u);
  EXPECT_EQ(sent(memories[0], "IC+1$1Door open$25$37$"), 1u);
  EXPECT_EQ(sent(memories[0], "IL"), 1u);
}

TEST_F(ListDownloads, PlcValuesThatDoNotFitTheirFieldsAreNotSent) {
  plc(1, "Negative", "", -12);  // no room for the sign in the frame's field
  plc(2, "Fits", "", 999, 99);
  plant(13, {""});
  // A message that does not fit is skipped without failing the download: the result is "T" and the
  // next one still goes out.
  EXPECT_EQ(reset_plc_messages(*engine), "T");
  ASSERT_EQ(memories[0].plc_messages().size(), 1u);
  EXPECT_EQ(memories[0].plc_messages()[0].id, "2");
}

TEST_F(ListDownloads, ControllersBelowLevel316GetNoPlcMessages) {
  plc(1, "Door open", "");
  plant(14, {""}, 3.15);
  engine->poll_row(1)->PLCMSend = true;
  EXPECT_TRUE(jobs.run(*engine, "reset_plc_messages", {"1", "F"}));  // below 3.16: nothing to send
  EXPECT_TRUE(memories[0].commands().empty());
}

TEST_F(ListDownloads, TheControlChannelsMessageBufferJobsAreRegistered) {
  plant(15, {""});
  EXPECT_TRUE(jobs.run(*engine, "clear_message_buffer", {"1"}));
  // The first argument goes into the frame ahead of the text and the last names the machine. These
  // requests are read from the simulator and begin with the unit id 01, which the list memory's
  // commands lack.
  EXPECT_TRUE(jobs.run(*engine, "add_msg_line", {"2", "Hello", "1"}));
  const std::vector<std::string> requests = sims[0].requests();
  EXPECT_NE(std::find(requests.begin(), requests.end(), "018C"), requests.end());
  EXPECT_NE(std::find(requests.begin(), requests.end(), "0182Hello"), requests.end());
}

}  // namespace
}  // namespace vy::lists
