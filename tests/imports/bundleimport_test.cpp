// The bundle import on real data folders: order-level rows and bundle rows into orders and kits
// (created when missing), bundles kept by their id, orders in a controller left alone, locked
// groups kept for the next run, and the truck number and bundle label expressions.
#include "imports/bundleimport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <signal.h>

#include <filesystem>

#include "frame/editlock.h"
#include "frame/user_fixture.h"
#include "imports/master_fixture.h"
#include "production/returns.h"

namespace vy::imports::testing {
namespace {

namespace fs = std::filesystem;

Value T(const char* s) { return Value::text(s); }
Value N(double d) { return Value::number(d); }

// The columns of BundleIn.del: order, kit, material, pcode, bundle, prin_msg, bndl_msg,
// user1-5, partlabel, bndlelabel, custname, custaddr1, custaddr2, custcity, custstate, custzip,
// custcntry, custinstr, stagebay, loaddock, workorder, trucknbr, req_date, pcodegrp, hold.
std::string bundle_line(const char* order, const char* kit, int bundle, const char* prin, const char* label,
                        const char* custname = "", const char* truck = "", const char* pcodegrp = "") {
  return std::string("\"") + order + "\",\"" + kit + "\",\"M1\",\"P1\"," + std::to_string(bundle) + ",\"" + prin +
         "\",\"B" + std::to_string(bundle) + "\",\"u1\",\"\",\"\",\"\",\"\",\"PL\",\"" + label + "\",\"" + custname +
         "\",\"1 Main St\",\"\",\"Springfield\",\"IL\",\"62701\",\"\",\"\",\"BAY1\",\"DOCK2\",\"WO7\",\"" + truck +
         "\",\"03/15/2026\",\"" + pcodegrp + "\",T";
}

class BundleImport : public MasterImportTest {
 protected:
  void SetUp() override {
    controller(1, true, {{"uart_ver", N(3.29)}});
    row("machine", {{"machine", N(1)}, {"pcode", T("P1")}, {"machid", N(1)}, {"pcodegrp", T("GRP-FIRST")}});
    row("machine", {{"machine", N(2)}, {"pcode", T("P1")}, {"machid", N(2)}, {"pcodegrp", T("GRP-PREF")}, {"preferred", Value::logical(true)}});
  }
  void start() {
    engine_on();
    register_bundle_import(jobs, {[this](const std::string& reason, Date, const std::string&) { notified.push_back(reason); }},
                           std::chrono::milliseconds(0));
  }
  void run() { jobs.run(*engine, "parse_bundlein_file", {""}); }
  const Row* order_row(const char* order) {
    orders_ = table("schedule");
    for (const Row& r : orders_)
      if (trimmed(r, "order") == order) return &r;
    return nullptr;
  }
  std::vector<Row> orders_;

  // The import with the production side's general-history rows, killed (SIGKILL) just before or
  // just after the "I" row of an order it created when `stop_` says so.
  enum class Stop { None, BeforeRow, AfterRow };
  Stop stop_ = Stop::None;
  bool under_sql_ = false;
  void start_with_history() {
    engine_on();
    engine->cfg.sqlimport = under_sql_;
    engine->track.returnorders = engine->track.Export = true;
    const OrderNotify notify{[this](const std::string& reason, Date date, const std::string& time) {
                               if (stop_ == Stop::BeforeRow) ::raise(SIGKILL);
                               production::return_notify(*engine, reason, date, time);
                               if (stop_ == Stop::AfterRow) ::raise(SIGKILL);
                             },
                             [this](const std::string& reason, Date date, const std::string& time) {
                               return production::notice_held(*engine, reason, date, time);
                             }};
    register_bundle_import(jobs, notify, std::chrono::milliseconds(0));
  }
  // The general history's rows of `reason` for the order.
  size_t history_rows(const std::string& reason, const std::string& order) {
    const std::string path = data_ + "/HISTORY/GEN202603100.DBF";
    size_t n = 0;
    if (!fs::exists(path)) return n;
    for (const Row& r : rows_of(path))
      n += trimmed(r, "reason") == reason && trimmed(r, "order") == order ? 1 : 0;
    return n;
  }
  // A run of `name` killed at `stop` inside the group that creates the order, then a run that
  // finishes it.
  void killed_then_finished(Stop stop, const char* order, const std::string& name = "BundleIn.del") {
    start_with_history();
    file(name, {bundle_line(order, "", 0, "MSG", ""), bundle_line(order, "", 1, "B1", "")});
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
          stop_ = stop;
          run();
        },
        ::testing::KilledBySignal(SIGKILL), "");
    ASSERT_TRUE(order_row(order)) << "the kill came after the order was made";
    stop_ = Stop::None;
    if (under_sql_) {  // the import step under SQL import begins with the pull, which empties `bundlein`
      table::Session pull;
      pull.use(data_ + "/bundlein.dbf", {.exclusive = true}).zap();
    }
    run();
    EXPECT_EQ(history_rows("I", order), 1u);
    EXPECT_EQ(table("schedule").size(), 1u);
    EXPECT_EQ(table("bundles").size(), 1u);
    EXPECT_TRUE(table("bundlein").empty());
    EXPECT_FALSE(fs::exists(data_ + "/BndTaken.lst"));
  }
};

