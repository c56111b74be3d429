// Reading the tables of a running VyComm while it holds one whole (its nightly pack, at
// midnight), as the plant's other programs wait for it, up to a deadline.
#pragma once

#include <chrono>
#include <thread>

#include "platform/expr/error.h"

namespace vy::e2e {

template <class Read>
auto reading(Read read) -> decltype(read()) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  for (;;) {
    try {
      return read();
    } catch (const vy::XbaseError& e) {
      if (e.code() != vy::err::kFileInUseByOther || std::chrono::steady_clock::now() > until) throw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

}  // namespace vy::e2e
