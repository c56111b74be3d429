// The product code and position commands, the full and pending-row downloads and the upload
// against a simulated multi-axis controller: reply shapes, positions in ascending axis order,
// "BX" only in a full reload, an address that now holds another code searched again from the
// top, rows waiting for deletion dropped by a reload, an upload written only when complete.
#include <gtest/gtest.h>

#include "frame/texts.h"
#include "machinedata/machine_fixture.h"
#include "machinedata/pcodelink.h"
#include "machinedata/pcodes.h"

namespace vy::machinedata::testing {
namespace {

// Drives the product code downloads and the upload through a simulated controller, then compares
// the commands sent, the codes the controller holds and the rows left in `ctrlpcde` and
// `ctrlposn`. In these tests update_pcodes with machine 1 given reloads everything, while
// std::nullopt sends just the rows that are not completed. line() comes first in each controller
// test, since it provides the memory that is filled and scripted. The frame and reply shapes are
// checked separately, without a controller.
struct PcodeRow {
  std::string pcode, action, address;
  bool completed = false, found = false;
  double positions = 0;
};

class Pcodes : public MachineTest {
 protected:
  // Leaving the address empty stands for a code whose place on the controller is not known yet.
  void pcode(const std::string& code, const std::string& action, bool completed, const std::string& address = "") {
    row("ctrlpcde", {{"pcode", Value::text(code)},     {"machine", Value::number(1)},
                     {"action", Value::text(action)},  {"completed", Value::logical(completed)},
                     {"address", Value::text(address)}});
  }
  void position(const std::string& code, int axis, double at) {
    row("ctrlposn", {{"pcode", Value::text(code)}, {"machine", Value::number(1)},
                     {"axis_id", Value::number(axis)}, {"position", Value::number(at)}});
  }
  // An empty result means no live row has the code, which is how the tests see that a row was
  // dropped. The stored text is trimmed because dBASE pads it to the field width.
  std::optional<PcodeRow> row_of(const std::string& code) {
    table::Session s;
    table::WorkArea& a = s.use(data_ + "/ctrlpcde.dbf");
    for (a.goTop(); !a.eof(); a.skip())
      if (!a.isDeleted() && text::trim(a.field("pcode").asText()) == code)
        return PcodeRow{code, text::trim(a.field("action").asText()), text::trim(a.field("address").asText()),
                        a.field("completed").asLogical(), a.field("found").asLogical(),
                        a.field("positions").asNumber()};
    return std::nullopt;
  }
  // Not sorted: the pairs come in record order, so an expected list also fixes the order in which
  // they were stored.
  std::vector<std::pair<int, double>> positions_of(const std::string& code) {
    table::Session s;
    table::WorkArea& a = s.use(data_ + "/ctrlposn.dbf");
    std::vector<std::pair<int, double>> out;
    for (a.goTop(); !a.eof(); a.skip())
      if (!a.isDeleted() && text::trim(a.field("pcode").asText()) == code)
        out.emplace_back(static_cast<int>(a.field("axis_id").asNumber()), a.field("position").asNumber());
    return out;
  }
  // Case matters in the prefix: "bS" and "bC" are different commands from "BX" and "BPC".
  std::vector<std::string> sent(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& c : memory->commands())
      if (c.starts_with(prefix)) out.push_back(c);
    return out;
  }
};

TEST(PcodeFrames, ReplyShapes) {
  // After "$" and a blank come exactly eleven digits: five for the positions, five for the index
  // and one result. The refused replies have twelve, ten, twelve, and an X among the digits.
  const struct {
    const char* reply;
    bool ok;
  } cases[] = {{"0100007P1$ 0000200003" "0", true},  {"0100007$ 000020000300", false},
               {"0100007P1$ 000020000" "0", false},   {"0100007P1$ 00002000030" "0", false},
               {"0100007P1$ 0000X00003" "0", false}};
  for (const auto& c : cases) EXPECT_EQ(parse_pcode_reply(c.reply).wellFormed, c.ok) << c.reply;
  // Splits into unit 01, address 00007, code P1, 00002 positions, index 00003 and result 0.
  const PcodeReply r = parse_pcode_reply("0100007P1$ 00002000030");
  EXPECT_EQ(r.code, "P1");
  EXPECT_EQ(r.positions, 2);
  EXPECT_EQ(r.index, 3);
  EXPECT_EQ(r.address, "00007");
  // The axis takes three characters, "  3", and the position runs up to "$", with the result as
  // the single character behind it. Three characters after "$", as in the refused reply below, do
  // not fit.
  const PositionRead p = parse_bpl_reply("01  312.345$0");
  ASSERT_TRUE(p.wellFormed);
  EXPECT_EQ(p.axis, 3);
  EXPECT_DOUBLE_EQ(p.position, 12.345);
  EXPECT_FALSE(parse_bpl_reply("01  312.3$450").wellFormed);
  EXPECT_EQ(parse_position_reply("01000030").index, 3);
  EXPECT_FALSE(parse_position_reply("0100003").wellFormed);
  EXPECT_EQ(create_position_frame(3, 12.5), "BPC+  312.500$");
  // Only the axis is padded. The position follows at once with three decimals, so a minus sign
  // directly touches the axis number.
  EXPECT_EQ(create_position_frame(12, -3), "BPC+ 12-3.000$");
}

TEST_F(Pcodes, ABadlyShapedDeleteAllReplyLeavesTheControllerOnLine) {
  line("127.40.6.1", 3.29);
  // One scripted answer, used for a command beginning with "BX". The link reports the bad shape as
  // a single blank, which is not the same as an empty text.
  memory->reply_with("$$ 00000000000", 1, "BX");
  PcodeLink link(*engine, 1);
  EXPECT_EQ(link.delete_all_pcodes(), " ");
  EXPECT_FALSE(offline());
}

TEST_F(Pcodes, AFullReloadClearsTheControllerAndDropsDeletions) {
  line("127.40.6.2", 3.29);
  // Gives the delete-all something to clear; an empty controller gets no "BX".
  memory->add_pcode({"OLD", "", {{1, 5}}});
  pcode("P1", "*", true);
  // Stored as axes 3, 1, 2 so that the ascending order of the frames can only come from sorting.
  position("P1", 3, 30.5);
  position("P1", 1, 10);
  position("P1", 2, 20.25);
  // A row waiting for deletion needs no command of its own in a reload, since the controller is
  // cleared first. It is simply removed from the table.
  pcode("GONE", "D", false);
  unit(1).PcodeSend = true;
  EXPECT_EQ(update_pcodes(*engine, 1.0), "T");
  EXPECT_EQ(sent("BX").size(), 1u);
  EXPECT_EQ(sent("bS").size(), 0u);  // nothing counts as found in a reload
  EXPECT_EQ(sent("BPC"), (std::vector<std::string>{"BPC+  110.000$", "BPC+  220.250$", "BPC+  330.500$"}));
  ASSERT_EQ(memory->pcodes().size(), 1u);
  EXPECT_EQ(memory->pcodes()[0].code, "P1");
  EXPECT_TRUE(row_of("P1")->completed);
  EXPECT_FALSE(row_of("P1")->address.empty());
  EXPECT_FALSE(row_of("GONE"));
  EXPECT_FALSE(unit(1).PcodeSend);
  EXPECT_FALSE(memory->pcodes_locked());
}

TEST_F(Pcodes, AReloadOfAnEmptyControllerSendsNoDeleteAll) {
  line("127.40.6.3", 3.29);
  pcode("P1", "A", false);
  EXPECT_EQ(update_pcodes(*engine, 1.0), "T");
  EXPECT_TRUE(sent("BX").empty());
  EXPECT_EQ(memory->pcodes().size(), 1u);
}

TEST_F(Pcodes, PendingRowsAreSentWithoutADeleteAll) {
  line("127.40.6.4", 3.29);
  // Holds three positions where the table has one. The old ones go with a single "BPX" before the
  // new one is written, or axes 1 and 3 would survive the change.
  memory->add_pcode({"HELD", "", {{1, 1}, {2, 2}, {3, 3}}});
  memory->add_pcode({"MOVED", "00077", {}});
  memory->add_pcode({"OTHER", "00042", {}});
  pcode("HELD", "C", false);
  position("HELD", 2, 7);
  // The search at 00042 answers with OTHER, so the code is looked up by name, found at 00077, and
  // that address is stored in the row.
  pcode("MOVED", "C", false, "00042");  // that address now holds another code
  position("MOVED", 1, 4);
  pcode("NEW", "A", false);
  // Not on the controller, so no delete is sent, but the row has served its purpose and is
  // dropped.
  pcode("ABSENT", "D", false);
  EXPECT_EQ(update_pcodes(*engine, std::nullopt), "T");
  EXPECT_TRUE(sent("BX").empty());
  EXPECT_EQ(sent("BPX").size(), 1u);
  EXPECT_EQ(sent("bSA00042").size(), 1u);
  EXPECT_EQ(sent("bSTMOVED$").size(), 1u);
  EXPECT_TRUE(sent("bD").empty());
  const auto held = memory->pcodes();
  // HELD, MOVED and OTHER, with NEW added at the end; the indexes below follow the order of
  // adding.
  ASSERT_EQ(held.size(), 4u);
  EXPECT_EQ(held[0].positions, (std::vector<std::pair<int, double>>{{2, 7}}));
  EXPECT_EQ(held[1].positions, (std::vector<std::pair<int, double>>{{1, 4}}));
  for (const char* code : {"HELD", "MOVED", "NEW"}) EXPECT_TRUE(row_of(code)->completed) << code;
  EXPECT_EQ(row_of("MOVED")->address, "00077");
  EXPECT_FALSE(row_of("ABSENT"));
}

TEST_F(Pcodes, ACreateAnsweredExistsBecomesAChange) {
  line("127.40.6.5", 3.29);
  pcode("P1", "A", false);
  pcode("P2", "A", false);
  // Code P1 at address 00009 with 0 positions, index 1 and result 6, which says the code exists
  // already.
  memory->reply_with("00009P1$ 00000000016", 1, "bC");
  unit(1).PcodeSend = true;
  EXPECT_EQ(update_pcodes(*engine, std::nullopt), frame::translatemessage(10401, {"1"}));
  EXPECT_EQ(row_of("P1")->action, "C");
  EXPECT_FALSE(row_of("P1")->completed);
  // The run stops at P1, so P2 gets no create. Its row stays pending, as does P1, now as a change.
  EXPECT_EQ(sent("bC").size(), 1u);
  EXPECT_TRUE(unit(1).PcodeSend);
}

TEST_F(Pcodes, TheUploadKeepsPendingRowsAndReadsPositions) {
  line("127.40.6.6", 3.29);
  memory->add_pcode({"P1", "", {{1, 10.5}, {4, 2.25}}});
  memory->add_pcode({"PENDING", "", {{1, 1}}});
  // Present on both sides: the upload marks the row as found but leaves its action and its own
  // position 99 alone, because the local change has not been sent yet.
  pcode("PENDING", "A", false);
  position("PENDING", 2, 99);
  // Completed here but absent on the controller, so the row goes together with its positions.
  pcode("STALE", "*", true);
  position("STALE", 1, 1);
  // Also absent on the controller, but still waiting to be created, so it must survive the upload.
  pcode("WAITING", "A", false);
  EXPECT_EQ(get_pcodes(*engine, 1), "T");
  EXPECT_EQ(positions_of("P1"), (std::vector<std::pair<int, double>>{{1, 10.5}, {4, 2.25}}));
  // The column holds the number of positions, not an axis: two rows, for axes 1 and 4.
  EXPECT_DOUBLE_EQ(row_of("P1")->positions, 2);
  EXPECT_TRUE(row_of("P1")->completed && row_of("P1")->found);
  EXPECT_EQ(positions_of("PENDING"), (std::vector<std::pair<int, double>>{{2, 99}}));
  EXPECT_TRUE(row_of("PENDING")->found);
  EXPECT_EQ(row_of("PENDING")->action, "A");
  EXPECT_FALSE(row_of("STALE"));
  EXPECT_TRUE(positions_of("STALE").empty());
  EXPECT_TRUE(row_of("WAITING"));
  EXPECT_FALSE(memory->pcodes_locked());
}

TEST_F(Pcodes, AnUploadCutShortChangesNothing) {
  line("127.40.6.7", 3.29);
  memory->add_pcode({"P1", "", {{1, 1}, {2, 2}}});
  memory->add_pcode({"P2", "", {{1, 1}}});
  pcode("STALE", "*", true);
  // The controller goes silent before the upload is complete. Neither the removal of STALE nor the
  // new row for P1 may have happened by then.
  memory->die_after(5);
  EXPECT_EQ(get_pcodes(*engine, 1), frame::translatemessage(10403));
  EXPECT_TRUE(row_of("STALE"));
  EXPECT_FALSE(row_of("P1"));
}

TEST_F(Pcodes, LevelsBelow316HaveNoProductCodes) {
  line("127.40.6.8", 3.15);
  pcode("P1", "A", false);
  // The download counts as done with nothing sent, while the upload below answers with a message.
  EXPECT_EQ(update_pcodes(*engine, 1.0), "T");
  EXPECT_EQ(get_pcodes(*engine, 1), frame::translatemessage(10177));
  EXPECT_TRUE(memory->commands().empty());
}

}  // namespace
}  // namespace vy::machinedata::testing
