// The temporary folder on a small disk of the test's own while this lives: fixtures that make
// their folders under it (TempDir) make them on the disk. Declared before those fixtures, so it
// is made first.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

#include "support/smalldisk.h"

namespace vy::test_support {

class TempOnSmallDisk {
 public:
  explicit TempOnSmallDisk(long kilobytes) : disk(kilobytes) {
    if (const char* was = std::getenv("TMPDIR")) was_ = was;
    ::setenv("TMPDIR", disk.path().c_str(), 1);
  }
  ~TempOnSmallDisk() {
    if (was_) ::setenv("TMPDIR", was_->c_str(), 1);
    else ::unsetenv("TMPDIR");
  }
  TempOnSmallDisk(const TempOnSmallDisk&) = delete;
  TempOnSmallDisk& operator=(const TempOnSmallDisk&) = delete;

  SmallDisk disk;

 private:
  std::optional<std::string> was_;
};

}  // namespace vy::test_support
