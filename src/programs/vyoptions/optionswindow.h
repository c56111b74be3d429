// The main window of VyOptions: one button per maintenance routine, and a list of what each
// run found. The routines are the maintenance engine's; the window only starts them and shows
// their results (each result line also goes to stderr as "VYOPTIONS-NOTICE <line>", for
// scripts). A rebuild asked for here happens at exit, once the window is gone.
#pragma once

#include <functional>
#include <memory>

#include "maintenance/env.h"
#include "ui/aform.h"
#include "ui/controls.h"
#include "ui/progress.h"

namespace vy::vyoptions {

// The progress window of the maintenance: the suite's progress bar.
class WindowProgress : public maintenance::Progress {
 public:
  void open(int message, int total) override;
  void show(int message, const std::vector<std::string>& params) override;
  // The window is gone by then: a top-level busy window of its own.
  void busy(int message) override;
  void end() override;

 private:
  std::unique_ptr<ui::processingstatusbar> bar_;
  std::unique_ptr<ui::startupprocessing> busy_;
  int done_ = 0;
};

class optionswindow : public ui::aform {
 public:
  explicit optionswindow(maintenance::Env& env);

  ui::acommandbutton* cmdCheckHeaders;
  ui::acommandbutton* cmdRebuild;
  ui::acommandbutton* cmdRights;
  ui::acommandbutton* cmdExit;
  ui::acommandbutton* cmdEdit;
  ui::acombobox* cboTable;  // the tables a plant edits
  ui::alistbox* lstResults;

  void check_headers();
  void request_rebuild();
  void show_rights();
  // Opens the editor of a table (a name of the editor catalogue) over this window.
  void edit_table(const std::string& table);

 private:
  void note(const std::string& line);
  maintenance::Env& env_;
};

}  // namespace vy::vyoptions
