// The engine window as a view over its engine: title, menu bar, port grid, views, timer.
#include "link/window/commwindow.h"

#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QTest>

#include "link/engine_fixture.h"

namespace vy::link::testing {
namespace {

// Tests the engine window against a real engine, with Qt events driving it. The fixture creates
// the application, loads an engine with two controllers, builds the window over it and only then
// runs Init. Tests click buttons, send keys or let the timer fire, then check widget state, engine
// flags or the counters that the window's hooks raise. One application object serves all tests in
// the process.
QApplication& app() {
  // QApplication keeps references to argc and argv for its whole life, so they are static rather
  // than locals.
  static int argc = 1;
  static char name[] = "link_window_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* a = new QApplication(argc, argv);
  return *a;
}

class WindowTest : public EngineTest {
 protected:
  // Qt needs the application object before any widget is built.
  WindowTest() { app(); }
  // An engine with two controllers, loaded, with its window, then started.
  commwindow& window(const std::string& group = "0") {
    // Machine numbers carry the group as their hundreds digit: 1 and 2 for group 0, 301 and 302
    // for group 3.
    controller(group == "0" ? 1 : 301, true, {{"machdesc", Value::text("Roll former 1")}});
    controller(group == "0" ? 2 : 302, true, {{"machdesc", Value::text("Roll former 2")}});
    vycomm& e = make_engine(group);
    EXPECT_TRUE(e.Load());
    commwindow::Hooks hooks;
    hooks.exit_program = [this] { ++exits; };
    hooks.break_in = [this] { ++break_ins; };
    // The window is built on a loaded engine, before Init starts it.
    win = std::make_unique<commwindow>(e, hooks);
    e.Init();
    return *win;
  }
  // Destroys the window while the engine it views and the counters its hooks write to still exist.
  ~WindowTest() override { win.reset(); }

  std::unique_ptr<commwindow> win;
  int exits = 0, break_ins = 0;
};

TEST_F(WindowTest, ShowsTheMenuBarAndThePortListUnderItsEngineTitle) {
  commwindow& w = window();
  EXPECT_EQ(w.windowTitle().toStdString(), "CORVANE-COMM");
  ASSERT_NE(w.menu, nullptr);
  QStringList popups;
  // Qt's own overflow menu of the bar has no name.
  for (QMenu* m : w.menu->findChildren<QMenu*>(Qt::FindDirectChildrenOnly))
    if (!m->objectName().isEmpty()) popups << m->objectName();
  EXPECT_EQ(popups, (QStringList{"file", "settings", "window", "help"}));
  const QMenu* popup = w.menu->findChild<QMenu*>("settings");
  ASSERT_NE(popup, nullptr);
  for (const QAction* a : popup->actions())
    EXPECT_NE(a->text().remove('&').toStdString(), "Connect SQL") << "no SQL set-up program beside this one";
  // The grid is the port list's, which fills when the ports are set up.
  EXPECT_EQ(w.grid->columns[0].header.origcaption, "COMM Name");
  // No rows yet: loading the configuration and then calling initportarray adds the single default
  // port.
  EXPECT_EQ(w.grid->model_().rowCount(), 0);
  ini("[Vy_Comm]\r\nCommPort=COM1\r\n");
  w.engine().load_configuration(false);
  w.engine().initportarray();
  ASSERT_EQ(w.grid->model_().rowCount(), 1);
  EXPECT_EQ(w.grid->model_().data(w.grid->model_().index(0, 0), Qt::DisplayRole).toString().trimmed(), "Default");
  EXPECT_EQ(w.grid->model_().data(w.grid->model_().index(0, 3), Qt::DisplayRole).toString(), "CLOSED");
  EXPECT_GE(w.minimumWidth(), 454);
}

TEST_F(WindowTest, AnotherGroupNamesItsDigitInTheTitle) {
  commwindow& w = window("3");
  EXPECT_EQ(w.windowTitle().toStdString(), "CORVANE-COMM #3");
}

TEST_F(WindowTest, TheThreeViewsFollowTheirButtons) {
  commwindow& w = window();
  w.show();
  // The order is port grid, send text, error list, import button. isVisible is also false for
  // children of a hidden window, hence the show() above.
  auto visible = [&] {
    return std::vector<bool>{w.grid->isVisible(), w.txtSend->isVisible(), w.lstErrors->isVisible(),
                             w.cmdImport->isVisible()};
  };
  // The button of the view on display is disabled, and the import button is hidden just in the
  // error view.
  EXPECT_EQ(visible(), (std::vector<bool>{true, false, false, true}));
  EXPECT_FALSE(w.cmdportstatus->isEnabled());
  EXPECT_FALSE(w.cmdckoffline->isEnabled()) << "until the first tick's off-line check";
  w.cmdOK->click();
  EXPECT_EQ(visible(), (std::vector<bool>{false, true, false, true}));
  EXPECT_FALSE(w.cmdOK->isEnabled());
  w.cmdShowErrors->click();
  EXPECT_EQ(visible(), (std::vector<bool>{false, false, true, false}));
  w.cmdportstatus->click();
  EXPECT_EQ(visible(), (std::vector<bool>{true, false, false, true}));
}

TEST_F(WindowTest, TheTimerDrivesTheTickAndTheButtonsFollowIt) {
  commwindow& w = window();
  EXPECT_TRUE(w.status_timer().timer().isActive());
  EXPECT_EQ(w.status_timer().timer().interval(), 5000);
  // Shortens the 5000 ms interval so that two ticks fit well within the 3 second wait.
  w.set_poll_interval(20);
  EXPECT_EQ(w.engine().Poll_Interval, 20);
  int ticks = 0;
  jobs.add("get_status", [&](vycomm&, const JobArgs&) { return ++ticks, true; });
  // The wait runs the event loop, without which the timer could not fire. The off-line button is
  // enabled from the first tick on.
  ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= 2; }, 3000));
  EXPECT_TRUE(w.cmdckoffline->isEnabled());
  EXPECT_TRUE(w.cmdImport->isEnabled());
  w.cmdImport->click();
  // The click leaves a request in the engine's pending flags and disables the button.
  EXPECT_TRUE(w.engine().pending.LookForFiles);
  EXPECT_FALSE(w.cmdImport->isEnabled());
}

