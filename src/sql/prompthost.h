// The host of the exchange in a window other than the engine's, or in a run without one: its
// numbered warnings are message boxes of the frame's prompt (button "Ok"; the exclamation
// icon, the stop icon for a failed export insert), there is no activity line, and a push
// reports to the progress window the caller opened (`cvstatusbar`): after every 100th row and
// the last one, then closes it; every box closes it first.
#pragma once

#include <string>

#include "frame/program.h"
#include "sql/host.h"

namespace vy::sql {

// The progress window of a push (a `processingstatusbar` where there is a screen).
class ProgressWindow {
 public:
  virtual ~ProgressWindow() = default;
  virtual void updatethermometer(double done, const std::string& text) = 0;
  virtual void release() = 0;
};

class PromptHost : public SqlHost {
 public:
  PromptHost(const link::Configuration& cfg, const frame::Program& program, const Settings& settings)
      : cfg_(cfg), program_(program), settings_(settings) {}

  const link::Configuration& cfg() const override { return cfg_; }
  void warn(int message, const std::vector<std::string>& params) override;
  void warn_text(const std::string& text) override;
  void activity(const std::string& text) override { activity_ = text; }
  std::string activity_text() const override { return activity_; }
  void restore_activity(const std::string& text) override { activity_ = text; }
  std::string datadir() const override { return program_.datadir; }
  DateTime now() const override { return program_.clock->now(); }
  const Settings& settings() const override { return settings_; }
  bool& verified(Role role) override { return verified_[static_cast<int>(role)]; }

  void push_progress(size_t done, size_t total, const std::string& table, int& shown) override;
  void push_refused(const std::string& table) override;
  void push_ended() override { close_progress(); }

  ProgressWindow* cvstatusbar = nullptr;  // not owned; released and cleared at the push's end

 private:
  void close_progress();
  const link::Configuration& cfg_;
  const frame::Program& program_;
  const Settings& settings_;
  std::string activity_;
  bool verified_[4] = {false, false, false, false};
};

}  // namespace vy::sql
