// The engine of the run and what shows it: the engine window when a display exists, or the
// same engine hidden (its timer alone) when there is none. Fills the start-up's engine
// steps: creating the engine, the statistics bar, menu marks, screen print, the about box,
// and releasing the windows at the end.
#pragma once

#include <QApplication>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "frame/errhand.h"
#include "frame/program.h"
#include "link/jobs.h"
#include "link/runcontrol.h"
#include "link/vycomm.h"
#include "link/window/commwindow.h"
#include "platform/localservice/localservice.h"
#include "platform/table/session.h"
#include "settings/settings.h"
#include "ui/windowobjects.h"

namespace vy::vycomm_program {

class EngineHost;

// The windows of the run for the state dump, the engine among them: the form VYCOMM is the
// engine with its window, or the engine alone when it runs without one; its port object is
// VYCOMM.RS485 and its status timer VYCOMM.TMRSTATUS.
class EngineObjects : public ui::WindowObjects {
 public:
  explicit EngineObjects(const EngineHost& host) : host_(host) {}
  bool window_exists(const std::string& name) const override;
  std::optional<std::vector<frame::Property>> object(const std::string& path) const override;
  std::string output_window() const override;
  frame::Lines window_definitions() const override;

 private:
  const EngineHost& host_;
};

class EngineHost {
 public:
  struct Hooks {
    frame::ErrorHandler* handler = nullptr;  // the ticks run under it
    std::function<void()> err_stats;  // the start-up's statistics toggle
    std::function<void()> break_in;   // Ctrl+B
    bool scripted = false;            // questions are answered by a script, not an operator
  };
  EngineHost(frame::Program& p, Settings& s, table::Session& session, bool display);
  ~EngineHost();
  void set_hooks(Hooks hooks) { hooks_ = std::move(hooks); }

  bool create_engine();
  void stats_bar(bool shown, const std::string& unit);
  void mark_menu(const std::string& entry, bool checked);
  void bind_screen_print();
  void unbind();
  void about();
  void close_windows();
  // The local service "VYCOMM" / "DO" of the comm group; false when it cannot listen, and
  // `service_failure` then says why (the socket, the reason, the process that holds it).
  bool open_service();
  std::string service_failure() const;

  // Runs the event loop until the window is released or `stop` is called; true when the
  // error handler asked to quit at once.
  bool run();
  void stop();
  // The error handler ended the run during the event loop (the process then ends non-zero).
  bool ended() const { return ended_; }
  // `checkprocesswdow("VYCOMM")`: the engine is up and its window (when it has one) initialised.
  bool window_up() const;
  // The engine's window, when it has one.
  const link::commwindow* window() const { return window_.data(); }
  const link::QtStatusTimer* status_timer() const;
  const frame::Program& program() const { return p_; }

  link::JobRegistry jobs;
  std::unique_ptr<link::vycomm> engine;
  std::unique_ptr<link::RunControl> run_control;

 private:
  void tick();

  frame::Program& p_;
  Settings& settings_;
  table::Session& session_;
  bool display_;
  Hooks hooks_;
  std::unique_ptr<link::QtStatusTimer> hidden_timer_;
  QPointer<link::commwindow> window_;
  QPointer<QObject> screen_print_;
  localservice::Server service_;
  std::unique_ptr<QSocketNotifier> service_notifier_;
  std::unique_ptr<QTimer> service_timer_;  // runs while conversations are open
  std::unique_ptr<QTimer> lease_timer_;    // ends a pause whose holder is gone
  bool quit_ = false;
  bool ended_ = false;  // the error handler ended the run
  bool stopping_ = false;
  bool engine_initialised_ = false;
};

}  // namespace vy::vycomm_program
