// The vycomm program as a process: its own program folder and a data folder made from the
// delivered dictionary, with the program started there.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "frame/control.h"
#include "frame/markers.h"
#include "platform/localservice/localservice.h"
#include "settings/datadict.h"

namespace vy::e2e {

namespace fs = std::filesystem;
const std::string kProgram = VY_BINARY_DIR "/src/programs/vycomm/vycomm";
const std::string kData = VY_BINARY_DIR "/data/";

// A program folder of its own, so markers put there touch nothing of the build.
class ProgramFolder {
 public:
  ProgramFolder() {
    char tmpl[] = "/tmp/vyprogXXXXXX";
    dir_ = ::mkdtemp(tmpl);
    fs::copy_file(kProgram, dir_ + "/vycomm");
  }
  ~ProgramFolder() { fs::remove_all(dir_); }
  std::string program() const { return dir_ + "/vycomm"; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::string side_;
};

// A program started by a test serves its local service in a folder of its own, so that tests
// running side by side never meet on one comm group's service; a test that set the folder
// itself keeps it.
inline void use_own_runtime_folder(const std::string& dir) {
  if (::getenv("XDG_RUNTIME_DIR")) return;
  const std::string run = dir + "/run";
  ::mkdir(run.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
}

// In a child about to exec: its window on `display`, or hidden when that is empty.
inline void show_on(const std::string& display) {
  if (display.empty()) {
    ::unsetenv("DISPLAY");
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  } else {
    ::setenv("DISPLAY", display.c_str(), 1);
    ::unsetenv("QT_QPA_PLATFORM");
  }
}

// In a child about to exec: its own host name, so that one machine plays several stations.
inline bool own_host_name(const std::string& host) {
  return ::unshare(CLONE_NEWUTS) == 0 && ::sethostname(host.c_str(), host.size()) == 0;
}
// Whether this process may give children host names of their own.
inline bool can_name_hosts() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(own_host_name("PROBE") ? 0 : 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
// Waits until the local service of comm group 0 answers (a started VyComm is serving).
inline bool wait_service() {
  for (int i = 0; i < 1000; ++i) {
    int error = 0;
    if (vy::localservice::Conversation::open(vy::frame::kServiceName, vy::frame::kServiceTopic, "0", 100, error))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class DataFolder {
 public:
  // Made in `base` (a small file system of the test's own, say); the started program's
  // messages, user settings and local service go to `side` (the data folder when empty), so
  // that a full disk under the data folder leaves them alone.
  explicit DataFolder(const std::string& base = "/tmp", const std::string& side = "") {
    std::string tmpl = base + "/vycommXXXXXX";
    dir_ = ::mkdtemp(tmpl.data());
    side_ = side.empty() ? dir_ : side;
    // A data folder as a rebuild leaves it: every table made from the delivered dictionary,
    // with the delivered message tables.
    for (const char* f : {"std_win.dbf", "std_win.fpt", "mesgtext.dbf", "mesgtext.cdx", "mesgtext.fpt",
                          "captions.dbf", "captions.cdx"})
      fs::copy_file(kData + f, dir_ + "/" + f);
    vy::settings::datadict({"MAKE", dir_ + "/std_win.dbf", ""}, {.dataDir = dir_});
    vy::settings::writeStdOld(dir_);
    ini("[User]\r\nMaster=" + vy::frame::machine_identity() + "\r\n");
  }
  ~DataFolder() { fs::remove_all(dir_); }
  const std::string& dir() const { return dir_; }
  // The programs started here keep their user settings where `other`'s do: the same user.
  void share_user_store(const DataFolder& other) { config_ = other.config(); }
  std::string config() const { return config_.empty() ? side_ + "/config" : config_; }
  void ini(const std::string& text) const { std::ofstream(dir_ + "/vywin.ini", std::ios::binary) << text; }
  std::string read(const std::string& name) const {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // Starts vycomm here; its stderr (the messages) goes to a file. A `host` name makes it a
  // station of its own (a host name of its own in a namespace; see can_name_hosts()).
  pid_t start(const std::string& answers = "", const std::string& program = kProgram,
              const std::string& host = "") const {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (!host.empty() && !own_host_name(host)) ::_exit(97);
      if (::chdir(dir_.c_str()) != 0) ::_exit(99);
      const int err = ::open((side_ + "/messages.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      ::dup2(err, 2);
      ::setenv("XDG_CONFIG_HOME", config().c_str(), 1);
      use_own_runtime_folder(side_);
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
      if (!answers.empty()) ::setenv("VYCOMM_ANSWERS", answers.c_str(), 1);
      ::execl(program.c_str(), program.c_str(), nullptr);
      ::_exit(98);
    }
    return pid;
  }
  int run(const std::string& answers = "", const std::string& program = kProgram) const {
    int status = 0;
    ::waitpid(start(answers, program), &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // What the started programs told on their standard error.
  std::string messages() const {
    std::ifstream in(side_ + "/messages.out", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Waits until the started program has written its start block.
  bool wait_started() const {
    for (int i = 0; i < 500; ++i) {
      if (read("Error.txt").find("Starting ") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  std::string dir_;
  std::string side_;
  std::string config_;
};

}  // namespace vy::e2e
