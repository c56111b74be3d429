// A controller that lost its memory gets back everything it held, whatever stops VyComm on
// the way: on the demo's data folder and plant (VyComm hidden, the simulator a process of its
// own), unit 1 reports a memory loss and VyComm is killed at random moments while it sends the
// setups, tools, axes, product codes, tile kerf and lists back, or the link is cut during the
// lists; once it runs on, the controller holds every setup value, tool and list element it
// held before, each once. VY_MEMORY_LOSS_TRIALS sets the number of trials (a longer soak).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <random>

#include "demo_folder.h"
#include "plant_checks.h"

namespace {

using vy::Value;
using vy::e2e::DemoFolder;
using vy::e2e::eventually;
using vy::e2e::slurp;
using namespace std::chrono;

// What a link's controller holds, from the simulator's closing lines: each kind in the
// controller's own order, so an element held twice shows.
using Held = std::map<std::string, std::vector<std::string>>;
Held held(const std::string& output, const std::string& link) {
  Held out;
  // Materials are left out: the temporary ones come back with their orders' next scheduling.
  for (const char* kind : {"setup", "tool", "pcode", "axis", "kerf", "list", "plc", "querymenu"})
    out[kind] = vy::e2e::lines_starting(output, std::string(kind) + " " + link + " ");
  return out;
}

// The controller's `pendsend` in `poll`: what it is still owed.
std::string owed(const std::string& dir, double machine) {
  vy::table::Session s;
  vy::table::WorkArea& poll = s.use(dir + "/poll.dbf", {.readOnly = true});
  for (poll.goTop(); !poll.eof(); poll.skip())
    if (poll.field("machine").asNumber() == machine) return vy::text::trim(poll.field("pendsend").asText());
  return "?";
}

// The lists the simulator showed again since the last memory loss of unit 1.
int lists_back(const std::string& out) {
  const std::string all = slurp(out);
  const size_t lost = all.rfind("memory-lost 01");
  if (lost == std::string::npos) return 0;
  int n = 0;
  for (const char* name : {"downtime codes:", "scrap codes:", "employees:", "custom menu:", "setup libraries:",
                           "tool libraries:", "PLC messages:"})
    n += all.find("screen 01 " + std::string(name), lost) != std::string::npos;
  return n;
}

class MemoryLossCrash : public ::testing::Test {
 protected:
  // The demo with unit 1 quiet (no pieces, no query operator), its link on 127.63.<block>.2
  // and `drops` on it when asked (SIGUSR1 silences it, SIGUSR2 brings it back); off-line
  // controllers probed every tick.
  void make(int block, bool drops) {
    demo_ = std::make_unique<DemoFolder>("127.63." + std::to_string(block) + ".", "");
    ASSERT_TRUE(demo_->made());
    for (const std::string extra : {"trickle=10,", ",unload=DEMO-C1", ",query=20"}) demo_->edit_plant(extra, "");
    if (drops) demo_->edit_plant("unit=01,", "unit=01,drops,");
    // A line a little slow, as a serial one is, so the restores take long enough to be hit.
    demo_->edit_plant(":4000 unit=01,", ":4000 pace=15 unit=01,");
    std::string ini = slurp(demo_->dir() + "/vywin.ini");
    const std::string head = "[Activity Times]\r\n";
    const size_t at = ini.find(head);
    ini = at == std::string::npos ? ini + head + "Check Offline=1\r\n"
                                  : ini.insert(at + head.size(), "Check Offline=1\r\n");
    const size_t poll = ini.find("[Vy_Comm]\r\n");
    if (poll != std::string::npos) ini.insert(poll + 11, "Poll_Interval=1000\r\n");
    std::ofstream(demo_->dir() + "/vywin.ini", std::ios::binary) << ini;
    link_ = "127.63." + std::to_string(block) + ".2:4000";
  }
  std::string out() const { return demo_->dir() + "/controller-sim.out"; }
  // The start blocks VyComm wrote into Error.txt so far.
  int started() const {
    const std::string log = slurp(demo_->dir() + "/Error.txt");
    int n = 0;
    for (size_t at = log.find("Starting "); at != std::string::npos; at = log.find("Starting ", at + 1)) ++n;
    return n;
  }

