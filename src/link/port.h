// The engine's port object as the rest of the engine sees it: the three configured ports,
// the last command and reply for the window, the outcome of the last operation, and
// `transmit`. The port classes over the transport library derive from it; this base has no
// port, so every exchange fails as a closed port does.
#pragma once

#include <string>

namespace vy::link {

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
  // 0 after success; otherwise a transport result or a port-layer code.
  long Last_Error = 0;

  // Sends `command` to the controller of `machine` and waits at most `timeout_ms` for the
  // answer; the answer, or empty with `Last_Error` set.
  virtual std::string transmit(double machine, const std::string& command, int timeout_ms);
  // At least one port of the array is open.
  virtual bool port_open() const { return false; }

  // No port handle: the port is not open.
  static constexpr long kNoHandle = 888888;
};

}  // namespace vy::link
