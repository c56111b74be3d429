// Setups and tools.
//
// BM_ProcessTempsetup: a new instance of 300 setups stored for a controller whose table holds
// a full instance range (14 instances of 300 rows, beside 4 other controllers' as many): the
// rotation, the renumbering and the 300 new rows, per store.
// BM_SetupUpload, BM_SetupDownload, BM_ToolUpload, BM_ToolDownload: one controller on an
// in-process simulated controller over loopback TCP, reported as exchanges per transferred
// setup or tool, with no fault (0) and with faults (1): the first three commands time out and
// every third write's reply is lost after the change was made; the time is wall time, each
// lost reply waiting out a 20 ms time-out. An upload starts its walk at the first entry, so
// the rounds after the first walk back from where the last one left the controller.
// BM_MaterialDownload, BM_MaterialUpload, BM_PcodeDownload (a full reload, three positions a
// code), BM_PcodeUpload, BM_AxisDownload, BM_AxisUpload, BM_KerfDownload, BM_KerfUpload: the
// same for materials, product codes, axes and tile-kerf rows. The pending-row material
// download runs one round: a second would find every material already made.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "controller-sim/machine_memory.h"
#include "frame/program.h"
#include "frame/tables.h"
#include "link/engineport.h"
#include "link/vycomm.h"
#include "machinedata/axis.h"
#include "machinedata/materials.h"
#include "machinedata/pcodes.h"
#include "machinedata/setups.h"
#include "machinedata/tilekerf.h"
#include "machinedata/tools.h"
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

// The commport row and the simulator's listener both use this constant, since the engine reaches
// the controller only if they agree.
const char* const kAddress = "127.39.200.1";

using bench::CountingPort;

// A data folder with machine 1 on a simulated controller in this process.
class Plant {
 public:
  // Writes the tables and the program settings but starts nothing. A benchmark can then add its
  // own rows or fill the controller's memory before start() brings up the engine.
  explicit Plant(const std::string& name) : work_(fs::temp_directory_path() / (name + std::to_string(::getpid()))) {
    const auto [data, prog] = bench::make_engine_folder(work_, "[Vy_Comm]\r\nPing_Wait=99999\r\n");
    table::Session s;
    s.use((data / "commport.dbf").string())
        .append({{"name", Value::text("L1")}, {"ip_address", Value::text(kAddress)},
                 {"setting", Value::text("9600,E,8,1")}, {"commgrp", Value::text("0")},
                 {"active", Value::logical(true)}});
    // commname L1 links machine 1 to the commport row above. The setup and tool rows of the
    // download benchmarks carry this same model and version, and uart_ver equals the number the
    // simulated memory is built with.
    s.use((data / "poll.dbf").string())
        .append({{"machine", Value::number(1)}, {"active", Value::logical(true)}, {"commname", Value::text("L1")},
                 {"uart_ver", Value::number(3.29)}, {"memory_prc", Value::text("80")},
                 {"model", Value::text("VY270X")}, {"version", Value::text("7.12.03")}});
    program.datadir = data.string() + "/";
    program.progdir = prog.string() + "/";
    program.commgroup = "0";
    program.clock = &systemClock();
  }
  ~Plant() {
    // The engine goes first, while the session, the jobs and the simulator it works with still
    // exist. The tables are then closed and the simulator stopped before the folder is deleted.
    engine.reset();
    session.closeAll();
    sim.stop();
    fs::remove_all(work_);
  }
  std::string table(const std::string& name) const { return (work_ / "data" / (name + ".dbf")).string(); }

