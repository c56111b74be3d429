// The vycomm program run as a process on a temporary data folder.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "frame/markers.h"
#include "vycomm_fixture.h"
#include "frame/prompt.h"
#include "frame/userup.h"
#include "settings/datadict.h"
#include "platform/clock/clock.h"
#include "platform/table/session.h"
#include "platform/table/table.h"
#include "platform/text/text.h"

namespace {

using namespace vy::e2e;

// Runs vycomm as a child process on a data folder that is first seeded, damaged or left whole, and
// judges it by exit code, messages, Error.txt, vywin.ini and table rows. A start that must be
// refused is run to its end and reaped at once. A start that must hold is awaited through its
// start block or its user row, then ended by a signal and reaped, so that its last writes are
// there to read. Parent and child share nothing but files, locks, signals and pipes, which is why
// the helpers poll with a bounded wait.
struct Refusal {
  const char* name;
  // Runs after both folders are made and before the start. It is a plain function pointer, so the
  // lambdas in the table cannot capture anything and get both folders as arguments: the marker
  // goes beside the program, the other changes into the data folder.
  void (*prepare)(const DataFolder&, const ProgramFolder&);
  const char* message;  // part of the message shown
};

// Each row breaks one condition of the start. DataFolder has already written a vywin.ini that
// names this machine as master, so the second row overwrites it with a foreign master and no
// CommUser entry, and the third takes it away.
const Refusal kRefusals[] = {
    {"shutdown marker", [](const DataFolder&, const ProgramFolder& prog) { std::ofstream(prog.dir() + "/VYSHDOWN.RUN"); },
     "A system shutdown is under way. CORVANE-COMM."},
    {"no comm group", [](const DataFolder& d, const ProgramFolder&) { d.ini("[User]\r\nMaster=OTHER # x\r\n"); },
     "This station runs no comm group. CORVANE-COMM cannot start. The master station is OTHER # x."},
    {"vywin.ini missing", [](const DataFolder& d, const ProgramFolder&) { fs::remove(d.dir() + "/vywin.ini"); },
     "The settings file vywin.ini is missing."},
    {"captions index missing", [](const DataFolder& d, const ProgramFolder&) { fs::remove(d.dir() + "/captions.cdx"); },
     "At least one key file is missing! CORVANE-COMM cannot start."},
};

TEST(VyCommStartup, RefusalsShowTheirMessageAndWriteNoStopBlock) {
  // Both folders are made anew for each row, so the damage of one row cannot cause the refusal of
  // the next. A missing Error.txt reads as an empty string, so the last check also holds when
  // nothing was logged.
  for (const Refusal& r : kRefusals) {
    DataFolder d;
    ProgramFolder prog;
    r.prepare(d, prog);
    EXPECT_EQ(d.run("", prog.program()), 1) << r.name;
    EXPECT_NE(d.read("messages.out").find(r.message), std::string::npos) << r.name << ": " << d.read("messages.out");
    EXPECT_EQ(d.read("Error.txt").find("Stopping"), std::string::npos) << r.name;
  }
}

// A stand-in main program that records the argument it was started with.
std::string main_program_stub(const DataFolder& d) {
  const std::string stub = d.dir() + "/vylink.sh";
  // The output path is written into the script in full, so the file lands in the data folder
  // whatever directory the stub is started in. The echo adds the newline, which is why the tests
  // compare with "/R\n".
  std::ofstream(stub) << "#!/bin/sh\necho \"$1\" > \"" << d.dir() << "/handed-over\"\n";
  // The new file has no execute permission until this call. The stream above is a temporary,
  // closed at the end of its statement, so the script is complete by now.
  fs::permissions(stub, fs::perms::owner_all);
  return stub;
}

std::string wait_for_hand_over(const DataFolder& d) {
  // run() reaps vycomm but not the stub it started, which may finish later, hence the wait of up
  // to about 2 seconds. On a time-out the read gives an empty string and the caller's comparison
  // fails.
  for (int i = 0; i < 200 && !fs::exists(d.dir() + "/handed-over"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return d.read("handed-over");
}

// Started=T in the settings plays the unclean stop. Only comm group 0 answered with 1 hands over
// to the main program; group 3 gets a message number of its own and ends on either answer. All
// four cases exit with 1 before a start block is written.
TEST(VyCommStartup, UncleanPreviousShutDownAsksFirst) {
  const std::string station = vy::frame::station_part(vy::frame::machine_identity());
  const struct {
    const char* name;
    const char* group;
    const char* answers;
    const char* message;
    bool rebuild;
  } cases[] = {
      {"group 0, Continue rebuilds", "0", "1", "#00213 ", true},
      {"group 0, Exit", "0", "2", "#00213 ", false},
      {"group 3, Continue still ends", "3", "1", "#00214 ", false},
      {"group 3, Exit", "3", "2", "#00214 ", false},
  };
  for (const auto& c : cases) {
    DataFolder d;
    const std::string stub = main_program_stub(d);
    // Master takes the whole machine identity, while CommUser3 takes only its station part. Group
    // 3 also needs a foreign Master, or this machine would be the master station.
    const std::string user = std::string(c.group) == "0" ? "Master=" + vy::frame::machine_identity()
                                                         : "Master=OTHER # x\r\nCommUser3=" + station;
    // The two section names differ on purpose of the test: Started stands under [VyComm] and
    // MainProgram under [Vy_Comm].
    d.ini("[User]\r\n" + user + "\r\n[VyComm]\r\nStarted=T\r\n[Vy_Comm]\r\nMainProgram=" + stub + "\r\n");
    EXPECT_EQ(d.run(c.answers), 1) << c.name;
    const std::string said = d.read("messages.out");
    EXPECT_NE(said.find(c.message), std::string::npos) << c.name << ": " << said;
    EXPECT_NE(said.find("CORVANE-COMM did not shut down properly last time."), std::string::npos) << c.name;
    EXPECT_EQ(d.read("Error.txt").find("Starting"), std::string::npos) << c.name;
    if (c.rebuild) {
      EXPECT_EQ(wait_for_hand_over(d), "/R\n") << c.name;
      EXPECT_NE(d.read("vywin.ini").find("Started=F"), std::string::npos) << c.name;
    } else {
      EXPECT_FALSE(fs::exists(d.dir() + "/handed-over")) << c.name;
    }
  }
}

TEST(VyCommStartup, KeyTableMissingHandsOverToTheMainProgram) {
  DataFolder d;
  // The missing table alone must lead to the hand-over: Started is not set in this vywin.ini, and
  // run() passes no answer.
  fs::remove(d.dir() + "/usertbl.dbf");
  const std::string stub = main_program_stub(d);
  d.ini("[User]\r\nMaster=" + vy::frame::machine_identity() + "\r\n[Vy_Comm]\r\nMainProgram=" + stub + "\r\n");
  EXPECT_EQ(d.run(), 1);
  EXPECT_EQ(wait_for_hand_over(d), "/R\n");
  EXPECT_NE(d.read("vywin.ini").find("Started=F"), std::string::npos);
}

// A start after a kill -9 (Started=T left behind), Continue answered, with no main program
// to hand the rebuild to: the table check runs, the missing program is logged, the start goes on.
TEST(VyCommStartup, AStartAfterAKillWithoutAMainProgramComesUp) {
  DataFolder d;
  d.ini("[User]\r\nMaster=" + vy::frame::machine_identity() + "\r\n[Vy_Comm]\r\nMainProgram=" + d.dir() +
        "/no-vylink\r\n");
  const pid_t first = d.start();
  ASSERT_TRUE(d.wait_started());
  // The flag is awaited separately from the start block, for up to about 5 seconds. A kill before
  // it is written would leave no trace of an unclean stop, and the second start would have nothing
  // to ask.
  for (int i = 0; i < 500 && d.read("vywin.ini").find("Started=T") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ::kill(first, SIGKILL);
  ::waitpid(first, nullptr, 0);
  ASSERT_NE(d.read("vywin.ini").find("Started=T"), std::string::npos) << d.read("vywin.ini");

  const pid_t again = d.start("1");
  bool up = false;
  for (int i = 0; i < 1000 && !up; ++i) {
    const std::string log = d.read("Error.txt");
    // Error.txt still holds the start block of the killed run, so wait_started() would return at
    // once here. The first and the last "Starting " lie at different places only when a second
    // block has been added.
    up = log.find("Starting ") != log.rfind("Starting ");
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(up) << d.read("messages.out");
  EXPECT_NE(d.read("messages.out").find("#00213 "), std::string::npos);
  EXPECT_NE(d.read("Error.txt").find("The main program " + d.dir() + "/no-vylink is not there. CORVANE-COMM starts without it."),
            std::string::npos)
      << d.read("Error.txt");
  ::kill(again, SIGTERM);
  int status = 0;
  ::waitpid(again, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(d.read("Error.txt").find("Stopping"), std::string::npos);
}

// The counterpart of the test above: a missing main program can be done without after an unclean
// stop, but not when a key table is missing too. The start then ends with 1, its message names the
// missing program, and no start block is written.
TEST(VyCommStartup, AKeyTableMissingWithoutAMainProgramStopsSayingWhatIsMissing) {
  DataFolder d;
  fs::remove(d.dir() + "/usertbl.dbf");
  d.ini("[User]\r\nMaster=" + vy::frame::machine_identity() + "\r\n[Vy_Comm]\r\nMainProgram=" + d.dir() +
        "/no-vylink\r\n");
  EXPECT_EQ(d.run(), 1);
  const std::string said = d.read("messages.out");
  EXPECT_NE(said.find("no-vylink is not there."), std::string::npos) << said;
  EXPECT_NE(said.find("CORVANE-COMM cannot start."), std::string::npos) << said;
  EXPECT_EQ(d.read("Error.txt").find("Starting "), std::string::npos);
}

TEST(VyCommStartup, SecondCopyAndSystemLockAreRefused) {
  DataFolder d;
  const pid_t first = d.start();
  ASSERT_TRUE(d.wait_started());
  // The first copy must still be alive here, since its held marker is what refuses this one. All
  // copies append to the same messages.out, so each check looks for a text that only its own
  // refusal gives.
  EXPECT_EQ(d.run(), 1);
  EXPECT_NE(d.read("messages.out").find("CORVANE-COMM is already running on this data folder."), std::string::npos);
  ::kill(first, SIGKILL);  // a killed holder frees its marker
  ::waitpid(first, nullptr, 0);
  EXPECT_FALSE(vy::frame::VyComm_IsRunning(d.dir() + "/", "0"));

  // A second copy of comm group 3 names its group.
  DataFolder g3;
  g3.ini("[User]\r\nMaster=OTHER # x\r\nCommUser3=" + vy::frame::station_part(vy::frame::machine_identity()) + "\r\n");
  const pid_t third = g3.start();
  ASSERT_TRUE(g3.wait_started()) << g3.read("messages.out");
  EXPECT_EQ(g3.run(), 1);
  EXPECT_NE(g3.read("messages.out").find("#10004 CORVANE-COMM Error: CORVANE-COMM #3 is already running on this data folder."),
            std::string::npos) << g3.read("messages.out");
  ::kill(third, SIGTERM);
  ::waitpid(third, nullptr, 0);

  // The lock is kept in a variable to the end of the test, so it is still held by this process
  // while the child below tries to start.
  auto lock = vy::frame::StopRunOn(d.dir() + "/");
  ASSERT_TRUE(lock);
  // The killed first copy may have left Started=T behind. Fresh settings without it keep the
  // unclean-stop question from coming in place of the lock refusal.
  fs::remove(d.dir() + "/vywin.ini");
  d.ini("[User]\r\nMaster=" + vy::frame::machine_identity() + "\r\n");
  EXPECT_EQ(d.run(), 1);
  EXPECT_NE(d.read("messages.out").find("The tables are being maintained by another program."), std::string::npos);
}

std::string registry_value(const DataFolder& d, const std::string& key) {
  // The file belongs to the user store, not the data folder, so two folders that share a store
  // read the same value here. A missing file or key gives an empty string.
  std::ifstream in(d.config() + "/corvane/registry.ini", std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  const size_t at = text.find(key + "=");
  if (at == std::string::npos) return {};
  // The value runs from behind the equals sign to the line end. With the key at 0, 19 characters
  // long, and the line end at 27, the length is 27 - 0 - 19 - 1 = 7. Without a line end the
  // subtraction from npos still leaves a huge count, and substr stops at the end of the text.
  std::string value = text.substr(at + key.size() + 1, text.find_first_of("\r\n", at) - at - key.size() - 1);
  // Only a pair of quotes is taken off; the length check leaves a lone quote as it stands.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return value;
}

// The live token the start-up of `pid` leaves (it writes it once its engine is up).
std::string wait_token(const DataFolder& d, pid_t pid) {
  std::string token;
  // Only a token beginning with this pid and a colon ends the wait, so one left by an earlier
  // process is passed over, and pid 123 does not match 1234. After about 10 seconds the last value
  // read is returned, so callers check the prefix again.
  for (int i = 0; i < 1000 && !token.starts_with(std::to_string(pid) + ":"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    token = registry_value(d, "Corvane COMM Handle");
  }
  return token;
}

// The same user's VyComm on a second data folder finds the first alive by the token it left
// and is refused (209) without touching it; a token left by a killed VyComm refuses nothing.
TEST(VyCommStartup, ASecondCopyOfTheSameUserIsRefusedWhileTheFirstLives) {
  DataFolder first, second;
  // This must come before any start, because the child takes its config folder from here. Tables
  // and vywin.ini stay apart, so a refusal of the second copy has to come from the shared user
  // store.
  second.share_user_store(first);
  const pid_t pid = first.start();
  ASSERT_TRUE(first.wait_started()) << first.read("messages.out");
  const std::string token = wait_token(first, pid);
  ASSERT_TRUE(token.starts_with(std::to_string(pid) + ":")) << token;

  EXPECT_EQ(second.run(), 1);
  EXPECT_NE(second.messages().find("VYCOMM-MESSAGE #00209 CORVANE Error: "), std::string::npos) << second.messages();
  EXPECT_EQ(second.read("Error.txt").find("Starting"), std::string::npos);
  EXPECT_EQ(registry_value(first, "Corvane COMM Handle"), token);
  EXPECT_TRUE(vy::frame::VyComm_IsRunning(first.dir() + "/", "0"));
  // With WNOHANG a result of 0 means the child has not ended. It is not reaped by this call, so
  // the blocking waitpid below can still collect it.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "the first copy runs on";

  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  const pid_t again = second.start();
  ASSERT_TRUE(second.wait_started()) << second.messages();
  EXPECT_TRUE(wait_token(second, again).starts_with(std::to_string(again) + ":"));
  ::kill(again, SIGTERM);
  int status = 0;
  ::waitpid(again, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << second.messages();
  // The second program wrote this value; it can be read through the first folder because both use
  // one store. An orderly stop leaves "0" in place of the token.
  EXPECT_EQ(registry_value(first, "Corvane COMM Handle"), "0");
}

TEST(VyCommStartup, CleanStartAndStopWriteTheirBlocks) {
  for (const char* group : {"0", "3"}) {
    DataFolder d;
    // The settings made by DataFolder already give this machine comm group 0, so only group 3
    // needs its own.
    if (std::string(group) == "3")
      d.ini("[User]\r\nMaster=OTHER # x\r\nCommUser3=" + vy::frame::station_part(vy::frame::machine_identity()) + "\r\n");
    const pid_t pid = d.start();
    ASSERT_TRUE(d.wait_started()) << d.read("messages.out");
    EXPECT_TRUE(vy::frame::VyComm_IsRunning(d.dir() + "/", group));
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string log = d.read("Error.txt");
    const std::string label = std::string("CORVANE-COMM") + (std::string(group) == "3" ? "#3" : "");
    // The closing lines of a block: the user, the dashes and a line of a single space. They are
    // looked for at the very end of the log, so they belong to the stop block.
    const std::string user = "User ID: " + vy::frame::machine_identity() + "\r\n--------------------\r\n \r\n";
    EXPECT_TRUE(log.starts_with("Starting " + label + "  ")) << log;
    EXPECT_NE(log.find("\r\nStopping " + label + "  "), std::string::npos) << log;
    EXPECT_NE(log.find("\r\nSTD Ver 0.1, Cust Ver Standard, Var. Ver , EXE Date "), std::string::npos) << log;
    EXPECT_TRUE(log.ends_with(user)) << log;
    EXPECT_EQ(log.find("Starting") + 0, 0u);
    EXPECT_FALSE(vy::frame::VyComm_IsRunning(d.dir() + "/", group));
  }
}

// A file dated 03/05/2024 01:02:03 local time.
// Stamps the file 03/05/2024 01:02:03; the stamp as the file system now shows it (with the
// clock moved by libfaketime, moved as far), as the start block writes it.
std::string stamp(const std::string& path) {
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 mean March 2024. The -1 lets mktime
  // find out itself whether daylight saving time applies.
  std::tm tm{};
  tm.tm_year = 124, tm.tm_mon = 2, tm.tm_mday = 5, tm.tm_hour = 1, tm.tm_min = 2, tm.tm_sec = 3, tm.tm_isdst = -1;
  const timeval tv[2] = {{std::mktime(&tm), 0}, {std::mktime(&tm), 0}};
  ::utimes(path.c_str(), tv);
  struct stat st{};
  ::stat(path.c_str(), &st);
  std::tm shown{};
  ::localtime_r(&st.st_mtime, &shown);
  char text[32];
  std::strftime(text, sizeof text, "%m/%d/%Y %H:%M:%S", &shown);
  return text;
}

TEST(VyCommStartup, StartBlockListsAddInsWithTheirDateAndTime) {
  DataFolder d;
  ProgramFolder prog;
  std::map<std::string, std::string> stamped;
  for (const char* f : {"custom.app", "labels.frx"}) {
    std::ofstream(prog.dir() + "/" + f) << f;
    stamped[f] = stamp(prog.dir() + "/" + f);
  }
  // This file must not be listed. The expected text below runs without a gap from the first
  // heading to the dashes, so an extra line between them would break the match.
  std::ofstream(d.dir() + "/win_print.ini") << "[x]\r\n";
  const pid_t pid = d.start("", prog.program());
  ASSERT_TRUE(d.wait_started()) << d.read("messages.out");
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  const std::string log = d.read("Error.txt");
  EXPECT_NE(log.find("\r\nCorvane Add-in Programs: \r\n   custom.app  " + stamped["custom.app"] +
                     "\r\nCorvane Add-in Reports: \r\n   labels.frx  " + stamped["labels.frx"] +
                     "\r\n--------------------\r\n"),
            std::string::npos)
      << log;
}

// Another process holds one coils row while the start-up's key-table repair must write it:
// the repair's statement is retried until the row is free, and the start-up goes on.
TEST(VyCommStartup, ARowHeldDuringTheKeyTableRepairIsRetried) {
  DataFolder d;
  const std::string coils = d.dir() + "/coils.dbf";
  {
    // Status C with a false LSTATUS is the state the repair changes; the last check finds it true.
    // The table is closed with this block, before the fork, so the holder and vycomm each open it
    // for themselves.
    auto t = vy::table::Table::open(coils, {});
    t->append({{t->fieldIndex("STATUS"), vy::Value::text("C")}, {t->fieldIndex("LSTATUS"), vy::Value::logical(false)}});
  }
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    auto t = vy::table::Table::open(coils, {});
    // The byte goes out only after the lock attempt. The parent blocks on the pipe until it
    // arrives, so vycomm cannot reach the row before it is held.
    const char c = t->lockRecord(1) ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    // The hold must outlast the first write attempt, or no retry would be seen, and then end so
    // that the start can go on. _exit runs no destructors, so the row comes free with the end of
    // the process.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  const pid_t pid = d.start();
  ASSERT_TRUE(d.wait_started()) << d.read("messages.out");
  ::waitpid(holder, nullptr, 0);
  const std::string said = d.read("messages.out");
  EXPECT_NE(said.find("VYCOMM-RETRY 109 INSTVER4 "), std::string::npos) << said;
  EXPECT_NE(said.find(" REPLACE lstatus try 2"), std::string::npos) << said;
  // A retry is only noted on standard error; it must become neither a message to the user nor an
  // error block in the log.
  EXPECT_EQ(said.find("VYCOMM-MESSAGE"), std::string::npos) << said;
  EXPECT_EQ(d.read("Error.txt").find("Error number"), std::string::npos) << d.read("Error.txt");
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto t = vy::table::Table::open(coils, {.readOnly = true});
  std::string rec;
  ASSERT_TRUE(t->read(1, rec));
  EXPECT_TRUE(t->value(rec, t->fieldIndex("LSTATUS")).asLogical());  // the repair was made
}

// The message table's index is damaged when the start-up has a message to show: the fixed
// system-error text, the error block, and an ordinary end with the stop block.
TEST(VyCommStartup, ADamagedMessageTableEndsCleanlyWithItsErrorBlock) {
  DataFolder d;
  // The index stays present but its content is unusable, which is a different case from a missing
  // key file: the failure comes only when a message text is looked up.
  std::ofstream(d.dir() + "/mesgtext.cdx", std::ios::binary | std::ios::trunc) << std::string(2048, 'x');
  fs::remove(d.dir() + "/vywin.ini");  // message 205 is due
  int status = 0;
  ::waitpid(d.start(), &status, 0);
  // WEXITSTATUS has a meaning only after an ordinary exit, so this check stops the test first if a
  // signal ended the program.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string said = d.read("messages.out");
  EXPECT_NE(said.find("System error - check Error.txt file for details."), std::string::npos) << said;
  EXPECT_EQ(said.find("terminate"), std::string::npos) << said;
  const std::string log = d.read("Error.txt");
  EXPECT_NE(log.find("Error number: 114"), std::string::npos) << log;
  EXPECT_NE(log.find("TRANSLATEMESSAGE"), std::string::npos) << log;
  EXPECT_NE(log.find("Stopping CORVANE-COMM"), std::string::npos) << log;
}

// True once a program of `kind` holds this station's user row (bounded wait).
bool signed_on(const DataFolder& d, const char* kind) {
  // Each round opens the table in a new session and closes it before sleeping, so the test keeps
  // no hold on it between looks. The wait ends after 100 rounds, about 5 seconds.
  for (int i = 0; i < 100; ++i) {
    vy::table::Session s;
    s.use(d.dir() + "/usertbl.dbf", {.alias = "USERTBL"});
    if (vy::frame::isuserlocked(s, vy::frame::machine_identity(), kind, 1)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// A program of the suite signed on as this station's comm program in a child process.
pid_t comm_signed_on_elsewhere(const DataFolder& d) {
  // The pipe carries one character, '1' when the sign-on succeeded. The caller gets the pid of a
  // child that goes on holding its row, and must kill and reap it; any other outcome gives -1.
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(d.dir().c_str()) != 0) ::_exit(99);
    vy::frame::ScriptedPrompt answers;
    vy::frame::PromptScope scope(answers);
    vy::frame::Program p;
    p.datadir = d.dir() + "/";
    p.identity = vy::frame::machine_identity();
    vy::Settings settings;
    vy::table::Session session;
    vy::frame::UserUp up(p, settings, session, 'C');
    char c = up.ok2continue() ? '1' : '0';
    (void)!::write(ready[1], &c, 1);
    // pause() returns after a handled signal, hence the loop. It also keeps `up` in scope, so the
    // sign-on lasts until the process is killed.
    for (;;) ::pause();
  }
  char c = '0';
  return ::read(ready[0], &c, 1) == 1 && c == '1' ? pid : -1;
}

TEST(VyCommSignOn, ACommProgramAlreadySignedOnHereRefusesTheStart) {
  DataFolder d;
  const pid_t other = comm_signed_on_elsewhere(d);
  // This also guards the kill below: a pid of -1 there would signal every process this user may
  // reach.
  ASSERT_GT(other, 0);
  EXPECT_EQ(d.run(), 1);
  const std::string said = d.read("messages.out");
  EXPECT_NE(said.find("#03507 "), std::string::npos) << said;
  EXPECT_NE(said.find("The user " + vy::text::upper(vy::frame::machine_identity()) + " is already active."),
            std::string::npos) << said;
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
}

TEST(VyCommSignOn, AKilledProgramsRowIsTakenOverAndSignedOffAtTheEnd) {
  DataFolder d;
  const pid_t killed = d.start();
  ASSERT_TRUE(signed_on(d, "C")) << d.read("messages.out");
  ::kill(killed, SIGKILL);
  ::waitpid(killed, nullptr, 0);
  d.ini("[User]\r\nMaster=" + vy::frame::machine_identity() + "\r\n");  // no unclean-stop question
  const pid_t next = d.start();
  ASSERT_TRUE(signed_on(d, "C")) << d.read("messages.out");
  // The shortened number matches #03500 to #03509, so the refusal #03507 of the test above would
  // be caught here.
  EXPECT_EQ(d.read("messages.out").find("#0350"), std::string::npos) << d.read("messages.out");
  ::kill(next, SIGTERM);
  ::waitpid(next, nullptr, 0);
  vy::table::Session s;
  vy::table::WorkArea& u = s.use(d.dir() + "/usertbl.dbf");
  ASSERT_EQ(u.recordCount(), 1u);  // the one row, taken over
  u.go(1);
  EXPECT_FALSE(u.field("logged").asLogical());
}

// Edit locks and halt rows of every comm program, and the start of this one.
struct ClearCase {
  const char* name;
  // When true, the test itself holds the marker of group 3; no second program is started.
  bool other_group_runs;
  size_t comm_locks_left;
};

TEST(VyCommSignOn, StartClearsTheCommProgramsEditLocksUnlessAnotherGroupRuns) {
  for (const ClearCase c : {ClearCase{"alone", false, 0}, ClearCase{"group 3 runs", true, 1}}) {
    DataFolder d;
    {
      vy::table::Session w;
      vy::table::WorkArea& o = w.use(d.dir() + "/ordlock.dbf");
      for (const char* owner : {"Vy-Comm", "SHOP1 # x"})
        o.append({{"order", vy::Value::text("A1")}, {"user_id", vy::Value::text(owner)}});
      vy::table::WorkArea& h = w.use(d.dir() + "/halt.dbf");
      h.append({{"user_id", vy::Value::text("VY-COMM")}, {"commgroup", vy::Value::text("0")}});
    }
    // The marker is held until the end of the round, past the check of the locks. Without it only
    // the program under test counts as running.
    auto group3 = c.other_group_runs ? vy::frame::create_held(d.dir() + "/", "VYCOMM3.RUN") : std::nullopt;
    const pid_t pid = d.start();
    ASSERT_TRUE(signed_on(d, "C")) << c.name << ": " << d.read("messages.out");
    bool halt_cleared = false;
    for (int i = 0; i < 100 && !halt_cleared; ++i) {
      vy::table::Session r;
      // A deleted row still counts in recordCount but is skipped by goTop, so one record together
      // with eof means deleted and not removed. The comma puts the move to the top before the eof
      // test.
      halt_cleared = r.use(d.dir() + "/halt.dbf").recordCount() == 1 && (r.current()->goTop(), r.current()->eof());
      if (!halt_cleared) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(halt_cleared) << c.name;
    vy::table::Session r;
    vy::table::WorkArea& o = r.use(d.dir() + "/ordlock.dbf");
    size_t comm = 0, others = 0;
    // The conditional picks which of the two counters is raised. Alone gives 0 and 1, with group 3
    // running 1 and 1, as the lock of SHOP1 must survive in both cases.
    for (o.goTop(); !o.eof(); o.skip(1)) (vy::text::trim(o.field("user_id").asText()) == "Vy-Comm" ? comm : others)++;
    EXPECT_EQ(comm, c.comm_locks_left) << c.name;
    EXPECT_EQ(others, 1u) << c.name;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
}

// A comm program away from the master station reads the shutdown notices at its start.
TEST(VyCommSignOn, ShutdownNoticesAtTheStart) {
  const std::string station = vy::frame::station_part(vy::frame::machine_identity());
  // The offset is counted from now: a shutdown due in 2 minutes refuses the start, the same notice
  // 2 minutes past is ignored, and a warning is shown while the start goes on. A null message
  // means that no #0350 number may appear.
  const struct {
    const char* action;
    int minutes_ahead;
    bool starts;
    const char* message;
  } cases[] = {
      {"Three_Minute_Shutdown", 2, false, "#03501 Notice: CORVANE-COMM#0 is shutting down now for maintenance."},
      {"Three_Minute_Shutdown", -2, true, nullptr},
      {"Ten_Minute_Warning", 10, true, "#03502 Notice: CORVANE-COMM#0 must close for maintenance: CORVANE-COMM#0 starts it at "},
  };
  for (const auto& c : cases) {
    DataFolder d;
    d.ini("[User]\r\nMaster=OTHER # x\r\nCommUser3=" + station + "\r\n");
    {
      const vy::DateTime now = vy::systemClock().now();
      // Day and time are joined into one count of milliseconds so that the offset can cross
      // midnight. At 23:59:00 plus 2 minutes, 86,340,000 + 120,000 = 86,460,000, which splits into
      // the next day and 60,000 ms, or 00:01:00.
      const long long ms = now.jd * 86'400'000LL + now.ms + c.minutes_ahead * 60'000LL;
      const vy::DateTime at{static_cast<int32_t>(ms / 86'400'000), static_cast<int32_t>(ms % 86'400'000)};
      vy::table::Session w;
      w.use(d.dir() + "/commmsg.dbf")
          .append({{"user_id", vy::Value::text("OTHER # x")}, {"systype", vy::Value::text("C")},
                   {"action", vy::Value::text(c.action)}, {"timedate", vy::Value::dateTime(at)}});
    }
    const pid_t pid = d.start();
    // A refused program ends by itself, so only a running one is sent SIGTERM; the waitpid below
    // serves both.
    if (c.starts) {
      EXPECT_TRUE(signed_on(d, "C")) << c.action << ": " << d.read("messages.out");
      ::kill(pid, SIGTERM);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), c.starts ? 0 : 1) << c.action;
    const std::string said = d.read("messages.out");
    if (c.message)
      EXPECT_NE(said.find(c.message), std::string::npos) << said;
    else
      EXPECT_EQ(said.find("#0350"), std::string::npos) << said;
  }
}

}  // namespace

TEST(VyCommStartup, WithoutItsTransportLibraryVyCommStopsWithMessage30) {
  DataFolder d;
  ProgramFolder prog;  // the program alone, without libcorvanelink.so beside it
  // The data folder is whole, so the refusal must come from the program folder. The exit code is
  // left open except for -1, which run() gives when the child did not exit ordinarily.
  const int status = d.run("", prog.program());
  EXPECT_NE(status, -1) << "ended by a signal";
  EXPECT_NE(d.read("messages.out").find("A program library could not be loaded. " + prog.dir() + "/libcorvanelink.so"),
            std::string::npos)
      << d.read("messages.out");
}
