#include "ui/env.h"

#include "frame/texts.h"
#include "settings/settings.h"
#include "ui/callers.h"
#include "ui/geometry.h"

namespace vy::ui {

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
