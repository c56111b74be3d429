#include "label-printer-sim/label_printer.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

namespace vy::sim {

LabelPrinterSim::LabelPrinterSim(Options o) : o_(std::move(o)) {}

LabelPrinterSim::~LabelPrinterSim() {
  if (wake_[1] >= 0) {
    char c = 0;
    [[maybe_unused]] ssize_t n = ::write(wake_[1], &c, 1);
  }
  if (thread_.joinable()) thread_.join();
  for (int fd : {master_, slave_, wake_[0], wake_[1]})
    if (fd >= 0) ::close(fd);
}

std::string LabelPrinterSim::open_pty() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("pseudo-terminal");
  const std::string path = ptsname(master_);
  slave_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);  // held so the line never hangs up
  if (slave_ < 0) throw std::runtime_error("open " + path);
  termios t{};
  tcgetattr(slave_, &t);
  cfmakeraw(&t);
  tcsetattr(slave_, TCSANOW, &t);
  if (::pipe(wake_) != 0) throw std::runtime_error("pipe");
  thread_ = std::thread([this] { run(); });
  return path;
}

std::string LabelPrinterSim::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

bool LabelPrinterSim::wait_for(const std::string& text, std::chrono::milliseconds deadline) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, deadline, [&] { return received_.find(text) != std::string::npos; });
}

void LabelPrinterSim::run() {
  for (;;) {
    pollfd fds[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    char buf[4096];
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) continue;
    const std::string chunk(buf, static_cast<size_t>(n));
    if (o_.kind == Kind::Echo) [[maybe_unused]] ssize_t w = ::write(master_, buf, static_cast<size_t>(n));
    std::string request;
    {
      std::lock_guard lock(mutex_);
      received_ += chunk;
      request = received_.substr(scanned_);
    }
    changed_.notify_all();
    answer(request);
  }
}

// Answers each complete request once.
void LabelPrinterSim::answer(const std::string& request) {
  struct Reply {
    const char* request;
    Kind kind;
    std::string text;
  };
  const Reply replies[] = {
      {"~HI\r", Kind::Zebra, "\x02" + o_.model + ",V60.13.0,8,4096KB\x03\r\n"},
      {"\x01" "A\r", Kind::Dpl, o_.status + "\r"},
      {"^HWE:*.GRF^XZ\r", Kind::Zebra, "- DIR E:*.GRF\r\n" + o_.graphics + "\r\n"},
      {"\x02WG\r", Kind::Dpl, o_.graphics + "\r"},
  };
  for (const Reply& r : replies) {
    const size_t at = request.find(r.request);
    if (at == std::string::npos) continue;
    {
      std::lock_guard lock(mutex_);
      scanned_ += at + std::string(r.request).size();
    }
    if (r.kind == o_.kind) [[maybe_unused]] ssize_t w = ::write(master_, r.text.data(), r.text.size());
    return;
  }
}

}  // namespace vy::sim
