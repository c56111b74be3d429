#include "ui/windowmenu.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <algorithm>

#include "frame/texts.h"
#include "platform/text/text.h"
#include "ui/aform.h"
#include "ui/env.h"
#include "ui/formhelpers.h"

namespace vy::ui {

namespace {
using text::upper;

std::string trimmed(const std::string& s) { return text::trim(s, " \t"); }

// Windows the Window menu never lists; a name counts when it occurs in this text.
constexpr char kNeverListed[] =
    ":USERUP:QELMESSAGEBOX:PROCESSINGMESSAGE:PROCESSINGSTATUSBAR:REPORTSMESSAGEBOX:"
    "STARTUP_MESSAGE_BOX:";

struct FixedPrompt {
  const char* window;
  const char* suffix;  // after the system name
};
constexpr FixedPrompt kFixedPrompts[] = {
    {"MAINPOLL", ""},     {"MAINTEST", ""},         {"SHIPPING_INFO_ALONE", "-SHIP"},
    {"BRENOL_NESTING", "-NESTING"}, {"PART_TRACKING", ""}, {"STATION_ALONE", "-STATION"},
};

// Main windows whose own menu follows the focus; the first open one only.
constexpr const char* kRefreshOrder[] = {"MAINPOLL", "SHIFT_GRAPH_ALONE", "MAINTEST",
                                         "BRENOL_NESTING", "PART_TRACKING"};

std::string before_colon(const std::string& caption) { return caption.substr(0, caption.find(':')); }

std::string without(std::string s, const std::string& word) {
  if (word.empty()) return s;
  for (size_t at = s.find(word); at != std::string::npos; at = s.find(word, at)) s.erase(at, word.size());
  return s;
}

bool starts_with(const std::string& s, const std::string& head) {
  return upper(s).rfind(upper(head), 0) == 0;
}

std::string shown(const QAction* a) { return a->text().remove('&').toStdString(); }

QMenuBar* main_menu() {
  if (!env().mpollmenu) return nullptr;
  const QString name = QString::fromStdString(*env().mpollmenu);
  for (QWidget* w : QApplication::allWidgets())
    if (auto* bar = qobject_cast<QMenuBar*>(w); bar && bar->objectName() == name) return bar;
  return nullptr;
}

QMenu* popup_of(QMenuBar* bar, const std::string& name) {
  for (QAction* pad : bar->actions())
    if (pad->menu() && upper(pad->menu()->objectName().toStdString()) == upper(name)) return pad->menu();
  return nullptr;
}

// The form's bar in its own popup gets the mark `on`; its text is the form's window prompt.
std::string mark_own_bar(QMenuBar* bar, const aform& form, bool on, const std::string& print_word) {
  const std::string popup = upper(form.popupname);
  const std::string caption = form.windowTitle().toStdString();
  if (popup == "NONE")
    return caption.find(':') == std::string::npos ? std::string() : before_colon(caption);
  if (!bar) return {};
  bool has_pad = false;
  for (QAction* pad : bar->actions()) {
    std::string prompt = upper(shown(pad));
    std::erase(prompt, ' ');
    has_pad = has_pad || prompt.find(popup) != std::string::npos;
  }
  QMenu* menu = has_pad ? popup_of(bar, form.popupname) : nullptr;
  if (!menu) return {};
  for (QAction* a : menu->actions()) {
    if (a->isSeparator() || !bar_names_form(shown(a), caption, popup, print_word)) continue;
    a->setCheckable(true);
    a->setChecked(on);
    return shown(a);
  }
  return {};
}

QString with_key(const std::string& prompt) {
  // The bar's number is its access key.
  return "&" + QString::fromStdString(prompt).replace("&", "&&");
}
}  // namespace

bool bar_names_form(const std::string& bar_prompt, const std::string& caption,
                    const std::string& popup, const std::string& print_word) {
  const std::string wanted = caption.find(':') == std::string::npos
                                 ? (upper(popup) == "REPORTS" ? without(caption, print_word) : caption)
                                 : before_colon(caption);
  return upper(trimmed(bar_prompt)) == upper(trimmed(wanted));
}

bool window_bar_marks(const std::string& bar_prompt, const std::string& caption) {
  const std::string label = trimmed(bar_prompt.empty() ? bar_prompt : bar_prompt.substr(1));
  return starts_with(trimmed(caption), label);
}

std::vector<WindowBar> window_bars(std::vector<WindowBar> bars, const std::vector<ListedForm>& forms,
                                   const WindowMenuFacts& f) {
  auto define = [&bars](size_t n, WindowBar bar) {
    if (n <= bars.size())
      bars[n - 1] = std::move(bar);
    else
      bars.push_back(std::move(bar));
  };
  size_t n = 1;
  for (const ListedForm& form : forms) {
    const std::string name = upper(trimmed(form.name));
    if (std::string(kNeverListed).find(name) != std::string::npos) continue;
    const auto* fixed = std::find_if(std::begin(kFixedPrompts), std::end(kFixedPrompts),
                                     [&](const FixedPrompt& p) { return name == p.window; });
    if (fixed != std::end(kFixedPrompts)) {
      std::string prompt = std::to_string(n) + "  " + f.sysname + fixed->suffix;
      if (prompt.size() < 36) prompt.resize(36, ' ');
      define(n++, {prompt, false});
      continue;
    }
    const std::string plain = trimmed(without(form.caption, f.print_word));
    if (!f.on && !f.window_prompt.empty() && starts_with(plain, f.window_prompt)) {
      if (!bars.empty()) bars.pop_back();  // the closing form: the surplus last bar goes
      continue;
    }
    const std::string label = trimmed(before_colon(form.caption));
    const bool mark = upper(trimmed(without(label, f.print_word))) == upper(trimmed(f.window_prompt));
    define(n, {std::to_string(n) + "  " + label, mark});
    ++n;
  }
  return bars;
}

void checkmarkpopup(aform& form, bool on) {
  if (form.popupname.empty() || !env().mpollmenu) return;
  QMenuBar* bar = main_menu();
  WindowMenuFacts f;
  f.sysname = program().mqelsysname;
  f.print_word = frame::translatecaption("Print");
  f.on = on;
  f.window_prompt = mark_own_bar(bar, form, on, f.print_word);
  QMenu* window = bar ? popup_of(bar, "window") : nullptr;
  if (!window) return;

  std::vector<WindowBar> bars;
  for (const QAction* a : window->actions()) bars.push_back({shown(a), a->isChecked()});
  std::vector<ListedForm> forms;
  for (const aform* other : open_forms())
    forms.push_back({other->name(), other->windowTitle().toStdString()});
  window->clear();
  for (const WindowBar& b : window_bars(bars, forms, f)) {
    QAction* a = window->addAction(with_key(b.prompt));
    a->setCheckable(true);
    a->setChecked(b.checked);
    const std::string prompt = b.prompt, sysname = f.sysname;
    QObject::connect(a, &QAction::triggered, window, [prompt, sysname] { windowpopup(prompt, sysname); });
  }
}

void mark_focus(aform& form) {
  if (form.initdone) {
    for (const char* name : kRefreshOrder) {
      const aform* main = find_form(name);
      if (!main) continue;
      if (main->refreshmenu) main->refreshmenu();
      break;
    }
  }
  if (!env().mpollmenu || env().mpollmenu->empty()) return;
  QMenuBar* bar = main_menu();
  QMenu* window = bar ? popup_of(bar, "window") : nullptr;
  if (!window) return;
  const std::string caption = form.windowTitle().toStdString();
  for (QAction* a : window->actions()) {
    a->setCheckable(true);
    a->setChecked(window_bar_marks(shown(a), caption));
  }
}

}  // namespace vy::ui
