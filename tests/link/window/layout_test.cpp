// The engine window and the port dialog as laid out on a screen: every control inside its
// window, none covered by another (the menu bar included), the view buttons in one place, the
// grid's captions whole, and the dialog reached from the Settings menu writing its keys.
// The suite runs these offscreen and once more on a virtual X server (link_window_on_x).
#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include "link/engine_fixture.h"
#include "link/window/commwindow.h"
#include "link/window/portsettings.h"
#include "ui/env.h"

namespace vy::link::testing {
namespace {

// Puts the real engine window and port dialog on a Qt screen and measures them: position inside
// the window, minimum size, and which widget a point hits. The constructor supplies the
// QApplication and points the shared ui environment at this fixture's program and settings, so it
// has to run before a widget is built. Tests of the main window start from window(), which builds
// and loads an engine and shows its window; the dialog tests construct portsettings themselves.
// shown_whole() is the check they share, and ini_key() reads back what a dialog stored.
class WindowLayout : public EngineTest {
 protected:
  WindowLayout() {
    // QApplication keeps references to argc and argv for as long as it lives, so they are static
    // rather than locals of the constructor.
    static int argc = 1;
    static char name[] = "link_window_tests";
    static char* argv[] = {name, nullptr};
    // A process may hold one QApplication, so a second test finds the first one's instance and
    // reuses it. It is not deleted here and outlives the fixture.
    if (!QApplication::instance()) new QApplication(argc, argv);
    ui::env() = ui::Env();
    ui::env().program = &program;
    ui::env().settings = &settings;
    program.stack.push("VYCOMM");
  }
  ~WindowLayout() override {
    // The window goes while the environment still points at this fixture's program and settings.
    // Left to member destruction, it would go after the environment had been emptied.
    win.reset();
    ui::env() = ui::Env();
  }

  // Returns a window owned by `win`, valid until the fixture ends or window() is called again. The
  // checks are EXPECT because ASSERT needs a function returning void.
  commwindow& window() {
    controller(1, true, {{"machdesc", Value::text("Roll former 1")}});
    vycomm& e = make_engine();
    EXPECT_TRUE(e.Load());
    win = std::make_unique<commwindow>(e, commwindow::Hooks{});
    e.Init();
    // The ini text has to be written before load_configuration reads it, and the port array is
    // built after that.
    ini("[Vy_Comm]\r\nCommPort=COM1\r\n");
    e.load_configuration(false);
    e.initportarray();
    win->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(win.get()));
    return *win;
  }

  // `w` lies inside `top`, has room for what it shows, and is what a click on its middle hits.
  static void shown_whole(QWidget& top, QWidget* w) {
    SCOPED_TRACE(w->objectName().toStdString());
    // ASSERT leaves this helper but not the calling test, which goes on with its next control.
    ASSERT_TRUE(w->isVisible());
    // geometry() would be relative to the direct parent; mapTo gives the place in `top` even for a
    // control nested in other containers.
    const QRect r(w->mapTo(&top, QPoint(0, 0)), w->size());
    EXPECT_TRUE(top.rect().contains(r)) << "at " << r.x() << "," << r.y() << " " << r.width() << "x" << r.height()
                                        << " in " << top.width() << "x" << top.height();
    EXPECT_GE(r.height(), w->minimumSizeHint().height());
    EXPECT_GE(r.width(), w->minimumSizeHint().width());
    // childAt returns the deepest child at the point, so for a group such as optBaud the hit may
    // be a radio button inside it. That is why a descendant of `w` counts as well as `w` itself.
    QWidget* hit = top.childAt(r.center());
    EXPECT_TRUE(hit == w || w->isAncestorOf(hit)) << "covered by " << (hit ? hit->objectName().toStdString() : "nothing");
  }

  std::string ini_key(const std::string& key) { return settings.get("Vy_Comm", key, "", "ini"); }

