// VyComm killed at random moments while a simulated controller (a process of its own) streams
// its store of production records: after the restarts every record is in the shift history
// exactly once, and the controller's store is empty.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <random>

#include "frame/markers.h"
#include "platform/table/session.h"
#include "platform/text/text.h"
#include "vycomm_fixture.h"

namespace {

using namespace vy::e2e;
using namespace std::chrono;

constexpr int kRecords = 500;

// The simulator as a process, its standard output read through a pipe.
class SimProcess {
 public:
  explicit SimProcess(const std::string& plant) {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      const std::string sim = VY_BINARY_DIR "/tools/controller-sim/controller-sim";
      ::execl(sim.c_str(), sim.c_str(), "--plant", plant.c_str(), nullptr);
      ::_exit(98);
    }
    ::close(out[1]);
    out_ = ::fdopen(out[0], "r");
  }
  ~SimProcess() {
    if (pid_ > 0) stop();
    if (out_) std::fclose(out_);
  }
  // Reads lines until one starts with `word`; the line, or empty at the end of the output.
  std::string wait_for(const std::string& word) {
    char line[256];
    while (out_ && std::fgets(line, sizeof line, out_))
      if (std::string(line).rfind(word, 0) == 0) return line;
    return {};
  }
  void stop() {
    ::kill(pid_, SIGTERM);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

// Every order of the production rows in the history files, with its count.
std::map<std::string, int> stored_orders(const std::string& data) {
  std::map<std::string, int> orders;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(data + "/HISTORY", ec)) {
    const std::string name = vy::text::upper(entry.path().filename().string());
    if (name.rfind("PRD", 0) != 0 || !name.ends_with(".DBF")) continue;
    vy::table::Session s;
    try {
      vy::table::WorkArea& h = s.use(entry.path().string(), {.readOnly = true});
      for (h.goTop(); !h.eof(); h.skip())
        if (vy::text::trim(h.field("type").asText()) == "1") ++orders[vy::text::trim(h.field("order").asText())];
    } catch (const std::exception&) {
    }
  }
  return orders;
}

// The records the controller still holds, as the poll row last heard it; -1 when unreadable.
int records_left(const std::string& data) {
  try {
    vy::table::Session s;
    vy::table::WorkArea& poll = s.use(data + "/poll.dbf", {.readOnly = true});
    poll.goTop();
    return poll.eof() ? -1 : static_cast<int>(poll.field("messleft").asNumber());
  } catch (const std::exception&) {
    return -1;
  }
}

int total(const std::map<std::string, int>& orders) {
  int n = 0;
  for (const auto& [order, count] : orders) n += count;
  return n;
}

TEST(ProductionCrash, EveryRecordIsStoredOnceThroughRandomKills) {
  DataFolder d;
  d.ini("[User]\r\nMaster=" + vy::frame::machine_identity() +
        "\r\n[Vy_Comm]\r\nPoll_Interval=1000\r\nPing_Wait=99999\r\nStd_Timeout=1000\r\n");
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  {
    vy::table::Session s;
    s.use(d.dir() + "/commport.dbf")
        .append({{"name", vy::Value::text("Line 1")},
                 {"ip_address", vy::Value::text("127.0.36.1")},
                 {"setting", vy::Value::text("9600,E,8,1")},
                 {"commgrp", vy::Value::text("0")},
                 {"active", vy::Value::logical(true)}});
    s.use(d.dir() + "/poll.dbf")
        .append({{"machine", vy::Value::number(1)},
                 {"active", vy::Value::logical(true)},
                 {"machdesc", vy::Value::text("Line 1")},
                 {"commname", vy::Value::text("Line 1")},
                 {"uart_ver", vy::Value::number(3.29)},
                 {"lastshdate", vy::Value::date(vy::Date::fromYmd(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday))},
                 {"last_shift", vy::Value::text("1")},
                 {"start1", vy::Value::text("00:00:00")},
                 {"end1", vy::Value::text("23:59:59")}});
  }
  std::ofstream(d.dir() + "/plant.txt") << "tcp 127.0.36.1:4000 unit=01,level=3.29,store=" << kRecords << "\n";
  SimProcess sim(d.dir() + "/plant.txt");
  ASSERT_FALSE(sim.wait_for("ready").empty());

  std::mt19937 random(static_cast<unsigned>(now));
  std::uniform_int_distribution<int> moment(200, 2500);
  int kills = 0;
  const auto deadline = steady_clock::now() + minutes(4);
  while (total(stored_orders(d.dir())) < kRecords && steady_clock::now() < deadline) {
    const pid_t engine = d.start("", kProgram);
    std::this_thread::sleep_for(milliseconds(moment(random)));
    ::kill(engine, SIGKILL);
    ::waitpid(engine, nullptr, 0);
    ++kills;
  }
  // A last run that is not killed takes what is left and acknowledges the last record: it is
  // stopped once every record is stored and the poll row says none is left.
  const pid_t engine = d.start("", kProgram);
  const auto settled = steady_clock::now() + minutes(2);
  while (steady_clock::now() < settled &&
         !(total(stored_orders(d.dir())) >= kRecords && records_left(d.dir()) == 0))
    std::this_thread::sleep_for(milliseconds(200));
  ::kill(engine, SIGTERM);
  int status = 0;
  ::waitpid(engine, &status, 0);

  const std::map<std::string, int> orders = stored_orders(d.dir());
  EXPECT_GE(kills, 3);
  EXPECT_EQ(static_cast<int>(orders.size()), kRecords) << d.read("messages.out");
  for (int n = 1; n <= kRecords; ++n) {
    const auto it = orders.find("R" + std::to_string(n));
    EXPECT_TRUE(it != orders.end() && it->second == 1) << "R" << n << " stored " << (it == orders.end() ? 0 : it->second);
  }
  sim.stop();
  EXPECT_EQ(sim.wait_for("store"), "store 01 0\n");
}

}  // namespace