  // Starts the simulator and VyComm and waits until unit 1's areas are backed up.
  void run_plant() {
    ASSERT_TRUE(demo_->start_simulator());
    demo_->start_vycomm();
    ASSERT_TRUE(eventually([&] {
      return vy::e2e::tools_of(demo_->dir(), 1) >= 6 && rows("ctrlaxis") == 2 && rows("tilekerf") == 2 &&
             rows("ctrlpcde") == 3;
    })) << slurp(demo_->dir() + "/messages.out");
  }
  // Rows of unit 1 whose download is still to come (materials and product codes keep theirs).
  int pending(const std::string& table) const {
    vy::table::Session s;
    vy::table::WorkArea& t = s.use(demo_->dir() + "/" + table + ".dbf", {.readOnly = true});
    int n = 0;
    for (t.goTop(); !t.eof(); t.skip())
      n += !t.isDeleted() && t.field("machine").asNumber() == 1 && !t.field("completed").asLogical();
    return n;
  }
  int rows(const std::string& table) const {
    vy::table::Session s;
    vy::table::WorkArea& t = s.use(demo_->dir() + "/" + table + ".dbf", {.readOnly = true});
    int n = 0;
    for (t.goTop(); !t.eof(); t.skip()) n += !t.isDeleted() && t.field("machine").asNumber() == 1;
    return n;
  }
  // The memory loss, and waits until unit 1 has everything back and is owed nothing.
  bool restored() {
    return eventually(
        [&] {
          return lists_back(out()) == 7 && owed(demo_->dir(), 1).empty() && pending("ctrlmatl") == 0 &&
                 pending("ctrlpcde") == 0;
        },
        240);
  }
  // What is still missing, for a failure's message.
  std::string state() const {
    return "owed \"" + owed(demo_->dir(), 1) + "\", lists shown " + std::to_string(lists_back(out())) +
           " of 7, materials pending " + std::to_string(pending("ctrlmatl")) + ", product codes pending " +
           std::to_string(pending("ctrlpcde")) + "\n";
  }

  std::unique_ptr<DemoFolder> demo_;
  std::string link_;
};

int trials() {
  const char* n = std::getenv("VY_MEMORY_LOSS_TRIALS");
  return n && std::atoi(n) > 0 ? std::atoi(n) : 3;
}

TEST_F(MemoryLossCrash, KillsDuringTheRestoresLeaveTheControllerWithAllItHeldOnce) {
  make(1, false);
  // What the controller holds after a restore that nothing stopped.
  run_plant();
  ASSERT_TRUE(demo_->operate(1, "memory-loss"));
  ASSERT_TRUE(restored()) << state() << slurp(out());
  demo_->stop_vycomm();
  const Held before = held(demo_->stop_simulator(), link_);
  ASSERT_EQ(before.at("setup").size(), 15u);
  ASSERT_EQ(before.at("tool").size(), 6u);
  ASSERT_FALSE(before.at("list").empty());

  const unsigned seed = static_cast<unsigned>(std::time(nullptr));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> moment(0, 1200);
  int kills = 0;
  for (int trial = 0; trial < trials(); ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial) + " seed " + std::to_string(seed));
    run_plant();  // the simulator starts as the plant file says, its lists empty
    ASSERT_TRUE(demo_->operate(1, "memory-loss"));
    ASSERT_TRUE(eventually([&] { return slurp(out()).find("memory-lost 01") != std::string::npos; }));
    // Up to three kills, each at a random moment while the controller is still owed something.
    for (int k = 0; k < 3; ++k) {
      std::this_thread::sleep_for(milliseconds(moment(random)));
      if (owed(demo_->dir(), 1).empty() && lists_back(out()) == 7) break;
      demo_->kill_vycomm();
      ++kills;
      const int starts = started();
      demo_->start_vycomm();
      eventually([&] { return started() > starts; }, 30);
    }
    ASSERT_TRUE(restored()) << state() << slurp(demo_->dir() + "/messages.out");
    demo_->stop_vycomm();
    const Held after = held(demo_->stop_simulator(), link_);
    for (const auto& [kind, lines] : before) EXPECT_EQ(after.at(kind), lines) << kind;
  }
  EXPECT_GE(kills, trials()) << "seed " << seed << ": too few kills fell inside the restores";
  std::printf("memory-loss kill trials: %d, kills inside the restores: %d\n", trials(), kills);
}

TEST_F(MemoryLossCrash, ALinkCutDuringTheListsIsMadeGoodWhenTheControllerIsBack) {
  make(2, true);
  run_plant();
  ASSERT_TRUE(demo_->operate(1, "memory-loss"));
  ASSERT_TRUE(restored()) << slurp(out());
  demo_->stop_vycomm();
  const Held before = held(demo_->stop_simulator(), link_);

  for (int trial = 0; trial < 2; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    run_plant();
    ASSERT_TRUE(demo_->operate(1, "memory-loss"));
    // The link goes while the lists are on their way: after the first of them is back.
    ASSERT_TRUE(eventually([&] { return lists_back(out()) >= 1 + trial; }));
    demo_->signal_simulator(SIGUSR1);
    ASSERT_TRUE(eventually([&] { return !vy::e2e::on_line(demo_->dir(), 1); }, 120));
    demo_->signal_simulator(SIGUSR2);
    ASSERT_TRUE(restored()) << state() << slurp(out());
    demo_->stop_vycomm();
    const Held after = held(demo_->stop_simulator(), link_);
    for (const auto& [kind, lines] : before) EXPECT_EQ(after.at(kind), lines) << kind;
  }
}

}  // namespace