TEST_F(WindowTest, CtrlBBreaksInAndClosingEndsTheRun) {
  commwindow& w = window();
  w.show();
  w.activateWindow();
  // A window shortcut works only while its window is active, so the key must not be sent earlier.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  QTest::keyClick(w.windowHandle(), Qt::Key_B, Qt::ControlModifier);
  EXPECT_EQ(break_ins, 1);
  QTest::keyClick(w.windowHandle(), Qt::Key_Escape);
  EXPECT_TRUE(w.isVisible()) << "the window ignores keys";
  w.close();
  EXPECT_EQ(exits, 1);
}

TEST_F(WindowTest, ThePanelOfTheStatisticsBarMovesToTheNextActiveUnit) {
  commwindow& w = window();
  w.show();
  w.stats_bar(true, "Unit 1");
  EXPECT_TRUE(w.oleStatus->isVisible());
  // Each click on the first panel selects the next unit: from 1 to 2, then round to 1, since there
  // are two controllers.
  QTest::mouseClick(w.panels[0], Qt::LeftButton);
  EXPECT_EQ(w.panels[0]->text(), "Unit 2");
  QTest::mouseClick(w.panels[0], Qt::LeftButton);
  EXPECT_EQ(w.panels[0]->text(), "Unit 1") << "the highest unit wraps to the lowest";
  // The unit chosen last is also written to the settings file.
  EXPECT_NE(read(data_ + "/vywin.ini").find("Show Stats Unit=Unit 1"), std::string::npos);
  w.stats_bar(false, "");
  EXPECT_FALSE(w.oleStatus->isVisible());
  w.mark_menu("Comm Stats", true);
  // Marking "Comm Stats" ticks bar 2 of the settings menu.
  EXPECT_TRUE(ui::find_bar(w.menu, "settings", 2)->isChecked());
}

}  // namespace
}  // namespace vy::link::testing
