// The material commands, download, upload, clean-up and delete-all against a simulated
// multi-axis controller: the create formats, the two reply layouts, the add, found, changed,
// delete and "exists" paths, an address hit checked before it is acted on, an upload written
// only when complete, the ageing of temporary materials.
#include <gtest/gtest.h>

#include "frame/texts.h"
#include "link/config.h"
#include "machinedata/machine_fixture.h"
#include "machinedata/materiallink.h"
#include "machinedata/materials.h"

namespace vy::machinedata::testing {
namespace {

// Checks the material command and reply texts as plain functions, then drives the engine against a
// simulated controller. The engine tests share one path: line() connects machine 1, add_material()
// fills the controller, matl() queues rows in ctrlmatl, and one call does the work. The outcome is
// read from three sides that must agree: the materials the controller holds, the rows as stored
// afterwards and the commands sent. Lost replies, refusals and silence are arranged after line()
// and before the call they are meant to hit.
struct MatlRow {
  std::string material, action, address, status;
  double width = 0, thickness = 0, gauge = 0, minutes = 0;
  bool completed = false, found = false, dont_save = false;
};

class Materials : public MachineTest {
 protected:
  // Width, thickness, colour and description default to the values of held(). A row and a held
  // material of the same code therefore agree unless a test changes one of them, and a difference
  // makes the download replace the material.
  void matl(const std::string& code, const std::string& action, bool completed, double width = 36,
            double thickness = 0.024, const std::string& address = "", bool dont_save = false, double minutes = 0,
            double machine = 1) {
    row("ctrlmatl", {{"material", Value::text(code)},          {"machine", Value::number(machine)},
                     {"width", Value::number(width)},          {"thickness", Value::number(thickness)},
                     {"color", Value::text("RED")},            {"descript", Value::text("STEEL")},
                     {"action", Value::text(action)},          {"completed", Value::logical(completed)},
                     {"address", Value::text(address)},        {"dont_save", Value::logical(dont_save)},
                     {"minutes", Value::number(minutes)}});
  }
  // Returns the rows of every machine, without saying which machine a row belongs to.
  std::vector<MatlRow> rows() {
    table::Session s;
    table::WorkArea& a = s.use(data_ + "/ctrlmatl.dbf");
    std::vector<MatlRow> out;
    for (a.goTop(); !a.eof(); a.skip())
      if (!a.isDeleted())
        out.push_back({text::trim(a.field("material").asText()), text::trim(a.field("action").asText()),
                       text::trim(a.field("address").asText()), text::trim(a.field("status").asText()),
                       a.field("width").asNumber(), a.field("thickness").asNumber(), a.field("gauge").asNumber(),
                       a.field("minutes").asNumber(), a.field("completed").asLogical(), a.field("found").asLogical(),
                       a.field("dont_save").asLogical()});
    return out;
  }
  // Takes the first row with this code on any machine, so a test with two machines needs codes
  // that differ between them.
  std::optional<MatlRow> row_of(const std::string& code) {
    for (const MatlRow& r : rows())
      if (r.material == code) return r;
    return std::nullopt;
  }
  // The counterpart of matl() on the controller's side; keep the defaults of the two equal.
  sim::MachineMemory::Material held(const std::string& code, double width = 36, double thickness = 0.024,
                                    const std::string& address = "") {
    return {code, width, thickness, "RED", "STEEL", address};
  }
  // Keeps the controller's order, which the comparisons with whole lists rely on.
  std::vector<std::string> codes() {
    std::vector<std::string> out;
    for (const auto& m : memory->materials()) out.push_back(m.code);
    return out;
  }
};

TEST(MaterialFrames, NumbersShrinkTheirDecimalsToSixCharacters) {
  const struct {
    double value;
    int decimals;
    const char* text;
  } cases[] = {{36, 3, "36.000"},   {120.5, 3, "120.50"}, {0.024, 4, "0.0240"},
               {0.0179, 4, "0.0179"}, {10.5, 4, "10.500"}, {1234567, 3, "******"}};
  for (const auto& c : cases) EXPECT_EQ(material_number(c.value, c.decimals), c.text) << c.value;
  // Outer blanks are cut from each text and the one inside "GALV 26" stays. Width starts from
  // three decimals, thickness from four.
  EXPECT_EQ(create_material_text({"  GALV 26   ", 36, 0.024, " RED ", "STEEL "}), "C+GALV 26$36.000$0.0240$RED$STEEL$");
}

TEST(MaterialFrames, IndexRepliesHaveTheirLayoutsExactLength) {
  const struct {
    const char* reply;
    bool layout14, ok;
    int index;
    // The long layout is 2 + 5 + 1 + 5 + 1 = 14 characters: "01", address 00007, a blank, index
    // 00003, result 0. One character less or more is refused, and stars for the index read as 0.
    // The short layout has nine, with a single blank where the address would be.
    const char* address;
  } cases[] = {{"0100007 000030", true, true, 3, "00007"}, {"0100007 *****0", true, true, 0, "00007"},
               {"0100007 00003", true, false, 0, ""},      {"0100007 0000300", true, false, 0, ""},
               {"01 000020", false, true, 2, " "},         {"0100007 000030", false, false, 0, ""}};
  for (const auto& c : cases) {
    const MaterialIndex r = parse_material_index(c.reply, c.layout14);
    EXPECT_EQ(r.wellFormed, c.ok) << c.reply;
    // For a refused reply only wellFormed is compared; the index and address in those cases are
    // fillers.
    if (!c.ok) continue;
    EXPECT_EQ(r.index, c.index);
    EXPECT_EQ(r.address, c.address);
    EXPECT_EQ(r.result, "0");
  }
  // The result is the last character, behind sixteen blanks of padding that must not end up in a
  // field.
  const MaterialRead read = parse_nl_reply("0100007 GALV$36.000$0.0240$RED$STEEL$" + std::string(16, ' ') + "0");
  ASSERT_TRUE(read.wellFormed);
  EXPECT_EQ(read.material.code, "GALV");
  EXPECT_DOUBLE_EQ(read.material.thickness, 0.024);
  EXPECT_EQ(read.result, "0");
  // "3X" must not pass as the width 3. The next reply lacks its fifth field, so it is refused too.
  EXPECT_FALSE(parse_nl_reply("0100007 GALV$3X$0.0240$RED$STEEL$0").wellFormed);
  EXPECT_FALSE(parse_nl_reply("0100007 GALV$36$0.0240$RED$").wellFormed);
}

TEST(MaterialFrames, MultiAxisModels) {
  const struct {
    const char* model;
    bool upper, stored;
  } cases[] = {{"VY270X", true, true}, {"vy270x", true, false}, {"Vy230", true, true},
               {"VY230", true, false}, {"VY270", false, false}, {"VYX270", false, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(multi_axis(c.model, true), c.upper) << c.model;
    EXPECT_EQ(multi_axis(c.model, false), c.stored) << c.model;
  }
}

TEST_F(Materials, TheDownloadAddsFindsAndDeletes) {
  line("127.40.1.1", 3.29);
  memory->add_material(held("HELD"));
  memory->add_material(held("GONE"));
  // The width 120.5 makes the shortened "120.50" appear in a real create command.
  matl("NEW 1", "A", false, 120.5, 0.024);
  matl("HELD", "A", false);
  matl("GONE", "D", false);
  matl("ABSENT", "D", false);
  engine->pending.Materials_To_Update = true;
  update_materials(*engine);
  EXPECT_EQ(codes(), (std::vector<std::string>{"HELD", "NEW 1"}));
  EXPECT_EQ(count_exact("nC+NEW 1$120.50$0.0240$RED$STEEL$"), 1u);
  EXPECT_EQ(count("nC"), 1u);
  EXPECT_EQ(count_exact("ND"), 1u);  // old form even at 3.29, and only for a held material
  EXPECT_FALSE(offline());           // the nine-character answer is the one it expects
  EXPECT_TRUE(row_of("NEW 1")->completed);
  EXPECT_FALSE(row_of("NEW 1")->address.empty());
  EXPECT_TRUE(row_of("HELD")->completed);
  // Both delete rows go: GONE after its ND, ABSENT because the search already showed there was
  // nothing to delete.
  EXPECT_FALSE(row_of("GONE"));
  EXPECT_FALSE(row_of("ABSENT"));
  EXPECT_FALSE(engine->pending.Materials_To_Update);
  EXPECT_FALSE(memory->materials_locked());
}

TEST_F(Materials, AFoundMaterialWithOtherValuesIsMadeAgain) {
  line("127.40.1.2", 3.29);
  // The controller has width 48 and the row wants 36. The old material is deleted before the new
  // one is made, so one entry is left and not two.
  memory->add_material(held("GALV", 48));
  matl("GALV", "A", false, 36);
  update_materials(*engine);
  ASSERT_EQ(memory->materials().size(), 1u);
  EXPECT_DOUBLE_EQ(memory->materials()[0].width, 36);
  EXPECT_EQ(count_exact("ND"), 1u);
  EXPECT_TRUE(row_of("GALV")->completed);
}

TEST_F(Materials, ACreateAnsweredExistsBecomesAChangeAndStops) {
  line("127.40.1.3", 3.29);
  matl("ONE", "A", false);
  matl("TWO", "A", false);
  // Address 00009, index 00001, result 6: the parts of the long layout without its leading "01".
  // Result 6 says that the material exists.
  memory->reply_with("00009 000016", 1, "nC");
  update_materials(*engine);
  // As a change the row can be settled by a later run. It is still open, which keeps the flag up.
  EXPECT_EQ(row_of("ONE")->action, "C");
  EXPECT_FALSE(row_of("ONE")->completed);
  EXPECT_EQ(count("nC"), 1u);  // the pass ended on this controller
  EXPECT_TRUE(engine->pending.Materials_To_Update);
}

TEST_F(Materials, AnAddressNowHoldingAnotherMaterialIsNotTrusted) {
  line("127.40.1.4", 3.29);
  memory->add_material(held("OTHER", 36, 0.024, "00042"));
  // The row remembers address 00042, but OTHER lives there now. Deleting on the strength of the
  // address alone would remove the wrong material.
  matl("MINE", "D", false, 36, 0.024, "00042");
  update_materials(*engine);
  EXPECT_EQ(count("nSA00042"), 1u);
  EXPECT_EQ(count_exact("nSTMINE$"), 1u);  // the read-back showed another code
  EXPECT_EQ(count_exact("ND"), 0u);
  EXPECT_EQ(codes(), std::vector<std::string>{"OTHER"});
  // The search by code found nothing either, so the delete counts as done and the row goes.
  EXPECT_FALSE(row_of("MINE"));
}

TEST_F(Materials, ALostCreateReplyIsNotMadeTwice) {
  line("127.40.1.5", 3.29);
  matl("ONE", "A", false);
  // The material is made but the answer is lost. The engine must find it on the controller before
  // it thinks of creating it again.
  memory->lose_reply_after_change(1);
  update_materials(*engine);
  EXPECT_EQ(codes(), std::vector<std::string>{"ONE"});
  EXPECT_EQ(count("nC"), 1u);
  EXPECT_TRUE(row_of("ONE")->completed);
}

// Each case has its own loopback address, so no two share an endpoint.
struct Gate {
  const char* address;
  double level;
  const char* model;
  bool served;
};

class MaterialGate : public Materials, public ::testing::WithParamInterface<Gate> {};

TEST_P(MaterialGate, OnlyMultiAxisControllersFromLevel305TakePart) {
  const Gate g = GetParam();
  line(g.address, g.level, g.model);
  memory->add_material(held("HELD"));
  matl("NEW", "A", false);
  update_materials(*engine);
  // Either letter case of the create is accepted, so the case at 3.05 does not depend on which
  // form that level uses.
  EXPECT_EQ(count("nC") + count("NC"), g.served ? 1u : 0u);
  // HELD is on the controller, so a served upload has something to list; an empty controller would
  // answer with message 10269 instead of "T".
  const std::string up = get_materials(*engine, 1);
  EXPECT_EQ(up, g.served ? "T" : frame::translatemessage(10177));
}

INSTANTIATE_TEST_SUITE_P(Levels, MaterialGate,
                         ::testing::Values(Gate{"127.40.2.1", 3.04, "VY270X", false},
                                           Gate{"127.40.2.2", 3.05, "VY270X", true},
                                           Gate{"127.40.2.3", 3.29, "VY270", false},
                                           Gate{"127.40.2.4", 3.29, "Vy230", true}),
                         [](const auto& i) { return "Case" + std::to_string(i.index); });

TEST_F(Materials, TheUploadKeepsPendingRowsAndDropsUnseenCompletedOnes) {
  line("127.40.3.1", 3.29);
  memory->add_material(held("KNOWN", 40, 0.03));
  memory->add_material(held("PENDING", 50));
  memory->add_material(held("PLAIN", 60));
  // Only KNOWN is in the material table. From there come its gauge 26, the status "T" and
  // dont_save; PLAIN, which is not there, gets "P" and may be saved.
  row("material", {{"material", Value::text("KNOWN")}, {"gauge", Value::number(26)}});
  // The controller holds PENDING with width 50 and the row asks for 12. The row's request has not
  // been sent yet, so the upload must not overwrite it.
  matl("PENDING", "A", false, 12);
  matl("STALE", "*", true);
  matl("WAITING", "A", false);
  EXPECT_EQ(get_materials(*engine, 1), "T");
  const auto known = row_of("KNOWN");
  ASSERT_TRUE(known);
  EXPECT_TRUE(known->dont_save);
  EXPECT_EQ(known->status, "T");
  EXPECT_DOUBLE_EQ(known->gauge, 26);
  // The width comes from the controller, the gauge from the material table.
  EXPECT_DOUBLE_EQ(known->width, 40);
  EXPECT_EQ(known->action, "*");
  EXPECT_TRUE(known->completed && known->found);
  EXPECT_EQ(row_of("PLAIN")->status, "P");
  EXPECT_FALSE(row_of("PLAIN")->dont_save);
  const auto pending = row_of("PENDING");
  EXPECT_DOUBLE_EQ(pending->width, 12);  // unchanged but for found
  EXPECT_EQ(pending->action, "A");
  EXPECT_TRUE(pending->found);
  EXPECT_FALSE(row_of("STALE"));
  // Not on the controller, but not completed either: it is still to be sent, unlike STALE.
  EXPECT_TRUE(row_of("WAITING"));
  EXPECT_FALSE(memory->materials_locked());
}

TEST_F(Materials, AnEmptyControllerClearsTheCompletedRows) {
  line("127.40.3.2", 3.29);
  matl("STALE", "*", true);
  matl("WAITING", "A", false);
  // An empty list returns a message instead of "T", yet it is a full answer and the completed rows
  // are cleared.
  EXPECT_EQ(get_materials(*engine, 1), frame::translatemessage(10269));
  EXPECT_FALSE(row_of("STALE"));
  EXPECT_TRUE(row_of("WAITING"));
  EXPECT_FALSE(memory->materials_locked());
}

TEST_F(Materials, AnUploadCutShortChangesNothing) {
  line("127.40.3.3", 3.29);
  for (const char* code : {"A1", "A2", "A3"}) memory->add_material(held(code));
  matl("STALE", "*", true);
  // The controller falls silent before all three materials are listed.
  memory->die_after(4);
  // The same text as for an empty controller, so only the rows tell the two apart. STALE must
  // stay, because a partial list cannot show that it is gone.
  EXPECT_EQ(get_materials(*engine, 1), frame::translatemessage(10269));
  EXPECT_TRUE(offline());
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0].material, "STALE");
}

TEST_F(Materials, OnlyMaterialsNoOrderUsesAreStamped) {
  line("127.40.4.1", 3.29);
  matl("FREE", "*", true, 36, 0.024, "", true);
  matl("USED", "*", true, 36, 0.024, "", true);
  matl("KEPT", "*", true, 36, 0.024, "", false);
  matl("FREE TOO", "*", true, 36, 0.024, "", true);
  // An order counts as use even with the status DONE. The order for FREE is on machine 2 and so
  // does not protect the row of machine 1.
  row("schedule", {{"material", Value::text("USED")}, {"machine", Value::number(1)}, {"status", Value::text("DONE")}});
  row("schedule", {{"material", Value::text("FREE")}, {"machine", Value::number(2)}});
  mark_unneeded_materials(*engine);
  // The stamp is in whole minutes, so the clock is rounded down before the comparison.
  const double now = std::floor(engine->now_minutes());
  EXPECT_DOUBLE_EQ(row_of("FREE")->minutes, now);
  EXPECT_DOUBLE_EQ(row_of("FREE TOO")->minutes, now);
  EXPECT_DOUBLE_EQ(row_of("USED")->minutes, 0);
  // Never stamped, because its dont_save is false.
  EXPECT_DOUBLE_EQ(row_of("KEPT")->minutes, 0);
}

TEST_F(Materials, OnlyTheOldestBeyondAHundredRowsIsMarked) {
  line("127.40.4.2", 3.29);
  const double now = engine->now_minutes();
  // 97 plain rows and the three named ones make exactly 100 for machine 1.
  for (int i = 0; i < 97; ++i) matl("M" + std::to_string(i), "*", true);
  matl("NEWER", "*", true, 36, 0.024, "", true, now - 25 * 60);
  matl("OLDER", "*", true, 36, 0.024, "", true, now - 26 * 60);
  matl("YOUNG", "*", true, 36, 0.024, "", true, now - 23 * 60);
  // These rows are older than OLDER and belong to machine 2. If the machines were counted or
  // ranked together, the wrong row would be marked.
  for (int i = 0; i < 100; ++i) matl("B" + std::to_string(i), "*", true, 36, 0.024, "", true, now - 30 * 60, 2);
  matl("LAST", "*", true, 36, 0.024, "", true, now - 30 * 60, 2);
  // Machine 1: 100 rows, nothing marked; one more makes 101.
  find_unneeded_materials(*engine);
  EXPECT_EQ(row_of("OLDER")->action, "*");
  matl("EXTRA", "*", true);
  find_unneeded_materials(*engine);
  // 101 rows are one too many, so one is marked: OLDER at 26 hours goes before NEWER at 25. It is
  // reopened as a delete for the next download.
  EXPECT_EQ(row_of("OLDER")->action, "D");
  EXPECT_FALSE(row_of("OLDER")->completed);
  EXPECT_EQ(row_of("NEWER")->action, "*");
  EXPECT_EQ(row_of("YOUNG")->action, "*");
  EXPECT_TRUE(engine->pending.Materials_To_Update);
  size_t marked_two = 0;
  // Each match adds 1. NEWER and YOUNG are known to be unmarked, so what is counted besides OLDER
  // belongs to machine 2. Its rows all have the same age, so the test counts them and does not
  // name one.
  for (const MatlRow& r : rows()) marked_two += r.action == "D" && r.material != "OLDER";
  EXPECT_EQ(marked_two, 1u);  // machine 2: 101 rows, one marked
}

TEST_F(Materials, DeleteAllIsConfirmedOrReportedAsFailed) {
  line("127.40.5.1", 3.29);
  memory->add_material(held("ONE"));
  memory->add_material(held("TWO"));
  // NX takes effect but its answer is lost. The status command then confirms the empty list, which
  // is why "T" is returned without a second NX.
  memory->lose_reply_after_change(1);
  EXPECT_EQ(delete_all_materials(*engine, 1), "T");
  EXPECT_TRUE(memory->materials().empty());
  EXPECT_EQ(count_exact("NX"), 1u);
  EXPECT_EQ(count_exact("N"), 1u);  // the status showed the list empty
  EXPECT_FALSE(memory->materials_locked());
  // There is no machine 7, so the message with its number comes back.
  EXPECT_EQ(delete_all_materials(*engine, 7), frame::translatemessage(10182, {"7"}));
  memory->add_material(held("THREE"));
  memory->results("1");  // the lock refused: nothing is deleted, nothing sent
  EXPECT_EQ(delete_all_materials(*engine, 1), frame::translatemessage(10270));
  EXPECT_EQ(memory->materials().size(), 1u);
  EXPECT_EQ(count_exact("NX"), 1u);
  // NX now goes unanswered and nothing is deleted. The call must report failure for machine 1,
  // since THREE is still held.
  memory->time_out(100, "NX");
  EXPECT_EQ(delete_all_materials(*engine, 1), frame::translatemessage(10400, {"1"}));
  EXPECT_EQ(memory->materials().size(), 1u);
}

}  // namespace
}  // namespace vy::machinedata::testing
