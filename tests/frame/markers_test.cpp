#include "frame/markers.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "frame_fixture.h"

namespace vy::frame {
namespace {

TEST(Markers, InstanceMarkerNames) {
  EXPECT_EQ(instance_marker_name("0"), "VYCOMM.RUN");
  EXPECT_EQ(instance_marker_name(""), "VYCOMM.RUN");
  EXPECT_EQ(instance_marker_name("1"), "VYCOMM1.RUN");
  EXPECT_EQ(instance_marker_name("9"), "VYCOMM9.RUN");
}

TEST(Markers, StationPart) {
  EXPECT_EQ(station_part("st1 # ann"), "ST1");
  EXPECT_EQ(station_part("  Host9  "), "HOST9");
}

struct GroupCase {
  const char* ini;
  const char* identity;
  const char* group;
  bool multi;
};

TEST(Markers, CommGroupAndMasterStation) {
  const GroupCase cases[] = {
      {"[User]\r\nMaster=ST1 # JOE\r\n", "st1 # ann", "0", false},
      {"[User]\r\nMaster=ST1\r\n", "ST1 # ann", "0", true},  // master without "#"
      {"[User]\r\nMaster=X # A\r\nCommUser3=ST4 # BOB\r\n", "ST4 # bob", "", true},
      {"[User]\r\nMaster=X # A\r\nCommUser2=st4\r\nCommUser5=ST4\r\n", "ST4 # bob", "2", true},
      {"[User]\r\nMaster=ST4 # A\r\nCommUser2=ST4\r\n", "ST4 # bob", "0", false},
      {"[User]\r\nMaster=X # A\r\n", "ST4 # bob", "", true},
  };
  for (const auto& c : cases) {
    testing::TempFolder t;
    t.write("vywin.ini", c.ini);
    Settings s;
    EXPECT_EQ(get_vycomm_group(s, c.identity), c.group) << c.ini;
    EXPECT_EQ(multiusr(s, c.identity), c.multi) << c.ini;
  }
}

TEST(Markers, GroupStationTest) {
  testing::TempFolder t;
  t.write("vywin.ini", "[User]\r\nMaster=ST1 # JOE\r\nCommUser3=st4\r\nCommUser5=ST4 # BOB\r\n");
  Settings s;
  EXPECT_TRUE(VyComm_pc(s, "st1 # ann"));
  EXPECT_TRUE(VyComm_pc(s, "st1 # ann", ""));
  EXPECT_FALSE(VyComm_pc(s, "st1 # ann", "3"));
  EXPECT_TRUE(VyComm_pc(s, "ST4 # x", "3"));
  EXPECT_FALSE(VyComm_pc(s, "ST4 # x", "0"));
  EXPECT_FALSE(VyComm_pc(s, "ST4 # x", "5"));  // the keys hold bare machine names
}

// A child process holds a marker; the parent sees it held until the child is killed.
TEST(Markers, HeldMarkerBlocksUntilHolderIsKilled) {
  testing::TempFolder t;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    auto held = create_held(t.dir(), "VYCOMM3.RUN");
    char c = held ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    for (;;) ::pause();
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_TRUE(VyComm_IsRunning(t.dir(), "3"));
  EXPECT_FALSE(create_held(t.dir(), "vycomm3.run").has_value());  // names ignore case
  EXPECT_FALSE(VyComm_IsRunning(t.dir(), "0"));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(VyComm_IsRunning(t.dir(), "3"));
}

TEST(Markers, SystemLockHolderItselfIsNotOkToRun) {
  testing::TempFolder t;
  EXPECT_TRUE(OkToRun(t.dir()));
  auto lock = StopRunOn(t.dir());
  ASSERT_TRUE(lock);
  EXPECT_FALSE(OkToRun(t.dir()));
  EXPECT_FALSE(StopRunOn(t.dir()).has_value());
  EXPECT_TRUE(StopRunOff(*lock));
  EXPECT_TRUE(OkToRun(t.dir()));
}

}  // namespace
}  // namespace vy::frame

namespace vy::frame {
namespace {

TEST(Markers, MoreThanOneCommGroupInThePollTable) {
  const struct {
    std::vector<const char*> groups;
    bool multi;
  } cases[] = {
      {{"0", "0", ""}, false},
      {{"0", "1"}, true},
      {{" 2", "2 ", ""}, false},
      {{}, false},
      {{"", "", "3", "0"}, true},
  };
  for (const auto& c : cases) {
    testing::TempFolder t;
    table::Table::create(t.dir() + "tmppoll.dbf", {{"MACHINE", 'N', 4, 0}, {"COMMGROUP", 'C', 2, 0}});
    table::Session s;
    table::WorkArea& wa = s.use(t.dir() + "tmppoll.dbf");
    for (const char* g : c.groups) wa.append({{"MACHINE", Value::number(1)}, {"COMMGROUP", Value::text(g)}});
    if (!c.groups.empty()) wa.go(1);
    const uint32_t at = wa.recno();
    EXPECT_EQ(chk4multi(s), c.multi) << c.groups.size();
    EXPECT_EQ(wa.recno(), at);  // the position is kept
  }
  table::Session none;
  EXPECT_FALSE(chk4multi(none, "poll"));  // not open
}

// A live copy is known by its token: this process's is alive under its own title and
// program; the same id with another start time is a later process, one of another station
// (which shares the user's settings) is no copy here, and a token of a process that ended,
// or in another form (an old window handle), names nothing.
TEST(LiveCopy, TheTokenNamesOnlyTheLiveProcessThatWroteIt) {
  const std::string mine = live_token("CORVANE-COMM");
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  const std::string ended = std::to_string(child) + mine.substr(mine.find(':'));
  const std::string pid = mine.substr(0, mine.find(':'));
  const size_t ticks_end = mine.find(':', pid.size() + 1), host_end = mine.find(':', ticks_end + 1);
  const std::string host = mine.substr(ticks_end + 1, host_end - ticks_end - 1);
  const std::string elsewhere = mine.substr(0, ticks_end + 1) + "OTHER-" + host + mine.substr(host_end);
  struct Case {
    std::string token, title, program;
    bool live;
  };
  const Case cases[] = {
      {mine, "CORVANE-COMM", "FRAME_TESTS", true},
      {mine, "CORVANE-COMM", "frame_tests", true},
      {mine, "CORVANE-COMM #3", "FRAME_TESTS", false},
      {mine, "CORVANE-COMM", "VYCOMM", false},
      {pid + ":1:" + host + ":CORVANE-COMM", "CORVANE-COMM", "FRAME_TESTS", false},
      {elsewhere, "CORVANE-COMM", "FRAME_TESTS", false},
      {ended, "CORVANE-COMM", "FRAME_TESTS", false},
      {pid, "CORVANE-COMM", "FRAME_TESTS", false},
      {"0", "CORVANE-COMM", "FRAME_TESTS", false},
      {"x:y:CORVANE-COMM", "CORVANE-COMM", "FRAME_TESTS", false},
  };
  for (const Case& c : cases) EXPECT_EQ(chkforactivecopy(c.title, c.program, c.token), c.live) << c.token;
}

}  // namespace
}  // namespace vy::frame
