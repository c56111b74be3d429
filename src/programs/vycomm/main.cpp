// VyComm: the communications program. Wires the frame together: program-wide values,
// settings, tables, messages, the error handler, the start-up, the engine and the shut-down.
//
// After the start-up the engine ticks in the event loop: in its window when a display
// exists, hidden otherwise. The system's shutdown signal (SIGTERM, SIGINT, SIGHUP) ends the
// loop and runs `VyClose`; releasing the window (its menu's Exit, closing it) ends it too.
// In a hidden or scripted run (no display, or VYCOMM_ANSWERS set) questions go to stderr as
// lines "VYCOMM-MESSAGE #<number> <title>: <text>" (number 00000 for a ready text);
// VYCOMM_ANSWERS (comma list of button numbers) answers them, 1 when the list is used up.
// With a display they are the suite's message boxes. Notices go to stderr as
// "VYCOMM-NOTICE <text>", and each statement the error handler runs again as
// "VYCOMM-RETRY <code> <routine> <line> <statement> try <n>".
// Exit status: 0 after a stop asked for, 1 when the start was refused or the error handler
// ended the run (a full disk among others), 3 when the handler ended it at once.
#include <signal.h>
#include <spawn.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>

#include "enginehost.h"
#include "frame/breakin.h"
#include "frame/errhand.h"
#include "frame/folder.h"
#include "frame/handlerenv.h"
#include "frame/ids.h"
#include "frame/links.h"
#include "frame/messages.h"
#include "frame/prompt.h"
#include "frame/startup.h"
#include "frame/statedump.h"
#include "frame/tables.h"
#include "frame/timeutil.h"
#include "frame/userup.h"
#include "settings/instver4.h"
#include "settings/keytables.h"
#include "ui/env.h"
#include "ui/messagebox.h"
#include "ui/printersetup.h"
#include "ui/progress.h"
#include "ui/screenprint.h"
#include "ui/windowobjects.h"

extern char** environ;

namespace {

using namespace vy;
using namespace vy::frame;

// The table checks' view of the program: the step-log switch, Error.txt, the start-up box
// and, with a display, the start-up progress window.
class CheckFrame : public settings::InstverFrame {
 public:
  CheckFrame(Program& p, Settings& s, bool display) : p_(p), s_(s), display_(display) {}
  bool stepLogOn() override { return s_.get("VyCommon", "List INSTVER4 Status", "F", "ini") == "T"; }
  void stepLogOff() override { s_.set("VyCommon", "List INSTVER4 Status", "F", {}, "ini"); }
  void log(const std::string& line) override { ErrorLog(p_.datadir).append({line}); }
  void message(int number) override { ask_message(number, {}, "stop", {"Ok"}); }
  void progress(int message) override {
    if (!display_) return;
    window_ = std::make_unique<ui::startupprocessing>(message);
    window_->show();
    QApplication::processEvents();
  }
  void progressDone() override { window_.reset(); }

