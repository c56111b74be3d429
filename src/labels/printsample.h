// The Print Sample button of the main program's label forms (class `cmdprintsample_rs232`):
// the label the form shows, filled with the user's current order or coil, printed on a label
// printer of this computer, or, on the coil inventory form while the communications program
// owns the coil-label printer, handed to that program through its control table.
//
// The printer port comes from vywin.ini (section PrintSettings, or CoilLabelSettings on the
// coil inventory form) and the user's own settings of the same section; it is used here only
// when it is a serial port of this computer that no active `commport` row gives the running
// communications program. The form supplies what is its own (its name, label type and length,
// and the building of the element table); everything else the button finds itself.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "labels/fieldvalues.h"

namespace vy {
class Settings;
}
namespace vy::frame {
struct Program;
}
namespace vy::table {
class Session;
}
namespace vy::link {
class rs232;
}

namespace vy::labels {

inline constexpr const char* kCoilInventoryForm = "COIL_INVENTORY";

struct LabelForm {
  std::string name;        // the form's name
  std::string labeltype;   // "COIL", "BUNDLE" or another label kind
  double labellength = 0;  // inches
  double txtnbritms = 0, txtfirsty = 0, txtyinc = 0;  // item lines of a bundle label
  // The form's own `createlabeltable` for the label file: the element table's path, or "".
  std::function<std::string(const std::string& labelFile)> createlabeltable;
};

// What the button reaches outside the form; each member has a working default but the tests
// put their own in.
struct PrintSampleServices {
  std::function<void(int number, const std::string& parameter)> message;  // a stop box with "Ok"
  std::function<bool(const std::string& group)> running;                 // the engine of a group runs
  // One control command to the engine of comm group 0, with the force option.
  std::function<void(const std::string& command)> control;
  std::function<std::vector<std::string>()> serial_ports;  // the serial ports of this computer
  std::string identity;                                    // this station and user
};

class PrintSample {
 public:
  PrintSample(frame::Program& program, Settings& settings, table::Session& session, LabelForm form,
              PrintSampleServices services = {});
  ~PrintSample();

  // The Print Sample action: the label file of the form, a coil number (coil inventory form).
  void Click(const std::string& labelFile = {}, const std::string& coil = {}, bool hexdump = false);

  // The printer entry of the last click, and whether it went to the communications program.
  std::string printport, printsettings, printtype;
  bool prntnoconfig = false, usecorvanecomm = false;
  double ttllength = 0, ttlweight = 0;

 private:
  struct Printer;
  Printer station_printer() const;
  bool engine_port(const std::string& port, bool coilGroupOnly) const;
  int set_comm_port();
  std::optional<SampleData> sample(const std::string& coil) const;
  void print(const std::string& elements, const SampleData& data, bool coilGiven, bool hexdump);

  frame::Program& program_;
  Settings& settings_;
  table::Session& session_;
  LabelForm form_;
  PrintSampleServices services_;
  std::unique_ptr<link::rs232> port_;
};

}  // namespace vy::labels
