#include "editors/window/formmenu.h"

#include "ui/agrid.h"
#include "ui/controls.h"
#include "ui/formhelpers.h"

namespace vy::editors {

MenuForm describe_form(ui::aform& form) {
  MenuForm f;
  f.name = form.name();
  f.minimised = form.isMinimized();
  f.call = [&form](const std::string& method, const std::string&) {
    if (method == "restore") form.showNormal();
    if (method == "close") form.close();
  };
  int tab = 0;
  for (QObject* child : form.children()) {
    MenuControl c;
    if (auto* g = dynamic_cast<ui::agrid*>(child)) {
      c.kind = MenuControl::Kind::Grid;
      c.name = g->objectName().toStdString();
      c.enabled = g->isEnabled();
      c.visible = !g->isHidden();
      c.run = [g](const std::string&) { g->gridcolummove(); };
    } else if (auto* b = dynamic_cast<ui::acommandbutton*>(child)) {
      c.kind = MenuControl::Kind::CommandButton;
      c.name = b->objectName().toStdString();
      c.caption = b->text().toStdString();
      c.enabled = b->isEnabled();
      c.visible = !b->isHidden();
      c.norightclick = b->norightclick;
      c.run = [b](const std::string&) { b->click(); };
    } else {
      continue;
    }
    c.tabindex = ++tab;
    f.controls.push_back(c);
  }
  return f;
}

void show_form_menu(ui::aform& form, const std::function<int(const std::vector<MenuEntry>&)>& choose) {
  const std::vector<MenuEntry> rows = shortcut_rows(describe_form(form));
  if (rows.empty()) return;
  if (choose) {
    run_row(rows, choose(rows));
    return;
  }
  std::vector<ui::MenuRow> shown;
  for (const MenuEntry& r : rows) shown.push_back({r.prompt, r.action, r.disabled});
  ui::MenuLook look;
  look.font = form.font().family().toStdString();
  look.font_size = form.menufontsize;
  ui::showmenu(shown, {}, look);  // the row at the chosen position runs
}

}  // namespace vy::editors
