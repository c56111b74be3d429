// VyComm killed at random moments while a simulated controller (a process of its own) streams
// its store of production records: after the restarts every record is in the shift history
// exactly once, and the controller's store is empty. On the demo's plant, whose controllers of
// levels 3.29, 2.50 and 1.99 go on making records (pieces, unit 1's query picks and its coil
// taken off with a label after each order): with acknowledges lost on the wire, and with VyComm
// killed at random moments of the upload and kept down while more records are made, every record
// made is in the shift history once. VY_UPLOAD_CRASH_TRIALS sets the number of kills (a soak).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <random>
#include <set>

#include "demo_folder.h"
#include "frame/markers.h"
#include "plant_checks.h"
#include "platform/table/session.h"
#include "platform/text/text.h"
#include "sim_process.h"
#include "vycomm_fixture.h"

namespace {

using namespace vy::e2e;
using namespace std::chrono;

constexpr int kRecords = 500;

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

// ---- the demo's plant ----

using vy::e2e::DemoFolder;
using vy::e2e::eventually;
using vy::e2e::slurp;

// A record's own identity: its controller, type, date and time (a controller makes at most one
// record of a type a second).
using Counts = std::map<std::string, int>;
std::string identity(int machine, std::string_view head) { return std::to_string(machine) + " " + std::string(head.substr(0, 17)); }

// The records the simulator's lines "WORD UNIT RECORD" name, by identity.
Counts records_in(const std::string& output, const std::string& word) {
  Counts out;
  for (const std::string& line : vy::e2e::lines_starting(output, word + " "))
    if (line.size() > 20) ++out[identity(std::atoi(line.substr(0, 2).c_str()), std::string_view(line).substr(3))];
  return out;
}

// The rows of every shift file by the identity of their records (the share of a piece before a
// shift end, row "I" in the old shift's file, is not counted again).
Counts stored_records(const std::string& dir) {
  Counts out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir + "/HISTORY", ec)) {
    const std::string name = vy::text::upper(entry.path().filename().string());
    if (name.rfind("PRD", 0) != 0 || !name.ends_with(".DBF")) continue;
    try {
      const Counts in_file = vy::e2e::reading([&] {
        Counts rows;
        vy::table::Session s;
        vy::table::WorkArea& h = s.use(entry.path().string(), {.readOnly = true});
        for (h.goTop(); !h.eof(); h.skip()) {
          const std::string type = vy::text::trim(h.field("type").asText());
          if (type.empty() || (type == "1" && vy::text::trim(h.field("reason").asText()) == "I")) continue;
          int y = 0, m = 0, d = 0;
          h.field("date").asDate().toYmd(y, m, d);
          char head[40];
          std::snprintf(head, sizeof head, "%s%02d/%02d/%02d%-8.8s", type.c_str(), m, d, y % 100,
                        vy::text::trim(h.field("time").asText()).c_str());
          ++rows[identity(static_cast<int>(h.field("machine").asNumber()), head)];
        }
        return rows;
      });
      for (const auto& [id, n] : in_file) out[id] += n;
    } catch (const std::exception&) {  // a file being made
    }
  }
  return out;
}

int upload_trials() {
  const char* n = std::getenv("VY_UPLOAD_CRASH_TRIALS");
  return n && std::atoi(n) > 0 ? std::atoi(n) : 6;
}

