// Production records through the upload: fetch ("D0" and its reply, "A1"), parse, history
// row with its change flags, and an export line into ProdOut.buf; one iteration is a pass of
// 50 records, 200 iterations are 10,000 records. The argument is the number of rows the
// shift's file holds before the first pass: the cost of a record should not grow with it.
//
// Counters: the engine's CPU time per record beside the wire time of the same exchanges on a
// 9600 baud 8E1 line (11 bits a character). The controller answers in-process from its
// record store, so no socket time is counted on either side.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "controller-sim/record_store.h"
#include "frame/program.h"
#include "link/exportbuffer.h"
#include "link/vycomm.h"
#include "platform/clock/clock.h"
#include "platform/table/session.h"
#include "production/production.h"
#include "settings/datadict.h"
#include "settings/settings.h"

namespace fs = std::filesystem;
using namespace vy;

namespace {

constexpr double kBitsPerChar = 11, kBaud = 9600;
constexpr int kPass = 50;

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The controller's side, counting the wire time of every exchange.
class StorePort : public link::PortObject {
 public:
  std::string transmit(double, const std::string& message, int, bool no_response, bool*, bool) override {
    const std::string answer = store.answer(message);
    wire += static_cast<double>(message.size() + 6) * kBitsPerChar / kBaud;
    Last_Error = 0;
    if (no_response || answer.empty()) return {};
    wire += static_cast<double>(answer.size() + 6) * kBitsPerChar / kBaud;
    return "01" + answer;
  }
  bool port_open() const override { return true; }
  int getportnumber(double, bool = false) override { return 1; }
  sim::RecordStore store{3.29};
  double wire = 0;
};

// The export line of a row: a stand-in of the plant's line, of its usual length.
struct LineExport : production::RecordProcessing {
  void exportupdate(link::vycomm& e, int handle) override {
    table::WorkArea& h = e.session.select("HistFile");
    std::string line = "\"" + h.field("type").asText() + "\",\"" + h.field("order").asText() + "\"," +
                       h.field("qty").asText() + "," + h.field("footage").asText() + "," + std::string(120, ' ');
    link::append_export_line(handle, line);
  }
};

struct Plant {
  explicit Plant(int rows) {
    work = fs::temp_directory_path() / ("vy-production-bench-" + std::to_string(::getpid()));
    data = work / "data";
    fs::create_directories(data);
    fs::copy_file(VY_BINARY_DIR "/data/std_win.dbf", data / "std_win.dbf");
    if (fs::exists(VY_BINARY_DIR "/data/std_win.fpt")) fs::copy_file(VY_BINARY_DIR "/data/std_win.fpt", data / "std_win.fpt");
    ::setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
    ::setenv("CORVANE_MACHINE_DIR", (work / "machine").c_str(), 1);
    fs::current_path(data);
    settings::datadict({"MAKE", (data / "std_win.dbf").string(), ""}, {.dataDir = data.string()});
    std::ofstream(data / "vywin.ini", std::ios::binary) << "[Vy_Comm]\r\nOutPutProd=TRUE\r\n";
    {
      table::Session s;
      s.use((data / "poll.dbf").string())
          .append({{"machine", Value::number(1)}, {"active", Value::logical(true)}, {"uart_ver", Value::number(3.29)},
                   {"lastshdate", Value::date(Date::fromYmd(2026, 3, 10))}, {"last_shift", Value::text("1")},
                   {"start1", Value::text("00:00:00")}, {"end1", Value::text("23:59:59")}, {"running", Value::text("Y")}});
    }
    program.datadir = data.string() + "/";
    program.progdir = work.string() + "/";
    program.commgroup = "0";
    clock.set({Date::fromYmd(2026, 3, 10).jd, 8 * 3600 * 1000});
    program.clock = &clock;
    engine = std::make_unique<link::vycomm>(link::EngineEnv{program, settings, session, jobs},
                                            [](link::vycomm&) { return std::make_unique<StorePort>(); });
    port = static_cast<StorePort*>(engine->Rs485.get());
    engine->Load();
    engine->Init();
    engine->comm_run_type = "HIDDEN";
    engine->track.Export = true;
    engine->aPoll.at(0).Err_Count = 0;
    up = std::make_unique<production::Production>(*engine, std::make_shared<LineExport>());
    up->initshifttime();
    // The shift's file as a busy plant has it by the time of the pass.
    up->openhistoryfile("HISTORY\\PRD202603101.DBF", true, false);
    table::Session s;
    table::WorkArea& h = s.use(up->history_path("HISTORY\\PRD202603101.DBF"));
    for (int i = 0; i < rows; ++i)
      h.append({{"type", Value::text("1")}, {"machine", Value::number(i % 10 == 0 ? 1 : 2 + i % 7)},
                {"order", Value::text("OLD" + std::to_string(i))}, {"material", Value::text("MAT1")},
                {"pcode", Value::text("PC1")}, {"footage", Value::number(120)}});
  }
  ~Plant() {
    engine->Destroy();
    engine->Unload();
    session.closeAll();
    fs::current_path(work.parent_path());
    std::error_code ec;
    fs::remove_all(work, ec);
  }
  void pass() {
    port->store.add_production(kPass, 9 * 3600 + static_cast<int>(added));
    added += kPass;
    engine->aPoll[0].MessLeft = kPass;
    {
      table::Session s;
      table::WorkArea& p = s.use((data / "poll.dbf").string());
      p.goTop();
      p.replace("messleft", Value::number(kPass));
    }
    up->get_msgs(1);
  }

  fs::path work, data;
  FakeClock clock;
  frame::Program program;
  Settings settings;
  table::Session session;
  link::JobRegistry jobs;
  std::unique_ptr<link::vycomm> engine;
  StorePort* port = nullptr;
  std::unique_ptr<production::Production> up;
  double added = 0;
};

void BM_RecordsThroughTheUpload(benchmark::State& state) {
  Plant plant(static_cast<int>(state.range(0)));
  double cpu = 0;
  plant.port->wire = 0;
  for (auto _ : state) {
    const double c0 = cpu_seconds();
    plant.pass();
    cpu += cpu_seconds() - c0;
  }
  const double records = static_cast<double>(state.iterations()) * kPass;
  state.counters["records"] = records;
  state.counters["cpu_us_per_record"] = cpu / records * 1e6;
  state.counters["wire_us_per_record"] = plant.port->wire / records * 1e6;
  state.counters["cpu_per_wire_pct"] = 100 * cpu / plant.port->wire;
}

}  // namespace

BENCHMARK(BM_RecordsThroughTheUpload)->Arg(0)->Arg(20000)->Arg(100000)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
