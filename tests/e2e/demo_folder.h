// The demo's data folder (tools/demo/make-data) with its simulator process (controller-sim
// --plant) and VyComm running hidden there, and the orders of its `schedule` as they stand.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/table/session.h"
#include "platform/text/text.h"
#include "support/freeport.h"
#include "reading.h"
#include "support/tempdir.h"
#include "vycomm_fixture.h"

namespace vy::e2e {

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// tools/demo/run-demo over the demo folder `dir`, as a newcomer starts it from a terminal: in
// a session of its own, its output in run.out; shown on `display`, or hidden without one. The
// process id (the session's). Its TCP controllers listen at a port found free.
inline pid_t start_run_demo(const std::string& dir, const std::string& display = "") {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    const int out = ::open((dir + "/run.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::setenv("VY_DEMO_DIR", dir.c_str(), 1);
    ::setenv("VY_DEMO_FREE_PORT", "1", 1);
    vy::e2e::show_on(display);
    ::unsetenv("VYCOMM_ANSWERS");
    vy::e2e::use_own_runtime_folder(dir);
    const std::string script = VY_SOURCE_DIR "/tools/demo/run-demo";
    ::execl(script.c_str(), script.c_str(), VY_BINARY_DIR, nullptr);
    ::_exit(98);
  }
  return pid;
}

class DemoFolder {
 public:
  // `net` replaces the demo's "127.0.0." in the controllers' addresses (the test's range);
  // `ini` is appended to vywin.ini.
  DemoFolder(const std::string& net, const std::string& ini) {
    const std::string make = std::string(VY_SOURCE_DIR "/tools/demo/make-data ") + VY_BINARY_DIR + " " + dir();
    made_ = std::system((make + " > /dev/null").c_str()) == 0;
    if (!made_) return;
    std::string plant = slurp(dir() + "/plant.txt");
    plant = std::regex_replace(plant, std::regex("127\\.0\\.0\\."), net);
    std::ofstream(dir() + "/plant.txt", std::ios::binary) << plant;
    vy::table::Session s;
    vy::table::WorkArea& ports = s.use(dir() + "/commport.dbf");
    for (ports.goTop(); !ports.eof(); ports.skip()) {
      const std::string ip = vy::text::trim(ports.field("ip_address").asText());
      if (ip.starts_with("127.0.0.")) ports.replace("ip_address", vy::Value::text(net + ip.substr(8)));
    }
    std::ofstream(dir() + "/vywin.ini", std::ios::binary | std::ios::app) << ini;
  }
  ~DemoFolder() {
    stop(vycomm_);
    stop(sim_);
    stop(printer_);
  }
  bool made() const { return made_; }
  // Replaces `from` by `to` in the simulator's plant file.
  void edit_plant(const std::string& from, const std::string& to) {
    std::string plant = slurp(dir() + "/plant.txt");
    if (const size_t at = plant.find(from); at != std::string::npos) plant.replace(at, from.size(), to);
    std::ofstream(dir() + "/plant.txt", std::ios::binary) << plant;
  }
  std::string dir() const { return tmp_.path() + "/demo"; }
  // What the operator of `unit` does, through the demo's own tool (tools/demo/operator).
  bool operate(int unit, const std::string& what) const {
    const std::string command = VY_SOURCE_DIR "/tools/demo/operator " + dir() + " " + std::to_string(unit) + " " + what;
    return std::system((command + " > /dev/null").c_str()) == 0;
  }

  // The plant's simulator, its TCP links on a free port that the programs started from now on
  // use; false when it did not come up.
  bool start_simulator() {
    std::ofstream(dir() + "/controller-sim.out", std::ios::trunc);  // nothing of a simulator before
    sim_ = ::fork();
    if (sim_ == 0) {
      const int out = ::open((dir() + "/controller-sim.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, 1);
      const std::string sim = VY_BINARY_DIR "/tools/controller-sim/controller-sim";
      ::execl(sim.c_str(), sim.c_str(), "--plant", (dir() + "/plant.txt").c_str(), "--free-port", nullptr);
      ::_exit(98);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until && simulator_alive()) {
      const std::string out = slurp(dir() + "/controller-sim.out");
      if (out.find("ready") != std::string::npos) {
        vy::test_support::use_reported_port(out);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // The simulator has not ended (a plant line's "killed=N" ends it).
  bool simulator_alive() {
    if (sim_ > 0 && ::waitpid(sim_, nullptr, WNOHANG) == sim_) sim_ = -1;
    return sim_ > 0;
  }

  // A signal to the simulator (SIGUSR1 silences its "drops" controllers, SIGUSR2 brings them back).
  void signal_simulator(int number) const {
    if (sim_ > 0) ::kill(sim_, number);
  }

  // Stops the simulator; what it printed, its order memories last.
  std::string stop_simulator() {
    stop(sim_);
    sim_ = -1;
    return slurp(dir() + "/controller-sim.out");
  }

  // The fake label printer (tools/label-printer-sim) that VyComm opens as COM8; false when it
  // did not come up. What it receives goes to label-printer.out.
  bool start_printer(const std::vector<std::string>& kind = {"--zebra", "Z4000"}) {
    printer_ = ::fork();
    if (printer_ == 0) {
      const int out = ::open((dir() + "/label-printer.tty").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, 1);
      const std::string exe = VY_BINARY_DIR "/tools/label-printer-sim/label-printer-sim";
      std::vector<std::string> args{exe};
      args.insert(args.end(), kind.begin(), kind.end());
      args.insert(args.end(), {"--out", dir() + "/label-printer.out"});
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(exe.c_str(), argv.data());
      ::_exit(98);
    }
    std::smatch m;
    for (int i = 0; i < 100; ++i) {
      const std::string out = slurp(dir() + "/label-printer.tty");
      if (out.find("ready") != std::string::npos && std::regex_search(out, m, std::regex("pty (\\S+)"))) {
        printer_tty_ = m[1].str();
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  std::string printed() const { return slurp(dir() + "/label-printer.out"); }

  void start_vycomm() {
    std::smatch m;
    const std::string out = slurp(dir() + "/controller-sim.out");
    const std::string com9 = std::regex_search(out, m, std::regex("pty COM9 (\\S+)")) ? m[1].str() : "";
    vycomm_ = ::fork();
    if (vycomm_ == 0) {
      if (::chdir(dir().c_str()) != 0) ::_exit(99);
      const int err = ::open((dir() + "/messages.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      ::dup2(err, 2);
      ::setenv("XDG_CONFIG_HOME", (dir() + "/config").c_str(), 1);
      ::setenv("CORVANE_COM9", com9.c_str(), 1);
      // The coil-label printer's port; without the printer a device that is not there.
      ::setenv("CORVANE_COM8", printer_tty_.empty() ? (dir() + "/no-printer").c_str() : printer_tty_.c_str(), 1);
      vy::e2e::use_own_runtime_folder(dir());
      ::unsetenv("DISPLAY");
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
      ::execl(vy::e2e::kProgram.c_str(), vy::e2e::kProgram.c_str(), nullptr);
      ::_exit(98);
    }
  }

  // The VyComm started last has not ended.
  bool vycomm_running() {
    if (vycomm_ > 0 && ::waitpid(vycomm_, nullptr, WNOHANG) == vycomm_) vycomm_ = -1;
    return vycomm_ > 0;
  }

  // VyComm killed at once (SIGKILL).
  void kill_vycomm() {
    if (vycomm_ <= 0) return;
    ::kill(vycomm_, SIGKILL);
    ::waitpid(vycomm_, nullptr, 0);
    vycomm_ = -1;
  }
  // Stops VyComm as the system's shutdown does, and waits for it to end.
  void stop_vycomm() {
    stop(vycomm_);
    vycomm_ = -1;
  }

  struct OrderState {
    std::string order, status, address;
    bool incontrlr = false;
    int itemsSent = 0, items = 0;
  };
  // The orders whose number starts with `prefix` ("DEMO-" the scheduled ones, "QRY-" those
  // waiting for the query menu).
  std::vector<OrderState> orders(const std::string& prefix = "") const {
    return reading([&] { return orders_now(prefix); });
  }

 private:
  std::vector<OrderState> orders_now(const std::string& prefix) const {
    std::vector<OrderState> out;
    vy::table::Session s;
    vy::table::WorkArea& schedule = s.use(dir() + "/schedule.dbf");
    vy::table::WorkArea& items = s.use(dir() + "/items.dbf");
    for (schedule.goTop(); !schedule.eof(); schedule.skip()) {
      OrderState o{vy::text::trim(schedule.field("order").asText()), vy::text::trim(schedule.field("status").asText()),
                   vy::text::trim(schedule.field("address").asText()), schedule.field("incontrlr").asLogical()};
      if (!o.order.starts_with(prefix)) continue;
      for (items.goTop(); !items.eof(); items.skip())
        if (items.field("ordid").asNumber() == schedule.field("ordid").asNumber()) {
          ++o.items;
          if (items.field("completed").asLogical()) ++o.itemsSent;
        }
      out.push_back(o);
    }
    return out;
  }

  vy::test_support::TempDir tmp_{"vy-demo"};
  bool made_ = false;
  pid_t sim_ = -1, vycomm_ = -1, printer_ = -1;
  std::string printer_tty_;
};

}  // namespace vy::e2e
