// The status poll over simulated controllers on loopback TCP (one address each, served by one
// controller-sim process, so this process's CPU time is the engine's own).
//
// All answering: every controller answers. Per exchange: the engine's process CPU time beside the
// wire time the same exchange takes at 9600 baud 8E1 (11 bits a character).
// Some silent: some fall silent. Per tick: the wall time beside the sum of the wire times of its
// good exchanges and the time-outs of its failed ones (TCP waits time-out + 250 ms), and the
// alive probes ("M") it sent; the minute's off-line probe is made due once the silent ones are
// off line. At the end: the longest gap between two status polls of a live controller, in
// ticks and in seconds.
//
//   poll_bench [TICKS]   (default 10 per phase)
// Environment: VY_BENCH_CONTROLLERS (90), VY_BENCH_SILENT (10), VY_BENCH_NET ("127.0.18.").
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "frame/program.h"
#include "link/engineport.h"
#include "link/statusreply.h"
#include "link/vycomm.h"
#include "platform/clock/clock.h"
#include "platform/table/session.h"
#include "settings/datadict.h"
#include "settings/settings.h"
#include "simprocess.h"

namespace fs = std::filesystem;
using namespace vy;
using namespace vy::link;

namespace {

constexpr double kBitsPerChar = 11, kBaud = 9600, kLevel = 3.29;

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
double wall_seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// The real port object, counting what each exchange costs on a 9600 baud line, and when each
// controller's status was last asked for with an answer.
class CountingPort : public EnginePort {
 public:
  using EnginePort::EnginePort;
  std::string transmit(double machine, const std::string& message, int timeout_ms, bool no_response = false,
                       bool* ping_first = nullptr, bool no_transmit_id = false) override {
    const std::string reply = EnginePort::transmit(machine, message, timeout_ms, no_response, ping_first, no_transmit_id);
    if (!in_batch_) waits += count(machine, message, timeout_ms, reply, Last_Error);
    return reply;
  }
  // Exchanges side by side wait for their time-outs at the same time: the longest counts.
  void transmit_side_by_side(std::vector<Exchange>& batch) override {
    in_batch_ = true;
    EnginePort::transmit_side_by_side(batch);
    in_batch_ = false;
    double longest = 0;
    for (const Exchange& x : batch) longest = std::max(longest, count(x.machine, x.message, x.timeout_ms, x.answer, x.error));
    waits += longest;
  }
  void reset() { exchanges = failed = probes = 0, wire = waits = 0; }
  long exchanges = 0, failed = 0, probes = 0;
  double wire = 0, waits = 0;
  int tick = 0;
  struct Poll {
    int tick;
    double at;
  };
  std::map<int, std::vector<Poll>> polled;

 private:
  // Counts one exchange; the seconds it waited in vain.
  double count(double machine, const std::string& message, int timeout_ms, const std::string& reply, long error) {
    ++exchanges;
    probes += message == "M";
    if (error != 0) {
      ++failed;
      return (timeout_ms + 250) / 1000.0;
    }
    // STX, unit id, message, checksum, ETX out; STX, unit id and answer, checksum, ETX back.
    wire += (static_cast<double>(message.size() + 6) + static_cast<double>(reply.size() + 4)) * kBitsPerChar / kBaud;
    if (message == status_command(kLevel)) polled[static_cast<int>(machine)].push_back({tick, wall_seconds()});
    return 0;
  }
  bool in_batch_ = false;
};

void append(table::Session& s, const std::string& path, const std::vector<std::pair<std::string, Value>>& values) {
  s.use(path).append(values);
  s.closeAll();
}

}  // namespace

