// Run control: the control table between real processes, its row states and the answer that
// goes only to the row's own client, the commands, holds and their liveness, and the halt
// table's shutdown and sleep requests.
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "frame/user_fixture.h"
#include "platform/expr/error.h"
#include "platform/localservice/localservice.h"
#include "platform/table/table.h"
#include "runcontrol_fixture.h"

namespace vy::link::testing {
namespace {

using Calls = std::vector<std::string>;

// Ticks the engine until the child reports (at most about ten seconds).
std::optional<std::string> tick_until_answered(vycomm& e, Child& child) {
  for (int i = 0; i < 200; ++i) {
    // The tick comes first and the 50 ms wait after it, which gives the child time to write its
    // row before the next tick or to read its answer after this one.
    e.tick();
    if (auto r = child.result(50)) return r;
  }
  return std::nullopt;
}

TEST_F(RunControlTest, AClientInAnotherProcessGetsItsAnswerAtTheNextTick) {
  control();
  // The held marker tells clients that the program is running. Without it a client that doesn't
  // defer is refused with question 705 and writes no row.
  auto marker = frame::create_held(program.datadir, "VYCOMM.RUN");
  ASSERT_TRUE(marker);
  // A waiting row of comm group 3, while the engine serves group 0. It takes up the first record,
  // so the client's own row is rows[1].
  control_row("thisform.exit_tmrStatus('OTHER # eve')", "C", "3");

  Child c = client("thisform.exit_tmrStatus('SHOP2 # bob')");
  EXPECT_EQ(tick_until_answered(*engine, c), "T");
  // The hold carries the user named in the command and the group of the engine that ran it.
  EXPECT_EQ(halt_rows(), (std::vector<std::string>{"SHOP2 # bob/0"}));
  const auto rows = control_rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].processed, "C") << "the row of comm group 3 is left alone";
  EXPECT_FALSE(rows[0].noticed);
  EXPECT_EQ(rows[1].processed, "N") << "the client frees its row after reading the answer";
  EXPECT_EQ(rows[1].response, "T");
  EXPECT_TRUE(rows[1].noticed && rows[1].finished);

  // The next client reuses the free row; an unknown command answers "F" and runs nothing.
  calls.clear();
  Child bad = client("thisform.cmdprintcoil.click(\"C1\",0,\"/etc/passwd\")");
  EXPECT_EQ(tick_until_answered(*engine, bad), "F");
  EXPECT_EQ(control_rows().size(), 2u);
  EXPECT_TRUE(has_message("10160")) << "warning 10160 in the message list";
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "cmdprintcoil_click(C1,0,/etc/passwd)"), 0);
}

TEST_F(RunControlTest, WaitingRowsAreAnsweredAndKeptTakenDeferredOnesFreed) {
  RunControl& r = control();
  // The rows cover the states: C has a client waiting, D was left for later by a client that did
  // not wait, T and F are finished rows. The group of the finished ones is none, this one and
  // another.
  control_row("thisform.initiate_schedule_to_process()", "C", "0");
  control_row("THISFORM.execute_code('thisform.labellength = 3.50')", "D", "0");
  control_row("vycomm.Stop_VyComm('x')", "C", "0");
  control_row("old", "T", "");
  control_row("old", "F", "0");
  control_row("old", "T", "2");
  r.process_controll();
  const auto rows = control_rows();
  // Six rows went in. The three new commands stay, the finished rows without a group and of group
  // 0 go, and the finished row of group 2 remains: 3 + 1 = 4.
  ASSERT_EQ(rows.size(), 4u) << "old rows of this group or of none are deleted";
  // The answered row stays at R so that its client can still read the response; the client itself
  // sets it to N afterwards. A deferred row has no such reader and goes to N at once.
  EXPECT_EQ(rows[0].processed, "R");
  EXPECT_EQ(rows[0].response, "T");
  EXPECT_TRUE(rows[0].finished);
  EXPECT_TRUE(engine->pending.Schedule_To_Process);
  EXPECT_EQ(rows[1].processed, "N") << "nobody waits for a deferred row";
  EXPECT_EQ(rows[1].response, "T");
  EXPECT_DOUBLE_EQ(engine->labellength, 3.5);
  EXPECT_EQ(rows[2].response, "F") << "a service command has no place in the control table";
  EXPECT_TRUE(engine->tmrStatus().enabled());
  EXPECT_EQ(rows[3].processed, "T");
  EXPECT_EQ(rows[3].commgroup, "2");

  // Served once: a second pass changes nothing.
  engine->pending.Schedule_To_Process = false;
  // The flag was lowered by hand, so it would rise again if the row, now at R, were run a second
  // time.
  r.process_controll();
  EXPECT_FALSE(engine->pending.Schedule_To_Process);
}

