// A virtual X server of a test's own, and looking for windows on it.
#pragma once

#include <fcntl.h>
#include <poll.h>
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

// A virtual X server of the test's own (tools/xserver/own-x-server): its clients get in only
// with its cookie, which XAUTHORITY names for this process and every program it starts while
// the display lives; the server is checked to be the one started and ends with the object,
// or with this process. `name()` is empty, and `failure()` says why, when none could be had:
// a test then fails (ASSERT_FALSE(display.name().empty()) << display.failure()).
class VirtualDisplay {
 public:
  explicit VirtualDisplay(const std::string& size = "1024x768") {
    int out[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) {
      failure_ = "no pipe";
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      ::execl(VY_SOURCE_DIR "/tools/xserver/own-x-server", "own-x-server", size.c_str(), "sh", "-c",
              "echo \"$DISPLAY $XAUTHORITY\"; exec cat > /dev/null", nullptr);
      ::_exit(98);
    }
    ::close(in[0]);
    ::close(out[1]);
    hold_ = in[1];  // the server lives while this end is open
    // The server's own deadline, then a little more for the script.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    std::string said;
    for (char c; said.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until;) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 200) > 0 && ::read(out[0], &c, 1) == 1) said += c;
      else if (p.revents & (POLLHUP | POLLERR)) break;
    }
    ::close(out[0]);
    const size_t blank = said.find(' ');
    if (said.starts_with(":") && blank != std::string::npos && said.back() == '\n' && alive()) {
      name_ = said.substr(0, blank);
      const char* old = ::getenv("XAUTHORITY");
      if (old) old_xauthority_ = old;
      had_xauthority_ = old != nullptr;
      ::setenv("XAUTHORITY", said.substr(blank + 1, said.size() - blank - 2).c_str(), 1);
    } else {
      failure_ = said.empty() ? "own-x-server said nothing in time" : said;
    }
  }
  ~VirtualDisplay() {
    if (!name_.empty()) {
      if (had_xauthority_) ::setenv("XAUTHORITY", old_xauthority_.c_str(), 1);
      else ::unsetenv("XAUTHORITY");
    }
    if (hold_ >= 0) ::close(hold_);
    if (pid_ > 0) {
      // Ends once its input closes; a server that will not is stopped.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
          ::kill(pid_, SIGTERM);
          ::waitpid(pid_, nullptr, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
  }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  const std::string& name() const { return name_; }
  const std::string& failure() const { return failure_; }
  // The server's keeper still runs.
  bool alive() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
  std::string name_, failure_, old_xauthority_;
  bool had_xauthority_ = false;
};

// The X id of the top-level window with exactly this title, or "".
inline std::string window_id(const std::string& display, const std::string& title) {
  const std::string tree = output_of("DISPLAY=" + display + " xwininfo -root -tree 2>/dev/null");
  const std::regex line("(0x[0-9a-f]+) \"" + title + "\"");
  std::smatch m;
  return std::regex_search(tree, m, line) ? m[1].str() : std::string();
}

// Waits for `ready` up to `tenths` tenths of a second, by the clock (a slow check takes its
// time from the deadline, not one try).
inline bool wait_for(const std::function<bool()>& ready, int tenths = 300) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100 * tenths);
  for (;;) {
    if (ready()) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace vy::e2e
