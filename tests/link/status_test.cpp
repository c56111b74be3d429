// The status poll and link supervision end to end: the real port object and transport library
// against simulated controllers on loopback TCP.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "controller-sim/controller_model.h"
#include "link/port_fixture.h"
#include "support/freeport.h"

namespace vy::link::testing {
namespace {

// Keeps one simulated link and the plant of controllers behind it. Tests change the plant or the
// link while the engine is running and read the effect from the poll rows, the message list and
// the requests that the simulator received.
class StatusPoll : public PortTest {
 protected:
  void SetUp() override {
    // The one-second time-out bounds what a silent controller costs: three tries take about three
    // seconds.
    ini("[Vy_Comm]\r\nPing_Wait=99999\r\nStd_Timeout=1000\r\n");
    clock.set(systemClock().now());  // the simulated controllers keep the machine's time
  }
  // The controllers on one simulated link at `address`, their rows at their own levels.
  void plant_on(const std::string& address, const std::vector<sim::Controller>& controllers) {
    // The order matters: the controllers have to answer before the engine starts, and the port and
    // machine rows have to be in the tables by then, since start() comes after them.
    for (const sim::Controller& c : controllers) plant.add(c);
    plant.attach(sim);
    vy::test_support::serve_tcp(sim, address);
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
    // The whole request is compared, so "?" does not count "?0" or "?1". sent("01", "?0") looks
    // for exactly "01?0".
    for (const std::string& r : sim.requests()) n += r == unit + command;
    return n;
  }
  size_t listed(const std::string& words) {
    size_t n = 0;
    // Part of a line is enough: "1022" finds 10220 and 10221 alike, so one check can rule out
    // both.
    for (const std::string& line : engine->lstErrors()) n += line.find(words) != std::string::npos;
    return n;
  }
  std::string poll_field(double machine, const std::string& field) {
    table::Session s;
    table::WorkArea& a = s.use(data_ + "/poll.dbf");
    // The seek goes by machine number and needs this order. The separate session reads what was
    // written to the file, not the engine's poll array.
    a.setOrder("machine");
    a.seek(Value::number(machine));
    return text::rtrim(a.field(field).asText());
  }
  double machsoff1() {
    // The engine's own session has the port list open, so its area is used here. Machine m has the
    // bit of value 2^m: 2 for machine 1, 4 for machine 2, 8 for machine 3.
    table::WorkArea* list = session.find("portlist");
    list->goTop();
    return list->field("machsoff1").asNumber();
  }

