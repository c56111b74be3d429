// The menu bar of the communications window as a table, and when its bars are disabled.
//
// Disabled states are worked out each time a popup opens, from the sleep marker and the
// engine's SQL switches.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace vy::ui {

enum class MenuAction { Exit, PollInterval, CommStats, ConnectSql, None, About, PortSettings };

enum class DisableRule {
  Never,
  Sleeping,         // while COMSLEEP.RUN exists
  NoSqlOrSleeping,  // none of the SQL jobs configured, or sleeping
  Always,
};

struct MenuBarRow {
  const char* popup;   // fixed popup name other routines find bars by
  const char* pad;     // pad prompt
  char pad_key;        // Alt + this letter opens the popup
  int bar;             // bar number within the popup
  const char* prompt;
  char key;            // access key, 0 for none
  const char* status;  // status-bar text, empty for none
  DisableRule disable;
  MenuAction action;
};

// The bars of the menu "VYCOMM" in popup and bar order.
std::span<const MenuBarRow> comm_menu();

struct MenuConditions {
  bool sleeping = false;  // the sleep marker is present
  bool sqlimport = false, sqlexport = false, sqlcoildata = false;
};

bool bar_disabled(DisableRule rule, const MenuConditions& c);

// `prompt` with the toolkit's access-key mark before the first `key` letter (any case).
std::string with_access_key(std::string_view prompt, char key);

}  // namespace vy::ui