 private:
  Program& p_;
  Settings& s_;
  bool display_;
  std::unique_ptr<ui::startupprocessing> window_;
};

class Services : public StartupServices {
 public:
  Services(Program& p, Settings& s, table::Session& session, vycomm_program::EngineHost& host, bool display)
      : p_(p), s_(s), session_(session), check_frame_(p, s, display), host_(host) {}
  bool create_engine() override {
    if (!host_.create_engine()) return false;
    // The sleep and the nightly pack sign the engine off and on again.
    host_.jobs.add("closeusertbl", [this](link::vycomm&, const link::JobArgs&) {
      if (user_) user_->closeusertbl();
      return true;
    });
    host_.jobs.add("signon", [this](link::vycomm&, const link::JobArgs&) { return !user_ || user_->Init(); });
    return true;
  }
  void open_service() override {
    // Another program of this user serves the name already (a second data folder).
    if (!host_.open_service())
      notice("The local service VYCOMM/DO could not be opened: " + host_.service_failure() + ".");
  }
  void stats_bar(bool shown, const std::string& unit) override { host_.stats_bar(shown, unit); }
  void mark_menu(const std::string& entry, bool checked) override { host_.mark_menu(entry, checked); }
  void bind_screen_print() override { host_.bind_screen_print(); }
  void unbind() override { host_.unbind(); }
  void about() override { host_.about(); }
  void close_windows() override { host_.close_windows(); }
  int instver4(std::string& file) override {
    Routine routine(p_.stack, "INSTVER4");
    ErrorFlag mtableok(p_, "mtableok", 1), mindexok(p_, "mindexok", 1), mcolumnok(p_, "mcolumnok", 1),
        mnoaccess(p_, "mnoaccess", 0);
    settings::InstverEnv env;
    env.guard = guard;
    env.dataDir = p_.datadir;
    env.version = {p_.mstdver, p_.mcver, p_.mvarver, p_.mstddate};
    env.identity = p_.identity;
    env.frame = &check_frame_;
    env.keyTable = [this](const std::string& table, const settings::FieldList& fields, std::string& text) {
      settings::KeyTablesEnv keys;
      keys.dataDir = p_.datadir;
      keys.systemName = p_.mqelsysname;
      keys.hash = [](double n, double x, double y, double t, double xr, double yr) { return hash(n, x, y, t, xr, yr); };
      keys.uniqueidno = [this](table::Session& s, const std::string& type) { return uniqueidno(p_, s, type); };
      keys.guard = guard;
      const settings::KeyTableResult r = settings::checkKeyTable(table, fields, keys);
      text = r.file;
      return r.code;
    };
    return settings::instver4(env, file);
  }
  bool start_main_program(const std::string& argument, std::string& why) override {
    // A configured absolute path, never a name looked up in the shared data folder.
    const std::string path = s_.get("Vy_Comm", "MainProgram", p_.progdir + "vylink", "ini");
    if (path.empty() || path[0] != '/') {
      why = "The main program path is not absolute: " + path + ".";
      return false;
    }
    if (::access(path.c_str(), X_OK) != 0) {
      why = "The main program " + path + " is not there.";
      return false;
    }
    std::string arg = argument;
    char* argv[] = {const_cast<char*>(path.c_str()), arg.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) == 0) return true;
    why = "The main program " + path + " could not be started.";
    return false;
  }
  void notice(const std::string& text) override { std::cerr << "VYCOMM-NOTICE " << text << std::endl; }
  // Signed on for the life of the program; signs off when the services go.
  bool sign_on() override {
    user_ = std::make_unique<UserUp>(p_, s_, session_, 'C');
    return user_->ok2continue();
  }
  void clear_edit_locks() override { Clear_Edit_Locks(p_, session_); }
  settings::InstverFrame* check_frame() override { return &check_frame_; }
  // The live token of the engine stands for its window's handle.
  std::string window_handle() override { return live_token(ui::engine_title(p_)); }
  bool active_copy(const std::string& handle) override {
    return chkforactivecopy(p_.mqelsysname + "-COMM", "VYCOMM", handle);
  }

  settings::StatementGuard* guard = nullptr;  // the error handler, once it exists

 private:
  Program& p_;
  Settings& s_;
  table::Session& session_;
  CheckFrame check_frame_;
  std::unique_ptr<UserUp> user_;
  vycomm_program::EngineHost& host_;
};

// The handler's view of this program: its windows, the engine (whose hidden run takes the
// handler's messages on its list), and the trace of its retries.
class Env : public ui::WindowEnv {
 public:
  Env(Program& p, Settings& s, table::Session& session, ErrorLog& log, const vycomm_program::EngineHost& host,
      const ui::WindowObjects& windows)
      : WindowEnv(p, s, session, log, windows), host_(host) {}
  bool engine_window_up() override { return host_.window_up(); }
  // The engine's run type counts while the engine's window is the current one.
  std::string run_type() override {
    return host_.engine && output_window() == "VYCOMM" ? host_.engine->comm_run_type : std::string();
  }
  void engine_message(const std::string& text, int) override {
    if (host_.engine) host_.engine->display_message("Warning", text);
  }
  void retrying(const ErrorEvent& e, int tries) override {
    std::cerr << "VYCOMM-RETRY " << e.code << " " << e.routine << " " << e.line << " " << e.statement << " try " << tries
              << std::endl;
  }

