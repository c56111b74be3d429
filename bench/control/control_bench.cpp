// How soon a running VyComm serves a control row once a client forces an early tick through
// its local service (the short interval is 100 ms), and what one service round trip costs.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "e2e/vycomm_fixture.h"
#include "frame/control.h"
#include "platform/localservice/localservice.h"
#include "platform/table/session.h"
#include "platform/text/text.h"
#include "support/tempdir.h"

namespace {

using namespace std::chrono;

// One VyComm with a 99-second poll interval for all runs.
struct Running {
  Running() {
    ::chmod(run.path().c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", run.path().c_str(), 1);
    d.ini("[User]\r\nMaster=" + vy::frame::machine_identity() + "\r\n[Vy_Comm]\r\nPoll_Interval=99000\r\n");
    pid = d.start();
    for (int i = 0; i < 1000; ++i) {
      int error = 0;
      if (vy::localservice::Conversation::open(vy::frame::kServiceName, vy::frame::kServiceTopic, "0", 100, error)) break;
      std::this_thread::sleep_for(milliseconds(10));
    }
    p.datadir = d.dir() + "/";
  }
  ~Running() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  vy::test_support::TempDir run{"vy-run"};
  vy::e2e::DataFolder d;
  vy::frame::Program p;
  pid_t pid = 0;
};

Running& running() {
  static Running r;
  return r;
}

void BM_ForcedTickServesARow(benchmark::State& state) {
  Running& r = running();
  vy::table::Session s;
  vy::table::WorkArea& ctl = s.use(r.d.dir() + "/controll.dbf");
  for (auto _ : state) {
    ctl.append({{"command", vy::Value::memo("thisform.initiate_schedule_to_process()")},
                {"processed", vy::Value::text("C")},
                {"commgroup", vy::Value::text("0")}});
    const uint32_t row = ctl.recno();
    vy::frame::initiate_control(r.p, "0");
    for (int i = 0; i < 5000; ++i) {
      ctl.go(row);
      ctl.refresh();
      if (!vy::text::trim(ctl.field("response").asText()).empty()) break;
      std::this_thread::sleep_for(microseconds(500));
    }
  }
}
BENCHMARK(BM_ForcedTickServesARow)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ServiceRoundTrip(benchmark::State& state) {
  Running& r = running();
  for (auto _ : state)
    benchmark::DoNotOptimize(vy::frame::dde_comm(r.p, "vycomm.DDE_Result = vycomm.Start_VyComm('bench')", false));
}
BENCHMARK(BM_ServiceRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