  // Brings up the simulator and then the engine, so the controller is already listening when the
  // ports are set up. With wire false no controller is started, which is enough for work on tables
  // alone. Call it once, after the tables and the memory are filled.
  void start(bool wire) {
    if (wire) {
      memory->attach(sim);
      sim.listen_tcp(kAddress, 4000);
      sim.start();
    }
    fs::current_path(work_ / "data");
    engine = std::make_unique<vycomm>(EngineEnv{program, settings, session, jobs},
                                      [](vycomm& e) { return std::make_unique<CountingPort>(e); });
    engine->Load();
    engine->Init();
    engine->comm_run_type = "HIDDEN";
    engine->initportarray();
    // Every machine begins with no errors counted, whatever happened while the engine was being
    // set up.
    for (PollRow& r : engine->aPoll) r.Err_Count = 0;
    // Set after Load and Init, so nothing they do replaces it. A lost reply then costs about 20 ms
    // of waiting.
    engine->Std_Timeout = 20;
  }
  // The cast holds because start() gives the engine a CountingPort. Before start() there is no
  // engine to ask.
  CountingPort& port() { return static_cast<CountingPort&>(*engine->Rs485); }
  // Clears machine 1's error count, so that time-outs met in one round do not carry over into the
  // next.
  void on_line() { engine->poll_row(1)->Err_Count = 0; }

  frame::Program program;
  Settings settings;
  table::Session session;
  JobRegistry jobs;
  std::unique_ptr<vycomm> engine;
  // Declared before sim and therefore destroyed after it, so the memory outlives the simulator it
  // is attached to.
  std::optional<sim::MachineMemory> memory{3.29};
  sim::ControllerSim sim;

 private:
  fs::path work_;
};

// Measures table work only, with no controller. The table is filled once, and each timed round
// then stores the same list as a new instance for machine 1.
void BM_ProcessTempsetup(benchmark::State& state) {
  const int setups = static_cast<int>(state.range(0));
  Plant plant("vy-tempsetup-bench-");
  {
    table::Session s;
    table::WorkArea& setup = s.use(plant.table("setup"));
    // With 300 setups this makes 5 x 14 x 300 = 21,000 rows, of which 4,200 belong to machine 1.
    // The others are there to be passed over.
    for (int machine = 1; machine <= 5; ++machine)
      for (int instance = 1; instance <= 14; ++instance)
        for (int i = 1; i <= setups; ++i)
          setup.append({{"machine", Value::number(machine)}, {"instance", Value::number(instance)},
                        {"setname", Value::text("PARAMETER " + std::to_string(i))},
                        {"value", Value::text(std::to_string(i * instance))}, {"sequence", Value::number(i)}});
  }
  plant.start(false);
  std::vector<machinedata::SetupEntry> list;
  // Values are three times the sequence number, so entry 2 is "PARAMETER 2" with "6", while the
  // newest stored instance has 28 there.
  for (int i = 1; i <= setups; ++i) list.push_back({"PARAMETER " + std::to_string(i), std::to_string(i * 3), i});
  // The poll table is opened in machine order because the loop seeks by machine number. Both uses
  // are declared after the plant, so they are released before its destructor closes the session.
  frame::TableUse poll(plant.program, plant.session, "poll", std::string("machine"));
  frame::TableUse setup(plant.program, plant.session, "setup", std::string(""));
  for (auto _ : state) {
    // The store is handed the poll area, so that area has to stand on machine 1 again before each
    // call.
    poll->seek(Value::number(1));
    // Machine 1 already has 14 instances, so the new one has to come back as 14 in every round,
    // not as 15.
    if (machinedata::process_tempsetup(*plant.engine, setup.area(), poll.area(), 1, list, true) != "T14")
      state.SkipWithError("not stored as instance 14");
  }
  state.counters["rows_per_store"] = setups;
}
// No round count is set, so the library may call the function several times to find one, building
// the 21,000 rows anew each time.
BENCHMARK(BM_ProcessTempsetup)->Arg(300)->Unit(benchmark::kMillisecond);

