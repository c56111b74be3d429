/*
 * Loads a comm group's port, rate and echo switch into a dialog and writes them back only on Ok.
 * The port box builds its rows from the system's serial device map, while the ten radio buttons
 * are tied to rates by baud_of_option() and option_of_baud(). Without a settings store the dialog
 * shows defaults, and Ok closes it without storing anything.
 */
#include "link/window/portsettings.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>

#include "frame/prompt.h"
#include "platform/serialmap/serialmap.h"
#include "platform/text/text.h"
#include "platform/userstore/serialports.h"
#include "settings/settings.h"
#include "ui/env.h"

namespace vy::link {

namespace {
// Option n stands for entry n - 1. The radio buttons, both conversions and the threshold in
// baud_chosen() depend on this order and on there being ten entries.
constexpr int kRates[] = {4800, 9600, 19200, 28800, 38400, 57600, 76800, 115200, 230400, 460800};

struct TypeRule {
  bool (*match)(const std::string& upper_name);
  const char* type;
};
bool has(const std::string& s, const char* t) { return s.find(t) != std::string::npos; }
// The first matching rule wins, so order matters. A name with both USB and SERIAL is typed
// "Serial" by the second rule, and one with USB and COM but no SERIAL falls through to "USB". A
// name that matches no rule leaves the type blank.
constexpr TypeRule kTypes[] = {
    {[](const std::string& n) { return has(n, "COM") && !has(n, "USB") && !has(n, "NPORTS0000P000"); }, "Serial"},
    {[](const std::string& n) { return has(n, "SERIAL"); }, "Serial"},
    {[](const std::string& n) { return has(n, "USB"); }, "USB"},
    {[](const std::string& n) { return has(n, "NPORTS0000P000"); }, "NPort Express"},
};

Settings* settings() { return ui::env().settings; }
}  // namespace

// Option 3 reads entry 2 and gives 19200; an option outside 1 to 10, such as 0 when nothing is
// chosen, gives 9600.
int baud_of_option(int option) { return option >= 1 && option <= 10 ? kRates[option - 1] : 9600; }

// Rates below the lowest button share option 1, so a stored 1200 is shown as 4800 and saved as
// 4800 on Ok. An unlisted rate such as 14400 gives option 2, which is 9600.
int option_of_baud(const std::string& rate) {
  const std::string r = text::trim(rate);
  for (const char* low : {"300", "600", "1200", "2400", "4800"})
    if (r == low) return 1;
  for (int i = 1; i < 10; ++i)
    if (r == std::to_string(kRates[i])) return i + 1;
  return 2;
}

cbocommports::cbocommports(QWidget* parent) : ui::acombobox(parent) { columnwidths = "75,300"; }

void cbocommports::showPopup() {
  refreshitemlist();  // a port plugged in since the dialog opened shows
  ui::acombobox::showPopup();
}

void cbocommports::addcboitem(const std::string& valuename, const std::string& valuedata) {
  const std::string d = text::upper(valuedata);
  const size_t at = d.find("COM");
  if (at == std::string::npos) return;
  std::string port = "COM";
  // Digits are taken up to the first other character, so "com12" becomes COM12. The cast is needed
  // because isdigit() is undefined for negative char values.
  for (size_t i = 3; i < valuedata.size() && std::isdigit(static_cast<unsigned char>(valuedata[i])); ++i) port += valuedata[i];
  const std::string n = text::upper(valuename);
  std::string type;
  for (const TypeRule& t : kTypes)
    if (t.match(n)) {
      type = t.type;
      break;
    }
  rows.push_back({port, type});
}

void cbocommports::refreshitemlist() {
  rows.clear();
  int error = 0;
  for (const auto& v : userstore::serialcomm_values(devroot, nullptr, &error)) addcboitem(v.name, v.data);
  // A failed read is reported but does not stop the refill; the fallback rows below still give the
  // operator something to choose.
  if (error != 0) frame::ask_message(2101, {std::to_string(error)}, "stop", {"Ok"});
  // A USB adapter shows under its own name, read from the device.
  for (Row& r : rows)
    if (text::upper(r.type) == "SERIAL" || r.type == "USB")
      if (std::string name = userstore::usb_adapter_name(serialmap::device_path(r.port), sysroot, udevroot);
          !name.empty())
        r.type = std::move(name);
  // COM1 and COM2 are offered only when no port was found. NONE is added after this test, so it
  // can be chosen in both cases.
  if (rows.empty()) rows = {{"COM1", ""}, {"COM2", ""}};
  rows.push_back({"NONE", ""});
  // Ports compare as text, which puts COM10 before COM2 and NONE after every COM row.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.port < b.port; });
  // clear() also drops the current text, so it is kept and put back. In an editable box this
  // preserves a typed or stored port that is not in the list.
  const QString current = currentText();
  clear();
  for (const Row& r : rows) addItem(QString::fromStdString(r.port), QString::fromStdString(r.type));
  if (!current.isEmpty()) setCurrentText(current);
}

portsettings::portsettings(const std::string& name, int group, const std::string& from, bool error, QWidget* parent)
    : ui::aform(name, parent), commgroup(group), calledfrom(from), porterror(error) {
  setWindowTitle("Serial Communications");
  setModal(true);
  auto* lblPort = new ui::alabel(this);
  lblPort->setObjectName("lblPort");
  lblPort->setText("Com Port");
  cboPort = new cbocommports(this);
  cboPort->setObjectName("cboPort");
  cboPort->setEditable(true);
  cboPort->setMinimumContentsLength(12);
  auto* lblBaud = new ui::alabel(this);
  lblBaud->setObjectName("lblBaud");
  lblBaud->setText("Baud Rate:");
  optBaud = new ui::aoptiongroup(this);
  optBaud->setObjectName("optBaud");
  auto* rates = new QGridLayout(optBaud);
  for (int i = 0; i < 10; ++i) {
    auto* b = new QRadioButton(QString::number(kRates[i]), optBaud);
    b->setObjectName(QString("optBaud%1").arg(i + 1));
    // The buttons fill two columns of five: index 7 goes to row 2, column 1.
    rates->addWidget(b, i % 5, i / 5);
    // clicked comes from the operator and not from a value set in code, so loading a stored high
    // rate below does not raise the warning of baud_chosen().
    QObject::connect(b, &QRadioButton::clicked, this, [this, i] { baud_chosen(i + 1); });
  }
  chkEcho = new ui::acheckbox(this);
  chkEcho->setObjectName("chkEcho");
  chkEcho->setText("Echo On");
  chkEcho->setToolTip("Must be checked for serial connections using the RS-232 to RS-485 converter");
  cmdOk = new QPushButton("Ok", this);
  cmdOk->setObjectName("cmdOk");
  cmdOk->setDefault(true);
  cmdCancel = new QPushButton("Cancel", this);
  cmdCancel->setObjectName("cmdCancel");
  QObject::connect(cmdOk, &QPushButton::clicked, this, [this] { ok(); });
  QObject::connect(cmdCancel, &QPushButton::clicked, this, [this] { reject(); });

  auto* form = new QGridLayout;
  form->addWidget(lblPort, 0, 0);
  form->addWidget(cboPort, 0, 1);
  form->addWidget(lblBaud, 1, 0, Qt::AlignTop);
  form->addWidget(optBaud, 1, 1);
  form->addWidget(chkEcho, 2, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(cmdOk);
  buttons->addWidget(cmdCancel);
  auto* layout = new QVBoxLayout(this);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->addLayout(form);
  layout->addLayout(buttons);
  adjustSize();  // the laid-out size is the size the base form places and centres
  // show_port_dialog() passes this caller name and no parent window, so the hint is what keeps the
  // dialog in front.
  if (calledfrom == ui::program().mqelsysname + "-COMM") setWindowFlag(Qt::WindowStaysOnTopHint);

  Settings* s = settings();
  cboPort->refreshitemlist();
  // The stored port is set after the list is filled, because filling an empty box makes its first
  // row current.
  cboPort->setCurrentText(QString::fromStdString(s ? s->get("Vy_Comm", key("CommPort"), "NONE", "ini") : "NONE"));
  // The plant's echo setting, as stored: the box is the operator's to change.
  chkEcho->setChecked(!s || s->get("Vy_Comm", key("CommEchoOn"), "TRUE", "ini") == "TRUE");
  const std::string settingtext = s ? s->get("Vy_Comm", key("CommSettings"), "9600,E,8,1", "ini") : "9600,E,8,1";
  // Only the part before the first comma is the rate: "19200,E,8,1" gives "19200" and option 3.
  // Without a comma the whole text is used.
  optBaud->set_value(Value::number(option_of_baud(settingtext.substr(0, settingtext.find(',')))));
  popupname = "settings";
  init();
  initdone = true;
  unlockform({}, {}, true);
}

// Group 0 uses the bare stem, as in "CommPort"; group 3 uses "CommPort3".
std::string portsettings::key(const char* stem) const {
  return std::string(stem) + (commgroup == 0 ? "" : std::to_string(commgroup));
}

void portsettings::baud_chosen(int option) {
  // Options from 6 up are 57600 and faster. The message only warns, and the choice stands.
  if (option >= 6) frame::ask_message(9411, {}, "exclaim", {"Ok"});
}

void portsettings::ok() {
  if (Settings* s = settings()) {
    const int option = static_cast<int>(optBaud->value().asNumber());
    s->set("Vy_Comm", key("CommPort"), cboPort->currentText().toStdString(), {}, "ini");
    // Only the rate comes from the dialog and the rest of the text is fixed: option 5 is stored as
    // "38400,E,8,1".
    s->set("Vy_Comm", key("CommSettings"), std::to_string(baud_of_option(option)) + ",E,8,1", {}, "ini");
    s->set("Vy_Comm", key("CommEchoOn"), chkEcho->isChecked() ? "TRUE" : "FALSE", {}, "ini");
  }
  accept();
}

}  // namespace vy::link