TEST_F(BundleImport, AMissingOrderIsCreatedUnscheduledAndItsBundlesUpsertedKeepingTheirIds) {
  start();
  engine->track.returnorders = engine->track.Export = true;
  file("BundleIn.del", {bundle_line("O'1", "", 0, "ORDER MSG", "BL0", "ACME \"West\"", " TRUCK9 "),
                        bundle_line("O'1", "", 1, "FIRST", "BL1"), bundle_line("O'1", "", 2, "SECOND", "BL2")});
  run();
  const Row* o = order_row("O1");
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(trimmed(*o, "status"), "UNSCHED");
  EXPECT_EQ(trimmed(*o, "action"), "*");
  EXPECT_TRUE(o->at("completed").asLogical());
  EXPECT_EQ(trimmed(*o, "itemtypes"), "X");
  EXPECT_GT(o->at("ordid").asNumber(), 0);
  EXPECT_EQ(trimmed(*o, "prin_msg"), "ORDER MSG");
  EXPECT_EQ(trimmed(*o, "custname"), "ACME West");
  EXPECT_EQ(trimmed(*o, "trucknbr"), "TRUCK9");
  EXPECT_EQ(trimmed(*o, "stagebay"), "BAY1");
  EXPECT_EQ(trimmed(*o, "workorder"), "WO7");
  EXPECT_EQ(trimmed(*o, "pcodegrp"), "GRP-PREF");  // the product code's preferred row
  EXPECT_EQ(o->at("req_date").asDate(), Date::fromYmd(2026, 3, 15));
  EXPECT_TRUE(o->at("hold").asLogical());
  EXPECT_EQ(notified, std::vector<std::string>{"I"});
  EXPECT_TRUE(listed("10158"));
  const double ordid = o->at("ordid").asNumber();
  std::vector<Row> bundles = table("bundles");
  ASSERT_EQ(bundles.size(), 2u);
  const double first_id = bundles[0].at("bndid").asNumber();
  EXPECT_GT(first_id, 0);
  EXPECT_EQ(bundles[0].at("ordid").asNumber(), ordid);
  EXPECT_EQ(trimmed(bundles[0], "prin_msg"), "FIRST");
  EXPECT_EQ(trimmed(bundles[0], "bndlelabel"), "BL1");
  EXPECT_FALSE(fs::exists(data_ + "/BundleIn.del"));
  EXPECT_TRUE(table("bundlein").empty());

  // The same order written without its apostrophe: bundle 1 updated in place, bundle 3 added.
  const size_t seen = engine->lstErrors().size();
  file("BundleIn.del", {bundle_line("O1", "", 1, "CHANGED", "BLX"), bundle_line("O1", "", 3, "THIRD", "BL3")});
  run();
  ASSERT_EQ(table("schedule").size(), 1u);
  bundles = table("bundles");
  ASSERT_EQ(bundles.size(), 3u);
  EXPECT_EQ(bundles[0].at("bndid").asNumber(), first_id);
  EXPECT_EQ(trimmed(bundles[0], "prin_msg"), "CHANGED");
  EXPECT_EQ(bundles[2].at("bundle").asNumber(), 3);
  for (size_t i = seen; i < engine->lstErrors().size(); ++i) EXPECT_EQ(engine->lstErrors()[i].find("10158"), std::string::npos);
}

// A group killed after it created its order: the run that finishes it writes the order's "I" row
// when the kill came before the row, and not again when it came after.
TEST_F(BundleImport, ACreatedOrdersHistoryRowIsWrittenOnceThoughAKillCameBeforeIt) {
  killed_then_finished(Stop::BeforeRow, "KB");
}
TEST_F(BundleImport, ACreatedOrdersHistoryRowIsWrittenOnceThoughAKillCameAfterIt) {
  killed_then_finished(Stop::AfterRow, "KA");
}