int main(int argc, char** argv) {
  const int ticks = argc > 1 ? std::atoi(argv[1]) : 10;
  const int controllers = std::clamp(bench::bench_count("VY_BENCH_CONTROLLERS", 90), 1, 90);
  const int silent = std::min(bench::bench_count("VY_BENCH_SILENT", 10), controllers - 1);
  const std::string net = bench::bench_net("127.0.18.");
  const auto address = [&](int n) { return net + std::to_string(n); };
  const fs::path work = fs::temp_directory_path() / ("vy-poll-bench-" + std::to_string(::getpid()));
  const fs::path data = work / "data", prog = work / "prog";
  fs::create_directories(data);
  fs::create_directories(prog);
  fs::copy_file(VY_BINARY_DIR "/data/std_win.dbf", data / "std_win.dbf");
  if (fs::exists(VY_BINARY_DIR "/data/std_win.fpt")) fs::copy_file(VY_BINARY_DIR "/data/std_win.fpt", data / "std_win.fpt");
  for (const char* lib : {"corvanelink/libcorvanelink.so", "pinglet/libpinglet.so"})
    fs::copy_file(fs::path(VY_BINARY_DIR "/src/transport") / lib, prog / fs::path(lib).filename());
  ::setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
  ::setenv("CORVANE_MACHINE_DIR", (work / "machine").c_str(), 1);
  fs::current_path(data);
  settings::datadict({"MAKE", (data / "std_win.dbf").string(), ""}, {.dataDir = data.string()});
  std::ofstream(data / "vywin.ini", std::ios::binary) << "[Vy_Comm]\r\nPing_Wait=99999\r\nStd_Timeout=1000\r\n";

  // The plant: one controller per loopback address, the last ones able to fall silent.
  std::ofstream plant(work / "plant.txt");
  table::Session setup;
  for (int n = 1; n <= controllers; ++n) {
    plant << "tcp " << address(n) << ":4000 unit=" << n << ",level=3.29" << (n > controllers - silent ? ",drops" : "")
          << "\n";
    append(setup, (data / "commport.dbf").string(),
           {{"name", Value::text("L" + std::to_string(n))}, {"ip_address", Value::text(address(n))},
            {"setting", Value::text("9600,E,8,1")}, {"commgrp", Value::text("0")}, {"active", Value::logical(true)}});
    append(setup, (data / "poll.dbf").string(),
           {{"machine", Value::number(n)}, {"active", Value::logical(true)}, {"commname", Value::text("L" + std::to_string(n))},
            {"uart_ver", Value::number(kLevel)}, {"machstat", Value::text("0")}});
  }
  plant.close();
  bench::SimProcess sim;
  if (!sim.start((work / "plant.txt").string(), (work / "controller-sim.out").string())) {
    std::fprintf(stderr, "controller-sim did not start\n");
    return 1;
  }

  frame::Program program;
  program.datadir = data.string() + "/";
  program.progdir = prog.string() + "/";
  program.commgroup = "0";
  program.clock = &systemClock();
  Settings settings;
  table::Session session;
  JobRegistry jobs;
  vycomm engine(EngineEnv{program, settings, session, jobs}, [](vycomm& e) { return std::make_unique<CountingPort>(e); });
  auto& port = static_cast<CountingPort&>(*engine.Rs485);
  engine.Load();
  engine.Init();
  engine.initportarray();
  engine.comm_run_type = "HIDDEN";
  engine.tick();  // the first tick probes every port and brings the controllers on line
  int online = 0;
  for (const PollRow& r : engine.aPoll) online += r.Err_Count < engine.Max_Err_Count;
  std::printf("controllers on line after the first tick: %d of %d\n", online, controllers);

  port.reset();
  const double cpu0 = cpu_seconds(), wall0 = wall_seconds();
  for (int i = 0; i < ticks; ++i) engine.tick();
  const double cpu = cpu_seconds() - cpu0, wall = wall_seconds() - wall0;
  const double per_cpu = cpu / static_cast<double>(port.exchanges), per_wire = port.wire / static_cast<double>(port.exchanges);
  std::printf("all answering: %d controllers, %d ticks, %ld exchanges (%ld failed), wall %.3f s\n", controllers, ticks,
              port.exchanges, port.failed, wall);
  std::printf("  engine CPU per exchange   %9.1f us\n", per_cpu * 1e6);
  std::printf("  wire time per exchange    %9.1f us at 9600 8E1\n", per_wire * 1e6);
  std::printf("  CPU / wire                %9.3f %%\n", 100 * per_cpu / per_wire);

  if (silent > 0) {
    sim.signal(SIGUSR1);  // the controllers marked "drops" fall silent
    port.polled.clear();
    std::printf("some silent: %d of %d fall silent; poll interval %d ms\n", silent, controllers, engine.Poll_Interval);
    std::printf("  tick   wall s   wire s  waits s  wire+waits  rest s  exchanges failed probes\n");
    // Until the silent ones are off line, then the minute's probe, then as long again.
    const int limit = ticks * 4;
    bool probed = false;
    int after_probe = -1;
    for (int i = 1; i <= limit && after_probe != 0; ++i) {
      const int off = static_cast<int>(std::count_if(engine.aPoll.begin(), engine.aPoll.end(),
                                                     [&](const PollRow& r) { return r.Err_Count >= engine.Max_Err_Count; }));
      if (!probed && off >= silent) {
        engine.One_Minute_Val = 0;  // the "Check Offline" activity time is due in this tick
        probed = true;
        after_probe = ticks;
      }
      port.reset();
      port.tick = i;
      const double t0 = wall_seconds();
      engine.tick();
      const double w = wall_seconds() - t0;
      std::printf("  %4d %8.3f %8.3f %8.3f %10.3f %7.3f %9ld %6ld %6ld\n", i, w, port.wire, port.waits,
                  port.wire + port.waits, w - port.waits, port.exchanges, port.failed, port.probes);
      if (after_probe > 0) --after_probe;
    }
    int gap_ticks = 0, last_tick = 0;
    double gap_seconds = 0;
    for (const auto& [machine, polls] : port.polled) {
      if (machine > controllers - silent) continue;
      last_tick = std::max(last_tick, polls.empty() ? 0 : polls.back().tick);
      for (size_t k = 1; k < polls.size(); ++k) {
        gap_ticks = std::max(gap_ticks, polls[k].tick - polls[k - 1].tick);
        gap_seconds = std::max(gap_seconds, polls[k].at - polls[k - 1].at);
      }
    }
    std::printf("  live controllers polled: %zu of %d\n", port.polled.size(), controllers - silent);
    std::printf("  longest gap between two status polls of a live controller: %d ticks, %.3f s\n", gap_ticks,
                gap_seconds);
  }
  engine.Destroy();
  engine.Unload();
  session.closeAll();
  sim.stop();
  fs::current_path(work.parent_path());
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
