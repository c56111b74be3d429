// VyComm with its engine window on a virtual X server: it shows the window, ticks, and stops
// cleanly from its menu and from SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "frame/markers.h"
#include "platform/table/session.h"
#include "support/tempdir.h"
#include "vycomm_fixture.h"
#include "xdisplay.h"

namespace {

using namespace vy::e2e;
namespace fs = std::filesystem;
const std::string kBin = VY_BINARY_DIR;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A data folder made by `mkdict --make` with two controllers in poll.
class Plant {
 public:
  Plant() {
    for (const char* f : {"std_win.dbf", "std_win.fpt", "mesgtext.dbf", "mesgtext.cdx", "mesgtext.fpt",
                          "captions.dbf", "captions.cdx"})
      if (fs::exists(kBin + "/data/" + f)) fs::copy_file(kBin + "/data/" + f, dir() + f);
    EXPECT_EQ(std::system((kBin + "/tools/mkdict/mkdict --make " + dir() + " > /dev/null").c_str()), 0);
    vy::table::Session s;
    vy::table::WorkArea& poll = s.use(dir() + "poll.dbf");
    for (double unit : {1.0, 2.0})
      poll.append({{"machine", vy::Value::number(unit)}, {"active", vy::Value::logical(true)},
                   {"machdesc", vy::Value::text("Roll former " + std::to_string(static_cast<int>(unit)))}});
    // A network port counts as open even when nothing answers there, so the start offers no
    // port dialog.
    s.use(dir() + "commport.dbf")
        .append({{"name", vy::Value::text("Line 1")}, {"ip_address", vy::Value::text("127.0.19.50")},
                 {"commgrp", vy::Value::text("0")}, {"active", vy::Value::logical(true)}});
    std::ofstream(dir() + "vywin.ini", std::ios::binary)
        << "[User]\r\nMaster=" << vy::frame::machine_identity()
        << "\r\n[Vy_Comm]\r\nPoll_Interval=1000\r\nPing_Wait=99999\r\n";
  }
  std::string dir() const { return tmp_.path() + "/"; }
  std::string read(const std::string& name) const { return slurp(dir() + name); }
  // The engine's run type: "SHOW" or "HIDDEN".
  void run_type(const std::string& type) const {
    std::ofstream(dir() + "vywin.ini", std::ios::binary | std::ios::app) << "COMMRunType=" << type << "\r\n";
  }
  // A table every tick opens, made into something that is no table.
  void spoil_halt_table() const {
    std::ofstream(dir() + "halt.dbf", std::ios::binary | std::ios::trunc) << std::string(600, 'x');
  }
  // The handler's messages as the engine listed them in `mesglog`.
  std::string message_log() const { return output_of(kBin + "/tools/dbfcat/dbfcat " + dir() + "mesglog.dbf 2>&1"); }

  // With an empty display the program runs hidden.
  pid_t start(const std::string& display) const {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(dir().c_str()) != 0) ::_exit(99);
      const int err = ::open((dir() + "messages.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      ::dup2(err, 2);
      ::setenv("XDG_CONFIG_HOME", (dir() + "config").c_str(), 1);
      vy::e2e::use_own_runtime_folder(dir());
      vy::e2e::show_on(display);
      ::unsetenv("VYCOMM_ANSWERS");
      const std::string program = kBin + "/src/programs/vycomm/vycomm";
      ::execl(program.c_str(), program.c_str(), nullptr);
      ::_exit(98);
    }
    return pid;
  }