// Under SQL import, with no batch of the pull in `bundlein`, the groups kept for a retry (an XML
// file's) are applied from their file, once though a kill came after the created order's row,
// and no bundle file is taken.
TEST_F(BundleImport, UnderSqlImportTheRetryFileIsAppliedOnceThroughAKillButNoBundleFile) {
  under_sql_ = true;
  file("BundleIn.del", {bundle_line("F1", "", 1, "", "")});
  killed_then_finished(Stop::AfterRow, "RA", kBundleRetryFile);
  EXPECT_FALSE(fs::exists(data_ + "/" + kBundleRetryFile));
  EXPECT_FALSE(order_row("F1"));
  EXPECT_TRUE(fs::exists(data_ + "/BundleIn.del"));
}

TEST_F(BundleImport, AnOrderInAControllerKeepsItsBundlesAndTheRowsAreDroppedWith10192) {
  row("schedule", {{"order", T("ATM")}, {"material", T("M1")}, {"pcode", T("P1")}, {"ordid", N(70)},
                   {"status", T("MACHINE")}, {"machine", N(1)}});
  row("bundles", {{"ordid", N(70)}, {"bundle", N(1)}, {"prin_msg", T("KEPT")}, {"bndid", N(5)}});
  start();
  file("BundleIn.del", {bundle_line("ATM", "", 0, "NEW", "X"), bundle_line("ATM", "", 1, "NEW", "X"),
                        bundle_line("FREE", "", 1, "APPLIED", "Y")});
  run();
  EXPECT_TRUE(listed("10192"));
  const Row* atm = order_row("ATM");
  ASSERT_NE(atm, nullptr);
  EXPECT_EQ(trimmed(*atm, "prin_msg"), "");
  const std::vector<Row> bundles = table("bundles");
  ASSERT_EQ(bundles.size(), 2u);
  EXPECT_EQ(trimmed(bundles[0], "prin_msg"), "KEPT");
  EXPECT_EQ(trimmed(bundles[1], "prin_msg"), "APPLIED");
  EXPECT_TRUE(table("bundlein").empty());
}

TEST_F(BundleImport, KitRowsGoToKordersAndKbundles) {
  start();
  file("BundleIn.del", {bundle_line("", "KIT1", 0, "KIT MSG", "K0", "CUST"), bundle_line("", "KIT1", 4, "FOUR", "K4")});
  run();
  const std::vector<Row> kits = table("korders");
  ASSERT_EQ(kits.size(), 1u);
  EXPECT_EQ(trimmed(kits[0], "kit"), "KIT1");
  EXPECT_EQ(trimmed(kits[0], "itemtypes"), "X");
  EXPECT_EQ(trimmed(kits[0], "prin_msg"), "KIT MSG");
  EXPECT_EQ(trimmed(kits[0], "custname"), "CUST");
  const std::vector<Row> kb = table("kbundles");
  ASSERT_EQ(kb.size(), 1u);
  EXPECT_EQ(kb[0].at("kitid").asNumber(), kits[0].at("kitid").asNumber());
  EXPECT_EQ(kb[0].at("bundle").asNumber(), 4);
  EXPECT_GT(kb[0].at("bndid").asNumber(), 0);
  EXPECT_TRUE(table("schedule").empty());
}

TEST_F(BundleImport, ALockedOrdersRowsAreKeptForTheNextRunNotLost) {
  start();
  frame::testing::SignedOnElsewhere bob(data_ + "/", "SHOP9 # bob", 'L');
  ASSERT_TRUE(bob.signed_on());
  {
    frame::testing::Station station(data_ + "/", "SHOP9 # bob");
    ASSERT_TRUE(frame::editon(station.p, station.session, "ORDER", "LOCKED", "M1", "P1"));
  }
  file("BundleIn.del", {bundle_line("LOCKED", "", 1, "WAIT", "W"), bundle_line("OPEN", "", 1, "GO", "G")});
  run();
  ASSERT_EQ(table("schedule").size(), 1u);
  EXPECT_TRUE(order_row("OPEN"));
  EXPECT_TRUE(fs::exists(data_ + "/" + kBundleRetryFile));
  run();  // still locked: kept again
  EXPECT_EQ(table("bundles").size(), 1u);
  EXPECT_TRUE(fs::exists(data_ + "/" + kBundleRetryFile));

  bob.kill();
  session.use(data_ + "/usertbl.dbf");
  run();
  EXPECT_TRUE(order_row("LOCKED"));
  const std::vector<Row> bundles = table("bundles");
  ASSERT_EQ(bundles.size(), 2u);
  EXPECT_EQ(trimmed(bundles[1], "prin_msg"), "WAIT");
  EXPECT_FALSE(fs::exists(data_ + "/" + kBundleRetryFile));
}

