// The program stack: upper-cased names of the routines running now. The error handler, the
// state dump and Error.txt read it, innermost first, over at most 16 levels.
#pragma once

#include <string>
#include <vector>

namespace vy::frame {

class ProgramStack {
 public:
  static constexpr size_t kDepth = 16;

  void push(std::string name);  // kept upper-cased
  void pop();
  // Innermost first, at most kDepth names of the outermost levels.
  std::vector<std::string> innermost_first() const;
  std::string innermost() const { return names_.empty() ? std::string() : names_.back(); }
  std::string outermost() const { return names_.empty() ? std::string() : names_.front(); }

 private:
  std::vector<std::string> names_;  // outermost first
};

// Keeps a routine's name on the stack for the life of a scope.
class Routine {
 public:
  Routine(ProgramStack& stack, std::string name) : stack_(stack) { stack_.push(std::move(name)); }
  ~Routine() { stack_.pop(); }
  Routine(const Routine&) = delete;
  Routine& operator=(const Routine&) = delete;

 private:
  ProgramStack& stack_;
};

}  // namespace vy::frame
