// The benchmarks' simulated plant: a controller-sim process serving a plant file, its output in
// a file (so nothing it prints at the end can block it), stopped and reaped with the object.
// Loopback addresses and counts come from the environment, so runs in one namespace never
// meet another's:
//   VY_BENCH_NET          the first three parts of the controllers' addresses ("127.0.18.")
//   VY_BENCH_CONTROLLERS  how many controllers a bench sets up, where it takes a count
//   VY_BENCH_SILENT       how many of them fall silent, where it takes one
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace vy::bench {

inline std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

// "127.0.18." style prefix, given with or without its last dot.
inline std::string bench_net(const std::string& fallback) {
  std::string net = env_or("VY_BENCH_NET", fallback);
  if (!net.empty() && net.back() != '.') net += '.';
  return net;
}

// A count of at least 0; the fallback when it is not given or not a number.
inline int bench_count(const char* name, int fallback) {
  const std::string v = env_or(name, "");
  char* end = nullptr;
  const long n = std::strtol(v.c_str(), &end, 10);
  return v.empty() || *end != '\0' || n < 0 ? fallback : static_cast<int>(n);
}

class SimProcess {
 public:
  SimProcess() = default;
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;
  ~SimProcess() { stop(); }

  // Starts the simulator on `plant`, its output into `out`; false when it did not say "ready"
  // within the deadline.
  bool start(const std::string& plant, const std::string& out) {
    out_ = out;
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) ::_exit(126);
      ::dup2(fd, 1);
      ::execl(VY_BINARY_DIR "/tools/controller-sim/controller-sim", "controller-sim", "--plant", plant.c_str(),
              nullptr);
      ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (output().find("ready\n") != std::string::npos) return true;
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop();
    return false;
  }

  void signal(int sig) const {
    if (pid_ > 0) ::kill(pid_, sig);
  }

  // Stops it (SIGTERM, SIGKILL after 10 s) and reaps it.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::waitpid(pid_, nullptr, WNOHANG) != pid_) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
  }

  std::string output() const {
    std::ifstream in(out_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

 private:
  std::string out_;
  pid_t pid_ = -1;
};

}  // namespace vy::bench