TEST_F(RunControlTest, NothingIsServedUnderTheSystemLockOrWhileTheTableIsInUse) {
  RunControl& r = control();
  control_row("thisform.initiate_schedule_to_process()", "C", "0");
  {
    // The lock lasts to the end of this block. The engine's stopfilehndl was not set to it, so it
    // counts as held by someone else.
    auto lock = frame::StopRunOn(program.datadir);
    r.process_controll();
  }
  EXPECT_EQ(control_rows()[0].processed, "C");
  // Here the table is open in the engine's own session. The pass reports 10102 and leaves the row
  // at C, so the command is not lost and runs once the table is closed.
  session.use(data_ + "/controll.dbf");
  engine->comm_run_type = "HIDDEN";
  r.process_controll();
  EXPECT_EQ(control_rows()[0].processed, "C");
  EXPECT_TRUE(has_message("10102"));
  session.close("CONTROLL");
  r.process_controll();
  EXPECT_EQ(control_rows()[0].processed, "R");
}

// A command whose job is not there answers "F": nothing was printed.
TEST_F(RunControlTest, APrintWithoutItsJobAnswersFailure) {
  RunControl& r = control();
  control_row("thisform.cmdprintcoil.click(\"C1\",0,\"\")", "C", "0");
  r.process_controll();
  EXPECT_EQ(control_rows()[0].response, "F");
  // Registering the job does not revive the first row: it has been answered with F already. The
  // second row alone is run in the next pass.
  jobs.add("cmdprintcoil_click", [](vycomm&, const JobArgs&) { return true; });
  control_row("thisform.cmdprintcoil.click(\"C2\",0,\"\")", "C", "0");
  r.process_controll();
  EXPECT_EQ(control_rows()[1].response, "T");
}

// The material deletion is the one engine operation that outside programs reach only here.
TEST_F(RunControlTest, TheMaterialDeletionRunsWithItsMachine) {
  RunControl& r = control();
  std::vector<std::string> asked;
  jobs.add("delete_all_materials", [&](vycomm&, const JobArgs& a) {
    asked.push_back(a.at(0));
    // The job succeeds for machine 101 and fails for 7, so the two responses show that the job's
    // return value becomes the row's answer.
    return a.at(0) == "101";
  });
  control_row("thisform.delete_all_materials(101)", "C", "0");
  control_row("thisform.delete_all_materials(7)", "C", "0");
  r.process_controll();
  EXPECT_EQ(asked, (std::vector<std::string>{"101", "7"}));
  EXPECT_EQ(control_rows()[0].response, "T");
  EXPECT_EQ(control_rows()[1].response, "F");
}

// A client gave up while its command ran, and another client claimed the freed row: the
// first command's answer must not reach the second client.
TEST_F(RunControlTest, TheAnswerGoesOnlyToTheRowThatStillHoldsTheCommand) {
  RunControl& r = control();
  control_row("thisform.cmdprintcoil.click(\"C1\",0,\"\")", "C", "0");
  // The job plays two other programs while the command is still running: one frees the row with N,
  // the next claims the same record with a new command and C.
  jobs.add("cmdprintcoil_click", [this](vycomm&, const JobArgs&) {
    table::Session other;
    table::WorkArea& a = other.use(data_ + "/controll.dbf");
    a.go(1);
    a.replace("processed", Value::text("N"));
    a.replace({{"command", Value::memo("thisform.initiate_schedule_to_process()")}, {"processed", Value::text("C")}});
    return true;
  });
  // When the job returns, the row is again at C but holds another command, so neither a response
  // nor R may be written. The new command waits too, as this pass has already read the row.
  r.process_controll();
  auto rows = control_rows();
  EXPECT_EQ(rows[0].processed, "C");
  EXPECT_EQ(rows[0].response, "") << "no answer of the first command";
  EXPECT_FALSE(engine->pending.Schedule_To_Process);
  r.process_controll();
  rows = control_rows();
  EXPECT_EQ(rows[0].processed, "R");
  EXPECT_EQ(rows[0].response, "T");
  EXPECT_TRUE(engine->pending.Schedule_To_Process) << "the second command runs at the next pass";
}