  sim::ControllerSim sim;
  sim::Controllers plant;
  std::vector<std::string> ran;
};

TEST_F(StatusPoll, RepliesOfEachLayoutUpdateThePollRow) {
  // The level decides the request: 3.29 is asked with "?0", 2.5 with "?" and 1.99 with "S". A
  // split status needs "?1" as well, which unit 01 alone is expected to receive.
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
  // At 3.10 the status request is plain "?", at 3.29 it is "?0". The request sent after the
  // controller's return therefore shows whether the new level was learned.
  unit(1).UART_Ver = 3.10;  // the engine knows an older level: it learns the new one
  plant.change("01", [](sim::Controller& c) { c.silent = true; });
  // Each time-out adds 1. After three the controller is still on line with its bit clear; the
  // fourth takes it off, and the fifth pass sends nothing, so four requests are counted.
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
  // One answered probe is enough to bring it back. The queries for version and level follow in the
  // same call and fill the row before its next status.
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
  // A silent controller takes three tries of 1000 ms, about 3000 ms, so unit 01 alone uses up the
  // interval and unit 02 is left for later.
  engine->Poll_Interval = 1000;  // shorter than one silent controller's probe

  // Set by hand to stand for a running tick. This flag is what holds the probe to the interval;
  // from the button, with the flag down, the same interval does not cut the pass short.
  engine->InStatusTimer = true;
  engine->check_offline_controllers(true, false);
  EXPECT_EQ(sent("01", "M"), 3u);
  EXPECT_EQ(sent("02", "M"), 0u) << "the next probe would not fit the interval";
  EXPECT_TRUE(engine->probe_unfinished());
  // The next tick goes on with it, though the probe is not due.
  engine->InStatusTimer = false;
  engine->window.cmdckoffline_enabled = true;
  // The next probe is put ten minutes ahead, so this tick has no reason to probe other than the
  // unfinished pass.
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
  // The count of unit 01 goes from 3 to 6 and that of unit 02 from 1 to 2: this pass starts at the
  // first controller and goes through to the last.
  EXPECT_EQ(sent("01", "M"), 6u);
  EXPECT_EQ(sent("02", "M"), 2u);
  EXPECT_EQ(unit(2).Err_Count, 0);
  EXPECT_FALSE(engine->probe_unfinished());
}

TEST_F(StatusPoll, ThreeAndAHalfStaysOnLineTheNextTimeOutTakesItOffWithItsBit) {
  plant_on("127.0.16.7", {{.unit = "01", .level = 3.29}, {.unit = "02", .level = 3.29}});
  // The fault belongs to the link, so both controllers fail alike. Two time-outs count 1 each and
  // three bad checksums a half each: 2 + 1.5 = 3.5.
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
  // The bits of machines 1 and 2 are set together, 2 + 4 = 6. The poll rows get OFF LINE in the
  // pass after this one.
  EXPECT_EQ(machsoff1(), 2 + 4);
  engine->get_status();
  EXPECT_EQ(poll_field(2, "status"), "OFF LINE");
}

TEST_F(StatusPoll, OwnCommandEchoedShows10214AtMostEvery300SecondsAndEndsThePass) {
  plant_on("127.0.16.3", {{.unit = "01", .level = 3.29, .echo_own_command = true}, {.unit = "02", .level = 3.29}});
  engine->get_status();
  EXPECT_EQ(listed("10214"), 1u);
  // Unit 02 is sound but behind the same link. Once a controller's own command comes back, the
  // rest of the pass is left out.
  EXPECT_EQ(sent("02", "?0"), 0u) << "the pass ended";
  DateTime later = clock.now();
  // The message came at 0 seconds. At 299 it is still held back; two seconds more make 301, and it
  // is shown again.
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
  // 0xAA is written with letters in hexadecimal, so lower case makes a visible difference; a value
  // of digits alone would look the same. All three controllers go off line in a single pass,
  // without four errors being counted up.
  plant_on("127.0.16.4", {{.unit = "01", .level = 3.29, .bad_date = true},
                          {.unit = "02", .level = 2.5, .backup = 0xAA, .lower_backup = true},
                          {.unit = "03", .level = 2.5, .wrong_dollars = true}});
  engine->get_status();
  EXPECT_EQ(listed("10220"), 1u);
  EXPECT_EQ(listed("10221"), 1u);
  EXPECT_EQ(plant.clock_sets("01"), 1) << "a bad date sets the clock first";
  for (int m = 1; m <= 3; ++m) EXPECT_GE(unit(m).Err_Count, engine->Max_Err_Count) << m;
  // One bit for each of the three machines: 2 + 4 + 8 = 14.
  EXPECT_EQ(machsoff1(), 2 + 4 + 8);
}

TEST_F(StatusPoll, ALastRecordWithABadDateLeavesAWellFormedControllerOnLine) {
  // A waiting record makes the poll call get_msgs, and that job is where the bad date comes from
  // in this test.
  plant_on("127.0.16.200", {{.unit = "01", .level = 3.29, .records = 1}, {.unit = "02", .level = 3.29, .records = 1}});
  // The upload of unit 01 ends on a record with a bad date, that of unit 02 on a good one.
  jobs.add("get_msgs", [this](vycomm& e, const JobArgs& a) {
    ran.push_back("get_msgs " + a[0]);
    // The upload leaves BadDate set in the poll row of unit 01 after its status was found good.
    // The poll must not take this late flag for a bad status date and put the controller off line.
    e.poll_row(std::atof(a[0].c_str()))->BadDate = a[0] == "1";
    return true;
  });
  engine->get_status();
  EXPECT_EQ(ran, (std::vector<std::string>{"get_msgs 1", "get_msgs 2"}));
  EXPECT_EQ(listed("10220"), 0u) << "the status dates were good";
  for (int m = 1; m <= 2; ++m) EXPECT_LT(unit(m).Err_Count, engine->Max_Err_Count) << m;
  EXPECT_EQ(machsoff1(), 0);
}

TEST_F(StatusPoll, TheClockIsSetOnlyBeyondTheTolerance) {
  // The tolerance lies between the two drifts: 100 seconds ahead is left alone, 200 seconds behind
  // is corrected. Setting the clock is no error and does not count against the controller.
  plant_on("127.0.16.5", {{.unit = "01", .level = 3.29, .drift_seconds = 100}, {.unit = "02", .level = 3.29, .drift_seconds = -200}});
  engine->get_status();
  EXPECT_EQ(plant.clock_sets("01"), 0);
  EXPECT_EQ(plant.clock_sets("02"), 1);
  EXPECT_TRUE(unit(2).timechg);
  EXPECT_LT(unit(2).Err_Count, engine->Max_Err_Count);
}

TEST_F(StatusPoll, Backup0ASetsSetupAndPatternUploadsWhichWaitForRecords) {
  plant_on("127.0.16.6", {{.unit = "01", .level = 2.5, .records = 2, .backup = 0x0A}});
  // Two records wait, so this pass runs get_msgs and just remembers the uploads in their flags.
  // The next pass finds no records and works them off.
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

// The customer firmware names its material by gauge, colour and width: the poll row takes the
// material table's name for them, or none.
TEST_F(StatusPoll, TheFirmwareMaterialIsNamedFromTheMaterialTable) {
  // Gauge, colour and width all have to match. BLUE22 differs in colour and RED22-48 in width,
  // which leaves RED22-42.
  row("material", {{"material", Value::text("BLUE22")}, {"gauge", Value::number(22)}, {"color", Value::text("BLUE")},
                   {"width", Value::number(42)}});
  row("material", {{"material", Value::text("RED22-42")}, {"gauge", Value::number(22)},
                   {"color", Value::text("RED")}, {"width", Value::number(42)}});
  row("material", {{"material", Value::text("RED22-48")}, {"gauge", Value::number(22)},
                   {"color", Value::text("RED")}, {"width", Value::number(48)}});
  plant_on("127.34.0.4", {{.unit = "01", .level = 1.11}});
  engine->get_status();
  EXPECT_EQ(poll_field(1, "material"), "RED22-42");
  EXPECT_EQ(engine->kelm_material(26, "GALV", 41.5), "") << "no row: no name";
}

// The status shift walk over a calendar of three eight-hour shifts from midnight (the
// calendar's own job stands in, so the walk alone is tested); `gap` leaves every window empty.
class ShiftWalk : public StatusPoll {
 protected:
  void calendar(bool gap) {
    jobs.add("updatestatustime", [this, gap](vycomm& e, const JobArgs& a) {
      ran.push_back("updatestatustime " + a[1] + " " + a[2]);
      // The row counts from 1 and aShiftTime from 0, hence the row - 1 below. A shift of 0 or an
      // empty one is taken as the first.
      const int row = std::atoi(a[0].c_str()), shift = std::max(1, std::atoi(a[1].c_str()));
      // The date comes as MM/DD/YYYY: the year starts at position 6, the month at 0 and the day at
      // 3.
      const Date d = Date::fromYmd(std::atoi(a[2].substr(6, 4).c_str()), std::atoi(a[2].substr(0, 2).c_str()),
                                   std::atoi(a[2].substr(3, 2).c_str()));
      const int hour = 3600 * 1000;
      ShiftTime& w = e.aShiftTime.at(static_cast<size_t>(row - 1));
      // Times are milliseconds from midnight. Shift 2 starts at 1 * 8 hours = 28,800,000 and ends
      // at 57,600,000; shift 3 ends at 0 of the following day, since a day has no time of 24:00.
      w.PStartStatus = gap ? DateTime{} : DateTime{d.jd, (shift - 1) * 8 * hour};
      w.PEndStatus = gap ? DateTime{} : DateTime{d.jd + (shift == 3), shift == 3 ? 0 : shift * 8 * hour};
      return true;
    });
    for (const char* job : {"sendautomessage", "clear_shift_total"})
      jobs.add(job, [this, job](vycomm&, const JobArgs& a) { return ran.push_back(std::string(job) + " " + a[0]), true; });
  }
  std::vector<std::string> errors() {
    table::Session s;
    std::vector<std::string> rows;
    table::WorkArea& e = s.use(data_ + "/error.dbf");
    for (e.goTop(); !e.eof(); e.skip()) rows.push_back(text::trim(e.field("error").asText()));
    return rows;
  }
  Date today() const { return Date{clock.now().jd}; }
  long walked() const {
    // The walk asks the calendar for one window after another, so the number of these calls is the
    // number of windows it looked at.
    return std::count_if(ran.begin(), ran.end(), [](const std::string& r) { return r.starts_with("updatestatustime"); });
  }
};

TEST_F(ShiftWalk, ShiftThreeOfTwoDaysAgoWalksToTheShiftOfNow) {
  plant_on("127.34.0.2", {{.unit = "01", .level = 3.29}});
  calendar(false);
  unit(1).Shift = "3";
  // The old shift ended at midnight before yesterday, so the walk has to cross a change of date
  // twice: into yesterday and into today.
  unit(1).Shft_Date = Date{today().jd - 2};
  unit(1).ClrShift = true;
  engine->get_status();
  // The division drops the remainder: at 10:00, 36,000,000 / 28,800,000 gives 1, and adding 1
  // makes shift 2. The walk is then expected to make 3 + 2 = 5 calendar calls.
  const std::string now_shift = std::to_string(clock.now().ms / (8 * 3600 * 1000) + 1);
  EXPECT_EQ(unit(1).Shift, now_shift);
  EXPECT_EQ(unit(1).Shft_Date.jd, today().jd);
  EXPECT_EQ(poll_field(1, "shift"), now_shift);
  {
    table::Session s;
    table::WorkArea& a = s.use(data_ + "/poll.dbf");
    a.setOrder("machine");
    ASSERT_TRUE(a.seek(Value::number(1)));
    EXPECT_EQ(a.field("shft_date").asDate().jd, today().jd);
  }
  // Several shifts went by, but the message is sent and the totals are cleared once for the whole
  // walk.
  EXPECT_EQ(std::count(ran.begin(), ran.end(), "sendautomessage 1"), 1);
  EXPECT_EQ(std::count(ran.begin(), ran.end(), "clear_shift_total 1"), 1);
  EXPECT_EQ(walked(), 3 + std::atoi(now_shift.c_str()))
      << "yesterday's three shifts, today's up to now, and today's first";
  EXPECT_TRUE(errors().empty());

  // Inside its window now: the next poll walks nothing and sends nothing.
  ran.clear();
  engine->get_status();
  EXPECT_EQ(walked(), 0);
  EXPECT_EQ(std::count(ran.begin(), ran.end(), "sendautomessage 1"), 0);
}

TEST_F(ShiftWalk, ACalendarThatNeverHoldsThePresentEndsWithTheStatusDateRows) {
  plant_on("127.34.0.3", {{.unit = "01", .level = 3.29}});
  // Every window is empty, so no step of the walk can reach the present. It has to give up by
  // itself, or the poll would not return.
  calendar(true);
  unit(1).Shift = "2";
  unit(1).Shft_Date = Date{today().jd - 1};
  engine->get_status();
  // Giving up leaves two error rows, shift "0" and the old date. The message for the shift change
  // is sent all the same.
  EXPECT_EQ(errors(), (std::vector<std::string>{"STATUS DATE ERR 1", "STATUS DATE ERR 2"}));
  EXPECT_EQ(unit(1).Shift, "0");
  EXPECT_EQ(unit(1).Shft_Date.jd, today().jd - 1) << "back to its old shift date";
  EXPECT_EQ(poll_field(1, "shift"), "0");
  EXPECT_EQ(std::count(ran.begin(), ran.end(), "sendautomessage 1"), 1);
  EXPECT_LT(unit(1).Err_Count, engine->Max_Err_Count) << "a calendar fault is not the controller's";
}

// A download or upload whose job is not there leaves its flag set, so the work is still asked
// for once the job exists; a registered one clears it.
TEST_F(StatusPoll, AStepWithoutItsJobLeavesItsFlagSet) {
  // Backup 0: every data area changed, at a level and model where each one counts.
  plant_on("127.34.0.1", {{.unit = "01", .level = 3.29, .model = "VY270X", .backup = 0x0000}});
  // plant_on registered these four, so they are taken out again to leave the poll without a job
  // for them.
  for (const char* job : {"check_orders", "get_patterns", "get_setups", "get_tools"}) jobs.remove(job);
  struct Flag {
    const char* job;
    // A pointer to a member ties each job to the flag it settles, so that the loops below can set
    // and check the flags of any row by name of the job.
    bool PollRow::*flag;
  };
  const Flag uploads[] = {{"get_setups", &PollRow::SetBack},      {"get_tools", &PollRow::ToolBack},
                          {"get_materials", &PollRow::MatlBack},  {"get_axis", &PollRow::AxisBack},
                          {"get_pcodes", &PollRow::PcodeBack},    {"get_tile_kerf", &PollRow::kerfback},
                          {"get_patterns", &PollRow::PatBack}};
  const Flag downloads[] = {{"update_setups", &PollRow::SetSend},  {"update_tools", &PollRow::ToolSend},
                            {"update_axis", &PollRow::AxisSend},   {"update_pcodes", &PollRow::PcodeSend},
                            {"update_tile_kerf", &PollRow::kerfsend}, {"reset_plc_messages", &PollRow::PLCMSend},
                            {"reset_controller_print_defaults", &PollRow::PrintSend},
                            {"reset_controller_user_captions", &PollRow::UserSend}};
  unit(1).Model = "VY270X";
  engine->get_status();
  for (const Flag& u : uploads) EXPECT_TRUE(unit(1).*u.flag) << u.job << " has no job: its upload is still due";
  // The status itself raises the upload flags through the backup value. The download flags are
  // raised by hand here, before the second pass.
  for (const Flag& d : downloads) unit(1).*d.flag = true;
  engine->get_status();
  for (const Flag& d : downloads) EXPECT_TRUE(unit(1).*d.flag) << d.job << " has no job: its download is still due";
  EXPECT_TRUE(unit(1).OrdBack) << "check_orders has no job";
  EXPECT_LT(unit(1).Err_Count, engine->Max_Err_Count);

  // The uploads return false and the downloads true on purpose: an upload's flag falls after any
  // run, a download's after success.
  for (const Flag& f : uploads) jobs.add(f.job, [](vycomm&, const JobArgs&) { return false; });
  for (const Flag& f : downloads) jobs.add(f.job, [](vycomm&, const JobArgs&) { return true; });
  // A list reset settles its own flag, once the controller has shown the list.
  jobs.add("reset_plc_messages", [](vycomm& e, const JobArgs& a) {
    // This replaces the plain job registered in the loop above, because for this list the job and
    // not the poll lowers the flag.
    e.poll_row(std::atof(a.at(0).c_str()))->PLCMSend = false;
    return true;
  });
  // False from check_orders means that nothing is left to reconcile, and OrdBack is lowered.
  jobs.add("check_orders", [](vycomm&, const JobArgs&) { return false; });
  engine->get_status();
  EXPECT_FALSE(unit(1).OrdBack) << "the reconciliation finished";
  for (const Flag& u : uploads) EXPECT_FALSE(unit(1).*u.flag) << u.job << " ran: cleared whatever it returned";
  for (const Flag& d : downloads) EXPECT_FALSE(unit(1).*d.flag) << d.job << " succeeded";
}

// The duct build reads its own status layout and asks for the lock library where the others
// ask for the patterns; with no lock job the requests stay due.
TEST_F(StatusPoll, TheDuctBuildReadsItsLayoutAndAsksForTheLockLibrary) {
  // The build has to be set before plant_on, which starts the engine.
  program.mvarver = "HVAC";
  // 0xFB has a single zero bit, and a backup of 0 stands for every area changed. Here it raises
  // lockback and leaves PatBack down, though other builds ask for the patterns at this point.
  plant_on("127.34.3.5", {{.unit = "01", .level = 2.5, .order = "DUCT", .order_prc = "40", .memory_prc = "70",
                           .backup = 0xFB, .hvac = true}});
  engine->get_status();
  EXPECT_EQ(poll_field(1, "curorder"), "DUCT");
  EXPECT_EQ(poll_field(1, "order_prc"), "40");
  EXPECT_EQ(poll_field(1, "memory_prc"), "70");
  EXPECT_EQ(unit(1).Err_Count, 0);
  EXPECT_EQ(listed("1022"), 0u);
  EXPECT_TRUE(unit(1).lockback) << "get_locks has no job: the upload is still due";
  EXPECT_FALSE(unit(1).PatBack);

  jobs.add("get_locks", [this](vycomm&, const JobArgs& a) { return ran.push_back("get_locks " + a[0]), false; });
  unit(1).locksend = true;
  ran.clear();
  engine->get_status();
  EXPECT_NE(std::find(ran.begin(), ran.end(), "get_locks 1"), ran.end());
  EXPECT_FALSE(unit(1).lockback);
  EXPECT_TRUE(unit(1).locksend) << "update_locks has no job: the download is still due";
  // The job succeeds when it gets two arguments with a blank as the second, so the lowered flag
  // also proves how it was called.
  jobs.add("update_locks", [](vycomm&, const JobArgs& a) { return a.size() == 2 && a[1] == " "; });
  engine->get_status();
  EXPECT_FALSE(unit(1).locksend);
}

// One simulator process serves a plant: two TCP links and a pseudo-terminal with the line's echo.
TEST_F(StatusPoll, OneSimulatorProcessServesAPlantOverTcpAndAPseudoTerminal) {
  // Unit 02 is marked "drops": it is the one that the signals below silence and bring back. Unit
  // 03 sits on a pseudo-terminal whose path is not known until the simulator has printed it.
  std::ofstream(data_ + "/plant.txt") << "tcp 127.0.16.20:4000 unit=01,level=3.29,order=TCP1\n"
                                      << "tcp 127.0.16.21:4000 unit=02,level=2.50,order=TCP2,drops\n"
                                      << "pty COM9 echo unit=03,level=1.99,order=SERIAL3\n";
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  if (child == 0) {
    // The simulator's standard output becomes the pipe, so the parent can read its start-up lines.
    // If the program can't be run, the child leaves with 127.
    dup2(out[1], 1);
    execl(VY_BINARY_DIR "/tools/controller-sim/controller-sim", "controller-sim", "--plant",
          (data_ + "/plant.txt").c_str(), nullptr);
    _exit(127);
  }
  // The parent has to give up its copy of the writing end. Otherwise the loop below would not see
  // the end of the pipe if the simulator died before "ready".
  close(out[1]);
  std::string said;
  for (char c; said.find("ready\n") == std::string::npos && ::read(out[0], &c, 1) == 1;) said += c;
  close(out[0]);
  const size_t at = said.find("pty COM9 ");
  ASSERT_NE(at, std::string::npos) << said;
  // "pty COM9 " is nine characters long, so the path begins at at + 9 and runs up to the end of
  // that line. The engine's COM9 is then led to this terminal.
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
  // A signal is handled in the simulator's own time, so the test waits 100 ms before it polls. One
  // silent pass counts 1 for unit 2 and leaves the other links alone.
  kill(child, SIGUSR1);  // unit 2 falls silent
  usleep(100 * 1000);
  engine->get_status();
  EXPECT_EQ(unit(2).Err_Count, 1);
  EXPECT_EQ(unit(1).Err_Count, 0);
  EXPECT_EQ(unit(3).Err_Count, 0);
  kill(child, SIGUSR2);
  usleep(100 * 1000);
  engine->get_status();
  // A single good answer puts the count back to 0 and does not merely lower it.
  EXPECT_EQ(unit(2).Err_Count, 0);
  kill(child, SIGTERM);
  int status = 0;
  // Waiting collects the child and its exit status; the simulator has to end by itself with 0 on
  // SIGTERM, as death by the signal would fail WIFEXITED.
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace vy::link::testing
