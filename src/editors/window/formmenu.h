// The shortcut menu of a form of the editors: its rows gathered from the form's own grids and
// command buttons (in the order they were made) and from its page frame (`pframe`: the tabs,
// and the grids and buttons of the active page), shown at the mouse; the row at the chosen
// position runs.
#pragma once

#include <functional>
#include <vector>

#include "editors/shortcutmenu.h"
#include "ui/aform.h"

namespace vy::editors {

// The form as the menu sees it: its direct grids and buttons, its page frame, and its window state.
MenuForm describe_form(ui::aform& form);
// Shows the menu of `form` and runs the chosen row; `choose` (tests) picks a row index in
// place of the menu at the mouse (-1: none).
void show_form_menu(ui::aform& form, const std::function<int(const std::vector<MenuEntry>&)>& choose = {});

}  // namespace vy::editors
