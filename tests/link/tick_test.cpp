// The tick's order, guards and stamps, with every job recorded.
#include <fstream>

#include "engine_fixture.h"
#include "frame/markers.h"

namespace vy::link::testing {
namespace {

using Calls = std::vector<std::string>;

// The xml import stands last on purpose: the test of pending work cuts it off with end() - 1 and
// expects it later. The arguments are part of the recorded text, so a changed argument fails the
// comparison too.
const Calls kImports = {"parse_partin_file(,F)", "parse_customerin_file()", "parse_materialin_file()",
                        "parse_pcodein_file()", "parse_orderin_file()", "parse_bundlein_file()",
                        "parse_coilin_file()", "parse_xml_file()"};

// Flattens the groups in the order given, which lets kImports stand between literal lists.
Calls join(std::initializer_list<Calls> parts) {
  Calls out;
  for (const Calls& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}


TEST_F(EngineTest, FirstTickProbesEveryPortWithoutPingThenRunsEveryDueJobInOrder) {
  vycomm& e = started();
  e.tick();
  const Calls expected = join({
      {"process_controll", "open_logs", "check_offline_controllers(all,noping)", "get_status"},
      kImports,
      {"auto_del_done_orders", "update_footage_left_in_poll", "setup_scheduled_orders", "update_patterns",
       "update_materials", "update_orders", "update_items", "recall_orders", "process_dxf_files",
       "mark_unneeded_patterns", "find_unneeded_patterns", "mark_unneeded_materials", "find_unneeded_materials",
       "find_uneeded_parts", "auto_del_shipped_orders", "auto_del_complete_coils", "reindex_pack",
       "update_patterns", "update_materials", "sendautomessage"},
  });
  // Comparing the whole list catches a job that is missing, extra, repeated or out of place.
  EXPECT_EQ(calls, expected);
  EXPECT_TRUE(e.window.cmdckoffline_enabled);
  EXPECT_TRUE(e.window.cmdImport_enabled);
  EXPECT_TRUE(e.tmrStatus().enabled());
  EXPECT_FALSE(e.InStatusTimer);

  // Nothing is due a few seconds later: the control table, the hold test and the poll only.
  calls.clear();
  // Twenty seconds on is still short of the one-minute stamp, the earliest that the first tick
  // set.
  clock.set(at(2026, 3, 10, 8, 0, 20));
  e.tick();
  EXPECT_EQ(calls, (Calls{"process_controll", "open_logs", "get_status"}));
}

TEST_F(EngineTest, StampsAdvanceToNowPlusTheirPeriodAfterTheirJobs) {
  vycomm& e = started();
  // The clock moves only when a test sets it, so the tick works with this same value and the
  // stamps can be compared exactly.
  const double now = e.now_minutes();
  e.tick();
  EXPECT_DOUBLE_EQ(e.One_Minute_Val, now + 1);
  EXPECT_DOUBLE_EQ(e.Five_Minute_Val, now + 5);
  EXPECT_DOUBLE_EQ(e.Thirty_Minute_Val, now + 30);
  EXPECT_DOUBLE_EQ(e.Hour_Val, now + 60);

  // A minute and a half on: the one-minute work runs, and a Do_On_1 job in the same tick
  // before the stamp moves.
  calls.clear();
  // At 08:01:30 the one-minute stamp of 08:01 has passed but the five-minute stamp of 08:05 has
  // not.
  clock.set(at(2026, 3, 10, 8, 1, 30));
  e.tick();
  // The offline check now covers open ports with a ping, unlike the first tick, which probed all
  // of them without one.
  EXPECT_EQ(calls, join({{"process_controll", "open_logs", "check_offline_controllers(open,ping)", "get_status"},
                         kImports,
                         {"update_footage_left_in_poll", "setup_scheduled_orders", "update_patterns",
                          "update_materials", "update_orders", "update_items", "recall_orders", "reindex_pack",
                          "update_patterns", "update_materials", "sendautomessage"}}));
  // The new stamp counts from the current time, 08:02:30, and not from the old stamp, which would
  // give 08:02.
  EXPECT_DOUBLE_EQ(e.One_Minute_Val, e.now_minutes() + 1);
  EXPECT_DOUBLE_EQ(e.Five_Minute_Val, now + 5);
}

TEST_F(EngineTest, PendingWorkRunsInItsOrderAndPatternsAreTestedAgainAfterTheSchedule) {
  vycomm& e = started();
  e.tick();
  calls.clear();
  // The clock has not moved since the first tick, so no period is due and whatever runs beyond the
  // three standing jobs comes from these flags.
  e.pending.Schedule_To_Process = e.pending.Patterns_To_Update = e.pending.Returns_To_Process = true;
  e.pending.LookForFiles = true;
  e.tick();
  EXPECT_EQ(calls, join({{"process_controll", "open_logs", "get_status"},
                         Calls(kImports.begin(), kImports.end() - 1),
                         {"process_dxf_files", "parse_xml_file()"},
                         {"mark_unneeded_patterns", "mark_unneeded_materials", "update_patterns",
                          "setup_scheduled_orders", "update_patterns", "return_orders"}}))
      << "the xml import comes after the drawing scan";
  // The request is used up by the tick that serves it; left set, it would bring the file search
  // back on every tick.
  EXPECT_FALSE(e.pending.LookForFiles);
}

TEST_F(EngineTest, AHeldTickServesOnlyTheControlTable) {
  vycomm& e = started();
  row("halt", {{"user_id", Value::text("STATION # bob")}, {"commgroup", Value::text("0")}});
  e.tick();
  // A hold in the halt table leaves the control table being served, but the tick ends before
  // get_status, so no controller is polled.
  EXPECT_EQ(calls, (Calls{"process_controll", "open_logs", "clean_stale_holds"}));
  EXPECT_EQ(e.tmrStatus().interval(), e.Medium_Timer_Interval);
  EXPECT_TRUE(e.tmrStatus().enabled());
  EXPECT_FALSE(e.InStatusTimer);
  EXPECT_EQ(e.window.view, View::Activity);
  EXPECT_TRUE(e.window.cmdClear_visible);
  EXPECT_NE(e.activity().find("CORVANE has Temporary Control user is: STATION # bob 08:00:00"), std::string::npos);
  EXPECT_FALSE(e.window.cmdckoffline_enabled) << "the first full tick has not come yet";
}

TEST_F(EngineTest, HoldsOfOtherGroupsAndPartsOfTheRequestWordsAreNoHolds) {
  vycomm& e = started();
  // Neither row may hold the engine: the first belongs to another group, the second is in group 0
  // but its user_id is not a hold.
  row("halt", {{"user_id", Value::text("STATION # bob")}, {"commgroup", Value::text("3")}});
  row("halt", {{"user_id", Value::text("SLEEP")}, {"commgroup", Value::text("0")}});
  e.tick();
  // The third call tells the two outcomes apart, since a held tick has clean_stale_holds in this
  // place. at() throws if the list is shorter, where [] would be undefined.
  EXPECT_EQ(calls.at(2), "check_offline_controllers(all,noping)");
  EXPECT_EQ(e.tmrStatus().interval(), e.Poll_Interval);
}

TEST_F(EngineTest, ASystemLockOfAnotherProgramHoldsTheEngineWithoutServingTheControlTable) {
  vycomm& e = started();
  auto lock = frame::StopRunOn(program.datadir);
  // Without the lock the tick would run as usual and the checks below would fail for the wrong
  // reason.
  ASSERT_TRUE(lock);
  e.tick();
  // Unlike a row in the halt table, this lock stops the tick even before process_controll.
  EXPECT_EQ(calls, (Calls{"halt_request"}));
  EXPECT_EQ(e.tmrStatus().interval(), e.Medium_Timer_Interval);
  EXPECT_NE(e.activity().find("user has Temporary Control"), std::string::npos);
}

TEST_F(EngineTest, TheSleepMarkerStopsTheTickUntilItIsGone) {
  vycomm& e = started();
  // The unnamed stream creates an empty file and closes it at the end of the statement, so the
  // marker is in place before the tick.
  std::ofstream(prog_ + "/COMSLEEP.RUN");
  e.tick();
  e.tick();
  EXPECT_EQ(calls, (Calls{"closeusertbl"})) << "only the first tick puts it to sleep";
  EXPECT_TRUE(e.vycomm_sleeping);
  EXPECT_TRUE(e.tmrStatus().enabled()) << "the timer stays enabled while asleep";
  EXPECT_FALSE(e.window.cmdckoffline_enabled);

  fs::remove(prog_ + "/COMSLEEP.RUN");
  calls.clear();
  e.tick();
  EXPECT_FALSE(e.vycomm_sleeping);
  // Guards the three index reads below, which would be undefined on a shorter list.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0], "initshifttime") << "the poll array is filled again";
  EXPECT_EQ(calls[1], "open_logs");
  EXPECT_EQ(calls[2], "process_controll") << "the same tick goes on";
}

TEST_F(EngineTest, ANestedTickDoesNothingNotEvenTheSleepCheck) {
  vycomm& e = started();
  // This job runs in the middle of a tick, sets the sleep marker and calls tick() again, so the
  // inner call meets both the guard and a reason to sleep.
  jobs.add("get_status", [this](vycomm& outer, const JobArgs&) {
    std::ofstream(prog_ + "/COMSLEEP.RUN");
    outer.tick();
    return true;
  });
  e.tick();
  // One entry means that the inner call returned before it reached the control table.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "process_controll"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "closeusertbl"), 0);
  EXPECT_FALSE(e.vycomm_sleeping) << "the sleep waits for the outer tick to end";
}

TEST_F(EngineTest, AJobThatFailsStillLeavesTheTimerRunning) {
  vycomm& e = started();
  // The return type is spelled out because a lambda that only throws would otherwise be deduced as
  // void.
  jobs.add("get_status", [](vycomm&, const JobArgs&) -> bool { throw std::runtime_error("job failed"); });
  EXPECT_THROW(e.tick(), std::runtime_error);
  // The flag has to come down even when the exception leaves tick(); if it stayed up, later ticks
  // would be taken for nested ones and do nothing.
  EXPECT_FALSE(e.InStatusTimer);
  EXPECT_TRUE(e.tmrStatus().enabled());
}

TEST_F(EngineTest, ExportPushFollowsItsCodeAndSwitches) {
  // The Export switch matters only for the code that runs on every tick: a period that is due
  // pushes without it, and sqlexport off blocks the push in any case.
  struct Case {
    const char* name;
    int code;
    bool Export, sqlexport;
    bool pushed;
  } cases[] = {
      {"on every tick, export off", Do_On_Poll, false, true, false},
      {"on every tick, export on", Do_On_Poll, true, true, true},
      {"period due, export off", Do_On_30, false, true, true},
      {"on every tick, no SQL export", Do_On_Poll, true, false, false},
  };
  for (const Case& c : cases) {
    // Each case needs an empty record from started(): the third expects one push right after the
    // second has already made one.
    vycomm& e = started();
    e.acts.lExportOn = c.code;
    e.track.Export = c.Export;
    e.cfg.sqlexport = c.sqlexport;
    e.tick();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "exportsql(F)"), c.pushed ? 1 : 0) << c.name;
  }
}

TEST_F(EngineTest, TheHalfHourPortCheckWaitsForImportNowOrRunsOnRequest) {
  vycomm& e = started();
  e.tick();  // first tick: "Import Now" still disabled, the port check is skipped
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "check_closed_ports"), 0);
  calls.clear();
  // A request runs the check at once, although the clock has not moved and the half hour is not
  // due.
  e.pending.check_ports = true;
  e.tick();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "check_closed_ports"), 1);
  EXPECT_FALSE(e.pending.check_ports);
  calls.clear();
  // Past the 08:30 stamp of the first tick, and "Import Now" is enabled by now, so the check runs
  // without a request.
  clock.set(at(2026, 3, 10, 8, 31));
  e.tick();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "check_closed_ports"), 1);
}

TEST_F(EngineTest, ControllersBelowLevelTwoAddTheBackupCheckToTheMinuteStep) {
  // Added before started(), because oldvy100s is already expected to be set when the engine comes
  // up, ahead of the first tick.
  controller(3);
  vycomm& e = started();
  EXPECT_TRUE(e.oldvy100s);
  e.tick();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "check_setups_tools_patterns"), 1);
}

}  // namespace
}  // namespace vy::link::testing
