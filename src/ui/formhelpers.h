// Small helpers that windows call: the right-click shortcut menu, opening a window or
// bringing it forward, the action of the Window menu's bars, redrawing the open windows and
// letting the suite's toolbar go.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vy::ui {

class aform;

// One bar of a shortcut menu.
struct MenuRow {
  std::string prompt;            // "\-" draws a separator line
  std::function<void()> action;  // empty: the menu's default action
  bool disabled = false;         // as evaluated when the menu is built
  std::string font;              // empty: the menu's font
  int font_size = 0;
  std::string style;             // "B" bold, "I" italic, "U" underlined; empty: the menu's
  char colour = 0;               // 'G', 'R' or 'Y' as for the menu; any other: the menu's
};

struct MenuLook {
  std::string font;
  int font_size = 0;
  char colour = 0;  // 'G' white on green, 'R' white on red, 'Y' black on yellow, 0 standard
  std::string style = "N";
};

// Shows the menu at the mouse and runs the chosen row's action (or the default). False when
// there are no rows, nothing was chosen, or the chosen row has no action and there is no
// default. `chosen` gets the chosen prompt, empty when none.
// Text and background of a shortcut menu or one of its rows, 0xRRGGBB.
struct MenuColours {
  int text = 0, background = 0;
  friend bool operator==(const MenuColours&, const MenuColours&) = default;
};
// The menu's colours for its letter: none (standard) for 0, black on yellow for an unknown one.
std::optional<MenuColours> menu_colours(char letter);
// A row's own colours: only 'G', 'R' and 'Y' give any.
std::optional<MenuColours> row_colours(char letter);

bool showmenu(const std::vector<MenuRow>& rows, const std::function<void()>& default_action = {},
              const MenuLook& look = {}, std::string* chosen = nullptr);

// Opens the form named by `text` (the name before any "WITH", any form-file extension
// dropped), or, when a window of that name is open, restores it and brings it to the front.
// `create` makes the form from the arguments after "WITH"; a modal form is run to its end.
void startform(const std::string& text,
               const std::function<aform*(const std::string& args)>& create);

// The action of a Window-menu bar ("3  Orders"): raises the windows of that caption, or for
// one of the suite's main windows minimises the others and shows the main window.
void windowpopup(const std::string& prompt, const std::string& sysname);

// Whether `refreshforms` redraws the form: in its normal state, not frozen, neither rebuilding
// its contents nor inside a button click.
bool redraws(const aform& form);

// Redraws every open form that `redraws`, then brings the topmost window forward again when
// it is in its normal state.
void refreshforms();

// Lets the suite's utility toolbar go when there is one: clears `mtoolbarbar` and the check
// mark of the "Toolbar" bar of the `help` popup of any menu bar.
void releasetoolbar();

}  // namespace vy::ui
