// Orders through the running VyComm and a simulated controller process: the plant's print
// add-in of done work runs once per item, bundle or order done, with the order id, the item
// id, the level and the machine; a row added to an order the controller holds with one entry,
// or that entry's cut-off row, reaches the controller and its flags clear.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>

#include "demo_folder.h"
#include "plant_checks.h"
#include "sim_process.h"
#include "vycomm_fixture.h"

namespace {

using namespace vy::e2e;
using vy::Value;

Value N(double n) { return Value::number(n); }
Value S(const std::string& s) { return Value::text(s); }
Value L(bool b) { return Value::logical(b); }

// Machine 1 at level 3.29 on its own TCP link, served by a simulator process whose line takes
// `settings` after the unit and level; VyComm polls it every second and runs the schedule job
// at every poll.
class OneLine {
 public:
  OneLine(const std::string& ip, const std::string& settings) {
    data.ini("[User]\r\nMaster=" + vy::frame::machine_identity() +
             "\r\n[Vy_Comm]\r\nPoll_Interval=1000\r\nPing_Wait=99999\r\nStd_Timeout=1000\r\n"
             "[Activity Times]\r\nSchedule=1\r\n");
    add_tcp_controller(data.dir(), 1, ip);
    vy::table::Session s;
    s.use(data.dir() + "/machine.dbf").append({{"machine", N(1)}, {"pcode", S("PANEL")}});
    std::ofstream(data.dir() + "/plant.txt") << "tcp " << ip << ":4000 unit=01,level=3.29" << settings << "\n";
  }
  ~OneLine() { stop(vycomm_); }  // the simulator stops itself
  bool start() {
    sim = std::make_unique<SimProcess>(data.dir() + "/plant.txt");
    if (sim->wait_for("ready").empty()) return false;
    vycomm_ = data.start();
    return true;
  }
  // The simulator's last words: its order memory, "item NAME FRAME" an entry.
  std::vector<std::string> stop_all() {
    stop(vycomm_);
    vycomm_ = -1;
    sim->stop();
    return sim->rest();
  }
  // An order as the scheduler leaves it (SENDING, action "A"), product code PANEL.
  void order(double ordid, const std::string& name) {
    vy::table::Session s;
    s.use(data.dir() + "/schedule.dbf")
        .append({{"ordid", N(ordid)}, {"order", S(name)}, {"material", S("GALV26")}, {"pcode", S("PANEL")},
                 {"machine", N(1)}, {"sequence", N(1)}, {"status", S("SENDING")}, {"action", S("A")},
                 {"completed", L(false)}, {"footage", N(40)}});
  }
  // An item row of the order; `action` "A" as the scheduler leaves it, "*" as a program that
  // adds a row to an order already placed writes it.
  void item(double ordid, double sequence, double bundle, const std::string& action = "A") {
    vy::table::Session s;
    s.use(data.dir() + "/items.dbf")
        .append({{"ordid", N(ordid)}, {"itmid", N(ordid * 100 + sequence)}, {"sequence", N(sequence)},
                 {"bundle", N(bundle)}, {"qty", N(1)}, {"length", N(100 + sequence)}, {"action", S(action)},
                 {"completed", L(action != "A")}});
  }
  // The item rows' action and their sent and cut-off flags, "action/completed/transerr" a row
  // in sequence.
  std::vector<std::string> flags(double ordid) const {
    return reading([&] {
      std::vector<std::string> out;
      vy::table::Session s;
      vy::table::WorkArea& items = s.use(data.dir() + "/items.dbf", {.readOnly = true});
      for (items.goTop(); !items.eof(); items.skip())
        if (items.field("ordid").asNumber() == ordid)
          out.push_back(vy::text::trim(items.field("action").asText()) + "/" +
                        (items.field("completed").asLogical() ? "T" : "F") + "/" +
                        (items.field("transerr").asLogical() ? "T" : "F"));
      return out;
    });
  }
  void set_item(double itmid, const std::vector<std::pair<std::string, Value>>& values) {
    reading([&] {
      vy::table::Session s;
      vy::table::WorkArea& items = s.use(data.dir() + "/items.dbf");
      for (items.goTop(); !items.eof(); items.skip())
        if (items.field("itmid").asNumber() == itmid) items.replace(values);
      return 0;
    });
  }

  DataFolder data;
  std::unique_ptr<SimProcess> sim;

