// The rebuild request and the rebuild step of the maintenance (`set_index_bld`,
// `index_build`, `index_build_init`) and three small routines the suite's programs use.
//
// A request never rebuilds: "Rebuild Now" sets the pending-rebuild flag and ends the event
// loop, and the exit routine rebuilds once every window is gone. The rebuild takes the
// system lock first and only then checks for other users, so no program can sign on in
// between; a refusal releases the lock. Around the dictionary build it upgrades old
// structures, repairs data and converts the history files (upgrades.h, histconv.h). The
// dictionary snapshot `std_old` is written only after a build that made every table. A full
// disk stops the rebuild where it struck; each table keeps its old files or its new ones, and
// the next rebuild, with room made, does the rest.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "maintenance/env.h"
#include "platform/expr/error.h"

namespace vy::maintenance {

// What a rebuild did, for the stop block and the caller.
struct RebuildOutcome {
  enum class Ran { No, Partly, Fully } ran = Ran::No;
  std::string reason;                    // why it did not run
  std::vector<std::string> passed_over;  // tables the dictionary build could not make
  int history_converted = 0, history_skipped = 0;  // history files and export tables
  std::string disk_full;  // what a full disk stopped the rebuild or its pack at; "" when none
  // "Rebuilt indexes", or what kept it from running or finishing.
  std::string stop_line() const;
};

// A full disk stops the rebuild at the write it failed (`error`, of `item`), after that write's
// copy is dropped: it is told (message 10 or 11 and Error.txt) and noted in `outcome`.
void stopped_by_full_disk(Env& env, const std::string& item, const std::string& error, RebuildOutcome& outcome);
// A full disk's error is passed on by every step, never taken for one file's fault.
inline bool disk_full(const XbaseError& e) { return e.code() == err::kDiskFull; }

// The caller's view of `set_index_bld`: whether its window is the custom-field editor, and
// ending the event loop.
struct RebuildRequest {
  bool from_custom_fields = false;  // the active window is `ASSIGN_CUSTOM_FIELDS`
  std::function<void()> end_event_loop;
};
// `set_index_bld(mcancel)`: asks and, on "Rebuild Now", sets `mbuild_idx` and ends the loop.
void set_index_bld(Env& env, const RebuildRequest& request, bool& mcancel);

// `index_build`: under the system lock and with no other user signed on (VyComm of this
// station paused), the rebuild and then, when it ran, `under_guards` (the pack); else the
// bypass block and message 320 (or 324 without the lock).
RebuildOutcome index_build(Env& env, const std::function<void()>& under_guards = {});
// `index_build_init`: the rebuild itself, for a caller that holds the guards.
RebuildOutcome index_build_init(Env& env);

// `lused`: the file can be opened for reading.
bool lused(const std::string& file);
// `prodfile`: does nothing.
inline bool prodfile(const std::string& /*alias*/) { return true; }
// `minsec`: minutes x 60 + the seconds in the last two characters of `time`.
double minsec(double minutes, const std::string& time);

}  // namespace vy::maintenance
