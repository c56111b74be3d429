/*
 * Feeds made-up error events to ErrorHandler and checks the outcome it returns (Retry, Continue,
 * End or Quit) with what it leaves behind: counters, flags, messages shown and the text of
 * Error.txt. A test builds a Fixture, puts a routine on the program stack and hands handle() an
 * ErrorEvent, since one code is decided differently by routine, declared flag and earlier
 * failures. TestEnv supplies the view of tables, printer and disk space, ScriptedPrompt records
 * and answers messages, and FakeClock measures long waits without real delay. Some tests send
 * whole steps through guarded or run_main, or log to a filled disk.
 */
#include "frame/errhand.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>

#include "frame/messages.h"
#include "frame/prompt.h"
#include "frame_fixture.h"
#include "support/smalldisk.h"

namespace vy::frame {
namespace {

// Answers the handler's questions about its surroundings from plain fields, set before handle() is
// called, and records what the handler asked for. With nothing set there is no window, no master
// station, no open table, no printer that becomes ready and no known free space.
class TestEnv : public HandlerEnv {
 public:
  std::string alias;
  bool poll_open = false;
  bool hidden = false;
  std::vector<std::string> listed;
  std::vector<int> listed_numbers;
  int printer_ready_after = -1;  // tests until ready; -1: never
  int printer_tests = 0;
  bool grid_source_open = false;
  int dumps = 0;
  bool dump_fails = false;
  // Empty means the free space cannot be found out, which is not the same as 0: with 0 the
  // full-disk message 10 can still name the space, while an empty value leads to message 11, which
  // has no parameters.
  std::optional<long long> free;  // KB free on any folder asked about
  bool window = false, master = false;
  bool engine_window_up() override { return window; }
  bool master_station() override { return master; }
  // HIDDEN moves messages from the prompt to engine_message; the printer boxes 19 and 20 still
  // reach the prompt.
  std::string run_type() override { return hidden ? "HIDDEN" : ""; }
  void engine_message(const std::string& t, int number) override {
    listed.push_back(t);
    listed_numbers.push_back(number);
  }
  // True at exactly one call, the one whose count equals printer_ready_after, and false again
  // afterwards. The count is raised before the comparison, so the first test is number 1 and the
  // default of -1 is not met.
  bool printer_ready() override { return ++printer_tests == printer_ready_after; }
  bool select_grid_source() override { return grid_source_open; }
  std::string current_alias() override { return alias; }
  bool select_poll() override { return poll_open; }
  std::optional<long long> free_kb(const std::string&) override { return free; }
  // Counts before it throws, so a failed dump is included in dumps. The thrown XbaseError comes
  // back to the handler as a new error.
  void dump(const ErrorEvent&, bool, bool, bool) override {
    ++dumps;
    if (dump_fails) throw XbaseError(1104, "state.txt", "Error reading file.");
  }
};

// Member order matters, because members are built from top to bottom: log needs the path of
// folder, scope needs prompt, and handler takes p, log and env. Destruction runs the other way, so
// the handler goes before what it was given.
struct Fixture {
  testing::TempFolder folder;
  Program p;
  ErrorLog log{folder.dir()};
  TestEnv env;
  ScriptedPrompt prompt;
  PromptScope scope{prompt};
  FakeClock clock;
  ErrorHandler handler{p, log, env};
  Fixture() {
    // The handler's waits go through this clock, so a test can read from it how long the handler
    // waited.
    p.clock = &clock;
    // The bottom entry of the stack; routines pushed by a test come on top of it, and it is what
    // remains once a run has been unwound.
    p.stack.push("VYCOMM");
  }
};

// One row of the decision table: an error code raised in a routine, and what the handler must
// return and leave in the counters. An empty declared means no flag exists, and flag_after is then
// not compared.
struct Case {
  const char* name;
  int code;
  const char* routine;
  const char* declared;  // flag declared around the step, with its all-is-well value
  int initial;
  Outcome outcome;
  int flag_after;  // value of the declared flag afterwards
  int errcount;
};

// A declared flag can take the place of counting. Code 39 in DEL2TABL shows it: with mnumericoflow
// declared the flag goes from 0 to 1 and errcount stays 0; without it the run still continues, but
// errcount becomes 1. Flags such as mindexok work the other way round, starting at 1 for well and
// dropping to 0.
TEST(ErrorHandler, DecisionTable) {
  const Case cases[] = {
      {"instver4 access denied retries, flag set", 1705, "INSTVER4", "mnoaccess", 0, Outcome::Retry, 1, 0},
      {"isuserlocked record in use", 109, "ISUSERLOCKED", "murlocked", 0, Outcome::Continue, 1, 0},
      {"del2tabl overflow", 39, "DEL2TABL", "mnumericoflow", 0, Outcome::Continue, 1, 0},
      {"del2tabl overflow without its flag is logged", 39, "DEL2TABL", "", 0, Outcome::Continue, 0, 1},
      {"packdbf not a table", 15, "PACKDBF", "mnotatable", 0, Outcome::Continue, 1, 0},
      {"recall_orders no order, flag declared", 26, "VYCOMM.RECALL_ORDERS", "mindexok", 1, Outcome::Continue, 0, 0},
      {"recall_orders no order, no flag: logged, ends", 26, "VYCOMM.RECALL_ORDERS", "", 0, Outcome::End, 0, 1},
      {"instver4 record out of range", 5, "INSTVER4", "mindexok", 1, Outcome::Continue, 0, 0},
      {"record out of range elsewhere abandons the step, uncounted", 5, "VYCOMM.X", "", 0, Outcome::Continue, 0, 0},
      {"import bad path", 202, "VYCOMM.PARSE_ORDERIN_FILE", "mbadpath", 0, Outcome::Continue, 1, 0},
      {"bad path elsewhere is counted, run goes on", 202, "VYCOMM.X", "", 0, Outcome::Continue, 0, 1},
      {"chk4access missing file while mdeletewrt", 1, "CHK4ACCESS", "mdeletewrt", 1, Outcome::Continue, 1, 0},
      {"missing file elsewhere ends the run", 1, "VYCOMM.X", "", 0, Outcome::End, 0, 1},
      {"feature not available: uncounted", 1001, "VYCOMM.X", "", 0, Outcome::Continue, 0, 0},
      {"unknown code ends the run", 12345, "VYCOMM.X", "", 0, Outcome::End, 0, 1},
      {"not enough memory quits", 43, "VYCOMM.X", "", 0, Outcome::Quit, 0, 0},
      {"instver4 missing EDELETED column", 1806, "INSTVER4", "mcolumnok", 1, Outcome::Continue, 0, 0},
  };
  for (const auto& c : cases) {
    // A new Fixture for each row keeps the counters and the log of one case out of the next.
    Fixture f;
    Routine r(f.p.stack, c.routine);
    std::optional<ErrorFlag> flag;
    // The flag has to exist on the program before handle() runs, or the rule finds none to set.
    // The optional lets rows without a flag declare nothing.
    if (*c.declared) flag.emplace(f.p, c.declared, c.initial);
    // The last field carries what the error is about, which for 1806 is the name of the missing
    // column.
    const ErrorEvent e{c.code, "msg", "", 10, c.routine, c.code == 1806 ? "EDELETED" : ""};
    EXPECT_EQ(f.handler.handle(e), c.outcome) << c.name;
    if (flag) {
      EXPECT_EQ(flag->value(), c.flag_after) << c.name;
    }
    EXPECT_EQ(f.p.errcount, c.errcount) << c.name;
  }
}

// A failure waits 250 ms and asks for a retry until the same statement has failed 501 times in a
// row. The 501st also waits, then ends the run and is the first to be counted in errcount.
TEST(ErrorHandler, LockRetryGivesUpOnThe501stFailureOfOneStatement) {
  Fixture f;
  Routine r(f.p.stack, "VYCOMM.UPDATE");
  const ErrorEvent e{109, "Record is in use by another user.", "", 7, "VYCOMM.UPDATE", ""};
  for (int i = 1; i <= 500; ++i) ASSERT_EQ(f.handler.handle(e), Outcome::Retry) << i;
  // Code and routine are those of e, but the line number is 8 instead of 7 and the message is
  // empty. That is enough for glockcount to restart at 1, so retries are not added up over a whole
  // routine.
  const ErrorEvent other{109, "", "", 8, "VYCOMM.UPDATE", ""};
  EXPECT_EQ(f.handler.handle(other), Outcome::Retry);  // another statement starts again
  EXPECT_EQ(f.p.glockcount, 1);
  // These 499 calls and the one above make 500 retries for this statement, so the next call is its
  // 501st failure.
  for (int i = 1; i < 500; ++i) ASSERT_EQ(f.handler.handle(other), Outcome::Retry);
  EXPECT_EQ(f.handler.handle(other), Outcome::End);
  EXPECT_EQ(f.p.errcount, 1);
  EXPECT_TRUE(f.p.mexitmaster);
  // 501 waits of 250 ms on the fake clock, plus 500 for the first statement.
  EXPECT_EQ(f.clock.now().ms, 1001 * 250);
  // msg 15 on a station that is not the master, then the closing notice 1.
  ASSERT_EQ(f.prompt.asked.size(), 2u);
  EXPECT_NE(f.folder.read("Error.txt").find("Error number: 109"), std::string::npos);
}

// Overflows in a step without its own flag are counted and passed over four times. The fifth
// brings errcount to 5, shows message 38 and ends the run; mexitmaster is still false after the
// fourth.
TEST(ErrorHandler, FifthOverflowEndsTheRunWithMessage38) {
  Fixture f;
  Routine r(f.p.stack, "VYCOMM.X");
  const ErrorEvent e{39, "Numeric overflow.", "", 3, "VYCOMM.X", ""};
  for (int i = 1; i <= 4; ++i) ASSERT_EQ(f.handler.handle(e), Outcome::Continue);
  EXPECT_FALSE(f.p.mexitmaster);
  EXPECT_EQ(f.handler.handle(e), Outcome::End);
  EXPECT_EQ(f.p.errcount, 5);
  ASSERT_FALSE(f.prompt.asked.empty());
  EXPECT_EQ(f.prompt.asked.back().number(), 38);
  EXPECT_EQ(f.prompt.asked.back().params, std::vector<std::string>{"CORVANE-COMM"});
  // The expected wording is fetched by number and parameters, so the test follows the message text
  // instead of repeating it.
  EXPECT_EQ(f.prompt.asked.back().text(), translatemessage(38, {"CORVANE-COMM"}));
}

// The bad path that shows message 21 at the prompt in a visible run goes to the engine's list
// here, under the same number, and the prompt is not asked.
TEST(ErrorHandler, HiddenRunPutsMessagesOnTheEngineList) {
  Fixture f;
  f.env.hidden = true;
  Routine r(f.p.stack, "VYCOMM.X");
  f.handler.handle({202, "bad path", "", 1, "VYCOMM.X", ""});
  EXPECT_TRUE(f.prompt.asked.empty());
  ASSERT_EQ(f.env.listed.size(), 1u);
  EXPECT_EQ(f.env.listed_numbers, std::vector<int>{21});
}

TEST(ErrorHandler, ErrorBlockNamesTheOperatingSystem) {
  Fixture f;
  Routine r(f.p.stack, "VYCOMM.X");
  f.handler.handle({202, "bad path", "", 1, "VYCOMM.X", ""});
  const std::string log = f.folder.read("Error.txt");
  // The line ends on both sides are part of the search, so the operating system must fill its line
  // alone.
  EXPECT_NE(log.find("\r\nWindows Ver: " + os_name() + "\r\n"), std::string::npos) << log;
  EXPECT_NE(os_name().find(' '), std::string::npos);  // name and release
}

// One wait for the printer. earlier_episodes is loaded into printtries beforehand, and waited_ms
// comes to 500 for each test of the printer, so ready at the third test means 1500.
struct PrinterCase {
  const char* name;
  int ready_after;             // printer ready at this test; -1 never
  std::deque<int> answers;     // to messages 19 (1 Retry, 2 Cancel)
  int earlier_episodes;
  Outcome outcome;
  std::vector<int> messages;   // numbers asked, in order
  long long waited_ms;
};

// The printer is tested every 500 ms. After 50 tests without success box 19 asks; Retry buys
// another 50, and after 100 in all message 20 closes the wait and the run goes on. In the row
// ready at 60, the first 50 tests take 25000 ms, the answer 1 starts the second round and ten more
// tests bring the total to 30000. With five episodes behind it, the handler shows message 20
// without waiting.
TEST(ErrorHandler, PrinterWait) {
  const PrinterCase cases[] = {
      {"ready at the third test retries", 3, {}, 0, Outcome::Retry, {}, 1500},
      {"cancel at the 50th test goes on", -1, {2}, 0, Outcome::Continue, {19}, 25000},
      {"retry at 50 and 100, still not ready", -1, {1, 1}, 0, Outcome::Continue, {19, 19, 20}, 50000},
      {"ready after the first box", 60, {1}, 0, Outcome::Retry, {19}, 30000},
      {"sixth episode gives up at once", 1, {}, 5, Outcome::Continue, {20}, 0},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.env.hidden = true;  // the printer boxes are shown all the same
    f.env.printer_ready_after = c.ready_after;
    // Assigned into the existing object, because scope was bound to this prompt when the Fixture
    // was built.
    f.prompt = ScriptedPrompt(c.answers);
    f.p.printtries = c.earlier_episodes;
    Routine r(f.p.stack, "VYCOMM.PRINTLABEL");
    EXPECT_EQ(f.handler.handle({125, "Printer is not ready.", "", 4, "VYCOMM.PRINTLABEL", ""}), c.outcome) << c.name;
    std::vector<int> asked;
    for (const auto& q : f.prompt.asked) asked.push_back(q.number());
    EXPECT_EQ(asked, c.messages) << c.name;
    EXPECT_EQ(f.clock.now().ms, c.waited_ms) << c.name;
    EXPECT_EQ(f.p.errcount, 0) << c.name;
    // An episode adds one to printtries whether it ended in Retry or Continue; the sixth gives up
    // and puts the count back to 0.
    EXPECT_EQ(f.p.printtries, c.earlier_episodes == 5 ? 0 : c.earlier_episodes + 1) << c.name;
  }
}

// Code 52 in RESETCELLFOCUS is retried once when the grid's own table can be selected; a second
// failure of the same statement ends the run. Both conditions are needed: the closed fixture has
// the routine but no open table, and the elsewhere fixture has the table but another routine.
TEST(ErrorHandler, GridRefocusRetriesOncePerStatement) {
  Fixture f;
  f.env.grid_source_open = true;
  Routine r(f.p.stack, "ORDERS.GRID1.RESETCELLFOCUS");
  const ErrorEvent e{52, "No table is open in the current work area.", "  SELECT (this.recordsource) ", 12,
                     "ORDERS.GRID1.RESETCELLFOCUS", ""};
  EXPECT_EQ(f.handler.handle(e), Outcome::Retry);
  // The key that recognises a repeat: the statement without its outer blanks, the line number
  // right-aligned to five places, and the routine, parted by colons.
  EXPECT_EQ(f.p.errretry, "SELECT (this.recordsource):   12:ORDERS.GRID1.RESETCELLFOCUS");
  EXPECT_EQ(f.p.errcount, 0);
  EXPECT_EQ(f.handler.handle(e), Outcome::End);  // the same statement again: dump and end
  EXPECT_EQ(f.p.errcount, 1);
  EXPECT_GE(f.env.dumps, 1);

  Fixture closed;
  Routine r2(closed.p.stack, "ORDERS.GRID1.RESETCELLFOCUS");
  EXPECT_EQ(closed.handler.handle(e), Outcome::End);  // its table is not open
  Fixture elsewhere;
  elsewhere.env.grid_source_open = true;
  Routine r3(elsewhere.p.stack, "VYCOMM.X");
  EXPECT_EQ(elsewhere.handler.handle({52, "", "", 1, "VYCOMM.X", ""}), Outcome::End);
}

// guarded runs the step, hands an XbaseError to the handler and runs the step again when the
// answer is Retry. Tries 1 and 2 fail with 1705, which INSTVER4 retries, and try 3 returns, so
// guarded yields true. The flag stays at 1 after the success.
TEST(ErrorHandler, GuardedRetriesUntilTheStepSucceeds) {
  Fixture f;
  Routine r(f.p.stack, "INSTVER4");
  ErrorFlag noaccess(f.p, "mnoaccess", 0);
  int tries = 0;
  const bool done = guarded(f.handler, f.p, 5, "USE poll", [&] {
    if (++tries < 3) throw XbaseError(1705, "poll.dbf", "File access is denied.");
  });
  EXPECT_TRUE(done);
  EXPECT_EQ(tries, 3);
  EXPECT_EQ(noaccess.value(), 1);
  EXPECT_EQ(f.p.errcount, 0);
}

TEST(ErrorHandler, ADamagedMessageTableEndsWithTheFixedTextAndItsErrorBlock) {
  Fixture f;
  for (const char* name : {"mesgtext.dbf", "mesgtext.fpt"})
    std::filesystem::copy_file(VY_BINARY_DIR "/data/" + std::string(name), f.folder.dir() + name);
  // Table and memo are good copies, but the index is 1024 letters x, so looking up a message fails
  // and is logged as error 114.
  f.folder.write("mesgtext.cdx", std::string(1024, 'x'));
  f.p.mqelphone = "555-0100";
  table::Session session;
  MessageTables messages(session, f.folder.dir(), "ENGLISH", false);
  // With the handler and program given, a failing lookup goes through the error handling, which is
  // why translatemessage below throws RunEnds instead of returning a text.
  messages.install(f.handler, f.p);
  EXPECT_THROW(translatemessage(205), RunEnds);
  // Takes the provider out again before messages and its session are destroyed, so that later
  // tests do not look for their texts here.
  set_text_provider({});
  ASSERT_FALSE(f.prompt.asked.empty());
  EXPECT_EQ(f.prompt.asked[0].text(), ErrorHandler::system_error_text("555-0100"));
  EXPECT_EQ(f.prompt.asked[0].icon, "stop");
  const std::string log = f.folder.read("Error.txt");
  EXPECT_NE(log.find("TRANSLATEMESSAGE"), std::string::npos) << log;
  EXPECT_NE(log.find("Error number: 114"), std::string::npos) << log;
  EXPECT_TRUE(f.p.mexitmaster);
  EXPECT_EQ(f.p.stack.innermost(), "VYCOMM");  // every routine left the stack
}

// The dump fails, and so does the dump of that failure's own block: the third level gets the
// fixed text and a plain block, and the run ends without a further round.
TEST(ErrorHandler, AFailingDumpIsHandledAgainAndTheRunStillEnds) {
  Fixture f;
  f.env.dump_fails = true;
  f.p.mqelphone = "555-0100";
  Routine r(f.p.stack, "VYCOMM.X");
  EXPECT_EQ(f.handler.handle({3, "File is in use.", "", 4, "VYCOMM.X", ""}), Outcome::End);
  // The file in use and the two failed dumps make three counted errors, but the third level does
  // not call dump.
  EXPECT_EQ(f.env.dumps, 2);
  EXPECT_EQ(f.p.errcount, 3);
  const std::string log = f.folder.read("Error.txt");
  // A failure inside the handling itself is logged under ERRCOMM, not under the routine that
  // failed first.
  EXPECT_NE(log.find("ERRCOMM"), std::string::npos) << log;
  ASSERT_FALSE(f.prompt.asked.empty());
  EXPECT_EQ(f.prompt.asked.back().text(), ErrorHandler::system_error_text("555-0100"));
}

// Message numbers in the order they were shown, for comparing with a whole expected sequence.
std::vector<int> numbers(const ScriptedPrompt& prompt) {
  std::vector<int> n;
  for (const Question& q : prompt.asked) n.push_back(q.number());
  return n;
}

// A full disk stops the run with its own message: the free space and the folder when the
// failure names a file in one; no error block, and no closing notice that sends the user to
// an Error.txt the disk could not take.
TEST(ErrorHandler, AFullDiskStopsWithItsMessageAndSendsNoOneToErrorTxt) {
  // The folder in message 10 is the part of param up to and including its last slash:
  // /plant/HISTORY/PRD202612281.DBF gives /plant/HISTORY/. Message 10 needs both that folder and a
  // known free space; when either is missing, message 11 is shown without parameters.
  struct FullCase {
    const char* name;
    std::string param;
    std::optional<long long> free;
    std::vector<int> messages;
    std::vector<std::string> params;
  } const cases[] = {
      {"a file in a folder", "/plant/HISTORY/PRD202612281.DBF", 3, {10}, {"3", "/plant/HISTORY/"}},
      {"no folder named", "PRD202612281.DBF", 3, {11}, {}},
      {"a folder whose space is not known", "/plant/HISTORY/PRD202612281.DBF", std::nullopt, {11}, {}},
  };
  for (const FullCase& c : cases) {
    Fixture f;
    f.env.free = c.free;
    Routine r(f.p.stack, "VYCOMM.GETPRODREC");
    EXPECT_EQ(f.handler.handle({56, "Disk full writing " + c.param, "", 12, "VYCOMM.GETPRODREC", c.param}), Outcome::End)
        << c.name;
    EXPECT_EQ(numbers(f.prompt), c.messages) << c.name;
    EXPECT_EQ(f.prompt.asked.front().params, c.params) << c.name;
    EXPECT_TRUE(f.p.mdiskfull && f.p.mexitmaster) << c.name;
    EXPECT_EQ(f.folder.read("Error.txt"), "") << c.name;
    EXPECT_EQ(f.env.dumps, 0) << c.name;
  }
  // A file system failure of the same kind is the same full disk.
  Fixture f;
  // 0 is a known amount, so message 10 is expected below and not 11.
  f.env.free = 0;
  // The exception is no XbaseError; run_main has to recognise no_space_on_device in it and treat
  // it like code 56.
  EXPECT_EQ(run_main(f.handler, f.p,
                     [] {
                       throw std::filesystem::filesystem_error("create_directories", "/plant/HISTORY",
                                                               std::make_error_code(std::errc::no_space_on_device));
                     }),
            RunEnd::Ended);
  EXPECT_EQ(numbers(f.prompt), std::vector<int>{10});
  EXPECT_TRUE(f.p.mdiskfull);
}

// An error block the full disk cannot take: the run ends as on a full disk, and no closing
// notice sends the user to Error.txt; a block written at once, uncounted, the same.
TEST(ErrorHandler, AnErrorBlockTheDiskCannotTakeEndsTheRunAsAFullDisk) {
  test_support::SmallDisk disk(256);
  ASSERT_TRUE(disk.ok()) << disk.error();
  ASSERT_TRUE(disk.fill(0));
  struct BlockCase {
    int code;
    std::vector<int> messages;
  } const cases[] = {{202, {21, 10}}, {1001, {10}}};
  for (const BlockCase& c : cases) {
    Fixture f;
    f.env.free = 0;
    f.p.datadir = disk.path() + "/";
    // The Fixture's own log stays in its temp folder, so a second log and handler are built on the
    // full disk. datadir names that disk with a closing slash, and message 10 repeats it in that
    // form.
    ErrorLog full(f.p.datadir);
    ErrorHandler handler(f.p, full, f.env);
    Routine r(f.p.stack, "VYCOMM.X");
    EXPECT_EQ(handler.handle({c.code, "failed", "", 1, "VYCOMM.X", ""}), Outcome::End) << c.code;
    EXPECT_EQ(numbers(f.prompt), c.messages) << c.code;
    EXPECT_EQ(f.prompt.asked.back().params, (std::vector<std::string>{"0", f.p.datadir})) << c.code;
    EXPECT_TRUE(f.p.mdiskfull) << c.code;
    EXPECT_EQ(f.env.dumps, 0) << c.code;
  }
}

// Each rule whose message sends the user to Error.txt, with its error block failing on a full
// disk: the full-disk message stands in for it, so nothing shown names Error.txt, and the run
// ends as on a full disk.
TEST(ErrorHandler, NoMessageSendsTheUserToAnErrorBlockTheFullDiskCouldNotTake) {
  test_support::SmallDisk disk(256);
  ASSERT_TRUE(disk.ok()) << disk.error();
  testing::TempFolder texts;
  for (const char* name : {"mesgtext.dbf", "mesgtext.fpt", "mesgtext.cdx"})
    std::filesystem::copy_file(VY_BINARY_DIR "/data/" + std::string(name), texts.dir() + name);
  table::Session session;
  MessageTables messages(session, texts.dir(), "ENGLISH", false);
  // The real texts have to be installed, from a folder that is not on the full disk; otherwise the
  // search for Error.txt in the shown messages would not test the actual wording.
  messages.install();
  ASSERT_TRUE(disk.fill(0));
  // Fields left out of a row keep these defaults: an ordinary routine, no flag, no alias, no
  // window, not the master station, and End as the outcome.
  struct TextCase {
    const char* name;
    int code;
    const char* routine = "VYCOMM.X";
    const char* declared = "";
    const char* alias = "";
    bool window = false, master = false;
    Outcome outcome = Outcome::End;
  } const cases[] = {
      {.name = "any other code (2)", .code = 12345},
      {.name = "missing file (6)", .code = 1, .window = true},
      {.name = "file in use (7)", .code = 3, .window = true},
      {.name = "not a table (8)", .code = 15},
      {.name = "memo file (9)", .code = 41},
      {.name = "file lock after its retries (14)", .code = 108},
      {.name = "record lock after its retries (15)", .code = 109},
      {.name = "record lock on the master station (16)", .code = 109, .master = true},
      {.name = "read-only table (17)", .code = 111, .alias = "ORDERS", .window = true},
      {.name = "read-only STD_WIN after its retry (17)", .code = 111, .alias = "STD_WIN"},
      {.name = "feature not available, uncounted (23)", .code = 1001},
      {.name = "file not created (24)", .code = 1102},
      {.name = "object missing (32)", .code = 1925},
      {.name = "program error (34)", .code = 1973},
      {.name = "access denied after its retries (35)", .code = 1705, .window = true},
      {.name = "read error after its retries (2)", .code = 1104},
      {.name = "poll not open (2)", .code = 9, .routine = "VYCOMM.GETPRODREC", .declared = "mpselpoll"},
      {.name = "system error text", .code = 3, .routine = "VYCOMM.TRANSLATEMESSAGE"},
      {.name = "out of memory, ends at once", .code = 43, .outcome = Outcome::Quit},
  };
  for (const TextCase& c : cases) {
    Fixture f;
    f.env.free = 0;
    f.env.alias = c.alias;
    f.env.window = c.window;
    f.env.master = c.master;
    f.p.datadir = disk.path() + "/";
    ErrorLog full(f.p.datadir);
    ErrorHandler handler(f.p, full, f.env);
    Routine r(f.p.stack, c.routine);
    std::optional<ErrorFlag> flag;
    if (*c.declared) flag.emplace(f.p, c.declared, 0);
    const ErrorEvent e{c.code, "failed", "", 1, c.routine, ""};
    Outcome o = handler.handle(e);
    // Rules that retry get the same event until they give up. 600 is above the 501 failures a lock
    // needs, and a rule that never gave up would leave Retry in o and fail the check below.
    for (int tries = 0; o == Outcome::Retry && tries < 600; ++tries) o = handler.handle(e);
    EXPECT_EQ(o, c.outcome) << c.name;
    EXPECT_TRUE(f.p.mdiskfull && f.p.mexitmaster) << c.name;
    // Exactly one message: neither the rule's own text nor a closing notice may join the 10.
    EXPECT_EQ(numbers(f.prompt), std::vector<int>{10}) << c.name;
    for (const Question& q : f.prompt.asked) EXPECT_EQ(q.text().find("Error.txt"), std::string::npos) << c.name;
  }
  set_text_provider({});
}

// An exception that is no XbaseError is logged as 1098 and ends the run. Code 43 inside guarded
// reaches run_main as Quit, not Ended. The empty step on the same fixture then gives Normal, so
// the end of one run does not colour the result of the next.
TEST(ErrorHandler, WhatNoStepCaughtIsLoggedAndEndsTheRun) {
  Fixture f;
  EXPECT_EQ(run_main(f.handler, f.p, [] { throw std::runtime_error("broken"); }), RunEnd::Ended);
  EXPECT_NE(f.folder.read("Error.txt").find("Error number: 1098"), std::string::npos);
  Fixture g;
  EXPECT_EQ(run_main(g.handler, g.p, [&] { guarded(g.handler, g.p, 1, "x", [] { throw XbaseError(43, "", "memory"); }); }),
            RunEnd::Quit);
  EXPECT_EQ(run_main(g.handler, g.p, [] {}), RunEnd::Normal);
}

}  // namespace
}  // namespace vy::frame
