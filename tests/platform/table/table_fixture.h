// A fresh folder per test for table files.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/tempdir.h"

namespace vy::table::testing {

class TempDir : public ::testing::Test {
 protected:
  // Runs f in a forked child and returns its pid; the child exits 0 when f returned true.
  static pid_t spawn(const std::function<bool()>& f) {
    const pid_t pid = fork();
    if (pid == 0) {
      bool ok = false;
      try {
        ok = f();
      } catch (...) {
      }
      _exit(ok ? 0 : 1);
    }
    return pid;
  }
  // The same, waited for: true when f returned true.
  static bool inChild(const std::function<bool()>& f) {
    int st = 0;
    waitpid(spawn(f), &st, 0);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
  }

  std::string path(const std::string& name) const { return dir + "/" + name; }
  test_support::TempDir tmp_{"vy-table"};
  std::string dir = tmp_.path();
};

}  // namespace vy::table::testing
