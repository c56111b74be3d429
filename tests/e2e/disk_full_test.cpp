// VyComm hidden over a data folder on a small file system of the test's own. With simulated
// controllers at interface levels 3.29, 2.50 and 1.99 (a process of their own) making records
// all along, the disk fills before a start that must make the shift's history files, and
// again at random moments while records flow: each time VyComm stops saying the disk is full
// and ends non-zero, a start while the disk is still full says so, once there is room it runs
// again, and in the end every record made is in the shift history exactly once. A first
// start of a shift, the disk full at each of its steps in turn, never leaves a file that
// stops the start after it; nor does the nightly pack at any amount of free room.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <ctime>
#include <map>
#include <random>
#include <set>

#include "frame/control.h"
#include "platform/localservice/localservice.h"
#include "platform/table/session.h"
#include "platform/table/table.h"
#include "platform/text/text.h"
#include "sim_process.h"
#include "support/smalldisk.h"
#include "support/tempdir.h"
#include "vycomm_fixture.h"

namespace {

using namespace vy::e2e;
using namespace std::chrono;
using vy::Value;
using vy::test_support::SmallDisk;

struct Line {
  double machine;
  double level;
};
constexpr Line kLines[] = {{1, 3.29}, {3, 2.50}, {4, 1.99}};

std::string col(std::string s, size_t width) {
  s.resize(width, ' ');
  return s;
}
std::string right(const std::string& s, size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

// One production record of one piece of order `order`, made now, in the layout of `level`:
// fixed columns below 2.0, else "$" between the fields behind the item's memory address.
std::string record(const std::string& order, double level) {
  const std::time_t t = std::time(nullptr);
  std::tm now{};
  localtime_r(&t, &now);
  char date[16], time[16];
  std::strftime(date, sizeof date, "%m/%d/%y", &now);
  std::strftime(time, sizeof time, "%H:%M:%S", &now);
  if (level < 2.0)
    return "1" + std::string(date) + time + col(order, 12) + col("GALV26", 12) + right("1", 3) + right("1", 4) +
           right("120.000", 8) + col("COIL1", 12) + right("120", 7) + "M" + "  0" + "000" + "R";
  const std::string address(level >= 3.0 ? 5 : 4, '0');
  return "1" + std::string(date) + time + address + order + "$GALV26$PANEL$1$1$120.000$0$RCOIL1$120$0$M$$";
}

// The controllers' feeds: each record made goes into its controller's feed file, which the
// simulator takes whole at its next status request.
class Feeder {
 public:
  explicit Feeder(std::string folder) : folder_(std::move(folder)) {}
  std::string feed(double machine) const { return folder_ + "/feed" + std::to_string(static_cast<int>(machine)); }
  // One to three records more for every controller whose last feed was taken.
  void make() {
    for (const Line& l : kLines) {
      const std::string path = feed(l.machine);
      if (std::filesystem::exists(path)) continue;
      std::ofstream out(path + ".tmp", std::ios::binary);
      for (int n = count_ % 3; n >= 0; --n) {
        const std::string order = "F" + std::to_string(static_cast<int>(l.machine)) + "-" + std::to_string(++count_);
        out << record(order, l.level) << "\n";
        made_[l.machine].insert(order);
      }
      out.close();
      std::filesystem::rename(path + ".tmp", path);
    }
  }
  const std::map<double, std::set<std::string>>& made() const { return made_; }
  size_t total() const {
    size_t n = 0;
    for (const auto& [machine, orders] : made_) n += orders.size();
    return n;
  }

 private:
  std::string folder_;
  int count_ = 0;
  std::map<double, std::set<std::string>> made_;
};

// The records each controller still holds, as its poll row last heard it; none while poll
// cannot be read.
std::map<double, int> records_left(const std::string& data) {
  std::map<double, int> left;
  try {
    vy::table::Session s;
    vy::table::WorkArea& poll = s.use(data + "/poll.dbf", {.readOnly = true});
    for (poll.goTop(); !poll.eof(); poll.skip())
      left[poll.field("machine").asNumber()] = static_cast<int>(poll.field("messleft").asNumber());
  } catch (const std::exception&) {
  }
  return left;
}

int stored_total(const std::string& data) {
  int n = 0;
  for (const Line& l : kLines) n += total(stored_orders(data, l.machine));
  return n;
}

// VyComm's end: its exit status, or -1 when it did not end by itself in time (then killed).
int wait_end(pid_t pid, seconds limit, Feeder* feeder = nullptr) {
  int status = 0;
  const auto deadline = steady_clock::now() + limit;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return -1;
    }
    if (feeder) feeder->make();
    std::this_thread::sleep_for(milliseconds(200));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// What a run told on its standard error (the messages after `from`).
std::string told_since(const DataFolder& d, size_t from) { return d.messages().substr(from); }

// The programs started from here and this test serve and ask for the local service in a
// folder of the test's own.
struct RuntimeFolder {
  vy::test_support::TempDir dir{"vy-run"};
  RuntimeFolder() { ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1); }
  ~RuntimeFolder() { ::unsetenv("XDG_RUNTIME_DIR"); }
};

// Whether the started VyComm comes to serve its local service before it ends; stopped then.
bool comes_up(pid_t pid) {
  const auto deadline = steady_clock::now() + seconds(60);
  while (steady_clock::now() < deadline) {
    if (::waitpid(pid, nullptr, WNOHANG) != 0) return false;  // it ended first
    int error = 0;
    if (vy::localservice::Conversation::open(vy::frame::kServiceName, vy::frame::kServiceTopic, "0", 100, error)) {
      ::kill(pid, SIGTERM);
      return wait_end(pid, minutes(1)) == 0;
    }
    std::this_thread::sleep_for(milliseconds(50));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return false;
}

// The first start of a shift makes its history files (the shift's production file, the day's
// copy of the communication log): with a little more room each time, the disk fills at each
// step of that start. Whatever step it was, the start ends non-zero saying the disk is full,
// and once there is room the next start comes up.
TEST(DiskFull, AStartThatMakesTheShiftsHistoryFilesOnAFullDiskLeavesNothingThatStopsTheNext) {
  SmallDisk disk(64 * 1024);
  ASSERT_TRUE(disk.ok()) << disk.error();
  vy::test_support::TempDir side("vy-diskfull");
  const RuntimeFolder run;
  bool ran_out = true;
  for (int pages = 0; ran_out && pages <= 64; ++pages) {
    DataFolder d(disk.path(), side.path());
    d.ini("[User]\r\nMaster=" + vy::frame::machine_identity() +
          "\r\n[Vy_Comm]\r\nPoll_Interval=1000\r\nPing_Wait=99999\r\nStd_Timeout=500\r\n");
    add_tcp_controller(d.dir(), 1, "127.46.4.1");  // nothing answers there
    ASSERT_TRUE(disk.fill(4096LL * pages));
    const size_t from = d.messages().size();
    const pid_t engine = d.start();
    const int status = wait_end(engine, seconds(20));
    // Room enough for the whole start: it runs (stopped after the time given).
    ran_out = status != -1;
    const std::string told = told_since(d, from);
    if (ran_out) {
      EXPECT_GT(status, 0) << pages << " pages\n" << told;
      EXPECT_NE(told.find("The disk is full"), std::string::npos) << pages << " pages\n" << told;
      EXPECT_EQ(told.find("Error.txt"), std::string::npos) << pages << " pages\n" << told;
    }
    disk.make_room();
    EXPECT_TRUE(comes_up(d.start())) << pages << " pages\n" << told_since(d, from);
  }
  EXPECT_FALSE(ran_out) << "the start never had room enough";
}

TEST(DiskFull, VyCommStopsNonZeroOnAFullDiskAndRunsAgainWithEveryRecordStoredOnce) {
  SmallDisk disk(64 * 1024);
  ASSERT_TRUE(disk.ok()) << disk.error();
  vy::test_support::TempDir side("vy-diskfull");
  DataFolder d(disk.path(), side.path());
  d.ini("[User]\r\nMaster=" + vy::frame::machine_identity() +
        "\r\n[Vy_Comm]\r\nPoll_Interval=1000\r\nPing_Wait=99999\r\nStd_Timeout=1000\r\n");
  std::string plant;
  for (const Line& l : kLines) {
    const std::string ip = "127.46.3." + std::to_string(static_cast<int>(l.machine));
    add_tcp_controller(d.dir(), l.machine, ip);
    char unit[8];
    std::snprintf(unit, sizeof unit, "%02d", static_cast<int>(l.machine));
    char level[8];
    std::snprintf(level, sizeof level, "%.2f", l.level);
    plant += "tcp " + ip + ":4000 unit=" + unit + ",level=" + level + ",feed=" + side.path() + "/feed" +
             std::to_string(static_cast<int>(l.machine)) + "\n";
  }
  {
    vy::table::Session s;
    vy::table::WorkArea& poll = s.use(d.dir() + "/poll.dbf");
    for (poll.goTop(); !poll.eof(); poll.skip())
      for (const Line& l : kLines)
        if (poll.field("machine").asNumber() == l.machine) poll.replace("uart_ver", Value::number(l.level));
  }
  std::ofstream(side.path() + "/plant.txt") << plant;
  SimProcess sim(side.path() + "/plant.txt");
  ASSERT_FALSE(sim.wait_for("ready").empty());
  Feeder feeder(side.path());
  std::mt19937 random(static_cast<unsigned>(std::time(nullptr)));

  // Each stop on a full disk: it says the disk is full, sends no one to an Error.txt that could
  // not be written, and ends non-zero.
  const auto stopped_on_full_disk = [&](int status, size_t from, const char* when) {
    const std::string told = told_since(d, from);
    EXPECT_GT(status, 0) << when << "\n" << told;
    EXPECT_NE(told.find("The disk is full"), std::string::npos) << when << "\n" << told;
    EXPECT_EQ(told.find("#00001 "), std::string::npos) << when << "\n" << told;
    EXPECT_EQ(told.find("Error.txt"), std::string::npos) << when << "\n" << told;
  };

  // Before the first start, which must make the shift's history files, a little room is left.
  ASSERT_TRUE(disk.fill(4096 * std::uniform_int_distribution<int>(2, 24)(random)));
  size_t from = d.messages().size();
  pid_t engine = d.start();
  stopped_on_full_disk(wait_end(engine, minutes(3), &feeder), from, "first start");

  // Room again, then full again at random moments while records flow.
  for (int round = 0; round < 2; ++round) {
    disk.make_room();
    from = d.messages().size();
    engine = d.start();
    // Running again, it stores records once more; the disk fills once a random few are stored.
    const int until = stored_total(d.dir()) + std::uniform_int_distribution<int>(1, 8)(random);
    ASSERT_TRUE(wait_until(
        [&] {
          feeder.make();
          return stored_total(d.dir()) >= until;
        },
        seconds(120)))
        << told_since(d, from);
    ASSERT_TRUE(disk.fill(4096 * std::uniform_int_distribution<int>(0, 8)(random)));
    stopped_on_full_disk(wait_end(engine, minutes(3), &feeder), from, "records flowing");

    // A start while the disk is still full says so.
    ASSERT_TRUE(disk.fill(0));
    from = d.messages().size();
    const int status = wait_end(d.start(), minutes(1));
    const std::string told = told_since(d, from);
    EXPECT_GT(status, 0) << told;
    EXPECT_NE(told.find("#00010 "), std::string::npos) << told;
    EXPECT_EQ(told.find("#00207 "), std::string::npos) << told;
  }

  // Room at last: the run takes every record left and is stopped once all are stored and no
  // controller holds one.
  disk.make_room();
  from = d.messages().size();
  engine = d.start();
  const auto all_taken = [&] {
    if (stored_total(d.dir()) < static_cast<int>(feeder.total())) return false;
    for (const auto& [machine, left] : records_left(d.dir()))
      if (left != 0) return false;
    return true;
  };
  EXPECT_TRUE(wait_until(all_taken, seconds(180))) << told_since(d, from);
  ::kill(engine, SIGTERM);
  EXPECT_EQ(wait_end(engine, minutes(1)), 0) << told_since(d, from);

  EXPECT_GT(feeder.total(), 0u);
  for (const Line& l : kLines) {
    const std::map<std::string, int> stored = stored_orders(d.dir(), l.machine);
    const std::set<std::string>& made = feeder.made().at(l.machine);
    for (const std::string& order : made) {
      const auto it = stored.find(order);
      EXPECT_TRUE(it != stored.end() && it->second == 1)
          << order << " stored " << (it == stored.end() ? 0 : it->second) << " times";
    }
    for (const auto& [order, n] : stored) EXPECT_TRUE(made.count(order)) << order << " was never made";
  }
  sim.stop();
  for (const Line& l : kLines) {
    char unit[8];
    std::snprintf(unit, sizeof unit, "%02d", static_cast<int>(l.machine));
    EXPECT_EQ(sim.wait_for("store " + std::string(unit)), "store " + std::string(unit) + " 0\n");
  }
}

// ---- the nightly pack on a full disk

namespace fs = std::filesystem;
using vy::table::Table;

// Rows the pack has work with: orders and items, some of them deleted.
constexpr int kOrders = 5, kItems = 40, kGone = 4;
constexpr int kLiveItems = kOrders * (kItems - kItems / kGone);

void rows_to_pack(const std::string& dir) {
  auto o = Table::open(dir + "/schedule.dbf", {.exclusive = true});
  auto i = Table::open(dir + "/items.dbf", {.exclusive = true});
  for (int order = 1; order <= kOrders; ++order) {
    o->append({{o->fieldIndex("ORDID"), Value::number(7000 + order)}});
    for (int n = 1; n <= kItems; ++n) {
      const uint32_t r = i->append({{i->fieldIndex("ORDID"), Value::number(7000 + order)},
                                    {i->fieldIndex("ITMID"), Value::number(order * 1000 + n)},
                                    {i->fieldIndex("SEQUENCE"), Value::number(n)}});
      if (n % kGone == 0) i->setDeleted(r, true);
    }
  }
}

// The second of the day the pack falls due at: a few seconds ago, so it is due at once. A pack
// due just before midnight and looked at after it falls due the next night, so in the last
// minutes of a day the test waits for the day to turn.
long due_now() {
  const auto second_of_day = [] {
    const std::time_t t = std::time(nullptr);
    std::tm now{};
    localtime_r(&t, &now);
    return now.tm_hour * 3600L + now.tm_min * 60L + now.tm_sec;
  };
  wait_until([&] { return second_of_day() < 86400 - 150; }, seconds(200));
  return std::max(0L, second_of_day() - 5);
}

// The live rows of `table`; -1 when it cannot be read.
int live_rows(const std::string& table) {
  try {
    auto t = Table::open(table, {.readOnly = true});
    int live = 0;
    std::string rec;
    for (uint32_t r = 1; r <= t->recordCount() && t->read(r, rec); ++r) live += !Table::deleted(rec);
    return live;
  } catch (const std::exception&) {
    return -1;
  }
}

// The rows a table's header counts, read without opening the table: a pack passes over a table
// another program has open, and a test that looked would be that program.
long header_count(const std::string& table) {
  std::ifstream in(table, std::ios::binary);
  unsigned char count[4] = {};
  if (!in.seekg(4) || !in.read(reinterpret_cast<char*>(count), 4)) return -1;
  return count[0] | count[1] << 8 | count[2] << 16 | long(count[3]) << 24;
}

// What is wrong with the folder: a table that does not read whole with its index, a copy a
// pack or an index build left, items lost.
std::string damage(const std::string& dir) {
  std::string wrong;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = vy::text::lower(e.path().filename().string());
    if (name.starts_with("~cv") || name.ends_with(".new") || name.ends_with(".switch")) wrong += name + " left; ";
    if (!name.ends_with(".dbf")) continue;
    try {
      auto t = Table::open(e.path().string(), {});
      std::string rec;
      for (uint32_t r = 1; r <= t->recordCount(); ++r)
        if (!t->read(r, rec)) wrong += name + " row " + std::to_string(r) + " unread; ";
      if (const std::string fault = t->indexFault(); !fault.empty()) wrong += name + ": " + fault + "; ";
    } catch (const std::exception& x) {
      wrong += name + ": " + x.what() + "; ";
    }
  }
  if (const int live = live_rows(dir + "/items.dbf"); live != kLiveItems)
    wrong += std::to_string(live) + " items of " + std::to_string(kLiveItems) + "; ";
  return wrong;
}

// The free room swept 2 kB at a time from none to past what the start and the pack need, in
// bands that run side by side.
constexpr long kStepKb = 2, kBandKb = 48, kSweepKb = 192;

class NightlyPackOnAFullDisk : public ::testing::TestWithParam<long> {};

// VyComm started with its nightly pack due, on a folder with little or no room: at every
// amount of free room it packs and runs on, or ends non-zero saying the disk is full; never
// by a signal, and every table reads with its rows afterwards, no copy left behind. A pack
// the disk stopped is still due, and the next start with room does it.
TEST_P(NightlyPackOnAFullDisk, PacksAndRunsOnOrStopsSayingTheDiskIsFull) {
  SmallDisk disk(16 * 1024);
  ASSERT_TRUE(disk.ok()) << disk.error();
  vy::test_support::TempDir side("vy-diskfull");
  const RuntimeFolder run;
  for (long kb = GetParam(); kb < GetParam() + kBandKb; kb += kStepKb) {
    SCOPED_TRACE(std::to_string(kb) + " kB free");
    disk.make_room();
    DataFolder d(disk.path(), side.path());
    const std::string ini = "[User]\r\nMaster=" + vy::frame::machine_identity() +
                            "\r\n[Vy_Comm]\r\nPoll_Interval=1000\r\nPing_Wait=99999\r\nStd_Timeout=500\r\n"
                            "Files_Packed=FALSE\r\nTimeToPackFiles=";
    d.ini(ini + std::to_string(due_now()) + "\r\n");
    add_tcp_controller(d.dir(), 1, "127.46.5.1");  // nothing answers there
    rows_to_pack(d.dir());
    ASSERT_TRUE(disk.fill(kb * 1024));
    const size_t from = d.messages().size();
    const pid_t engine = d.start();
    int status = -1;
    const auto packed = [&] { return header_count(d.dir() + "/items.dbf") == kLiveItems; };
    const bool ended = wait_until([&] { return ::waitpid(engine, &status, WNOHANG) == engine || packed(); }, seconds(150));
    const bool ran_on = ::waitpid(engine, &status, WNOHANG) == 0;
    if (ran_on) {
      ::kill(engine, SIGTERM);
      status = wait_end(engine, minutes(1));
    } else {
      status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    ASSERT_TRUE(ended) << "neither packed nor stopped\n" << told_since(d, from);
    const std::string told = told_since(d, from);
    std::printf("%ld kB free: %s, exit %d\n", kb, ran_on ? "packed" : "stopped", status);
    EXPECT_TRUE(status >= 0 && status < 128) << "ended by signal " << status - 128 << "\n" << told;
    if (ran_on) {
      // Stopped by the test; or the full disk it ran on into stopped it, saying so.
      EXPECT_TRUE(status == 0 || told.find("#00010 ") != std::string::npos) << told;
    } else {
      EXPECT_GT(status, 0) << told;
      EXPECT_NE(told.find("#00010 "), std::string::npos) << told;
      EXPECT_EQ(told.find("VYCOMM-RETRY"), std::string::npos) << told;
    }
    disk.make_room();
    EXPECT_EQ(damage(d.dir()), "") << told;
    if (kb + kStepKb >= kSweepKb) {
      EXPECT_TRUE(ran_on) << "the sweep ends short of the room the pack needs\n" << told;
    }
    if (packed()) continue;
    // The pack stays due: the next start, with room, does it.
    d.ini(ini + std::to_string(due_now()) + "\r\n");
    const size_t again = d.messages().size();
    const pid_t next = d.start();
    EXPECT_TRUE(wait_until(packed, seconds(150))) << told_since(d, again);
    ::kill(next, SIGTERM);
    EXPECT_EQ(wait_end(next, minutes(1)), 0) << told_since(d, again);
    EXPECT_EQ(damage(d.dir()), "");
  }
}

std::vector<long> pack_bands() {
  std::vector<long> all;
  for (long from = 0; from < kSweepKb; from += kBandKb) all.push_back(from);
  return all;
}

INSTANTIATE_TEST_SUITE_P(EveryFreeRoom, NightlyPackOnAFullDisk, ::testing::ValuesIn(pack_bands()),
                         [](const ::testing::TestParamInfo<long>& band) { return "From" + std::to_string(band.param) + "kB"; });

}  // namespace
