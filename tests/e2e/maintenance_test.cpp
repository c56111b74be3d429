// The table maintenance against a running VyComm: a real VyComm process on the data folder,
// paused through its local service while the maintenance holds the system lock, and resumed
// on every path; and VyOptions itself as a second process doing a scripted rebuild.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <optional>

#include "frame/control.h"
#include "frame/markers.h"
#include "frame/prompt.h"
#include "maintenance/headercheck.h"
#include "platform/localservice/localservice.h"
#include "platform/table/session.h"
#include "settings/settings.h"
#include "support/tempdir.h"
#include "vycomm_fixture.h"
#include "xdisplay.h"

namespace {

using namespace vy::e2e;
using namespace std::chrono;
const std::string kOptions = VY_BINARY_DIR "/src/programs/vyoptions/vyoptions";
const std::string kLibrary = VY_BINARY_DIR "/src/transport/corvanelink/libcorvanelink.so";
const std::string kPaused = "has Temporary Control, ID is: ";

class Maintenance : public ::testing::Test {
 protected:
  Maintenance() {
    ::chmod(run_.path().c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", run_.path().c_str(), 1);
    d.ini("[User]\r\nMaster=" + vy::frame::machine_identity() + "\r\n[Vy_Comm]\r\nPoll_Interval=1000\r\n");
    p.datadir = d.dir() + "/";
    p.identity = vy::frame::machine_identity();
    old_ = fs::current_path();
    fs::current_path(d.dir());
  }
  ~Maintenance() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::unsetenv("XDG_RUNTIME_DIR");
    fs::current_path(old_);
  }
  bool start_vycomm() {
    pid_ = d.start();
    return wait_service() && d.wait_started();
  }
  // Rows of VyComm's activity log that say it was paused for this station.
  int pauses() {
    vy::table::Session s;
    auto& log = s.use(d.dir() + "/proclog.dbf", {.alias = "plog"});
    int n = 0;
    for (log.goTop(); !log.eof(); log.skip())
      n += log.field("message").asText().find(kPaused + p.identity) != std::string::npos;
    return n;
  }
  // A control row is served only by a tick of the status timer, so an answer shows it runs.
  std::string ticking() {
    vy::Settings settings;
    vy::table::Session session;
    return vy::frame::VyComm_Control(p, settings, session, {"thisform.initiate_schedule_to_process", false, 60, false, "0"});
  }

