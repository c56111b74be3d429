// The status poll and link supervision end to end: the real port object and transport library
// against simulated controllers on loopback TCP.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "controller-sim/controller_model.h"
#include "link/port_fixture.h"

namespace vy::link::testing {
namespace {

class StatusPoll : public PortTest {
 protected:
  void SetUp() override {
    ini("[Vy_Comm]\r\nPing_Wait=99999\r\nStd_Timeout=1000\r\n");
    clock.set(systemClock().now());  // the simulated controllers keep the machine's time
  }
  // The controllers on one simulated link at `address`, their rows at their own levels.
  void plant_on(const std::string& address, const std::vector<sim::Controller>& controllers) {
    for (const sim::Controller& c : controllers) plant.add(c);
    plant.attach(sim);
    sim.listen_tcp(address, 4000);
    sim.start();
    commport("Line", address, "", false);
    for (const sim::Controller& c : controllers) unit_on(std::stoi(c.unit), "Line", c.level);
    start();
    engine->comm_run_type = "HIDDEN";
    for (const char* job : {"get_msgs", "check_orders", "get_patterns", "get_setups", "get_tools"})
      jobs.add(job, [this, job](vycomm&, const JobArgs& a) { return ran.push_back(std::string(job) + " " + a[0]), false; });
  }
  size_t sent(const std::string& unit, const std::string& command) {
    size_t n = 0;
    for (const std::string& r : sim.requests()) n += r == unit + command;
    return n;
  }
  size_t listed(const std::string& words) {
    size_t n = 0;
    for (const std::string& line : engine->lstErrors()) n += line.find(words) != std::string::npos;
    return n;
  }
  std::string poll_field(double machine, const std::string& field) {
    table::Session s;
    table::WorkArea& a = s.use(data_ + "/poll.dbf");
    a.setOrder("machine");
    a.seek(Value::number(machine));
    return text::rtrim(a.field(field).asText());
  }
  double machsoff1() {
    table::WorkArea* list = session.find("portlist");
    list->goTop();
    return list->field("machsoff1").asNumber();
  }

