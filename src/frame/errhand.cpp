/*
 * Decides what follows a run-time failure: repeat the statement, go on, end the run or quit at
 * once. run_main turns exceptions that escape the program's body, RunEnds aside, into an
 * ErrorEvent; handle normally gives it to apply, which picks an Action from a table by error code
 * and routine name. Most paths finish in tail, which counts the error, writes the Error.txt block,
 * shows the waiting message and dumps, in that order. Program's mexitmaster, mdiskfull, errcount,
 * errretry and glockcount outlive a single failure, so how one error ends depends on those before
 * it.
 */
#include "frame/errhand.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <new>

#include "frame/prompt.h"
#include "platform/nolink/nolink.h"
#include "platform/text/text.h"

namespace vy::frame {

namespace {

using namespace std::chrono_literals;

constexpr int kNotEnoughMemory = 43;
// No row of the table has this code, so such a failure gets the default of apply: message 2, a
// dump and the end of the run.
constexpr int kUserError = 1098;  // a failure the table engine does not number

enum class Act {
  Continue,      // set the flags, abandon the step
  Message,       // show msg (unless 0), then the common tail
  SysError,      // the fixed system-error text, then the common tail
  LockRetry,     // 108, 109, 1104
  AccessRetry,   // 1705
  MemoRetry,     // 41
  Overflow,      // 39
  DiskFull,      // 56
  ResourceStop,  // 43, 1116
  AtOnce,        // 5, 1001: block and dump now, not counted, go on
  ReadOnly,      // 111 on STD_WIN / LOGHIST
  SelectPoll,    // 9 in getprodrec
  BadPath,       // 202, every other case
  PrinterWait,   // 125
  GridRefocus,   // 52 in a grid's resetcellfocus
};

struct Flag {
  const char* name;
  int value;
};

struct Action {
  Act act = Act::Message;
  int msg = 2;
  const char* icon = "stop";
  // finish applies dump, end and rebuild, so they count only for acts that reach it; ReadOnly, for
  // one, sets its own. With vycomm_only, show drops the box unless the engine window is up.
  bool vycomm_only = false, dump = false, end = false, rebuild = false;
  std::vector<Flag> flags{};
  // Retries granted to LockRetry and AccessRetry. Each waits 250 ms in retry_count, so 500 gives
  // up after about 125 seconds, and the 100 of code 1104 after about 25.
  int limit = 500;
};

// Declared asks only that the flag exists: a flag holding 0 fits it but not FlagTrue. ParamIs and
// AliasIs compare the whole upper-cased value and MessageHas looks inside the upper-cased message,
// so arg must be written in capitals.
enum class When { Always, Declared, FlagTrue, ParamIs, AliasIs, MessageHas };
struct Rule {
  std::vector<const char*> names;  // the routine name contains one of them; empty: any
  When when = When::Always;
  const char* arg = "";
  Action action;
};

// The first rule that fits wins, so a narrower rule must stand before a wider one; `other` serves
// when none fits.
struct Row {
  std::vector<int> codes;
  std::vector<Rule> rules;
  Action other;
};

Action cont(std::vector<Flag> flags = {}) { return {.act = Act::Continue, .flags = std::move(flags)}; }
// The trailing booleans are easily swapped: msg(26, kWarn, false, true, false, true) means no
// forced dump, end the run, show in any program, rebuild the indexes.
Action msg(int n, const char* icon, bool dump, bool end, bool vycomm_only = false, bool rebuild = false) {
  return {.act = Act::Message, .msg = n, .icon = icon, .vycomm_only = vycomm_only, .dump = dump, .end = end, .rebuild = rebuild};
}
// Carries msg 0 because apply builds the text itself. It serves failures inside TRANSLATEMESSAGE,
// among others, where a numbered message would be a poor choice; syserr(false) still ends the run.
Action syserr(bool dump, bool end = true) { return {.act = Act::SysError, .msg = 0, .dump = dump, .end = end}; }
Action stop2() { return msg(2, "stop", true, true); }
constexpr const char* kWarn = "exclaim";

// The decision table of this system's routines.
const std::vector<Row>& decision_table() {
  // Built on first use and constant from then on; apply keeps pointers into it. Names match as
  // case-sensitive parts of the routine name. Code 26 in INSTVER4 sets mindexok to 0 if that flag
  // is declared; if not, no later rule names the routine and the row falls to stop2.
  static const std::vector<Row> rows = {
      {{1},
       {{{"PATHXIST", "RS485.PING_PORT"}, When::Always, "", cont()},
        {{"REPORTSMESSAGEBOX.DOREPORT"}, When::Always, "", msg(5, kWarn, false, true)},
        {{"USERUP"}, When::Always, "", cont({{"mtableok", 0}})},
        {{"CHK4ACCESS"}, When::FlagTrue, "mdeletewrt", cont()}},
       msg(6, kWarn, true, true, true)},
      {{3},
       {{{"CONVHISTTABLE", "VER4LABL", "PACKDBF"}, When::Always, "", cont({{"mtableok", 0}})},
        {{"TRANSLATEMESSAGE"}, When::Always, "", syserr(true)},
        {{"ERRHAND"}, When::Always, "", msg(2, "stop", false, true)}},
       msg(7, kWarn, true, true, true)},
      {{5}, {{{"INSTVER4", "INSTCUST"}, When::Always, "", cont({{"mindexok", 0}})}}, {.act = Act::AtOnce, .msg = 0}},
      {{7}, {{{"PACKDBF"}, When::Always, "", cont({{"mtableok", 0}})}}, stop2()},
      {{9},
       {{{"VYCOMM.GETPRODREC"}, When::Declared, "mpselpoll", {.act = Act::SelectPoll}},
        {{"COMMAND_REVERT.CLICK"}, When::Declared, "mrevertfind", cont({{"mrevertfind", 0}})},
        {{"ERRHAND"}, When::Declared, "mpselpoll", {.act = Act::SelectPoll}}},
       stop2()},
      {{10, 11, 107, 152}, {}, stop2()},
      {{15},
       {{{"INDEX_BUILD_INIT", "CONVGENTABLE", "CONVLOGTABLE", "CONVSPCTABLE"}, When::Always, "", cont({{"mnotatable", 1}})},
        {{"CONVHISTTABLE"}, When::Always, "", cont({{"mnotatable", 1}, {"mtableok", 0}})},
        {{"PACKDBF"}, When::Always, "", cont({{"mnotatable", 1}})},
        {{"INSTVER4", "INSTCUST"}, When::Always, "", cont({{"mtableok", 0}})},
        {{"TRANSLATEMESSAGE", "CAPTIONS"}, When::Always, "", syserr(true)}},
       msg(8, kWarn, true, false)},
      {{16}, {}, msg(2, "stop", true, false)},
      {{22}, {{{"PACKDBF"}, When::Always, "", cont({{"maxhistcnt", 1}})}}, stop2()},
      {{26},
       {{{"INSTVER4", "INSTCUST", "RECALL_ORDERS"}, When::Declared, "mindexok", cont({{"mindexok", 0}})},
        {{"TRANSLATEMESSAGE"}, When::Always, "", syserr(false)}},
       stop2()},
      {{39}, {{{"DEL2TABL"}, When::Declared, "mnumericoflow", cont({{"mnumericoflow", 1}})}}, {.act = Act::Overflow, .msg = 0}},
      {{41},
       {{{"USERUP", "CHECKHEADER", "PACKDBF", "INSTVER4", "INSTCUST"}, When::Always, "", cont({{"mtableok", 0}})}},
       {.act = Act::MemoRetry, .msg = 9, .icon = kWarn, .end = true}},
      {{43}, {}, {.act = Act::ResourceStop, .msg = 0}},
      {{52}, {{{"RESETCELLFOCUS"}, When::Always, "", {.act = Act::GridRefocus}}}, msg(0, "", true, true)},
      {{56}, {}, {.act = Act::DiskFull, .msg = 10}},
      {{108},
       {{{"VYCOMM.PARSE_"}, When::Declared, "mfileinuse", cont({{"mfileinuse", 1}})}},
       {.act = Act::LockRetry, .msg = 14, .icon = kWarn, .dump = true, .end = true}},
      {{109},
       {{{"ISUSERLOCKED", "USERUP.INIT"}, When::Always, "", cont({{"murlocked", 1}})}},
       {.act = Act::LockRetry, .msg = 15, .dump = true, .end = true}},
      {{111}, {{{}, When::AliasIs, "STD_WIN", {.act = Act::ReadOnly}}, {{}, When::AliasIs, "LOGHIST", {.act = Act::ReadOnly}}},
       msg(17, kWarn, true, true, true)},
      {{114},
       {{{"PACKDBF"}, When::Always, "", cont({{"mnostrucdx", 1}})},
        {{"TRANSLATEMESSAGE"}, When::Always, "", syserr(false)},
        {{"INSTVER4", "INSTCUST"}, When::Always, "", cont({{"mindexok", 0}, {"mtableok", 0}})}},
       msg(18, kWarn, false, true)},
      {{125}, {}, {.act = Act::PrinterWait}},
      {{164}, {{{"CHECKMARKPOPUP"}, When::Always, "", cont({{"mpadntdefined", 1}})}}, stop2()},
      {{168}, {{{"CHECKMARKPOPUP"}, When::Always, "", cont({{"mpadntdefined", 1}})}}, msg(2, "stop", false, true, false, true)},
      {{165}, {}, msg(0, "", true, true)},
      {{202},
       {{{"DRVEXIST", "PATHXIST"}, When::Always, "", cont()},
        {{"VYCOMM.PARSE_"}, When::Always, "", cont({{"mnbrfiles", 0}, {"mbadpath", 1}})}},
       {.act = Act::BadPath, .msg = 0}},
      {{232}, {{{"LISTPROPERTIES"}, When::Always, "", cont()}}, stop2()},
      {{1877}, {{{"LISTPROPERTIES"}, When::Always, "", cont()}}, msg(2, kWarn, true, true)},
      {{1001}, {}, {.act = Act::AtOnce, .msg = 23, .icon = kWarn}},
      {{1102}, {}, msg(24, kWarn, true, false)},
      {{1104},
       {{{"PACKDBF"}, When::Always, "", cont({{"mfileerror", 1}})}},
       {.act = Act::LockRetry, .msg = 2, .dump = true, .end = true, .limit = 100}},
      {{1113},
       {{{"PACKDBF"}, When::Always, "", cont({{"mnotopen", 1}})}, {{"TRANSLATEMESSAGE"}, When::Always, "", syserr(false)}},
       stop2()},
      {{1116}, {}, {.act = Act::ResourceStop, .msg = 25}},
      {{1405, 1581}, {}, msg(2, "stop", true, false)},
      {{1428, 1429}, {}, msg(2, "stop", true, true, true)},
      {{1612},
       {{{"CHECKMARKPOPUP", "LOG2HIST", "CUSTOM"}, When::Always, "", cont({{"mbardefined", 0}})}},
       msg(2, "stop", false, true, false, true)},
      {{1683},
       {{{"INSTVER4", "INSTCUST"}, When::Always, "", cont({{"mindexok", 0}})}, {{"TRANSLATEMESSAGE"}, When::Always, "", syserr(false)}},
       msg(26, kWarn, false, true, false, true)},
      {{1705},
       {{{"PACKDBF"}, When::Always, "", cont()},
        {{"CHK4ACCESS", "RS485.PING_PORT"}, When::Always, "", cont({{"mnoaccess", 1}})},
        {{"TRANSLATEMESSAGE"}, When::Always, "", syserr(true)}},
       {.act = Act::AccessRetry, .msg = 35, .icon = kWarn, .vycomm_only = true, .dump = true, .end = true}},
      {{1707},
       {{{"PACKDBF"}, When::Always, "", cont({{"mnostrucdx", 1}})}, {{"TRANSLATEMESSAGE"}, When::Always, "", syserr(false)}},
       msg(29, "stop", true, true, false, true)},
      {{1732}, {{{"INSTVER4", "INSTCUST"}, When::Always, "", cont({{"mindexok", 0}})}}, msg(26, kWarn, true, true, false, true)},
      {{1753}, {}, msg(30, "stop", false, true)},
      {{1754}, {{{"RS485.OPEN_PORT"}, When::Always, "", msg(30, "stop", false, true)}}, msg(30, "stop", false, true)},
      {{1806}, {{{"INSTVER4"}, When::ParamIs, "EDELETED", cont({{"mcolumnok", 0}})}}, msg(2, kWarn, false, false)},
      {{1903}, {{{"PACKERRORTXT"}, When::Always, "", {.act = Act::Continue, .msg = 1218}}}, stop2()},
      {{1907}, {{{"DRVEXIST"}, When::Always, "", cont()}}, msg(22, kWarn, false, true)},
      {{1923}, {{{}, When::MessageHas, "STATUSBAR", cont()}}, stop2()},
      {{1924},
       {{{"EXITCODE"}, When::Always, "", cont()}, {{"MULTI_SEL_KEYPRESS"}, When::Always, "", cont({{"mnotobject", 1}})}},
       msg(32, kWarn, true, true)},
      {{1925}, {}, msg(32, kWarn, true, true)},
      {{1957}, {{{"QELREPORTFORM.CHECK_PRINT"}, When::Always, "", cont({{"mprintproblem", 1}})}}, msg(2, "stop", false, true)},
      {{1958}, {{{"REPORTSMESSAGEBOX"}, When::Always, "", cont({{"mreportok", 0}})}}, msg(33, kWarn, false, true)},
      {{1973}, {}, msg(34, kWarn, true, true)},
      {{2027}, {{{"RS232.OPEN_PORT"}, When::Always, "", cont()}}, msg(30, "stop", false, true)},
  };
  return rows;
}

bool contains(const std::string& s, const char* word) { return s.find(word) != std::string::npos; }

// The rules' messages that send the user to Error.txt for the details; the fixed
// system-error text does too.
bool names_error_txt(const Message& m) {
  // Must be kept in step with the message texts: a number listed here is held back until the block
  // is written and dropped after a full disk, while one left out is shown at once.
  static const std::vector<int> numbers = {2, 6, 7, 8, 9, 14, 15, 16, 17, 23, 24, 32, 34, 35};
  if (const int* n = std::get_if<int>(&m)) return std::find(numbers.begin(), numbers.end(), *n) != numbers.end();
  return contains(std::get<std::string>(m), "Error.txt");
}

using text::upper;

}  // namespace

// State of one handle call. A nested failure gets its own Work, so it cannot overwrite the message
// or dump choices of the outer one.
struct ErrorHandler::Work {
  std::string process;
  std::string window, routine;  // the window current at the failure and the failing routine
  // dump makes tail dump whatever the error count and is passed on as the force argument;
  // poll_dump and overflow only travel along to env_.dump.
  bool dump = false, poll_dump = false, overflow = false;
  std::string note;
  // A message that names Error.txt waits for its error block: shown only once that is written.
  struct Told {
    Message message;
    std::string icon;
    std::vector<std::string> params;
  };
  // Holds one message at most: a later one replaces it, and tell empties it, so nothing is shown
  // twice.
  std::optional<Told> told;
};

// Call after write_block, since that call may find the disk full and set mdiskfull; the message is
// then discarded, as its details never reached Error.txt.
void ErrorHandler::tell(Work& w) {
  if (w.told && !p_.mdiskfull) disperrormsg(w.process, w.told->message, w.told->icon, w.told->params);
  w.told.reset();
}

std::string ErrorHandler::system_error_text(const std::string& phone) {
  return "System error - check Error.txt file for details.  Contact Qel Controls at " + phone + " for resolution.";
}

// Searches the call stack from the innermost routine outwards and lets the first telling name
// decide. A name with VYCOMM_ does not count as VYCOMM, nor MAIN_PRG as MAIN. The result is empty
// when nothing matches, and tail compares it with the -COMM name to apply the stricter rules.
std::string ErrorHandler::process_name() const {
  for (const std::string& name : p_.stack.innermost_first()) {
    if (name.empty() || contains(name, "ERRHAND")) continue;
    if (contains(name, "VYCOMM") && !contains(name, "VYCOMM_")) return p_.mqelsysname + "-COMM";
    if (contains(name, "VYOPTIONS")) return p_.mqelsysname + "-OPTIONS";
    if ((contains(name, "MAIN") && !contains(name, "MAIN_PRG")) || contains(name, "TRACKING")) return p_.mqelsysname;
  }
  return {};
}

void ErrorHandler::disperrormsg(const std::string& process, const Message& message, const std::string& icon,
                                const std::vector<std::string>& params) {
  env_.bring_to_front(process);
  const std::string text = translatemessage(message, params);
  const int* number = std::get_if<int>(&message);
  // A hidden run must not wait for a click: the text goes to the engine, with 0 standing for a
  // message that has no number, and paction keeps its former value.
  if (env_.run_type() == "HIDDEN") {
    env_.engine_message(text, number ? *number : 0);
    return;
  }
  p_.paction = number ? ask_message(*number, params, icon, {"Ok"}, process + " Warning")
                      : ask(text, icon, {"Ok"}, process + " Warning");
}

// May change the course of the handling: an append that fails for lack of space goes to disk_full,
// which sets mexitmaster and mdiskfull. Callers therefore test mdiskfull afterwards, not before.
void ErrorHandler::write_block(const ErrorEvent& e, const std::string& note) {
  if (p_.mdiskfull) return;  // after a full disk nothing more goes to Error.txt
  ErrorReport r = env_.table_state();
  r.program_with_error = e.routine;
  r.line_of_code = e.statement;
  r.line_number = e.line ? std::to_string(e.line) : std::string();
  r.error_number = std::to_string(e.code);
  r.error_message = e.message;
  r.sending_program = "ERRHAND";
  r.note = note;
  if (r.os_name.empty()) r.os_name = os_name();
  // errno is read straight after the failed append; a call put between them could overwrite it. An
  // append that fails for another reason is passed over and the handling goes on.
  if (log_.append(error_block(p_, r, p_.clock->now())) || !nolink::disk_full(errno)) return;
  // The disk is full: nothing more can go to Error.txt, and the run ends as on a full disk.
  disk_full(process_name(), p_.datadir);
}

// Message 10 gives the free space and the folder; without a folder, or when the free space cannot
// be read, message 11 stands in. Both flags are set after the box: mexitmaster ends the run and
// mdiskfull stops further blocks, dumps and Error.txt notices.
void ErrorHandler::disk_full(const std::string& process, const std::string& folder) {
  const auto kb = folder.empty() ? std::nullopt : env_.free_kb(folder);
  if (kb) disperrormsg(process, 10, "stop", {std::to_string(*kb), folder});
  else disperrormsg(process, 11, "stop");
  p_.mexitmaster = true;
  p_.mdiskfull = true;
}

Outcome ErrorHandler::retry_count(const ErrorEvent& e, int limit) {
  p_.clock->sleep(250ms);
  char key[16];
  std::snprintf(key, sizeof key, "%5d:", e.line);
  const std::string k = key + e.routine;
  if (p_.errretry == k) {
    ++p_.glockcount;
  } else {
    p_.errretry = k;
    p_.glockcount = 1;
  }
  if (p_.glockcount > limit) return Outcome::End;
  env_.retrying(e, p_.glockcount);
  return Outcome::Retry;
}

Outcome ErrorHandler::printer_wait() {
  // Boxes of the printer wait are always shown, also in the hidden run.
  if (++p_.printtries > 5) {
    p_.printtries = 0;
    ask_message(20, {}, kWarn, {"Ok"});
    return Outcome::Continue;
  }
  // At most 100 looks, half a second apart, so about 50 seconds. The user is asked at looks 50 and
  // 100, after some 25 and 50 seconds; answer 2 is Cancel and abandons the step.
  for (int test = 1; test <= 100; ++test) {
    p_.clock->sleep(500ms);
    if (env_.printer_ready()) return Outcome::Retry;
    if (test % 50 != 0) continue;
    if (ask_message(19, {}, kWarn, {"Retry", "Cancel"}) == 2) return Outcome::Continue;
  }
  ask_message(20, {}, kWarn, {"Ok"});
  return Outcome::Continue;
}

namespace {
// Counts nested handler calls through a reference to depth_. The destructor takes the level back
// on each way out, also when an exception passes; otherwise later failures would be mistaken for
// nested ones.
struct Depth {
  explicit Depth(int& d) : d_(++d) {}
  ~Depth() { --d_; }
  int& d_;
};
}  // namespace

// Depth 0 is an ordinary failure and depth 1 one raised by the handler's own work; from depth 2
// on, own_failure takes over before the table or the stack is touched.
Outcome ErrorHandler::handle(const ErrorEvent& e) {
  // One nested call is the handler's own work failing (a message, the dump); a failure in that
  // one's work again ends the run plainly.
  if (depth_ >= 2) return own_failure(e);
  Depth depth(depth_);
  Routine self(p_.stack, "ERRHAND");
  Work w;
  w.process = process_name();
  w.window = env_.output_window();
  w.routine = e.routine;
  // The run is already ending after a counted error: no rule is consulted and nothing is retried,
  // the failure is only recorded and the ending goes on.
  if (p_.mexitmaster && p_.errcount > 0) return tail(e, w);
  return apply(e, w);
}

// Last resort that bypasses the decision table. Entered at depth 2 it works at depth 3; a failure
// handled during its own block or box enters again, reaches 4 and returns End at once, which stops
// the recursion.
Outcome ErrorHandler::own_failure(const ErrorEvent& e) {
  Depth depth(depth_);
  ++p_.errcount;
  p_.mexitmaster = true;
  if (depth_ > 3) return Outcome::End;  // even the fixed text failed
  try {
    write_block(e, "");
    // The fixed text sends the user to Error.txt, which a full disk left without the details.
    if (!p_.mdiskfull) ask(system_error_text(p_.mqelphone), "stop", {"Ok"}, process_name() + " Warning");
  } catch (...) {
    // Nothing is left to tell: the run ends.
  }
  return p_.exiting ? Outcome::Continue : Outcome::End;
}

// A dump that fails with an XbaseError is handled as a new failure in ERRCOMM. Only Quit is handed
// back; for the rest, tail goes by what the nested call left in errcount and mexitmaster.
Outcome ErrorHandler::dump(const ErrorEvent& e, bool overflow, bool force, bool poll) {
  Routine self(p_.stack, "ERRCOMM");
  try {
    env_.dump(e, overflow, force, poll);
  } catch (const XbaseError& x) {
    const Outcome o = handle({x.code(), x.what(), "errcomm", 0, "ERRCOMM", x.item()});
    if (o == Outcome::Quit) return o;
  }
  return Outcome::Continue;
}

// Finds the row for the code, then its first fitting rule, and carries out that action. Retry,
// Quit and several Continue results return from here without passing through tail, so they do not
// add to errcount.
Outcome ErrorHandler::apply(const ErrorEvent& e, Work& w) {
  const Row* row = nullptr;
  // For codes without a row; static because `a` points into it.
  static const Row kOther{{}, {}, stop2()};
  for (const Row& r : decision_table())
    for (int c : r.codes)
      if (c == e.code) row = &r;
  if (!row) row = &kOther;

  const Action* a = &row->other;
  for (const Rule& rule : row->rules) {
    bool named = rule.names.empty();
    for (const char* n : rule.names) named = named || contains(e.routine, n);
    if (!named) continue;
    const auto flag = p_.flag(rule.arg);
    const bool fits = rule.when == When::Always || (rule.when == When::Declared && flag) ||
                      (rule.when == When::FlagTrue && flag && *flag) ||
                      (rule.when == When::ParamIs && upper(e.param) == rule.arg) ||
                      (rule.when == When::AliasIs && upper(env_.current_alias()) == rule.arg) ||
                      (rule.when == When::MessageHas && contains(upper(e.message), rule.arg));
    if (fits) {
      a = &rule.action;
      break;
    }
  }

  const bool vycomm_window = env_.engine_window_up();
  // Numbers that refer to Error.txt are parked in w.told for tell, others appear at once. It reads
  // `a` by reference, so after a switch to row->other it follows that action's vycomm_only.
  auto show = [&](int n, const char* icon, std::vector<std::string> params = {}) {
    if (!n || (a->vycomm_only && !vycomm_window)) return;
    if (names_error_txt(n)) w.told = Work::Told{n, icon, std::move(params)};
    else disperrormsg(w.process, n, icon, params);
  };
  auto finish = [&]() {
    w.dump = w.dump || a->dump;
    if (a->end) p_.mexitmaster = true;
    if (a->rebuild) p_.mbuild_idx = true;
    return tail(e, w);
  };

  switch (a->act) {
    case Act::Continue:
      for (const Flag& f : a->flags) p_.set_flag(f.name, f.value);
      if (a->msg) disperrormsg(w.process, a->msg, "stop");
      return Outcome::Continue;
    case Act::Message:
      // Message 30 names the library that could not be loaded.
      show(a->msg, a->icon, a->msg == 30 ? std::vector<std::string>{e.param} : std::vector<std::string>{});
      return finish();
    case Act::SysError:
      w.told = Work::Told{system_error_text(p_.mqelphone), "stop", {}};
      return finish();
    case Act::LockRetry:
    case Act::AccessRetry: {
      if (a->act == Act::AccessRetry) p_.set_flag("mnoaccess", 1);
      // Only a granted retry leaves here; once the limit is passed, the message, block and ending
      // below follow.
      if (retry_count(e, a->limit) == Outcome::Retry) return Outcome::Retry;
      // Code 109 has a message of its own, 16, on the master station, in place of the row's 15.
      const int n = e.code == 109 && env_.master_station() ? 16 : a->msg;
      show(n, a->icon);
      // The install routines are left to go on without access, so mnoaccess is their signal. tail
      // is skipped, which is why tell has to be called here.
      if (a->act == Act::AccessRetry && (contains(e.routine, "INSTVER4") || contains(e.routine, "INSTCUST"))) {
        tell(w);  // no error block here
        p_.set_flag("mnoaccess", 1);
        return Outcome::Continue;
      }
      return finish();
    }
    case Act::MemoRetry:
      // Only a memo file that still exists is worth retrying. The cap is this test of glockcount,
      // as the limit given to retry_count is out of reach: a count of 500 still passes and becomes
      // 501, which stops the next attempt.
      if (contains(upper(e.param), ".FPT") && p_.glockcount <= 500 && env_.file_exists(e.param)) {
        if (retry_count(e, 1 << 30) == Outcome::Retry) return Outcome::Retry;
      }
      show(9, kWarn);
      return finish();
    case Act::Overflow:
      // Only a communications command line with a current table looks for overflowing fields; the
      // answer merely goes along to the dump.
      if (!env_.current_alias().empty() && upper(p_.mcommandline).find("VYCOMM") != std::string::npos)
        w.overflow = env_.record_overflows();
      return tail(e, w);
    case Act::DiskFull: {
      const auto slash = e.param.rfind('/');
      // The folder keeps its closing slash: "/data/x.dbf" gives "/data/". A path without a slash
      // gives an empty folder and so message 11.
      disk_full(w.process, slash == std::string::npos ? std::string() : e.param.substr(0, slash + 1));
      return tail(e, w);
    }
    // The block and the dump come before the box, so the details are on record by the time the
    // user reads it. errcount is not touched and the result is Quit, never End.
    case Act::ResourceStop: {
      write_block(e, "");
      if (!p_.mdiskfull) dump(e, false, true, false);
      const Message m = a->msg ? Message(a->msg)
                               : Message(system_error_text(p_.mqelphone) + "  Shutting " + p_.mqelsysname + " down.");
      // After a full disk its message stands in for one that names Error.txt.
      if (!p_.mdiskfull || !names_error_txt(m)) ask(m, "stop", {"Ok"}, w.process + " Warning");
      return Outcome::Quit;
    }
    case Act::AtOnce:
      // Record out of range: the step is reported failed; the table is not repositioned, so
      // nothing later writes into its first record.
      show(a->msg, a->icon);
      write_block(e, e.code == 5 ? "Step abandoned after error line" : "");
      // A block the full disk could not take ends the run as a full disk does.
      if (p_.mdiskfull) return p_.exiting ? Outcome::Continue : end_run(w);
      tell(w);
      if (dump(e, false, true, false) == Outcome::Quit) return Outcome::Quit;
      return Outcome::Continue;
    // For either alias the first failure at a place calls undoreadonly and retries. STD_WIN gets
    // that one retry; LOGHIST goes on retrying up to 500 times. The first test must precede
    // retry_count, which stores the new key in errretry.
    case Act::ReadOnly: {
      const bool std_win = upper(env_.current_alias()) == "STD_WIN";
      char key[16];
      std::snprintf(key, sizeof key, "%5d:", e.line);
      const bool first = p_.errretry != key + e.routine;
      if (std_win && !first) {
        show(17, kWarn);
        w.dump = true;
        p_.mexitmaster = true;
        return tail(e, w);
      }
      if (first) env_.undoreadonly(env_.current_alias());
      if (retry_count(e, 500) == Outcome::Retry) return Outcome::Retry;
      show(17, kWarn);
      w.dump = true;
      p_.mexitmaster = true;
      return tail(e, w);
    }
    case Act::SelectPoll:
      // Only getprodrec itself can be rescued by select_poll. A failure in ERRHAND, or a poll that
      // returns false, takes the row's default with the poll mark set for the dump.
      if (contains(e.routine, "VYCOMM.GETPRODREC") && env_.select_poll()) return Outcome::Continue;
      w.poll_dump = true;
      a = &row->other;
      show(a->msg, a->icon);
      return finish();
    case Act::PrinterWait:
      return printer_wait();
    // Shares errretry with retry_count but puts the trimmed statement in front of the key, so the
    // two kinds do not match. A second failure of the same statement, or no grid source to select,
    // dumps and ends the run without a box of its own.
    case Act::GridRefocus: {
      // One refocus per statement: the grid's key is its statement, line and routine.
      std::string stmt = e.statement;
      stmt.erase(0, stmt.find_first_not_of(' '));
      stmt.erase(stmt.find_last_not_of(' ') + 1);
      char line[16];
      std::snprintf(line, sizeof line, ":%5d:", e.line);
      const std::string key = stmt + line + e.routine;
      if (p_.errretry != key && env_.select_grid_source()) {
        p_.errretry = key;
        return Outcome::Retry;
      }
      a = &row->other;
      return finish();
    }
    // Messages 21 and 22 do not refer to Error.txt and so appear before the block. Neither dump
    // nor end is set, so the run normally goes on until the count in tail reaches five.
    case Act::BadPath:
      if (contains(p_.stack.outermost(), "VYCOMM")) show(21, "stop", {e.message});
      else show(22, kWarn);
      return tail(e, w);
  }
  return tail(e, w);
}

Outcome ErrorHandler::tail(const ErrorEvent& e, Work& w) {
  // In the communications program an error that gets this far ends the run at once; 39 and 202 are
  // exempt and merely counted, though still dumped.
  if (w.process == p_.mqelsysname + "-COMM" && e.code != 39 && e.code != 202) {
    w.dump = true;
    p_.mexitmaster = true;
  }
  ++p_.errcount;
  write_block(e, w.note);
  tell(w);
  if (!p_.mdiskfull &&
      (w.process == p_.mqelsysname + "-COMM" || w.dump || p_.errcount >= 5 || contains(e.routine, "QELMESSAGEBOX")))
    if (dump(e, w.overflow, w.dump, w.poll_dump) == Outcome::Quit) return Outcome::Quit;
  // The fifth counted error ends the run even if each alone would have let it continue. When the
  // program is already exiting, Continue lets that exit proceed instead of starting another.
  if (p_.errcount >= 5 || p_.mexitmaster) {
    if (p_.exiting) return Outcome::Continue;
    return end_run(w);
  }
  return Outcome::Continue;
}

// Message 1 is for an ending caused by the very first counted error, message 38 for one reached by
// count alone. An ending after earlier errors, with mexitmaster set, closes without a notice.
Outcome ErrorHandler::end_run(Work& w) {
  // After a full disk Error.txt holds no details: no closing notice sends the user there.
  if (p_.mexitmaster && p_.errcount == 1 && !p_.mdiskfull) disperrormsg(w.process, 1, "stop", {w.process});
  else if (!p_.mexitmaster) disperrormsg(w.process, 38, "stop", {w.process});
  p_.mexitmaster = true;
  // The window that failed, unless it is the engine's own, must not run its close logic.
  const bool own_main = w.process == p_.mqelsysname + "-COMM" && upper(w.window) == "VYCOMM";
  // The second argument tells whether the failure came from the window's own close button.
  if (!w.window.empty() && !own_main) env_.mark_ending(w.window, contains(w.routine, "COMMAND_CLOSE.CLICK"));
  return Outcome::End;
}

// Memory failure becomes 43, which leads to ResourceStop and Quit. A filesystem error is split
// into full disk and cannot-create, and its first path is kept as the item, from which a folder
// can be cut.
ErrorEvent event_of(const std::exception& x, const Program& p) {
  int code = kUserError;
  std::string item;
  if (dynamic_cast<const std::bad_alloc*>(&x)) code = kNotEnoughMemory;
  if (const auto* fs = dynamic_cast<const std::filesystem::filesystem_error*>(&x)) {
    const int error = fs->code().value();
    code = nolink::disk_full(error) ? err::kDiskFull : err::kCannotCreate;
    item = fs->path1().string();
  }
  return {code, x.what(), "", 0, p.stack.innermost(), item};
}

// By the time handle is called here the body has unwound, so nothing can be resumed: Retry and
// Continue count as Ended just as End does, and only Quit stays apart.
RunEnd run_main(ErrorHandler& handler, Program& p, const std::function<void()>& body) {
  auto ended = [](Outcome o) { return o == Outcome::Quit ? RunEnd::Quit : RunEnd::Ended; };
  try {
    try {
      body();
      return RunEnd::Normal;
    } catch (const RunEnds& end) {
      return end.quit ? RunEnd::Quit : RunEnd::Ended;
    } catch (const XbaseError& x) {
      return ended(handler.handle({x.code(), x.what(), "", 0, p.stack.innermost(), x.item()}));
    } catch (const std::exception& x) {
      return ended(handler.handle(event_of(x, p)));
    }
  } catch (const RunEnds& end) {
    // The outer try is needed because an exception thrown by handle inside a catch block is not
    // seen by the catch blocks beside it.
    return end.quit ? RunEnd::Quit : RunEnd::Ended;
  } catch (...) {
    // The handler itself could not deal with it: the run still ends through its exit routine.
  }
  return RunEnd::Ended;
}

}  // namespace vy::frame
