// The engine window's port grid and port start-up over the real port object, with simulated
// controllers on loopback TCP and a pseudo-terminal.
#include <QApplication>
#include <QMouseEvent>
#include <QTimer>

#include <chrono>
#include <thread>

#include "frame/messages.h"
#include "frame/texts.h"
#include "link/port_fixture.h"
#include "link/window/commwindow.h"
#include "link/window/engineports.h"
#include "link/window/portsettings.h"
#include "frame/prompt.h"
#include "ui/env.h"
#include "ui/uitest.h"
#include "support/freeport.h"

namespace vy::link::testing {
namespace {

using sim::ControllerSim;

class EnginePorts : public PortTest {
 protected:
  EnginePorts() {
    ui::test::app();
    ui::env().program = &program;
    ui::env().settings = &settings;
  }
  ~EnginePorts() override {
    win.reset();
    ui::env() = ui::Env();
  }
  // The engine with its window, its ports set up by its own start.
  commwindow& window(bool operator_present = false) {
    program.commgroup = "0";
    jobs = JobRegistry{};
    register_port_startup(jobs, operator_present);
    engine = std::make_unique<vycomm>(EngineEnv{program, settings, session, jobs},
                                      [](vycomm& e) { return std::make_unique<EnginePort>(e); });
    EXPECT_TRUE(engine->Load());
    win = std::make_unique<commwindow>(*engine, commwindow::Hooks{});
    engine->Init();
    return *win;
  }
  QVariant cell(int row, int column, int role = Qt::DisplayRole) {
    return win->grid->model_().data(win->grid->model_().index(row, column), role);
  }
  // The port failures in the message list.
  int failures() {
    const std::string head = "     " + frame::translatemessage(10236, {"", ""}).substr(0, 5);
    int n = 0;
    for (const std::string& m : engine->lstErrors()) n += m.rfind(head, 0) == 0;
    return n;
  }
  QColor colour(int row) { return cell(row, 0, Qt::ForegroundRole).value<QColor>(); }
  void click(int row, int column) {
    const QPoint at = win->grid->visualRect(win->grid->model_().index(row, column)).center();
    QMouseEvent press(QEvent::MouseButtonPress, at, win->grid->viewport()->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(win->grid->viewport(), &press);
  }

  std::unique_ptr<commwindow> win;
  const QColor red{255, 0, 0}, orange{255, 128, 0}, green{0, 145, 90};
};

TEST_F(EnginePorts, TheGridColoursEachPortByItsState) {
  ControllerSim tcp, serial;
  vy::test_support::serve_tcp(tcp, "127.0.19.1");
  tcp.start();
  const std::string tty = serial.open_pty();
  serial.start();
  map_serial("COM3", tty);
  ini("[Vy_Comm]\r\nPing_Wait=99999\r\n");
  commport("Line A", "127.0.19.1", "", false);
  commport("Line B", "", "COM3", false);
  commport("Line C", "127.0.19.2", "", false);  // nothing listens there
  commwindow& w = window();
  // The start opened what it could; a default port "NONE" with ports configured is no failure.
  EXPECT_TRUE(engine->tmrStatus().enabled());
  EXPECT_EQ(engine->activity(), "");
  ASSERT_EQ(w.grid->model_().rowCount(), 3);
  EXPECT_EQ(cell(0, 0).toString().trimmed(), "Line A");
  EXPECT_EQ(cell(1, 1).toString().trimmed(), "COM3");
  EXPECT_EQ(colour(0), green);
  EXPECT_EQ(colour(1), green);
  EXPECT_EQ(colour(2), red);
  EXPECT_EQ(cell(0, 3).toString(), "OPEN");
  EXPECT_EQ(cell(2, 3).toString(), "CLOSED");
  for (int i = 0; i < 200 && tcp.connections() != 1u; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(tcp.connections(), 1u);
  EXPECT_EQ(failures(), 1);

  // The alive probe marks the whole serial port off line: orange, with controllers off.
  table::WorkArea& list = session.select("portlist");
  list.go(2);
  list.replace({{"machsoff1", Value::number(9999999999.0)}});
  engine->display_message("Warning", "probed");
  EXPECT_EQ(colour(1), orange);
  EXPECT_EQ(cell(1, 4, Qt::CheckStateRole).toInt(), Qt::Checked);
  EXPECT_EQ(cell(0, 4, Qt::CheckStateRole).toInt(), Qt::Unchecked);
}

TEST_F(EnginePorts, ADisabledPortIsRetriedAtTheNextTick) {
  ControllerSim tcp;
  vy::test_support::serve_tcp(tcp, "127.0.19.3");
  tcp.start();
  ini("[Vy_Comm]\r\nPing_Wait=99999\r\n");
  commport("Line A", "127.0.19.3", "", false);
  commport("Line B", "127.0.19.4", "", false);
  commwindow& w = window();
  w.show();
  ASSERT_GT(port().port(1).handle, 0);
  port().close_port(1, "test");
  engine->display_message("Warning", "closed");
  EXPECT_EQ(colour(0), red);
  EXPECT_EQ(cell(0, 5, Qt::CheckStateRole).toInt(), Qt::Checked);

  click(1, 5);  // a box that is off: nothing
  EXPECT_FALSE(engine->pending.check_ports);
  EXPECT_EQ(engine->window.activerecord, 2);
  click(0, 5);
  EXPECT_TRUE(engine->pending.check_ports);
  EXPECT_EQ(engine->window.activerecord, 1);
  EXPECT_EQ(cell(0, 5, Qt::CheckStateRole).toInt(), Qt::Checked) << "the box stays on until the check";

  engine->tick();
  EXPECT_FALSE(engine->pending.check_ports);
  EXPECT_GT(port().port(1).handle, 0);
  // Open again; the tick's probe finds no controller of this plant answering on it, so it may
  // show the port's controllers off line.
  EXPECT_NE(colour(0), red);
  EXPECT_EQ(cell(0, 5, Qt::CheckStateRole).toInt(), Qt::Unchecked);
  // The simulator takes the new connection on its own thread.
  for (int i = 0; i < 200 && tcp.connections() != 1u; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(tcp.connections(), 1u);
}

TEST_F(EnginePorts, WithoutAnOperatorAFailedDefaultPortOffersNoDialog) {
  ini("[Vy_Comm]\r\nPing_Wait=99999\r\nCommPort=COM9\r\n");
  map_serial("COM9", data_ + "/no-such-device");
  window(false);  // would block in the dialog otherwise
  EXPECT_EQ(port().port(1).handle, 0);
  EXPECT_TRUE(engine->tmrStatus().enabled());
  EXPECT_EQ(failures(), 1);
}

TEST_F(EnginePorts, TheOperatorPicksAWorkingPortInTheDialogAndTheStartTakesIt) {
  ControllerSim serial;
  const std::string tty = serial.open_pty();
  serial.start();
  map_serial("COM3", tty);
  map_serial("COM9", data_ + "/no-such-device");
  ini("[Vy_Comm]\r\nPing_Wait=99999\r\nCommPort=COM9\r\nCommNoConfig=TRUE\r\n");
  // The start tells the failed default port by its message's text.
  const DeliveredMessages messages(data_);
  frame::ScriptedPrompt script({1});  // "Ok" on the failure
  frame::PromptScope scope(script);
  int dialogs = 0;
  std::function<void()> answer = [&] {
    auto* dialog = dynamic_cast<portsettings*>(QApplication::activeModalWidget());
    if (!dialog) return QTimer::singleShot(10, answer);
    ++dialogs;
    dialog->cboPort->setCurrentText("COM3");
    dialog->ok();
  };
  QTimer::singleShot(10, answer);
  window(true);
  EXPECT_EQ(dialogs, 1);
  ASSERT_EQ(script.asked.size(), 1u);
  // The stop box names the device and why it could not be opened.
  EXPECT_EQ(script.asked[0].text(),
            frame::translatemessage(10237, {"COM9"}) + " " + data_ + "/no-such-device: No such file or directory.");
  EXPECT_EQ(script.asked[0].icon, "stop");
  EXPECT_EQ(settings.get("Vy_Comm", "CommPort", "", "ini"), "COM3");
  ASSERT_EQ(port().port_count(), 1);
  EXPECT_EQ(port().port(1).name, "COM3");
  EXPECT_GT(port().port(1).handle, 0);
  EXPECT_EQ(colour(0), green);
  EXPECT_TRUE(engine->tmrStatus().enabled());
}

}  // namespace
}  // namespace vy::link::testing