  // Starts VyOptions here: hidden with `args`, or in its window on `display`.
  pid_t start_vyoptions(const std::vector<std::string>& args, const std::string& display = {}) {
    const std::string out = d.dir() + "/vyoptions.out";
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(d.dir().c_str()) != 0) ::_exit(99);
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::setenv("XDG_CONFIG_HOME", (d.dir() + "/config").c_str(), 1);
      if (display.empty()) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
      } else {
        ::setenv("DISPLAY", display.c_str(), 1);
        ::unsetenv("QT_QPA_PLATFORM");
      }
      std::vector<char*> argv{const_cast<char*>(kOptions.c_str())};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(kOptions.c_str(), argv.data());
      ::_exit(98);
    }
    return pid;
  }
  // The exit code, or -1 when the process did not end in time (it is killed then).
  int ended(pid_t pid, int seconds = 120) {
    int status = 0;
    if (!wait_for([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, seconds * 10)) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void expect_rebuilt_beside_vycomm(int paused_before) {
    const std::string said = d.read("vyoptions.out");
    // The header check and the rebuild each paused VyComm once.
    EXPECT_EQ(pauses(), paused_before + 2) << said;
    EXPECT_TRUE(vy::frame::OkToRun(p.datadir));
    EXPECT_EQ(ticking(), "T") << "VyComm runs on";
    const std::string log = d.read("Error.txt");
    const size_t stop = log.rfind("Stopping CORVANE  ");
    ASSERT_NE(stop, std::string::npos) << log;
    // The tables the running VyComm holds open (its sign-on row's among them) are passed
    // over and named; every other table is rebuilt.
    EXPECT_NE(log.find("\r\nRebuilt indexes except: ", stop), std::string::npos) << log.substr(stop);
    EXPECT_NE(log.find("USERTBL", stop), std::string::npos) << log.substr(stop);
    EXPECT_NE(d.read("vywin.ini").find("LastPackDate="), std::string::npos);
  }

  vy::test_support::TempDir run_{"vy-run"};
  DataFolder d;
  vy::frame::Program p;
  pid_t pid_ = 0;
  fs::path old_;
};

TEST_F(Maintenance, EveryPathOfTheHeaderCheckResumesVyCommAndReleasesTheLock) {
  ASSERT_TRUE(start_vycomm()) << d.read("messages.out");
  ASSERT_EQ(ticking(), "T");
  struct Case {
    const char* name;
    int result;
    std::vector<int> messages;
    std::function<void()> before, after;
  };
  std::optional<vy::frame::HeldFile> other_lock;
  std::string library = kLibrary;
  const Case cases[] = {
      {"sound", 0, {}, {}, {}},
      {"damaged", 1, {309},
       [&] {
         // A record count the file does not hold.
         std::fstream f(d.dir() + "/employee.dbf", std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(4);
         f.put(5);
       },
       {}},
      {"lock held elsewhere", -1, {303}, [&] { other_lock = vy::frame::StopRunOn(p.datadir); }, [&] { other_lock.reset(); }},
      {"no library", -1, {30}, [&] { library = d.dir() + "/none.so"; }, [&] { library = kLibrary; }},
  };
  for (const Case& c : cases) {
    if (c.before) c.before();
    const int paused_before = pauses();
    vy::frame::ScriptedPrompt answers({}, 1);
    vy::frame::PromptScope scope(answers);
    vy::Settings settings;
    vy::table::Session session;
    vy::maintenance::Env env{p, settings, session, nullptr, nullptr, library};
    EXPECT_EQ(vy::maintenance::CheckHeader(env), c.result) << c.name;
    std::vector<int> asked;
    for (const auto& q : answers.asked) asked.push_back(q.number());
    EXPECT_EQ(asked, c.messages) << c.name;
    if (c.after) c.after();
    EXPECT_TRUE(vy::frame::OkToRun(p.datadir)) << c.name << ": the lock is released";
    EXPECT_EQ(pauses(), paused_before + 1) << c.name << ": VyComm was paused before the lock was tried";
    EXPECT_EQ(ticking(), "T") << c.name << ": VyComm ticks again";
  }
}

TEST_F(Maintenance, VyOptionsRebuildsWhileVyCommRunsPausingAndResumingIt) {
  ASSERT_TRUE(start_vycomm()) << d.read("messages.out");
  const int paused_before = pauses();
  EXPECT_EQ(ended(start_vyoptions({"--rebuild"})), 2) << d.read("vyoptions.out");
  EXPECT_NE(d.read("vyoptions.out").find("VYOPTIONS-RESULT rebuild: Rebuilt indexes except: "), std::string::npos)
      << d.read("vyoptions.out");
  expect_rebuilt_beside_vycomm(paused_before);
}

TEST_F(Maintenance, TheHeaderCheckRunsFromTheWindowAndSigtermEndsVyOptions) {
  VirtualDisplay display;
  if (display.name().empty()) GTEST_SKIP() << "no Xvfb";
  {
    // A record count the file does not hold.
    std::fstream f(d.dir() + "/employee.dbf", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4);
    f.put(5);
  }
  const pid_t options = start_vyoptions({}, display.name());
  std::string window;
  ASSERT_TRUE(wait_for([&] { return !(window = window_id(display.name(), "CORVANE-OPTIONS")).empty(); }))
      << d.read("vyoptions.out");
  const std::string keys = "DISPLAY=" + display.name() + " " VY_BINARY_DIR "/tools/xkeys/xkeys ";
  ASSERT_EQ(std::system((keys + window + " Return").c_str()), 0);  // "Check Table Headers"
  std::string box;
  ASSERT_TRUE(wait_for([&] { return !(box = window_id(display.name(), "CORVANE-OPTIONS Warning")).empty(); }))
      << d.read("vyoptions.out");
  ASSERT_EQ(std::system((keys + box + " Return").c_str()), 0);  // the summary, message 309
  EXPECT_TRUE(wait_for([&] {
    return d.read("vyoptions.out").find("VYOPTIONS-NOTICE   EMPLOYEE.DBF:  Record Count adjusted by 5.") !=
           std::string::npos;
  })) << d.read("vyoptions.out");
  EXPECT_NE(d.read("vyoptions.out").find("VYOPTIONS-NOTICE Header check: 1 damaged, 0 read-only."), std::string::npos);
  ::kill(options, SIGTERM);
  EXPECT_EQ(ended(options), 0) << d.read("vyoptions.out");
  const std::string log = d.read("Error.txt");
  EXPECT_NE(log.find("Table with error: EMPLOYEE.DBF"), std::string::npos) << log;
  EXPECT_NE(log.find("Stopping CORVANE  "), std::string::npos) << log;
}

// The operator's way: "Rebuild Tables and Indexes" in the window, "Rebuild Now" in the box;
// the window goes and the exit routine rebuilds.
TEST_F(Maintenance, ARebuildFromTheWindowPausesAndResumesTheRunningVyComm) {
  VirtualDisplay display;
  if (display.name().empty()) GTEST_SKIP() << "no Xvfb";
  ASSERT_TRUE(start_vycomm()) << d.read("messages.out");
  const int paused_before = pauses();
  const pid_t options = start_vyoptions({}, display.name());
  std::string window;
  ASSERT_TRUE(wait_for([&] { return !(window = window_id(display.name(), "CORVANE-OPTIONS")).empty(); }))
      << d.read("vyoptions.out");
  const std::string keys = "DISPLAY=" + display.name() + " " VY_BINARY_DIR "/tools/xkeys/xkeys ";
  // Alt+R is the button's own key; a press a window still being set up misses is made again.
  std::string box;
  for (int attempt = 0; attempt < 6 && box.empty(); ++attempt) {
    ASSERT_EQ(std::system((keys + window + " alt+r").c_str()), 0);
    wait_for([&] { return !(box = window_id(display.name(), "CORVANE-OPTIONS Warning")).empty(); }, 100);
  }
  ASSERT_FALSE(box.empty()) << d.read("vyoptions.out");
  ASSERT_EQ(std::system((keys + box + " Return").c_str()), 0);  // "Rebuild Now"
  EXPECT_EQ(ended(options), 0) << d.read("vyoptions.out");
  expect_rebuilt_beside_vycomm(paused_before);
}

}  // namespace
