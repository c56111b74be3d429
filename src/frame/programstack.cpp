#include "frame/programstack.h"

#include <algorithm>
#include <cctype>

namespace vy::frame {

void ProgramStack::push(std::string name) {
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  names_.push_back(std::move(name));
}

void ProgramStack::pop() {
  if (!names_.empty()) names_.pop_back();
}

std::vector<std::string> ProgramStack::innermost_first() const {
  const size_t n = std::min(names_.size(), kDepth);
  return {names_.rend() - static_cast<long>(n), names_.rend()};
}

}  // namespace vy::frame
