/*
 * Builds the window's widgets once and then mirrors the engine. Clicks are handed to the engine,
 * and state_changed() copies the engine's window state back onto the widgets, so that method can
 * be called after any change and in any view. Timer ticks travel through QtStatusTimer to the tick
 * hook or straight to the engine. The engine gets pointers to the window and its timer only at the
 * end of construction and loses them first in destruction, while both are still whole. Closing
 * runs the exit hook once.
 */
#include "link/window/commwindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QMenu>
#include <QMouseEvent>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "frame/folder.h"
#include "frame/texts.h"
#include "link/window/portsettings.h"
#include "ui/menurules.h"

namespace vy::link {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Auto-default is off so that Enter does not press whichever of these buttons happens to have the
// focus in a dialog-based form.
ui::acommandbutton* button(QWidget* parent, const char* name, const char* caption) {
  auto* b = new ui::acommandbutton(parent);
  b->setObjectName(name);
  b->setText(caption);
  b->setAutoDefault(false);
  return b;
}

}  // namespace

// The connection has no context object and ends with timer_, so whatever on_tick captures must
// outlive this timer. In commwindow the timer is declared after engine_ and hooks_ and is
// therefore destroyed before them.
QtStatusTimer::QtStatusTimer(std::function<void()> on_tick) {
  QObject::connect(&timer_, &QTimer::timeout, std::move(on_tick));
}

void QtStatusTimer::setInterval(int ms) {
  StatusTimer::setInterval(ms);
  timer_.setInterval(ms);
}

void QtStatusTimer::setEnabled(bool on) {
  StatusTimer::setEnabled(on);
  // Enabling a timer that already runs leaves its countdown alone; a plain start() here would push
  // the next tick back by a full interval on every call.
  if (!on) timer_.stop();
  else if (!timer_.isActive()) timer_.start();
}

void QtStatusTimer::restart() {
  StatusTimer::restart();
  // start() on a running QTimer begins the interval again. A disabled timer stays stopped, so
  // restart() cannot switch it on by accident.
  if (timer_.isActive()) timer_.start();
}

