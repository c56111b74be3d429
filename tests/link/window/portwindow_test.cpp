// The port settings dialog and the port grid of the engine window.
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QTest>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "frame/prompt.h"
#include "link/window/portgrid.h"
#include "link/window/portsettings.h"
#include "platform/userstore/serialports.h"
#include "ui/uitest.h"

namespace vy::link {
namespace {

namespace fs = std::filesystem;

// Checks how serial devices become COM names, how the settings dialog reads and stores a port
// group's keys, and how the port grid shows port states. Devices are ordinary files in a folder
// under root_, made by devices(), and the device, sys and udev folders are handed to the code
// under test, so the list does not depend on the machine's own ports. Stored results are read back
// through ini().
class PortWindow : public ui::test::UiTest {
 protected:
  // Adds to what is there already: a second call leaves the earlier names in place, which the
  // drop-down test uses to let a port arrive later.
  void devices(std::initializer_list<const char*> names) {
    std::filesystem::create_directories(root_ / "dev");
    for (const char* n : names) std::ofstream(root_ / "dev" / n).put('\n');
  }
  std::string ini(const std::string& key) { return settings().get("Vy_Comm", key, "", "ini"); }
};

// A ttyS device gets its number plus one, so ttyS0 is COM1 and ttyS3 is COM4. The USB adapter is
// listed because a variable gives it COM7. ttyACM1 has no such variable, and tty0 and null are no
// serial ports, so three of the six names remain.
TEST_F(PortWindow, SerialDeviceMapListsThePortsPresent) {
  devices({"ttyS0", "ttyS3", "ttyUSB0", "ttyACM1", "tty0", "null"});
  const std::string usb = "CORVANE_COM7=" + (root_ / "dev" / "ttyUSB0").string();
  // The block has the shape of a process environment, pointers closed by a null. It points into
  // `usb`, which must therefore outlive it.
  std::vector<char*> env{const_cast<char*>(usb.c_str()), nullptr};
  const auto values = userstore::serialcomm_values((root_ / "dev").string(), env.data());
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0].name, "\\Device\\Serial0");
  EXPECT_EQ(values[0].data, "COM1");
  EXPECT_EQ(values[1].data, "COM4");
  EXPECT_EQ(values[2].name, "\\Device\\USBSER000");
  EXPECT_EQ(values[2].data, "COM7");
}

TEST_F(PortWindow, TheMappingFileNamesAdaptersToo) {
  devices({"ttyS0", "ttyACM0"});
  const std::string map = (root_ / "map").string();
  // COM6 names a device that does not exist, so its line yields no value and two remain: the
  // adapter and ttyS0.
  std::ofstream(map) << "COM5=" << (root_ / "dev" / "ttyACM0").string() << "\nCOM6=/dev/absent\n";
  // The map's path is set in the process environment; the block passed below is empty.
  setenv("CORVANE_COMMAP", map.c_str(), 1);
  std::vector<char*> env{nullptr};
  const auto values = userstore::serialcomm_values((root_ / "dev").string(), env.data());
  // Removed before the first ASSERT, since a failing one would return and leave the variable to
  // later tests.
  unsetenv("CORVANE_COMMAP");
  ASSERT_EQ(values.size(), 2u);
  // The adapter comes ahead of ttyS0 here, whereas Serial0 comes ahead of USBSER000 in the test
  // above; both fit an order by value name.
  EXPECT_EQ(values[0].name, "\\Device\\ACMSER000");
  EXPECT_EQ(values[0].data, "COM5");
  EXPECT_EQ(values[1].data, "COM1");
}

