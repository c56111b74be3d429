#include "frame/breakin.h"

#include <gtest/gtest.h>

#include "frame/prompt.h"
#include "frame_fixture.h"

namespace vy::frame {
namespace {

class Env : public HandlerEnv {
 public:
  bool window = false;
  std::vector<ErrorEvent> dumps;
  bool engine_window_up() override { return window; }
  std::string output_window() override { return window ? "VYCOMM" : ""; }
  ErrorReport table_state() override {
    ErrorReport r;
    r.current_folder = "/srv/data";
    r.alias = "POLL";
    r.table_file = "/srv/data/poll.dbf";
    r.order = "MACHINE";
    return r;
  }
  void dump(const ErrorEvent& e, bool, bool force, bool) override {
    EXPECT_TRUE(force);
    dumps.push_back(e);
  }
};

struct Fixture {
  testing::TempFolder folder;
  Program p;
  ErrorLog log{folder.dir()};
  FakeClock clock{{Date::fromYmd(2024, 3, 5).jd, (14 * 3600 + 7 * 60 + 9) * 1000}};
  Env env;
  Fixture() {
    p.clock = &clock;
    p.datadir = "/srv/data/";
    p.stack.push("VYCOMM");
    p.stack.push("VYCOMM_PRG");
    p.stack.push("VYCOMM.TIMER1.TIMER");
  }
};

TEST(KeyBreakIn, NoWithTheEngineUpResumesAndSaysSo) {
  Fixture f;
  f.env.window = true;
  ScriptedPrompt prompt({2});
  PromptScope scope(prompt);
  EXPECT_EQ(KeyBreakIn(f.p, f.log, f.env, 120), BreakIn::Resume);
  EXPECT_EQ(f.folder.read("Error.txt"),
            "Date of keybreakin = 03/05/2024 02:07:09 PM\r\n"
            "Line number = 120\r\n"
            "Program stack: VYCOMM.TIMER1.TIMER\r\n"
            "               VYCOMM_PRG\r\n"
            "               VYCOMM\r\n"
            "Startup - Current Folder: /srv/data/    /srv/data\r\n"
            "Current Alias - Table: POLL  -  poll.dbf\r\n"
            "Current Order: MACHINE\r\n"
            " \r\n"
            "Keybreakin aborted - processing resumed.\r\n"
            " \r\n");
  ASSERT_EQ(prompt.asked.size(), 1u);
  EXPECT_EQ(prompt.asked[0].number(), 714);
  EXPECT_EQ(prompt.asked[0].title, "CORVANE-COMM Keyboard Break");
  EXPECT_EQ(prompt.asked[0].buttons, (std::vector<std::string>{"Yes", "No"}));
  EXPECT_TRUE(f.env.dumps.empty());
}

TEST(KeyBreakIn, YesDumpsAndStops) {
  Fixture f;
  f.env.window = true;
  ScriptedPrompt prompt({1});
  PromptScope scope(prompt);
  EXPECT_EQ(KeyBreakIn(f.p, f.log, f.env), BreakIn::Stop);
  EXPECT_EQ(f.folder.read("Error.txt").find("Line number"), std::string::npos);  // no line passed
  ASSERT_EQ(f.env.dumps.size(), 1u);
  EXPECT_EQ(f.env.dumps[0].code, 0);
  EXPECT_EQ(f.env.dumps[0].routine, "VYCOMM.");
}

TEST(KeyBreakIn, BeforeTheEngineExistsOnlyOkAndAlwaysStops) {
  for (int answer : {0, 1}) {  // closed by itself or pressed
    Fixture f;
    ScriptedPrompt prompt({answer});
    PromptScope scope(prompt);
    EXPECT_EQ(KeyBreakIn(f.p, f.log, f.env, 7), BreakIn::Stop) << answer;
    ASSERT_EQ(prompt.asked.size(), 1u);
    EXPECT_EQ(prompt.asked[0].buttons, std::vector<std::string>{"Ok"});
    EXPECT_EQ(f.env.dumps.size(), 1u);
    EXPECT_EQ(f.folder.read("Error.txt").find("aborted"), std::string::npos);
  }
}

TEST(KeyBreakIn, ADeeperProgramNameEndsTheStackScan) {
  Fixture f;
  f.p.stack.push("VYSHIP");
  f.p.stack.push("SHIPLABEL");
  std::string process;
  const Lines lines = breakin_lines(f.p, {}, 0, f.clock.now(), process);
  EXPECT_EQ(process, "CORVANE-SHIP");
  EXPECT_EQ(lines[1], "Program stack: SHIPLABEL");
  EXPECT_EQ(lines[2], "               VYSHIP");
  EXPECT_EQ(lines[3], "Startup - Current Folder: /srv/data/    ");
}

}  // namespace
}  // namespace vy::frame
