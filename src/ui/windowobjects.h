// The open windows as the error handler sees them: the state dump's windows, their
// properties and workspaces, the window current at a failure, and the mark an ending run
// leaves on it. Every window is a form (`aform`) and is known by its form name.
#pragma once

#include <string>
#include <vector>

#include "frame/handlerenv.h"
#include "frame/statedump.h"

namespace vy::ui {

class aform;

class WindowObjects : public frame::DumpObjects {
 public:
  bool window_exists(const std::string& name) const override;
  // A window's properties, or a member's ("FORM.MEMBER", a control of that name).
  std::optional<std::vector<frame::Property>> object(const std::string& path) const override;
  // The active window, else the modal one; "" when neither is a form.
  std::string output_window() const override;
  frame::Lines window_definitions() const override;
  // Each form's own workspace, numbered from 2 in window order (1 is the program's).
  std::vector<frame::Workspace> workspaces() const override;
  // An ending run marks the form of that name (frame::HandlerEnv::mark_ending).
  void mark_ending(const std::string& window, bool close_click) const;
  // Raises and activates the top-level window of exactly that title.
  void bring_to_front(const std::string& title) const;

  // One line of "Window Definitions": the name, the title in quotes and what else is known.
  static std::string definition_line(const std::string& name, const std::string& title, const std::string& rest);

 protected:
  static aform* form(const std::string& name);
  static std::vector<aform*> forms();
};

// The handler's environment of a program with windows: the system's, with its windows.
class WindowEnv : public frame::SystemEnv {
 public:
  WindowEnv(frame::Program& p, Settings& settings, table::Session& session, frame::ErrorLog& log,
            const WindowObjects& windows)
      : SystemEnv(p, settings, session, log), windows_(windows) {
    objects = &windows_;
  }
  std::string output_window() override { return windows_.output_window(); }
  void mark_ending(const std::string& window, bool close_click) override { windows_.mark_ending(window, close_click); }
  void bring_to_front(const std::string& title) override { windows_.bring_to_front(title); }

 private:
  const WindowObjects& windows_;
};

}  // namespace vy::ui
