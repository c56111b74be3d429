#include "ui/screenprint.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTextEdit>
#include <QThread>
#include <QWidget>

#include "frame/prompt.h"
#include "settings/settings.h"
#include "ui/env.h"
#include "ui/printersetup.h"

namespace vy::ui {

namespace {

struct TitleRow {
  const char* part;
  const char* unless;  // empty: no exception
  const char* suffix;  // after the system name; nullptr: the engine window's title
};

// Tested per routine in this order, innermost routine first.
const TitleRow kTitleRows[] = {
    {"VYCOMM", "VYCOMM_", nullptr},        {"VYSHIP", "", "-SHIP"},
    {"REVMAIN", "", "-REVERT"},            {"CNVMAIN", "", "-CONVERT"},
    {"GFXMAIN", "", "-GRAPHIC"},           {"VYOPTIONS", "", "-OPTIONS"},
    {"VYSECURITY", "", "-SECURITY"},       {"TRSECURITY", "", "-SECURITY"},
    {"VYGRAPH", "", "-SNAPSHOT"},          {"MAIN", "MAIN_PRG", ""},
    {"SIMULATOR", "", ""},                 {"VYSHDOWN", "", "-SHUTDOWN"},
    {"VYSLEEP", "", "-SLEEP"},             {"NESTING", "", "-NESTING"},
    {"TINYOPTIONS", "", "-OPTIONS"},       {"TRACKING", "", ""},
    {"STATION_ALONE", "", "-STATION"},     {"VYSQLSETUP", "", "-SQLSETUP"},
    {"TBL2SQL", "", "-UPSIZE"},
};

const char kRoutine[] = "PRINT_SCREEN";

bool has(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

bool matches(const TitleRow& row, const std::string& name) {
  return has(name, row.part) && !(*row.unless && has(name, row.unless));
}

int printer_count(const ScreenPrintHooks& h) {
  return h.printer_count ? h.printer_count() : static_cast<int>(QPrinterInfo::availablePrinterNames().size());
}

QWidget* find_window(const ScreenPrintHooks& h, const std::string& title) {
  if (h.find_window) return h.find_window(title);
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->windowTitle().toStdString() == title) return w;
  return nullptr;
}

std::string save_name(const ScreenPrintHooks& h, const std::string& proposed) {
  if (h.save_name) return h.save_name(proposed);
  QFileDialog d(nullptr, "Save as Bitmap");
  d.setAcceptMode(QFileDialog::AcceptSave);
  d.setNameFilter("Bitmap (*.bmp)");
  d.setDefaultSuffix("bmp");
  d.selectFile(QString::fromStdString(proposed));
  if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return {};
  return d.selectedFiles().front().toStdString();
}

void wait(const ScreenPrintHooks& h, int ms) {
  if (h.wait) h.wait(ms);
  else QThread::msleep(static_cast<unsigned long>(ms));
}

// Controls that take typed input: in a modeless window Ctrl+P stays theirs.
bool takes_input(const QWidget* w) {
  return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
         qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QTextEdit*>(w) ||
         qobject_cast<const QComboBox*>(w) || qobject_cast<const QCheckBox*>(w);
}

// Ctrl+P in the application; a second press while one runs is swallowed.
class ScreenPrintKey : public QObject {
 public:
  ScreenPrintKey(ScreenPrintHooks hooks, QObject* parent) : QObject(parent), hooks_(std::move(hooks)) {}

  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() != QEvent::KeyPress) return QObject::eventFilter(watched, e);
    const auto* k = static_cast<QKeyEvent*>(e);
    if (k->key() != Qt::Key_P || k->modifiers() != Qt::ControlModifier) return QObject::eventFilter(watched, e);
    // The window system's own delivery is followed by the widget's, which decides; a key
    // passed up from a control is judged by that control.
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w) return QObject::eventFilter(watched, e);
    QWidget* focus = QApplication::focusWidget();
    QWidget* target = focus && w->isAncestorOf(focus) ? focus : w;
    if (!screen_print_key_bound(target)) {
      if (target != w) return QObject::eventFilter(watched, e);
      // The control's own handling, and no further: passed up, its window would print.
      static_cast<QObject*>(w)->event(e);
      e->accept();
      return true;
    }
    if (!running_) {
      running_ = true;
      print_screen(hooks_);
      running_ = false;
    }
    return true;
  }

 private:
  ScreenPrintHooks hooks_;
  bool running_ = false;
};

}  // namespace