// Rows that wait on a lock whose owner is still signed on are not taken up on every run (each
// try would ask after that owner): the file stays as it is until the lock goes.
TEST_F(BundleImport, RowsWaitingOnAHeldLockAreTakenUpOnceTheLockIsGone) {
  start();
  frame::testing::SignedOnElsewhere bob(data_ + "/", "SHOP9 # bob", 'L');
  ASSERT_TRUE(bob.signed_on());
  frame::testing::Station station(data_ + "/", "SHOP9 # bob");
  ASSERT_TRUE(frame::editon(station.p, station.session, "ORDER", "LOCKED", "M1", "P1"));
  file("BundleIn.del", {bundle_line("LOCKED", "", 1, "WAIT", "W")});
  run();
  const std::string retry = data_ + "/" + kBundleRetryFile;
  ASSERT_TRUE(fs::exists(retry));
  struct stat kept {};
  ASSERT_EQ(::stat(retry.c_str(), &kept), 0);
  run();
  run();
  struct stat now {};
  ASSERT_EQ(::stat(retry.c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, kept.st_ino);  // not taken: a run takes the file under another name
  EXPECT_FALSE(order_row("LOCKED"));

  frame::editoff(station.p, station.session, "ORDER", "LOCKED", "M1", "P1");
  run();
  EXPECT_TRUE(order_row("LOCKED"));
  EXPECT_FALSE(fs::exists(retry));
}

TEST_F(BundleImport, TruckNumberAndBundleLabelExpressions) {
  std::ofstream(data_ + "/OrdMacro.ini") << "[BundleinMacro]\r\nTrucknbr=\"T-\" + ALLTRIM(ORDER)\r\n"
                                           "Bndlelabel=\"L\" + ALLTRIM(STR(BUNDLE))\r\n";
  start();
  file("BundleIn.del", {bundle_line("E1", "", 0, "", "", "", "ignored"), bundle_line("E1", "", 2, "", "ignored")});
  run();
  EXPECT_EQ(trimmed(*order_row("E1"), "trucknbr"), "T-E1");
  EXPECT_EQ(trimmed(table("bundles").at(0), "bndlelabel"), "L2");
}

TEST_F(BundleImport, AMissingProcedureFileLeavesTheBundleLabelExpressionUnused) {
  std::ofstream(data_ + "/OrdMacro.ini") << "[BundleinMacro]\r\nProc File=missing.prg\r\nTrucknbr=UPPER(\"t\")\r\n"
                                           "Bndlelabel=UPPER(\"l\")\r\n";
  start();
  file("BundleIn.del", {bundle_line("E2", "", 0, "", "", "", "own"), bundle_line("E2", "", 1, "", "OWN")});
  run();
  EXPECT_EQ(trimmed(*order_row("E2"), "trucknbr"), "T");
  EXPECT_EQ(trimmed(table("bundles").at(0), "bndlelabel"), "OWN");
}

TEST_F(BundleImport, WarningsOffHideTheRowMessagesOnly) {
  ini("[VyCommon]\r\nDisableImportMessages=T\r\n");
  row("schedule", {{"order", T("ATM")}, {"material", T("M1")}, {"pcode", T("P1")}, {"ordid", N(70)}, {"status", T("SENDING")}});
  start();
  file("BundleIn.del", {bundle_line("ATM", "", 1, "", ""), bundle_line("Q'", "", 1, "", "")});
  run();
  EXPECT_FALSE(listed("10192"));
  EXPECT_FALSE(listed("10158"));
  EXPECT_TRUE(order_row("Q"));
}

// A call applies whole orders until its slice is spent; the next ticks go on where it stopped
// and the file goes once all of it is applied.
TEST_F(BundleImport, ALongFileIsAppliedOrderByOrderOverTicks) {
  engine_on();
  register_bundle_import(jobs, {}, std::chrono::milliseconds(0), std::chrono::milliseconds(0));
  std::vector<std::string> lines;
  for (const char* order : {"S1", "S2", "S3"})
    for (int b = 1; b <= 2; ++b) lines.push_back(bundle_line(order, "", b, "", ""));
  file("BundleIn.del", lines);
  run();
  EXPECT_EQ(table("bundles").size(), 2u) << "the first order, whole";
  EXPECT_TRUE(engine->pending.LookForFiles);
  EXPECT_FALSE(fs::exists(data_ + "/BundleIn.del"));
  int ticks = 1;
  for (; ticks < 10 && table("bundles").size() < 6; ++ticks) run();
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(table("bundles").size(), 6u);
  EXPECT_TRUE(table("bundlein").empty());
  for (const auto& f : fs::directory_iterator(data_)) EXPECT_NE(f.path().extension(), ".tmp") << f.path();
  EXPECT_FALSE(fs::exists(data_ + "/BndTaken.lst"));
}

}  // namespace
}  // namespace vy::imports::testing
