// The Window menu of the main menu bar: one numbered bar per open window, a check mark on
// the active one, and a check mark on a form's own bar in its popup while it is open.
//
// The main menu bar is the menu bar named `env().mpollmenu`; nothing is touched before the
// main window has set that name. The bars' rules live in free functions so they can be read
// without a window.
#pragma once

#include <string>
#include <vector>

namespace vy::ui {

class aform;

// A form registers (`on`) or leaves (`!on`) the Window menu and marks its bar in its own
// popup `popupname`; called by the base form's Init and Destroy.
void checkmarkpopup(aform& form, bool on);

// The marking step of a form that got the focus: the main window's menu is refreshed and the
// Window menu's check mark moves to the form's bar.
void mark_focus(aform& form);

struct WindowBar {
  std::string prompt;  // "2  Orders"; the number is the bar's access key
  bool checked = false;
  friend bool operator==(const WindowBar&, const WindowBar&) = default;
};

struct ListedForm {
  std::string name;     // the form's name, any case
  std::string caption;  // as shown
};

struct WindowMenuFacts {
  std::string sysname = "CORVANE";
  std::string print_word = "Print";  // the translated word left out of captions
  std::string window_prompt;         // how the form (un)registering is found in the menus
  bool on = true;
};

// The Window menu's bars after a rebuild for `forms` (the program's form order): each bar
// defined in turn from 1, the closing form's bar removed from the end.
std::vector<WindowBar> window_bars(std::vector<WindowBar> bars, const std::vector<ListedForm>& forms,
                                   const WindowMenuFacts& f);

// Whether a Window-menu bar belongs to the window with this caption: the bar's prompt less
// its number's first character, trimmed, begins the trimmed caption (any case).
bool window_bar_marks(const std::string& bar_prompt, const std::string& caption);

// Whether the bar `bar_prompt` of popup `popup` names the window with `caption`.
bool bar_names_form(const std::string& bar_prompt, const std::string& caption,
                    const std::string& popup, const std::string& print_word);

}  // namespace vy::ui