TEST_F(PortWindow, AUsbAdapterShowsItsOwnNameAndAPseudoTerminalIsListed) {
  devices({"ttyS0", "ttyUSB0"});
  // The adapter as the kernel shows it: the tty's device under its USB interface, under the
  // USB device with the vendor id and the texts the adapter reports.
  const fs::path usb = root_ / "sys/devices/pci0000:00/usb1/1-1";
  fs::create_directories(usb / "1-1:1.0/ttyUSB0");
  std::ofstream(usb / "idVendor") << "067b\n";
  std::ofstream(usb / "manufacturer") << "Prolific Technology Inc.\n";
  std::ofstream(usb / "product") << "USB-Serial Controller\n";
  fs::create_directories(root_ / "sys/class/tty/ttyUSB0");
  // The class entry links to the interface's tty folder. The vendor id and texts lie two levels
  // above the link's target, so the lookup has to climb from there.
  fs::create_directory_symlink(usb / "1-1:1.0/ttyUSB0", root_ / "sys/class/tty/ttyUSB0/device");
  // The major and minor number lead to the udev record: 188:0 for a character device is the file
  // c188:0 written below.
  std::ofstream(root_ / "sys/class/tty/ttyUSB0/dev") << "188:0\n";
  fs::create_directories(root_ / "udev/data");
  std::ofstream(root_ / "udev/data/c188:0") << "I:123\nE:ID_VENDOR_FROM_DATABASE=Prolific Technology, Inc.\n"
                                              "E:ID_MODEL_FROM_DATABASE=PL2303 Serial Port\n";
  // A real pseudo-terminal as COM5.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  // The slave side can be opened only after grantpt and unlockpt. The master stays open until the
  // end of the test, because the slave's path goes away with it.
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  // ptsname returns a static buffer, so the name is copied at once.
  const std::string pty = ::ptsname(master);
  ::setenv("CORVANE_COM5", pty.c_str(), 1);
  ::setenv("CORVANE_COM7", (root_ / "dev/ttyUSB0").c_str(), 1);

  cbocommports box;
  // The three roots are set before refreshitemlist() so that it reads the tree built above and not
  // the machine's own folders.
  box.devroot = (root_ / "dev").string();
  box.sysroot = (root_ / "sys").string();
  box.udevroot = (root_ / "udev").string();
  box.refreshitemlist();
  // Joins each row's text and its item data with a space. NONE carries no data, which is why its
  // expected row ends in a space.
  auto rows = [&] {
    std::vector<std::string> out;
    for (int i = 0; i < box.count(); ++i)
      out.push_back(box.itemText(i).toStdString() + " " + box.itemData(i).toString().toStdString());
    return out;
  };
  EXPECT_EQ(rows(), (std::vector<std::string>{"COM1 Serial", "COM5 Serial", "COM7 Prolific Technology, Inc. PL2303 Serial Port",
                                              "NONE "}));
  // Without the device manager's record the adapter's own texts name it.
  fs::remove(root_ / "udev/data/c188:0");
  box.refreshitemlist();
  // The name now comes from the manufacturer and product files. The comma before "Inc." is in the
  // udev record alone, so it tells which source was used.
  EXPECT_EQ(rows()[2], "COM7 Prolific Technology Inc. USB-Serial Controller");
  EXPECT_EQ(userstore::usb_adapter_name(pty), "") << "a pseudo-terminal is on no USB";
  // A device that does not exist gives an empty name rather than an error.
  EXPECT_EQ(userstore::usb_adapter_name((root_ / "dev/absent").string(), box.sysroot, box.udevroot), "");
  ::unsetenv("CORVANE_COM5");
  ::unsetenv("CORVANE_COM7");
  ::close(master);
}

// The port is cut to COM and its digits, so "COM3X" becomes COM3, while the type comes from the
// device name. LPT1 is no COM port and adds no row, which leaves four rows from five calls.
TEST_F(PortWindow, PortListRowsAndTypes) {
  cbocommports box;
  box.addcboitem("\\Device\\Serial0", "COM12");
  box.addcboitem("\\Device\\Serial1", "COM3X");
  box.addcboitem("\\Device\\NPortS0000P000", "COM5");
  box.addcboitem("\\Device\\USBSER000", "COM9");
  box.addcboitem("\\Device\\Other", "LPT1");
  ASSERT_EQ(box.rows.size(), 4u);
  EXPECT_EQ(box.rows[0].port, "COM12");
  EXPECT_EQ(box.rows[0].type, "Serial");
  EXPECT_EQ(box.rows[1].port, "COM3");
  EXPECT_EQ(box.rows[2].type, "NPort Express");
  EXPECT_EQ(box.rows[3].type, "USB");
  frame::ScriptedPrompt script;
  frame::PromptScope scope(script);
  // The refresh replaces the rows added above: the count falls to the three entries of the
  // fallback list.
  box.devroot = (root_ / "nothing").string();
  box.refreshitemlist();  // the device folder cannot be read: message 2101 and the fallback list
  ASSERT_EQ(script.asked.size(), 1u);
  EXPECT_EQ(script.asked[0].number(), 2101);
  EXPECT_EQ(box.count(), 3);
  EXPECT_EQ(box.itemText(0), "COM1");
  EXPECT_EQ(box.itemText(2), "NONE");
}

