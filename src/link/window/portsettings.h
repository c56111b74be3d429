// The serial-port dialog of a comm group and its port list.
//
// `portsettings` edits the group's default port, baud rate and echo switch in vywin.ini
// (section Vy_Comm, keys suffixed with the group digit, none for group 0). `cbocommports` lists
// the serial ports present, typed by kind (a USB adapter by its own name), then "NONE".
#pragma once

#include <QPushButton>
#include <string>
#include <vector>

#include "ui/aform.h"
#include "ui/controls.h"

namespace vy::link {

class cbocommports : public ui::acombobox {
 public:
  explicit cbocommports(QWidget* parent = nullptr);
  struct Row {
    std::string port, type;
  };
  std::vector<Row> rows;
  std::string devroot = "/dev", sysroot = "/sys", udevroot = "/run/udev";
  // The list as the system has it now: when the box starts and on every drop-down.
  void refreshitemlist();
  void showPopup() override;
  // A value of the serial device map: only data naming a COM port makes a row.
  void addcboitem(const std::string& valuename, const std::string& valuedata);
};

// The rate of an option (1 to 10) and the option of a stored rate text.
int baud_of_option(int option);
int option_of_baud(const std::string& rate);

class portsettings : public ui::aform {
 public:
  portsettings(const std::string& name, int commgroup, const std::string& calledfrom = {}, bool porterror = false,
               QWidget* parent = nullptr);

  int commgroup;
  std::string calledfrom;
  bool porterror;
  cbocommports* cboPort;
  ui::aoptiongroup* optBaud;
  ui::acheckbox* chkEcho;
  QPushButton* cmdOk;
  QPushButton* cmdCancel;

  void baud_chosen(int option);
  void ok();

 private:
  std::string key(const char* stem) const;
};

}  // namespace vy::link
