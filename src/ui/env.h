// What the windows of a program share beyond the run's globals (`frame::Program`: folders,
// system name, clock, loading flag, program stack): the settings object and the facts only
// windows read. The program fills it at start-up; tests fill their own.
#pragma once

#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "frame/program.h"

namespace vy {
class Settings;
}

namespace vy::ui {

struct Env {
  frame::Program* program = nullptr;  // the run's globals; none: a default set
  Settings* settings = nullptr;       // scale factors, colours, per-user values; none: no scaling

  // Read by the about box: the maker's contact lines (the telephone is `mqelphone`); an empty
  // one is left out.
  struct Maker {
    std::string company, address, email;
  } maker;
  bool odbcinstalld = false;
  std::string crystaldir;
  int codepage = 1252;
  // The file version of an executable ("4.2.15"), empty when it has none.
  std::function<std::string(const std::filesystem::path&)> file_version;

  // The name of the main window's menu bar, once that window has built it.
  std::optional<std::string> mpollmenu;
  // The edit menu is off while a form whose grid asks for it has the focus; only where the
  // program declares the switch.
  std::optional<bool> meditoff;
  // Entry fields confirm on exit (`ConfirmEdit` of `VyCommon`), as of the last focus change.
  bool confirmedit = false;

  // A screen capture runs: the main windows keep their scaled size when restored.
  bool mscapture = false;
  // The suite's utility toolbar and whether it is shown; none of these programs creates it.
  QPointer<QWidget> tbutilities;
  bool mtoolbarbar = false;
};

Env& env();
// The run's globals: env().program, else a default set kept for the process.
frame::Program& program();
std::filesystem::path progdir();
std::filesystem::path datadir();

// The scale factors of the run (1 without settings).
struct Scale;
Scale run_scale();

// True when the run has a display to show windows on; without one the offscreen platform
// is chosen so the toolkit still starts. Call before the application object is made.
bool choose_display();

// The caption with the running program's title in front ("CORVANE-COMM Warning").
std::string formcaption(const std::string& caption);

}  // namespace vy::ui
