#include "ui/freeze.h"

namespace vy::ui {

std::string freeze_key(const std::string& form, const std::string& method) {
  return form + "." + (method.empty() ? form : method);
}

void Freeze::set(bool on) {
  frozen_ = on;
  if (apply_) apply_(on);
}

void Freeze::lock(const std::string& key) {
  if (!lockingmethod_.empty()) return;
  lockingmethod_ = key;
  set(true);
}

void Freeze::unlock(const std::string& key, const Release& r) {
  if (!r.initdone) return;
  if (r.loading && !r.force && r.main_window_open) return;
  if (!lockingmethod_.empty()) {
    if (key != lockingmethod_ && !r.force && r.main_window_open) return;
    lockingmethod_.clear();
  }
  set(false);
}

}  // namespace vy::ui
