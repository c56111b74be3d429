// The about box and its launcher.
//
// `About` shows the box, at start-up only when the program's registry value under
// `VyCommon` reads exactly "TRUE", and ends the loading phase. A box shown at start-up starts
// its 5-second close timer as soon as it is shown, so an unattended start never waits on it;
// one opened from the Help menu stays until Close or until it loses the focus. The running
// communications program shows its own version; the others' come from their files. Contact
// lines that are not configured are left out, and the notice with them when none is.
#pragma once

#include <QPlainTextEdit>

#include "ui/aform.h"
#include "ui/controls.h"

namespace vy::ui {

class about : public aform {
 public:
  about(const std::string& program_word, bool at_startup, QWidget* parent = nullptr);

  std::string mversion;
  bool CalledFrom = false;
  bool notimer = false;
  std::string slVersion, scVersion;

  QPlainTextEdit* lbltext;
  QPlainTextEdit* lbltext2;
  aimage* logo;
  acommandbutton* cmdClose;
  acheckbox* chkShow;
  atimer* Timer1;

 protected:
  void showEvent(QShowEvent* e) override;
  bool event(QEvent* e) override;

 private:
  void start_timer();
};

void About(const std::string& program_word, bool at_startup);

}  // namespace vy::ui
