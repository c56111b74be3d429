#include "frame/programstack.h"

#include <algorithm>

#include "platform/text/text.h"

namespace vy::frame {

void ProgramStack::push(std::string name) {
  names_.push_back(text::upper(name));
}

void ProgramStack::pop() {
  if (!names_.empty()) names_.pop_back();
}

std::vector<std::string> ProgramStack::innermost_first() const {
  const size_t n = std::min(names_.size(), kDepth);
  return {names_.rend() - static_cast<long>(n), names_.rend()};
}

}  // namespace vy::frame
