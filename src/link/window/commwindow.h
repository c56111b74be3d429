// The main window of the communications program: a view over its engine.
//
// It shows the menu bar, the activity line, the views the engine switches between (the
// port grid over the port list, the last command and reply, the message list), the buttons
// and the statistics bar, and backs the engine's status timer with a real timer. It reaches
// the program through `Hooks` for what only the program can do (the statistics toggle, the
// tick under the error handler, the end of the run).
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <functional>

#include "link/vycomm.h"
#include "link/window/engineports.h"
#include "link/window/portgrid.h"
#include "ui/aform.h"
#include "ui/commmenu.h"
#include "ui/controls.h"

namespace vy::link {

// The engine's status timer as a toolkit timer: stopped while disabled, restarted with the
// interval in force.
class QtStatusTimer : public StatusTimer {
 public:
  explicit QtStatusTimer(std::function<void()> on_tick);
  void setInterval(int ms) override;
  void setEnabled(bool on) override;
  void restart() override;
  QTimer& timer() { return timer_; }
  int interval() const { return timer_.interval(); }
  bool active() const { return timer_.isActive(); }

 private:
  QTimer timer_;
};

class commwindow : public ui::aform, public ui::CommMenuHost, public EngineView {
 public:
  struct Hooks {
    std::function<void()> tick;          // one tick (the program runs it under its error handler)
    std::function<void()> err_stats;     // the "Comm Stats" toggle
    std::function<void()> exit_program;  // the window is released: the run ends
    std::function<void()> break_in;      // Ctrl+B
  };
  commwindow(vycomm& engine, Hooks hooks);
  ~commwindow() override;

  // The statistics bar: shown with `unit` in its first panel, or hidden and cleared.
  void stats_bar(bool shown, const std::string& unit);
  void mark_menu(const std::string& entry, bool checked);

  // CommMenuHost.
  ui::MenuConditions sql_switches() const override;
  int Poll_Interval() const override { return engine_.Poll_Interval; }
  void set_poll_interval(int ms) override;
  void ErrStats() override;
  void load_configuration(bool verify_sql) override { engine_.load_configuration(verify_sql); }
  // `termset`: the new values are taken at the next configuration load of the ports.
  void port_settings() override;
  void exit_program() override;

  // EngineView.
  void updatevalue(const std::string& text) override;
  void state_changed() override;
  void hourglass(bool on) override;
  void alert() override;
  void show_normal() override;

  vycomm& engine() { return engine_; }
  QtStatusTimer& status_timer() { return timer_; }
  const QtStatusTimer& status_timer() const { return timer_; }

  QMenuBar* menu = nullptr;
  QLineEdit* Edit1;
  QStackedWidget* views;  // the port grid, the activity boxes or the message list
  portgrid* grid;  // the port list
  QLineEdit *txtSend, *txtReceive;
  ui::alistbox* lstErrors;
  ui::acommandbutton *cmdckoffline, *cmdImport, *cmdOK, *cmdportstatus, *cmdShowErrors, *cmdClear, *cmdClose,
      *cmdbadresponse;
  QStatusBar* oleStatus;
  QLabel* panels[4];

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  vycomm& engine_;
  engineports ports_;
  Hooks hooks_;
  QtStatusTimer timer_;
  bool closing_ = false;
};

}  // namespace vy::link