// Runs `transfer` once a round over a fresh plant, counting its exchanges per item.
template <class Prepare, class Transfer>
void exchanges_per_item(benchmark::State& state, int items, Prepare prepare, Transfer transfer) {
  // The plant is built once, outside the loop, so all rounds share its tables and its controller:
  // what one round changes, the next one finds. prepare has to run before start(), while neither
  // the engine nor the simulator is active.
  Plant plant("vy-machinedata-bench-");
  prepare(plant);
  plant.start(true);
  long exchanges = 0, rounds = 0;
  for (auto _ : state) {
    plant.on_line();
    // The second argument switches the faults on. They are armed again in each round, because the
    // first three time-outs are used up by the round before, and the timer is stopped meanwhile.
    if (state.range(1)) {
      state.PauseTiming();
      plant.memory->lose_every(3);
      plant.memory->time_out(3);
      state.ResumeTiming();
    }
    // The port's counter runs on from the moment it is created, so only the difference is this
    // round's share and the start-up exchanges stay out.
    const long before = plant.port().exchanges;
    const std::string result = transfer(plant);
    exchanges += plant.port().exchanges - before;
    // Counted before the result is tested, so a first round that fails still leaves a divisor
    // above zero.
    ++rounds;
    // Only the first letter decides, so a result may carry more text after its T. Anything else
    // ends the run and is shown in the error.
    if (!result.starts_with("T")) {
      state.SkipWithError(("the transfer failed: " + result).c_str());
      break;
    }
  }
  // An average over all rounds: 1,800 exchanges in 3 rounds of 300 items give 2 per item.
  state.counters["exchanges_per_item"] = static_cast<double>(exchanges) / static_cast<double>(rounds * items);
}

void BM_SetupUpload(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  exchanges_per_item(
      state, n,
      [&](Plant& p) {
        // The setups exist only in the controller, and the setup table gets no rows here, so the
        // first upload has everything to fetch.
        for (int i = 1; i <= n; ++i) p.memory->add_setup({"PARAMETER " + std::to_string(i), std::to_string(i)});
      },
      [](Plant& p) { return machinedata::get_setups(*p.engine, 1); });
}
// The first argument is the number of items and the second the fault switch, as in the benchmarks
// below. Three rounds run against one controller.
BENCHMARK(BM_SetupUpload)->Args({300, 0})->Args({300, 1})->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_SetupDownload(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  exchanges_per_item(
      state, n,
      [&](Plant& p) {
        // This session ends with the lambda, so the rows are written and the table let go before
        // the engine starts.
        table::Session s;
        table::WorkArea& setup = s.use(p.table("setup"));
        for (int i = 1; i <= n; ++i) {
          const std::string name = "PARAMETER " + std::to_string(i);
          // The controller knows each name but holds "0", while the row carries 1 to n. In the
          // first round no value agrees, so none can be passed over as already right.
          p.memory->add_setup({name, "0"});
          setup.append({{"machine", Value::number(1)}, {"instance", Value::number(1)}, {"setname", Value::text(name)},
                        {"value", Value::text(std::to_string(i))}, {"model", Value::text("VY270X")},
                        {"version", Value::text("7.12.03")}});
        }
      },
      [](Plant& p) { return machinedata::update_setups(*p.engine, 1, machinedata::kNewestInstance, true); });
}
BENCHMARK(BM_SetupDownload)->Args({300, 0})->Args({300, 1})->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ToolUpload(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  exchanges_per_item(
      state, n,
      [&](Plant& p) {
        // Tool 4, for example, gets 1.5 x 4 = 6 as its fifth value and the name T4.
        for (int i = 1; i <= n; ++i) p.memory->add_tool({i, 1, 1, 0, 1.5 * i, 0, 0, "T" + std::to_string(i), ""});
      },
      [](Plant& p) { return machinedata::get_tools(*p.engine, 1); });
}
BENCHMARK(BM_ToolUpload)->Args({100, 0})->Args({100, 1})->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ToolDownload(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  exchanges_per_item(
      state, n,
      [&](Plant& p) {
        table::Session s;
        table::WorkArea& tools = s.use(p.table("tools"));
        // Nothing is added to the simulated memory here, so the controller starts the first round
        // without these tools. Their numbers and offsets follow the pattern of the upload: tool 4
        // has offset 6.
        for (int i = 1; i <= n; ++i)
          tools.append({{"machine", Value::number(1)}, {"tool", Value::number(i)}, {"press", Value::number(1)},
                        {"gag", Value::number(1)}, {"offset", Value::number(1.5 * i)},
                        {"tool_name", Value::text("T" + std::to_string(i))}, {"model", Value::text("VY270X")},
                        {"version", Value::text("7.12.03")}});
      },
      [](Plant& p) { return machinedata::update_tools(*p.engine, 1, " "); });
}
BENCHMARK(BM_ToolDownload)->Args({100, 0})->Args({100, 1})->Iterations(3)->Unit(benchmark::kMillisecond);

