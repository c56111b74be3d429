#include "ui/menurules.h"

#include <cctype>

namespace vy::ui {

namespace {
constexpr MenuBarRow kCommMenu[] = {
    {"file", "File", 'F', 1, "Exit", 'x', "Quit the CORVANE-COMM program.", DisableRule::Never,
     MenuAction::Exit},
    {"settings", "Settings", 'S', 1, "Poll Interval", 'P', "Set interval for polling",
     DisableRule::Sleeping, MenuAction::PollInterval},
    {"settings", "Settings", 'S', 2, "Comm Stats", 'C', "Display extended communication statistics",
     DisableRule::Never, MenuAction::CommStats},
    {"settings", "Settings", 'S', 3, "Connect SQL", 'C', "", DisableRule::NoSqlOrSleeping,
     MenuAction::ConnectSql},
    {"settings", "Settings", 'S', 4, "Log to History", 'L', "", DisableRule::Always,
     MenuAction::None},
    {"settings", "Settings", 'S', 5, "Serial Communications", 'S', "Set the serial port, baud rate and echo",
     DisableRule::Never, MenuAction::PortSettings},
    {"window", "Window", 'W', 1, "CORVANE COMM", 0, "", DisableRule::Never, MenuAction::None},
    {"help", "Help", 'H', 1, "About CORVANE", 'A', "About the CORVANE-COMM program",
     DisableRule::Never, MenuAction::About},
};
}  // namespace

std::span<const MenuBarRow> comm_menu() { return kCommMenu; }

bool bar_disabled(DisableRule rule, const MenuConditions& c) {
  switch (rule) {
    case DisableRule::Never: return false;
    case DisableRule::Sleeping: return c.sleeping;
    case DisableRule::NoSqlOrSleeping:
      return c.sleeping || !(c.sqlimport || c.sqlexport || c.sqlcoildata);
    case DisableRule::Always: return true;
  }
  return false;
}

std::string with_access_key(std::string_view prompt, char key) {
  std::string out;
  bool marked = key == 0;
  for (char c : prompt) {
    if (!marked && std::tolower(static_cast<unsigned char>(c)) ==
                       std::tolower(static_cast<unsigned char>(key))) {
      out += '&';
      marked = true;
    }
    out += c;
    if (c == '&') out += '&';
  }
  return out;
}

}  // namespace vy::ui