// A clock whose sleeps let another program act meanwhile.
class SteppedClock : public FakeClock {
 public:
  using FakeClock::FakeClock;
  void sleep(std::chrono::milliseconds ms) override {
    FakeClock::sleep(ms);
    // The hook runs after the base clock's own sleep, so the other program acts once the time has
    // passed. With no hook set this is a plain fake clock.
    if (on_sleep) on_sleep();
  }
  std::function<void()> on_sleep;
};

TEST_F(RunControlTest, ClientFreesOnlyTheRowItStillHoldsAndTellsWhatBecameOfItsCommand) {
  // The marker says that the program runs, yet no engine is started here. Nobody serves the table,
  // so every request below ends by its time limit.
  auto marker = frame::create_held(program.datadir, "VYCOMM.RUN");
  SteppedClock c(at(2026, 3, 10, 8, 0));
  frame::Program p;
  p.datadir = program.datadir;
  p.identity = "SHOP2 # bob";
  p.clock = &c;
  // With no scripted answers, 2 (No) is given to each question. That ends the wait when question
  // 704 asks whether to go on.
  frame::ScriptedPrompt answers({}, 2);
  frame::PromptScope scope(answers);
  auto ask = [&](const std::string& command, int timeout_s) {
    table::Session s;
    return frame::VyComm_Control(p, settings, s, {command, false, timeout_s});
  };

  // Never taken: 717; taken but unfinished: 716. The row is freed either way.
  EXPECT_EQ(ask("thisform.a()", 1), frame::translatemessage(717, {" #0"}));
  EXPECT_EQ(control_rows().at(0).processed, "N");
  // At every sleep the row is set to R, as an engine does when it has taken a command. The client
  // then knows that its command was begun and reports 716 in place of 717.
  c.on_sleep = [this] {
    table::Session other;
    table::WorkArea& a = other.use(data_ + "/controll.dbf");
    a.go(1);
    a.replace("processed", Value::text("R"));
  };
  EXPECT_EQ(ask("thisform.b()", 1), frame::translatemessage(716, {" #0"}));
  EXPECT_EQ(control_rows().at(0).processed, "N");
  ASSERT_GE(answers.asked.size(), 2u);
  EXPECT_EQ(answers.asked[0].number(), 704);

  // Meanwhile another client claimed the row: it keeps it.
  c.on_sleep = [this] {
    // The row is still at C, so its state alone cannot tell the client that it has lost it. The
    // changed command text does, and the client leaves the row as it is.
    table::Session other;
    table::WorkArea& a = other.use(data_ + "/controll.dbf");
    a.go(1);
    a.replace({{"command", Value::memo("thisform.other()")}, {"processed", Value::text("C")}});
  };
  EXPECT_EQ(ask("thisform.c()", 1), frame::translatemessage(717, {" #0"}));
  EXPECT_EQ(control_rows().at(0).processed, "C");
  EXPECT_EQ(control_rows().at(0).command, "thisform.other()");
}

TEST_F(RunControlTest, AProgramThatIsNotRunningGetsADeferredRowOrARefusal) {
  frame::ScriptedPrompt answers({}, 1);
  frame::PromptScope scope(answers);
  frame::Program p;
  p.datadir = program.datadir;
  table::Session s;
  // No marker is held, so nobody is running. The second field is the wish to defer: true leaves a
  // row at D and answers T without a question, false asks 705, answers F and adds no row.
  EXPECT_EQ(frame::VyComm_Control(p, settings, s, {"thisform.exit_tmrStatus('a')", true, 100, false, "2"}), "T");
  EXPECT_EQ(frame::VyComm_Control(p, settings, s, {"thisform.exit_tmrStatus('a')", false, 100, false, "2"}), "F");
  ASSERT_EQ(answers.asked.size(), 1u);
  EXPECT_EQ(answers.asked[0].number(), 705);
  const auto rows = control_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].processed, "D");
  EXPECT_EQ(rows[0].commgroup, "2");

  // The program of group 2 starts and runs it once.
  RunControl& r = control("2");
  r.process_controll();
  EXPECT_EQ(control_rows()[0].processed, "N");
  EXPECT_EQ(halt_rows(), (std::vector<std::string>{"a/2"}));
}

