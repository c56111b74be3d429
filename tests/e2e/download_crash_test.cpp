// VyComm killed at random moments while it downloads 50 orders of 10 items into a simulated
// controller (a process of its own) that also streams 300 production records: after the
// restarts the controller holds every order once with exactly its items, the tables agree
// with it, and every record is in the shift history once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <ctime>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "frame/markers.h"
#include "sim_process.h"
#include "vycomm_fixture.h"

namespace {

using namespace vy::e2e;
using namespace std::chrono;
using vy::Value;

constexpr int kOrders = 50, kItems = 10, kRecords = 300, kKills = 15;

std::string order_name(int n) { return "K" + std::to_string(100 + n); }

// The orders as the scheduler leaves them for machine 1: SENDING, action "A", items unsent.
void add_orders(const std::string& data) {
  vy::table::Session s;
  s.use(data + "/material.dbf")
      .append({{"material", Value::text("GALV26")}, {"gauge", Value::number(26)}, {"thickness", Value::number(0.0187)},
               {"width", Value::number(41.5)}, {"color", Value::text("GALVANIZED")}});
  vy::table::WorkArea& schedule = s.use(data + "/schedule.dbf");
  vy::table::WorkArea& items = s.use(data + "/items.dbf");
  for (int n = 1; n <= kOrders; ++n) {
    schedule.append({{"ordid", Value::number(n)}, {"order", Value::text(order_name(n))},
                     {"material", Value::text("GALV26")}, {"machine", Value::number(1)},
                     {"sequence", Value::number(n)}, {"status", Value::text("SENDING")},
                     {"action", Value::text("A")}, {"completed", Value::logical(false)}});
    for (int i = 1; i <= kItems; ++i)
      items.append({{"ordid", Value::number(n)}, {"itmid", Value::number(n * 100 + i)},
                    {"sequence", Value::number(i)}, {"bundle", Value::number(1)}, {"qty", Value::number(i)},
                    {"length", Value::number(96 + n)}, {"action", Value::text("A")},
                    {"completed", Value::logical(false)}});
  }
}

struct TableState {
  int itemsSent = 0, itemsFlagged = 0, ordersPlaced = 0;
};
TableState table_state(const std::string& data) {
  TableState t;
  vy::table::Session s;
  vy::table::WorkArea& items = s.use(data + "/items.dbf", {.readOnly = true});
  for (items.goTop(); !items.eof(); items.skip()) {
    if (items.field("completed").asLogical()) ++t.itemsSent;
    if (items.field("transerr").asLogical()) ++t.itemsFlagged;
  }
  vy::table::WorkArea& schedule = s.use(data + "/schedule.dbf", {.readOnly = true});
  for (schedule.goTop(); !schedule.eof(); schedule.skip())
    if (vy::text::trim(schedule.field("status").asText()) == "MACHINE" && schedule.field("incontrlr").asLogical())
      ++t.ordersPlaced;
  return t;
}

TEST(DownloadCrash, EveryOrderAndItemIsSentOnceThroughRandomKills) {
  DataFolder d;
  d.ini("[User]\r\nMaster=" + vy::frame::machine_identity() +
        "\r\n[Vy_Comm]\r\nPoll_Interval=1000\r\nPing_Wait=99999\r\nStd_Timeout=1000\r\n");
  add_tcp_controller(d.dir(), 1, "127.38.1.1");
  add_orders(d.dir());
  // A slow line, so that the kills land inside the download.
  std::ofstream(d.dir() + "/plant.txt") << "tcp 127.38.1.1:4000 pace=4 unit=01,level=3.29,store=" << kRecords << "\n";
  SimProcess sim(d.dir() + "/plant.txt");
  ASSERT_FALSE(sim.wait_for("ready").empty());

  const unsigned seed = static_cast<unsigned>(std::time(nullptr));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> moment(0, 400);
  int during = 0;  // kills that fell while items were still to send
  for (int kill = 0; kill < kKills; ++kill) {
    const int before = table_state(d.dir()).itemsSent;
    const pid_t engine = d.start("", kProgram);
    // A random moment once the download has gone on, so that the kill lands inside it.
    const auto limit = steady_clock::now() + seconds(20);
    while (table_state(d.dir()).itemsSent == before && before < kOrders * kItems && steady_clock::now() < limit)
      std::this_thread::sleep_for(milliseconds(20));
    std::this_thread::sleep_for(milliseconds(moment(random)));
    ::kill(engine, SIGKILL);
    ::waitpid(engine, nullptr, 0);
    if (table_state(d.dir()).itemsSent < kOrders * kItems) ++during;
  }
  // A last run that is not killed sends what is left and takes the last records.
  const pid_t engine = d.start("", kProgram);
  const auto deadline = steady_clock::now() + seconds(120);
  while (steady_clock::now() < deadline &&
         (table_state(d.dir()).itemsSent < kOrders * kItems || total(stored_orders(d.dir())) < kRecords))
    std::this_thread::sleep_for(milliseconds(200));
  std::this_thread::sleep_for(seconds(2));  // the last acknowledgement
  ::kill(engine, SIGTERM);
  ::waitpid(engine, nullptr, 0);
  sim.stop();

  EXPECT_GE(during, 5) << "seed " << seed << ": too few kills fell inside the download";
  std::map<std::string, int> orderLines;
  std::map<std::string, std::vector<std::string>> held;
  std::string store;
  for (const std::string& line : sim.rest()) {
    std::istringstream words(line);
    std::string kind, a, b;
    words >> kind >> a >> b;
    if (kind == "order") ++orderLines[b];
    if (kind == "item") held[a].push_back(b);
    if (kind == "store") store = line;
  }
  EXPECT_EQ(static_cast<int>(orderLines.size()), kOrders) << "seed " << seed;
  for (int n = 1; n <= kOrders; ++n) {
    const std::string name = order_name(n);
    EXPECT_EQ(orderLines[name], 1) << name << " seed " << seed;
    const std::vector<std::string>& frames = held[name];
    EXPECT_EQ(frames.size(), static_cast<size_t>(kItems)) << name << " seed " << seed;
    // The quantity (the second field) tells the items apart, in sequence.
    for (size_t i = 0; i < frames.size(); ++i)
      EXPECT_EQ(frames[i].substr(0, frames[i].find('$', 2) + 1), "1$" + std::to_string(i + 1) + "$")
          << name << " item " << i << " seed " << seed;
  }
  const TableState t = table_state(d.dir());
  EXPECT_EQ(t.itemsSent, kOrders * kItems);
  EXPECT_EQ(t.itemsFlagged, 0);
  EXPECT_EQ(t.ordersPlaced, kOrders);

  const std::map<std::string, int> records = stored_orders(d.dir());
  EXPECT_EQ(static_cast<int>(records.size()), kRecords) << d.read("messages.out");
  for (const auto& [order, count] : records) EXPECT_EQ(count, 1) << order;
  EXPECT_EQ(store, "store 01 0");
}

}  // namespace
