// Windows that tell the user the program is busy.
//
// `processingmessage` (and `startupprocessing`, its top-level form for the start-up checks)
// shows an icon and a text; `processingstatusbar` adds a percentage, a growing bar and an
// optional Cancel button, updated by `updatethermometer` after each step; both stay up at
// least 2 seconds: releasing one earlier holds the releasing routine for the rest.
// `waitprocessmessage` is the "Print in Progress" window, up at least 3 seconds. While one is
// up, the form that launched it (the window active before it) does not redraw; that holds
// only for windows driven from a method of an object, as the program stack shows.
#pragma once

#include <string>
#include <vector>

#include "frame/texts.h"
#include "ui/aform.h"
#include "ui/controls.h"

namespace vy::ui {

// What the busy windows share: when they appeared, and the form they were launched from.
class busywindow : public aform {
 public:
  busywindow(const std::string& name, QWidget* parent);

  std::string starttime, currenttime, elapsedtime;  // hh:mm:ss
  int start_ms() const { return start_ms_; }

 protected:
  // Picture, title and the start time; before the base initialisation translates the title.
  void set_up(aimage* picture, const std::string& icon, const std::string& title, int use);
  // The message, after the base initialisation (a message is not a caption).
  static void set_message(alabel* label, const frame::Message& text,
                          const std::vector<std::string>& params = {});
  void restart();  // the start time is now
  // The window's own event `event` runs: when a method invoked it, the launching forms are
  // frozen or let go, and with `focus` get `focusstatus`.
  void launcher_step(const char* event, bool frozen, bool focus = false);
  // The Destroy step: after `minimum_ms` on screen the launcher is let go; a window released
  // by the suite's entry routine ends the event loop as well.
  void destroy_step(int minimum_ms);
  // Waits until the window has been up `minimum_ms`.
  void wait_shown(int minimum_ms);
  void changeEvent(QEvent* e) override;
  // Losing the activation gives the launcher back (not so for the print window).
  virtual bool releases_on_deactivate() const { return true; }

 private:
  int start_ms_ = 0;
  std::string launcher_;  // name of the window active before this one
};

class processingmessage : public busywindow {
 public:
  processingmessage(const frame::Message& text, const std::string& icon = {},
                    const std::string& title = {});
  ~processingmessage() override;

  aimage* Aimage1;
  alabel* ActionMessage;
  ashape* PercentComplete;

  // Shows the window again, with `text` as the message when it is not empty.
  void showmessage(const std::string& text = {});

 protected:
  processingmessage(const std::string& name, const frame::Message& text, const std::string& icon,
                    const std::string& title);
  bool event(QEvent* e) override;  // swallows keys, mouse moves and right clicks
};

// The busy window of the start-up checks, a top-level window of its own.
class startupprocessing : public processingmessage {
 public:
  startupprocessing(const frame::Message& text, const std::string& icon = {},
                    const std::string& title = {});
};

// The growing bar of a progress window. It draws the percentage of the label it lies over in
// the inverse colours where it covers it, so the text stays readable on both parts.
class invertingbar : public ashape {
 public:
  invertingbar(const QLabel& text, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  const QLabel& text_;
};

class processingstatusbar : public busywindow {
 public:
  processingstatusbar(const frame::Message& text, double total, const std::string& icon = {},
                      const std::string& title = {}, bool cancel = false, bool hide = false);
  ~processingstatusbar() override;

  double totalrecords = 0;
  double recordsprocessed = 0;
  int barwidth = 0;
  bool allowcancel = false;
  bool cancelprocess = false;  // set by Cancel; the working routine tests it
  bool hidebar = false;

  aimage* image1;
  alabel* ActionMessage;
  alabel* ProcessPercent;
  invertingbar* PercentComplete;
  acommandbutton* command_cancel;

  void updatethermometer(double done, const std::string& text = {});

 protected:
  bool event(QEvent* e) override;
};

class waitprocessmessage : public busywindow {
 public:
  waitprocessmessage(const frame::Message& text, const std::string& icon = {},
                     const std::string& title = {}, const std::vector<std::string>& params = {});
  ~waitprocessmessage() override;

  aimage* Image1;
  alabel* ActionMessage;

  // Unless a "Print Preview" window is open: waits until the window has been up 3 seconds,
  // then closes it (the window deletes itself on close).
  void processfinished();

 protected:
  // A window of the class under its own form name (the report wrapper's).
  waitprocessmessage(const std::string& form_name, const frame::Message& text, const std::string& icon,
                     const std::string& title, const std::vector<std::string>& params);
  bool releases_on_deactivate() const override { return false; }
};

}  // namespace vy::ui