TEST_F(RunControlTest, HoldsAreTakenAndReleasedAcrossGroups) {
  RunControl& r = control();
  // Ann has a hold in group 4 before she takes one in this engine's group 0, so releasing her
  // holds has to reach beyond the engine's own group.
  row("halt", {{"user_id", Value::text("ann")}, {"commgroup", Value::text("4")}});
  EXPECT_TRUE(r.exit_tmrstatus("ann"));
  EXPECT_EQ(engine->tmrStatus().interval(), engine->Medium_Timer_Interval);
  row("halt", {{"user_id", Value::text("eve")}, {"commgroup", Value::text("5")}});
  EXPECT_TRUE(r.start_tmrstatus("ann"));
  EXPECT_EQ(halt_rows(), (std::vector<std::string>{"eve/5"})) << "both groups' holds of ann go";
  // Eve's hold belongs to group 5 but is the one left in the table, so the release shows her name.
  // The next tick looks for holds of group 0, finds none and clears the line.
  EXPECT_EQ(engine->activity(), "CORVANE has Temporary Control, user is: eve");
  engine->tick();
  EXPECT_EQ(engine->activity(), "") << "no hold of this group: the hold test clears it";
  EXPECT_TRUE(r.start_tmrstatus("eve"));
  EXPECT_TRUE(halt_rows().empty());

  // While the engine holds the system lock itself, no hold is taken.
  engine->stopfilehndl = 7;
  EXPECT_TRUE(r.exit_tmrstatus("ann"));
  EXPECT_TRUE(halt_rows().empty());
}

TEST_F(RunControlTest, AHoldLastsWhileItsUserIsSignedOnAndLapsesWhenTheRowIsNoLongerLocked) {
  control();
  // The hold of group 0 below lasts as long as this user's row in usertbl is locked by the process
  // that signed on.
  frame::testing::SignedOnElsewhere main_program(data_ + "/", "SHOP2 # bob", 'L');
  ASSERT_TRUE(main_program.signed_on());
  row("halt", {{"user_id", Value::text("SHOP2 # bob")}, {"commgroup", Value::text("0")}});
  row("halt", {{"user_id", Value::text("NOBODY # x")}, {"commgroup", Value::text("1")}});
  // The hold stops the tick before the poll, hence no get_status among the calls.
  engine->tick();
  EXPECT_NE(engine->activity().find("user is: SHOP2 # bob"), std::string::npos);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "get_status"), 0);

  main_program.kill();  // its usertbl row stays, unlocked
  calls.clear();
  // The row is still there but unlocked, so its owner is gone. This one tick removes the hold and
  // goes on to the poll, without waiting for the next.
  engine->tick();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "get_status"), 1);
  EXPECT_EQ(halt_rows(), (std::vector<std::string>{"NOBODY # x/1"})) << "a user without a session row keeps the hold";
}

TEST_F(RunControlTest, ShutdownAndSleepRequestsActOnlyUnderAnotherProgramsSystemLock) {
  controller(1);
  controller(2);
  control();
  // The sleep request is the first record and the shutdown request the second, yet the shutdown is
  // taken first further down: the choice does not follow the order of the rows.
  row("halt", {{"user_id", Value::text("SLEEPNOW")}, {"commgroup", Value::text("0")}});
  row("halt", {{"user_id", Value::text("SHUTDOWNNOW")}, {"commgroup", Value::text("0")}});
  engine->tick();
  EXPECT_EQ(exits, 0);
  EXPECT_EQ(halt_rows().size(), 2u) << "no lock: the requests wait";
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "get_status"), 1) << "and are no holds";

  {
    // The engine's own lock is no foreign one.
    auto own = frame::StopRunOn(program.datadir);
    // The lock is taken in this process and its descriptor given to the engine, which must then
    // know it as its own. The handle goes back to -1 before the lock is released at the end of the
    // block.
    engine->stopfilehndl = own->fd();
    engine->tick();
    EXPECT_EQ(exits, 0);
    EXPECT_EQ(halt_rows().size(), 2u);
    engine->stopfilehndl = -1;
  }

  Child holder = lock_holder();
  // Waiting for the child's word makes sure that the lock is held before the tick; otherwise the
  // tick could come first and leave the requests waiting.
  ASSERT_EQ(holder.result(5000), "locked");
  calls.clear();
  engine->tick();
  EXPECT_EQ(exits, 1) << "the shutdown request ends the run";
  EXPECT_TRUE(rc->exit_requested());
  EXPECT_EQ(halt_rows(), (std::vector<std::string>{"SLEEPNOW/0"}));
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "get_status"), 0);

  // The shutdown row is gone, so this tick reaches the sleep request. It writes COMSLEEP.RUN,
  // deletes the row and closes the tables except the port list.
  engine->tick();
  EXPECT_TRUE(fs::exists(prog_ + "/COMSLEEP.RUN"));
  EXPECT_TRUE(halt_rows().empty());
  for (table::WorkArea* a : session.areas()) EXPECT_EQ(a->alias(), "PORTLIST") << "tables are closed";

  holder.end();
  // The poll array is emptied by hand, so that the two entries found at the end can come from the
  // waking alone.
  engine->aPoll.clear();
  calls.clear();
  engine->tick();
  // Sleep depends on the file and not on the lock, which has been released by now. Removing
  // COMSLEEP.RUN is what wakes the engine.
  EXPECT_TRUE(engine->vycomm_sleeping);
  EXPECT_EQ(calls, (Calls{"closeusertbl"}));
  fs::remove(prog_ + "/COMSLEEP.RUN");
  engine->tick();
  EXPECT_FALSE(engine->vycomm_sleeping);
  EXPECT_EQ(engine->aPoll.size(), 2u) << "waking refills the poll array";
}

