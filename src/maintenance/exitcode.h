// The exit routine of the suite's desktop programs other than VyComm (`exitcode`): releases
// the windows, runs the deferred maintenance when a rebuild is pending (header check, then
// rebuild and pack only when the check found every header sound), resets the run keys other
// programs read, releases a master shutdown's system lock, and writes the stop block, which
// says what the maintenance actually did.
#pragma once

#include <string>

#include "maintenance/env.h"
#include "maintenance/rebuild.h"

namespace vy::maintenance {

// The program's windows as the exit routine sees them.
class ExitHost {
 public:
  virtual ~ExitHost() = default;
  virtual void remove_shutdown_handler() {}
  virtual void release_toolbar() {}
  // Every window; the main window too unless `keep_main`. Then the event loop ends.
  virtual void release_windows(bool /*keep_main*/) {}
  // Signs the program off, before the maintenance: its dictionary build closes the tables
  // this program has open, the user table among them.
  virtual void sign_off() {}
};

struct ExitResult {
  int mfilescorrupt = -1;  // the header check's count; -1 when it was not done
  RebuildOutcome rebuild;
  bool quit = false;  // the process ends (the command line names one of the suite's programs)
};

// `instance_file` is this program's own marker, held since start; nothing else is closed.
ExitResult exitcode(Env& env, ExitHost& host, frame::HeldFile* instance_file, bool mmprelease = false);

// The stop block's lines.
frame::Lines exit_stop_block(const frame::Program& p, DateTime now, const std::string& rebuild_line);

}  // namespace vy::maintenance
