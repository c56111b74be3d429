// The engine's port object as the rest of the engine sees it: the configured ports, the port
// array, the outcome of the last operation, the link callbacks and `transmit`. The port
// classes over the transport library (rs232.h, rs485.h, engineport.h) derive from it; this
// base has no library, so every exchange fails as a missing port handle does.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace vy::link {

// One row of the port array, in the column order of the port list.
struct PortRow {
  std::string name;       // "COM3" or a dotted IPv4 address, trimmed
  int handle = 0;         // the library's port id while open, else 0
  std::string settings;   // "9600,E,8,1"
  std::string echo;       // "T" when the line returns every frame sent
  std::string configure;  // "F": used without configuration
  std::string group;      // comm group digit, "C" coil printer, "S" sample printer
  int alloff = 0;         // 1 when every controller on the port is at the error limit
  std::string commname;   // "Default", "Default Coil", "Default Sample" or the set-up's name
  bool disabled = false;
  double spare1 = 0, spare2 = 0;

  // A name with exactly three dots is a network port.
  bool network() const;
};

class PortObject {
 public:
  virtual ~PortObject() = default;

  // The default controller port of the comm group and its line settings.
  std::string CommPort = "NONE";
  std::string Settings = "9600,E ,8, 1";
  bool CommEchoOn = true;
  bool commnoconfig = false;
  // The coil-label printer and the sample-label printer.
  std::string coilport = "NONE", coilsettings = "9600,E,8,1";
  bool coilnoconfig = false;
  std::string testport = "NONE", testsettings = "9600,E,8,1";
  bool testnoconfig = false;

  // Shown in the window's send and receive boxes.
  std::string Last_Sent_Var, Last_Received_Var;
  // 0 after success; otherwise a transport result, a port-layer code or an error constant.
  long Last_Error = 0;
  // The raw result of the last operation; every error text ends with it.
  long last_error_return = 0;
  // Seconds the last operation took.
  double Last_Response_Time = 0;

  // The link callbacks, each given the unit (1 to 99); an unbound one is skipped.
  using Callback = std::function<void(int unit)>;
  Callback TimeOut_Error_Proc_Var, Good_Xmit_Proc_Var, Bad_Xmit_Proc_Var;

  // Rows are numbered from 1; before the first fill the array has one empty row.
  std::vector<PortRow> aports = std::vector<PortRow>(1);
  PortRow& port(int row) { return aports.at(static_cast<size_t>(row - 1)); }
  int port_count() const { return static_cast<int>(aports.size()); }

  // Exchange counters per unit (good, no answer, failed) and their switch.
  std::array<std::array<double, 3>, 91> aErrStat{};
  bool ErrStatEn = false;

  // Sends `message` to the controller of `machine` (machine number or unit) and waits at
  // most `timeout_ms` for the answer: the unit id and the answer data, or empty with
  // `Last_Error` set. `no_response`: a send-only exchange. `ping_first`, when given, asks
  // for a ping of a network port before the exchange and is cleared once one was made.
  // `no_transmit_id`: no transmit id even above interface level 9.99.
  virtual std::string transmit(double machine, const std::string& message, int timeout_ms, bool no_response = false,
                               bool* ping_first = nullptr, bool no_transmit_id = false);
  // One exchange of a batch: what transmit is given, and what it gave back.
  struct Exchange {
    double machine = 0;
    std::string message;
    int timeout_ms = 0;
    std::string answer;
    long error = 0;  // Last_Error after the exchange
  };
  // Every exchange of the batch as transmit makes it; a port class whose links can carry
  // exchanges at the same time may send those on different links side by side. What the
  // exchanges write (log rows, link callbacks) keeps the batch's order. Here: one by one.
  virtual void transmit_side_by_side(std::vector<Exchange>& batch);
  // At least one port of the array is open.
  virtual bool port_open() const { return false; }
  // The row of the unit's port (its coil printer's port with `coil_port`), or -1.
  virtual int getportnumber(double /*machine*/, bool /*coil_port*/ = false) { return -1; }
  // Opens the port of a row (forced: also a disabled one); the handle, or the failing result.
  virtual long open_port(int /*row*/, bool /*force*/ = false) { return -1; }
  // Closes the port of a row; the library's result.
  virtual long close_port(int /*row*/, const std::string& /*caller*/) { return 0; }
  // Pings a network port; true when it answered.
  virtual bool ping_port(int /*row*/) { return false; }
  // The translated text of an error code, two blanks and `last_error_return`.
  virtual std::string get_error_text(long code);

  // Start and end of the object's life with the engine (binds the library, opens the log).
  virtual void Init() {}
  virtual void Destroy() {}

  // No port handle: the port is not open.
  static constexpr long kNoHandle = 888888;
};

}  // namespace vy::link
