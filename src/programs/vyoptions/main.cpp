// VyOptions: the table maintenance program of the suite, on the same frame, settings and base
// forms as VyComm. With a display it shows its window, from which each maintenance routine
// starts; a rebuild asked for there runs in the exit routine once the window is gone.
//
// Scripted maintenance runs hidden:
//   vyoptions --check     the table header check; exit 0 all sound, 2 damaged headers or
//                         indexes found (the indexes made anew), 1 not done
//   vyoptions --rebuild   header check, rebuild and pack; exit 0 rebuilt, 2 partly or
//                         refused over damaged headers, 1 not run or stopped by a full disk
//   vyoptions --edit T    the editor of table T driven by commands on standard input
//                         (programs/vyoptions/editrun.h); exit 0, 1 when it did not open
//   vyoptions --editor T  the window, with the editor of table T open
//   vyoptions --form F    the window, with the order form F open (programs/vyoptions/forms.h)
// Each prints one line "VYOPTIONS-RESULT <what>: <outcome>" on standard output. Hidden or
// scripted (VYOPTIONS_ANSWERS set), questions go to standard error as lines
// "VYOPTIONS-MESSAGE #<number> <title>: <text>", answered from VYOPTIONS_ANSWERS.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "frame/errhand.h"
#include "frame/folder.h"
#include "frame/handlerenv.h"
#include "frame/links.h"
#include "frame/messages.h"
#include "frame/prompt.h"
#include "frame/startup.h"
#include "frame/timeutil.h"
#include "frame/userup.h"
#include "maintenance/exitcode.h"
#include "maintenance/headercheck.h"
#include "programs/vyoptions/editrun.h"
#include "programs/vyoptions/forms.h"
#include "programs/vyoptions/optionswindow.h"
#include "ui/env.h"
#include "ui/messagebox.h"
#include "ui/screenprint.h"
#include "ui/windowobjects.h"

namespace {

using namespace vy;

enum class Mode { Window, Check, Rebuild, Edit };

// The table after --edit or --editor ("" when none).
std::string table_arg(int argc, char** argv, const char* option) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == option) return argv[i + 1];
  return {};
}

Mode mode_of(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--check") return Mode::Check;
    if (a == "--rebuild") return Mode::Rebuild;
    if (a == "--edit") return Mode::Edit;
  }
  return Mode::Window;
}

std::string exe_path() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

class Windows : public maintenance::ExitHost {
 public:
  void release_windows(bool) override { delete window.data(); }
  void sign_off() override { user.reset(); }
  QPointer<vyoptions::optionswindow> window;
  std::unique_ptr<frame::UserUp> user;
};

