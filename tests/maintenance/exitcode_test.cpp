/*
 * Runs exitcode() against a folder of real tables and checks what it leaves behind: the returned
 * ExitResult, the calls made on the host, the stop block in Error.txt, the pack date and the
 * messages shown. A test sets flags on m.p or prepares files in the folder before the call,
 * because exitcode() takes its request from there. The result of the header check decides whether
 * the rebuild and the pack run, so the cases go from no request through a clean rebuild, other
 * users and damaged headers to a full disk.
 */
#include "maintenance/exitcode.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "frame/markers.h"
#include "hist_fixture.h"
#include "support/smalltemp.h"

namespace vy::maintenance::testing {
namespace {

class Exit : public ::testing::Test {
 protected:
  Exit() {
    m.p.mcommandline = "/opt/corvane/vyoptions";
    m.p.mstdver = "0.01.000";
  }
  // Counts the calls instead of touching windows. kept_main holds the argument of the latest call
  // only.
  struct Host : ExitHost {
    int released = 0, signed_off = 0;
    bool kept_main = false;
    void sign_off() override { ++signed_off; }
    void release_windows(bool keep_main) override {
      ++released;
      kept_main = keep_main;
    }
  };
  std::string last_pack_date() { return m.settings.get("VyCommon", "LastPackDate", "", "ini"); }
  // Error.txt may already hold entries from the header check, so the last heading is searched for
  // and everything from there on returned. Without a heading the result is empty, which also
  // satisfies a "not found" expectation; pair such an expectation with one that must find
  // something.
  std::string stop_block() {
    const std::string log = d.read("Error.txt");
    const size_t at = log.rfind("Stopping CORVANE  ");
    return at == std::string::npos ? "" : log.substr(at);
  }

