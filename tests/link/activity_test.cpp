// The activity codes, tracking switches and import names as the engine reads them again.
#include <gtest/gtest.h>

#include "link/engine_fixture.h"

namespace vy::link::testing {
namespace {

// No INI text is written here, so the reread has to supply each value asserted below by itself.
TEST_F(EngineTest, ActivityTimesDefaultWithoutTheirSection) {
  vycomm& e = started();
  // Zeroing lImportOn first means Do_On_1 can only come from readactivitytimes writing its
  // default, not from the value the engine was started with.
  e.acts = ActivityTimes{.lImportOn = 0};
  e.readactivitytimes();
  const ActivityTimes& a = e.acts;
  EXPECT_EQ(a.lImportOn, Do_On_1);
  EXPECT_EQ(a.lChk_Offline_On, Do_On_1);
  EXPECT_EQ(a.lAuto_Del_On, Do_On_30);
  EXPECT_EQ(a.lSchedule_On, Do_On_1);
  EXPECT_EQ(a.lreturn_On, Do_On_5);
  EXPECT_EQ(a.lUpdate_Footage_On, Do_On_1);
  EXPECT_EQ(a.lRem_Patterns_On, Do_On_Hr);
  EXPECT_EQ(a.lRem_Parts_On, Do_On_30);
  EXPECT_EQ(a.lrem_shipped_On, Do_On_Hr);
  EXPECT_EQ(a.lrecall_On, Do_On_1);
  EXPECT_EQ(a.lprocess_dxf_On, Do_On_30);
  EXPECT_EQ(a.lExportOn, Do_On_30);
  EXPECT_EQ(a.lRem_Coils_On, Do_On_Hr);
  EXPECT_EQ(e.track.ClockTolerance, 2);
  EXPECT_EQ(e.track.InstRange, 14);
  EXPECT_TRUE(e.track.TrackCoils && e.track.TrackHistory && e.track.ReschedOrders && e.track.CarryOverShift &&
              e.track.TrackSPC);
  EXPECT_FALSE(e.track.PMTracking || e.track.createships || e.track.Export || e.track.returnorders);
}

// The member pointer lets one table cover switches of different names: the loop reads the wanted
// one through e.track.*c.property.
struct SwitchCase {
  const char* ini;
  const char* variant;
  bool Tracking::*property;
  bool on;
};

// A present but unaccepted value switches off even what defaults to on: TrackCoils is true without
// its key, yet "TRUE" and "t" both give false. OutPutProd is the reverse, where "TRUE" counts and
// "T" does not. The variant can overrule the text, as "HVAC" does for TrackSPC.
TEST_F(EngineTest, SwitchesFollowTheExactTextRules) {
  const SwitchCase cases[] = {
      {"[VyComm]\r\nTrack Coils=T\r\n", "", &Tracking::TrackCoils, true},
      {"[VyComm]\r\nTrack Coils=TRUE\r\n", "", &Tracking::TrackCoils, false},
      {"[VyComm]\r\nTrack Coils=t\r\n", "", &Tracking::TrackCoils, false},
      {"[VyComm]\r\nPM Tracking=T\r\n", "", &Tracking::PMTracking, true},
      {"[VyComm]\r\nCreate Ship Info=Y\r\n", "", &Tracking::createships, false},
      {"[VyComm]\r\nReschedOrders=F\r\n", "", &Tracking::ReschedOrders, false},
      {"[Vy_Comm]\r\nOutPutProd=T\r\n", "", &Tracking::Export, false},
      {"[Vy_Comm]\r\nOutPutProd=TRUE\r\n", "", &Tracking::Export, true},
      {"[Vy_Comm]\r\nReturnOrders=TRUE\r\n", "", &Tracking::returnorders, true},
      {"[VyCommon]\r\nCarryOverShift=T\r\n", "", &Tracking::CarryOverShift, false},
      {"[VyComm]\r\nTrack SPC=T\r\n", "", &Tracking::TrackSPC, true},
      {"[VyComm]\r\nTrack SPC=T\r\n", "HVAC", &Tracking::TrackSPC, false},
  };
  vycomm& e = started();
  for (const SwitchCase& c : cases) {
    SCOPED_TRACE(std::string(c.ini) + c.variant);
    ini(c.ini);
    // The variant is set on each pass, before the reread, since it decides the result together
    // with the INI text.
    program.mvarver = c.variant;
    e.readactivitytimes();
    EXPECT_EQ(e.track.*c.property, c.on);
  }
}

// Leading blanks and trailing text are ignored: " 3x" is code 3, which stands for Do_On_5 and not
// for three minutes, and "  9 days" is 9.
TEST_F(EngineTest, ActivityCodesAndNumbersReadFromTheStartOfTheText) {
  vycomm& e = started();
  ini("[Activity Times]\r\nRemove Patterns= 3x\r\nSchedule=junk\r\n[VyCommon]\r\nInstRange=  9 days\r\n");
  // The reread must leave the current activity text alone, which the last check confirms.
  e.updatevalue("Polling");
  e.readactivitytimes();
  EXPECT_EQ(e.acts.lRem_Patterns_On, Do_On_5);
  EXPECT_EQ(e.acts.lSchedule_On, 0);  // runs never
  EXPECT_EQ(e.track.InstRange, 9);
  EXPECT_EQ(e.activity(), "Polling");
}

TEST_F(EngineTest, ImportNamesAreReadAgainAndKeptWhenMissing) {
  vycomm& e = started();
  // These values are planted so that a kept name, a replaced name and a switch forced off can be
  // told apart after the reread.
  e.cfg.coilinfile = "coils.del";
  e.cfg.orderinfile = "old.del";
  e.cfg.doconvertitems = true;
  ini("[Vy_Comm]\r\nOrderInFile=new.del\r\nXMLImportFile=in.xml\r\n[VyCommon]\r\nConvertItems=TRUE\r\n");
  e.readimportnames();
  EXPECT_EQ(e.cfg.coilinfile, "coils.del");
  EXPECT_EQ(e.cfg.orderinfile, "new.del");
  EXPECT_EQ(e.cfg.XMLImportFile, "in.xml");
  EXPECT_FALSE(e.cfg.doconvertitems);  // exactly "T" only
}

}  // namespace
}  // namespace vy::link::testing
