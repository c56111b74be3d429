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
// "VYCOMM-NOTICE <text>".
#include <signal.h>
#include <spawn.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "enginehost.h"
#include "frame/breakin.h"
#include "frame/errhand.h"
#include "frame/folder.h"
#include "frame/ids.h"
#include "frame/messages.h"
#include "frame/prompt.h"
#include "frame/startup.h"
#include "frame/tables.h"
#include "frame/statedump.h"
#include "frame/timeutil.h"
#include "settings/instver4.h"
#include "settings/keytables.h"
#include "ui/env.h"
#include "ui/messagebox.h"

extern char** environ;

namespace {

using namespace vy;
using namespace vy::frame;

class ConsolePrompt : public Prompt {
 public:
  ConsolePrompt() {
    if (const char* a = std::getenv("VYCOMM_ANSWERS")) {
      std::stringstream in(a);
      for (std::string n; std::getline(in, n, ',');) answers_.push_back(std::atoi(n.c_str()));
    }
  }
  int ask(const Question& q) override {
    std::string text = q.text();
    for (char& c : text)
      if (c == '\r' || c == '\n') c = ' ';
    std::cerr << "VYCOMM-MESSAGE #" << message_number_text(q.number()) << " " << q.title << ": " << text << std::endl;
    if (answers_.empty()) return 1;
    const int a = answers_.front();
    answers_.pop_front();
    return a;
  }

 private:
  std::deque<int> answers_;
};

// The table check's view of the program: the step-log switch, Error.txt and the start-up box.
class CheckFrame : public settings::InstverFrame {
 public:
  CheckFrame(Program& p, Settings& s) : p_(p), s_(s) {}
  bool stepLogOn() override { return s_.get("VyCommon", "List INSTVER4 Status", "F", "ini") == "T"; }
  void stepLogOff() override { s_.set("VyCommon", "List INSTVER4 Status", "F", {}, "ini"); }
  void log(const std::string& line) override { ErrorLog(p_.datadir).append({line}); }
  void message(int number) override { ask_message(number, {}, "stop", {"Ok"}); }

 private:
  Program& p_;
  Settings& s_;
};

class Services : public StartupServices {
 public:
  Services(Program& p, Settings& s, vycomm_program::EngineHost& host)
      : p_(p), s_(s), check_frame_(p, s), host_(host) {}
  bool create_engine() override { return host_.create_engine(); }
  void stats_bar(bool shown, const std::string& unit) override { host_.stats_bar(shown, unit); }
  void mark_menu(const std::string& entry, bool checked) override { host_.mark_menu(entry, checked); }
  void bind_screen_print() override { host_.bind_screen_print(); }
  void unbind() override { host_.unbind(); }
  void about() override { host_.about(); }
  void close_windows() override { host_.close_windows(); }
  int instver4(std::string& file) override {
    settings::InstverEnv env;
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
      const settings::KeyTableResult r = settings::checkKeyTable(table, fields, keys);
      text = r.file;
      return r.code;
    };
    return settings::instver4(env, file);
  }
  bool start_main_program(const std::string& argument) override {
    // A configured absolute path, never a name looked up in the shared data folder.
    const std::string path = s_.get("Vy_Comm", "MainProgram", p_.progdir + "vylink", "ini");
    if (path.empty() || path[0] != '/') {
      std::cerr << "vycomm: main program path is not absolute: " << path << std::endl;
      return false;
    }
    std::string arg = argument;
    char* argv[] = {const_cast<char*>(path.c_str()), arg.data(), nullptr};
    pid_t pid = 0;
    return ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) == 0;
  }
  void notice(const std::string& text) override { std::cerr << "VYCOMM-NOTICE " << text << std::endl; }

 private:
  Program& p_;
  Settings& s_;
  CheckFrame check_frame_;
  vycomm_program::EngineHost& host_;
};

