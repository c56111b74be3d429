// Two stations on one data folder: VyComm of comm group 0 and of comm group 1 as processes,
// each with a host name of its own, each with its controller in one simulator process. Both
// start in either order, a kill -9 and restart of either leaves the other polling, and every
// order and record lands once, also when the other station writes the shared shift file while
// one lies killed with a record in hand.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "platform/table/files.h"
#include "sim_process.h"
#include "vycomm_fixture.h"

namespace {

using namespace vy::e2e;
using namespace std::chrono;
using vy::Value;

constexpr int kOrders = 8, kItems = 4, kRecords = 60;

std::string order_name(double machine, int n) { return "S" + std::to_string(static_cast<int>(machine)) + "-" + std::to_string(n); }

void add_orders(const std::string& data, double machine) {
  vy::table::Session s;
  vy::table::WorkArea& schedule = s.use(data + "/schedule.dbf");
  vy::table::WorkArea& items = s.use(data + "/items.dbf");
  for (int n = 1; n <= kOrders; ++n) {
    const double ordid = machine * 100 + n;
    schedule.append({{"ordid", Value::number(ordid)}, {"order", Value::text(order_name(machine, n))},
                     {"material", Value::text("MAT")}, {"machine", Value::number(machine)},
                     {"sequence", Value::number(n)}, {"status", Value::text("SENDING")},
                     {"action", Value::text("A")}, {"completed", Value::logical(false)}});
    for (int i = 1; i <= kItems; ++i)
      items.append({{"ordid", Value::number(ordid)}, {"itmid", Value::number(ordid * 100 + i)},
                    {"sequence", Value::number(i)}, {"bundle", Value::number(1)}, {"qty", Value::number(i)},
                    {"length", Value::number(120)}, {"action", Value::text("A")},
                    {"completed", Value::logical(false)}});
  }
}

// CommLog rows of a comm group, and items not sent yet.
int log_rows(const std::string& data, const std::string& group) {
  vy::table::Session s;
  vy::table::WorkArea& log = s.use(data + "/commlog.dbf", {.readOnly = true});
  int n = 0;
  for (log.goTop(); !log.eof(); log.skip())
    if (vy::text::trim(log.field("commgroup").asText()) == group) ++n;
  return n;
}
int unsent(const std::string& data) {
  vy::table::Session s;
  vy::table::WorkArea& items = s.use(data + "/items.dbf", {.readOnly = true});
  int n = 0;
  for (items.goTop(); !items.eof(); items.skip()) n += !items.field("completed").asLogical();
  return n;
}

// The records a controller still holds, as its poll row last heard it: 0 once the last one is
// acknowledged; -1 when unreadable.
int left_in(const std::string& data, double machine) {
  try {
    vy::table::Session s;
    vy::table::WorkArea& poll = s.use(data + "/poll.dbf", {.readOnly = true});
    for (poll.goTop(); !poll.eof(); poll.skip())
      if (poll.field("machine").asNumber() == machine) return static_cast<int>(poll.field("messleft").asNumber());
  } catch (const std::exception&) {
  }
  return -1;
}
bool all_acknowledged(const std::string& data) {
  return wait_until([&] { return left_in(data, 1) == 0 && left_in(data, 101) == 0; }, seconds(60));
}

// How often each record was fetched by a comm group, from its CommLog rows (the order of the
// simulated controllers' records, "R<n>", stands after the record's five-digit address).
std::map<std::string, int> fetched(const std::string& data, const std::string& group) {
  std::map<std::string, int> times;
  vy::table::Session s;
  vy::table::WorkArea& log = s.use(data + "/commlog.dbf", {.readOnly = true});
  for (log.goTop(); !log.eof(); log.skip()) {
    const std::string input = log.field("input").asText();
    const size_t at = input.find("00100R"), end = input.find('$', at);
    if (vy::text::trim(log.field("commgroup").asText()) == group && at != std::string::npos && end != std::string::npos)
      ++times[input.substr(at + 5, end - at - 5)];
  }
  return times;
}

// The shift file a machine's rows are in (empty while there is none).
std::string shift_file_of(const std::string& data, double machine) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(data + "/HISTORY", ec)) {
    const std::string name = vy::text::upper(entry.path().filename().string());
    if (name.rfind("PRD", 0) != 0 || !name.ends_with(".DBF")) continue;
    vy::table::Session s;
    vy::table::WorkArea& h = s.use(entry.path().string(), {.readOnly = true});
    for (h.goTop(); !h.eof(); h.skip())
      if (h.field("machine").asNumber() == machine) return entry.path().string();
  }
  return {};
}

