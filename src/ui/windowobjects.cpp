#include "ui/windowobjects.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>

#include "platform/text/text.h"
#include "ui/aform.h"

namespace vy::ui {

namespace {

using frame::Property;

Property prop(const std::string& name, Value v) { return {name, {std::move(v)}}; }

// A control's value as the user sees it, for the controls that hold one.
std::optional<Value> control_value(const QObject* o) {
  if (const auto* e = qobject_cast<const QLineEdit*>(o)) return Value::text(e->text().toStdString());
  if (const auto* c = qobject_cast<const QComboBox*>(o)) return Value::text(c->currentText().toStdString());
  if (const auto* s = qobject_cast<const QAbstractSpinBox*>(o)) return Value::text(s->text().toStdString());
  if (const auto* b = qobject_cast<const QAbstractButton*>(o); b && b->isCheckable()) return Value::logical(b->isChecked());
  return std::nullopt;
}

// The control named `member` (letter case aside) inside `parent`.
QObject* member_of(QObject* parent, const std::string& member) {
  for (QObject* child : parent->findChildren<QObject*>())
    if (text::upper(child->objectName().toStdString()) == member) return child;
  return nullptr;
}

}  // namespace

std::vector<aform*> WindowObjects::forms() {
  std::vector<aform*> out;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* f = dynamic_cast<aform*>(w)) out.push_back(f);
  return out;
}

aform* WindowObjects::form(const std::string& name) {
  const std::string wanted = text::upper(name);
  for (aform* f : forms())
    if (f->name() == wanted) return f;
  return nullptr;
}

bool WindowObjects::window_exists(const std::string& name) const { return form(name) != nullptr; }

std::optional<std::vector<Property>> WindowObjects::object(const std::string& path) const {
  const std::string upper = text::upper(path);
  const size_t dot = upper.find('.');
  aform* f = form(upper.substr(0, dot));
  if (!f) return std::nullopt;
  if (dot == std::string::npos) return f->properties();
  // A member's path walks its controls one name at a time.
  QObject* at = f;
  for (size_t from = dot + 1; at;) {
    const size_t next = upper.find('.', from);
    at = member_of(at, upper.substr(from, next == std::string::npos ? std::string::npos : next - from));
    if (next == std::string::npos) break;
    from = next + 1;
  }
  if (!at) return std::nullopt;
  std::vector<Property> props{prop("NAME", Value::text(at->objectName().toStdString()))};
  if (const auto* w = qobject_cast<const QWidget*>(at)) {
    props.push_back(prop("ENABLED", Value::logical(w->isEnabled())));
    props.push_back(prop("VISIBLE", Value::logical(w->isVisible())));
  }
  if (const auto v = control_value(at)) props.push_back(prop("VALUE", *v));
  return props;
}

std::string WindowObjects::output_window() const {
  for (QWidget* w : {QApplication::activeWindow(), QApplication::activeModalWidget()})
    if (auto* f = dynamic_cast<aform*>(w)) return f->name();
  return {};
}

std::string WindowObjects::definition_line(const std::string& name, const std::string& title, const std::string& rest) {
  std::string padded = name;
  padded.resize(std::max<size_t>(padded.size(), 20), ' ');
  return padded + "  \"" + title + "\"  " + rest;
}

frame::Lines WindowObjects::window_definitions() const {
  frame::Lines out;
  for (aform* f : forms()) {
    const QRect g = f->geometry();
    out.push_back(definition_line(f->name(), f->windowTitle().toStdString(),
                                  std::string(f->isVisible() ? "visible" : "hidden") + "  " + std::to_string(g.left()) +
                                      "," + std::to_string(g.top()) + " " + std::to_string(g.width()) + "x" +
                                      std::to_string(g.height())));
  }
  return out;
}

std::vector<frame::Workspace> WindowObjects::workspaces() const {
  std::vector<frame::Workspace> out;
  int number = 2;
  for (aform* f : forms())
    if (table::Session* s = f->workspace()) out.push_back({f->name(), number++, s});
  return out;
}

void WindowObjects::mark_ending(const std::string& window, bool close_click) const {
  if (aform* f = form(window)) f->mark_ending(close_click);
}

void WindowObjects::bring_to_front(const std::string& title) const {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->windowTitle().toStdString() == title) {
      w->raise();
      w->activateWindow();
      return;
    }
}

}  // namespace vy::ui
