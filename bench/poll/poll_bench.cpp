// The status poll over 90 simulated controllers on loopback TCP (one address each, served by
// one controller-sim process, so this process's CPU time is the engine's own).
//
// Part 1: every controller answers. Per exchange: the engine's process CPU time beside the
// wire time the same exchange takes at 9600 baud 8E1 (11 bits a character).
// Part 2: 10 of the 90 fall silent. Per tick: the wall time beside the sum of the wire times
// of its good exchanges and the time-outs of its failed ones (TCP waits time-out + 250 ms);
// then one alive probe of the silent ones.
//
//   poll_bench [TICKS]   (default 10 per part)
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "frame/program.h"
#include "link/engineport.h"
#include "link/vycomm.h"
#include "platform/clock/clock.h"
#include "platform/table/session.h"
#include "settings/datadict.h"
#include "settings/settings.h"

namespace fs = std::filesystem;
using namespace vy;
using namespace vy::link;

namespace {

constexpr int kControllers = 90, kSilent = 10;
constexpr double kBitsPerChar = 11, kBaud = 9600;

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
double wall_seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

std::string address(int n) { return "127.0.18." + std::to_string(n); }

// The real port object, counting what each exchange costs on a 9600 baud line.
class CountingPort : public EnginePort {
 public:
  using EnginePort::EnginePort;
  std::string transmit(double machine, const std::string& message, int timeout_ms, bool no_response = false,
                       bool* ping_first = nullptr, bool no_transmit_id = false) override {
    const std::string reply = EnginePort::transmit(machine, message, timeout_ms, no_response, ping_first, no_transmit_id);
    ++exchanges;
    if (Last_Error == 0) {
      // STX, unit id, message, checksum, ETX out; STX, unit id and answer, checksum, ETX back.
      wire += (static_cast<double>(message.size() + 6) + static_cast<double>(reply.size() + 4)) * kBitsPerChar / kBaud;
    } else {
      ++failed;
      waits += (timeout_ms + 250) / 1000.0;
    }
    return reply;
  }
  void reset() { exchanges = failed = 0, wire = waits = 0; }
  long exchanges = 0, failed = 0;
  double wire = 0, waits = 0;
};

void append(table::Session& s, const std::string& path, const std::vector<std::pair<std::string, Value>>& values) {
  s.use(path).append(values);
  s.closeAll();
}

}  // namespace

int main(int argc, char** argv) {
  const int ticks = argc > 1 ? std::atoi(argv[1]) : 10;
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

  // The plant: one controller per loopback address, the last ten able to fall silent.
  std::ofstream plant(work / "plant.txt");
  table::Session setup;
  for (int n = 1; n <= kControllers; ++n) {
    plant << "tcp " << address(n) << ":4000 unit=" << n << ",level=3.29" << (n > kControllers - kSilent ? ",drops" : "")
          << "\n";
    append(setup, (data / "commport.dbf").string(),
           {{"name", Value::text("L" + std::to_string(n))}, {"ip_address", Value::text(address(n))},
            {"setting", Value::text("9600,E,8,1")}, {"commgrp", Value::text("0")}, {"active", Value::logical(true)}});
    append(setup, (data / "poll.dbf").string(),
           {{"machine", Value::number(n)}, {"active", Value::logical(true)}, {"commname", Value::text("L" + std::to_string(n))},
            {"uart_ver", Value::number(3.29)}, {"machstat", Value::text("0")}});
  }
  plant.close();
  int out[2];
  if (pipe(out) != 0) return 1;
  const pid_t sim = fork();
  if (sim == 0) {
    dup2(out[1], 1);
    execl(VY_BINARY_DIR "/tools/controller-sim/controller-sim", "controller-sim", "--plant", (work / "plant.txt").c_str(),
          nullptr);
    _exit(127);
  }
  close(out[1]);
  {
    std::string seen;
    char c;
    while (seen.find("ready\n") == std::string::npos && read(out[0], &c, 1) == 1) seen += c;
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
  std::printf("controllers on line after the first tick: %d of %d\n", online, kControllers);

  port.reset();
  const double cpu0 = cpu_seconds(), wall0 = wall_seconds();
  for (int i = 0; i < ticks; ++i) engine.tick();
  const double cpu = cpu_seconds() - cpu0, wall = wall_seconds() - wall0;
  const double per_cpu = cpu / static_cast<double>(port.exchanges), per_wire = port.wire / static_cast<double>(port.exchanges);
  std::printf("part 1: %d ticks, %ld exchanges (%ld failed), wall %.3f s\n", ticks, port.exchanges, port.failed, wall);
  std::printf("  engine CPU per exchange   %9.1f us\n", per_cpu * 1e6);
  std::printf("  wire time per exchange    %9.1f us at 9600 8E1\n", per_wire * 1e6);
  std::printf("  CPU / wire                %9.3f %%\n", 100 * per_cpu / per_wire);

  kill(sim, SIGUSR1);  // ten controllers fall silent
  std::printf("part 2: %d of %d silent\n", kSilent, kControllers);
  std::printf("  tick   wall s   wire s  waits s  wire+waits  rest s  exchanges failed\n");
  for (int i = 0; i < ticks; ++i) {
    port.reset();
    const double t0 = wall_seconds();
    engine.tick();
    const double w = wall_seconds() - t0;
    std::printf("  %4d %8.3f %8.3f %8.3f %10.3f %7.3f %9ld %6ld\n", i + 1, w, port.wire, port.waits, port.wire + port.waits,
                w - port.waits, port.exchanges, port.failed);
  }
  // The alive probe of the ten: at most three "M" each below level 9.99, all timing out.
  port.reset();
  const double p0 = wall_seconds();
  engine.check_offline_controllers(false, false);
  const double pw = wall_seconds() - p0;
  std::printf("  probe %7.3f %8.3f %8.3f %10.3f %7.3f %9ld %6ld\n", pw, port.wire, port.waits, port.wire + port.waits,
              pw - port.waits, port.exchanges, port.failed);
  kill(sim, SIGTERM);
  waitpid(sim, nullptr, 0);
  engine.Destroy();
  engine.Unload();
  session.closeAll();
  fs::current_path(work.parent_path());
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
