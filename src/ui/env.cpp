#include "ui/env.h"

#include "frame/texts.h"
#include "settings/settings.h"
#include "ui/geometry.h"

namespace vy::ui {

Env& env() {
  static Env e;
  return e;
}

Scale run_scale() {
  const Settings* s = env().settings;
  return s ? Scale{s->LoadHeight, s->LoadWidth} : Scale{};
}

std::string formcaption(const std::string& caption) {
  return getformcaption(frame::translatecaption(caption), env().stack.names(), env().mqelsysname);
}

}  // namespace vy::ui
