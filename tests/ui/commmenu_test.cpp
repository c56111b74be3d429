// The communications window's menu bar, poll-interval dialog and about box.
#include <QMenu>
#include <QTimer>
#include <fstream>

#include "frame/prompt.h"
#include "ui/about.h"
#include "ui/commmenu.h"
#include "ui/geometry.h"
#include "uitest.h"

namespace vy::ui {
namespace {

struct FakeEngine : CommMenuHost {
  MenuConditions sql;
  int interval = 5000;
  int errstats = 0, reloads = 0, exits = 0, port_dialogs = 0;

  MenuConditions sql_switches() const override { return sql; }
  int Poll_Interval() const override { return interval; }
  void set_poll_interval(int ms) override { interval = ms; }
  void ErrStats() override { ++errstats; }
  void load_configuration(bool verify) override { reloads += verify; }
  void exit_program() override { ++exits; }
  void port_settings() override { ++port_dialogs; }
};

class CommMenu : public test::UiTest {
 protected:
  // Opens a popup (as the user would) and reads whether a bar is enabled.
  static bool enabled(QMenuBar* bar, const char* popup, int n) {
    auto* menu = bar->findChild<QMenu*>(popup);
    emit menu->aboutToShow();
    return find_bar(bar, popup, n)->isEnabled();
  }
  FakeEngine engine;
};

TEST_F(CommMenu, BarsAreDisabledByTheSleepMarkerAndSqlSwitches) {
  QWidget window;
  QMenuBar* bar = build_comm_menu(&window, engine);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->objectName(), "VYCOMM");

  EXPECT_TRUE(enabled(bar, "settings", 1));
  EXPECT_FALSE(enabled(bar, "settings", 3));  // web export alone is not SQL
  EXPECT_FALSE(enabled(bar, "settings", 4));  // Log to History only carries a check mark
  engine.sql.sqlcoildata = true;
  EXPECT_TRUE(enabled(bar, "settings", 3));

  std::ofstream(progdir() / "COMSLEEP.RUN") << "";
  EXPECT_FALSE(enabled(bar, "settings", 1));
  EXPECT_FALSE(enabled(bar, "settings", 3));
  EXPECT_TRUE(enabled(bar, "settings", 2));
  EXPECT_TRUE(enabled(bar, "file", 1));
  EXPECT_TRUE(enabled(bar, "help", 1));

