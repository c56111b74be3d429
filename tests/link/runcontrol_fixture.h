// An engine with its run control, and other programs of the suite in child processes: a
// control-table client, a holder of the system lock.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "engine_fixture.h"
#include "frame/control.h"
#include "frame/markers.h"
#include "frame/prompt.h"
#include "link/runcontrol.h"

namespace vy::link::testing {

// A child process that runs `body` and reports its text through a pipe, then waits to be
// ended (or ends itself when `stay` is false).
class Child {
 public:
  // If a pipe can't be made, pid_ stays 0: end() then returns at once, and result() polls
  // descriptor -1, which poll ignores, so it reports nothing after its wait.
  Child(std::function<std::string()> body, bool stay = false) {
    int out[2], stop[2];
    if (::pipe(out) != 0 || ::pipe(stop) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(out[0]);
      ::close(stop[1]);
      // The added newline makes even an empty answer arrive as one byte. "T" travels as two bytes,
      // and result() cuts the last one off again.
      const std::string text = body() + "\n";
      (void)!::write(out[1], text.data(), text.size());
      char c;
      // A staying child blocks here, keeping whatever it holds, until end() closes the pipe and
      // kills it. Leaving by _exit skips the destructors and exit handlers copied from the test
      // process.
      if (stay) (void)!::read(stop[0], &c, 1);
      ::_exit(0);
    }
    ::close(out[1]);
    ::close(stop[0]);
    out_ = out[0];
    stop_ = stop[1];
  }
  ~Child() { end(); }
  // The reported text once it has come (waiting at most `ms`).
  std::optional<std::string> result(int ms = 0) {
    if (got_) return text_;
    pollfd p{out_, POLLIN, 0};
    // A child that dies without writing closes its end, which also wakes poll; the read then gives
    // 0 bytes and the result is an empty text, not nullopt.
    if (::poll(&p, 1, ms) != 1) return std::nullopt;
    char buf[4096];
    const ssize_t n = ::read(out_, buf, sizeof buf);
    text_ = n > 0 ? std::string(buf, static_cast<size_t>(n - 1)) : std::string();
    got_ = true;
    return text_;
  }
  void end() {
    // Setting pid_ to 0 below makes a second call harmless, so a test may end a child early and
    // leave the destructor to run later.
    if (pid_ <= 0) return;
    ::close(stop_);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(out_);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
  int out_ = -1, stop_ = -1;
  bool got_ = false;
  std::string text_;
};

class RunControlTest : public EngineTest {
 protected:
  // The run control goes first, while the engine it was built on and the counter its hook writes
  // to still exist.
  ~RunControlTest() override { rc.reset(); }

  RunControl& control(const std::string& group = "0") {
    started(group);
    rc = std::make_unique<RunControl>(*engine, RunControlHooks{[this] { ++exits; }, tmp_.path() + "/temp"});
    return *rc;
  }

  // `VyComm_Control` in another program; gives up after `timeout_s` (answering No).
  Child client(const std::string& command, int timeout_s = 20, const std::string& group = "0", bool defer = false) {
    const std::string dir = data_ + "/";
    // The child makes its own program, settings and table session, so it meets the engine only
    // through files. The Child is built in place in the caller, leaving one owner of the process.
    return Child([=] {
      frame::Program p;
      p.datadir = dir;
      p.identity = "SHOP2 # bob";
      Settings s;
      table::Session tables;
      frame::ScriptedPrompt answers({}, 2);
      frame::PromptScope scope(answers);
      return frame::VyComm_Control(p, s, tables, {command, defer, timeout_s, false, group});
    });
  }

  // Another program holding the system lock.
  Child lock_holder() {
    const std::string dir = data_ + "/";
    return Child(
        [dir] {
          // Static, so that the lock outlives this function's return and stays held while the
          // child waits in its read.
          static std::optional<frame::HeldFile> lock;
          lock = frame::StopRunOn(dir);
          return std::string(lock ? "locked" : "failed");
        },
        true);
  }

  struct Row {
    std::string command, processed, response, commgroup;
    bool noticed = false, finished = false;
  };
  std::vector<Row> control_rows() {
    table::Session s;
    // A fresh session shows what the file holds now. No order is chosen, so rows[0] is the record
    // that go(1) reaches.
    table::WorkArea& a = s.use(data_ + "/controll.dbf");
    std::vector<Row> rows;
    for (a.goTop(); !a.eof(); a.skip())
      rows.push_back({text::trim(a.field("command").asText()), text::trim(a.field("processed").asText()),
                      text::trim(a.field("response").asText()), text::trim(a.field("commgroup").asText()),
                      !a.field("noticed").asDateTime().empty(), !a.field("finished").asDateTime().empty()});
    return rows;
  }
  void control_row(const std::string& command, const std::string& state, const std::string& group) {
    row("controll", {{"command", Value::memo(command)}, {"processed", Value::text(state)}, {"commgroup", Value::text(group)}});
  }
  std::vector<std::string> halt_rows() {
    table::Session s;
    table::WorkArea& a = s.use(data_ + "/halt.dbf");
    std::vector<std::string> rows;
    for (a.goTop(); !a.eof(); a.skip())
      rows.push_back(text::trim(a.field("user_id").asText()) + "/" + text::trim(a.field("commgroup").asText()));
    return rows;
  }
  bool has_message(const std::string& part) const {
    for (const std::string& m : engine->lstErrors())
      if (m.find(part) != std::string::npos) return true;
    return false;
  }

  std::unique_ptr<RunControl> rc;
  int exits = 0;
};

}  // namespace vy::link::testing
