// A data folder with the user, notice, edit-lock and halt tables made from the delivered
// dictionary, a station that signs on there, and programs signed on in child processes.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "frame/prompt.h"
#include "frame/userup.h"
#include "frame_fixture.h"
#include "platform/table/session.h"
#include "settings/datadict.h"

namespace vy::frame::testing {

class UserFolder : public TempFolder {
 public:
  UserFolder() {
    for (const char* f : {"std_win.dbf", "std_win.fpt"})
      std::filesystem::copy_file(std::string(VY_BINARY_DIR "/data/") + f, dir() + f);
    for (const char* t : {"USERTBL", "COMMMSG", "ORDLOCK", "KITLOCK", "PARTLOCK", "HALT"})
      settings::makeDbfs(dir() + "std_win.dbf", t, "", {.dataDir = dir()});
    write("vywin.ini", "[User]\r\nMaster=SHOP1 # ann\r\n");
  }
};

// One program of the suite in this process: its values, settings, tables and answers.
struct Station {
  explicit Station(const std::string& dir, std::string identity = "SHOP1 # ann") {
    p.datadir = dir;
    p.identity = std::move(identity);
    p.commgroup = "0";
    p.clock = &clock;
  }
  std::unique_ptr<UserUp> sign_on(char kind) {
    return std::make_unique<UserUp>(p, settings, session, kind);
  }
  std::vector<int> messages() const {
    std::vector<int> n;
    for (const Question& q : prompt.asked) n.push_back(q.number());
    return n;
  }

  FakeClock clock{DateTime{Date::fromYmd(2026, 12, 26).jd, 10 * 3600 * 1000}};
  Program p;
  Settings settings;
  table::Session session;
  ScriptedPrompt prompt{{}, 1};
  PromptScope scope{prompt};
};

// A program signed on in a child process; it holds its row until stopped (signs off) or
// killed (leaves the row behind).
class SignedOnElsewhere {
 public:
  SignedOnElsewhere(const std::string& dir, const std::string& identity, char kind) {
    int ready[2], stop[2];
    if (::pipe(ready) != 0 || ::pipe(stop) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(stop[1]);
      char answer = '0';
      {
        Station s(dir, identity);
        auto up = s.sign_on(kind);
        answer = up->ok2continue() ? '1' : '0';
        (void)!::write(ready[1], &answer, 1);
        (void)!::read(stop[0], &answer, 1);  // until stopped, or the test ends
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(stop[0]);
    stop_ = stop[1];
    char answer = '0';
    signed_on_ = ::read(ready[0], &answer, 1) == 1 && answer == '1';
    ::close(ready[0]);
  }
  ~SignedOnElsewhere() {
    if (pid_ > 0) kill();
  }
  bool signed_on() const { return signed_on_; }
  // Signs off and ends.
  void stop() {
    ::close(stop_);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  void kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(stop_);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
  int stop_ = -1;
  bool signed_on_ = false;
};

}  // namespace vy::frame::testing