commwindow::commwindow(vycomm& engine, Hooks hooks)
    : aform("vycomm"), engine_(engine), ports_(engine), hooks_(std::move(hooks)), timer_([this] {
        // A tick hook replaces the engine's tick rather than adding to it, so the hook has to run
        // the engine itself.
        if (hooks_.tick) hooks_.tick();
        else engine_.tick();
      }) {
  setWindowFlags(Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
  setWindowTitle(q(engine.title()));
  setMinimumSize(454, 336);
  resize(640, 400);

  // The activity line, the view of the moment, the buttons, then the statistics bar at the
  // foot; the menu bar goes above them all (the base form hands it to this layout).
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 0);
  Edit1 = new QLineEdit(this);
  Edit1->setObjectName("Edit1");
  Edit1->setReadOnly(true);
  Edit1->setFocusPolicy(Qt::NoFocus);
  layout->addWidget(Edit1);

  views = new QStackedWidget(this);
  views->setObjectName("views");
  layout->addWidget(views, 1);
  grid = new portgrid(engine.session, ports_, views);
  grid->setObjectName("grid");
  views->addWidget(grid);

  auto* activity = new QWidget(views);
  activity->setObjectName("activity");
  auto* lines = new QFormLayout;
  txtSend = new QLineEdit(activity);
  txtSend->setObjectName("txtSend");
  txtReceive = new QLineEdit(activity);
  txtReceive->setObjectName("txtReceive");
  for (QLineEdit* t : {txtSend, txtReceive}) {
    t->setReadOnly(true);
    t->setFocusPolicy(Qt::NoFocus);
  }
  lines->addRow("Sent:", txtSend);
  lines->addRow("Received:", txtReceive);
  auto* page = new QVBoxLayout(activity);
  page->setContentsMargins(0, 0, 0, 0);
  page->addLayout(lines);
  page->addStretch(1);
  views->addWidget(activity);

  lstErrors = new ui::alistbox(views);
  lstErrors->setObjectName("lstErrors");
  views->addWidget(lstErrors);

  // The view buttons keep their places at the right in every view (Alt and their first
  // letter press them); the work buttons at the left keep their room while an Errors view
  // hides them.
  auto* buttons = new QHBoxLayout;
  cmdckoffline = button(this, "cmdckoffline", "Check Offline Controllers");
  cmdImport = button(this, "cmdImport", "Import Now");
  cmdOK = button(this, "cmdOK", "&Activity");
  cmdportstatus = button(this, "cmdportstatus", "&Port Status");
  cmdShowErrors = button(this, "cmdShowErrors", "&Errors");
  cmdClear = button(this, "cmdClear", "Clear Lockout");
  cmdClose = button(this, "cmdClose", "Close");
  cmdbadresponse = button(this, "cmdbadresponse", "Bad");
  for (ui::acommandbutton* b : {cmdckoffline, cmdImport}) {
    QSizePolicy keep = b->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    b->setSizePolicy(keep);
  }
  for (ui::acommandbutton* b : {cmdckoffline, cmdImport, cmdClear, cmdClose, cmdbadresponse}) buttons->addWidget(b);
  buttons->addStretch(1);
  for (ui::acommandbutton* b : {cmdOK, cmdportstatus, cmdShowErrors}) buttons->addWidget(b);
  layout->addLayout(buttons);
  // state_changed() leaves these two buttons alone, so the hidden and disabled state set here is
  // not undone by a refresh.
  cmdClose->hide();
  cmdbadresponse->hide();
  cmdClose->setEnabled(false);
  cmdbadresponse->setEnabled(false);

  oleStatus = new QStatusBar(this);
  oleStatus->setObjectName("oleStatus");
  oleStatus->setSizeGripEnabled(false);
  // The loop variable is a reference to the pointer, which is how the panels array itself gets
  // filled. Equal stretch gives the four panels equal shares of the bar.
  for (QLabel*& p : panels) {
    p = new QLabel(oleStatus);
    oleStatus->addPermanentWidget(p, 1);
  }
  // A QLabel has no clicked signal, so clicks on the first panel are caught in eventFilter().
  panels[0]->installEventFilter(this);
  layout->addWidget(oleStatus);
  oleStatus->hide();

  connect(cmdckoffline, &QPushButton::clicked, this, [this] { engine_.cmdckoffline_click(); });
  connect(cmdImport, &QPushButton::clicked, this, [this] { engine_.cmdImport_click(); });
  connect(cmdOK, &QPushButton::clicked, this, [this] { engine_.show_view(View::Activity); });
  connect(cmdportstatus, &QPushButton::clicked, this, [this] {
    engine_.show_view(View::PortStatus);
    // state_changed() disables this button in the port view, so the focus is moved on to the grid.
    grid->setFocus();
  });
  connect(cmdShowErrors, &QPushButton::clicked, this, [this] { engine_.show_view(View::Errors); });
  connect(cmdClear, &QPushButton::clicked, this, [this] { engine_.jobs.run(engine_, "cmdClear_click"); });
  connect(cmdClose, &QPushButton::clicked, this, [this] { close(); });

  auto* breakin = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_B), this);
  // With this context Ctrl+B works whichever window of the program has the focus, unless a modal
  // dialog is blocking this one.
  breakin->setContext(Qt::ApplicationShortcut);
  connect(breakin, &QShortcut::activated, this, [this] {
    if (hooks_.break_in) hooks_.break_in();
  });

  menu = ui::build_comm_menu(this, *this);
  // "Connect SQL" needs the SQL set-up program beside this one.
  const std::string& prog = engine.program.progdir;
  // The entry goes only when neither spelling of the file is found in progdir; one of them is
  // enough to keep it. A missing menu, popup or entry is passed over.
  if (menu && !frame::file_exists(prog, "VYSQLSETUP") && !frame::file_exists(prog, "VYSQLSETUP.EXE"))
    if (QMenu* settings = menu->findChild<QMenu*>("settings"))
      if (QAction* sql = ui::find_bar(menu, "settings", 3)) settings->removeAction(sql);
  init();
  initdone = true;
  unlockform({}, {}, true);
  // Attaching waits until here because the engine's calls into the view dereference widgets and
  // the menu. The state_changed() call after it brings in whatever the engine's state already was
  // before the window was attached.
  engine_.attach(this, &timer_);
  state_changed();
}

commwindow::~commwindow() { engine_.attach(nullptr, nullptr); }

void commwindow::stats_bar(bool shown, const std::string& unit) {
  // Hiding the bar keeps the last unit in the engine's state and only blanks the label: after
  // stats_bar(true, "A") and stats_bar(false, ""), stats_unit is still "A" while the first panel
  // is empty. Panels 1 to 3 are cleared in both cases and filled again by state_changed().
  engine_.window.stats_unit = shown ? unit : engine_.window.stats_unit;
  engine_.window.stats_visible = shown;
  panels[0]->setText(q(shown ? unit : std::string()));
  for (int i = 1; i < 4; ++i) panels[i]->clear();
  oleStatus->setVisible(shown);
}

// The caller passes the untranslated caption. It is translated here and compared with each
// action's text after the mnemonic ampersands are removed. Entries that are not checkable are
// skipped, and every checkable entry with that caption gets the mark.
void commwindow::mark_menu(const std::string& entry, bool checked) {
  if (!menu) return;
  for (QAction* a : menu->findChildren<QAction*>())
    if (a->isCheckable() && a->text().remove('&').toStdString() == frame::translatecaption(entry))
      a->setChecked(checked);
}

ui::MenuConditions commwindow::sql_switches() const {
  ui::MenuConditions c;
  c.sqlimport = engine_.cfg.sqlimport;
  c.sqlexport = engine_.cfg.sqlexport;
  c.sqlcoildata = engine_.cfg.sqlcoildata;
  return c;
}

