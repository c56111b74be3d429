#include "ui/env.h"

#include <cstdlib>

#include "frame/texts.h"
#include "settings/settings.h"
#include "ui/callers.h"
#include "ui/geometry.h"

namespace vy::ui {

bool choose_display() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform && std::string(platform) == "offscreen") return false;
  const bool display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
  if (!display && !platform) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  return display;
}

Env& env() {
  static Env e;
  return e;
}

frame::Program& program() {
  static frame::Program fallback;
  return env().program ? *env().program : fallback;
}

std::filesystem::path progdir() { return program().progdir; }
std::filesystem::path datadir() { return program().datadir; }

Scale run_scale() {
  const Settings* s = env().settings;
  return s ? Scale{s->LoadHeight, s->LoadWidth} : Scale{};
}

std::string formcaption(const std::string& caption) {
  return getformcaption(frame::translatecaption(caption), program().stack.innermost_first(),
                        program().mqelsysname);
}

}  // namespace vy::ui
