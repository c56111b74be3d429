// A form's screen freeze with a single owner.
//
// The first requester owns the freeze under its key (form name "." method word); a release
// by another key is ignored while one of the suite's main windows is open, and no release
// acts before the form's initialisation is done.
#pragma once

#include <functional>
#include <string>

namespace vy::ui {

class Freeze {
 public:
  // `apply(true)` stops drawing, `apply(false)` lets it go on.
  explicit Freeze(std::function<void(bool)> apply) : apply_(std::move(apply)) {}

  // Takes the freeze for `key` when no one owns it; otherwise nothing happens.
  void lock(const std::string& key);

  struct Release {
    bool initdone = false;
    bool loading = false;          // the program is still starting (`ploadinglink`)
    bool force = false;
    bool main_window_open = false;  // MAINPOLL, MAINTEST or PART_TRACKING
  };
  void unlock(const std::string& key, const Release& r);

  const std::string& owner() const { return lockingmethod_; }
  bool frozen() const { return frozen_; }

 private:
  void set(bool on);

  std::function<void(bool)> apply_;
  std::string lockingmethod_;
  bool frozen_ = false;
};

// The freeze key of `form` for `method`: "FORM.METHOD", or "FORM.FORM" without a method.
std::string freeze_key(const std::string& form, const std::string& method);

}  // namespace vy::ui
