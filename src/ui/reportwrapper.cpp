#include "ui/reportwrapper.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <cmath>
#include <filesystem>

#include "platform/expr/format.h"
#include "platform/text/text.h"
#include "settings/settings.h"
#include "ui/env.h"

namespace vy::ui {

namespace {
using text::upper;

QPointer<printreportswrapper> running_wrapper;

constexpr char kPrintingDialog[] = "Printing...";

// Windows a native preview may go into, the first open one taking it.
constexpr const char* kPreviewHosts[] = {"MAINPOLL",       "SHIFT_GRAPH_ALONE", "SHIPPING_INFO_ALONE",
                                         "ASSIGN_SECURITY", "MAINTEST",          "BRENOL_NESTING",
                                         "PART_TRACKING",  "SQL_SETUP"};

struct DesignerHost {
  const char* window;
  const char* suffix;  // of the top-level window's title, after the system name
};
constexpr DesignerHost kDesignerHosts[] = {
    {"MAINPOLL", ""},           {"VYCOMM", "-COMM"},      {"SHIFT_GRAPH_ALONE", "-SNAPSHOT"},
    {"SHIPPING_INFO_ALONE", "-SHIP"}, {"ASSIGN_SECURITY", "-SECURITY"}, {"MAINTEST", ""},
    {"PART_TRACKING", ""},      {"STATION_ALONE", "-STATION"}, {"SQL_SETUP", "-SQLSETUP"}};

bool has(const std::string& s, const char* word) { return s.find(word) != std::string::npos; }

const DesignerHost* first_designer_host(aform** form) {
  for (const DesignerHost& h : kDesignerHosts)
    if ((*form = find_form(h.window))) return &h;
  return nullptr;
}

QWidget* designer_child(QWidget* host) {
  for (QObject* o : host->children())
    if (auto* w = qobject_cast<QWidget*>(o); w && has(upper(w->objectName().toStdString()), "REPORT DESIGNER"))
      return w;
  return nullptr;
}

// A window's text as the window walk reads it: at most 75 characters, no NULs, upper case.
std::string window_text(const QWidget* w) {
  std::string t = w->windowTitle().left(75).toStdString();
  std::erase(t, '\0');
  return upper(t);
}

// Keystrokes typed while the report ran are dropped.
class keyeater : public QObject {
 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    return e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease;
  }
};

void discard_keystrokes() {
  keyeater eater;
  qApp->installEventFilter(&eater);
  QCoreApplication::processEvents();
  qApp->removeEventFilter(&eater);
}

void after_run() {
  std::error_code ec;
  std::filesystem::current_path(datadir(), ec);
  discard_keystrokes();
}

// Taken upward: 0.499 added, then the nearest whole number.
long upward(double v) { return std::lround(v + 0.499); }
}  // namespace

printreportswrapper* prwthis() { return running_wrapper.data(); }

QWidget* printing_dialog() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->windowTitle() == kPrintingDialog) return w;
  return nullptr;
}

std::array<std::pair<const char*, std::string>, 4> designer_place(const QRect& r, double load_height,
                                                                   double load_width) {
  auto text = [](long v) { return expr::strText(static_cast<double>(v), 8); };
  return {{{"Top", text(std::max(0L, upward(r.top() / load_height) - 32))},
           {"Left", text(std::max(0L, upward(r.left() / load_width) - 3))},
           {"Height", text(upward(r.height() / load_height))},
           {"Width", text(upward(r.width() / load_width))}}};
}

printreportswrapper::printreportswrapper(ReportRunner& runner, const ReportChoices& c)
    : waitprocessmessage("REPORTSMESSAGEBOX", c.text, c.icon,
                         c.title.empty() ? program().mqelsysname + "- Print in Progress" : c.title, {}),
      runner_(runner),
      mreportok_(program(), "mreportok", 1) {
  frame::Routine running(program().stack, name() + ".INIT");
  setFixedSize(340, 130);
  Command_cancel = new acommandbutton(this);
  Command_cancel->setObjectName("Command_cancel");
  Command_cancel->setText("Cancel");
  Command_cancel->setGeometry(130, 96, 80, 26);
  Command_cancel->init();
  Command_cancel->show();
  connect(Command_cancel, &QPushButton::clicked, this, [this] { cancelclick(); });

  reportname = c.report;
  printaction = c.action;
  printsumm = c.summary;
  printuserdata = c.userdata.empty() ? "00000" : c.userdata;
  usecrystalreport = c.viewer;
  printnographs = c.nographs;
  nopagebreak = c.nopagebreak;
  nbrcopies = c.copies == 0 ? 1 : c.copies;
  if (env().settings) companyname = env().settings->get("VyCommon", "CompanyName", companyname, "ini");
  initdone = true;
  unlockform({}, {}, true);
}

printreportswrapper::~printreportswrapper() = default;

bool printreportswrapper::reportok() const { return mreportok_.value() != 0; }

bool printreportswrapper::event(QEvent* e) {
  const bool handled = waitprocessmessage::event(e);
  if (e->type() == QEvent::WindowActivate) activate();
  if (e->type() == QEvent::WindowDeactivate) focusstatus = false;
  return handled;
}