  std::filesystem::remove(progdir() / "COMSLEEP.RUN");
  EXPECT_TRUE(enabled(bar, "settings", 1));
}

TEST_F(CommMenu, BarsRunTheirActions) {
  QWidget window;
  QMenuBar* bar = build_comm_menu(&window, engine);
  EXPECT_EQ(find_bar(bar, "file", 1)->text(), "E&xit");
  EXPECT_EQ(find_bar(bar, "file", 1)->statusTip(), "Quit the CORVANE-COMM program.");
  find_bar(bar, "settings", 2)->trigger();
  engine.sql.sqlimport = true;
  find_bar(bar, "settings", 3)->trigger();
  find_bar(bar, "file", 1)->trigger();
  EXPECT_EQ(engine.errstats, 1);
  EXPECT_EQ(engine.reloads, 1);
  EXPECT_EQ(engine.exits, 1);
  EXPECT_TRUE(find_bar(bar, "settings", 2)->isCheckable());
}

TEST_F(CommMenu, TheSerialPortDialogIsListedUnlessTheSystemIsTheSimulator) {
  QWidget window;
  QMenuBar* bar = build_comm_menu(&window, engine);
  QAction* termset = find_bar(bar, "settings", 5);
  ASSERT_NE(termset, nullptr);
  EXPECT_EQ(termset->text(), "&Serial Communications");
  EXPECT_TRUE(enabled(bar, "settings", 5));
  termset->trigger();
  EXPECT_EQ(engine.port_dialogs, 1);

  program().mqelsysname = "SIMULATOR";
  QWidget simulator;
  EXPECT_EQ(find_bar(build_comm_menu(&simulator, engine), "settings", 5), nullptr);
}

TEST_F(CommMenu, OnAFormTheBarRunsAcrossTheWindowAboveItsControls) {
  {
    aform window("VYCOMM");
    window.setMinimumSize(0, 0);
    window.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    window.setGeometry(20, 20, 500, 300);
    auto* ok = new acommandbutton(&window);
    ok->setGeometry(0, 0, 80, 24);
    auto* status = new alabel(&window);
    status->setGeometry(0, 276, 500, 24);
    status->movetype = kTopMoves | kWidthGrows;
    window.init();
    window.initdone = true;
    window.unlockform({}, {}, true);
    window.show();

    QMenuBar* bar = build_comm_menu(&window, engine);
    const int mb = bar->height();
    ASSERT_GT(mb, 0);
    EXPECT_EQ(bar->geometry(), QRect(0, 0, 500, mb));
    EXPECT_EQ(window.height(), 300 + mb);  // the designed area keeps its size below the bar
    EXPECT_EQ(ok->geometry(), QRect(0, mb, 80, 24));
    EXPECT_EQ(status->geometry(), QRect(0, 276 + mb, 500, 24));

    window.resize(640, 300 + mb + 40);
    EXPECT_EQ(bar->width(), 640);
    EXPECT_EQ(status->geometry(), QRect(0, 316 + mb, 640, 24));

    window.adjust_size(true);  // laid out again from the design: still below the bar
    EXPECT_EQ(ok->y(), mb);
    window.savesettings = true;
    window.resize(500, 300 + mb);
  }
  EXPECT_NEAR(std::stod(settings().get("VYCOMM", "Height", std::string_view())), 300, 0.01);
}

TEST_F(CommMenu, ABarBuiltBeforeTheFormsLayoutPutsTheWholeDesignBelowIt) {
  aform window("early");
  window.savesettings = false;
  window.setGeometry(0, 0, 400, 200);
  auto* ok = new acommandbutton(&window);
  ok->setGeometry(10, 10, 80, 24);
  auto* plain = new QWidget(&window);
  plain->setGeometry(10, 40, 80, 24);
  QMenuBar* bar = build_comm_menu(&window, engine);
  window.init();
  const int mb = bar->height();
  EXPECT_EQ(window.height(), 200 + mb);
  EXPECT_EQ(ok->geometry(), QRect(10, 10 + mb, 80, 24));
  EXPECT_EQ(plain->geometry(), QRect(10, 40 + mb, 80, 24));
}

TEST_F(CommMenu, OnAPlainWindowTheBarRunsAcrossIt) {
  QWidget window;
  window.resize(400, 200);
  QMenuBar* bar = build_comm_menu(&window, engine);
  window.show();
  window.resize(450, 200);
  QCoreApplication::processEvents();
  EXPECT_EQ(bar->x(), 0);
  EXPECT_EQ(bar->y(), 0);
  EXPECT_EQ(bar->width(), 450);
}

TEST_F(CommMenu, OnlyATopLevelWindowGetsTheBar) {
  frame::ScriptedPrompt script;
  frame::PromptScope scope(script);
  QWidget window;
  QWidget child(&window);
  EXPECT_EQ(build_comm_menu(&child, engine), nullptr);
  ASSERT_EQ(script.asked.size(), 1u);
  EXPECT_EQ(child.findChild<QMenuBar*>(), nullptr);
}

TEST_F(CommMenu, PollIntervalTakesOneToNinetyNineSeconds) {
  frame::ScriptedPrompt script;
  frame::PromptScope scope(script);
  poll_int dialog(engine);
  EXPECT_EQ(dialog.txtPollInterval->text(), " 5");
  EXPECT_EQ(dialog.windowTitle(), "Poll Interval");

  for (const char* refused : {"0", ""}) {
    dialog.txtPollInterval->setText(refused);
    dialog.ok();
    EXPECT_EQ(engine.interval, 5000) << refused;
    EXPECT_NE(dialog.result(), QDialog::Accepted);
  }
  ASSERT_EQ(script.asked.size(), 2u);
  const frame::Question& said = script.asked[0];
  EXPECT_EQ(std::get<int>(said.message), 10201);
  EXPECT_EQ(said.icon, "exclaim");
  EXPECT_EQ(said.title, "CORVANE-COMM Warning");
  EXPECT_EQ(said.buttons, std::vector<std::string>{"Ok"});

  dialog.txtPollInterval->setText("1");
  dialog.ok();
  EXPECT_EQ(engine.interval, 1000);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);

  poll_int again(engine);
  EXPECT_EQ(again.txtPollInterval->text(), " 1");
  again.txtPollInterval->setText("99");
  again.ok();
  EXPECT_EQ(engine.interval, 99000);
  again.txtPollInterval->setText("123");
  EXPECT_EQ(again.txtPollInterval->text(), "12");  // two digits only
}

