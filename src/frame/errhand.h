// The global error handler: one decision per failure a routine does not handle in place.
//
// From the error code, the failing routine's name (by containment) and the error flags
// declared now, `handle` picks continue (the step is abandoned; a flag may be set), retry
// (the step runs again; lock, access and memo errors 250 ms apart up to 500 times, read errors
// 100), log (counted, an error block and state dump written, a numbered message shown) or an
// ending of the run. In the communications program every logged error ends the run except
// numeric overflow and invalid path, which end it at the fifth logged error.
//
// `guarded` is how code runs a step under the handler: a thrown XbaseError is handed over and
// the step retried or abandoned; an ending throws `RunEnds` to the top-level boundary,
// `run_main`, which also hands over whatever no step caught, so nothing thrown leaves it.
// A failure of the handler's own work is handled again under "ERRHAND"; one that keeps
// failing gets the fixed system-error text, a plain error block and the end.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "frame/errorlog.h"
#include "frame/program.h"
#include "frame/texts.h"
#include "platform/expr/error.h"
#include "settings/guard.h"

namespace vy::frame {

struct ErrorEvent {
  int code = 0;
  std::string message;
  std::string statement;
  int line = 0;
  std::string routine;  // upper-case qualified name
  std::string param;    // the file, column or member concerned
};

enum class Outcome { Continue, Retry, End, Quit };

// What the handler needs of the running program; the defaults suit a program with no
// engine window and no table selected.
class HandlerEnv {
 public:
  virtual ~HandlerEnv() = default;
  virtual bool engine_window_up() { return false; }           // checkprocesswdow("VYCOMM")
  virtual std::string run_type() { return {}; }               // "HIDDEN" puts messages on the list
  // display_message, kind "Warning"; `number` is the message's number (0 for a ready text).
  virtual void engine_message(const std::string& /*text*/, int /*number*/) {}
  virtual bool master_station() { return false; }             // multiusr false
  virtual std::string current_alias() { return {}; }
  virtual ErrorReport table_state() { return {}; }            // alias, file, order, folders
  virtual bool select_poll() { return false; }                // true when poll is open (selected)
  virtual bool record_overflows() { return false; }           // CheckAValFlow without repair
  virtual bool file_exists(const std::string& /*path*/) { return false; }
  virtual void undoreadonly(const std::string& /*alias*/) {}
  virtual std::optional<long long> free_kb(const std::string& /*folder*/) { return std::nullopt; }
  virtual bool printer_ready() { return false; }
  // The failing grid's record source, when that table is open, is selected: true.
  virtual bool select_grid_source() { return false; }
  // errcomm: the state dump (which lists and repairs an overflowing record).
  virtual void dump(const ErrorEvent& /*e*/, bool /*overflow*/, bool /*force*/, bool /*poll*/) {}
  // Told before a statement runs again, with its consecutive try count (the run's trace).
  virtual void retrying(const ErrorEvent& /*e*/, int /*tries*/) {}
  // The name of the window current at the failure ("" when none).
  virtual std::string output_window() { return {}; }
  // Brings the top-level window of that title to the front, when there is one.
  virtual void bring_to_front(const std::string& /*title*/) {}
  // An ending run marks that window: `exitmaster` (its close logic must not run) and, after
  // a failed save of its Close button, `closesaveerror`, each where the window has it.
  virtual void mark_ending(const std::string& /*window*/, bool /*close_click*/) {}
};

class ErrorHandler {
 public:
  ErrorHandler(Program& program, ErrorLog& log, HandlerEnv& env) : p_(program), log_(log), env_(env) {}
  Outcome handle(const ErrorEvent& e);

  // `disperrormsg`: a message for the handler (on the engine's list in the hidden run).
  void disperrormsg(const std::string& process, const Message& message, const std::string& icon,
                    const std::vector<std::string>& params = {});
  std::string process_name() const;
  static std::string system_error_text(const std::string& phone);

 private:
  struct Work;
  Outcome apply(const ErrorEvent& e, Work& w);
  Outcome tail(const ErrorEvent& e, Work& w);
  Outcome end_run(Work& w);
  Outcome retry_count(const ErrorEvent& e, int limit);
  Outcome printer_wait();
  // Shows the message waiting for its error block, unless a full disk left the block unwritten.
  void tell(Work& w);
  void write_block(const ErrorEvent& e, const std::string& note);
  // The full-disk stop: message 10 with the folder's free space (11 without a folder); no more
  // goes to Error.txt and the run ends.
  void disk_full(const std::string& process, const std::string& folder);
  Outcome own_failure(const ErrorEvent& e);
  Outcome dump(const ErrorEvent& e, bool overflow, bool force, bool poll);

  Program& p_;
  ErrorLog& log_;
  HandlerEnv& env_;
  int depth_ = 0;  // handle calls under way: above one, the handler's own work failed
};

// Thrown when the handler ends the run; the top-level boundary runs the exit routine
// (`quit`: end at once without it).
struct RunEnds {
  bool quit = false;
};

// Runs `step` under the handler; false when the step failed and was abandoned.
template <class F>
bool guarded(ErrorHandler& handler, Program& p, int line, const std::string& statement, F&& step) {
  for (;;) {
    try {
      step();
      return true;
    } catch (const XbaseError& x) {
      const ErrorEvent e{x.code(), x.what(), statement, line, p.stack.innermost(), x.item()};
      switch (handler.handle(e)) {
        case Outcome::Retry: continue;
        case Outcome::Continue: return false;
        case Outcome::End: throw RunEnds{false};
        case Outcome::Quit: throw RunEnds{true};
      }
    }
  }
}

// The handler as the settings' statements see it; the flags are the program's declared ones.
class HandlerGuard : public settings::StatementGuard {
 public:
  HandlerGuard(ErrorHandler& handler, Program& p) : handler_(handler), p_(p) {}
  bool run(int line, const std::string& statement, const std::function<void()>& step) override {
    return guarded(handler_, p_, line, statement, step);
  }
  std::optional<int> flag(const std::string& name) const override { return p_.flag(name); }
  void set_flag(const std::string& name, int value) override { p_.set_flag(name, value); }

 private:
  ErrorHandler& handler_;
  Program& p_;
};

// The error event of a failure that is not the table engine's: memory (43), a full disk (56),
// another file system failure (1102) or any other (1098).
ErrorEvent event_of(const std::exception& e, const Program& p);

enum class RunEnd { Normal, Ended, Quit };
// The program's main routine: runs `body`; what it throws goes to the handler (no statement
// is left to retry there, so a retry ends the run too). Ended: the exit routine is due;
// Quit: the process ends at once.
RunEnd run_main(ErrorHandler& handler, Program& p, const std::function<void()>& body);

}  // namespace vy::frame