// Appends n rows to a table of the plant, asking values for the fields of row i, with i from 1 to
// n. It opens a session of its own and closes it on return, so it belongs in prepare, before the
// engine has the tables open.
void rows(Plant& p, const std::string& table, int n, auto values) {
  table::Session s;
  table::WorkArea& a = s.use(p.table(table));
  for (int i = 1; i <= n; ++i) a.append(values(i));
}

void BM_MaterialDownload(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  exchanges_per_item(
      state, n,
      [&](Plant& p) {
        // Each row is an uncompleted action for machine 1, which makes it pending work for the
        // engine.
        rows(p, "ctrlmatl", n, [](int i) {
          return std::vector<std::pair<std::string, Value>>{
              {"material", Value::text("M" + std::to_string(i))}, {"machine", Value::number(1)},
              {"width", Value::number(36)}, {"thickness", Value::number(0.024)}, {"action", Value::text("A")},
              {"completed", Value::logical(false)}};
        });
      },
      [](Plant& p) {
        // The outcome is read from the engine's pending flag: still set means that materials are
        // left to send. It is turned into F or T because the shared loop judges a transfer by its
        // first letter.
        machinedata::update_materials(*p.engine);
        return std::string(p.engine->pending.Materials_To_Update ? "F" : "T");
      });
}
BENCHMARK(BM_MaterialDownload)->Args({100, 0})->Args({100, 1})->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_MaterialUpload(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  exchanges_per_item(
      state, n,
      [&](Plant& p) {
        // Width and thickness are the same as in the download rows, so both directions carry like
        // materials.
        for (int i = 1; i <= n; ++i) p.memory->add_material({"M" + std::to_string(i), 36, 0.024, "RED", "STEEL", ""});
      },
      [](Plant& p) { return machinedata::get_materials(*p.engine, 1); });
}
BENCHMARK(BM_MaterialUpload)->Args({100, 0})->Args({100, 1})->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_PcodeDownload(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  exchanges_per_item(
      state, n,
      [&](Plant& p) {
        rows(p, "ctrlpcde", n, [](int i) {
          return std::vector<std::pair<std::string, Value>>{{"pcode", Value::text("P" + std::to_string(i))},
                                                            {"machine", Value::number(1)},
                                                            {"action", Value::text("A")},
                                                            {"completed", Value::logical(false)}};
        });
        // Three positions a code, worked out from the row number with whole-number division. Row 4
        // gives code (4 + 2) / 3 = 2, axis 3 % 3 + 1 = 1 and position 6. Rows 5 and 6 are axes 2
        // and 3 of the same code, so 50 codes have 150 rows.
        rows(p, "ctrlposn", 3 * n, [](int i) {
          return std::vector<std::pair<std::string, Value>>{{"pcode", Value::text("P" + std::to_string((i + 2) / 3))},
                                                            {"machine", Value::number(1)},
                                                            {"axis_id", Value::number((i - 1) % 3 + 1)},
                                                            {"position", Value::number(1.5 * i)}};
        });
      },
      [](Plant& p) { return machinedata::update_pcodes(*p.engine, 1.0); });
}
BENCHMARK(BM_PcodeDownload)->Args({50, 0})->Args({50, 1})->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_PcodeUpload(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  exchanges_per_item(
      state, n,
      [&](Plant& p) {
        // Each code has positions on axes 1, 2 and 3. The first two are the same for every code
        // and the third is the code's number, so P7 has 7 there.
        for (int i = 1; i <= n; ++i) p.memory->add_pcode({"P" + std::to_string(i), "", {{1, 1.5}, {2, 2.5}, {3, i}}});
      },
      [](Plant& p) { return machinedata::get_pcodes(*p.engine, 1); });
}
BENCHMARK(BM_PcodeUpload)->Args({50, 0})->Args({50, 1})->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_AxisDownload(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  exchanges_per_item(
      state, n,
      [&](Plant& p) {
        // The uart_ver of each row equals that of machine 1's poll row and of the simulated
        // memory. The typedriver text is the one the upload benchmark puts in the controller.
        rows(p, "ctrlaxis", n, [](int i) {
          return std::vector<std::pair<std::string, Value>>{
              {"machine", Value::number(1)}, {"axisnbr", Value::number(i)}, {"type", Value::number(3)},
              {"driver", Value::number(1)}, {"name", Value::text("AXIS" + std::to_string(i))},
              {"typedriver", Value::text("100$0$F12$1")}, {"uart_ver", Value::number(3.29)}};
        });
      },
      [](Plant& p) { return machinedata::update_axis(*p.engine, 1, " "); });
}
// Only 16 axes a round, so with faults on, the three opening time-outs weigh more on the average
// than they do with 300 setups.
BENCHMARK(BM_AxisDownload)->Args({16, 0})->Args({16, 1})->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_AxisUpload(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  exchanges_per_item(
      state, n,
      [&](Plant& p) {
        // Numbers run from 1 to n and the names follow them, AXIS1 to AXIS16, as in the download
        // rows.
        for (int i = 1; i <= n; ++i) p.memory->add_axis({i, 3, 0, 1, 0, "AXIS" + std::to_string(i), "N", "100$0$F12$1"});
      },
      [](Plant& p) { return machinedata::get_axis(*p.engine, 1); });
}
BENCHMARK(BM_AxisUpload)->Args({16, 0})->Args({16, 1})->Iterations(3)->Unit(benchmark::kMillisecond);