bool screen_print_key_bound(const QWidget* target) {
  if (!target) return true;
  return target->window()->isModal() || !takes_input(target);
}

std::string engine_title(const frame::Program& p) {
  const std::string& g = p.commgroup;
  const bool other_group = g.size() == 1 && g[0] >= '1' && g[0] <= '9';
  return p.mqelsysname + "-COMM" + (other_group ? " #" + g : std::string());
}

std::string screen_print_title(const frame::Program& p) {
  for (const std::string& name : p.stack.innermost_first()) {
    if (name == kRoutine) continue;
    for (const TitleRow& row : kTitleRows)
      if (matches(row, name)) return row.suffix ? p.mqelsysname + row.suffix : engine_title(p);
  }
  return {};
}

ScreenTarget ScreenPrintBranch::target(int answer) const {
  if (answer < 1 || answer > static_cast<int>(targets.size())) return ScreenTarget::None;
  return targets[static_cast<size_t>(answer - 1)];
}

ScreenPrintBranch screen_print_branch(bool to_printer, int printers) {
  using T = ScreenTarget;
  if (printers > 0 && to_printer) return {0, "", {}, {T::Printer}};
  if (printers > 0) return {4318, "question", {"Printer", "File", "Cancel"}, {T::Printer, T::File, T::None}};
  if (to_printer) return {4329, "exclaim", {"Ok"}, {T::None}};
  return {4330, "question", {"File", "Cancel"}, {T::File, T::None}};
}

void print_screen(const ScreenPrintHooks& hooks) {
  frame::Program& p = program();
  frame::Routine routine(p.stack, kRoutine);
  const std::string title = screen_print_title(p);
  const Settings* s = env().settings;
  const bool to_printer = s && s->get("PrintSettings", "ScreenToPrinter", "F") == "T";

  const ScreenPrintBranch branch = screen_print_branch(to_printer, printer_count(hooks));
  ScreenTarget target = branch.target(1);
  if (branch.message) {
    target = branch.target(frame::ask_message(branch.message, {}, branch.icon, branch.buttons));
    if (target == ScreenTarget::None) return;
    wait(hooks, 3000);  // the box leaves the screen before the window is taken
  }

  QWidget* window = title.empty() ? nullptr : find_window(hooks, title);
  if (!window) return;
  const std::string job = title + " ScreenPrint";
  if (target == ScreenTarget::Printer) PrintAWindow(*window, job, hooks);
  else CaptureAWindow(*window, job, hooks);
}

bool PrintAWindow(QWidget& window, const std::string& job, const ScreenPrintHooks& hooks) {
  const QImage image = window.grab().toImage();
  if (image.isNull()) return false;
  QPrinter& printer = hooks.printer ? *hooks.printer : program_printer();
  printer.setDocName(QString::fromStdString(job));
  QPainter painter;
  if (!painter.begin(&printer)) return false;
  const QRect page = painter.viewport();
  QSize size = image.size();
  size.scale(page.size(), Qt::KeepAspectRatio);
  painter.drawImage(QRect(page.topLeft(), size), image);
  return painter.end();
}

bool CaptureAWindow(QWidget& window, const std::string& proposed, const ScreenPrintHooks& hooks) {
  const std::string name = save_name(hooks, proposed);
  if (name.empty()) return false;
  QCoreApplication::processEvents();  // the dialog leaves the screen
  wait(hooks, 1500);
  const QImage image = window.grab().toImage();
  if (image.isNull()) return false;
  return image.save(QString::fromStdString(name), "BMP");
}

QObject* bind_screen_print(ScreenPrintHooks hooks) {
  auto* key = new ScreenPrintKey(std::move(hooks), qApp);
  qApp->installEventFilter(key);
  return key;
}

}  // namespace vy::ui
