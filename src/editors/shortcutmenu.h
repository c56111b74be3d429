// The rows of a form's shortcut menu, built from what the form shows at the right click: the
// tabs of its page frame, the buttons, grids and up-down controls of the active page, the
// form's own buttons and grids, and fixed rows of some named windows of the suite. Rows are
// sorted by key, with a separator between groups of a thousand (none before "Exit" at 9000).
// The chosen row runs by its position in the menu, so rows of equal prompt never mix up.
//
// The form is described as plain data (`MenuForm`); the window code gathers it from its
// widgets and shows the rows.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vy::editors {

struct MenuControl {
  enum class Kind { PageFrame, Page, CommandButton, CommandGroup, Grid, CheckBox, TextBox, ComboBox,
                    OrdersUpDown, SequenceUpDown, MultUpDown, Other };
  Kind kind = Kind::Other;
  std::string name;     // object name
  std::string caption;  // as shown (access-key markers "\<" or "&" allowed)
  std::string tooltip;
  bool visible = true, enabled = true;
  int tabindex = 0;
  int style = 0;              // command buttons: 0 standard
  bool norightclick = false;  // command buttons kept out of the menu
  int activepage = 1;         // page frames: the page order of the active page
  std::vector<MenuControl> children;  // pages of a frame, controls of a page, buttons of a group
  std::vector<std::string> tips;      // multupdwn: its six tool tips, all-up first
  // What the row runs: a click (a group's gets its button's tab index; an up-down control
  // gets the word of its action), a grid's column move.
  std::function<void(const std::string& argument)> run;
  // Up-down controls: whether the action of that word is enabled now.
  std::function<bool(const std::string& word)> enabled_for;
};

struct MenuForm {
  std::string name;  // the window's name (MAINPOLL, MAINTEST ...), any case
  bool minimised = false;
  std::string argument;  // the control that asks (only EDIT_PRINT_DATA's reset rows use it)
  bool gridlines_both = true;  // the grid of the grid-lines row shows both lines
  std::vector<MenuControl> controls;  // direct members; a page frame among them is `pframe`
  // Window methods of the fixed rows: "close", "incrfontsize", "togglegridlines",
  // "togglegridsize", "refreshlists", "restore", "resetdefault".
  std::function<void(const std::string& method, const std::string& argument)> call;
};

struct MenuEntry {
  int key = 0;
  std::string prompt;  // "\-" for a separator
  bool disabled = false;
  std::function<void()> action;
  bool separator() const { return prompt == "\\-"; }
};

// The menu's rows in order, separators included; empty when nothing gives a row.
std::vector<MenuEntry> shortcut_rows(const MenuForm& form);
// Runs the row at `index` (from 0) when it is a live row; false otherwise.
bool run_row(const std::vector<MenuEntry>& rows, int index);

// A caption as a prompt: access-key markers and surrounding blanks dropped; with `cut`,
// also everything from its first "(".
std::string menu_prompt(const std::string& caption, bool cut = false);

}  // namespace vy::editors
