// Shared Windows components and the data folder's stray pictures. This system has no system
// folder and no component registry: registering a component (`check4regprog`) and copying
// two of them into the system folder do not run, and each leaves a line in Error.txt that it
// was skipped, so a support reader does not look for its effect. The data folder tidy of
// `movesysfiles` runs as on the master program.
#pragma once

#include <string>

#include "frame/errorlog.h"
#include "frame/program.h"

namespace vy::frame {

// 1: the component is not in the system folder (there is none here).
int check4regprog(const ErrorLog& log, const std::string& file, DateTime now);
// Under the system lock (nothing happens without it): label pictures ("...0.BMP") move into
// the folder labelBMPs, every other bitmap, every icon but the program's own three and every
// cursor file is deleted. A picture whose copy failed stays.
void movesysfiles(const Program& p, const ErrorLog& log, DateTime now);
// `WFExists`: the file exists under its own name from the current folder (there is no Windows
// folder here to look in).
bool WFExists(const std::string& file);

}  // namespace vy::frame