  // The folder must be declared before the Maintainer, which is built from its path and is
  // destroyed first.
  MaintFolder d;
  Maintainer m{d.dir()};
  Host host;
};

TEST_F(Exit, WithoutARequestNothingIsMaintained) {
  const ExitResult r = exitcode(m.env, host, nullptr);
  // -1 means that the headers were not checked; 0 would mean checked and sound, and a positive
  // number counts damaged tables.
  EXPECT_EQ(r.mfilescorrupt, -1);
  EXPECT_EQ(host.released, 1);
  EXPECT_EQ(host.signed_off, 1);
  EXPECT_TRUE(r.quit);
  const std::string block = stop_block();
  EXPECT_EQ(block.find("Stopping CORVANE  12/26/2026 at 10:00:00\r\nSTD Ver 0.01.000"), 0u) << block;
  EXPECT_NE(block.find("User ID: SHOP1 # ann\r\n--------------------\r\n \r\n"), std::string::npos) << block;
  // Without its first letter and its ending the word matches both "Rebuilt indexes" and "not
  // rebuilt", so neither line may appear.
  EXPECT_EQ(block.find("ebuil"), std::string::npos) << block;
  EXPECT_EQ(last_pack_date(), "");
}

TEST_F(Exit, ARequestedRebuildChecksRebuildsPacksAndSaysSo) {
  m.p.mbuild_idx = true;
  const ExitResult r = exitcode(m.env, host, nullptr);
  EXPECT_EQ(r.mfilescorrupt, 0);
  EXPECT_EQ(r.rebuild.ran, RebuildOutcome::Ran::Fully);
  EXPECT_EQ(last_pack_date(), "12/26/2026");
  EXPECT_NE(stop_block().find("User ID: SHOP1 # ann\r\nRebuilt indexes\r\n"), std::string::npos) << stop_block();
  EXPECT_TRUE(frame::OkToRun(d.dir()));
}

TEST_F(Exit, OtherUsersSignedOnMeanNoRebuildNoPackNoPackDate) {
  // A named object, so that the other user stays signed on throughout the call.
  frame::testing::SignedOnElsewhere other(d.dir(), "SHOP2 # bob", 'L');
  m.p.mbuild_idx = true;
  const ExitResult r = exitcode(m.env, host, nullptr);
  EXPECT_EQ(r.mfilescorrupt, -1);
  EXPECT_EQ(r.rebuild.ran, RebuildOutcome::Ran::No);
  EXPECT_EQ(m.messages(), std::vector<int>{216});
  EXPECT_EQ(last_pack_date(), "");
  const std::string log = d.read("Error.txt");
  EXPECT_EQ(log.find("Packed"), std::string::npos) << log;
  // The reason follows the check's result: "not checked" belongs to -1, while a positive result
  // gives the number of damaged headers.
  EXPECT_NE(stop_block().find("Indexes not rebuilt: the table headers were not checked\r\n"), std::string::npos)
      << stop_block();
  EXPECT_EQ(stop_block().find("Rebuilt indexes"), std::string::npos);
  EXPECT_TRUE(frame::OkToRun(d.dir()));
}

TEST_F(Exit, DamagedHeadersStopTheRebuildAndTheUserIsTold) {
  // Offset 4 of a DBF header holds the record count, so the empty table now claims 5 records. The
  // result below is still 1, as tables are counted and not records.
  d.poke32("scrcode.dbf", 4, 5);
  m.p.mbuild_idx = true;
  const ExitResult r = exitcode(m.env, host, nullptr);
  EXPECT_EQ(r.mfilescorrupt, 1);
  EXPECT_EQ(r.rebuild.ran, RebuildOutcome::Ran::No);
  // 309 is the check's own summary for a single damaged table. 326 follows it here, but not when
  // other users made the check refuse.
  EXPECT_EQ(m.messages(), (std::vector<int>{309, 326}));
  EXPECT_EQ(last_pack_date(), "");
  EXPECT_NE(stop_block().find("Indexes not rebuilt: 1 table header(s) damaged\r\n"), std::string::npos) << stop_block();
}

TEST_F(Exit, RunKeysAreResetAndOnlyThisProcesssMarkerIsClosed) {
  m.settings.set("ShortcutBar", "ON", "F");
  m.settings.set("Vy-Link", "Instance File", "7");
  m.settings.set("Vy-Link", "Corvane Handle", "12");
  auto marker = frame::create_held(d.dir(), "VYOPTION.RUN");
  ASSERT_TRUE(marker);
  // The marker is lent by pointer: exitcode() closes it, while the object stays with the test and
  // can still be asked whether it is held.
  exitcode(m.env, host, &*marker);
  EXPECT_FALSE(marker->held());
  EXPECT_EQ(m.settings.get("Vy-Link", "Instance File", ""), "0");
  EXPECT_EQ(m.settings.get("Vy-Link", "Corvane Handle", ""), "0");
  EXPECT_EQ(m.settings.get("ShortcutBar", "ON", ""), "F") << "an F is not written back as T";
}

TEST_F(Exit, StartedIsClearedOnTheMasterStationOnly) {
  struct Case {
    const char* master;
    const char* started;
  } const cases[] = {{"SHOP1 # ann", "F"}, {"SHOP9 # joe", "T"}};
  for (const Case& c : cases) {
    // Written anew for each case, as the first one leaves Started at F, and before the Maintainer
    // that works on it is built. The signed-on user is SHOP1 # ann, so only the first case is the
    // master station.
    d.write("vywin.ini", std::string("[User]\r\nMaster=") + c.master + "\r\n[Vy-Link]\r\nStarted=T\r\n");
    Maintainer local(d.dir());
    exitcode(local.env, host, nullptr);
    EXPECT_EQ(local.settings.get("Vy-Link", "Started", "", "ini"), c.started) << c.master;
  }
}

TEST_F(Exit, AMasterShutdownsLockIsReleasedAtTheEnd) {
  auto master = frame::StopRunOn(d.dir());
  // CheckHeader() leaves a lock passed in this way standing; exitcode() is the place where it is
  // let go.
  m.env.master_lock = &*master;
  exitcode(m.env, host, nullptr);
  EXPECT_TRUE(frame::OkToRun(d.dir()));
}

TEST_F(Exit, MainWindowKeptForItsOwnReleaseAndTheProcessEndsByName) {
  // The lines vary the path, the letter case, the extension and a trailing argument. Only the
  // last, which names none of the programs, must not end the process.
  struct Case {
    const char* line;
    bool quit;
  } const cases[] = {{"/opt/vyoptions", true}, {"C:\\VY\\VYLINK.EXE", true}, {"multivy -x", true},
                     {"cnvwin", true},         {"VyShip", true},            {"/tmp/devrun", false}};
  for (const Case& c : cases) {
    m.p.mcommandline = c.line;
    EXPECT_EQ(exitcode(m.env, host, nullptr, true).quit, c.quit) << c.line;
    // The fourth argument of exitcode() arrives at release_windows() as keep_main.
    EXPECT_TRUE(host.kept_main);
  }
}

TEST_F(Exit, AFullDiskReleasesNoWindowAndWritesNoBlock) {
  m.p.mdiskfull = true;
  exitcode(m.env, host, nullptr);
  EXPECT_EQ(host.released, 0);
  EXPECT_EQ(d.read("Error.txt"), "");
}

// The folder on a small disk of its own, with order items that the pack would copy.
class ExitOnASmallDisk : public ::testing::Test {
 protected:
  static constexpr int kItems = 3000, kGone = 10;
  ExitOnASmallDisk() { m.p.mcommandline = "/opt/corvane/vyoptions"; }
  // Declared before the folder, so that the small disk exists when the folder is made and outlasts
  // it.
  test_support::TempOnSmallDisk temp{64 * 1024};
  MaintFolder d;
  Maintainer m{d.dir()};
  ExitHost host;
};

// A rebuild that is whole but whose pack meets a full disk: the pack's copy goes, every row
// stays, no pack date is written and the stop line and message say the disk is full.
TEST_F(ExitOnASmallDisk, APackThatMeetsAFullDiskStopsSayingSoAndLeavesNoCopy) {
  ASSERT_TRUE(temp.disk.ok()) << temp.disk.error();
  {
    // The session ends with this block, so the tables are closed before their sizes are taken and
    // exitcode() needs them.
    table::Session s;
    s.use(d.dir() + "schedule.dbf").append({{"ordid", Value::number(1)}});
    auto& items = s.use(d.dir() + "items.dbf");
    for (int n = 1; n <= kItems; ++n) {
      items.append({{"ordid", Value::number(1)}, {"itmid", Value::number(n)},
                    {"itemdesc", Value::text("item " + std::to_string(n))}});
      // Every tenth row is marked deleted, 300 of 3000, which gives the pack something to remove.
      if (n % kGone == 0) items.table().setDeleted(items.recno(), true);
    }
  }
  // An estimate of the packed copy: nine tenths of the table, as one row in ten goes.
  const uintmax_t copy = std::filesystem::file_size(d.dir() + "items.dbf") * (kGone - 1) / kGone;
  const uintmax_t index = std::filesystem::file_size(d.dir() + "items.cdx");
  ASSERT_LT(4 * index, copy / 2) << "the rebuild's new indexes fit where the pack's copy does not";
  ASSERT_TRUE(temp.disk.fill(static_cast<long long>(copy / 2)));
  m.p.mbuild_idx = true;
  m.prompt = frame::ScriptedPrompt({}, 1);

  const ExitResult r = exitcode(m.env, host, nullptr);
  EXPECT_NE(r.rebuild.disk_full.find("items"), std::string::npos) << r.rebuild.stop_line();
  EXPECT_EQ(r.rebuild.stop_line().find("Rebuild stopped, the disk is full: "), 0u) << r.rebuild.stop_line();
  EXPECT_EQ(m.settings.get("VyCommon", "LastPackDate", "", "ini"), "");
  const std::vector<int> told = m.messages();
  EXPECT_NE(std::find(told.begin(), told.end(), 10), told.end());
  for (const auto& e : std::filesystem::directory_iterator(d.dir()))
    EXPECT_FALSE(e.path().filename().string().ends_with(".new")) << e.path();
  temp.disk.make_room();
  // Deleted rows are counted too: a pack that had gone through would leave 2700.
  EXPECT_EQ(read_table(d.dir() + "items.dbf").rows.size(), size_t(kItems));
}

}  // namespace
}  // namespace vy::maintenance::testing