class PlantUpload : public ::testing::Test {
 protected:
  // The demo on 127.73.<block>.*: its three record-making units a piece a second, unit 1's
  // operator at the query menu every 4 seconds, each unit with `orders` more orders of four
  // pieces; `extra` added to the settings of each of them.
  void make(int block, const std::string& extra, int orders = 10) {
    orders_ = orders;
    demo_ = std::make_unique<DemoFolder>("127.73." + std::to_string(block) + ".", "");
    ASSERT_TRUE(demo_->made());
    for (int unit = 0; unit < 3; ++unit) demo_->edit_plant("trickle=10", "trickle=1");
    demo_->edit_plant("query=20", "query=4");
    for (const char* unit : {"unit=01,", "unit=03,", "unit=04,"}) demo_->edit_plant(unit, unit + extra);
    std::string ini = slurp(demo_->dir() + "/vywin.ini");
    const size_t poll = ini.find("[Vy_Comm]\r\n");
    ASSERT_NE(poll, std::string::npos);
    ini.insert(poll + 11, "Poll_Interval=1000\r\n");
    std::ofstream(demo_->dir() + "/vywin.ini", std::ios::binary) << ini;
    vy::table::Session s;
    vy::table::WorkArea& schedule = s.use(demo_->dir() + "/schedule.dbf");
    vy::table::WorkArea& items = s.use(demo_->dir() + "/items.dbf");
    for (int unit : {1, 3, 4})
      for (int n = 1; n <= orders; ++n) {
        const int id = 9500 + unit * 1000 + n;
        schedule.append({{"ordid", vy::Value::number(id)},
                         {"order", vy::Value::text("RUN-" + std::to_string(unit) + "-" + std::to_string(n))},
                         {"material", vy::Value::text("GALV26")},
                         {"machine", vy::Value::number(unit)},
                         {"sequence", vy::Value::number(n + 1)},
                         {"status", vy::Value::text("SENDING")},
                         {"action", vy::Value::text("A")},
                         {"completed", vy::Value::logical(false)},
                         {"footage", vy::Value::number(160)}});
        items.append({{"ordid", vy::Value::number(id)},
                      {"itmid", vy::Value::number(id * 10)},
                      {"sequence", vy::Value::number(1)},
                      {"bundle", vy::Value::number(1)},
                      {"qty", vy::Value::number(4)},
                      {"length", vy::Value::number(480)},
                      {"action", vy::Value::text("A")},
                      {"completed", vy::Value::logical(false)}});
      }
  }
  void start_plant() {
    ASSERT_TRUE(demo_->start_simulator());
    ASSERT_TRUE(demo_->start_printer());
  }
  // VyComm started the first time: once unit 1 is on line it is asked for the query menus, and
  // its operator begins to pick from it.
  void first_start() {
    demo_->start_vycomm();
    ASSERT_TRUE(eventually([&] { return vy::e2e::on_line(demo_->dir(), 1); })) << slurp(demo_->dir() + "/messages.out");
    vy::e2e::control(demo_->dir(), "THISFORM.reset_query_list(0)");
    ASSERT_TRUE(eventually([&] { return out().find("operator 01 picks") != std::string::npos; })) << out();
  }
  std::string out() const { return slurp(demo_->dir() + "/controller-sim.out"); }
  Counts made() const { return records_in(out(), "made"); }
  int made_total() const { return static_cast<int>(made().size()); }
  // Every record made so far is in the shift history.
  bool caught_up() const {
    const Counts stored = stored_records(demo_->dir());
    for (const auto& [id, n] : made())
      if (!stored.count(id)) return false;
    return true;
  }
  // VyComm runs (again): a record made after now is stored.
  bool runs_on() {
    const int before = made_total();
    return eventually([&] { return made_total() > before && caught_up(); }, 240);
  }
  // Once the orders are made, VyComm is stopped and the simulator with it: every record made is
  // in the shift history once, those the controllers still hold at most once; the records of
  // every level were made, the query picks and coil-offs among them. What the simulator printed.
  std::string every_record_once() {
    const auto orders_made = [&] {
      const Counts m = made();
      return std::count_if(m.begin(), m.end(), [](const auto& r) { return r.first.rfind("1 2", 0) == 0; }) > orders_;
    };
    EXPECT_TRUE(eventually(orders_made, 300)) << "unit 1's coil came off after each order";
    EXPECT_TRUE(eventually([&] { return caught_up(); }, 240)) << slurp(demo_->dir() + "/messages.out");
    EXPECT_TRUE(vycomm_alive());
    demo_->stop_vycomm();
    const std::string output = demo_->stop_simulator();
    const Counts all = records_in(output, "made"), held = records_in(output, "held");
    const Counts stored = stored_records(demo_->dir());
    std::map<std::string, int> kinds;
    int wrong = 0;
    for (const auto& [id, n] : all) {
      ++kinds[id.substr(0, id.find(' ') + 2)];
      const auto it = stored.find(id);
      const int times = it == stored.end() ? 0 : it->second;
      const bool ok = held.count(id) ? times <= 1 : times == 1;
      if (!ok && ++wrong <= 20) ADD_FAILURE() << id << " made once, stored " << times << " times";
    }
    EXPECT_EQ(wrong, 0);
    for (const char* kind : {"1 1", "1 2", "1 8", "3 1", "4 1"}) EXPECT_GE(kinds[kind], 1) << kind;
    return output;
  }
  bool vycomm_alive() const { return demo_->vycomm_running(); }
  // What the label printer received so far, in bytes.
  uintmax_t printed_bytes() const {
    std::error_code ec;
    const uintmax_t n = std::filesystem::file_size(demo_->dir() + "/label-printer.out", ec);
    return ec ? 0 : n;
  }

