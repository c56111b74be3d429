// A port object that records every command and answers from a script per command prefix;
// a command with no scripted answer fails as a time-out does.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "link/port.h"

namespace vy::link::testing {

class FakePort : public PortObject {
 public:
  std::string transmit(double machine, const std::string& command, int timeout_ms, bool = false, bool* = nullptr,
                       bool = false) override {
    sent.push_back(command);
    timeouts.push_back(timeout_ms);
    Last_Sent_Var = command;
    const std::string unit = unit_id(machine);
    if (respond) {
      const std::optional<std::string> data = respond(command);
      Last_Error = data ? 0 : 7032;
      Last_Received_Var = data ? unit + *data : std::string();
      return Last_Received_Var;
    }
    std::string best;
    bool found = false;
    for (const auto& [prefix, reply] : replies)
      if (command.compare(0, prefix.size(), prefix) == 0 && (!found || prefix.size() >= best.size())) {
        best = prefix;
        found = true;
      }
    if (!found || replies[best] == "\x01") {
      Last_Error = 7032;
      Last_Received_Var.clear();
      if (TimeOut_Error_Proc_Var) TimeOut_Error_Proc_Var(static_cast<int>(machine) % 100);
      return {};
    }
    Last_Error = 0;
    Last_Received_Var = unit + replies[best];
    if (Good_Xmit_Proc_Var) Good_Xmit_Proc_Var(static_cast<int>(machine) % 100);
    return Last_Received_Var;
  }
  bool port_open() const override { return true; }
  // Every controller is on the first port of the array.
  int getportnumber(double, bool = false) override { return 1; }

  static std::string unit_id(double machine) {
    const int m = static_cast<int>(machine) % 100;
    return std::string(1, static_cast<char>('0' + m / 10)) + static_cast<char>('0' + m % 10);
  }

  std::map<std::string, std::string> replies;  // prefix -> answer data after the unit id
  // When set, answers every command instead of `replies` (nothing: no answer).
  std::function<std::optional<std::string>(const std::string&)> respond;
  std::vector<std::string> sent;
  std::vector<int> timeouts;
};

}  // namespace vy::link::testing