  std::unique_ptr<commwindow> win;
};

TEST_F(WindowLayout, EveryControlOfThePortDialogIsInsideItAndUncovered) {
  portsettings dialog("TERMSET", 0);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_GT(dialog.width(), 200);
  EXPECT_GT(dialog.height(), 150);
  const QList<QWidget*> controls{dialog.findChild<QWidget*>("lblPort"), dialog.cboPort,
                                 dialog.findChild<QWidget*>("lblBaud"), dialog.optBaud,
                                 dialog.chkEcho,  dialog.cmdOk, dialog.cmdCancel};
  for (QWidget* c : controls) {
    ASSERT_NE(c, nullptr);
    shown_whole(dialog, c);
  }
  // Starting j at i + 1 compares each pair once. geometry() is relative to the parent, so a
  // control added to this list should share the parent of the others.
  for (int i = 0; i < controls.size(); ++i)
    for (int j = i + 1; j < controls.size(); ++j)
      EXPECT_FALSE(controls[i]->geometry().intersects(controls[j]->geometry()))
          << controls[i]->objectName().toStdString() << " and " << controls[j]->objectName().toStdString();
  const auto rates = dialog.optBaud->findChildren<QRadioButton*>();
  ASSERT_EQ(rates.size(), 10);
  for (QRadioButton* b : rates) shown_whole(dialog, b);
  EXPECT_EQ(rates[0]->text(), "4800");
  EXPECT_EQ(rates[9]->text(), "460800");
}

// Group 2 makes the keys end in 2. The echo box is not touched, so "TRUE" is the state it had when
// the dialog opened.
TEST_F(WindowLayout, TheDialogsOkWritesTheThreeKeys) {
  portsettings dialog("TERMSET", 2);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  dialog.cboPort->setCurrentText("COM3");
  QTest::mouseClick(dialog.optBaud->findChildren<QRadioButton*>()[2], Qt::LeftButton);  // 19200
  QTest::mouseClick(dialog.cmdOk, Qt::LeftButton);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(ini_key("CommPort2"), "COM3");
  EXPECT_EQ(ini_key("CommSettings2"), "19200,E,8,1");
  EXPECT_EQ(ini_key("CommEchoOn2"), "TRUE");
}

TEST_F(WindowLayout, TheActivityTextLiesBelowTheMenuBarAndTheViewButtonsStayInPlace) {
  commwindow& w = window();
  ASSERT_NE(w.menu, nullptr);
  std::vector<QPoint> places;
  // The Port Status button comes last on purpose: the grid check after the loop needs that view to
  // be showing.
  for (QPushButton* view : {w.cmdOK, w.cmdShowErrors, w.cmdportstatus}) {
    view->click();
    // Lets the pending layout events run, so the geometry read below is that of the view just
    // chosen.
    QApplication::processEvents();
    SCOPED_TRACE(view->text().toStdString());
    shown_whole(w, w.Edit1);
    EXPECT_GE(w.Edit1->geometry().top(), w.menu->geometry().bottom());
    // One position of cmdOK is kept per view; the comparisons after the loop fail if switching
    // views shifts the button row.
    places.push_back(w.cmdOK->mapTo(&w, QPoint(0, 0)));
    for (QPushButton* b : {w.cmdOK, w.cmdportstatus, w.cmdShowErrors}) shown_whole(w, b);
    // The buttons sit at the foot of the window, the view fills the room above them.
    EXPECT_GT(w.cmdOK->mapTo(&w, QPoint(0, 0)).y(), w.height() - 3 * w.cmdOK->height());
    EXPECT_GE(w.views->currentWidget()->height(), w.height() / 2);
  }
  EXPECT_EQ(places[0], places[1]);
  EXPECT_EQ(places[1], places[2]);
  shown_whole(w, w.grid);  // the Port Status view, the last one shown

  w.stats_bar(true, "Unit 1");
  QApplication::processEvents();
  shown_whole(w, w.oleStatus);
  // QRect::bottom() is top + height - 1, so in a window 400 high a bar flush with the foot has its
  // bottom at 399.
  EXPECT_EQ(w.oleStatus->geometry().bottom(), w.height() - 1) << "the statistics bar is at the foot";
}

TEST_F(WindowLayout, TheGridShowsItsCaptionsWhole) {
  commwindow& w = window();
  QHeaderView* header = w.grid->horizontalHeader();
  // The header's own font is measured, since the caption is drawn with it and not with the grid's
  // font.
  const QFontMetrics fm(header->font());
  for (int c = 0; c < header->count(); ++c) {
    const QString caption = w.grid->model()->headerData(c, Qt::Horizontal).toString();
    EXPECT_FALSE(caption.endsWith("...")) << caption.toStdString();
    EXPECT_GE(header->sectionSize(c), fm.horizontalAdvance(caption)) << caption.toStdString();
  }
  EXPECT_LT(header->sectionSize(5), w.grid->width() / 4) << "Disabled is a narrow box";
}

TEST_F(WindowLayout, TheSettingsMenuOpensThePortDialog) {
  commwindow& w = window();
  QAction* termset = ui::find_bar(w.menu, "settings", 5);
  ASSERT_NE(termset, nullptr);
  // The ampersand marks the menu's shortcut letter and is not part of the caption.
  EXPECT_EQ(termset->text().remove('&'), "Serial Communications");
  std::string seen;
  QTimer look;  // runs inside the dialog's own event loop
  QObject::connect(&look, &QTimer::timeout, [&] {
    auto* d = dynamic_cast<portsettings*>(QApplication::activeModalWidget());
    // A tick may come before the dialog is up; it returns and the next one, 50 ms later, looks
    // again.
    if (!d || !d->isVisible()) return;
    seen = d->windowTitle().toStdString();
    shown_whole(*d, d->cmdCancel);
    look.stop();
    // Closing the dialog is what lets trigger() return below. Without this click the modal loop
    // would go on and the test would hang.
    d->cmdCancel->click();
  });
  // The timer is started before trigger(), because that call does not come back until the dialog
  // is closed.
  look.start(50);
  termset->trigger();
  EXPECT_EQ(seen, "Serial Communications");
}

}  // namespace
}  // namespace vy::link::testing