  std::unique_ptr<DemoFolder> demo_;
  int orders_ = 0;
};

// Every third acknowledge of each controller is lost on the wire while the line goes on.
TEST_F(PlantUpload, EveryRecordIsStoredOnceThoughAcknowledgesAreLost) {
  make(1, "lose-ack=3,");
  ASSERT_NO_FATAL_FAILURE(start_plant());
  ASSERT_NO_FATAL_FAILURE(first_start());
  ASSERT_TRUE(runs_on()) << slurp(demo_->dir() + "/messages.out");
  const std::string output = every_record_once();
  for (const char* unit : {"01", "03", "04"})
    EXPECT_EQ(vy::e2e::lines_starting(output, "lost-ack " + std::string(unit) + " ").size(), 1u) << unit << " lost none";
}

// VyComm killed at a random moment of the upload, or the moment a coil's label reaches the
// printer (its coil-off record's row is written, what follows it not yet), kept down while the
// controllers make more records, and started again.
TEST_F(PlantUpload, EveryRecordIsStoredOnceThroughKillsDuringTheUpload) {
  const int trials = upload_trials();
  make(2, "", 2 * trials);  // the lines run on through every trial
  ASSERT_NO_FATAL_FAILURE(start_plant());
  std::mt19937 random(static_cast<unsigned>(std::time(nullptr)));
  std::uniform_int_distribution<int> moment(0, 1500), down(2, 6);
  for (int trial = 0; trial < trials; ++trial) {
    if (trial == 0)
      ASSERT_NO_FATAL_FAILURE(first_start());
    else
      demo_->start_vycomm();
    const uintmax_t labels = printed_bytes();
    const int before = static_cast<int>(stored_records(demo_->dir()).size());
    ASSERT_TRUE(eventually([&] { return static_cast<int>(stored_records(demo_->dir()).size()) > before; }, 240))
        << "trial " << trial << ": VyComm stores nothing\n" << slurp(demo_->dir() + "/messages.out");
    if (trial % 2 == 0) {
      std::this_thread::sleep_for(milliseconds(moment(random)));
    } else {
      const auto until = steady_clock::now() + seconds(60);
      while (printed_bytes() == labels && steady_clock::now() < until)
        std::this_thread::sleep_for(milliseconds(1));
    }
    demo_->kill_vycomm();
    // Down for 2 to 6 seconds of the three lines' records.
    const int made_then = made_total(), more = 3 * down(random);
    eventually([&] { return made_total() >= made_then + more; }, 60);
  }
  demo_->start_vycomm();
  ASSERT_TRUE(runs_on()) << slurp(demo_->dir() + "/messages.out");
  every_record_once();
}

}  // namespace
