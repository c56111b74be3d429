// Start-up and shut-down of the communications program.
//
// `Startup::run` takes the steps in their fixed order: folders, table settings, version
// texts, key files, vywin.ini, comm group, shutdown marker, instance marker, running copy,
// write access, system lock, unclean previous shut-down, table check and hand-over to the
// main program, start block, sign-on, engine, about box, service. A failed check shows its
// numbered message and ends the start without a stop block. Steps that belong to later work
// go through `StartupServices`, whose defaults do nothing. `exit_code` is the shut-down.
#pragma once

#include <optional>
#include <string>

#include "frame/errorlog.h"
#include "frame/markers.h"
#include "frame/program.h"
#include "platform/table/session.h"
#include "settings/guard.h"
#include "settings/instver4.h"
#include "settings/settings.h"

namespace vy::frame {

class StartupServices {
 public:
  virtual ~StartupServices() = default;
  // The table version and structure check: its code, and the file it names in `file`.
  virtual int instver4(std::string& /*file*/) { return 0; }
  // What the table checks show and log through (none: nothing).
  virtual settings::InstverFrame* check_frame() { return nullptr; }
  virtual bool sign_on() { return true; }  // false: the program may not continue
  virtual void clear_edit_locks() {}
  virtual void bind_screen_print() {}
  virtual bool create_engine() { return true; }
  // The engine's statistics bar: shown with `unit` in its first panel, or hidden with its
  // counters cleared; the menu mark of "Comm Stats" follows it.
  virtual void stats_bar(bool /*shown*/, const std::string& /*unit*/) {}
  virtual void mark_menu(const std::string& /*entry*/, bool /*checked*/) {}
  virtual void notice(const std::string& /*text*/) {}  // a transient notice
  virtual void unbind() {}  // the shutdown handler and the hot keys (Ctrl+B, Ctrl+P)
  virtual void about() {}
  virtual void open_service() {}
  virtual bool active_copy(const std::string& /*handle*/) { return false; }
  virtual std::string window_handle() { return "0"; }
  virtual void close_windows() {}
  // Starts the main program (configured absolute path, argument vector); false on failure,
  // with `why` saying what is missing.
  virtual bool start_main_program(const std::string& argument, std::string& why) = 0;
};

enum class StartResult { Running, Refused };

class Startup {
 public:
  Startup(Program& p, Settings& settings, table::Session& session, StartupServices& services)
      : p_(p), settings_(settings), session_(session), services_(services), log_(p.datadir) {}

  StartResult run();
  // The shut-down: closes the marker, clears the started flags, writes the stop block.
  // Runs once; a later call does nothing.
  void exit_code();
  // `VyClose`: the operating system's shutdown or a close from outside.
  void VyClose();
  // Step 27: the statistics bar as it was stored, and history logging on.
  void restore_stats();
  // `ErrStats`: toggles the statistics bar (the "Comm Stats" menu entry); `Log2Hist`.
  void ErrStats();
  void Log2Hist();
  bool stats_on() const { return stats_on_; }
  ErrorLog& log() { return log_; }
  // The error handler for the shut-down's steps: a failing step is logged and the next runs.
  void set_guard(settings::StatementGuard* guard) { guard_ = guard; }

 private:
  bool refuse(int message, const std::vector<std::string>& params, const std::string& title);
  bool key_files();
  // True when the start ends here: the main program took over, or refused to.
  bool hand_over(const std::string& argument);
  bool chk4access(const std::string& suffix);
  bool table_check(bool& install, std::string& argument);
  int instcust(std::string& file);
  Lines addin_lines() const;

  Program& p_;
  Settings& settings_;
  table::Session& session_;
  StartupServices& services_;
  ErrorLog log_;
  HeldFile marker_;
  settings::StatementGuard* guard_ = nullptr;
  bool stats_on_ = false;
  bool exited_ = false;
};

// "4.2.15" gives "4.2.015"; a text without a second dot stays as it is.
std::string version_text(const std::string& file_version);
// Table-engine settings for the whole run: deleted rows hidden, exact comparison, a short
// bounded lock wait (the error handler retries beyond it), years 80-99 as 19xx.
void Set_Environment(table::Session& session);

}  // namespace vy::frame