TEST_F(PortWindow, DialogWritesTheSuffixedKeysOfItsGroup) {
  // Group 0 uses the plain key names and group 2 appends its number; the last check shows that
  // neither touched group 1.
  for (int group : {0, 2}) {
    const std::string suffix = group == 0 ? "" : std::to_string(group);
    // 2400 is not among the dialog's rates, so the first option, 4800, is selected, and Ok then
    // stores that rate with the rest of the line unchanged.
    settings().set("Vy_Comm", "CommSettings" + suffix, "2400,E,8,1", {}, "ini");
    portsettings dialog("TERMSET", group);
    EXPECT_EQ(dialog.optBaud->value(), Value::number(1));  // 2400 shows as 4800
    dialog.cboPort->setCurrentText("COM3");
    dialog.ok();
    EXPECT_EQ(ini("CommPort" + suffix), "COM3");
    EXPECT_EQ(ini("CommSettings" + suffix), "4800,E,8,1");
    EXPECT_EQ(ini("CommEchoOn" + suffix), "TRUE");
  }
  EXPECT_EQ(ini("CommPort1"), "");
}

// The dialog on the plant's screen (its own X server too): a line stored with echo off is
// opened with the box off and kept "FALSE" by Ok and Cancel alike; the box can be ticked and
// the change is stored, in each group's key.
using PortDialog = PortWindow;
TEST_F(PortDialog, AStoredEchoOffStaysOffAndTheBoxCanBeTicked) {
  for (int group : {0, 2}) {
    const std::string suffix = group == 0 ? "" : std::to_string(group);
    settings().set("Vy_Comm", "CommEchoOn" + suffix, "FALSE", {}, "ini");
    // The second pass relies on the first having left "FALSE" stored.
    for (const char* close : {"cmdOk", "cmdCancel"}) {
      SCOPED_TRACE(close);
      portsettings dialog("TERMSET", group);
      dialog.show();
      EXPECT_TRUE(dialog.chkEcho->isEnabled());
      EXPECT_FALSE(dialog.chkEcho->isChecked());
      // Read before a button is pressed, to separate a write made by opening the dialog from one
      // made by closing it.
      EXPECT_EQ(ini("CommEchoOn" + suffix), "FALSE") << "the opening wrote over it";
      dialog.findChild<QPushButton*>(close)->click();
      EXPECT_EQ(ini("CommEchoOn" + suffix), "FALSE");
    }
    // The order matters, as each pass starts from what the last one stored: the first click ticks
    // the box left off above and stores "TRUE", the second unticks it and stores "FALSE".
    for (const char* stored : {"TRUE", "FALSE"}) {
      portsettings dialog("TERMSET", group);
      dialog.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
      QStyleOptionButton box;
      box.initFrom(dialog.chkEcho);
      // A click beside the indicator and label of a check box does not toggle it, and the widget
      // can be wider than both. The style is asked where the indicator is, so the click lands on
      // it.
      const QRect mark = dialog.chkEcho->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &box, dialog.chkEcho);
      QTest::mouseClick(dialog.chkEcho, Qt::LeftButton, {}, mark.center());
      QTest::mouseClick(dialog.cmdOk, Qt::LeftButton);
      EXPECT_EQ(ini("CommEchoOn" + suffix), stored);
    }
  }
}

// The port list is read again at each drop-down: a port that came since the dialog opened shows.
TEST_F(PortDialog, EachDropDownListsThePortsPresentNow) {
  devices({"ttyS0"});
  portsettings dialog("TERMSET", 0);
  // Set after construction, so whatever the constructor listed did not come from this folder.
  // showPopup() is what reads it.
  dialog.cboPort->devroot = (root_ / "dev").string();
  dialog.show();
  const auto listed = [&] {
    std::vector<std::string> out;
    for (int i = 0; i < dialog.cboPort->count(); ++i) out.push_back(dialog.cboPort->itemText(i).toStdString());
    return out;
  };
  dialog.cboPort->showPopup();
  dialog.cboPort->hidePopup();
  EXPECT_EQ(listed(), (std::vector<std::string>{"COM1", "NONE"}));
  devices({"ttyS3"});
  // A choice is made before the list is read again, to show that the refill keeps it.
  dialog.cboPort->setCurrentText("COM1");
  dialog.cboPort->showPopup();
  dialog.cboPort->hidePopup();
  EXPECT_EQ(listed(), (std::vector<std::string>{"COM1", "COM4", "NONE"}));
  EXPECT_EQ(dialog.cboPort->currentText(), "COM1") << "the choice stays";
}

TEST_F(PortWindow, FastRatesWarnAndCancelWritesNothing) {
  frame::ScriptedPrompt script;
  frame::PromptScope scope(script);
  portsettings dialog("TERMSET", 1);
  // With nothing stored for group 1 the rate is 9600. value() counts from 1, whereas the button
  // list below is indexed from 0, so 9600 is value 2 but button 1.
  EXPECT_EQ(dialog.optBaud->value(), Value::number(2));  // default 9600
  dialog.findChildren<QRadioButton*>()[7]->click();      // 115200
  // The warning comes at the click on the rate, before the dialog is closed.
  ASSERT_EQ(script.asked.size(), 1u);
  EXPECT_EQ(script.asked[0].number(), 9411);
  dialog.cmdCancel->click();
  EXPECT_EQ(ini("CommSettings1"), "");
}

