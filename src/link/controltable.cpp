// The control table, the halt table's requests and holds, and the commands from outside.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "frame/errorlog.h"
#include "frame/folder.h"
#include "frame/prompt.h"
#include "frame/statedump.h"
#include "frame/tables.h"
#include "frame/timeutil.h"
#include "frame/userup.h"
#include "link/runcontrol.h"
#include "platform/expr/format.h"
#include "platform/nolink/nolink.h"
#include "platform/text/text.h"

namespace vy::link {

namespace {

using text::trim;
using text::upper;

std::string trimmed(table::WorkArea& a, const char* field) { return trim(a.field(field).asText()); }

const char* tf(bool b) { return b ? "T" : "F"; }

// A command's arguments as a job takes them: numbers as written, flags "T" or "F".
JobArgs job_args(const frame::Command& c) {
  JobArgs out;
  for (const Value& v : c.args)
    out.push_back(v.isText() ? v.asText() : v.type() == 'L' ? tf(v.asLogical()) : expr::numberText(v.asNumber()));
  return out;
}

}  // namespace

// Each job captures this object, so the destructor has to remove it. The void methods report true
// to the registry through the comma operator, while halt_request passes on whether it found a
// request.
RunControl::RunControl(vycomm& engine, RunControlHooks hooks) : e_(engine), hooks_(std::move(hooks)) {
  JobRegistry& jobs = e_.jobs;
  jobs.add("process_controll", [this](vycomm&, const JobArgs&) { return process_controll(), true; });
  jobs.add("halt_request", [this](vycomm&, const JobArgs&) { return halt_request(); });
  jobs.add("clean_stale_holds", [this](vycomm&, const JobArgs&) { return clean_stale_holds(), true; });
  jobs.add("reindex_pack", [this](vycomm&, const JobArgs&) { return reindex_pack(), true; });
  jobs.add("cmdClear_click", [this](vycomm&, const JobArgs&) { return cmdClear_click(), true; });
}

RunControl::~RunControl() {
  // These names must match the ones added in the constructor. One left out would stay in the
  // registry with a pointer to an object that is gone.
  for (const char* job : {"process_controll", "halt_request", "clean_stale_holds", "reindex_pack", "cmdClear_click"})
    e_.jobs.remove(job);
}

// Works in two passes: the scan deletes settled rows and only notes the record numbers of waiting
// ones, then each noted row is claimed under its lock, served and answered. No command runs in the
// middle of the scan.
void RunControl::process_controll() {
  frame::Program& p = e_.program;
  if (!frame::OkToRun(p.datadir)) return;
  e_.jobs.run(e_, "open_logs");
  // When the alias is already open in this session the pass ends here with a message instead of
  // opening the table a second time. The HIDDEN run type gets that message through display_message
  // rather than in a box that waits for Ok.
  if (e_.session.isUsed("controll")) {
    if (e_.comm_run_type != "HIDDEN")
      frame::ask_message(10102, {}, "stop", {"Ok"}, p.mqelsysname + "-COMM Error");
    else
      e_.display_message("Warning", frame::translatemessage(10102));
    return;
  }
  frame::TableUse ctl(p, e_.session, "controll");
  if (!ctl.ok()) return;
  std::vector<uint32_t> rows;
  for (ctl->goTop(); !ctl->eof(); ctl->skip()) {
    const std::string state = trimmed(ctl.area(), "processed");
    const std::string group = trimmed(ctl.area(), "commgroup");
    // Rows in state T or F go when their group is blank or this one. Waiting rows, C or D, need an
    // exact match, so a waiting row with a blank group is neither deleted nor served.
    if ((state == "T" || state == "F") && (group.empty() || group == e_.commgroup)) ctl->deleteRecord();
    else if ((state == "C" || state == "D") && group == e_.commgroup) rows.push_back(ctl->recno());
  }
  for (uint32_t row : rows) {
    // Taken under the row's lock, and only while it is still waiting for this group.
    if (!ctl->lockRecord(row)) continue;
    ctl->go(row);
    // The scan read this row without a lock, so its state and group are read afresh and tested
    // again before the claim.
    ctl->refresh();
    const std::string state = trimmed(ctl.area(), "processed");
    if ((state != "C" && state != "D") || trimmed(ctl.area(), "commgroup") != e_.commgroup) {
      ctl->unlock();
      continue;
    }
    // The waiting state picks the closing one: D ends as N, C ends as R. It has to be worked out
    // before the claim below, which writes R over either of them.
    const std::string final_state = state == "D" ? "N" : "R";
    const std::string command = trimmed(ctl.area(), "command");
    const DateTime noticed = p.clock->now();
    // R together with the time in noticed marks the claim. The lock is released before the command
    // runs, so the row is not locked for as long as the command takes, and noticed later serves to
    // recognise this claim.
    ctl->replace({{"noticed", Value::dateTime(noticed)}, {"processed", Value::text("R")}});
    ctl->unlock();

    const std::string result = serve_row(command);

    // A client that gave up may have freed the row and another may have claimed it since:
    // the answer goes only into the row that still holds this command.
    if (!ctl->lockRecord(row)) continue;
    ctl->go(row);
    ctl->refresh();
    // State and command alone could also fit a later claim of the same command, so the noticed
    // time must agree too. A row that came in as C reads R both before and after this step; what
    // changes for it is response and finished.
    if (trimmed(ctl.area(), "processed") == "R" && trimmed(ctl.area(), "command") == command &&
        ctl->field("noticed").asDateTime() == noticed)
      ctl->replace({{"processed", Value::text(final_state)},
                    {"response", Value::memo(result)},
                    {"finished", Value::dateTime(p.clock->now())}});
    ctl->unlock();
  }
}

std::string RunControl::serve_row(const std::string& command) {
  // The comparison ignores case. Text without the word and its dot in front never reaches the
  // parser and is answered like one the parser rejects: a warning and "F".
  const std::string prefix = std::string(frame::kSelfWord) + ".";
  std::optional<frame::Command> cmd;
  if (upper(command.substr(0, prefix.size())) == prefix)
    cmd = frame::parse_command(command, frame::Channel::ControlTable, {e_.program.datadir, hooks_.tempdir});
  if (!cmd) {
    e_.display_message("Warning", frame::translatemessage(10160, {command}));
    return "F";
  }
  return run(*cmd);
}

// Control table rows and service commands both end here, and the returned text is the answer. The
// arguments are fetched with at(), which throws when one is missing, so each branch counts on the
// parser having delivered what its operation needs.
std::string RunControl::run(const frame::Command& c) {
  auto text_arg = [&c](size_t i) { return c.args.at(i).asText(); };
  auto number_arg = [&c](size_t i) { return expr::numberText(c.args.at(i).asNumber()); };
  // Only raises a pending flag, so "T" means the request was noted, not that the process has run.
  // The activity text shows the request for a moment and is then put back.
  auto flag = [this](const char* text, bool& target) {
    const std::string saved = e_.activity();
    e_.updatevalue(text);
    target = true;
    e_.updatevalue(saved);
    return std::string("T");
  };
  const std::string& op = c.operation;
  if (op == "exit_tmrStatus") return tf(exit_tmrstatus(text_arg(0)));
  if (op == "start_tmrStatus") return tf(start_tmrstatus(text_arg(0)));
  if (op == "initiate_schedule_to_process")
    return flag("Initiating Schedule to Process", e_.pending.Schedule_To_Process);
  if (op == "initiate_return_to_process") return flag("Initiating Returns to Process", e_.pending.Returns_To_Process);
  if (op == "initiate_recalls_to_process") return flag("Initiating Recalls to Process", e_.pending.Recalls_To_Process);
  if (op == "execute_code") {
    e_.labellength = *frame::label_length_assignment(text_arg(0));
    return "T";
  }
  if (op == "cmdprintcoil.click") {
    return tf(e_.jobs.run(e_, "cmdprintcoil_click", {text_arg(0), number_arg(1), trim(text_arg(2))}));
  }
  if (op == "delete_all_materials") return tf(e_.jobs.run(e_, "delete_all_materials", {number_arg(0)}));
  if (op == "Force_Status_Timer") return force_status_timer(), "";
  if (op == "Stop_VyComm") return tf(stop_vycomm(text_arg(0)));
  if (op == "Start_VyComm") return tf(start_vycomm(text_arg(0)));
  if (op == "clear_message_buffer") return tf(e_.jobs.run(e_, "clear_message_buffer", {number_arg(0)}));
  if (op == "add_msg_line")
    return tf(e_.jobs.run(e_, "add_msg_line", {number_arg(0), text_arg(1), number_arg(2)}));
  // The list resets and the setup download answer with their result text.
  if (const std::optional<std::string> answer = e_.jobs.answer(e_, op, job_args(c))) return *answer;
  // Reached when the operation is not in the list above and no registered job answers to its name.
  return "F";
}

// Places a hold: a halt row with the user and this group, and the status timer slowed to the
// medium interval. A blank user stands for the program's own identity. With stopfilehndl above
// zero it answers true at once and adds no row.
bool RunControl::exit_tmrstatus(const std::string& user) {
  if (e_.stopfilehndl > 0) return true;
  const std::string id = user.empty() ? e_.program.identity : user;
  e_.updatevalue(e_.program.mqelsysname + " has Temporary Control, user is: " + id);
  {
    frame::TableUse halt(e_.program, e_.session, "halt");
    if (halt.ok()) halt->append({{"user_id", Value::text(id)}, {"commgroup", Value::text(e_.commgroup)}});
  }
  e_.tmrStatus().setInterval(e_.Medium_Timer_Interval);
  return true;
}

// Releases the holds of one user and names the next holder, if there is one. With rows ANN, BOB
// and CAL and the user ANN, ANN's row is deleted and the activity text names BOB, the first one
// left.
bool RunControl::start_tmrstatus(const std::string& user) {
  const std::string id = trim(user.empty() ? e_.program.identity : user);
  // Empty means that no other hold was found. A hold with a blank user is therefore kept as a
  // single space, which still counts as a hold and is trimmed off for display.
  std::string remaining;
  {
    frame::TableUse halt(e_.program, e_.session, "halt");
    if (halt.ok()) {
      for (halt->goTop(); !halt->eof(); halt->skip()) {
        const std::string holder = trimmed(halt.area(), "user_id");
        if (holder == id) halt->deleteRecord();
        else if (remaining.empty()) remaining = holder.empty() ? " " : holder;
      }
    }
  }
  const std::string& sys = e_.program.mqelsysname;
  if (!remaining.empty()) {
    e_.updatevalue(sys + " has Temporary Control, user is: " + trim(remaining));
  } else {
    e_.updatevalue("Control returned to " + sys + "-COMM");
    e_.updatevalue("");
  }
  return true;
}

void RunControl::force_status_timer() {
  // The interval is set before the restart so that the restarted timer already runs with the short
  // one.
  e_.tmrStatus().setInterval(e_.Short_Timer_Interval);
  e_.tmrStatus().restart();
}

namespace {

// The start time of a process (field 22 of its stat line), "" when it has gone.
std::string process_start(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (pid <= 0 || !std::getline(in, line)) return {};
  // The process name in field 2 stands in parentheses and may itself contain blanks or a closing
  // parenthesis, so only the last one in the line reliably ends it.
  const size_t name_end = line.rfind(')');
  if (name_end == std::string::npos) return {};
  std::istringstream rest(line.substr(name_end + 2));
  std::string field;
  // The text now begins at field 3, so i is the field number. After twenty reads, at i = 22, field
  // holds the start time.
  for (int i = 3; i <= 22 && rest >> field; ++i) {
  }
  return field;
}

}  // namespace

// A repeated call from the process that already holds the pause only renews its lease. A call from
// another process, or one made while the timer runs, records a new holder and starts the lease
// afresh.
bool RunControl::stop_vycomm(const std::string& user) {
  const auto now = std::chrono::steady_clock::now();
  if (pause_ && !e_.tmrStatus().enabled() && pause_->pid == peer_) {
    pause_->renewed = now;  // the holder renews its lease
    return true;
  }
  // The start time is kept beside the process id because the system reuses ids. pause_lapsed
  // compares both, so a new process with the old id does not pass for the holder.
  pause_ = Pause{peer_, process_start(peer_), now};
  e_.updatevalue("Master user for " + e_.program.mqelsysname + " has Temporary Control, ID is: " + user);
  e_.tmrStatus().setEnabled(false);
  // The export queue stays open between ticks; a paused engine lets it go so that the
  // maintenance can have it exclusively. The next queue row opens it again.
  if (e_.session.isUsed("exptfile")) e_.session.close("exptfile");
  return true;
}

bool RunControl::start_vycomm(const std::string&) {
  // Dropped before the timer test, so that no pause record is left behind when the timer is
  // already running.
  pause_.reset();
  if (e_.tmrStatus().enabled()) return true;
  e_.tmrStatus().setEnabled(true);
  e_.updatevalue("");
  return true;
}

bool RunControl::pause_lapsed() {
  if (!pause_) return false;
  // A running timer means the pause was ended some other way, so the record is dropped without a
  // message.
  if (e_.tmrStatus().enabled()) {
    pause_.reset();
    return false;
  }
  // An ended process gives an empty start time and a reused id a different one; both differ from
  // the recorded value. Without a positive process id this test cannot apply, and only the lease
  // ends the pause.
  const bool gone = pause_->pid > 0 && process_start(pause_->pid) != pause_->started;
  const bool stale = std::chrono::steady_clock::now() - pause_->renewed > kPauseLease;
  if (!gone && !stale) return false;
  const std::string why = gone ? "The program that paused " + e_.program.mqelsysname +
                                     "-COMM has ended without resuming it: polling goes on."
                               : "The pause of " + e_.program.mqelsysname + "-COMM was not renewed in time: polling goes on.";
  e_.display_message("Warning", why);
  start_vycomm({});
  // Set after start_vycomm, which clears the activity text when it switches the timer back on.
  e_.updatevalue(why);
  return true;
}

bool RunControl::dde_execute(const std::string& text, int peer) {
  // Must be set before the command runs, because stop_vycomm records this process as the holder of
  // the pause.
  peer_ = peer;
  // Cleared first, so after a rejected command, or one that assigns no result, dde_request returns
  // empty text and not the answer to an earlier command.
  e_.DDE_Result.clear();
  const auto cmd = frame::parse_command(trim(text), frame::Channel::Service, {e_.program.datadir, hooks_.tempdir});
  if (!cmd) return false;
  const std::string result = run(*cmd);
  if (cmd->assigns_result) e_.DDE_Result = result;
  return true;
}

std::string RunControl::dde_request(const std::string&) const { return e_.DDE_Result; }

void RunControl::close_tables() {
  for (table::WorkArea* a : e_.session.areas())
    if (upper(a->alias()) != "PORTLIST") e_.session.close(a->alias());
}

// Takes at most one request a call, for this group only, and returns true when it acted on one.
// The row is deleted before the request is carried out, so the next call does not find it again.
bool RunControl::halt_request() {
  std::string request;
  {
    frame::TableUse halt(e_.program, e_.session, "halt");
    if (!halt.ok()) return false;
    uint32_t shutdown = 0, sleep = 0;
    for (halt->goTop(); !halt->eof(); halt->skip()) {
      if (trimmed(halt.area(), "commgroup") != e_.commgroup) continue;
      const std::string user = trimmed(halt.area(), "user_id");
      if (user == "SHUTDOWNNOW" && !shutdown) shutdown = halt->recno();
      if (user == "SLEEPNOW" && !sleep) sleep = halt->recno();
    }
    // Shutdown goes before sleep whatever the row order, and record number 0 means none was found.
    // With SLEEPNOW in row 2 and SHUTDOWNNOW in row 5, row 5 is taken and row 2 waits for a later
    // call.
    const uint32_t row = shutdown ? shutdown : sleep;
    if (!row) return false;
    halt->go(row);
    halt->deleteRecord();
    request = shutdown ? "SHUTDOWNNOW" : "SLEEPNOW";
  }
  if (request == "SHUTDOWNNOW") {
    // Set before the hook is called, and also when no hook was given.
    exit_requested_ = true;
    if (hooks_.exit_program) hooks_.exit_program();
  } else {
    // The file marks the sleep. cmdClear_click looks for it under the same name and folder and
    // removes it to awaken the engine, so the two places must agree.
    nolink::open(frame::resolve(e_.program.progdir, "COMSLEEP.RUN"), O_WRONLY | O_CREAT);
    close_tables();
  }
  return true;
}

void RunControl::clean_stale_holds() {
  frame::Program& p = e_.program;
  // Opened under the alias the liveness test reads.
  frame::TableUse users(p, e_.session, "usertbl");
  frame::TableUse halt(p, e_.session, "halt");
  if (!users.ok() || !halt.ok()) return;
  table::WorkArea& u = users.area();
  // The user's main-program session row exists and nobody holds it any more.
  auto stale = [&](const std::string& user) {
    const std::string want = upper(user);
    for (u.goTop(); !u.eof(); u.skip()) {
      // Only rows with systype "L" count, and the first one that matches the user decides. Its
      // lock may be held by this very table or by another session; either way the hold is kept.
      if (upper(trimmed(u, "user_id")) != want || trimmed(u, "systype") != "L") continue;
      const uint32_t row = u.recno();
      const bool mine = u.table().holdsRecordLock(row);
      return !mine && !frame::isuserlocked(e_.session, user, "L", 1);
    }
    return false;  // no main-program session: the hold stays
  };
  std::vector<uint32_t> rows;
  // A SHUTDOWNNOW or SLEEPNOW row is tested like a user name, so it stays unless the user table
  // has a session row of that name.
  for (halt->goTop(); !halt->eof(); halt->skip())
    if (stale(trimmed(halt.area(), "user_id"))) rows.push_back(halt->recno());
  for (uint32_t row : rows) {
    halt->go(row);
    halt->deleteRecord();
  }
}

// Does one of two things. While the engine is awake it deletes every halt row of this group,
// pending shutdown and sleep requests included; while it sleeps it logs the awakening and removes
// the sleep file. Both ask first, and any answer but the first button changes nothing.
void RunControl::cmdClear_click() {
  frame::Program& p = e_.program;
  if (!e_.vycomm_sleeping) {
    if (frame::ask_message(10104, {p.mqelsysname, "-COMM"}, "question", {"Yes", "No"}, {}, 2) != 1) return;
    frame::TableUse halt(p, e_.session, "halt");
    if (!halt.ok()) return;
    for (halt->goTop(); !halt->eof(); halt->skip())
      if (trimmed(halt.area(), "commgroup") == e_.commgroup) halt->deleteRecord();
    return;
  }
  if (frame::ask_message(10105, {}, "exclaim", {"Awaken anyway", "Cancel"}) != 1) return;
  if (!frame::file_exists(p.progdir, "COMSLEEP.RUN")) return;
  const DateTime now = p.clock->now();
  frame::ErrorLog(p.datadir).append({p.mqelsysname + "-COMM was awakened by clearing the lockout on " +
                                         frame::date_text(now) + " at " + frame::time_text(now),
                                     frame::version_line(p), frame::kDashes, " "});
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the click.
  std::filesystem::remove(frame::resolve(p.progdir, "COMSLEEP.RUN"), ec);
}

// Notices when this engine's own session row, systype "C", is no longer locked by anyone, or when
// the user table is not open at all. Finding no such row in an open table does not count as lost.
void RunControl::zchkforusertbl() {
  if (e_.nousertbl) return;
  frame::Program& p = e_.program;
  table::WorkArea* u = e_.session.find("USERTBL");
  bool lost = !u;
  if (u) {
    const std::string me = upper(trim(p.identity));
    for (uint32_t r = 1; r <= u->recordCount() && !lost; ++r) {
      u->go(r);
      if (upper(trimmed(*u, "user_id")) != me || trimmed(*u, "systype") != "C") continue;
      lost = !u->table().holdsRecordLock(r) && !frame::isuserlocked(e_.session, p.identity, "C", 1);
    }
  }
  if (!lost) return;
  // Ends the check for good at the top of the method, so the loss is logged once and not on every
  // call.
  e_.nousertbl = true;
  frame::ErrorLog(p.datadir).append(frame::errcomm(p, e_.session, {}));
}

}  // namespace vy::link