// The tile-kerf area is a Vy270's, named as stored.
void vy270(Plant& p) {
  table::Session s;
  table::WorkArea& poll = s.use(p.table("poll"));
  // The plant writes a single poll row, so the top row is machine 1. The replacement changes only
  // the case of the letters, from VY270X to Vy270X, and has to happen before start() so that the
  // engine begins with it.
  poll.goTop();
  poll.replace("model", Value::text("Vy270X"));
}

void BM_KerfDownload(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  exchanges_per_item(
      state, n,
      [&](Plant& p) {
        // The model is changed first, while the engine does not exist yet. The kerf rows that
        // follow differ only in their material, M1 to M100, and all share the product code P.
        vy270(p);
        rows(p, "tilekerf", n, [](int i) {
          return std::vector<std::pair<std::string, Value>>{{"machine", Value::number(1)},
                                                            {"material", Value::text("M" + std::to_string(i))},
                                                            {"pcode", Value::text("P")},
                                                            {"kerfpres1", Value::text("0.125")},
                                                            {"kerfpres2", Value::text("0.25")}};
        });
      },
      [](Plant& p) { return machinedata::update_tile_kerf(*p.engine, 1, " "); });
}
BENCHMARK(BM_KerfDownload)->Args({100, 0})->Args({100, 1})->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_KerfUpload(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  exchanges_per_item(
      state, n,
      [&](Plant& p) {
        vy270(p);
        // The two kerf values are text here as in the table rows, 0.125 and 0.25, so both
        // directions carry the same content.
        for (int i = 1; i <= n; ++i) p.memory->add_kerf({"M" + std::to_string(i), "P", "0.125", "0.25"});
      },
      [](Plant& p) { return machinedata::get_tile_kerf(*p.engine, 1); });
}
BENCHMARK(BM_KerfUpload)->Args({100, 0})->Args({100, 1})->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