TEST_F(RunControlTest, APauseLetsTheExportQueueGoSoTheMaintenanceCanHaveIt) {
  RunControl& r = control();
  const std::string queue = engine->program.datadir + "exptfile.dbf";
  table::Table::create(queue, {{"TYPE", 'C', 1}});
  // The engine's session has the queue open in shared mode, which is enough to make an exclusive
  // open throw. The pause closes it, and the same open then succeeds.
  engine->session.use(queue, {.alias = "exptfile"});
  EXPECT_THROW(table::Table::open(queue, {.exclusive = true}), XbaseError);
  EXPECT_TRUE(r.dde_execute("vycomm.DDE_Result = vycomm.Stop_VyComm('SHOP1 # ann')"));
  EXPECT_FALSE(engine->session.isUsed("exptfile"));
  EXPECT_NO_THROW(table::Table::open(queue, {.exclusive = true}));
}

TEST_F(RunControlTest, ServiceCommandsSetTheResultTheRequestReadsAndRefuseTheRest) {
  RunControl& r = control();
  // A leftover result shows that a command without a result of its own empties it, so a client
  // can't read the answer to an earlier command.
  engine->DDE_Result = "old";
  EXPECT_TRUE(r.dde_execute("vyComm.Force_Status_Timer"));
  EXPECT_EQ(r.dde_request("Return_Str"), "");
  EXPECT_EQ(engine->tmrStatus().interval(), engine->Short_Timer_Interval);
  // Counted after the forced status timer. The stop, the start and the two refused commands that
  // follow must leave the count as it is.
  const int restarts = engine->tmrStatus().restarts();

  EXPECT_TRUE(r.dde_execute("vycomm.DDE_Result = vycomm.Stop_VyComm('SHOP1 # ann')"));
  // The item name plays no part: any request reads the result of the last command.
  EXPECT_EQ(r.dde_request("anything"), "T");
  EXPECT_FALSE(engine->tmrStatus().enabled());
  EXPECT_EQ(engine->activity(), "Master user for CORVANE has Temporary Control, ID is: SHOP1 # ann");
  EXPECT_TRUE(r.dde_execute("vycomm.DDE_Result = vycomm.Start_VyComm('SHOP1 # ann')"));
  EXPECT_TRUE(engine->tmrStatus().enabled());
  EXPECT_EQ(engine->activity(), "");

  // The whole text has to be a known command. A good beginning with " + x" behind it is refused,
  // and so is a command that belongs to the control table.
  EXPECT_FALSE(r.dde_execute("vycomm.DDE_Result = vycomm.Stop_VyComm('a') + x"));
  EXPECT_FALSE(r.dde_execute("thisform.exit_tmrStatus('a')"));
  EXPECT_EQ(r.dde_request("Return_Str"), "") << "a refused command leaves the result empty";
  EXPECT_TRUE(engine->tmrStatus().enabled());
  EXPECT_EQ(engine->tmrStatus().restarts(), restarts);
  // Stopping through the service switches the timer off directly and puts no hold in the halt
  // table, unlike exit_tmrStatus.
  EXPECT_TRUE(halt_rows().empty());
}

