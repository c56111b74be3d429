#include "editors/window/formmenu.h"

#include "ui/agrid.h"
#include "ui/controls.h"
#include "ui/formhelpers.h"

namespace vy::editors {

namespace {

// A grid or a command button as the menu sees it; false for any other widget.
bool describe_control(QObject* child, MenuControl& c) {
  if (auto* g = dynamic_cast<ui::agrid*>(child)) {
    c.kind = MenuControl::Kind::Grid;
    c.name = g->objectName().toStdString();
    c.enabled = g->isEnabled();
    c.visible = !g->isHidden();
    c.run = [g](const std::string&) { g->gridcolummove(); };
    return true;
  }
  if (auto* b = dynamic_cast<ui::acommandbutton*>(child)) {
    c.kind = MenuControl::Kind::CommandButton;
    c.name = b->objectName().toStdString();
    c.caption = b->text().toStdString();
    c.enabled = b->isEnabled();
    c.visible = !b->isHidden();
    c.norightclick = b->norightclick;
    c.run = [b](const std::string&) { b->click(); };
    return true;
  }
  return false;
}

// The controls a widget holds directly, numbered in the order they were made.
std::vector<MenuControl> describe_children(QWidget& holder) {
  std::vector<MenuControl> out;
  int tab = 0;
  for (QObject* child : holder.children()) {
    MenuControl c;
    if (!describe_control(child, c)) continue;
    c.tabindex = ++tab;
    out.push_back(c);
  }
  return out;
}

// A page frame: its pages in order (a click makes the page active), the active one with the
// controls it holds.
MenuControl describe_frame(QTabWidget& frame) {
  MenuControl f;
  f.kind = MenuControl::Kind::PageFrame;
  f.name = frame.objectName().toStdString();
  f.activepage = frame.currentIndex() + 1;
  for (int i = 0; i < frame.count(); ++i) {
    MenuControl page;
    page.kind = MenuControl::Kind::Page;
    page.caption = frame.tabText(i).toStdString();
    page.enabled = frame.isTabEnabled(i);
    page.tabindex = i + 1;
    page.run = [&frame, i](const std::string&) { frame.setCurrentIndex(i); };
    if (i == frame.currentIndex()) page.children = describe_children(*frame.widget(i));
    f.children.push_back(page);
  }
  return f;
}

}  // namespace

MenuForm describe_form(ui::aform& form) {
  MenuForm f;
  f.name = form.name();
  f.minimised = form.isMinimized();
  f.call = [&form](const std::string& method, const std::string&) {
    if (method == "restore") form.showNormal();
    if (method == "close") form.close();
  };
  f.controls = describe_children(form);
  if (form.pframe && form.pframe->parent() == &form) f.controls.push_back(describe_frame(*form.pframe));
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
