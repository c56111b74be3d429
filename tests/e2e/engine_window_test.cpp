// VyComm with its engine window on a virtual X server: it shows the window, ticks, and stops
// cleanly from its menu and from SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

}  // namespace