 private:
  vy::test_support::TempDir tmp_{"vy-plant"};
};

// Waits for the process to end: its exit code, or -1 when it had to be killed.
int exit_status(pid_t pid, int tenths = 150) {
  int status = -1;
  bool done = wait_for([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, tenths);
  if (!done) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool still_running(pid_t pid, int tenths) {
  // Looks without reaping, so that exit_status still gets the exit code.
  return !wait_for([&] {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
  }, tenths);
}

// Minutes since 1980 of the local time now.
double minutes_now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  const double days = std::floor((static_cast<double>(::timegm(&tm)) - 315532800.0) / 86400.0);
  return days * 1440 + tm.tm_hour * 60 + tm.tm_min + tm.tm_sec / 60.0;
}

double saved_stamp(const std::string& ini, const std::string& key) {
  std::smatch m;
  return std::regex_search(ini, m, std::regex(key + "= *([0-9]+)")) ? std::stod(m[1].str()) : 0;
}

// Where the saved stamps say the ticks took them.
void expect_ticked(const std::string& ini, double started_at) {
  EXPECT_NEAR(saved_stamp(ini, "One_Minute_Val"), started_at + 1, 1.5) << ini;
  EXPECT_NEAR(saved_stamp(ini, "Five_Minute_Val"), started_at + 5, 1.5) << ini;
  EXPECT_NEAR(saved_stamp(ini, "Thirty_Minute_Val"), started_at + 30, 1.5) << ini;
  EXPECT_NE(ini.find("Poll_Interval= 1000"), std::string::npos) << ini;
}

TEST(HiddenEngine, TicksWithoutADisplayAndStopsOnSigterm) {
  Plant plant;
  const double at = minutes_now();
  const pid_t pid = plant.start("");
  ASSERT_TRUE(wait_for([&] { return plant.read("Error.txt").starts_with("Starting CORVANE-COMM  "); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  ::kill(pid, SIGTERM);
  EXPECT_EQ(exit_status(pid), 0) << plant.read("messages.out");
  EXPECT_NE(plant.read("Error.txt").find("\r\nStopping CORVANE-COMM  "), std::string::npos);
  expect_ticked(plant.read("vywin.ini"), at);
}

class EngineWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(display_.name().empty()) << display_.failure();
  }
  // Starts VyComm and waits for its window (the about box come and gone) and a few ticks.
  // The about box opens only after the window is mapped, so its absence alone proves nothing.
  std::string started(pid_t& pid) {
    pid = plant_.start(display_.name());
    std::string id;
    EXPECT_TRUE(wait_for([&] { return !window_id(display_.name(), "About CORVANE").empty(); }))
        << plant_.read("messages.out");
    EXPECT_TRUE(wait_for([&] {
      id = window_id(display_.name(), "CORVANE-COMM");
      return !id.empty() && window_id(display_.name(), "About CORVANE").empty();
    })) << plant_.read("messages.out");
    EXPECT_TRUE(plant_.read("Error.txt").starts_with("Starting CORVANE-COMM  "));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    return id;
  }
  void expect_clean_stop(pid_t pid, double started_at) {
    EXPECT_EQ(exit_status(pid), 0) << plant_.read("messages.out");
    EXPECT_NE(plant_.read("Error.txt").find("\r\nStopping CORVANE-COMM  "), std::string::npos);
    EXPECT_FALSE(vy::frame::VyComm_IsRunning(plant_.dir(), "0"));
    // The ticks moved the stamps to a minute, five and thirty minutes on; saved at exit.
    expect_ticked(plant_.read("vywin.ini"), started_at);
  }

  VirtualDisplay display_;
  Plant plant_;
};

TEST_F(EngineWindow, ShowsItsWindowTicksAndStopsFromItsMenu) {
  const double at = minutes_now();
  pid_t pid = 0;
  const std::string id = started(pid);
  ASSERT_FALSE(id.empty());
  const std::string info = output_of("DISPLAY=" + display_.name() + " xwininfo -id " + id);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(info, m, std::regex("Width: ([0-9]+)\\s+Height: ([0-9]+)"))) << info;
  EXPECT_GE(std::stoi(m[1].str()), 454);
  EXPECT_GE(std::stoi(m[2].str()), 336);
  const std::string shot = plant_.dir() + "window.png";
  EXPECT_EQ(std::system(("QT_QPA_PLATFORM=xcb DISPLAY=" + display_.name() + " " + kBin + "/tools/winshot/winshot " + id + " " + shot).c_str()), 0);
  EXPECT_TRUE(slurp(shot).starts_with("\x89PNG"));

  // File > Exit as a user would: a click on the menu (its popup takes the keyboard, wherever
  // the focus was), then the keyboard, should a loaded machine lose a step.
  const std::string xkeys = "DISPLAY=" + display_.name() + " " + kBin + "/tools/xkeys/xkeys " + id;
  const char* const kWays[] = {" click:20,10 x", " Escape alt+f x", " Escape click:20,10 x"};
  for (int attempt = 0; attempt < 3 && still_running(pid, attempt ? 50 : 0); ++attempt)
    EXPECT_EQ(std::system((xkeys + kWays[attempt]).c_str()), 0);
  if (still_running(pid, 50))
    ADD_FAILURE() << "still running; the windows:\n" << output_of("DISPLAY=" + display_.name() + " xwininfo -root -tree");
  expect_clean_stop(pid, at);
}

TEST_F(EngineWindow, StopsCleanlyOnSigterm) {
  const double at = minutes_now();
  pid_t pid = 0;
  ASSERT_FALSE(started(pid).empty());
  ::kill(pid, SIGTERM);
  expect_clean_stop(pid, at);
  EXPECT_NE(plant_.read("messages.out").find("VYCOMM-NOTICE CORVANE-COMM is shutting down."), std::string::npos);
}

TEST_F(EngineWindow, ASigtermWhileTheAboutBoxIsUpStillStops) {
  const pid_t pid = plant_.start(display_.name());
  ASSERT_TRUE(wait_for([&] { return !window_id(display_.name(), "About CORVANE").empty(); }))
      << plant_.read("messages.out");
  ::kill(pid, SIGTERM);
  EXPECT_EQ(exit_status(pid, 100), 0) << plant_.read("messages.out");
  EXPECT_NE(plant_.read("Error.txt").find("\r\nStopping CORVANE-COMM  "), std::string::npos);
}

// No active controller: the first tick asks 10106 in a box. A service manager's SIGTERM
// closes it as its cancel answer, and the program stops with its stop block.
TEST_F(EngineWindow, ASigtermWhileAStartUpBoxIsOpenClosesItAndStops) {
  {
    vy::table::Session s;
    vy::table::WorkArea& poll = s.use(plant_.dir() + "poll.dbf");
    for (poll.goTop(); !poll.eof(); poll.skip()) poll.replace("active", vy::Value::logical(false));
  }
  const pid_t pid = plant_.start(display_.name());
  const std::regex box("0x[0-9a-f]+ \"[^\"]*Warning[^\"]*\"");
  ASSERT_TRUE(wait_for([&] {
    return std::regex_search(output_of("DISPLAY=" + display_.name() + " xwininfo -root -tree 2>/dev/null"), box);
  })) << plant_.read("messages.out");
  ASSERT_TRUE(still_running(pid, 10)) << "the box holds the program";
  const auto sent = std::chrono::steady_clock::now();
  ::kill(pid, SIGTERM);
  EXPECT_EQ(exit_status(pid, 50), 0) << plant_.read("messages.out");
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(5));
  EXPECT_NE(plant_.read("Error.txt").find("\r\nStopping CORVANE-COMM  "), std::string::npos);
  EXPECT_FALSE(vy::frame::VyComm_IsRunning(plant_.dir(), "0"));
}

// The titles of the top-level windows on the display now.
std::vector<std::string> window_titles(const std::string& display) {
  const std::string tree = output_of("DISPLAY=" + display + " xwininfo -root -children 2>/dev/null");
  std::vector<std::string> titles;
  const std::regex line("0x[0-9a-f]+ \"([^\"]*)\"");
  for (auto it = std::sregex_iterator(tree.begin(), tree.end(), line); it != std::sregex_iterator(); ++it)
    titles.push_back((*it)[1].str());
  return titles;
}

bool any_title_holds(const std::vector<std::string>& titles, const std::string& part) {
  return std::any_of(titles.begin(), titles.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; });
}

