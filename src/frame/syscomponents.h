// Shared Windows components: their registration (`check4regprog`) and the copy of two of
// them into the system folder (`movesysfiles`). This system has no system folder and no
// component registry, so neither runs; each call leaves a line in Error.txt that it was
// skipped, so a support reader does not look for its effect.
#pragma once

#include <string>

#include "frame/errorlog.h"

namespace vy::frame {

// 1: the component is not in the system folder (there is none here).
int check4regprog(const ErrorLog& log, const std::string& file, DateTime now);
void movesysfiles(const ErrorLog& log, DateTime now);

}  // namespace vy::frame