// Counts the requests to check the ports again, which is how the test sees whether a click on the
// grid did something.
class Engine : public PortEngine {
 public:
  void set_check_ports() override { ++check_ports; }
  int check_ports = 0;
};

TEST_F(PortWindow, GridColoursPortStatesAndRetriesDisabledPorts) {
  table::Session session;
  table::WorkArea& ports = session.createCursor(
      "portlist", {{"COMMNAME", 'C', 10}, {"PORTNAME", 'C', 20}, {"PORTRATE", 'C', 15}, {"PORTHANDLE", 'N', 10},
                   {"MACHSOFF1", 'N', 10}, {"MACHSOFF2", 'N', 10}, {"MACHSOFF3", 'N', 10}, {"PORTCLOSED", 'L'}});
  struct Row {
    double handle, off1;
    bool closed;
  };
  // One record per state: closed, switched off by the large MACHSOFF1 value, and open. Their
  // expected colours are red, orange and green. Table records count from 1 and model rows from 0,
  // so record 1 is row 0.
  for (const Row& r : {Row{0, 0, true}, Row{3, 9999999999.0, false}, Row{4, 0, false}}) {
    // replace() writes to the current record, so the blank one has to be appended first.
    ports.appendBlank();
    ports.replace({{"COMMNAME", Value::text("COM1")}, {"PORTHANDLE", Value::number(r.handle)},
                   {"MACHSOFF1", Value::number(r.off1)}, {"PORTCLOSED", Value::logical(r.closed)}});
  }
  Engine engine;
  ui::aform form("VYCOMM");
  portgrid grid(session, engine, &form);
  grid.init();
  auto colour = [&](int row) { return grid.model_().data(grid.model_().index(row, 0), Qt::ForegroundRole); };
  EXPECT_EQ(colour(0).value<QColor>(), QColor(255, 0, 0));
  EXPECT_EQ(colour(1).value<QColor>(), QColor(255, 128, 0));
  EXPECT_EQ(colour(2).value<QColor>(), QColor(0, 145, 90));
  EXPECT_EQ(grid.model_().data(grid.model_().index(0, 3), Qt::DisplayRole).toString(), "CLOSED");
  EXPECT_EQ(grid.model_().data(grid.model_().index(2, 3), Qt::DisplayRole).toString(), "OPEN");
  EXPECT_EQ(grid.model_().data(grid.model_().index(1, 4), Qt::CheckStateRole).toInt(), Qt::Checked);

  ports.go(2);
  grid.disabled_click();  // an open port: nothing
  EXPECT_EQ(engine.check_ports, 0);
  ports.go(1);
  grid.disabled_click();
  EXPECT_EQ(engine.check_ports, 1);
  // The click asks for a check but does not clear the flag itself.
  EXPECT_TRUE(ports.field("PORTCLOSED").asLogical());  // the box stays on

  // A mouse click on the box of the disabled port, then on an open port's row.
  form.show();
  // The press goes straight to the viewport in its own coordinates, as visualRect gives them. No
  // release follows, so the grid has to act on the press.
  auto click = [&](int row, int column) {
    const QPoint at = grid.visualRect(grid.model_().index(row, column)).center();
    QMouseEvent press(QEvent::MouseButtonPress, at, grid.viewport()->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(grid.viewport(), &press);
  };
  // The closed port in row 0 raises the count from 1 to 2 and makes record 1 active.
  click(0, 5);
  EXPECT_EQ(engine.check_ports, 2);
  EXPECT_EQ(grid.host->activerecord, 1);
  // An open port's box requests no check, so the count stays at 2, but the row still becomes the
  // active record.
  click(2, 5);
  EXPECT_EQ(engine.check_ports, 2);
  EXPECT_EQ(grid.host->activerecord, 3);
  EXPECT_EQ(grid.model_().data(grid.model_().index(2, 0), Qt::BackgroundRole).value<QColor>(), ui::system_colour(11));
  EXPECT_EQ(grid.selected(3), true);

  frame::ScriptedPrompt script;
  frame::PromptScope scope(script);
  grid.header_click(0);  // no sorting on the port grid
  ASSERT_EQ(script.asked.size(), 1u);
  EXPECT_EQ(script.asked[0].number(), 103);
}

}  // namespace
}  // namespace vy::link