class Env : public HandlerEnv {
 public:
  Env(Program& p, table::Session& s, ErrorLog& log) : p_(p), s_(s), log_(log) {}
  std::string current_alias() override { return s_.current() ? s_.current()->alias() : std::string(); }
  ErrorReport table_state() override {
    ErrorReport r;
    r.current_folder = std::filesystem::current_path().string();
    if (table::WorkArea* wa = s_.current()) {
      r.alias = wa->alias();
      r.table_file = wa->table().path();
      r.order = wa->order();
    }
    return r;
  }
  bool record_overflows() override {
    if (!s_.current() || s_.current()->eof()) return false;
    const FieldList fields = s_.current()->table().fields();
    return CheckAValFlow(s_, fields, fields.size());
  }
  bool file_exists(const std::string& path) override { return std::filesystem::exists(path); }
  void dump(const ErrorEvent& e, bool overflow, bool force, bool poll) override {
    log_.append(errcomm(p_, s_, {e.code, overflow, force, e.routine, poll}));
  }

 private:
  Program& p_;
  table::Session& s_;
  ErrorLog& log_;
};

std::string exe_path() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

std::string file_stamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  char buf[32];
  std::tm tm{};
  ::localtime_r(&st.st_mtime, &tm);
  std::strftime(buf, sizeof buf, "%m/%d/%Y %H:%M:%S", &tm);
  return buf;
}


}  // namespace

int main(int argc, char** argv) {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, s);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  const bool display = vycomm_program::choose_display();
  QApplication app(argc, argv);

  Program p;
  for (int i = 0; i < argc; ++i) p.mcommandline += (i ? " " : "") + std::string(argv[i]);
  const std::string exe = exe_path();
  p.progdir = with_slash(std::filesystem::path(exe).parent_path().string());
  p.datadir = with_slash(std::filesystem::current_path().string());
  p.identity = machine_identity();
  p.mstdver = version_text(VY_VERSION);
  p.mstddate = file_stamp(exe);
  if (const char* phone = std::getenv("VYCOMM_PHONE")) p.mqelphone = phone;
  p.stack.push("VYCOMM");

  ConsolePrompt console;
  ui::DesktopPrompt desktop;
  const bool scripted = std::getenv("VYCOMM_ANSWERS") != nullptr;
  PromptScope prompt_scope(display && !scripted ? static_cast<Prompt&>(desktop) : console);
  Settings settings;
  ui::env().program = &p;
  ui::env().settings = &settings;
  table::Session session;
  MessageTables messages(session, p.datadir, settings.language, settings.customcaptions, p.mqelsysname, p.mqelphone);
  messages.install();
  vycomm_program::EngineHost host(p, settings, session, display);
  Services services(p, settings, host);
  Startup startup(p, settings, session, services);
  Env env(p, session, startup.log());
  ErrorHandler handler(p, startup.log(), env);
  host.set_hooks({&handler, [&] { startup.ErrStats(); },
                  [&] {
                    if (KeyBreakIn(p, startup.log(), env) == BreakIn::Stop) host.stop();
                  }});

  // The shutdown signal ends the event loop like a close of the window.
  const int sigfd = ::signalfd(-1, &set, SFD_CLOEXEC);
  bool signalled = false;
  QSocketNotifier on_signal(sigfd, QSocketNotifier::Read);
  QObject::connect(&on_signal, &QSocketNotifier::activated, [&] {
    signalfd_siginfo info{};
    if (::read(sigfd, &info, sizeof info) > 0) signalled = true;
    host.stop();
  });

  try {
    bool running = false;
    guarded(handler, p, 0, "startup", [&] { running = startup.run() == StartResult::Running; });
    if (!running) return 1;
    if (host.run()) return 3;
    if (signalled) {
      startup.VyClose();
    }
  } catch (const RunEnds& end) {
    if (end.quit) return 3;
  }
  startup.exit_code();
  return 0;
}