 private:
  pid_t vycomm_ = -1;
};

// The add-in of done work as the plant sets it up in win_print.ini: a program of the data
// folder that logs its arguments, with its two report formats, at `level`.
void done_addin(const std::string& dir, const std::string& level) {
  const std::string program = dir + "/donelog";
  std::ofstream(program) << "#!/bin/sh\necho \"$*\" >> " << dir << "/done.log\n";
  ::chmod(program.c_str(), 0755);
  for (const char* f : {"/done1.frx", "/done2.frx"}) std::ofstream(dir + f) << "report";
  std::ofstream(dir + "/win_print.ini") << "[PrintDoneOrders]\r\nReport File=donelog\r\nReport Format1=done1.frx\r\n"
                                           "Report Format2=done2.frx\r\nDone Level="
                                        << level << "\r\n";
}

struct DoneCase {
  std::string name, level;
  std::string expected;  // the add-in's log
};

class DoneAddin : public ::testing::TestWithParam<std::pair<int, DoneCase>> {};

// One order of two items of one bundle, one piece each, made by the controller a piece a second.
TEST_P(DoneAddin, RunsOnceForEachPieceOfWorkDoneAtItsLevel) {
  const auto& [n, c] = GetParam();
  OneLine line("127.80.2." + std::to_string(n), ",trickle=1");
  done_addin(line.data.dir(), c.level);
  line.order(7001, "DONE-1");
  line.item(7001, 1, 1);
  line.item(7001, 2, 1);
  ASSERT_TRUE(line.start());
  const std::string log = line.data.dir() + "/done.log";
  EXPECT_TRUE(eventually([&] { return slurp(log) == c.expected; }, 120))
      << slurp(log) << line.data.messages();
  line.stop_all();
  EXPECT_EQ(slurp(log), c.expected) << "nothing more after the order is done";
}

INSTANTIATE_TEST_SUITE_P(
    Levels, DoneAddin,
    ::testing::Values(std::pair{1, DoneCase{"Item", "Item", "7001 700101 ITEM 1\n7001 700102 ITEM 1\n"}},
                      std::pair{2, DoneCase{"NoLevel", "", "7001 700101 ITEM 1\n7001 700102 ITEM 1\n"}},
                      std::pair{3, DoneCase{"Bundle", "BUNDLE", "7001 700102 BUNDLE 1\n"}},
                      std::pair{4, DoneCase{"Order", "order", "7001 700102 ORDER 1\n"}}),
    [](const auto& p) { return p.param.second.name; });

// The entries the simulator held at its end for the order `name`.
std::vector<std::string> entries(const std::vector<std::string>& output, const std::string& name) {
  std::vector<std::string> out;
  for (const std::string& line : output)
    if (line.starts_with("item " + name + " ")) out.push_back(line.substr(6 + name.size()));
  return out;
}

TEST(OneEntryOrder, ARowAddedWhileVyCommRunsReachesTheController) {
  OneLine line("127.80.3.1", "");
  line.order(7101, "ONE-1");
  line.item(7101, 1, 1);
  ASSERT_TRUE(line.start());
  ASSERT_TRUE(eventually([&] { return line.flags(7101) == std::vector<std::string>{"A/T/F"}; }, 120))
      << line.data.messages();
  line.item(7101, 2, 2, "*");
  EXPECT_TRUE(eventually([&] { return line.flags(7101) == std::vector<std::string>{"A/T/F", "A/T/F"}; }, 120))
      << line.data.messages();
  const auto held = entries(line.stop_all(), "ONE-1");
  ASSERT_EQ(held.size(), 2u);
  EXPECT_TRUE(held[0].starts_with("1$1$1.0100000E+02$")) << held[0];
  EXPECT_TRUE(held[1].starts_with("2$1$1.0200000E+02$")) << held[1];
}

TEST(OneEntryOrder, ItsCutOffRowIsSettledWithoutADuplicate) {
  OneLine line("127.80.3.2", "");
  line.order(7102, "ONE-2");
  line.item(7102, 1, 1);
  ASSERT_TRUE(line.start());
  ASSERT_TRUE(eventually([&] { return line.flags(7102) == std::vector<std::string>{"A/T/F"}; }, 120))
      << line.data.messages();
  // As a link lost on the create's reply leaves it, the next pass to settle it.
  line.set_item(710201, {{"completed", L(false)}, {"transerr", L(true)}, {"address", S("")}});
  EXPECT_TRUE(eventually([&] { return line.flags(7102) == std::vector<std::string>{"A/T/F"}; }, 120))
      << line.data.messages();
  EXPECT_EQ(entries(line.stop_all(), "ONE-2").size(), 1u);
}

}  // namespace
