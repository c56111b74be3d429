/*
 * Decides whether the communications program may run, brings it up and takes it down again. The
 * private checks called by `run` show their own message and return false, so `run` only has to
 * stop. `install` and `argument` carry what the checks found to `hand_over`, whose true result
 * ends this start. Flags in the settings outlive the process: one start reads there how the last
 * one ended, so the writes in `run`, `hand_over` and `exit_code` must be kept in step. A failed
 * engine start and `VyClose` both end through `exit_code`.
 */
#include "frame/startup.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "frame/folder.h"
#include "frame/handlerenv.h"
#include "frame/prompt.h"
#include "frame/texts.h"
#include "frame/timeutil.h"
#include "platform/expr/error.h"
#include "platform/nolink/nolink.h"
#include "platform/text/text.h"
#include "settings/instcust.h"
#include "settings/instver4.h"

namespace vy::frame {

namespace {

const std::string kTitle = "CORVANE-COMM Error";

// The comparison is exact: "t", "TRUE" and an empty text all count as false. VyCommShowAbout uses
// the word "TRUE" and is therefore compared separately in `run`.
bool flag_t(const std::string& v) { return v == "T"; }

}  // namespace

// Trims the text behind the second dot and pads it with zeros to three characters. For "4.2. 7 "
// the dots are at 1 and 3, the rest " 7 " becomes "7" and then "007", giving "4.2.007". A longer
// rest is not cut, and "4.2." becomes "4.2.000".
std::string version_text(const std::string& file_version) {
  const auto first = file_version.find('.');
  const auto second = first == std::string::npos ? std::string::npos : file_version.find('.', first + 1);
  if (second == std::string::npos) return file_version;
  std::string rest = file_version.substr(second + 1);
  rest.erase(0, rest.find_first_not_of(' '));
  // If the rest is empty by now, the search gives npos and npos + 1 wraps to 0, so this erases
  // from the start of an empty string and does not throw.
  rest.erase(rest.find_last_not_of(' ') + 1);
  if (rest.size() < 3) rest.insert(0, 3 - rest.size(), '0');
  return file_version.substr(0, second + 1) + rest;
}

void Set_Environment(table::Session& session) {
  auto& s = session.settings();
  s.deletedHidden = true;
  s.exact = true;
  s.centuryRollover = 80;
  // A hung holder must not freeze the engine: a short wait here, the handler's bounded retry above it.
  session.setLockPolicy(table::LockPolicy::tries(4));
}

// Shows the message and returns false whatever the user answers, so a check can end with `return
// refuse(...)`.
bool Startup::refuse(int message, const std::vector<std::string>& params, const std::string& title) {
  ask_message(message, params, "stop", {"Ok"}, title);
  return false;
}

// VYLINK.RUN is probed first; if it cannot be created, message 10010 appears and the `!` turns the
// false of `refuse` into true, which ends the start. A false result means the main program could
// not be started and `run` carries on with the tables as they are.
bool Startup::hand_over(const std::string& argument) {
  const bool free = can_create(p_.datadir, "VYLINK.RUN");
  settings_.set("VyComm", "Started", "F", {}, "ini");
  if (!free) return !refuse(10010, {"CORVANE-COMM"}, kTitle);
  std::string why;
  if (services_.start_main_program(argument, why)) return true;
  // The table check has run: without a main program to take over, this program goes on.
  log_.append({why + " CORVANE-COMM starts without it."});
  services_.notice(why);
  return false;
}

bool Startup::key_files() {
  if (!file_exists(p_.datadir, "captions.dbf") || !file_exists(p_.datadir, "captions.cdx")) {
    ask(std::string("At least one key file is missing! CORVANE-COMM cannot start.\r"
                    "Start the Master copy of CORVANE first."),
        "stop", {"Ok"}, kTitle);
    return false;
  }
  // Either missing table, or a std_win_new.dbf that is present, sends the start to the main
  // program with "/R". This branch returns false even when that program starts, because the
  // rebuild must not meet a running copy of this one.
  if (!file_exists(p_.datadir, "mesgtext.dbf") || !file_exists(p_.datadir, "usertbl.dbf") ||
      file_exists(p_.datadir, "std_win_new.dbf")) {
    const bool free = can_create(p_.datadir, "VYLINK.RUN");
    settings_.set("VyComm", "Started", "F", {}, "ini");
    if (!free) return refuse(10009, {"CORVANE-COMM"}, kTitle);
    // The tables must be rebuilt first; the main program does that.
    if (std::string why; !services_.start_main_program("/R", why)) {
      log_.append({why + " The tables need a rebuild: CORVANE-COMM cannot start."});
      ask(why + "\rThe tables need a rebuild: CORVANE-COMM cannot start.", "stop", {"Ok"}, kTitle);
    }
    return false;
  }
  if (!file_exists(p_.datadir, "vywin.ini")) return refuse(205, {}, kTitle);
  return true;
}

// Proves the rights by using them: CORVANE.WRT is created and removed, then TESTUSER.WRT is
// replaced. `error` keeps the first failing code and 0 means that all went well; the suffix only
// serves the message label, such as "-COMM".
bool Startup::chk4access(const std::string& suffix) {
  Routine r(p_.stack, "CHK4ACCESS");
  // Neither file is written through a link planted under its name: the test file is made
  // anew and TESTUSER.WRT replaced whole.
  const std::string wrt = resolve(p_.datadir, "CORVANE.WRT");
  int error = nolink::fresh(wrt, O_WRONLY).error();
  if (error == 0) {
    // The removal's own result is not looked at; what counts is whether the replacement below
    // succeeds.
    nolink::remove(wrt);
    error = nolink::replace(resolve(p_.datadir, "TESTUSER.WRT"), "User rights check " + p_.identity + "\r\n");
  }
  if (error == 0) return true;
  const std::string label = p_.mqelsysname + suffix;
  // A full disk is no matter of rights.
  if (nolink::disk_full(error))
    return refuse(10, {std::to_string(free_kb(p_.datadir).value_or(0)), p_.datadir}, label + " Error");
  return refuse(multiusr(settings_, p_.identity) ? 206 : 207, {label}, label + " Error");
}

// Returns false only after a message. A needed rebuild or installation returns true, with the
// finding left in `argument` or `install`, and `run` then passes it to `hand_over`.
bool Startup::table_check(bool& install, std::string& argument) {
  std::string file;
  int code = services_.instver4(file);
  // A customer dictionary of the build is checked on its own; its result stands for the first.
  if (code == 0 && !p_.lcadd_dict.empty()) code = instcust(file);
  // The result is logged before it is classified, so a refused start also leaves its code and file
  // name in the log.
  log_.append(table_check_lines(code, file, p_.clock->now()));
  switch (settings::classify(code)) {
    case settings::CheckOutcome::Fine:
      return true;
    case settings::CheckOutcome::Rebuild:
      argument = "/R";
      return true;
    case settings::CheckOutcome::Install:
      install = true;
      // The flag is stored as well as returned, so that an installation that does not happen now
      // is still pending when the next start reads RunInstall.
      settings_.set("VyCommon", "RunInstall", "T", {}, "ini");
      return true;
    case settings::CheckOutcome::CustomerDictionaryError:
      return refuse(224, {p_.lcadd_dict}, kTitle);
    case settings::CheckOutcome::FilesError:
    case settings::CheckOutcome::DictionaryError:
      return refuse(settings::outcomeMessage(settings::classify(code)), {}, kTitle);
  }
  return true;
}

int Startup::instcust(std::string& file) {
  Routine routine(p_.stack, "INSTCUST");
  ErrorFlag mtableok(p_, "mtableok", 1), mindexok(p_, "mindexok", 1), mnoaccess(p_, "mnoaccess", 0);
  return settings::instcust(p_.datadir, p_.lcadd_dict, services_.check_frame(), file);
}

Lines Startup::addin_lines() const {
  // Add-ins are the custom programs (*.app, *.fxp) and report layouts (*.frx) in the program
  // folder; each line is the name, its date and its time.
  auto listing = [&](std::initializer_list<const char*> exts) {
    Lines lines;
    std::error_code ec;
    // With `ec` an unreadable folder gives an empty listing instead of an exception. Extensions
    // are compared in lower case, so "A.FXP" is found too; the lines keep the order in which the
    // folder delivers them.
    for (const auto& e : std::filesystem::directory_iterator(p_.progdir, ec)) {
      const std::string ext = text::lower(e.path().extension().string());
      bool wanted = false;
      for (const char* x : exts) wanted = wanted || ext == x;
      if (!wanted || !e.is_regular_file()) continue;
      lines.push_back("   " + e.path().filename().string() + "  " + file_stamp(e.path().string()));
    }
    return lines;
  };
  Lines out;
  const bool ord = file_exists(p_.datadir, "OrdMacro.ini"), win = file_exists(p_.datadir, "win_print.ini");
  if (ord || win) {
    if (Lines l = listing({".app", ".fxp"}); !l.empty()) {
      out.push_back("Corvane Add-in Programs: ");
      out.insert(out.end(), l.begin(), l.end());
    }
  }
  if (win) {
    if (Lines l = listing({".frx"}); !l.empty()) {
      out.push_back("Corvane Add-in Reports: ");
      out.insert(out.end(), l.begin(), l.end());
    }
  }
  return out;
}

StartResult Startup::run() {
  Set_Environment(session_);
  // The value "R" is tested here and again below, where it ends the start if the main program is
  // not running.
  p_.mspecrebuild = settings_.get("Vy-Link", "Started", "F", "ini") == "R";
  if (!key_files()) return StartResult::Refused;

  p_.stack.push("VYCOMM_PRG");
  p_.commgroup = get_vycomm_group(settings_, p_.identity);
  const std::string& g = p_.commgroup;
  // The comma operator shows the message, drops the false of `refuse` and returns Refused. The
  // same form is used for the refusals below.
  if (file_exists(p_.progdir, "VYSHDOWN.RUN")) return refuse(11105, {"CORVANE-COMM."}, "CORVANE-COMM Warning"), StartResult::Refused;
  if (g.empty()) return refuse(230, {"CORVANE-COMM", GetMasterUser(settings_)}, kTitle), StartResult::Refused;

  auto held = create_held(p_.datadir, instance_marker_name(g));
  // The descriptor number is stored, or -1 when the marker could not be created, before the
  // failure is acted on.
  settings_.set("Vy-Comm", "Instance File", held ? std::to_string(held->fd()) : std::string("-1"));
  if (!held) return refuse(10004, {g == "0" ? std::string() : " #" + g}, kTitle), StartResult::Refused;
  // The marker moves into the member so that it stays held after `run` returns; `exit_code` closes
  // it.
  marker_ = std::move(*held);

  // "0" stands for no recorded copy, and `exit_code` writes it back. Another value counts only if
  // `active_copy` confirms it, so a handle left by a crash does not block the start.
  const std::string handle = settings_.get("Vy-Comm", "Corvane COMM Handle", "0");
  if (handle != "0" && services_.active_copy(handle))
    return refuse(209, {"", "CORVANE-COMM"}, "CORVANE Error"), StartResult::Refused;
  if (!chk4access("-COMM")) return StartResult::Refused;
  if (!OkToRun(p_.datadir)) return refuse(10001, {"CORVANE-COMM"}, kTitle), StartResult::Refused;

  bool install = flag_t(settings_.get("VyCommon", "RunInstall", "F", "ini"));
  std::string argument;
  const std::string link_started = settings_.get("Vy-Link", "Started", "F", "ini");
  // Group 0 writes the flag; while group 0 runs, it says nothing about this group's last end.
  const bool comm_started =
      flag_t(settings_.get("VyComm", "Started", "F", "ini")) && (g == "0" || !VyComm_IsRunning(p_.datadir, "0"));
  // A started flag that is still set while the main program is not running means that the last run
  // did not end properly.
  if (!CORVANE_IsRunning(p_.datadir) && (link_started == "T" || link_started == "R" || comm_started)) {
    if (link_started == "R") return StartResult::Refused;
    const int answer = ask_message(g == "0" ? 213 : 214, {"CORVANE-COMM"}, "stop", {"Continue", "Exit"});
    // Only answer 1 in group 0 gets past this point. The "/R" set next then forces the hand-over
    // even if the table check finds nothing to do.
    if (answer != 1 || g != "0") return StartResult::Refused;
    argument = "/R";
  }

  const bool tables_here = file_exists(p_.datadir, "poll.dbf") && file_exists(p_.datadir, "poll.cdx") &&
                           file_exists(p_.datadir, "usertbl.dbf");
  // With an installation already pending and the three files in place, the check is skipped, since
  // the hand-over follows anyway. If one of them is missing, the check runs in spite of the flag.
  if (!(install && tables_here) && !table_check(install, argument)) return StartResult::Refused;
  if ((install || argument == "/R") && hand_over(argument)) return StartResult::Refused;

  log_.append(start_block(p_, p_.clock->now(), addin_lines()));
  if (g == "0") settings_.set("VyComm", "Started", "T", {}, "ini");
  const bool show_about = settings_.get("VyCommon", "VyCommShowAbout", "TRUE") == "TRUE";
  if (!services_.sign_on()) return StartResult::Refused;
  p_.lcadd_dict.clear();
  services_.clear_edit_locks();
  services_.bind_screen_print();
  if (!services_.create_engine()) {
    // Without its engine the program would hold its marker and do nothing: end it properly.
    ask_message(10250, {}, "stop", {"Ok"}, kTitle);
    // By now the start block is written and group 0 has set its started flag; the shut-down clears
    // the flag and adds the matching stop block.
    exit_code();
    return StartResult::Refused;
  }
  // The statistics bar belongs to the engine, so it can be restored only after the engine exists.
  restore_stats();
  settings_.set("Vy-Comm", "Corvane COMM Handle", services_.window_handle());
  if (show_about) services_.about();
  services_.open_service();
  p_.ploadinglink = false;
  return StartResult::Running;
}

void Startup::restore_stats() {
  const std::string g = p_.commgroup == "0" ? std::string() : p_.commgroup;
  // Sets the opposite of the stored state because `ErrStats` toggles. A stored "T" gives false
  // here, `ErrStats` flips it to true, shows the bar and stores "T" again. Group 0 uses the key
  // "Show Stats", group 3 "Show Stats3".
  stats_on_ = settings_.get("VyComm", "Show Stats" + g, "T", "ini") != "T";
  ErrStats();
  Log2Hist();
}

void Startup::ErrStats() {
  const std::string g = p_.commgroup == "0" ? std::string() : p_.commgroup;
  stats_on_ = !stats_on_;
  services_.stats_bar(stats_on_, stats_on_ ? settings_.get("VyComm", "Show Stats Unit" + g, "Unit 1", "ini") : "");
  services_.mark_menu("Comm Stats", stats_on_);
  settings_.set("VyComm", "Show Stats" + g, stats_on_ ? "T" : "F", {}, "ini");
}

void Startup::Log2Hist() {
  Routine r(p_.stack, "LOG2HIST");
  ErrorFlag bar(p_, "mbardefined", 1);
  services_.mark_menu("Log to History", true);
  settings_.set("VyComm", "Log to History", "T", {}, "ini");
}

void Startup::VyClose() {
  services_.notice(p_.mqelsysname + "-COMM is shutting down.");
  exit_code();
}

void Startup::exit_code() {
  if (exited_) return;
  // Set before the first step, so that a call arriving while the steps run returns at once.
  exited_ = true;
  Routine r(p_.stack, "EXITCODE");
  p_.exiting = true;
  // Each step runs even when one before it failed.
  auto step = [this](int line, const char* what, const std::function<void()>& f) {
    try {
      // A table-engine error that gets through the guard is dropped here and the next step still
      // runs. Exceptions of other types are not caught.
      settings::guarded(guard_, line, what, f);
    } catch (const XbaseError&) {
    }
  };
  step(__LINE__, "unbind", [&] { services_.unbind(); });
  if (!p_.mdiskfull) step(__LINE__, "close windows", [&] { services_.close_windows(); });
  marker_.close();
  step(__LINE__, "Started", [&] {
    if (p_.commgroup == "0") settings_.set("VyComm", "Started", "F", {}, "ini");
    settings_.set("Vy-Comm", "Corvane COMM Handle", "0");
  });
  // With a full disk neither the windows are closed nor the stop block written, but the marker and
  // the started flags are still dealt with.
  if (!p_.mdiskfull) step(__LINE__, "stop block", [&] { log_.append(stop_block(p_, p_.clock->now())); });
}

}  // namespace vy::frame
