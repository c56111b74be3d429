// A controller link that records every command and answers from a script; an empty optional in
// the script is a lost exchange, which raises the error count.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "labels/controller.h"

namespace vy::labels::testing {

class RecordingLink : public ControllerLink {
 public:
  std::optional<std::string> transmit(const std::string& command) override {
    sent.push_back(command);
    std::optional<std::string> reply = script.empty() ? std::optional<std::string>(fallback) : script.front();
    if (!script.empty()) script.pop_front();
    if (!reply) ++errors;
    return reply;
  }
  bool errorLimitReached() const override { return errors >= maxErrors; }
  void takeOffline() override { offline = true; }

  std::deque<std::optional<std::string>> script;
  std::optional<std::string> fallback;  // once the script is used up
  std::vector<std::string> sent;
  int errors = 0, maxErrors = 4;
  bool offline = false;
};

}  // namespace vy::labels::testing
