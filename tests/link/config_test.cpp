// Configuration keys, their defaults and rules; the stamps saved at exit and restored.
#include "engine_fixture.h"
#include "link/config.h"

namespace vy::link::testing {
namespace {

// Day zero is 1 January 1980. 08:30 is 510 minutes; a trailing "+" adds a day of 1440, giving
// 1950, and a trailing "-" takes one off, so 2 January gives 1440 + 510 - 1440 = 510.
TEST(Minutes, CountsFrom1980WithSecondsAsFractionAndTheDayMarker) {
  const FakeClock clock;
  const struct {
    int y, m, d;
    const char* time;
    double expected;
  } cases[] = {
      {1980, 1, 1, "00:00:30", 0.5},
      {1980, 1, 1, "08:30:00+", 1950},
      {1980, 1, 2, "08:30:00-", 510},
      {1980, 1, 2, "00:00:00", 1440},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(minutes(Date::fromYmd(c.y, c.m, c.d), c.time, clock), c.expected) << c.time;
  // Without a date the clock supplies both day and time: 12 * 60 + 0.5 = 720.5.
  FakeClock at_noon(at(1980, 1, 1, 12, 0, 30));
  EXPECT_DOUBLE_EQ(minutes(at_noon), 720.5) << "no date: now";
}

TEST(ConfigRules, PortNamesIntervalsStampsAndDriverFlags) {
  EXPECT_EQ(comm_port_name("5"), "COM5");
  EXPECT_EQ(comm_port_name(" COM2 "), "COM2");
  EXPECT_EQ(comm_port_name("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(comm_port_name("NONE"), "NONE");
  // Unlike the activity codes, the whole text must be a number here, so "3000x" falls back to
  // 5000. So do numbers outside the accepted range, such as 999 and 120000; they are not clamped
  // to the nearest limit.
  for (const auto& [text, ms] : std::vector<std::pair<std::string, int>>{
           {"2000", 2000}, {"1000", 1000}, {"99000", 99000}, {"999", 5000}, {"0", 5000}, {"-5", 5000},
           {"120000", 5000}, {"abc", 5000}, {"", 5000}, {"3000x", 5000}})
    EXPECT_EQ(poll_interval(text), ms) << text;
  EXPECT_EQ(group_key("CommPort", "0"), "CommPort");
  EXPECT_EQ(group_key("CommPort", "4"), "CommPort4");
  // The arguments are the stored stamp, now and the interval, in minutes. A stamp further ahead
  // than one interval cannot be a real due time and becomes now: 1040 is past 1000 + 30, while
  // 1020 is within it and stays. Otherwise a clock set back would hold the activity up until the
  // old time came round again.
  EXPECT_DOUBLE_EQ(restored_stamp(1010, 1000, 1), 1000) << "set back clock";
  EXPECT_DOUBLE_EQ(restored_stamp(1000 - 3 * 1440, 1000, 1), 1000 - 3 * 1440) << "old stamps stay";
  EXPECT_DOUBLE_EQ(restored_stamp(1040, 1000, 30), 1000);
  EXPECT_DOUBLE_EQ(restored_stamp(1020, 1000, 30), 1020);

  // The driver is recognised within a full path, with either kind of slash and in upper case. An
  // empty name gives the plain defaults, with only the semicolon on.
  const struct {
    const char* driver;
    bool quotes, semicolon, oracle;
  } drivers[] = {
      {"C:\\WINDOWS\\System32\\psqlodbc.dll", true, true, false},
      {"/usr/lib/CWBODBC.DLL", false, false, false},
      {"sqora32.dll", false, true, true},
      {"", false, true, false},
  };
  for (const auto& d : drivers) {
    const DriverFlags f = driver_flags(d.driver);
    EXPECT_EQ(f.quotes, d.quotes) << d.driver;
    EXPECT_EQ(f.semicolon, d.semicolon) << d.driver;
    EXPECT_EQ(f.oracle, d.oracle) << d.driver;
  }
}

// One INI text, the comm group, and what the engine then holds.
struct KeyCase {
  const char* name;
  const char* ini;
  const char* group;
  // Gets the engine after Load and Init. All conditions of a case fold into one bool, so a failure
  // names the case but not the condition that broke.
  std::function<bool(const vycomm&)> holds;
};

// Each case builds a new engine from its own INI text, so a key left out shows its default and not
// a value from the case before.
TEST_F(EngineTest, KeysAndDefaultsAsTheEngineReadsThem) {
  const std::vector<KeyCase> cases = {
      {"defaults", "", "0", [](const vycomm& e) {
         // The two serial settings are compared as exact text: the RS-485 default holds blanks,
         // "9600,E ,8, 1", and the coil printer default has none.
         return e.Rs485->CommPort == "NONE" && e.Rs485->CommEchoOn && e.Rs485->Settings == "9600,E ,8, 1" &&
                !e.Rs485->commnoconfig && e.Std_Timeout == 1000 && e.Poll_Interval == 5000 &&
                e.Rs485->coilsettings == "9600,E,8,1" && e.DisplayMessages && !e.cfg.sqlimport &&
                e.acts.lImportOn == Do_On_1 && e.acts.lRem_Coils_On == Do_On_Hr && e.track.TrackCoils &&
                !e.track.PMTracking && e.track.CarryOverShift && !e.track.Export && e.comm_run_type == "SHOW";
       }},
      {"port 5", "[Vy_Comm]\r\nCommPort=5\r\n", "0", [](const vycomm& e) { return e.Rs485->CommPort == "COM5"; }},
      {"group 4 reads its own keys", "[Vy_Comm]\r\nCommPort=COM1\r\nCommPort4=2\r\nCommEchoOn4=FALSE\r\nCommNoConfig4=TRUE\r\n",
       "4", [](const vycomm& e) { return e.Rs485->CommPort == "COM2" && !e.Rs485->CommEchoOn && e.Rs485->commnoconfig; }},
      {"group 0 ignores suffixed keys", "[Vy_Comm]\r\nCommPort4=2\r\n", "0",
       [](const vycomm& e) { return e.Rs485->CommPort == "NONE"; }},
      {"time-out below 1000 is ignored", "[Vy_Comm]\r\nStd_Timeout=500\r\n", "0",
       [](const vycomm& e) { return e.Std_Timeout == 1000; }},
      {"time-out 2500", "[Vy_Comm]\r\nStd_Timeout=2500\r\n", "0", [](const vycomm& e) { return e.Std_Timeout == 2500; }},
      {"junk poll interval", "[Vy_Comm]\r\nPoll_Interval=0\r\n", "0",
       [](const vycomm& e) { return e.Poll_Interval == 5000 && e.tmrStatus().interval() == 5000; }},
      {"poll interval 2000", "[Vy_Comm]\r\nPoll_Interval=2000\r\n", "0",
       [](const vycomm& e) { return e.Poll_Interval == 2000 && e.tmrStatus().interval() == 2000; }},
      {"TRUE switches need TRUE", "[Vy_Comm]\r\nCommEchoOn=true\r\nOutPutProd=TRUE\r\n", "0",
       [](const vycomm& e) { return !e.Rs485->CommEchoOn && e.track.Export; }},
      {"T switches need T", "[VyCommon]\r\nConvertItems=TRUE\r\n[VyComm]\r\nTrack Coils=F\r\nPM Tracking=T\r\n", "0",
       [](const vycomm& e) { return !e.cfg.doconvertitems && !e.track.TrackCoils && e.track.PMTracking; }},
      {"printers upper-cased", "[CoilLabelSettings]\r\nCommPort= com3 \r\nCommSettings=4800,n,8,1\r\n", "0",
       [](const vycomm& e) { return e.Rs485->coilport == "COM3" && e.Rs485->coilsettings == "4800,N,8,1"; }},
      {"import files", "[Vy_Comm]\r\nOrderInFile=orders.txt\r\nXMLImportFile=in.xml\r\nPartInFile=parts.txt\r\n", "0",
       [](const vycomm& e) {
         // One key, PartInFile, fills both partinfile and DXFPartInFile.
         return e.cfg.orderinfile == "orders.txt" && e.cfg.XMLImportFile == "in.xml" && e.cfg.partinfile == "parts.txt" &&
                e.cfg.DXFPartInFile == "parts.txt";
       }},
      {"SQL import: no XML file, DXF part file still read",
       "[VyCommon]\r\nImportSQLServer=T\r\n[Vy_Comm]\r\nXMLImportFile=in.xml\r\nPartInFile=parts.txt\r\n"
       "[SQL Setup]\r\nImportOrderin=ORDERS\r\n",
       "0", [](const vycomm& e) {
         // With SQL import on, orderinfile comes from [SQL Setup], and partinfile is "NONE"
         // because that section has no entry for it. PartInFile of [Vy_Comm] then reaches only
         // DXFPartInFile.
         return e.cfg.sqlimport && e.cfg.XMLImportFile.empty() && e.cfg.DXFPartInFile == "parts.txt" &&
                e.cfg.orderinfile == "ORDERS" && e.cfg.partinfile == "NONE" && e.cfg.importsql.systemdsn == "NONE";
       }},
      {"activity codes", "[Activity Times]\r\nImport=5\r\nExport=1\r\nRemove Coils=junk\r\n", "0",
       [](const vycomm& e) {
         // The numbers are codes, not minutes: 5 means hourly and 1 means at each poll. Text that
         // is no number gives 0, not the default Do_On_Hr.
         return e.acts.lImportOn == Do_On_Hr && e.acts.lExportOn == Do_On_Poll && e.acts.lRem_Coils_On == 0;
       }},
      {"export file", "[Vy_Comm]\r\nProdOutFile=out/prod.txt\r\n", "0",
       [](const vycomm& e) { return e.cfg.exportfile == "out/prod.txt"; }},
      {"run type", "[Vy_Comm]\r\nCOMMRunType=hidden\r\nCommandResponseTest=7\r\n", "0",
       [](const vycomm& e) { return e.comm_run_type == "HIDDEN" && e.comdresptest == 7; }},
  };
  for (const KeyCase& c : cases) {
    // The INI text has to be in place before the engine is made and loaded.
    ini(c.ini);
    vycomm& e = make_engine(c.group);
    ASSERT_TRUE(e.Load());
    e.Init();
    EXPECT_TRUE(c.holds(e)) << c.name;
    // The engine goes before the session's tables are closed, and the reference e must not be used
    // after this.
    engine.reset();
    session.closeAll();
  }
}

// Load and Init together run the verification once. A later load_configuration(false) skips it and
// has to keep the flag already earned, or a plain reload would lose the verified state.
TEST_F(EngineTest, VerificationRunsOnlyWhenAskedAndKeepsEarlierFlags) {
  ini("[VyCommon]\r\nExportSQLServer=T\r\n");
  vycomm& e = make_engine();
  int verified = 0;
  // The comma expression counts the call and then returns true, the success that sets
  // sqlexpverified. The job must be registered before Load for the count to be complete.
  jobs.add("verifysqlexpsetup", [&](vycomm&, const JobArgs&) { return ++verified, true; });
  ASSERT_TRUE(e.Load());
  e.Init();
  EXPECT_EQ(verified, 1);
  EXPECT_TRUE(e.sqlexpverified);
  e.load_configuration(false);
  EXPECT_EQ(verified, 1);
  EXPECT_TRUE(e.sqlexpverified);
}

// Unlike the verification, the fill does not depend on the argument: load_configuration(false)
// runs it each time a label switch is on. PrintCoilLabel=T is enough to start it.
TEST_F(EngineTest, TheLabelCatalogueIsFilledOnlyWithCoilLabelsOn) {
  int fills = 0;
  auto count = [&](vycomm&, const JobArgs&) { return ++fills, true; };
  ini("[VyCommon]\r\nPrintCommCoilLabel=F\r\nPrintCoilLabel=F\r\n");
  vycomm& e = make_engine();
  jobs.add("custprintmessage_init", count);
  ASSERT_TRUE(e.Load());
  e.Init();
  EXPECT_EQ(fills, 0);
  ini("[VyCommon]\r\nPrintCoilLabel=T\r\n");
  e.load_configuration(false);
  EXPECT_EQ(fills, 1);
  e.load_configuration(false);
  EXPECT_EQ(fills, 2) << "once per load";
}

// First checks what Destroy writes to the INI file, then starts new engines from stored stamps
// that lie ahead of or behind now.
TEST_F(EngineTest, StampsAreSavedAtExitAndRestoredAheadOfNowAsNow) {
  vycomm& e = started();
  e.tick();
  // Taken after the tick and kept as a plain number, so it stays valid when the engine it came
  // from is gone.
  const double now = e.now_minutes();
  e.Destroy();
  const std::string saved = read(data_ + "/vywin.ini");
  char expected[64];
  // After a tick a stamp holds the next due time, now plus its interval. The format pads to ten
  // places and drops decimals, so the text must match blanks included.
  std::snprintf(expected, sizeof expected, "One_Minute_Val=%10.0f", now + 1);
  EXPECT_NE(saved.find(expected), std::string::npos) << saved;
  std::snprintf(expected, sizeof expected, "Thirty_Minute_Val=%10.0f", now + 30);
  EXPECT_NE(saved.find(expected), std::string::npos) << saved;
  EXPECT_NE(saved.find("Poll_Interval= 5000"), std::string::npos) << saved;

  const struct {
    const char* name;
    // Offsets from now. In the first case 10 exceeds the one-minute interval and 40 the
    // thirty-minute one, so both become now. In the second, 20 is within thirty and stays, and so
    // does a stamp three days old.
    double one, thirty;       // stored, minutes from now
    double want_one, want_thirty;
  } cases[] = {
      {"clock set back", 10, 40, 0, 0},
      {"old stamps stay", -3 * 1440, 20, -3 * 1440, 20},
  };
  for (const auto& c : cases) {
    char text[256];
    std::snprintf(text, sizeof text, "[Vy_Comm]\r\nOne_Minute_Val=%10.0f\r\nThirty_Minute_Val=%10.0f\r\n", now + c.one,
                  now + c.thirty);
    ini(text);
    engine.reset();
    session.closeAll();
    vycomm& r = make_engine();
    ASSERT_TRUE(r.Load());
    r.Init();
    EXPECT_DOUBLE_EQ(r.One_Minute_Val, now + c.want_one) << c.name;
    EXPECT_DOUBLE_EQ(r.Thirty_Minute_Val, now + c.want_thirty) << c.name;
    EXPECT_DOUBLE_EQ(r.Five_Minute_Val, now) << c.name << ": not stored, now";
  }
}

}  // namespace
}  // namespace vy::link::testing