// Run hidden, a failure in a tick opens no box: its message goes on the engine's list and
// into mesglog, the dump names the engine, and the run ends as the rule for it says (every
// logged error ends VyComm), cleanly.
TEST_F(EngineWindow, RunHiddenAFailureOpensNoWindowAndGoesOnTheMessageList) {
  plant_.run_type("HIDDEN");
  pid_t pid = 0;
  ASSERT_FALSE(started(pid).empty());
  const size_t windows_before = window_titles(display_.name()).size();
  plant_.spoil_halt_table();
  bool boxed = false;
  size_t most = windows_before;
  EXPECT_TRUE(wait_for([&] {
    const std::vector<std::string> titles = window_titles(display_.name());
    boxed = boxed || any_title_holds(titles, "Warning");
    most = std::max(most, titles.size());
    return !still_running(pid, 0);
  }, 600)) << plant_.read("messages.out");
  EXPECT_FALSE(boxed);
  EXPECT_LE(most, windows_before);
  EXPECT_EQ(exit_status(pid), 1) << plant_.read("messages.out");
  const std::string listed = plant_.message_log();
  EXPECT_NE(listed.find("A file is not a valid table. Details are in Error.txt."), std::string::npos) << listed;
  EXPECT_NE(listed.find("An unexpected error has stopped CORVANE-COMM."), std::string::npos) << listed;
  const std::string log = plant_.read("Error.txt");
  EXPECT_NE(log.find("Program with error: VYCOMM.TMRSTATUS.TIMER"), std::string::npos) << log;
  EXPECT_NE(log.find("Error number: 15"), std::string::npos) << log;
  // The dump lists the engine form's properties and the open windows.
  const size_t props = log.find("Property Variables: \r\nVYCOMM\r\n");
  ASSERT_NE(props, std::string::npos) << log;
  EXPECT_NE(log.find("          COMM_RUN_TYPE                    HIDDEN\r\n", props), std::string::npos) << log;
  EXPECT_NE(log.find("\r\nVYCOMM.TMRSTATUS\r\n          INTERVAL ", props), std::string::npos) << log;
  EXPECT_NE(log.find("Window Definitions:\r\nVYCOMM "), std::string::npos) << log;
  EXPECT_NE(log.find("\r\nStopping CORVANE-COMM  "), std::string::npos) << log;
}

