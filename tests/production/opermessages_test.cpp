// The scheduled operator messages: when each kind is due, which controllers get it, and the
// last-sent mark each comm group keeps.
#include "production/opermessages.h"

#include <gtest/gtest.h>

#include <set>

#include "link/engine_fixture.h"
#include "link/fakeport.h"

namespace vy::production::testing {
namespace {

using link::testing::at;

// A time on the day all these tests run, 10 March 2026; pass `d` for the day before or after.
DateTime t(int h, int m, int s = 0, int d = 10) { return at(2026, 3, d, h, m, s); }

// The mark is not the sending time but lies 30 minutes after it: 08:30 stands for a message sent
// at 08:00. For hourly messages the clock hour decides, so 08:36 is past the mark yet not due, and
// 09:00 is. A specific time is due from 10 minutes before to 10 minutes after, both ends included,
// unless the mark is of the same day. Kinds are compared with case, so "hourly" is never due.
TEST(MessageDue, EachKindByTheClock) {
  struct Case {
    const char* what;
    std::string freq, start;
    DateTime mark, now;
    bool with_machine, due;
  };
  const Case cases[] = {
      {"shift on a status change", "SHIFT", "", {}, t(8, 0), true, true},
      {"shift never by the minute job", "SHIFT", "", {}, t(8, 0), false, false},
      {"hourly never sent", "HOURLY", "", {}, t(8, 0), false, true},
      {"hourly sent at 08:00, at 08:36", "HOURLY", "", t(8, 30), t(8, 36), false, false},
      {"hourly sent at 08:00, at 08:59:59", "HOURLY", "", t(8, 30), t(8, 59, 59), false, false},
      {"hourly sent at 08:00, at 09:00", "HOURLY", "", t(8, 30), t(9, 0), false, true},
      {"hourly on a status change too", "HOURLY", "", t(8, 30), t(9, 0), true, true},
      {"specific, 11 minutes early", "SPECIFIC", "14:00:00", {}, t(13, 49), false, false},
      {"specific, 10 minutes early", "SPECIFIC", "14:00:00", {}, t(13, 50), false, true},
      {"specific, 10 minutes late", "SPECIFIC", "14:00:00", {}, t(14, 10), false, true},
      {"specific, 11 minutes late", "SPECIFIC", "14:00:00", {}, t(14, 11), false, false},
      {"specific, sent at 13:50, at 14:09", "SPECIFIC", "14:00:00", t(14, 20), t(14, 9), false, false},
      {"specific, sent yesterday", "SPECIFIC", "14:00:00", t(14, 20, 0, 9), t(13, 55), false, true},
      {"specific without a time", "SPECIFIC", "", {}, t(14, 0), false, false},
      {"lower case", "hourly", "", {}, t(8, 0), true, false},
      {"disabled", "DISABLED", "", {}, t(8, 0), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(message_due(c.freq, c.start, c.mark, c.now, c.with_machine), c.due);
  }
}

// A port that records which controller got each screen command and refuses chosen ones.
class ScreenPort : public link::testing::FakePort {
 public:
  std::string transmit(double machine, const std::string& command, int timeout_ms, bool a = false, bool* b = nullptr,
                       bool c = false) override {
    // Noted before the refusal is decided, so the list holds every command tried, including those
    // the controller did not take.
    screens.push_back(std::to_string(static_cast<int>(machine)) + ":" + command);
    if (refusing.count(machine)) {
      Last_Error = 7032;
      return {};
    }
    return FakePort::transmit(machine, command, timeout_ms, a, b, c);
  }
  std::vector<std::string> screens;
  std::set<double> refusing;
};

// The tables are written first, then start() brings up the engine for one comm group, and run()
// plays the job at the time the clock shows.
class OperatorMessages : public link::testing::EngineTest {
 protected:
  // Controllers 1 and 2 (work group ROLL), 3 (ROLL, off line), 4 (not active) of group 0 and
  // 101 of group 1.
  void start(const std::string& group = "0") {
    const auto line = [](const char* wrkgroup) {
      return std::vector<std::pair<std::string, Value>>{{"uart_ver", Value::number(3.29)},
                                                        {"wrkgroup", Value::text(wrkgroup)}};
    };
    controller(1, true, line("SLIT"));
    controller(2, true, line("ROLL"));
    controller(3, true, line("ROLL"));
    controller(4, false, line("ROLL"));
    controller(101, true, line("ROLL"));
    started(group);
    // The engine takes ownership through `Rs485`; `port` is kept only to look at the commands and
    // must not be deleted here.
    port = new ScreenPort;
    port->replies = {{"8", "T"}};
    engine->Rs485.reset(port);
    register_message_jobs(jobs);
    // An error count at the maximum is what makes controller 3 off line; the others are set to 0
    // so that they count as on line.
    for (link::PollRow& r : engine->aPoll) r.Err_Count = r.Machine == 3 ? engine->Max_Err_Count : 0;
  }
  void message(const std::string& freq, const std::string& machines, const std::string& text,
               const std::string& start = "") {
    row("opermesg", {{"freq", Value::text(freq)},
                     {"machines", Value::text(machines)},
                     {"message", Value::text(text)},
                     {"starttime", Value::text(start)}});
  }
  // `recno` is the place of the message in the order of the message() calls, from 1. A session of
  // its own keeps the read apart from the engine's open tables.
  DateTime mark(uint32_t recno, const std::string& field = "lasttime") {
    table::Session s;
    table::WorkArea& a = s.use(data_ + "/opermesg.dbf");
    a.go(recno);
    return a.field(field).asDateTime();
  }
  // The controllers that were shown a message, in turn ("8M" ends each).
  std::vector<std::string> shown() {
    std::vector<std::string> out;
    for (const std::string& s : port->screens)
      if (s.size() > 3 && s.substr(s.size() - 3) == ":8M") out.push_back(s.substr(0, s.find(':')));
    // The list is emptied on each call, so a test sees just what was shown since it last asked.
    port->screens.clear();
    return out;
  }
  // Without a machine this is the minute job for the whole group; with one it is the run that
  // follows a status change of that controller.
  void run(double machine = 0) {
    ASSERT_TRUE(jobs.run(*engine, "sendautomessage",
                         machine > 0 ? link::JobArgs{std::to_string(static_cast<int>(machine))} : link::JobArgs{}));
  }
  ScreenPort* port = nullptr;
};

TEST_F(OperatorMessages, TargetsAreTheOnLineActiveControllersOfTheGroup) {
  message("HOURLY", "999", "To all");
  message("HOURLY", "002", "To two");
  message("HOURLY", "ROLL", "To the roll formers");
  message("HOURLY", "NOBODY", "To no one");
  message("HOURLY", "999", "");
  start();
  run();
  // The first message reaches 1 and 2, the second only 2. The ROLL message also reaches only 2:
  // controller 1 is in SLIT, 3 is off line, 4 is not active and 101 belongs to the other group.
  EXPECT_EQ(shown(), (std::vector<std::string>{"1", "2", "2", "2"}));
  EXPECT_EQ(mark(1), t(8, 30));
  EXPECT_EQ(mark(2), t(8, 30));
  EXPECT_EQ(mark(3), t(8, 30));
  EXPECT_TRUE(mark(4).empty());  // matched no controller
  EXPECT_TRUE(mark(5).empty());  // no text
  EXPECT_NE(std::find(port->sent.begin(), port->sent.end(), "81To the roll formers"), port->sent.end());
}

TEST_F(OperatorMessages, AMachineNumberOfTheOtherGroupSendsOnlyThere) {
  message("HOURLY", "101", "Group one");
  start("1");
  run();
  EXPECT_EQ(shown(), std::vector<std::string>{"101"});
  EXPECT_EQ(mark(1, "lasttime1"), t(8, 30));
  EXPECT_TRUE(mark(1).empty());  // group 0's mark is its own: still due there
}

TEST_F(OperatorMessages, ShiftMessagesGoOnlyWithAStatusChangeAndTheDueOnesWithThem) {
  message("SHIFT", "999", "New shift");
  message("HOURLY", "999", "Hourly");
  start();
  clock.set(t(9, 0));
  run(2);
  EXPECT_EQ(shown(), (std::vector<std::string>{"2", "2"}));
  // Sending the hourly message to controller 2 alone moves the mark of the group, so controller 1
  // gets nothing for this hour and is next served at 10:00.
  EXPECT_EQ(mark(2), t(9, 30));  // set for the whole group
  run();
  EXPECT_TRUE(shown().empty());  // shift: never by the minute job; hourly: not yet
  clock.set(t(10, 0));
  run();
  EXPECT_EQ(shown(), (std::vector<std::string>{"1", "2"}));
}

TEST_F(OperatorMessages, ASpecificMessageGoesOnceADay) {
  message("SPECIFIC", "999", "Lunch", "14:00:00");
  start();
  clock.set(t(13, 49));
  run();
  EXPECT_TRUE(shown().empty());
  // 70 becomes 14:10, the last minute of the window. The mark set at 13:50 has to hold back all
  // the later runs, even though the window stays open.
  for (int minute : {50, 51, 55, 70}) {  // every minute job of the window
    clock.set(t(13 + minute / 60, minute % 60));
    run();
  }
  EXPECT_EQ(shown(), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(mark(1), t(14, 20));
  clock.set(t(13, 50, 0, 11));
  run();
  EXPECT_EQ(shown(), (std::vector<std::string>{"1", "2"}));
}

TEST_F(OperatorMessages, ATargetThatDoesNotTakeItKeepsTheMessageDueForAll) {
  message("HOURLY", "999", "Check the coil");
  start();
  port->refusing = {2};
  run();
  // The refused command ends the sending to controller 2, so no closing "8M" is even tried there.
  EXPECT_EQ(shown(), std::vector<std::string>{"1"});
  EXPECT_TRUE(mark(1).empty());
  port->refusing.clear();
  clock.set(t(8, 1));
  run();
  // With no mark set, the message is still due a minute later and goes to the whole group again,
  // so controller 1 is shown it twice.
  EXPECT_EQ(shown(), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(mark(1), t(8, 31));
}

}  // namespace
}  // namespace vy::production::testing
