// Syncs that fail, as a shared network folder tells of a full disk or a quota only at the
// sync: while this lives, every sync of the engine and of nolink's callers (or only the nth)
// fails with `error`; the others sync as always.
#pragma once

#include <unistd.h>

#include <cerrno>

#include "platform/nolink/nolink.h"

namespace vy::test_support {

class FailingSync {
 public:
  explicit FailingSync(int error, int nth = 0) : was_(nolink::replaceSyncCall(failing)) {
    error_ = error;
    nth_ = nth;
    count_ = 0;
  }
  ~FailingSync() { nolink::replaceSyncCall(was_); }
  FailingSync(const FailingSync&) = delete;
  FailingSync& operator=(const FailingSync&) = delete;

 private:
  static int failing(int fd, bool dataOnly) {
    if (nth_ != 0 && ++count_ != nth_) return dataOnly ? ::fdatasync(fd) : ::fsync(fd);
    errno = error_;
    return -1;
  }

  nolink::SyncCall was_;
  static inline int error_ = 0, nth_ = 0, count_ = 0;
};

}  // namespace vy::test_support
