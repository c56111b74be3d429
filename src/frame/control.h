// The client side of the control channels: commands for a running communications program
// through the control table `Controll` (`VyComm_Control`) and through its local service
// (`dde_comm`, and `initiate_control` for an early tick).
//
// A control-table client claims a free row under its record lock, waits for the answer,
// and frees the row only while it still holds its own command, so no client ever reads
// another's answer. Waits sleep on the program's clock.
#pragma once

#include <string>

#include "frame/program.h"
#include "platform/table/session.h"
#include "settings/settings.h"

namespace vy::frame {

inline constexpr const char* kServiceName = "VYCOMM";
inline constexpr const char* kServiceTopic = "DO";

// The text of a DDE error number; "Unknown Error" for any other number.
std::string DDELEText(int number);

// Sends `command` to comm group 0's service and returns its "Return_Str" answer, or a failure
// text; "T" at once when `check_running` and group 0 does not run; "F" (message 701) when the
// program has no service. `timeout_ms` <= 0 means 1000.
std::string dde_comm(Program& program, const std::string& command, bool check_running, int timeout_ms = 0);

struct ControlRequest {
  std::string command;
  bool defer_if_not_running = false;
  int timeout_s = 100;
  bool force = false;
  std::string group = "0";
};
// Queues the command for the group's engine and waits for its answer: "T", "F" (not running,
// message 705 shown), the answer, or the text of message 716 or 717.
std::string VyComm_Control(Program& program, Settings& settings, table::Session& session, const ControlRequest& request);

// Asks the running program of `group` on this station for an immediate tick.
void initiate_control(Program& program, const std::string& group);

}  // namespace vy::frame
