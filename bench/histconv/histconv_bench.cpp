// The history conversion of one shift file of 50,000 rows, the size of a busy plant's shift:
// an old-layout production file (expanded: reason codes, lookups, change flags, target
// speeds) and a file already in the current layout (read, sorted and written back). Each
// iteration converts a fresh copy; the counter is rows converted per second.
//
//   histconv_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "frame/program.h"
#include "frame/prompt.h"
#include "maintenance/histconv.h"
#include "platform/clock/clock.h"
#include "platform/table/session.h"
#include "platform/table/table.h"
#include "settings/datadict.h"
#include "settings/settings.h"

namespace fs = std::filesystem;
using namespace vy;

namespace {

constexpr int kRows = 50'000;
const Date kDay = Date::fromYmd(2026, 12, 1);

const std::vector<table::FieldDef> kOldPrd{
    {"TYPE", 'C', 1},        {"DATE", 'D', 8},       {"TIME", 'C', 8},        {"REASON", 'C', 3},
    {"MACHINE", 'N', 3},     {"DEL_CODE", 'N', 2},   {"DEL_REASON", 'C', 30}, {"SCRCODE", 'N', 3},
    {"DOWNTIME", 'N', 8, 2}, {"LISTTEXT", 'C', 60},  {"PATTERN", 'N', 3},     {"OPTION", 'C', 1},
    {"QTY", 'N', 6},         {"LENGTH", 'N', 9, 3},  {"FOOTAGE", 'N', 11, 3}, {"VERSION", 'C', 40},
    {"ORDER", 'C', 20},      {"MATERIAL", 'C', 20},  {"PCODE", 'C', 20},      {"INVCOIL", 'C', 11},
    {"COILMATL", 'C', 20},   {"EMPLOY_ID", 'N', 7},  {"NAME", 'C', 30}};

// A data folder with every table of the dictionary, a few lookup rows and the shift file.
class Folder {
 public:
  explicit Folder(bool old_layout) {
    char tmpl[] = "/tmp/vyhistbenchXXXXXX";
    dir_ = std::string(::mkdtemp(tmpl)) + "/";
    for (const char* f : {"std_win.dbf", "std_win.fpt"}) fs::copy_file(std::string(VY_BINARY_DIR "/data/") + f, dir_ + f);
    settings::datadict({"MAKE", dir_ + "std_win.dbf", ""}, {.dataDir = dir_});
    table::Session s;
    auto& poll = s.use(dir_ + "poll.dbf");
    for (int m = 1; m <= 10; ++m)
      poll.append({{"machine", Value::number(m)}, {"machdesc", Value::text("Line " + std::to_string(m))},
                   {"lastshdate", Value::date(kDay)}});
    s.use(dir_ + "delay.dbf").append({{"del_code", Value::number(12)}, {"del_reason", Value::text("Jam")}});
    s.use(dir_ + "material.dbf").append({{"material", Value::text("M1")}, {"lb_ft", Value::number(1.2)}});
    s.use(dir_ + "machine.dbf")
        .append({{"machine", Value::number(1)}, {"pcode", Value::text("PC1")}, {"machid", Value::number(7)}});
    s.use(dir_ + "pcdelnth.dbf")
        .append({{"machid", Value::number(7)}, {"length", Value::number(96)}, {"ft_minutes", Value::number(40)}});
    std::vector<table::FieldDef> fields = kOldPrd;
    if (!old_layout) fields = table::Table::open(dir_ + "producti.dbf", {.readOnly = true})->fields();
    fs::create_directories(dir_ + "HISTORY");
    table::Table::create(file(), fields);
    auto& f = s.use(file());
    const char* types[] = {"1", "1", "1", "7", "3", "2", "E", "8"};
    for (int i = 0; i < kRows; ++i) {
      std::vector<std::pair<std::string, Value>> row{
          {"type", Value::text(types[i % 8])}, {"machine", Value::number(1 + i % 10)}, {"date", Value::date(kDay)},
          {"time", Value::text(std::to_string(6 + i % 12) + ":" + std::to_string(10 + i % 50) + ":00")},
          {"qty", Value::number(1 + i % 4)},   {"length", Value::number(96 + i % 300)},
          {"footage", Value::number(100 + i % 400)}, {"version", Value::text("3.29$1.0$RF")},
          {"material", Value::text("M1")},     {"pcode", Value::text("PC1")},
          {"invcoil", Value::text(i % 500 < 250 ? "C1" : "C2")}, {"employ_id", Value::number(i % 30)}};
      if (old_layout) {
        row.push_back({"del_code", Value::number(i % 20)});
        row.push_back({"del_reason", Value::text(std::to_string(i % 20))});
        row.push_back({"downtime", Value::number(i % 9)});
      }
      f.append(row);
    }
    s.closeAll();
    std::ifstream in(file(), std::ios::binary);
    original_.assign(std::istreambuf_iterator<char>(in), {});
  }
  ~Folder() { fs::remove_all(dir_); }
  std::string file() const { return dir_ + "HISTORY/PRD202612011.DBF"; }
  void restore() const { std::ofstream(file(), std::ios::binary) << original_; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_, original_;
};

void convert(benchmark::State& state, bool old_layout) {
  Folder folder(old_layout);
  const fs::path back = fs::current_path();
  fs::current_path(folder.dir());
  FakeClock clock{DateTime{Date::fromYmd(2026, 12, 26).jd, 0}};
  frame::Program p;
  p.datadir = folder.dir();
  p.clock = &clock;
  Settings settings;
  table::Session session;
  frame::ScriptedPrompt prompt({}, 1);
  frame::PromptScope scope(prompt);
  maintenance::Env env{p, settings, session};
  for (auto _ : state) {
    state.PauseTiming();
    folder.restore();
    state.ResumeTiming();
    const maintenance::FamilyOutcome out = maintenance::convhist(env);
    if (out.converted != 1) state.SkipWithError("the shift file was not converted");
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(kRows) * state.iterations(), benchmark::Counter::kIsRate);
  fs::current_path(back);
}

void BM_OldShiftFile(benchmark::State& state) { convert(state, true); }
void BM_CurrentShiftFile(benchmark::State& state) { convert(state, false); }
BENCHMARK(BM_OldShiftFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CurrentShiftFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