// A station in the middle of an append to a table: the table's header lock held until let go.
class AppendUnderWay {
 public:
  explicit AppendUnderWay(const std::string& path) : fd_(::open(path.c_str(), O_RDWR)) {
    held_ = wait_until([&] { return fd_ >= 0 && vy::table::tryLock(fd_, vy::table::kLockBase, 1, vy::table::LockKind::Write); },
                       seconds(30));
  }
  ~AppendUnderWay() { let_go(); }
  bool held() const { return held_; }
  void let_go() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  bool held_ = false;
};

int stop_engine(pid_t pid) {
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
void kill_engine(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

TEST(TwoStations, GroupsZeroAndOneRunSideBySideThroughKillsOfEither) {
  if (!can_name_hosts()) GTEST_SKIP() << "no host names of its own for the stations here";
  DataFolder d;
  d.ini("[User]\r\nMaster=STATION0 # x\r\nCommUser1=STATION1\r\n"
        "[Vy_Comm]\r\nPoll_Interval=1000\r\nPing_Wait=99999\r\nStd_Timeout=1000\r\n");
  add_tcp_controller(d.dir(), 1, "127.38.2.1");
  add_tcp_controller(d.dir(), 101, "127.38.2.2", 2);  // the simulator tells its controllers by unit
  add_orders(d.dir(), 1);
  add_orders(d.dir(), 101);
  std::ofstream(d.dir() + "/plant.txt") << "tcp 127.38.2.1:4000 pace=20 unit=01,level=3.29,store=" << kRecords
                                        << "\ntcp 127.38.2.2:4000 pace=20 unit=02,level=3.29,store=" << kRecords << "\n";
  SimProcess sim(d.dir() + "/plant.txt");
  ASSERT_FALSE(sim.wait_for("ready").empty());
  auto started = [&](int times) {
    return wait_until([&] {
      const std::string log = d.read("Error.txt");
      int n = 0;
      for (size_t at = log.find("Starting "); at != std::string::npos; at = log.find("Starting ", at + 1)) ++n;
      return n >= times;
    }, seconds(60));
  };

  // Group 1 first, then group 0 beside it.
  pid_t one = d.start("", kProgram, "STATION1");
  ASSERT_TRUE(started(1)) << d.read("messages.out");
  pid_t zero = d.start("", kProgram, "STATION0");
  ASSERT_TRUE(started(2)) << d.read("messages.out");
  ASSERT_TRUE(wait_until([&] { return log_rows(d.dir(), "0") > 5 && log_rows(d.dir(), "1") > 5; }, seconds(60)));

  // Group 1 killed and started again while group 0 runs (its Started=T stands in vywin.ini);
  // group 0 goes on polling meanwhile.
  const int zero_before = log_rows(d.dir(), "0");
  kill_engine(one);
  EXPECT_TRUE(wait_until([&] { return log_rows(d.dir(), "0") > zero_before + 5; }, seconds(60)));
  one = d.start("", kProgram, "STATION1");
  ASSERT_TRUE(started(3)) << d.read("messages.out");
  EXPECT_EQ(d.read("messages.out").find("#00214"), std::string::npos) << d.read("messages.out");

  // Group 0 killed: group 1 goes on polling while it is down and while it comes back through
  // its question after a crash (Continue).
  const int before = log_rows(d.dir(), "1");
  kill_engine(zero);
  EXPECT_TRUE(wait_until([&] { return log_rows(d.dir(), "1") > before + 5; }, seconds(60)));
  zero = d.start("1", kProgram, "STATION0");
  ASSERT_TRUE(started(4)) << d.read("messages.out");
  EXPECT_NE(d.read("messages.out").find("#00213"), std::string::npos);
  const int during = log_rows(d.dir(), "1");
  EXPECT_TRUE(wait_until([&] { return log_rows(d.dir(), "1") > during + 5; }, seconds(60)));

  EXPECT_TRUE(wait_until([&] { return unsent(d.dir()) == 0 && total(stored_orders(d.dir())) >= 2 * kRecords; },
                         seconds(120)))
      << unsent(d.dir()) << " items unsent, " << total(stored_orders(d.dir())) << " records";
  EXPECT_TRUE(all_acknowledged(d.dir()));
  EXPECT_EQ(stop_engine(zero), 0);
  EXPECT_EQ(stop_engine(one), 0);
  sim.stop();

  std::map<std::string, int> orders;
  std::map<std::string, int> items;
  std::vector<std::string> stores;
  for (const std::string& line : sim.rest()) {
    std::istringstream words(line);
    std::string kind, a, b;
    words >> kind >> a >> b;
    if (kind == "order") ++orders[b];
    if (kind == "item") ++items[a];
    if (kind == "store") stores.push_back(line);
  }
  for (double machine : {1.0, 101.0})
    for (int n = 1; n <= kOrders; ++n) {
      EXPECT_EQ(orders[order_name(machine, n)], 1) << order_name(machine, n);
      EXPECT_EQ(items[order_name(machine, n)], kItems) << order_name(machine, n);
    }
  EXPECT_EQ(stores, (std::vector<std::string>{"store 01 0", "store 02 0"}));
  for (double machine : {1.0, 101.0}) {
    const std::map<std::string, int> records = stored_orders(d.dir(), machine);
    EXPECT_EQ(static_cast<int>(records.size()), kRecords) << machine;
    for (const auto& [order, count] : records) EXPECT_EQ(count, 1) << order << " of " << machine;
  }
  const std::string log = d.read("Error.txt");
  EXPECT_NE(log.find("CORVANE-COMM starts without it."), std::string::npos) << log;
}

// Station 1 is killed with a record fetched and not yet stored, while the shared shift file is
// held by an append under way; then station 0 writes its rows into that file before station 1
// starts again. The record stays in the controller until its row is stored, and is stored once.
TEST(TwoStations, ARecordInHandWhenKilledIsStoredThoughTheOtherStationWroteTheShiftFile) {
  if (!can_name_hosts()) GTEST_SKIP() << "no host names of its own for the stations here";
  constexpr int kMany = 120;
  DataFolder d;
  d.ini("[User]\r\nMaster=STATION0 # x\r\nCommUser1=STATION1\r\n"
        "[Vy_Comm]\r\nPoll_Interval=1000\r\nPing_Wait=99999\r\nStd_Timeout=1000\r\n");
  add_tcp_controller(d.dir(), 1, "127.70.1.1");
  add_tcp_controller(d.dir(), 101, "127.70.1.2", 2);
  std::ofstream(d.dir() + "/plant.txt") << "tcp 127.70.1.1:4000 pace=20 unit=01,level=3.29,store=" << kMany
                                        << "\ntcp 127.70.1.2:4000 pace=20 unit=02,level=3.29,store=" << kMany << "\n";
  SimProcess sim(d.dir() + "/plant.txt");
  ASSERT_FALSE(sim.wait_for("ready").empty());
  pid_t one = d.start("", kProgram, "STATION1");
  pid_t zero = d.start("", kProgram, "STATION0");
  ASSERT_TRUE(wait_until([&] { return !stored_orders(d.dir(), 1).empty() && !stored_orders(d.dir(), 101).empty(); },
                         seconds(60)))
      << d.read("messages.out");
  const std::string shift_file = shift_file_of(d.dir(), 101);
  ASSERT_EQ(shift_file, shift_file_of(d.dir(), 1));

  // While the file is held, station 1 fetches its next record again and again: the first
  // fetch got as far as storing it.
  AppendUnderWay append(shift_file);
  ASSERT_TRUE(append.held());
  std::string in_hand;
  ASSERT_TRUE(wait_until([&] {
    const std::map<std::string, int> stored = stored_orders(d.dir(), 101);
    for (const auto& [order, times] : fetched(d.dir(), "1"))
      if (times >= 2 && !stored.contains(order)) in_hand = order;
    return !in_hand.empty();
  }, seconds(60)));
  kill_engine(one);
  EXPECT_FALSE(stored_orders(d.dir(), 101).contains(in_hand));

  // Station 0 writes the file before station 1 is back.
  const int zero_before = total(stored_orders(d.dir(), 1));
  append.let_go();
  ASSERT_TRUE(wait_until([&] { return total(stored_orders(d.dir(), 1)) > zero_before; }, seconds(60)));
  one = d.start("", kProgram, "STATION1");

  // Each row is stored before its record is acknowledged: once the controllers hold none, every
  // row is in.
  EXPECT_TRUE(wait_until([&] { return left_in(d.dir(), 1) == 0 && left_in(d.dir(), 101) == 0; }, seconds(120)));
  EXPECT_EQ(stop_engine(zero), 0);
  EXPECT_EQ(stop_engine(one), 0);
  sim.stop();
  std::vector<std::string> stores;
  for (const std::string& line : sim.rest())
    if (line.rfind("store", 0) == 0) stores.push_back(line);
  EXPECT_EQ(stores, (std::vector<std::string>{"store 01 0", "store 02 0"}));
  EXPECT_EQ(stored_orders(d.dir(), 101)[in_hand], 1) << in_hand;
  for (double machine : {1.0, 101.0}) {
    const std::map<std::string, int> records = stored_orders(d.dir(), machine);
    EXPECT_EQ(static_cast<int>(records.size()), kMany) << machine;
    for (const auto& [order, count] : records) EXPECT_EQ(count, 1) << order << " of " << machine;
  }
}

}  // namespace
