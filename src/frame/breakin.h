// `KeyBreakIn`: the Ctrl+B break-in of the communications program.
//
// The window layer (or a busy loop's checkpoint) calls it with the line that was running.
// It logs where the program was, asks message 714 and answers whether the program stops.
// With the engine window up the user may say "No" and the program carries on; before it
// exists the box offers only "Ok" and the program always stops. On a stop the state dump
// is written here; the caller then ends the run (unwinding to the main procedure, or the
// exit routine at once when no window is up).
#pragma once

#include "frame/errhand.h"
#include "frame/errorlog.h"
#include "frame/program.h"

namespace vy::frame {

enum class BreakIn { Resume, Stop };

BreakIn KeyBreakIn(Program& p, const ErrorLog& log, HandlerEnv& env, int line = 0);

// The break-in lines up to the spacer, and the process name the stack gives.
Lines breakin_lines(const Program& p, const ErrorReport& tables, int line, DateTime now, std::string& process);

}  // namespace vy::frame
