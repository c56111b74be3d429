/*
 * Asks for, guards and carries out a rebuild of the tables and indexes. A request only raises a
 * flag. The run itself takes the guards one after another, then passes a single outcome record
 * through upgrades, dictionary build, repairs and history conversion, each step adding to it.
 * Tables that cannot be handled are collected and the work goes on, while a full disk travels up
 * as an exception from whichever step met it and is turned into part of the outcome at one place.
 */
#include "maintenance/rebuild.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "frame/folder.h"
#include "frame/handlerenv.h"
#include "frame/markers.h"
#include "frame/prompt.h"
#include "frame/userup.h"
#include "maintenance/guards.h"
#include "maintenance/histconv.h"
#include "maintenance/upgrades.h"
#include "platform/expr/error.h"
#include "platform/text/text.h"
#include "settings/datadict.h"

namespace vy::maintenance {

namespace {

// Joins names for messages: POLL and SHFTTIME give "POLL, SHFTTIME", an empty list gives "".
std::string joined(const std::vector<std::string>& names) {
  std::string all;
  for (const std::string& n : names) all += (all.empty() ? "" : ", ") + n;
  return all;
}

void bypass_block(Env& env) {
  const DateTime now = env.p.clock->now();
  const bool comm = frame::VyComm_IsRunning(env.p.datadir);
  env.log().append({"Date of index/file rebuild attempt = " + frame::date_text(now) + " at " + frame::time_text(now) +
                        " from INDEX_BUILD",
                    frame::version_line(env.p),
                    std::string("Index rebuild was bypassed due to other users on the system") +
                        (comm ? " including " + env.p.mqelsysname + "-COMM." : "."),
                    frame::kDashes, " "});
}

}  // namespace

// The full disk is tested first because such a run can be Partly with no table passed over, which
// would otherwise end in an empty list after "except:".
std::string RebuildOutcome::stop_line() const {
  if (!disk_full.empty()) return "Rebuild stopped, the disk is full: " + disk_full + ". Make room and rebuild again.";
  switch (ran) {
    case Ran::Fully: return "Rebuilt indexes";
    case Ran::Partly: return "Rebuilt indexes except: " + joined(passed_over);
    case Ran::No: break;
  }
  return "Indexes not rebuilt: " + reason;
}

// `mcancel` is written only where an answer decides it; the early returns of the first refusal and
// of a plain request leave the caller's value as it was.
void set_index_bld(Env& env, const RebuildRequest& request, bool& mcancel) {
  frame::Routine routine(env.p.stack, "SET_INDEX_BLD");
  if (!frame::OkToRun(env.p.datadir) && !env.holds_master_lock()) {
    frame::ask_message(frame::VyComm_IsRunning(env.p.datadir) ? 322 : 323, {}, "stop", {"Ok", "Cancel"});
    return;
  }
  if (!others_off(env, true, "rebuild tables and indexes.")) {
    if (!request.from_custom_fields) {
      frame::ask_message(320, {}, "stop", {"Ok"});
      return;
    }
    mcancel = frame::ask_message(320, {}, "stop", {"Rebuild \\<Later", "Cancel"}) == 2;
    return;
  }
  // The answers are button positions, so the switch below depends on this order: 1 rebuilds in
  // both lists, and 3 can come only from the custom-field editor's.
  const std::vector<std::string> buttons = request.from_custom_fields
                                               ? std::vector<std::string>{"Rebuild \\<Now", "Rebuild \\<Later", "Cancel"}
                                               : std::vector<std::string>{"Rebuild Now", "Cancel"};
  switch (frame::ask_message(321, {}, "question", buttons)) {
    case 1:
      env.p.mbuild_idx = true;
      // Calling an empty std::function would throw, so a caller without an event loop may leave it
      // unset.
      if (request.end_event_loop) request.end_event_loop();
      break;
    case 2: mcancel = false; break;
    case 3: mcancel = true; break;
    default: break;
  }
}

// Each refusal returns an outcome whose `ran` is still No, with the reason for the stop line. The
// lock and the pause are locals, so both last through `under_guards` and end in reverse order, the
// pause before the lock.
RebuildOutcome index_build(Env& env, const std::function<void()>& under_guards) {
  frame::Routine routine(env.p.stack, "INDEX_BUILD");
  SystemLock lock(env);
  if (!lock.held()) {
    frame::notifyerror(env.p, env.log(), "STOP.RUN", "Could not lock system.  Indexes not rebuilt.",
                       "Error found when rebuilding indexes: ");
    frame::ask_message(324, {}, "exclaim", {"Ok"});
    return {.reason = "the system could not be locked"};
  }
  if (!others_off(env, true, "rebuild tables and indexes.")) {
    bypass_block(env);
    // Released before the message, so the system does not stay locked while the user has yet to
    // answer.
    lock.release();
    frame::ask_message(320, {}, "stop", {"Ok"});
    return {.reason = "other users are signed on"};
  }
  VyCommPause pause(env);
  if (!pause.paused()) {
    frame::ask_message(315, {pause.answer}, "exclaim", {"Ok"});
    return {.reason = env.p.mqelsysname + "-COMM did not stop"};
  }
  RebuildOutcome outcome = index_build_init(env);
  // A partial rebuild is followed by `under_guards` too; one cut short by a full disk is not, even
  // though it may also read Partly.
  if (outcome.ran != RebuildOutcome::Ran::No && outcome.disk_full.empty() && under_guards) under_guards();
  return outcome;
}

namespace {

// The tables the upgrades could not bring along stay as they are until a later rebuild.
void leave_unupgraded(Env& env, const std::vector<std::string>& left, RebuildOutcome& outcome) {
  if (left.empty()) return;
  outcome.passed_over.insert(outcome.passed_over.end(), left.begin(), left.end());
  frame::notifyerror(env.p, env.log(), joined(left), " Not upgraded, so not rebuilt; the next rebuild upgrades it first.",
                     "Error found when rebuilding indexes: ");
}

void rebuild_steps(Env& env, RebuildOutcome& outcome) {
  const std::string& dir = env.p.datadir;
  // Upgrades come before the dictionary build because they work from old columns, such as the
  // product code that ties lengths to machines. They stay done even if the dictionary proves
  // missing just below.
  const std::vector<std::string> left = env.p.mspecrebuild ? std::vector<std::string>{} : structure_upgrades(env);
  if (!frame::file_exists(dir, "std_win.dbf")) {
    frame::notifyerror(env.p, env.log(), "STD_WIN", " File 'STD_WIN' is missing. ");
    frame::ask_message(325, {}, "stop", {"Ok"});
    outcome.reason = "the dictionary STD_WIN is missing";
    return;
  }
  recompute_edeleted(env);
  const std::string dictionary = frame::file_exists(dir, "userflds.dbf") ? "STD_WIN:USERFLDS" : "STD_WIN";
  settings::MakeEnv make{.dataDir = dir, .callerSession = &env.session, .progress = env.progress};
  make.onPassedOver = [&](const std::string& table) { outcome.passed_over.push_back(table); };
  // Hands the build the tables still waiting for their upgrade, so that their old columns are
  // there for the next attempt.
  make.leave = std::set<std::string>(left.begin(), left.end());
  try {
    settings::datadict({"MAKE", dictionary, "", "", "", ""}, make);
  } catch (const XbaseError& e) {
    // Rethrown before anything is recorded, so that `index_build_init` reports it as a full disk
    // and not as a failed build.
    if (disk_full(e)) throw;
    frame::notifyerror(env.p, env.log(), "STD_WIN", " " + std::string(e.what()), "Error found when rebuilding indexes: ");
    // Replaces the whole outcome, dropping tables the callback had already noted: with the build
    // failed, `ran` is No and only the reason counts.
    outcome = {.reason = "the dictionary build failed: " + std::string(e.what())};
    return;
  }
  outcome.ran = RebuildOutcome::Ran::Fully;
  if (outcome.passed_over.empty() && left.empty()) {
    settings::writeStdOld(dir);
  } else {
    if (!outcome.passed_over.empty())
      frame::notifyerror(env.p, env.log(), joined(outcome.passed_over), " Table in use or unreadable; not rebuilt.",
                         "Error found when rebuilding indexes: ");
    // Comes after the message above, which would otherwise list these tables as in use or
    // unreadable as well.
    leave_unupgraded(env, left, outcome);
    outcome.ran = RebuildOutcome::Ran::Partly;
  }
  // Repairs and history conversion also follow a partial build; only a missing dictionary, a
  // failed build or a full disk keeps them from running.
  data_repairs(env);
  for (const FamilyOutcome& f : convert_history(env)) {
    outcome.history_converted += f.converted;
    outcome.history_skipped += f.skipped;
  }
  delete_report_copies(env);
}

}  // namespace

void stopped_by_full_disk(Env& env, const std::string& item, const std::string& error, RebuildOutcome& outcome) {
  outcome.disk_full = error;
  // Only Fully is lowered. A disk that fills before the dictionary build is through leaves No,
  // since no build was completed.
  if (outcome.ran == RebuildOutcome::Ran::Fully) outcome.ran = RebuildOutcome::Ran::Partly;
  frame::notifyerror(env.p, env.log(), item, " The disk is full; the rebuild stopped here: " + error,
                     "Error found when rebuilding indexes: ");
  const std::string& dir = env.p.datadir;
  // Message 10 names the free kilobytes and the folder; 11 stands in when the free space cannot be
  // told.
  if (const auto kb = frame::free_kb(dir)) frame::ask_message(10, {std::to_string(*kb), dir}, "stop", {"Ok"});
  else frame::ask_message(11, {}, "stop", {"Ok"});
}

RebuildOutcome index_build_init(Env& env) {
  frame::Routine routine(env.p.stack, "INDEX_BUILD_INIT");
  RebuildOutcome outcome;
  try {
    rebuild_steps(env, outcome);
  } catch (const XbaseError& e) {
    if (!disk_full(e)) throw;
    stopped_by_full_disk(env, e.item(), e.what(), outcome);
  }
  return outcome;
}

bool lused(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Minutes 2 with "10:01:30" give 2 x 60 + 30 = 150. A text shorter than two characters is taken
// whole, and one that is no number adds 0.
double minsec(double minutes, const std::string& time) {
  const std::string seconds = time.size() >= 2 ? time.substr(time.size() - 2) : time;
  return minutes * 60 + std::atof(seconds.c_str());
}

}  // namespace vy::maintenance
