/*
 * Turns the rows of comm_menu() into Qt menus and routes each triggered bar through run() to a
 * host call or a dialog. The rule that disables a bar travels on its action as the "disable"
 * property and is checked against current_conditions() when its popup is about to show. The
 * connections hold the host by reference, so the host must outlive the menu. The poll dialog reads
 * the interval from the host and writes it back only once accepted_poll_interval() has taken the
 * entry.
 */
#include "ui/commmenu.h"

#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QVBoxLayout>
#include <QRegularExpressionValidator>
#include <filesystem>

#include "frame/prompt.h"
#include "frame/texts.h"
#include "ui/about.h"
#include "ui/dialogrules.h"
#include "ui/env.h"

namespace vy::ui {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }

// The access key is added after translation, so the caption table is asked for the bare prompt.
QString translated(const char* prompt, char key) {
  return q(with_access_key(frame::translatecaption(prompt), key));
}

void run(MenuAction action, CommMenuHost& host, QWidget* window) {
  switch (action) {
    case MenuAction::Exit: host.exit_program(); break;
    // exec() blocks until the dialog closes, so it can live on the stack. Its result is not
    // needed: ok() has already given the interval to the host.
    case MenuAction::PollInterval: {
      poll_int dialog(host, window);
      dialog.exec();
      break;
    }
    case MenuAction::CommStats: host.ErrStats(); break;
    case MenuAction::ConnectSql: host.load_configuration(true); break;
    case MenuAction::About: About("VYCOMM", false); break;
    case MenuAction::PortSettings: host.port_settings(); break;
    case MenuAction::None: break;
  }
}
}  // namespace

MenuConditions current_conditions(const CommMenuHost& host) {
  MenuConditions c = host.sql_switches();
  // Looked up on disk at each call, so a marker that appears or goes while the program runs counts
  // at the next opening.
  c.sleeping = std::filesystem::exists(progdir() / "COMSLEEP.RUN");
  return c;
}

QMenuBar* build_comm_menu(QWidget* window, CommMenuHost& host) {
  if (!window || !window->isWindow()) {
    frame::ask(std::string("The menu can be attached only to a top-level window."), "stop",
               {"Ok"});
    return nullptr;
  }
  auto* bar = new QMenuBar(window);
  bar->setObjectName("VYCOMM");
  QMenu* popup = nullptr;
  for (const MenuBarRow& row : comm_menu()) {
    if (row.action == MenuAction::PortSettings && program().mqelsysname == "SIMULATOR") continue;
    // Rows of one popup must be adjacent in the table: file, settings, file would build two menus
    // named file.
    if (!popup || popup->objectName() != row.popup) {
      popup = bar->addMenu(translated(row.pad, row.pad_key));
      popup->setObjectName(row.popup);
      QMenu* self = popup;
      // `popup` is reassigned by later rows, so the handler captures this menu's pointer by value.
      QObject::connect(popup, &QMenu::aboutToShow, popup, [self, &host] {
        const MenuConditions c = current_conditions(host);
        for (QAction* a : self->actions())
          a->setEnabled(!bar_disabled(static_cast<DisableRule>(a->property("disable").toInt()), c));
      });
    }
    QAction* a = popup->addAction(translated(row.prompt, row.key));
    // Gives names such as "settings.2", which find_bar() looks for. The number comes from the row,
    // so a skipped row does not renumber the others.
    a->setObjectName(QString("%1.%2").arg(row.popup).arg(row.bar));
    a->setProperty("disable", static_cast<int>(row.disable));
    if (*row.status) a->setStatusTip(q(frame::translatecaption(row.status)));
    if (row.action == MenuAction::CommStats || row.disable == DisableRule::Always)
      a->setCheckable(true);
    // A copy for the handler, which runs long after the loop variable `row` is gone.
    const MenuAction action = row.action;
    QObject::connect(a, &QAction::triggered, window,
                     [action, &host, window] { run(action, host, window); });
  }
  // A real menu bar across the window, the window's own area below it.
  if (auto* main = qobject_cast<QMainWindow*>(window))
    main->setMenuBar(bar);
  else if (auto* form = dynamic_cast<aform*>(window))
    form->attach_menu_bar(bar);
  else
    (window->layout() ? window->layout() : new QVBoxLayout(window))->setMenuBar(bar);
  bar->show();
  env().mpollmenu = bar->objectName().toStdString();
  return bar;
}

// Relies on findChild() searching recursively, since the actions are children of the popups and
// not of the bar.
QAction* find_bar(QMenuBar* menu, const std::string& popup, int bar) {
  return menu->findChild<QAction*>(q(popup + "." + std::to_string(bar)));
}

poll_int::poll_int(CommMenuHost& host, QWidget* parent) : aform("poll_int", parent), host_(host) {
  setWindowTitle("Poll Interval");
  popupname = "settings";
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setModal(true);
  setFixedSize(300, 120);
  label = new alabel(this);
  label->setObjectName("label1");
  label->setGeometry(12, 10, 276, 36);
  label->setText("Enter the time, in seconds, between Status Checks.");
  txtPollInterval = new atextbox(this);
  txtPollInterval->setObjectName("txtPollInterval");
  txtPollInterval->setGeometry(126, 50, 40, 22);
  txtPollInterval->setMaxLength(2);
  // The pattern also lets through an empty box and 0, so ok() still has to check the entry.
  txtPollInterval->setValidator(
      new QRegularExpressionValidator(QRegularExpression("[0-9]{0,2}"), txtPollInterval));
  cmdOk = new acommandbutton(this);
  cmdOk->setObjectName("cmdOk");
  cmdOk->setGeometry(66, 84, 76, 26);
  cmdOk->setText("Ok");
  cmdCancel = new acommandbutton(this);
  cmdCancel->setObjectName("cmdCancel");
  cmdCancel->setGeometry(158, 84, 76, 26);
  cmdCancel->setText("Cancel");
  connect(cmdOk, &QPushButton::clicked, this, &poll_int::ok);
  connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
  init();
  // Filled in after init(), so nothing done there can replace the engine's current interval.
  txtPollInterval->setText(q(poll_interval_entry(host_.Poll_Interval())));
  txtPollInterval->selectAll();
  initdone = true;
  unlockform({}, {}, true);
}

void poll_int::ok() {
  // An empty result leaves both the host and the open dialog untouched, so the user can correct
  // the entry.
  const auto ms = accepted_poll_interval(txtPollInterval->text().toStdString());
  if (!ms) {
    frame::ask(10201, "exclaim", {"Ok"}, program().mqelsysname + "-COMM Warning");
    return;
  }
  host_.set_poll_interval(*ms);
  accept();
}

}  // namespace vy::ui