TEST_F(CommMenu, AboutBoxShownAtStartupClosesByItself) {
  about box("VYCOMM", true);
  EXPECT_FALSE(box.Timer1->isActive());
  QTimer::singleShot(0, [&box] {
    EXPECT_TRUE(box.Timer1->isActive());  // started on showing, not waiting for the focus
    EXPECT_EQ(box.Timer1->interval(), 5000);
    box.Timer1->setInterval(1);
    box.Timer1->start();
  });
  box.exec();
  EXPECT_FALSE(box.isVisible());
  EXPECT_EQ(box.windowTitle(), "About CORVANE");
  EXPECT_EQ(box.lbltext->toPlainText().split('\n').value(1), "CORVANE-COMM  UNKNOWN");
  EXPECT_EQ(box.lbltext2->toPlainText(),
            "ODBC driver not installed\nCrystal Reports drivers not installed");
}

TEST_F(CommMenu, AboutBoxFromHelpStaysOpen) {
  about box("VYCOMM", false);
  box.show();
  EXPECT_TRUE(box.notimer);
  EXPECT_FALSE(box.Timer1->isActive());
}

TEST_F(CommMenu, AboutBoxShowsTheProgramsOwnVersionAndAsksForTheOthers) {
  program().mstdver = "0.1.007";
  about own("VYCOMM", false);
  EXPECT_EQ(own.scVersion, "0.1.007");
  EXPECT_EQ(own.lbltext->toPlainText().split('\n').value(1), "CORVANE-COMM  0.1.007");
  EXPECT_EQ(own.slVersion, "UNKNOWN");  // the suite's main program is not here

  std::ofstream(progdir() / "VYCOMM.exe") << "";
  env().file_version = [](const std::filesystem::path&) { return std::string("4.2.15"); };
  about other("VYLINK", false);
  EXPECT_EQ(other.scVersion, "4.2.015");
  EXPECT_EQ(other.slVersion, "UNKNOWN");  // no VYLINK.exe
}

TEST_F(CommMenu, AboutBoxTranslatesItsCaptionAndShowsOnlyConfiguredContacts) {
  frame::set_text_provider({{}, [](const std::string& c) { return "<" + c + ">"; }});
  about bare("VYCOMM", false);
  EXPECT_EQ(bare.windowTitle(), "<About CORVANE>");
  EXPECT_EQ(bare.lbltext->toPlainText(), "CORVANE  UNKNOWN\nCORVANE-COMM  UNKNOWN\nStandard");

  program().mqelphone = "555-0100";
  env().maker.email = "support@example.com";
  about reachable("VYCOMM", false);
  EXPECT_EQ(reachable.lbltext->toPlainText(),
            "CORVANE  UNKNOWN\nCORVANE-COMM  UNKNOWN\nStandard\n\n<For support call>\n555-0100\n"
            "support@example.com");
  frame::set_text_provider({});
}

TEST_F(CommMenu, StartupValueSuppressesTheBoxAndTheCheckBoxWritesAtOnce) {
  settings().set("VyCommon", "VyCommShowAbout", std::string_view("FALSE"));
  program().ploadinglink = true;
  About("VYCOMM", true);  // would block on the box if it were shown
  EXPECT_FALSE(program().ploadinglink);

  about ticked("VYCOMM", false);
  EXPECT_TRUE(ticked.chkShow->isChecked());
  ticked.chkShow->click();
  EXPECT_EQ(settings().get("VyCommon", "VyCommShowAbout", std::string_view()), "TRUE");
  ticked.chkShow->click();
  EXPECT_EQ(settings().get("VyCommon", "VyCommShowAbout", std::string_view()), "FALSE");

  settings().set("VyCommon", "VyCommShowAbout", std::string_view("true"));
  About("VYCOMM", true);
  about cleared("VYCOMM", false);
  EXPECT_FALSE(cleared.chkShow->isChecked());
}

TEST_F(CommMenu, AboutBoxAddsTheLanguageLineOutsideEnglish) {
  settings().set("VyCommon", "Language", std::string_view("german"));
  about box("VYCOMM", false);
  EXPECT_EQ(box.lbltext->toPlainText().split('\n').value(3), "GERMAN  1252");
}

}  // namespace
}  // namespace vy::ui
