// The names of the routines running now, innermost first, and what windows learn from them:
// who opened a box (`getcallingprogram`) and which program's title goes in front of a
// caption (`getformcaption`).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vy::ui {

class ProgramStack {
 public:
  static constexpr size_t kDepth = 16;  // levels that callers look at

  void push(std::string name);  // kept upper-cased
  void pop();
  // Innermost first, at most kDepth names.
  std::vector<std::string> names() const;

 private:
  std::vector<std::string> names_;  // outermost first
};

// Keeps a routine's name on the stack for the life of a scope.
class ProgramScope {
 public:
  ProgramScope(ProgramStack& stack, std::string name) : stack_(stack) {
    stack_.push(std::move(name));
  }
  ~ProgramScope() { stack_.pop(); }
  ProgramScope(const ProgramScope&) = delete;
  ProgramScope& operator=(const ProgramScope&) = delete;

 private:
  ProgramStack& stack_;
};

// The nearest routine that is not `getcallingprogram` and does not contain `asking`, with
// ":NOSETFOCUS" appended while an error handler or a When or Valid event runs.
std::string getcallingprogram(const std::vector<std::string>& innermost_first,
                              std::string_view asking);

// `translated` with the running program's title in front ("CORVANE-COMM Warning").
std::string getformcaption(const std::string& translated,
                           const std::vector<std::string>& innermost_first,
                           std::string_view sysname);

}  // namespace vy::ui
