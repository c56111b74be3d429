// A statement run under the program's error handler. The handler may run it again (a record
// another program holds, an access denial), abandon it (`run` gives false; the routine reads
// the error flag the handler set) or end the run, whose own exception then passes through.
// Without a handler a statement runs once and its failure is thrown to the caller.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace vy::settings {

class StatementGuard {
 public:
  virtual ~StatementGuard() = default;
  // `line` and `statement` name the statement, so that its retries are counted together.
  virtual bool run(int line, const std::string& statement, const std::function<void()>& step) = 0;
  // An error flag the routine's caller declared, as the handler left it; nothing when undeclared.
  virtual std::optional<int> flag(const std::string& name) const = 0;
  virtual void set_flag(const std::string& name, int value) = 0;
};

// Runs the statement under `guard`, or once when there is none.
bool guarded(StatementGuard* guard, int line, const std::string& statement, const std::function<void()>& step);

// Runs an open: an access denial, or a file another program holds, goes to the handler as an
// access denial (1705), which retries it; any other failure of the open is thrown to the
// caller, who reads it as a table fault. False when the handler gave up on the access.
bool guardedOpen(StatementGuard* guard, int line, const std::string& statement, const std::function<void()>& open);

}  // namespace vy::settings
