// The demo as `./build.sh run` starts it (tools/demo/run-demo), hidden and shown on a virtual X
// server of the test's own, for two minutes, then Ctrl+C: VyComm says nothing that nobody
// asked about, neither on the terminal nor in its message log, and shows no box of its own
// accord (the about box of its start aside, which closes itself).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "demo_folder.h"
#include "plant_checks.h"
#include "xdisplay.h"

namespace {

using vy::e2e::DemoFolder;
using vy::e2e::eventually;
using vy::e2e::slurp;
using namespace std::chrono;

const std::string kNotOpen = "The controller table is not open.";

class DemoQuiet : public ::testing::Test {
 protected:
  ~DemoQuiet() override {
    if (run_ > 0) {
      ::kill(-run_, SIGKILL);
      ::waitpid(run_, nullptr, 0);
    }
  }
  void start(const std::string& display) { run_ = vy::e2e::start_run_demo(demo_->dir(), display); }
  // Ctrl+C at the terminal; true once run-demo has ended.
  bool interrupt() {
    ::kill(-run_, SIGINT);
    const bool ended = eventually([&] { return ::waitpid(run_, nullptr, WNOHANG) == run_; }, 60);
    if (ended) run_ = -1;
    return ended;
  }
  // Every message VyComm logged in `mesglog`.
  std::string logged() const {
    std::string all;
    vy::table::Session s;
    vy::table::WorkArea& log = s.use(demo_->dir() + "/mesglog.dbf", {.readOnly = true});
    for (log.goTop(); !log.eof(); log.skip()) all += vy::text::rtrim(log.field("message").asText()) + "\n";
    return all;
  }
  // Two minutes of the demo, with `look` called every second.
  void two_minutes(const std::function<void(int second)>& look) {
    ASSERT_TRUE(eventually([&] { return slurp(demo_->dir() + "/Error.txt").find("Starting ") != std::string::npos; }))
        << slurp(demo_->dir() + "/run.out");
    // The query menu reaches unit 1 through the control table in these minutes.
    for (int second = 0; second < 120; ++second) {
      look(second);
      std::this_thread::sleep_for(seconds(1));
    }
  }

  std::unique_ptr<DemoFolder> demo_;
  pid_t run_ = -1;
};

TEST_F(DemoQuiet, HiddenItSaysNothingNobodyAskedAbout) {
  demo_ = std::make_unique<DemoFolder>("127.63.3.", "");
  ASSERT_TRUE(demo_->made());
  start("");
  two_minutes([](int) {});
  EXPECT_TRUE(interrupt()) << slurp(demo_->dir() + "/run.out");
  const std::string terminal = slurp(demo_->dir() + "/run.out");
  EXPECT_EQ(terminal.find("VYCOMM-MESSAGE"), std::string::npos) << terminal;
  EXPECT_EQ(logged().find(kNotOpen), std::string::npos) << logged();
  EXPECT_NE(slurp(demo_->dir() + "/controller-sim.out").find("screen 01 query menu"), std::string::npos)
      << "the query menu went down meanwhile";
}

TEST_F(DemoQuiet, ShownItOpensNoBoxOfItsOwnAccord) {
  const vy::e2e::VirtualDisplay x;
  ASSERT_FALSE(x.name().empty()) << "Xvfb is needed (build.sh installs it)";
  demo_ = std::make_unique<DemoFolder>("127.63.4.", "");
  ASSERT_TRUE(demo_->made());
  start(x.name());
  std::set<std::string> boxes;  // "second title" of every box seen up
  bool window = false;
  two_minutes([&](int second) {
    window = window || !vy::e2e::window_id(x.name(), "CORVANE-COMM").empty();
    const std::string tree = vy::e2e::output_of("DISPLAY=" + x.name() + " xwininfo -root -tree 2>/dev/null");
    const std::regex named("(0x[0-9a-f]+) \"([^\"]*)\"");
    for (std::sregex_iterator m(tree.begin(), tree.end(), named), end; m != end; ++m) {
      const std::string id = (*m)[1], title = (*m)[2];
      if (title == "CORVANE-COMM" || title.find("CORVANE") == std::string::npos) continue;
      if (title == "About CORVANE" && second < 30) continue;  // the start's own, closing itself
      const std::string state = vy::e2e::output_of("DISPLAY=" + x.name() + " xwininfo -id " + id + " 2>/dev/null");
      if (state.find("IsViewable") != std::string::npos) boxes.insert(std::to_string(second) + " " + title);
    }
  });
  EXPECT_TRUE(interrupt()) << slurp(demo_->dir() + "/run.out");
  EXPECT_TRUE(boxes.empty()) << ::testing::PrintToString(boxes);
  EXPECT_EQ(logged().find(kNotOpen), std::string::npos) << logged();
  EXPECT_TRUE(window) << "the engine window was shown";
}

}  // namespace
