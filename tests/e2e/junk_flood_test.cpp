// A TCP controller that answers every request with 64 KiB of junk (no STX, no ETX) for 30
// seconds goes off line; once it answers properly again, the first probe of VyComm brings it
// back on line, however much junk waited on the connection.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "frame/markers.h"
#include "sim_process.h"
#include "vycomm_fixture.h"

namespace {

using namespace vy::e2e;
using namespace std::chrono;

std::string status_of(const std::string& data) {
  vy::table::Session s;
  vy::table::WorkArea& poll = s.use(data + "/poll.dbf", {.readOnly = true});
  poll.goTop();
  return vy::text::trim(poll.field("status").asText());
}

struct LogRow {
  std::string output;
  double lasterr = 0;
};
std::vector<LogRow> log_rows(const std::string& data) {
  vy::table::Session s;
  vy::table::WorkArea& log = s.use(data + "/commlog.dbf", {.readOnly = true});
  log.setOrder("datetime");
  std::vector<LogRow> rows;
  for (log.goTop(); !log.eof(); log.skip())
    rows.push_back({vy::text::trim(log.field("output").asText()), log.field("lasterr").asNumber()});
  return rows;
}

TEST(JunkFlood, AFloodedControllerIsBackOnLineAtTheFirstProbeAfterIt) {
  DataFolder d;
  d.ini("[User]\r\nMaster=" + vy::frame::machine_identity() +
        "\r\n[Vy_Comm]\r\nPoll_Interval=1000\r\nPing_Wait=99999\r\nStd_Timeout=500\r\n"
        "[Activity Times]\r\nCheck Offline=1\r\n");
  add_tcp_controller(d.dir(), 1, "127.38.6.1");
  std::ofstream(d.dir() + "/plant.txt") << "tcp 127.38.6.1:4000 unit=01,level=3.29,floods\n";
  SimProcess sim(d.dir() + "/plant.txt");
  ASSERT_FALSE(sim.wait_for("ready").empty());
  const pid_t engine = d.start();
  ASSERT_TRUE(wait_until([&] { return status_of(d.dir()) == "RUNNING"; }, seconds(30))) << d.read("messages.out");

  sim.signal(SIGUSR1);
  const auto flood = steady_clock::now();
  EXPECT_TRUE(wait_until([&] { return status_of(d.dir()) == "OFF LINE"; }, seconds(30)));
  std::this_thread::sleep_for(seconds(30) - (steady_clock::now() - flood));
  sim.signal(SIGUSR2);
  const size_t before = log_rows(d.dir()).size();

  // The offline check comes once a minute.
  EXPECT_TRUE(wait_until([&] { return status_of(d.dir()) == "RUNNING"; }, seconds(75)));
  const std::vector<LogRow> rows = log_rows(d.dir());
  ::kill(engine, SIGTERM);
  ::waitpid(engine, nullptr, 0);
  const auto first = std::find_if(rows.begin() + static_cast<long>(std::min(before, rows.size())), rows.end(),
                                  [](const LogRow& r) { return r.output.rfind("01", 0) == 0; });
  ASSERT_NE(first, rows.end());
  EXPECT_EQ(first->lasterr, 0) << "the first exchange after the flood: " << first->output;
}

}  // namespace
