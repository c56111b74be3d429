// VyComm steered from another process: its local service, an early tick forced through it
// for a control row, a shutdown request of the halt table under this process's lock, and
// clients that hold their conversations open beside the status poll.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <functional>

#include "frame/control.h"
#include "frame/prompt.h"
#include "platform/localservice/localservice.h"
#include "platform/table/session.h"
#include "platform/text/text.h"
#include "settings/settings.h"
#include "support/tempdir.h"
#include "sim_process.h"
#include "vycomm_fixture.h"

namespace {

using namespace vy::e2e;
using namespace std::chrono;

class VyCommControl : public ::testing::Test {
 protected:
  VyCommControl() {
    ::chmod(run_.path().c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", run_.path().c_str(), 1);  // the program started here inherits it
    // A long poll interval: only a forced tick comes soon.
    d.ini("[User]\r\nMaster=" + vy::frame::machine_identity() + "\r\n[Vy_Comm]\r\nPoll_Interval=99000\r\n");
    p.datadir = d.dir() + "/";
    old_ = fs::current_path();
    fs::current_path(d.dir());  // the settings of this station are read from here
    p.identity = vy::frame::machine_identity();
  }
  ~VyCommControl() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::unsetenv("XDG_RUNTIME_DIR");
    fs::current_path(old_);
  }
  // Starts VyComm and waits for its service.
  bool start() {
    pid_ = d.start();
    return wait_service();
  }
  int wait_exit(int seconds) {
    for (int i = 0; i < seconds * 100; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(milliseconds(10));
    }
    return -2;
  }

  vy::test_support::TempDir run_{"vy-run"};
  DataFolder d;
  vy::frame::Program p;
  pid_t pid_ = 0;
  fs::path old_;
};

std::vector<std::string> halt_users(const std::string& dir) {
  vy::table::Session s;
  vy::table::WorkArea& a = s.use(dir + "/halt.dbf");
  std::vector<std::string> users;
  for (a.goTop(); !a.eof(); a.skip()) users.push_back(vy::text::trim(a.field("user_id").asText()));
  return users;
}

TEST_F(VyCommControl, ServiceCommandsAndAForcedTickForAControlRow) {
  ASSERT_TRUE(start()) << d.read("messages.out");
  vy::frame::ScriptedPrompt answers({}, 2);
  vy::frame::PromptScope scope(answers);

  EXPECT_EQ(vy::frame::dde_comm(p, "vycomm.DDE_Result = vycomm.Stop_VyComm('E2E # t')", true), "T");
  EXPECT_EQ(vy::frame::dde_comm(p, "vycomm.DDE_Result = vycomm.Start_VyComm('E2E # t')", true), "T");
  EXPECT_EQ(vy::frame::dde_comm(p, "vycomm.DDE_Result = vycomm.quit()", true), "ERROR: Request failure");

  // The regular tick is 99 seconds away; the forced one serves the row at once.
  vy::Settings settings;
  vy::table::Session session;
  const auto t0 = steady_clock::now();
  const std::string answer =
      vy::frame::VyComm_Control(p, settings, session, {"thisform.exit_tmrStatus('E2E # t')", false, 30, true, "0"});
  const auto took = duration_cast<milliseconds>(steady_clock::now() - t0).count();
  EXPECT_EQ(answer, "T");
  EXPECT_LT(took, 10000) << "answered by the forced tick, not the regular one";
  EXPECT_TRUE(answers.asked.empty());
  EXPECT_EQ(halt_users(d.dir()), std::vector<std::string>{"E2E # t"});
}

TEST_F(VyCommControl, AShutdownRequestEndsTheProgramOnlyUnderAnotherProgramsSystemLock) {
  ASSERT_TRUE(start()) << d.read("messages.out");
  {
    vy::table::Session s;
    s.use(d.dir() + "/halt.dbf").append({{"user_id", vy::Value::text("SHUTDOWNNOW")}, {"commgroup", vy::Value::text("0")}});
  }
  vy::frame::initiate_control(p, "0");
  EXPECT_EQ(wait_exit(2), -2) << "no system lock: the request waits";

  auto lock = vy::frame::StopRunOn(p.datadir);
  ASSERT_TRUE(lock);
  vy::frame::initiate_control(p, "0");
  EXPECT_EQ(wait_exit(20), 0);
  EXPECT_NE(d.read("Error.txt").find("Stopping"), std::string::npos) << d.read("Error.txt");
  EXPECT_TRUE(halt_users(d.dir()).empty()) << "the request it acted on is deleted";
}

// A client that keeps its conversation going, and one that connects and says nothing: neither
// holds the tick, and the status poll keeps its pace.
TEST_F(VyCommControl, AClientHoldingItsConversationOpenNeverStopsThePoll) {
  d.ini("[User]\r\nMaster=" + vy::frame::machine_identity() +
        "\r\n[Vy_Comm]\r\nPoll_Interval=1000\r\nPing_Wait=99999\r\nStd_Timeout=1000\r\n");
  add_tcp_controller(d.dir(), 1, "127.38.4.1");
  std::ofstream(d.dir() + "/plant.txt") << "tcp 127.38.4.1:4000 unit=01,level=3.29\n";
  SimProcess sim(d.dir() + "/plant.txt");
  ASSERT_FALSE(sim.wait_for("ready").empty());
  ASSERT_TRUE(start()) << d.read("messages.out");

  const auto rate = [&](seconds span, const std::function<void()>& meanwhile) {
    const int before = status_polls(d.dir());
    const auto until = steady_clock::now() + span;
    while (steady_clock::now() < until) meanwhile();
    return (status_polls(d.dir()) - before) / static_cast<double>(span.count());
  };
  const double alone = rate(seconds(8), [] { std::this_thread::sleep_for(milliseconds(100)); });
  ASSERT_GT(alone, 0.5) << d.read("messages.out");

  int error = 0;
  auto held = vy::localservice::Conversation::open(vy::frame::kServiceName, vy::frame::kServiceTopic, "0", 2000, error);
  ASSERT_TRUE(held);
  auto silent = vy::localservice::Conversation::open(vy::frame::kServiceName, vy::frame::kServiceTopic, "0", 2000, error);
  ASSERT_TRUE(silent);
  int answered = 0, asked = 0;
  const double beside = rate(seconds(30), [&] {
    ++asked;
    if (held->request("Return_Str", error)) ++answered;
    std::this_thread::sleep_for(milliseconds(500));
  });
  EXPECT_EQ(answered, asked) << "error " << error;
  EXPECT_GT(beside, alone * 0.7) << "status polls a second: " << alone << " alone, " << beside << " beside the client";
  EXPECT_EQ(silent->execute("vyComm.Force_Status_Timer"), vy::localservice::kServerDied)
      << "an idle conversation is dropped";
}

}  // namespace
