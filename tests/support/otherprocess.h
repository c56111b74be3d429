// Work done by another process, as another station's program does it on the shared tables.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace vy::test_support {

// Runs `work` in a child process and waits for it: true when it ended without throwing.
inline bool in_another_process(const std::function<void()>& work) {
  const pid_t child = ::fork();
  if (child == 0) {
    try {
      work();
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  int status = -1;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace vy::test_support
