// The employee list download.
//
// BM_EmployeeList: 5,000 employees sent to one controller, an in-process simulated
// controller over loopback TCP, reported as exchanges per element and engine time per element
// (wall time, the simulator's share included), with no fault (0) and with faults (1): the
// first three commands time out and every 50th create's reply is lost after the element was
// added, each lost reply waiting out a 20 ms time-out and then read back with one status.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "controller-sim/list_memory.h"
#include "frame/program.h"
#include "link/engineport.h"
#include "link/vycomm.h"
#include "lists/codelists.h"
#include "platform/clock/clock.h"
#include "platform/table/session.h"
#include "countingport.h"
#include "enginefolder.h"
#include "settings/datadict.h"
#include "settings/settings.h"

namespace fs = std::filesystem;
using namespace vy;
using namespace vy::link;

namespace {

const char* const kAddress = "127.41.200.1";

using bench::CountingPort;

// A data folder with `employees` employees and machine 1 on a simulated controller.
class Plant {
 public:
  explicit Plant(int employees) : work_(fs::temp_directory_path() / ("vy-lists-bench-" + std::to_string(::getpid()))) {
    const auto [data, prog] = bench::make_engine_folder(work_, "[Vy_Comm]\r\nPing_Wait=99999\r\n");
    {
      table::Session s;
      s.use((data / "commport.dbf").string())
          .append({{"name", Value::text("L1")}, {"ip_address", Value::text(kAddress)},
                   {"setting", Value::text("9600,E,8,1")}, {"commgrp", Value::text("0")},
                   {"active", Value::logical(true)}});
      s.use((data / "poll.dbf").string())
          .append({{"machine", Value::number(1)}, {"active", Value::logical(true)}, {"commname", Value::text("L1")},
                   {"uart_ver", Value::number(3.29)}, {"memory_prc", Value::text("80")}});
      table::WorkArea& employee = s.use((data / "employee.dbf").string());
      for (int i = 1; i <= employees; ++i)
        employee.append({{"employ_id", Value::number(i)}, {"name", Value::text("Employee " + std::to_string(i))}});
    }
    program.datadir = data.string() + "/";
    program.progdir = prog.string() + "/";
    program.commgroup = "0";
    program.clock = &systemClock();
    memory.attach(sim);
    sim.listen_tcp(kAddress, 4000);
    sim.start();
    fs::current_path(data);
    engine = std::make_unique<vycomm>(EngineEnv{program, settings, session, jobs},
                                      [](vycomm& e) { return std::make_unique<CountingPort>(e); });
    engine->Load();
    engine->Init();
    engine->comm_run_type = "HIDDEN";
    engine->initportarray();
    engine->Std_Timeout = 20;
  }
  ~Plant() {
    engine.reset();
    session.closeAll();
    sim.stop();
    fs::remove_all(work_);
  }
  CountingPort& port() { return static_cast<CountingPort&>(*engine->Rs485); }

  frame::Program program;
  Settings settings;
  table::Session session;
  JobRegistry jobs;
  std::unique_ptr<vycomm> engine;
  sim::ListMemory memory;  // outlives the simulator that calls it
  sim::ControllerSim sim;

 private:
  fs::path work_;
};

void BM_EmployeeList(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Plant plant(n);
  long exchanges = 0, rounds = 0;
  double seconds = 0;
  for (auto _ : state) {
    for (PollRow& r : plant.engine->aPoll) r.Err_Count = 0;
    if (state.range(1)) {
      plant.memory.lose_every(50);
      plant.memory.time_out(3);
    }
    const long before = plant.port().exchanges;
    const auto t0 = std::chrono::steady_clock::now();
    const std::string result = lists::reset_code_list(*plant.engine, lists::CodeList::Employee, 1);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    exchanges += plant.port().exchanges - before;
    ++rounds;
    if (result != "T" || plant.memory.elements('E').size() != static_cast<size_t>(n)) {
      state.SkipWithError(("the list was not sent whole: " + result).c_str());
      break;
    }
  }
  const double elements = static_cast<double>(rounds) * n;
  state.counters["exchanges_per_element"] = static_cast<double>(exchanges) / elements;
  state.counters["us_per_element"] = seconds * 1e6 / elements;
}
BENCHMARK(BM_EmployeeList)->Args({5000, 0})->Args({5000, 1})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
