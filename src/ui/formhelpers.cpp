#include "ui/formhelpers.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QWidgetAction>
#include <algorithm>

#include "platform/text/text.h"
#include "ui/aform.h"
#include "ui/env.h"

namespace vy::ui {

namespace {
using text::upper;

QFont styled(QFont f, const std::string& style) {
  f.setBold(style.find('B') != std::string::npos);
  f.setItalic(style.find('I') != std::string::npos);
  f.setUnderline(style.find('U') != std::string::npos);
  return f;
}

struct ColourRow {
  char letter;
  MenuColours colours;
};

constexpr ColourRow kColours[] = {
    {'G', {0xFFFFFF, 0x00915A}},
    {'R', {0xFFFFFF, 0xFF0000}},
    {'Y', {0x000000, 0xFFFF00}},
};

QString css(const MenuColours& c) {
  return QString("color: #%1; background: #%2;")
      .arg(c.text, 6, 16, QChar('0'))
      .arg(c.background, 6, 16, QChar('0'));
}

// A row in colours of its own: the toolkit colours menu rows only as a whole.
class ColouredRow : public QLabel {
 public:
  ColouredRow(QWidgetAction* action, const MenuColours& c) : action_(action) {
    setText(action->text());
    setStyleSheet(css(c) + " padding: 3px 20px;");
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (isEnabled() && rect().contains(e->position().toPoint())) action_->trigger();
  }

 private:
  QWidgetAction* action_;
};

std::string main_labels(const std::string& sysname) {
  if (sysname == "CORVANE")
    return "CORVANE:CORVANE-SNAPSHOT:CORVANE-SHIP:CORVANE-NESTING:CORVANE-TRANSLATE";
  return sysname;
}

void bring_forward(QWidget* w) {
  if (w->isMinimized()) w->showNormal();
  w->show();
  w->raise();
  w->activateWindow();
}
}  // namespace

std::optional<MenuColours> row_colours(char letter) {
  for (const ColourRow& r : kColours)
    if (r.letter == letter) return r.colours;
  return std::nullopt;
}

std::optional<MenuColours> menu_colours(char letter) {
  if (letter == 0) return std::nullopt;
  return row_colours(letter).value_or(kColours[2].colours);
}

bool showmenu(const std::vector<MenuRow>& rows, const std::function<void()>& default_action,
              const MenuLook& look, std::string* chosen) {
  if (chosen) chosen->clear();
  if (rows.empty()) return false;
  if (QWidget* open = QApplication::activePopupWidget()) open->close();

  QMenu menu;
  QFont base = menu.font();
  if (!look.font.empty()) {
    base.setFamily(QString::fromStdString(look.font));
    if (look.font_size > 0) base.setPointSize(look.font_size);
  }
  menu.setFont(styled(base, look.style));
  if (const auto c = menu_colours(look.colour))
    menu.setStyleSheet("QMenu, QMenu::item, QMenu::item:selected {" + css(*c) + "}");

  std::vector<QAction*> actions;
  for (const MenuRow& row : rows) {
    if (row.prompt == "\\-") {
      actions.push_back(menu.addSeparator());
      continue;
    }
    QFont f = base;
    if (!row.font.empty()) f.setFamily(QString::fromStdString(row.font));
    if (row.font_size > 0) f.setPointSize(row.font_size);
    f = styled(f, row.style.empty() ? look.style : row.style);
    QAction* a = nullptr;
    if (const auto c = row_colours(row.colour)) {
      auto* w = new QWidgetAction(&menu);
      w->setText(QString::fromStdString(row.prompt));
      auto* label = new ColouredRow(w, *c);
      label->setFont(f);
      w->setDefaultWidget(label);
      menu.addAction(w);
      a = w;
    } else {
      a = menu.addAction(QString::fromStdString(row.prompt));
    }
    a->setEnabled(!row.disabled);
    a->setFont(f);
    actions.push_back(a);
  }
  QAction* picked = nullptr;
  QObject::connect(&menu, &QMenu::triggered, [&picked, &menu](QAction* a) {
    picked = a;
    menu.close();  // a coloured row does not close the menu by itself
  });
  menu.exec(QCursor::pos());
  const auto it = std::find(actions.begin(), actions.end(), picked);
  if (!picked || it == actions.end()) return false;
  const MenuRow& row = rows[static_cast<size_t>(it - actions.begin())];
  if (chosen) *chosen = row.prompt;
  const std::function<void()>& action = row.action ? row.action : default_action;
  if (!action) return false;
  action();
  return true;
}

void startform(const std::string& text,
               const std::function<aform*(const std::string& args)>& create) {
  const size_t with = upper(text).find("WITH");
  std::string name = upper(text::trim(text.substr(0, with), " \t"));
  std::string args = with == std::string::npos ? std::string() : text.substr(with + 4);
  if (const size_t dot = name.rfind('.'); dot != std::string::npos) name.erase(dot);

  if (aform* open = find_form(name)) {
    bring_forward(open);
    return;
  }
  aform* form = create ? create(args) : nullptr;
  if (!form) return;
  form->setAttribute(Qt::WA_DeleteOnClose);
  if (form->isModal())
    form->exec();
  else
    form->show();
}

void windowpopup(const std::string& prompt, const std::string& sysname) {
  if (prompt.empty()) return;
  std::string label = prompt;
  label.erase(0, label.find_first_not_of("0123456789"));
  label = upper(text::trim(label, " \t"));
  if (label.empty()) return;
  const std::string labels = main_labels(sysname);
  auto caption = [](const aform* f) { return upper(text::trim(f->windowTitle().toStdString(), " \t")); };

  if (labels.find(label) == std::string::npos) {
    for (aform* f : open_forms())
      if (caption(f).find(label) != std::string::npos) bring_forward(f);
    return;
  }
  aform* main = nullptr;
  for (aform* f : open_forms()) {
    if (!caption(f).empty() && labels.find(caption(f)) != std::string::npos) {
      main = f;
      continue;
    }
    const bool on_top = f->windowFlags() & Qt::WindowStaysOnTopHint;
    if (!f->isMinimized() && !f->isModal() && !on_top) f->showMinimized();
  }
  if (main) bring_forward(main);
}

bool redraws(const aform& form) {
  return form.windowState() == Qt::WindowNoState && form.updatesEnabled() &&
         !form.freeze().frozen() && !form.refreshing && !form.commandclick;
}

void refreshforms() {
  for (aform* f : open_forms())
    if (f->isVisible() && redraws(*f)) f->repaint();
  const auto* top = dynamic_cast<aform*>(QApplication::activeWindow());
  if (!top) return;
  if (aform* f = find_form(top->name()); f && f->windowState() == Qt::WindowNoState) {
    f->show();
    f->raise();
  }
}

void releasetoolbar() {
  if (!env().tbutilities) return;
  env().mtoolbarbar = false;
  delete env().tbutilities.data();
  for (QWidget* w : QApplication::allWidgets()) {
    const auto* bar = qobject_cast<QMenuBar*>(w);
    const QMenu* help = bar ? bar->findChild<QMenu*>("help") : nullptr;
    if (!help) continue;
    for (QAction* a : help->actions())
      if (upper(text::trim(a->text().remove('&').toStdString(), " \t")) == "TOOLBAR") {
        a->setChecked(false);
        break;
      }
  }
}

}  // namespace vy::ui