 private:
  const vycomm_program::EngineHost& host_;
};

std::string exe_path() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}


}  // namespace

int main(int argc, char** argv) {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, s);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  const bool display = ui::choose_display();
  QApplication app(argc, argv);

  Program p;
  for (int i = 0; i < argc; ++i) p.mcommandline += (i ? " " : "") + std::string(argv[i]);
  const std::string exe = exe_path();
  p.progdir = with_slash(std::filesystem::path(exe).parent_path().string());
  p.datadir = with_slash(std::filesystem::current_path().string());
  p.identity = machine_identity();
  p.mstdver = version_text(VY_VERSION);
  p.mvarver = VY_VARIANT;
  p.mstddate = file_stamp(exe);
  if (const char* phone = std::getenv("VYCOMM_PHONE")) p.mqelphone = phone;
  p.stack.push("VYCOMM");

  LinePrompt console("VYCOMM", "VYCOMM_ANSWERS");
  ui::DesktopPrompt desktop;
  const bool scripted = std::getenv("VYCOMM_ANSWERS") != nullptr;
  PromptScope prompt_scope(display && !scripted ? static_cast<Prompt&>(desktop) : console);
  Settings settings;
  ui::env().program = &p;
  ui::env().settings = &settings;
  table::Session session;
  MessageTables messages(session, p.datadir, settings.language, settings.customcaptions, p.mqelsysname, p.mqelphone);
  vycomm_program::EngineHost host(p, settings, session, display);
  Services services(p, settings, session, host, display);
  watch_links(p, [&services](const std::string& text) { services.notice(text); });
  Startup startup(p, settings, session, services);
  const vycomm_program::EngineObjects windows(host);
  Env env(p, settings, session, startup.log(), host, windows);
  env.printer = [] { return ui::printer_ready(); };
  ErrorHandler handler(p, startup.log(), env);
  HandlerGuard guard(handler, p);
  services.guard = &guard;
  startup.set_guard(&guard);
  messages.install(handler, p);
  host.set_hooks({&handler, [&] { startup.ErrStats(); },
                  [&] {
                    if (KeyBreakIn(p, startup.log(), env) == BreakIn::Stop) host.stop();
                  },
                  scripted});

  // The shutdown signal ends the event loop like a close of the window; an open box takes
  // its cancel answer, so that a service manager or a logout is never kept waiting.
  const int sigfd = ::signalfd(-1, &set, SFD_CLOEXEC);
  bool signalled = false;
  QSocketNotifier on_signal(sigfd, QSocketNotifier::Read);
  QObject::connect(&on_signal, &QSocketNotifier::activated, [&] {
    signalfd_siginfo info{};
    if (::read(sigfd, &info, sizeof info) > 0) signalled = true;
    host.stop();
    ui::close_open_boxes();
  });

  bool running = false;
  bool quit = false;
  const RunEnd end = run_main(handler, p, [&] {
    running = startup.run() == StartResult::Running;
    if (!running) return;
    quit = host.run();
    if (!quit && signalled) startup.VyClose();
  });
  if (end == RunEnd::Quit || quit) return 3;
  if (end == RunEnd::Normal && !running) return 1;
  // The exit routine's own failures are logged and passed over; it goes on with its next step.
  run_main(handler, p, [&] { startup.exit_code(); });
  // A run the error handler ended (a full disk, say) is no success to a supervisor.
  return end == RunEnd::Normal && !host.ended() ? 0 : 1;
}