  sim::ControllerSim sim;
  sim::Controllers plant;
  std::vector<std::string> ran;
};

TEST_F(StatusPoll, RepliesOfEachLayoutUpdateThePollRow) {
  plant_on("127.0.16.1", {{.unit = "01", .level = 3.29, .order = "SPLIT", .split_status = true},
                          {.unit = "02", .level = 2.5, .order = "TWO"},
                          {.unit = "03", .level = 1.99, .order = "OLD"},
                          {.unit = "04", .level = 3.29, .run_status = "1", .order = "WHOLE"}});
  engine->get_status();
  EXPECT_EQ(unit(1).CurOrder, "SPLIT");
  EXPECT_EQ(text::trim(unit(3).CurOrder), "OLD");
  EXPECT_EQ(poll_field(1, "curorder"), "SPLIT");
  EXPECT_EQ(poll_field(2, "curorder"), "TWO");
  EXPECT_EQ(poll_field(2, "material"), "MAT1");
  EXPECT_EQ(poll_field(3, "curorder"), "OLD");
  EXPECT_EQ(poll_field(4, "status"), "HALTED");
  EXPECT_EQ(poll_field(1, "status"), "RUNNING");
  EXPECT_EQ(sent("01", "?1"), 1u);
  EXPECT_EQ(sent("03", "S"), 1u);
  for (int m = 1; m <= 4; ++m) EXPECT_EQ(unit(m).Err_Count, 0) << m;
  EXPECT_EQ(listed("1022"), 0u);
}

TEST_F(StatusPoll, ASilentControllerGoesOffLineIsProbedAndComesBack) {
  plant_on("127.0.16.2", {{.unit = "01", .level = 3.29, .model = "VY270X", .version = "7.12.03"}});
  unit(1).UART_Ver = 3.10;  // the engine knows an older level: it learns the new one
  plant.change("01", [](sim::Controller& c) { c.silent = true; });
  for (int i = 0; i < 3; ++i) engine->get_status();
  EXPECT_EQ(unit(1).Err_Count, 3);
  EXPECT_EQ(machsoff1(), 0);
  engine->get_status();
  EXPECT_GE(unit(1).Err_Count, engine->Max_Err_Count);
  EXPECT_EQ(machsoff1(), 2) << "bit 1 of machsoff1";
  engine->get_status();
  EXPECT_EQ(poll_field(1, "status"), "OFF LINE");
  EXPECT_EQ(sent("01", "?"), 4u) << "an off-line controller is not asked";

  engine->check_offline_controllers(false, false);
  EXPECT_EQ(sent("01", "M"), 3u) << "three tries, below level 9.99 no second three";
  EXPECT_EQ(poll_field(1, "machstat"), "9");

  plant.change("01", [](sim::Controller& c) { c.silent = false; });
  engine->check_offline_controllers(false, false);
  EXPECT_EQ(unit(1).Err_Count, 0);
  EXPECT_EQ(sent("01", "vX"), 1u);
  EXPECT_EQ(sent("01", "vE03.29"), 1u);
  EXPECT_DOUBLE_EQ(unit(1).UART_Ver, 3.29);
  EXPECT_EQ(unit(1).Model, "VY270X");
  EXPECT_EQ(unit(1).Version, " 7.12.03");
  EXPECT_EQ(poll_field(1, "status"), "HALTED") << "its run state is not known before its status";
  EXPECT_TRUE(unit(1).OrdBack);
  EXPECT_EQ(machsoff1(), 0) << "the good exchange cleared the bit";
  engine->get_status();
  EXPECT_EQ(sent("01", "?0"), 1u);
  EXPECT_EQ(poll_field(1, "status"), "RUNNING");
}

TEST_F(StatusPoll, InsideATickTheProbeKeepsToOnePollIntervalAndGoesOnWhereItStopped) {
  plant_on("127.37.0.1", {{.unit = "01", .level = 3.29}, {.unit = "02", .level = 3.29}});
  plant.change("01", [](sim::Controller& c) { c.silent = true; });
  engine->take_machine_offline(1, false);
  engine->take_machine_offline(2, false);
  engine->Poll_Interval = 1000;  // shorter than one silent controller's probe

  engine->InStatusTimer = true;
  engine->check_offline_controllers(true, false);
  EXPECT_EQ(sent("01", "M"), 3u);
  EXPECT_EQ(sent("02", "M"), 0u) << "the next probe would not fit the interval";
  EXPECT_TRUE(engine->probe_unfinished());
  // The next tick goes on with it, though the probe is not due.
  engine->InStatusTimer = false;
  engine->window.cmdckoffline_enabled = true;
  engine->One_Minute_Val = engine->now_minutes() + 10;
  engine->tick();
  EXPECT_EQ(sent("01", "M"), 3u) << "the pass goes on with the next controller";
  EXPECT_EQ(sent("02", "M"), 1u);
  EXPECT_EQ(unit(2).Err_Count, 0);
  EXPECT_FALSE(engine->probe_unfinished());

  // From the button (outside a tick) the pass runs whole.
  engine->InStatusTimer = false;
  engine->take_machine_offline(2, false);
  engine->check_offline_controllers(true, false);
  EXPECT_EQ(sent("01", "M"), 6u);
  EXPECT_EQ(sent("02", "M"), 2u);
  EXPECT_EQ(unit(2).Err_Count, 0);
  EXPECT_FALSE(engine->probe_unfinished());
}

TEST_F(StatusPoll, ThreeAndAHalfStaysOnLineTheNextTimeOutTakesItOffWithItsBit) {
  plant_on("127.0.16.7", {{.unit = "01", .level = 3.29}, {.unit = "02", .level = 3.29}});
  sim.set_fault(sim::Fault::no_answer);
  for (int i = 0; i < 2; ++i) engine->get_status();
  sim.set_fault(sim::Fault::bad_checksum);
  for (int i = 0; i < 3; ++i) engine->get_status();
  EXPECT_DOUBLE_EQ(unit(1).Err_Count, 3.5);
  EXPECT_EQ(machsoff1(), 0);
  EXPECT_EQ(poll_field(1, "status"), "HALTED");
  sim.set_fault(sim::Fault::no_answer);
  engine->get_status();
  EXPECT_GE(unit(1).Err_Count, engine->Max_Err_Count);
  EXPECT_EQ(machsoff1(), 2 + 4);
  engine->get_status();
  EXPECT_EQ(poll_field(2, "status"), "OFF LINE");
}

TEST_F(StatusPoll, OwnCommandEchoedShows10214AtMostEvery300SecondsAndEndsThePass) {
  plant_on("127.0.16.3", {{.unit = "01", .level = 3.29, .echo_own_command = true}, {.unit = "02", .level = 3.29}});
  engine->get_status();
  EXPECT_EQ(listed("10214"), 1u);
  EXPECT_EQ(sent("02", "?0"), 0u) << "the pass ended";
  DateTime later = clock.now();
  later.ms += 299 * 1000;
  clock.set(later);
  engine->get_status();
  EXPECT_EQ(listed("10214"), 1u);
  later.ms += 2 * 1000;
  clock.set(later);
  engine->get_status();
  EXPECT_EQ(listed("10214"), 2u);
  EXPECT_LT(unit(1).Err_Count, engine->Max_Err_Count) << "a wiring fault is not the controller's";
}

TEST_F(StatusPoll, BadDateAndLowerCaseBackupTakeTheControllerOffLine) {
  plant_on("127.0.16.4", {{.unit = "01", .level = 3.29, .bad_date = true},
                          {.unit = "02", .level = 2.5, .backup = 0xAA, .lower_backup = true},
                          {.unit = "03", .level = 2.5, .wrong_dollars = true}});
  engine->get_status();
  EXPECT_EQ(listed("10220"), 1u);
  EXPECT_EQ(listed("10221"), 1u);
  EXPECT_EQ(plant.clock_sets("01"), 1) << "a bad date sets the clock first";
  for (int m = 1; m <= 3; ++m) EXPECT_GE(unit(m).Err_Count, engine->Max_Err_Count) << m;
  EXPECT_EQ(machsoff1(), 2 + 4 + 8);
}

TEST_F(StatusPoll, ALastRecordWithABadDateTakesTheControllerOffLineAfterTheUpload) {
  plant_on("127.0.16.200", {{.unit = "01", .level = 3.29, .records = 1}, {.unit = "02", .level = 3.29, .records = 1}});
  // The upload of unit 01 ends on a record with a bad date, that of unit 02 on a good one.
  jobs.add("get_msgs", [this](vycomm& e, const JobArgs& a) {
    ran.push_back("get_msgs " + a[0]);
    e.poll_row(std::atof(a[0].c_str()))->BadDate = a[0] == "1";
    return true;
  });
  engine->get_status();
  EXPECT_EQ(ran, (std::vector<std::string>{"get_msgs 1", "get_msgs 2"}));
  EXPECT_EQ(listed("10220"), 0u) << "the status dates were good";
  EXPECT_GE(unit(1).Err_Count, engine->Max_Err_Count);
  EXPECT_LT(unit(2).Err_Count, engine->Max_Err_Count);
  EXPECT_EQ(machsoff1(), 2);
}

TEST_F(StatusPoll, TheClockIsSetOnlyBeyondTheTolerance) {
  plant_on("127.0.16.5", {{.unit = "01", .level = 3.29, .drift_seconds = 100}, {.unit = "02", .level = 3.29, .drift_seconds = -200}});
  engine->get_status();
  EXPECT_EQ(plant.clock_sets("01"), 0);
  EXPECT_EQ(plant.clock_sets("02"), 1);
  EXPECT_TRUE(unit(2).timechg);
  EXPECT_LT(unit(2).Err_Count, engine->Max_Err_Count);
}

TEST_F(StatusPoll, Backup0ASetsSetupAndPatternUploadsWhichWaitForRecords) {
  plant_on("127.0.16.6", {{.unit = "01", .level = 2.5, .records = 2, .backup = 0x0A}});
  engine->get_status();
  EXPECT_TRUE(unit(1).SetBack);
  EXPECT_TRUE(unit(1).PatBack);
  EXPECT_EQ(ran, std::vector<std::string>{"get_msgs 1"}) << "uploads wait while records wait";
  plant.change("01", [](sim::Controller& c) { c.records = 0; });
  ran.clear();
  engine->get_status();
  // The first reply changed the order (OrdBack); the poll array asked for the tools.
  EXPECT_EQ(ran, (std::vector<std::string>{"check_orders 1", "get_patterns 1", "get_setups 1", "get_tools 1"}));
  EXPECT_FALSE(unit(1).SetBack);
  EXPECT_FALSE(unit(1).PatBack);
}

// One simulator process serves a plant: two TCP links and a pseudo-terminal with the line's echo.
TEST_F(StatusPoll, OneSimulatorProcessServesAPlantOverTcpAndAPseudoTerminal) {
  std::ofstream(data_ + "/plant.txt") << "tcp 127.0.16.20:4000 unit=01,level=3.29,order=TCP1\n"
                                      << "tcp 127.0.16.21:4000 unit=02,level=2.50,order=TCP2,drops\n"
                                      << "pty COM9 echo unit=03,level=1.99,order=SERIAL3\n";
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    execl(VY_BINARY_DIR "/tools/controller-sim/controller-sim", "controller-sim", "--plant",
          (data_ + "/plant.txt").c_str(), nullptr);
    _exit(127);
  }
  close(out[1]);
  std::string said;
  for (char c; said.find("ready\n") == std::string::npos && ::read(out[0], &c, 1) == 1;) said += c;
  close(out[0]);
  const size_t at = said.find("pty COM9 ");
  ASSERT_NE(at, std::string::npos) << said;
  map_serial("COM9", said.substr(at + 9, said.find('\n', at) - at - 9));
  commport("Tcp1", "127.0.16.20", "", false);
  commport("Tcp2", "127.0.16.21", "", false);
  commport("Serial", "", "COM9", true, true);
  unit_on(1, "Tcp1", 3.29);
  unit_on(2, "Tcp2", 2.5);
  unit_on(3, "Serial", 1.99);
  start();
  engine->comm_run_type = "HIDDEN";
  engine->get_status();
  EXPECT_EQ(poll_field(1, "curorder"), "TCP1");
  EXPECT_EQ(poll_field(2, "curorder"), "TCP2");
  EXPECT_EQ(poll_field(3, "curorder"), "SERIAL3");
  kill(child, SIGUSR1);  // unit 2 falls silent
  usleep(100 * 1000);
  engine->get_status();
  EXPECT_EQ(unit(2).Err_Count, 1);
  EXPECT_EQ(unit(1).Err_Count, 0);
  EXPECT_EQ(unit(3).Err_Count, 0);
  kill(child, SIGUSR2);
  usleep(100 * 1000);
  engine->get_status();
  EXPECT_EQ(unit(2).Err_Count, 0);
  kill(child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace vy::link::testing
