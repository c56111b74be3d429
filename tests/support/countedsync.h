// Syncs counted, and made to cost what they cost on a plant's disk: while this lives, every
// sync of the engine and of nolink's callers goes through here; `Mode::Real` only counts,
// `Mode::Free` makes none reach the disk and `Mode::Slow` makes each take `cost` in its place.
#pragma once

#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/nolink/nolink.h"

namespace vy::test_support {

class CountedSync {
 public:
  enum class Mode { Real, Free, Slow };
  explicit CountedSync(Mode mode, std::chrono::microseconds cost = std::chrono::milliseconds(2))
      : was_(nolink::replaceSyncCall(counted)) {
    mode_ = mode;
    cost_ = cost;
    count_ = 0;
  }
  ~CountedSync() { nolink::replaceSyncCall(was_); }
  CountedSync(const CountedSync&) = delete;
  CountedSync& operator=(const CountedSync&) = delete;

  // The syncs made since it began (or since the last reset).
  long count() const { return count_; }
  void reset() { count_ = 0; }

 private:
  static int counted(int fd, bool dataOnly) {
    ++count_;
    if (mode_ == Mode::Real) return dataOnly ? ::fdatasync(fd) : ::fsync(fd);
    if (mode_ == Mode::Slow) std::this_thread::sleep_for(cost_);
    return 0;
  }

  nolink::SyncCall was_;
  static inline Mode mode_ = Mode::Real;
  static inline std::chrono::microseconds cost_{};
  static inline long count_ = 0;
};

}  // namespace vy::test_support
