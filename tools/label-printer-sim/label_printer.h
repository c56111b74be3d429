// A serial label printer on a pseudo-terminal, for tests: it answers the printer probe as a
// Zebra of a given model, as a DPL printer (eight status letters), as a line that echoes
// everything (shared with controllers) or not at all, lists the graphics it holds, and
// records every byte it receives.
//
//   LabelPrinterSim p({.kind = LabelPrinterSim::Kind::Zebra, .model = "Z4000"});
//   std::string tty = p.open_pty();
//   ... print ...;  p.wait_for("^XZ", 10s);  p.received()
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace vy::sim {

class LabelPrinterSim {
 public:
  enum class Kind { Zebra, Dpl, Echo, Silent };
  struct Options {
    Kind kind = Kind::Zebra;
    std::string model = "Z4000";   // Zebra: the model its "~HI" answer names
    std::string status = "NNNNNNNN";  // DPL: the status letters
    std::string graphics;           // the stored graphics it lists
  };
  explicit LabelPrinterSim(Options o);
  ~LabelPrinterSim();
  LabelPrinterSim(const LabelPrinterSim&) = delete;
  LabelPrinterSim& operator=(const LabelPrinterSim&) = delete;

  // The slave device's path; the printer starts serving it.
  std::string open_pty();
  std::string received() const;
  // True once the received bytes hold `text`, false at the deadline.
  bool wait_for(const std::string& text, std::chrono::milliseconds deadline) const;

 private:
  void run();
  void answer(const std::string& request);

  Options o_;
  int master_ = -1, slave_ = -1, wake_[2] = {-1, -1};
  std::thread thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::string received_;
  size_t scanned_ = 0;
};

}  // namespace vy::sim