int exit_status(Mode mode, const maintenance::ExitResult& r, int checked, const maintenance::HeaderCounts& counts) {
  using Ran = maintenance::RebuildOutcome::Ran;
  if (mode == Mode::Check && !counts.disk_full.empty()) {
    std::cout << "VYOPTIONS-RESULT check: stopped, the disk is full: " << counts.disk_full << std::endl;
    return 1;
  }
  if (mode == Mode::Check) {
    std::cout << "VYOPTIONS-RESULT check: "
              << (checked < 0 ? "not done"
                              : std::to_string(checked) + " damaged, " + std::to_string(counts.reindexed) +
                                    " indexes made anew")
              << std::endl;
    return checked < 0 ? 1 : checked > 0 || counts.reindexed > 0 ? 2 : 0;
  }
  if (mode == Mode::Edit) return checked;
  if (mode == Mode::Rebuild) {
    std::cout << "VYOPTIONS-RESULT rebuild: " << r.rebuild.stop_line() << std::endl;
    std::cout << "VYOPTIONS-RESULT history: " << r.rebuild.history_converted << " converted, "
              << r.rebuild.history_skipped << " skipped" << std::endl;
    if (!r.rebuild.disk_full.empty()) return 1;
    return r.rebuild.ran == Ran::Fully ? 0 : r.rebuild.ran == Ran::Partly || r.mfilescorrupt > 0 ? 2 : 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Mode mode = mode_of(argc, argv);
  // A window run turns the shutdown signal into a close of its window; a scripted run ends
  // at the signal (the dictionary build is safe against that).
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, s);
  if (mode == Mode::Window) pthread_sigmask(SIG_BLOCK, &set, nullptr);
  const bool display = ui::choose_display();
  QApplication app(argc, argv);

  frame::Program p;
  for (int i = 0; i < argc; ++i) p.mcommandline += (i ? " " : "") + std::string(argv[i]);
  const std::string exe = exe_path();
  p.progdir = frame::with_slash(std::filesystem::path(exe).parent_path().string());
  p.datadir = frame::with_slash(std::filesystem::current_path().string());
  p.identity = frame::machine_identity();
  p.mstdver = frame::version_text(VY_VERSION);
  p.mvarver = VY_VARIANT;
  p.mstddate = file_stamp(exe);
  p.stack.push("VYOPTIONS");

  frame::LinePrompt console("VYOPTIONS", "VYOPTIONS_ANSWERS");
  ui::DesktopPrompt desktop;
  const bool operator_present = display && mode == Mode::Window && !std::getenv("VYOPTIONS_ANSWERS");
  frame::PromptScope prompt_scope(operator_present ? static_cast<frame::Prompt&>(desktop) : console);
  Settings settings;
  ui::env().program = &p;
  ui::env().settings = &settings;
  table::Session session;
  frame::Set_Environment(session);
  frame::MessageTables messages(session, p.datadir, settings.language, settings.customcaptions, p.mqelsysname,
                                p.mqelphone);
  frame::watch_links(p, [](const std::string& text) { std::cerr << "VYOPTIONS-NOTICE " << text << std::endl; });
  frame::ErrorLog log(p.datadir);
  const ui::WindowObjects windows_seen;
  ui::WindowEnv handler_env(p, settings, session, log, windows_seen);
  frame::ErrorHandler handler(p, log, handler_env);
  messages.install(handler, p);

  vyoptions::WindowProgress progress;
  maintenance::Env env{p, settings, session, operator_present ? &progress : nullptr};
  Windows windows;
  std::unique_ptr<frame::UserUp>& user = windows.user;
  int checked = -1;
  maintenance::HeaderCounts counts;

  // The shutdown signal closes the window, so the exit routine runs as after File > Exit.
  std::unique_ptr<QSocketNotifier> on_signal;
  if (mode == Mode::Window) {
    const int sigfd = ::signalfd(-1, &set, SFD_CLOEXEC);
    on_signal = std::make_unique<QSocketNotifier>(sigfd, QSocketNotifier::Read);
    QObject::connect(on_signal.get(), &QSocketNotifier::activated, [&windows, sigfd] {
      signalfd_siginfo info{};
      if (::read(sigfd, &info, sizeof info) <= 0 || !windows.window) return;
      // An open question (an editor's, say) answers its cancel button first, so the window
      // goes once the code that asked has returned.
      ui::close_open_boxes();
      QTimer::singleShot(100, windows.window, [&windows] { if (windows.window) windows.window->close(); });
    });
  }

  bool signed_on = false;
  const frame::RunEnd end = frame::run_main(handler, p, [&] {
    user = std::make_unique<frame::UserUp>(p, settings, session, 'L');
    signed_on = user->ok2continue();
    if (!signed_on) return;
    switch (mode) {
      case Mode::Check: checked = maintenance::CheckHeader(env, false, false, &counts); break;
      case Mode::Rebuild: p.mbuild_idx = true; break;
      case Mode::Edit: checked = vyoptions::run_editor_script(env, table_arg(argc, argv, "--edit"), std::cin, std::cout); break;
      case Mode::Window: {
        // Ctrl+P prints the program's window, as in the communications program.
        const std::unique_ptr<QObject> screen_print(ui::bind_screen_print());
        windows.window = new vyoptions::optionswindow(env);
        if (const std::string t = table_arg(argc, argv, "--editor"); !t.empty()) windows.window->edit_table(t);
        if (const std::string f = table_arg(argc, argv, "--form"); !f.empty() && !vyoptions::open_form(env, f, windows.window))
          std::cerr << "VYOPTIONS-NOTICE No form " << f << "." << std::endl;
        windows.window->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(windows.window, &QObject::destroyed, &app, &QApplication::quit);
        windows.window->show();
        app.exec();
        break;
      }
    }
  });
  if (end == frame::RunEnd::Quit) return 3;
  if (!signed_on && end == frame::RunEnd::Normal) return 1;
  maintenance::ExitResult result;
  frame::run_main(handler, p, [&] { result = maintenance::exitcode(env, windows, nullptr); });
  return end == frame::RunEnd::Normal ? exit_status(mode, result, checked, counts) : 1;
}