// The service between two processes: the engine serves, another program's client asks.
TEST_F(RunControlTest, TheServiceAnswersAClientInAnotherProcess) {
  // Client and server look for each other under XDG_RUNTIME_DIR. It is set before the fork, so the
  // child inherits it, and the directory is kept to its owner.
  test_support::TempDir run("vy-run");
  ::chmod(run.path().c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", run.path().c_str(), 1);
  RunControl& r = control();
  localservice::Server server;
  ASSERT_TRUE(server.open(frame::kServiceName, frame::kServiceTopic, "0"));
  const std::string dir = program.datadir;
  auto ask = [&](const std::string& command) {
    Child c([=] {
      frame::Program p;
      p.datadir = dir;
      return frame::dde_comm(p, command, false, 3000);
    });
    // One question can take several exchanges, a command and then the request for its result, so
    // the server serves in rounds and looks for the child's answer after each.
    for (int i = 0; i < 100; ++i) {
      server.serve({[&r](const std::string& t) { return r.dde_execute(t); },
                    [&r](const std::string& item) { return r.dde_request(item); }},
                   1000);
      if (auto answer = c.result(50)) return *answer;
    }
    return std::string("no answer");
  };
  EXPECT_EQ(ask("vycomm.DDE_Result = vycomm.Stop_VyComm('SHOP2 # bob')"), "T");
  EXPECT_FALSE(engine->tmrStatus().enabled());
  // The command did run, as the interval shows. It leaves an empty result, and the client reports
  // that as no response.
  EXPECT_EQ(ask("vyComm.Force_Status_Timer"), "CORVANE-COMM DID NOT RESPOND!");
  EXPECT_EQ(engine->tmrStatus().interval(), engine->Short_Timer_Interval);
  EXPECT_EQ(ask("vycomm.release()"), "ERROR: Request failure");
  server.close();
  ::unsetenv("XDG_RUNTIME_DIR");
}

TEST_F(RunControlTest, ClearLockoutFreesTheGroupOrWakesTheEngine) {
  RunControl& r = control();
  row("halt", {{"user_id", Value::text("ann")}, {"commgroup", Value::text("0")}});
  row("halt", {{"user_id", Value::text("eve")}, {"commgroup", Value::text("3")}});
  {
    // The scripted answer 2 (No) leaves both holds in place. The prompt further down answers 1
    // (Yes) to whatever is asked, and then the hold of group 0 goes and that of group 3 stays.
    frame::ScriptedPrompt no({2});
    frame::PromptScope scope(no);
    r.cmdClear_click();
    EXPECT_EQ(no.asked.at(0).number(), 10104);
  }
  EXPECT_EQ(halt_rows().size(), 2u);
  frame::ScriptedPrompt yes({}, 1);
  frame::PromptScope scope(yes);
  r.cmdClear_click();
  EXPECT_EQ(halt_rows(), (std::vector<std::string>{"eve/3"}));

  std::ofstream(prog_ + "/COMSLEEP.RUN");
  // The tick lets the engine find the file and fall asleep. The same button then asks 10105
  // instead of 10104, removes the file and records the waking at the fixture's fake time.
  engine->tick();
  r.cmdClear_click();
  EXPECT_EQ(yes.asked.back().number(), 10105);
  EXPECT_FALSE(fs::exists(prog_ + "/COMSLEEP.RUN"));
  EXPECT_NE(read(data_ + "/Error.txt").find("CORVANE-COMM was awakened by clearing the lockout on 03/10/2026 at 08:00:00"),
            std::string::npos);
}

}  // namespace
}  // namespace vy::link::testing

namespace vy::link::testing {
namespace {

TEST_F(RunControlTest, ALostSessionRowIsRecordedOnce) {
  RunControl& r = control();
  program.identity = "SHOP1 # ann";
  {
    // The user is signed on for the length of this block. At its end the session row is gone,
    // which the next check has to notice.
    frame::UserUp up(program, settings, session, 'C');
    r.zchkforusertbl();
    EXPECT_FALSE(engine->nousertbl) << "the row is held";
  }
  r.zchkforusertbl();
  EXPECT_TRUE(engine->nousertbl);
  const std::string log = read(data_ + "/Error.txt");
  EXPECT_FALSE(log.empty());
  // With nousertbl already set, a further check adds nothing. The whole log is compared, so even
  // one extra line would show.
  r.zchkforusertbl();
  EXPECT_EQ(read(data_ + "/Error.txt"), log) << "recorded once";
}

}  // namespace
}  // namespace vy::link::testing
