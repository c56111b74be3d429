// A coil label from the engine's coil print to the last byte at the printer: VyComm's engine
// with its real port object, its coil port on a pseudo-terminal of the fake Zebra printer
// (tools/label-printer-sim, a process of its own). The print runs inside the engine's tick,
// which waits for it: `hold_ms` is the longest print call (the tick it holds), `label_ms` the
// mean time until the printer has the whole label. With logos the writer first asks the
// printer for its stored graphics (21 reads 100 ms apart), which is where the time goes.
//
//   label_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include "../enginefolder.h"
#include "frame/program.h"
#include "labels/catalogue.h"
#include "labels/coillist.h"
#include "labels/labeljobs.h"
#include "labels/marked.h"
#include "link/engineport.h"
#include "link/vycomm.h"
#include "platform/clock/clock.h"
#include "platform/table/session.h"
#include "settings/settings.h"

namespace fs = std::filesystem;
using namespace vy;
using Steady = std::chrono::steady_clock;

namespace {

std::string slurp(const fs::path& p) {
  // A file that cannot be opened gives an empty string, so callers can poll for a file the printer
  // process has not created yet.
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

size_t count(const std::string& text, const std::string& word) {
  size_t n = 0;
  // The search moves on by one character, so overlapping matches count too: "aa" is found twice in
  // "aaa". The end mark counted below cannot overlap itself.
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// The fake printer as a process; stopped and reaped with the object.
class Printer {
 public:
  // Forks the simulator with its standard output sent to printer.tty, then reads that file until
  // it names the pseudo-terminal. If the fork, the start or the wait fails, device() stays empty,
  // and the caller has to test for that.
  explicit Printer(const fs::path& work) : out_(work / "printer.out") {
    const fs::path tty = work / "printer.tty";
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(tty.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 1);
      ::execl(VY_BINARY_DIR "/tools/label-printer-sim/label-printer-sim", "label-printer-sim", "--zebra", "Z4000",
              "--graphics", "E:QEL.GRF 2048", "--out", out_.c_str(), nullptr);
      ::_exit(98);
    }
    std::smatch m;
    // Waits at most 200 times 25 ms, about 5 s. The name is taken only once "ready" is in the text
    // too, so a printer still starting up is not used.
    for (int i = 0; i < 200 && device_.empty(); ++i) {
      const std::string text = slurp(tty);
      if (text.find("ready") != std::string::npos && std::regex_search(text, m, std::regex("pty (\\S+)"))) device_ = m[1];
      else std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  ~Printer() {
    // With a failed fork pid_ is -1, and kill(-1) would signal every process the user may signal.
    // Otherwise waitpid blocks until the child has ended, so it no longer writes when the folder
    // is removed.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  const std::string& device() const { return device_; }
  // Reads the whole output file again at each call, so the text covers all labels since the
  // printer started.
  std::string received() const { return slurp(out_); }

 private:
  fs::path out_;
  pid_t pid_ = -1;
  std::string device_;
};

void run(benchmark::State& state, bool logos) {
  const fs::path work = fs::temp_directory_path() / ("vy-label-bench-" + std::to_string(::getpid()));
  fs::remove_all(work);
  fs::create_directories(work);
  {
    // The inner block ends the printer before remove_all deletes the folder holding its output.
    Printer printer(work);
    if (printer.device().empty()) {
      state.SkipWithError("the fake printer did not start");
      return;
    }
    ::setenv("CORVANE_COM8", printer.device().c_str(), 1);
    // The settings name COM8, and the environment variable set just above gives the
    // pseudo-terminal for that name. Both have to be in place before the port is opened below.
    const bench::EngineFolder folder = bench::make_engine_folder(
        work, "[Vy_Comm]\r\nPing_Wait=99999\r\n[VyCommon]\r\nCommCoilLabelName=COIL1\r\nPrintCommCoilLabel=T\r\n"
              "[CoilLabelSettings]\r\nCommPort=COM8\r\n");
    const std::string cr(1, labels::kCommandEnd);
    // Only the command parts go through add80h here, while the literal text CORVANE stays as it
    // is. In the lines that follow, the letters C and M go through it as well.
    std::string label = labels::add80h("X1$Y0.3$F2$W1$H1$") + "CORVANE" + cr;
    for (const char* line : {"Y0.6$", "Y0.9$", "Y1.2$", "Y1.5$"}) label += labels::add80h(line) + labels::add80h("C") + cr;
    label += labels::add80h("Y1.8$") + labels::add80h("M") + cr;
    // QEL is the name of the graphic the simulator was started with, so the printer has it stored.
    if (logos) label += labels::add80h("Y2$FY$") + "QEL" + cr;
    {
      // These rows tie in with names used elsewhere: COIL1 is the label name in the settings and
      // K1 the coil passed to the print job. The session ends with the block, before the engine
      // opens its own.
      table::Session s;
      s.use((folder.data / "defprint.dbf").string())
          .append({{"msg_lib", Value::text("COIL1")}, {"tagtype", Value::text("COIL")}, {"selector", Value::text("COIL")},
                   {"based", Value::text("CORVANE")}, {"prin_msg", Value::text(label)}});
      s.use((folder.data / "coils.dbf").string())
          .append({{"invcoil", Value::text("K1")}, {"material", Value::text("MAT1")}, {"weight", Value::number(2400)}});
    }
    fs::current_path(folder.data);
    frame::Program program;
    program.datadir = folder.data.string() + "/";
    program.progdir = folder.prog.string() + "/";
    program.commgroup = "0";
    program.clock = &systemClock();
    Settings settings;
    table::Session session;
    link::JobRegistry jobs;
    jobs.add("open_logs", [](link::vycomm&, const link::JobArgs&) { return true; });
    link::vycomm e(link::EngineEnv{program, settings, session, jobs},
                   [](link::vycomm& en) { return std::make_unique<link::EnginePort>(en); });
    e.comm_run_type = "HIDDEN";
    labels::register_label_jobs(jobs);
    if (!e.Load()) {
      state.SkipWithError("the engine did not load");
      return;
    }
    e.Init();
    e.initportarray();
    const int row = e.Rs485->getportnumber(0, true);
    // Rows and open results count from 1, so zero is a failure as well as a negative number.
    if (row < 1 || e.Rs485->open_port(row) < 1) {
      state.SkipWithError("the coil port did not open");
      return;
    }
    double hold = 0, total = 0;
    size_t labels = 0;
    for (auto _ : state) {
      const Steady::time_point t0 = Steady::now();
      if (!jobs.run(e, "cmdprintcoil_click", {"K1", "0", ""})) {
        state.SkipWithError("no label was printed");
        break;
      }
      // Taken before the wait below, so it covers the print call alone, while total runs from the
      // same t0 until the printer has everything.
      hold = std::max(hold, std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
      ++labels;
      // The output file keeps growing over the rounds, so the awaited count does too. A run with
      // logos puts two end marks in it per label: after the third label it waits for 6, without
      // logos for 3.
      while (count(printer.received(), "^XZ\r") < labels + (logos ? labels : 0))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      total += std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
    }
    state.counters["hold_ms"] = hold;
    // A first print that fails leaves labels at 0, so both divisions guard against it.
    state.counters["label_ms"] = labels ? total / static_cast<double>(labels) : 0;
    state.counters["bytes"] = static_cast<double>(printer.received().size()) / std::max<size_t>(labels, 1);
    e.Destroy();
    e.Unload();
    session.closeAll();
    fs::current_path(fs::temp_directory_path());
  }
  fs::remove_all(work);
}

void BM_CoilLabel(benchmark::State& state) { run(state, false); }
void BM_CoilLabelWithLogo(benchmark::State& state) { run(state, true); }

}  // namespace

// A fixed count also keeps the library from calling the function again to find one, which would
// start another printer process each time.
BENCHMARK(BM_CoilLabel)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CoilLabelWithLogo)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
