#include "frame/program.h"

namespace vy::frame {

std::optional<int> Program::flag(const std::string& name) const {
  auto it = flags.find(name);
  if (it == flags.end()) return std::nullopt;
  return it->second;
}

bool Program::set_flag(const std::string& name, int value) {
  auto it = flags.find(name);
  if (it == flags.end()) return false;
  it->second = value;
  return true;
}

std::string Program::comm_label() const {
  std::string label = mqelsysname + "-COMM";
  if (!commgroup.empty() && commgroup != "0") label += "#" + commgroup;
  return label;
}

ErrorFlag::ErrorFlag(Program& program, std::string name, int initial)
    : program_(program), name_(std::move(name)), outer_(program.flag(name_)) {
  program_.flags[name_] = initial;
}

ErrorFlag::~ErrorFlag() {
  if (outer_) program_.flags[name_] = *outer_;
  else program_.flags.erase(name_);
}

int ErrorFlag::value() const { return program_.flags.at(name_); }

}  // namespace vy::frame
