// The tile-kerf commands, download and upload against a simulated Vy270 controller: only a
// Vy270 from level 3.29 takes part, a library made the mirror, the create results that go on
// or stop, no rows dropping the pending download once, an upload written only when complete.
#include <gtest/gtest.h>

#include "frame/texts.h"
#include "machinedata/kerflink.h"
#include "machinedata/machine_fixture.h"
#include "machinedata/tilekerf.h"

namespace vy::machinedata::testing {
namespace {

// One live record of tilekerf.dbf as a test reads it back. The kerfs stay text, so a test can tell
// "0.250" from "0.25".
struct KerfTableRow {
  KerfRow row;
  std::string model;
  double uart_ver = 0, lib_id = 0;
  DateTime datetm;
};

class TileKerf : public MachineTest {
 protected:
  // Plants a record for machine 1. An empty library makes it a row of the mirror, a name makes it
  // a library row. The model, uart_ver and datetm columns are not passed, so the values a test
  // later finds there were written by the transfer.
  void kerf_row(const KerfRow& k, const std::string& library = "", double lib_id = 0) {
    row("tilekerf", {{"machine", Value::number(1)},     {"library", Value::text(library)},
                     {"material", Value::text(k.material)}, {"pcode", Value::text(k.pcode)},
                     {"kerfpres1", Value::text(k.kerf1)}, {"kerfpres2", Value::text(k.kerf2)},
                     {"lib_id", Value::number(lib_id)}});
  }
  // Walks the whole table in a session of its own, passing over deleted records, and returns
  // copies that outlive the session. The trimmed library must equal the argument, so the default
  // "" gives the mirror alone and no library rows.
  std::vector<KerfTableRow> kerf_rows(const std::string& library = "") {
    table::Session s;
    table::WorkArea& a = s.use(data_ + "/tilekerf.dbf");
    std::vector<KerfTableRow> out;
    for (a.goTop(); !a.eof(); a.skip())
      if (!a.isDeleted() && text::trim(a.field("library").asText()) == library)
        out.push_back({{text::trim(a.field("material").asText()), text::trim(a.field("pcode").asText()),
                        text::trim(a.field("kerfpres1").asText()), text::trim(a.field("kerfpres2").asText())},
                       text::trim(a.field("model").asText()), a.field("uart_ver").asNumber(),
                       a.field("lib_id").asNumber(), a.field("datetm").asDateTime()});
    return out;
  }
  // The mixed case of the name matters, because has_tile_kerf compares it as stored; 3.29 is the
  // lowest level it accepts.
  void vy270(const std::string& address, double level = 3.29) { line(address, level, "Vy270X"); }
};

const KerfRow kOne{"GALV", "PANEL", "0.125", "0.250"};
const KerfRow kTwo{"ALUM", "TRIM", "0.5", "1"};

TEST(KerfFrames, OnlyAVy270From329) {
  EXPECT_TRUE(has_tile_kerf("Vy270X", 3.29));
  EXPECT_FALSE(has_tile_kerf("Vy270X", 3.28));
  EXPECT_FALSE(has_tile_kerf("Vy230X", 3.29));
  EXPECT_FALSE(has_tile_kerf("VY270X", 3.29));  // the name as stored
  // Each field is trimmed and ended by its own "$", the last one too. The kerfs go out as written:
  // "0.25 " becomes "0.25", not "0.250".
  EXPECT_EQ(create_kerf_frame({" GALV ", "PANEL ", " 0.125", "0.25 "}), "RC+GALV$PANEL$0.125$0.25$");
  // After the leading "01" come four fields, each closed by "$", then the result "0". The blank
  // after GALV is trimmed on reading.
  const KerfRead r = parse_rl_reply("01GALV $PANEL$0.125$0.250$0");
  ASSERT_TRUE(r.wellFormed);
  EXPECT_EQ(r.row.material, "GALV");
  EXPECT_EQ(r.row.kerf2, "0.250");
  // A kerf that is not a number spoils the whole reply, and so does a missing field: the next
  // reply has three "$" where four are needed.
  EXPECT_FALSE(parse_rl_reply("01GALV$PANEL$0.1X$0.250$0").wellFormed);
  EXPECT_FALSE(parse_rl_reply("01GALV$PANEL$0.125$0").wellFormed);
}

TEST_F(TileKerf, ALibraryReplacesTheControllersTableAndBecomesTheMirror) {
  vy270("127.40.9.1");
  memory->add_kerf({"OLD", "OLD", "1", "1"});
  kerf_row({"OLD", "OLD", "1", "1"});
  kerf_row(kOne, "LIB", 5);
  kerf_row(kTwo, "LIB", 6);
  // The pending flag is set by hand so that its clearing below can be put down to the download.
  unit(1).kerfsend = true;
  EXPECT_EQ(update_tile_kerf(*engine, 1, "LIB"), "T");
  // The controller held OLD, so one delete-all goes out before the creates.
  EXPECT_EQ(count_exact("RX"), 1u);
  EXPECT_EQ(count_exact("RC+GALV$PANEL$0.125$0.250$"), 1u);
  ASSERT_EQ(memory->kerfs().size(), 2u);
  const auto mirror = kerf_rows();
  ASSERT_EQ(mirror.size(), 2u);
  EXPECT_EQ(mirror[1].row.material, "ALUM");
  EXPECT_EQ(mirror[0].model, "Vy270X");
  EXPECT_DOUBLE_EQ(mirror[0].uart_ver, 3.29);
  // The library rows carry lib_id 5 and 6, but their copies in the mirror get 0. The originals
  // stay under LIB, so the rows are copied and not moved.
  EXPECT_DOUBLE_EQ(mirror[0].lib_id, 0);
  EXPECT_EQ(kerf_rows("LIB").size(), 2u);
  EXPECT_FALSE(unit(1).kerfsend);
  EXPECT_FALSE(memory->kerfs_locked());
}

TEST_F(TileKerf, NoRowsDropThePendingDownloadWithOneWarning) {
  vy270("127.40.9.2");
  unit(1).kerfsend = true;
  // No kerf row is planted, so there is nothing to send. The call returns the same text it leaves
  // as the last message, clears the flag and sends no command, not even a lock.
  EXPECT_EQ(update_tile_kerf(*engine, 1, " "), frame::translatemessage(10406, {"1"}));
  EXPECT_FALSE(unit(1).kerfsend);
  EXPECT_EQ(link::testing::last_message(*engine), frame::translatemessage(10406, {"1"}));
  EXPECT_TRUE(memory->commands().empty());
}

TEST_F(TileKerf, CreateResultsThatGoOnAndThatStop) {
  vy270("127.40.9.3");
  kerf_row(kOne);
  kerf_row(kTwo);
  unit(1).kerfsend = true;
  memory->results("03");  // the lock, then the first create answered "3"
  // A create answered "3" does not end the download: the second row is still sent and the whole
  // counts as complete.
  EXPECT_EQ(update_tile_kerf(*engine, 1, ""), "T");
  EXPECT_EQ(count_exact("RX"), 0u);  // the controller held none
  EXPECT_EQ(count("RC"), 2u);
  EXPECT_FALSE(unit(1).kerfsend);

  // The first download cleared the flag and left the controller holding kerfs, so this one needs a
  // delete-all between the lock and the creates. That is why the "1" for the create stands third
  // in the results.
  unit(1).kerfsend = true;
  memory->results("001");  // the lock, the delete-all, a create: the operator took the area
  EXPECT_EQ(update_tile_kerf(*engine, 1, ""), frame::translatemessage(10405, {"1"}));
  // A stopped download stays pending, unlike one that found no rows.
  EXPECT_TRUE(unit(1).kerfsend);
}

TEST_F(TileKerf, AControllerLostMidDownloadIsNotComplete) {
  vy270("127.40.9.4");
  kerf_row(kOne);
  kerf_row(kTwo);
  unit(1).kerfsend = true;
  // The controller falls silent before both rows are made. That gives the same message as a
  // refused create, and the flag stays set for another try.
  memory->die_after(2);
  EXPECT_EQ(update_tile_kerf(*engine, 1, ""), frame::translatemessage(10405, {"1"}));
  EXPECT_TRUE(unit(1).kerfsend);
}

TEST_F(TileKerf, ALostCreateReadBackWithItsKerfsWrittenOtherwiseIsNotMadeAgain) {
  vy270("127.63.9.1");
  // The controller gives these kerfs back in another form, "1.5" as "1.500". The read-back must
  // therefore compare them as numbers; compared as text, the row would seem missing and be created
  // a second time.
  kerf_row({"GALV", "PANEL", "1.5", ".25"});
  kerf_row(kTwo);
  unit(1).kerfsend = true;
  memory->lose_reply_after_change(1);  // the first row is made, its reply lost
  EXPECT_EQ(update_tile_kerf(*engine, 1, ""), "T");
  EXPECT_EQ(count("RC+"), 2u) << "each row created once";
  ASSERT_EQ(memory->kerfs().size(), 2u);
  EXPECT_EQ(memory->kerfs()[0].kerf1, "1.500");
  EXPECT_FALSE(unit(1).kerfsend);
}

TEST_F(TileKerf, TheUploadReplacesTheMirrorOnceAllRowsAreRead) {
  vy270("127.40.9.5");
  kerf_row({"OLD", "OLD", "1", "1"});
  memory->add_kerf({"GALV", "PANEL", "0.125", "0.250"});
  memory->add_kerf({"ALUM", "TRIM", "0.5", "1"});
  EXPECT_EQ(get_tile_kerf(*engine, 1), "T");
  const auto mirror = kerf_rows();
  ASSERT_EQ(mirror.size(), 2u);
  EXPECT_EQ(mirror[0].row.pcode, "PANEL");
  // All rows of one upload share a single time stamp.
  EXPECT_EQ(mirror[0].datetm, mirror[1].datetm);
  EXPECT_FALSE(memory->kerfs_locked());
}

TEST_F(TileKerf, ABadKerfStopsTheUploadAndKeepsTheMirror) {
  vy270("127.40.9.6");
  kerf_row({"OLD", "OLD", "1", "1"});
  // The bad kerf sits in the controller's memory, so it is the read reply that fails to parse. The
  // upload then stops, puts the controller off line and leaves OLD in the mirror.
  memory->add_kerf({"GALV", "PANEL", "0.1X", "0.250"});
  EXPECT_EQ(get_tile_kerf(*engine, 1), frame::translatemessage(10332));
  EXPECT_TRUE(offline());
  ASSERT_EQ(kerf_rows().size(), 1u);
  EXPECT_EQ(kerf_rows()[0].row.material, "OLD");
}

TEST_F(TileKerf, AnEmptyControllersUploadEmptiesTheMirror) {
  vy270("127.40.9.7");
  kerf_row(kOne);
  // This is the same text a failed upload returns, yet here the mirror is emptied. The return
  // value alone does not tell the two cases apart.
  EXPECT_EQ(get_tile_kerf(*engine, 1), frame::translatemessage(10332));
  EXPECT_TRUE(kerf_rows().empty());
}

TEST_F(TileKerf, OtherModelsAndLevelsTakeNoPart) {
  line("127.40.9.8", 3.29, "Vy230X");
  kerf_row(kOne);
  // The level is high enough, so the model alone rules this controller out. Download and upload
  // answer with different messages, and neither sends a command.
  EXPECT_EQ(update_tile_kerf(*engine, 1, ""), frame::translatemessage(10182, {"1"}));
  EXPECT_EQ(get_tile_kerf(*engine, 1), frame::translatemessage(10177));
  EXPECT_TRUE(memory->commands().empty());
}

}  // namespace
}  // namespace vy::machinedata::testing