// The interval lives in two places: Poll_Interval is what the menu reads back, while the timer
// holds the value it counts with. Both must change together.
void commwindow::set_poll_interval(int ms) {
  engine_.Poll_Interval = ms;
  engine_.tmrStatus().setInterval(ms);
}

void commwindow::ErrStats() {
  if (hooks_.err_stats) hooks_.err_stats();
}

// Leaving through close() sends the menu's exit down the same path as the title bar button, so
// closeEvent() does the unloading in both cases.
void commwindow::exit_program() { close(); }

void commwindow::port_settings() {
  portsettings dialog("TERMSET", ports_.commgroup(), {}, false, this);
  // exec() runs a nested event loop, so an enabled status timer goes on ticking while the dialog
  // is open.
  dialog.exec();
}

void commwindow::updatevalue(const std::string& text) { Edit1->setText(q(text)); }

void commwindow::alert() {
  raise();
  QApplication::beep();
}

void commwindow::show_normal() { showNormal(); }

void commwindow::hourglass(bool on) {
  if (on) mousesethourglass();
  else mouserestore();
}

void commwindow::state_changed() {
  const WindowState& w = engine_.window;
  // The casts give the conditional one common pointer type. The activity page has no member of its
  // own and is reached as the parent of txtSend.
  views->setCurrentWidget(w.view == View::PortStatus ? static_cast<QWidget*>(grid)
                           : w.view == View::Errors   ? static_cast<QWidget*>(lstErrors)
                                                      : txtSend->parentWidget());
  cmdckoffline->setVisible(w.view != View::Errors);
  cmdImport->setVisible(w.view != View::Errors);
  cmdOK->setEnabled(w.view != View::Activity);
  // Being in another view is not enough here: the engine can also hold this button disabled
  // through its own flag.
  cmdportstatus->setEnabled(w.view != View::PortStatus && w.cmdportstatus_enabled);
  cmdShowErrors->setEnabled(w.view != View::Errors);
  cmdckoffline->setEnabled(w.cmdckoffline_enabled);
  cmdImport->setEnabled(w.cmdImport_enabled);
  cmdClear->setVisible(w.cmdClear_visible);
  cmdClear->setEnabled(w.cmdClear_visible);
  txtSend->setText(q(engine_.Rs485->Last_Sent_Var));
  txtReceive->setText(q(engine_.Rs485->Last_Received_Var));
  // The count alone decides on a refill. With 5 messages and 5 rows the list is left as it is,
  // which keeps its selection and scroll position during frequent refreshes.
  if (lstErrors->count() != static_cast<int>(engine_.lstErrors().size())) {
    lstErrors->clear();
    for (const std::string& m : engine_.lstErrors()) lstErrors->addItem(q(m));
  }
  oleStatus->setVisible(w.stats_visible);
  panels[0]->setText(w.stats_visible ? q(w.stats_unit) : QString());
  panels[1]->setText(w.stats_visible ? q(w.stats_good) : QString());
  panels[2]->setText(w.stats_visible ? q(w.stats_noresp) : QString());
  panels[3]->setText(w.stats_visible ? q(w.stats_bad) : QString());
  // The port list's handles and flags change under the grid; its rows only when it is rebuilt.
  grid->host->activerecord = w.activerecord;
  table::WorkArea* list = grid->model_().area();
  // A reload is needed when the number of records differs from the rows shown, for example 4
  // records against 3 rows. Otherwise a repaint is enough to show changed values, and a grid
  // without a work area also just repaints.
  if (list && static_cast<int>(list->recordCount()) != grid->model_().rowCount()) grid->model_().reload();
  else grid->viewport()->update();
}

// Every key is passed on without the base form's handling, which in a Qt dialog would close the
// window on Escape and press a default button on Enter.
void commwindow::keyPressEvent(QKeyEvent* e) { e->ignore(); }

void commwindow::showEvent(QShowEvent* e) {
  aform::showEvent(e);
  // A window first shown minimised or maximised is put back to its normal size.
  if (isMinimized() || isMaximized()) showNormal();
}

void commwindow::closeEvent(QCloseEvent* e) {
  if (!closing_) {
    // The flag is set before unload() and the hook, because either may lead to another close. The
    // nested event then skips this block and is simply accepted, so the run is ended once.
    closing_ = true;
    unload();
    if (hooks_.exit_program) hooks_.exit_program();
  }
  e->accept();
}

// The engine moves to its next unit first, and the label is then set from the result. Returning
// true consumes the release; all other events go to the base form.
bool commwindow::eventFilter(QObject* watched, QEvent* e) {
  if (watched == panels[0] && e->type() == QEvent::MouseButtonRelease) {
    engine_.next_stats_unit();
    panels[0]->setText(q(engine_.window.stats_unit));
    return true;
  }
  return aform::eventFilter(watched, e);
}

}  // namespace vy::link