void printreportswrapper::activate() {
  if (!focusstatus || printed) return;
  printed = true;
  const QPointer<printreportswrapper> self(this);
  const std::string a = upper(printaction);
  const bool print = has(a, "PRINT"), prompt = has(a, "PROMPT"), preview = has(a, "PREVIEW");
  if (!usecrystalreport) {
    if (print && prompt) {
      doreport(ReportTarget::PrinterPrompt);
    } else if (print) {
      doreport(ReportTarget::Printer);
    } else if (preview) {
      for (const char* host : kPreviewHosts)
        if (aform* f = find_form(host)) {
          doreport(ReportTarget::Preview, f);
          break;
        }
    }
  } else if (print) {
    docrystalreport(prompt ? "printer prompt" : "printer");
  } else if (preview) {
    docrystalreport("preview");
  }
  if (self) focusstatus = true;
}

void printreportswrapper::run(const ReportRun& r) {
  program().set_flag("mreportok", 1);
  running_wrapper = this;
  frame::Routine running(program().stack, name() + (r.viewer ? ".DOCRYSTALREPORT" : ".DOREPORT"));
  runner_.run(*this, r);
}

void printreportswrapper::doreport(ReportTarget target, QWidget* preview_host) {
  const QPointer<printreportswrapper> self(this);
  run({reportname, false, target, {}, nbrcopies, preview_host});
  after_run();  // a wrapper the layout closed may be gone now
  if (!self || reportok()) return;
  cancelclick();
  close();
}

void printreportswrapper::docrystalreport(const std::string& options) {
  const QPointer<printreportswrapper> self(this);
  const std::string o = upper(options);
  // A printer-choice request is not passed on to the viewer.
  if (has(o, "PRINTER"))
    run({reportname, true, ReportTarget::Printer, "PRINT", nbrcopies, nullptr});
  else if (has(o, "PREVIEW"))
    run({reportname, true, ReportTarget::Preview, "PREVIEW", nbrcopies, nullptr});
  after_run();
  if (self && !reportok()) close();
}

void printreportswrapper::cancelclick() {
  QWidget* dialog = printing_dialog();
  if (cancelled || !dialog) return;
  cancelled = true;
  dialog->activateWindow();
  // The dialog's default button cancels the print job.
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(dialog, &press);
  QCoreApplication::processEvents();
}

void printreportswrapper::onentrytitle() {
  QWidget* dialog = printing_dialog();
  if (!dialog) return;
  dialog->move(-500, -500);
  show();
  restart();  // the 3-second minimum counts from the start of printing
}

void printreportswrapper::onentrydetails() {
  // The report engine holds the events: a click on Cancel is seen here.
  if (QApplication::mouseButtons() == Qt::NoButton) return;
  const QWidget* under = QApplication::widgetAt(QCursor::pos());
  if (!under || upper(under->objectName().toStdString()) != upper(Command_cancel->objectName().toStdString()))
    return;
  cancelclick();
  QCoreApplication::processEvents();
}

void printreportswrapper::onexitsummary() { beforereport(has(upper(printaction), "PREVIEW")); }

void printreportswrapper::beforereport(bool) {
  if (QWidget* dialog = printing_dialog()) dialog->move(-500, -500);
}

void printreportswrapper::afterreport() {
  if (const QWidget* h = finddesignwdow(); h && env().settings) {
    const QRect r(h->mapToGlobal(QPoint(0, 0)), h->size());
    for (const auto& [key, value] : designer_place(r, env().settings->LoadHeight, env().settings->LoadWidth))
      env().settings->set("ReportDesigner", key, std::string_view(value));
  }
  if (printing_dialog()) printed = true;
  processfinished();
}

void printreportswrapper::processfinished() { close(); }

QWidget* printreportswrapper::finddesignwdow() const {
  aform* host = nullptr;
  const DesignerHost* h = first_designer_host(&host);
  if (!h || !designer_child(host) || !has(upper(printaction), "PREVIEW")) return nullptr;
  const QString title = QString::fromStdString(program().mqelsysname + h->suffix);
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->windowTitle() != title) continue;
    // Level by level: the siblings of one level in order, then the children of the last one.
    QWidgetList level = top->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    while (!level.isEmpty()) {
      for (QWidget* w : level)
        if (has(window_text(w), "REPORT DESIGNER")) return w;
      level = level.last()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    }
    return nullptr;
  }
  return nullptr;
}

std::string printreportswrapper::getdesignername() const {
  aform* host = nullptr;
  if (!first_designer_host(&host)) return {};
  const QWidget* w = designer_child(host);
  return w ? w->objectName().toStdString() : std::string();
}

bool printreportswrapper::reptprevexists(bool release) {
  bool open = false;
  for (QWidget* w : QApplication::topLevelWidgets())
    open = open || (w->isVisible() && w->windowTitle() == "Report Preview");
  if (const aform* main = find_form("MAINPOLL"))
    for (const QWidget* w : main->findChildren<QWidget*>())
      open = open || has(upper(w->objectName().toStdString()), "REPORT PREVIEW");
  if (release)
    for (QWidget* w : QApplication::allWidgets())
      if (w->objectName() == "myreport") w->deleteLater();
  return open;
}

}  // namespace vy::ui
