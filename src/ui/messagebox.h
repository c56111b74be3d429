// The suite's message box and the prompt that puts every question through it.
//
// `genericmessagebox` shows a message, an icon, a title and one to four buttons, and answers
// the number of the button pressed, or 0 when a one-button box closed by itself (after 5
// seconds, never with the stop or answer icons). The window that was active before the box
// (its opener) repaints behind it: shown from a method of a form, the box lifts the opener's
// freeze and gives it `focusstatus`; deactivated, it gives the opener back the freeze it
// parked in `deactvlockstatus`; destroyed, it lifts the freeze. Opened while an error handler
// or a When or Valid event runs (":NOSETFOCUS"), the box takes no focus. `qelmessagebox`
// remembers its position; `startupmessagebox` is its own top-level window and runs its own
// event loop, so it works before the program's loop has started. `DesktopPrompt` picks
// between them.
#pragma once

#include <QTimer>
#include <array>

#include "frame/prompt.h"
#include "ui/aform.h"
#include "ui/controls.h"

namespace vy::ui {

class genericmessagebox : public aform {
 public:
  // `remember`: the box keeps its position per user.
  genericmessagebox(const std::string& name, const frame::Question& q, bool remember,
                    QWidget* parent = nullptr);

  int buttonselected = 0;
  int buttoncount = 0;
  int focusbutton = 1;
  bool stopicon = false;

  aimage* Image1;
  alabel* ActionMessage;
  std::array<acommandbutton*, 4> selection{};
  alabel* DeletedFlag;
  atimer* timer1;

  ~genericmessagebox() override;

  // Shows the box modally and hands back the answer.
  int ask();
  // Closes the box with its cancel answer.
  void cancel() { press(buttoncount); }

 protected:
  void showEvent(QShowEvent* e) override;
  bool event(QEvent* e) override;

 private:
  void press(int k);
  void lay_out_buttons();
  // Each open form named as the opener.
  std::vector<aform*> openers() const;

  std::string opener_;  // name of the window active before the box
};

// The box for a program whose event loop runs; its position is remembered.
class qelmessagebox : public genericmessagebox {
 public:
  explicit qelmessagebox(const frame::Question& q, QWidget* parent = nullptr);
};

// The box for start-up and other times outside the event loop.
class startupmessagebox : public genericmessagebox {
 public:
  explicit startupmessagebox(const frame::Question& q);
};

// A stop from outside (the system's shutdown signal): every open box closes with its cancel
// answer (its last button), and any box asked later answers that at once, so that nothing
// waits for a user who is not coming.
void close_open_boxes();

// Asks through the ordinary box while one of the main windows (MAINPOLL, MAINTEST, VYCOMM)
// exists, else through the start-up box.
class DesktopPrompt : public frame::Prompt {
 public:
  int ask(const frame::Question& q) override;
};

}  // namespace vy::ui
