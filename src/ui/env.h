// What the windows of a program share: its settings, folders, system name, clock and the
// names of the routines running. The program fills it at start-up; tests fill their own.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "ui/programstack.h"

namespace vy {
class Settings;
}

namespace vy::ui {

struct Env {
  Settings* settings = nullptr;  // scale factors, colours, per-user values; none: no scaling
  Clock* clock = &systemClock();
  std::string mqelsysname = "CORVANE";
  std::filesystem::path progdir;  // pictures, marker files
  std::filesystem::path datadir;
  bool ploadinglink = true;  // until the event loop runs
  ProgramStack stack;

  // Read by the about box.
  std::string mcver = "Standard", mvarver;    // customer version, variant
  std::string mqelphone;                      // the maker's support number
  std::vector<std::string> maker;             // company, address, e-mail lines
  bool odbcinstalld = false;
  std::string crystaldir;
  int codepage = 1252;
  // The file version of an executable ("4.2.15"), empty when it has none.
  std::function<std::string(const std::filesystem::path&)> file_version;
};

Env& env();

// The scale factors of the run (1 without settings).
struct Scale;
Scale run_scale();

// The caption with the running program's title in front ("CORVANE-COMM Warning").
std::string formcaption(const std::string& caption);

}  // namespace vy::ui
