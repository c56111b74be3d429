// A virtual X server of a test's own, and looking for windows on it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <thread>

namespace vy::e2e {

inline std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* f = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    ::pclose(f);
  }
  return out;
}

// A virtual X server of its own for the test. Servers of other runs on this machine may take
// a display number at the same moment, so the server is started again until one answers.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    if (output_of("command -v Xvfb").empty()) return;
    for (int attempt = 0; attempt < 3 && name_.empty(); ++attempt) start();
  }
  ~VirtualDisplay() { stop(); }
  const std::string& name() const { return name_; }

 private:
  void start() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp", nullptr);
      ::_exit(98);
    }
    ::close(fds[1]);
    char buf[16] = {};
    std::string name;
    if (::read(fds[0], buf, sizeof buf - 1) > 0) name = ":" + std::string(buf, std::strcspn(buf, "\n"));
    ::close(fds[0]);
    const std::string probe = "DISPLAY=" + name + " xwininfo -root > /dev/null 2>&1";
    for (int i = 0; !name.empty() && i < 20; ++i) {
      if (std::system(probe.c_str()) == 0) {
        name_ = name;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    stop();
  }
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }

  pid_t pid_ = -1;
  std::string name_;
};

// The X id of the top-level window with exactly this title, or "".
inline std::string window_id(const std::string& display, const std::string& title) {
  const std::string tree = output_of("DISPLAY=" + display + " xwininfo -root -tree 2>/dev/null");
  const std::regex line("(0x[0-9a-f]+) \"" + title + "\"");
  std::smatch m;
  return std::regex_search(tree, m, line) ? m[1].str() : std::string();
}

inline bool wait_for(const std::function<bool()>& ready, int tenths = 300) {
  for (int i = 0; i < tenths; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace vy::e2e