// Shown, the same failure opens its box (the hidden run's test sees boxes when there are any).
TEST_F(EngineWindow, ShownTheSameFailureOpensItsBox) {
  pid_t pid = 0;
  ASSERT_FALSE(started(pid).empty());
  plant_.spoil_halt_table();
  EXPECT_TRUE(wait_for([&] { return any_title_holds(window_titles(display_.name()), "CORVANE-COMM Warning"); }, 600))
      << plant_.read("messages.out");
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Ctrl+B typed into the engine window asks 714 with Yes and No: No logs the line and the
// engine runs on; Yes writes the dump and stops with the stop block.
TEST_F(EngineWindow, CtrlBAnsweredNoRunsOnAndYesStopsWithTheDump) {
  pid_t pid = 0;
  const std::string id = started(pid);
  ASSERT_FALSE(id.empty());
  const std::string xkeys = "DISPLAY=" + display_.name() + " " + kBin + "/tools/xkeys/xkeys ";
  const std::string kBox = "CORVANE-COMM Keyboard Break";
  for (const std::string answer : {"Tab space", "space"}) {  // No (the second button), then Yes
    EXPECT_EQ(std::system((xkeys + id + " ctrl+b").c_str()), 0);
    std::string box;
    ASSERT_TRUE(wait_for([&] { return !(box = window_id(display_.name(), kBox)).empty(); }))
        << plant_.read("messages.out");
    EXPECT_EQ(std::system((xkeys + box + " " + answer).c_str()), 0);
    if (answer != "Tab space") break;
    ASSERT_TRUE(wait_for([&] { return plant_.read("Error.txt").find("Keybreakin aborted") != std::string::npos; }))
        << plant_.read("Error.txt");
    EXPECT_TRUE(wait_for([&] { return window_id(display_.name(), kBox).empty(); }));
    EXPECT_TRUE(still_running(pid, 20));
  }
  EXPECT_EQ(exit_status(pid, 300), 0) << plant_.read("messages.out");
  const std::string log = plant_.read("Error.txt");
  const size_t no = log.find("Keybreakin aborted - processing resumed.\r\n \r\n");
  ASSERT_NE(no, std::string::npos) << log;
  const size_t yes = log.find("Date of keybreakin = ", no);
  ASSERT_NE(yes, std::string::npos) << log;
  const size_t dump = log.find("This print occurred on ", yes);
  ASSERT_NE(dump, std::string::npos) << log;
  EXPECT_NE(log.find("Property Variables: \r\nVYCOMM\r\n", dump), std::string::npos) << log;
  EXPECT_NE(log.find("\r\nStopping CORVANE-COMM  ", dump), std::string::npos) << log;
}

// With a display the start-up's table check shows its progress window before the engine's.
TEST_F(EngineWindow, TheTableCheckShowsItsProgressWindow) {
  const pid_t pid = plant_.start(display_.name());
  bool seen = false;
  EXPECT_TRUE(wait_for([&] {
    const bool engine = !window_id(display_.name(), "CORVANE-COMM").empty();
    seen = seen || (!engine && !window_id(display_.name(), "CORVANE-COMM Processing").empty());
    return engine;
  })) << plant_.read("messages.out");
  EXPECT_TRUE(seen);
  ::kill(pid, SIGTERM);
  EXPECT_EQ(exit_status(pid), 0);
}

}  // namespace
