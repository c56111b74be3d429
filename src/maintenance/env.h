// What the table maintenance needs of the program that runs it: the program's values, its
// settings and tables, where `CorvaneLink` lies, the system lock it may hold for a master
// shutdown, and a progress window. Questions go through the installed prompt; no window
// toolkit is needed here.
#pragma once

#include <string>
#include <vector>

#include "frame/errorlog.h"
#include "frame/markers.h"
#include "frame/program.h"
#include "platform/table/session.h"
#include "settings/datadict.h"
#include "settings/settings.h"

namespace vy::maintenance {

// A progress window: a first text (message number and parameters) with the total count,
// then a text per step; closed by `end`.
class Progress : public settings::MakeProgress {
 public:
  virtual void open(int message, int total) = 0;
  virtual void show(int message, const std::vector<std::string>& params) = 0;
  // A busy window with a message and no steps, up until `end`.
  virtual void busy(int message) { open(message, 0); }
  // The dictionary build's steps (messages 801 and 802).
  void begin(int tables) override { open(801, tables); }
  void step(const std::string& file) override { show(802, {file}); }
};

struct Env;

// The progress window over a list, open while it lives, when `first` names a message.
class ProgressBar {
 public:
  ProgressBar(Env& env, int first, int total);
  ~ProgressBar() {
    if (progress_) progress_->end();
  }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  void show(int message, const std::string& name) {
    if (progress_) progress_->show(message, {name});
  }

 private:
  Progress* progress_;
};

struct Env {
  frame::Program& p;
  Settings& settings;
  table::Session& session;
  Progress* progress = nullptr;        // none: no progress is shown
  frame::HeldFile* master_lock = nullptr;  // `mmstr_shutdwn`: the lock held for a master shutdown
  std::string library;                 // CorvaneLink's file; "" = the program folder's

  frame::ErrorLog log() const { return frame::ErrorLog(p.datadir); }
  std::string library_path() const { return library.empty() ? p.progdir + "libcorvanelink.so" : library; }
  bool holds_master_lock() const { return master_lock && master_lock->held(); }
};

inline ProgressBar::ProgressBar(Env& env, int first, int total) : progress_(first ? env.progress : nullptr) {
  if (progress_) progress_->open(first, total);
}

}  // namespace vy::maintenance
