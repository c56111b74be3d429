// The menu bar of the communications window and its poll-interval dialog.
//
// The bar has the popups `file`, `settings`, `window` and `help` (the serial-port dialog is
// listed under `settings` unless the system is the simulator); each time a popup opens its
// bars are enabled or disabled from the sleep marker COMSLEEP.RUN in the program folder and
// the engine's SQL switches. The engine is reached through `CommMenuHost` only.
#pragma once

#include <QAction>
#include <QMenuBar>

#include "ui/aform.h"
#include "ui/controls.h"
#include "ui/menurules.h"

namespace vy::ui {

// What the menu and the dialog need of the engine.
class CommMenuHost {
 public:
  virtual ~CommMenuHost() = default;
  // sqlimport, sqlexport and sqlcoildata; the sleep marker is looked for by the menu.
  virtual MenuConditions sql_switches() const = 0;
  virtual int Poll_Interval() const = 0;
  // Sets `Poll_Interval` and the status timer's interval.
  virtual void set_poll_interval(int ms) = 0;
  virtual void ErrStats() = 0;
  virtual void load_configuration(bool verify_sql) = 0;
  // The serial-port dialog of the engine's comm group.
  virtual void port_settings() = 0;
  // Releases the engine window and ends the event loop.
  virtual void exit_program() = 0;
};

// Builds the bar "VYCOMM" on a top-level `window`; nullptr (after a message) for any other.
QMenuBar* build_comm_menu(QWidget* window, CommMenuHost& host);

// The bar `bar` (from 1) of the named popup, or nullptr.
QAction* find_bar(QMenuBar* menu, const std::string& popup, int bar);

// The conditions the bars are disabled by at this moment.
MenuConditions current_conditions(const CommMenuHost& host);

// The poll-interval dialog: whole seconds 1 to 99.
class poll_int : public aform {
 public:
  explicit poll_int(CommMenuHost& host, QWidget* parent = nullptr);

  alabel* label;
  atextbox* txtPollInterval;
  acommandbutton* cmdOk;
  acommandbutton* cmdCancel;

  // Ok: takes the entry, or says why not and stays open.
  void ok();

 private:
  CommMenuHost& host_;
};

}  // namespace vy::ui
