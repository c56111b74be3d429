// Run control of the engine from outside: the control table `Controll`, the halt table's
// holds and its shutdown and sleep requests, the commands of the local service (the DDE
// topic "DO"), the lockout clearing and the nightly reindex and pack.
//
// `RunControl` plugs itself into the engine's tick as the jobs process_controll,
// halt_request, clean_stale_holds, reindex_pack and cmdClear_click (the window's button), and answers the service's two requests
// (`dde_execute`, `dde_request`). Commands are parsed into the fixed set (frame/command.h)
// and never evaluated. The executor answers a control row only while the row still holds
// the command it took.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "frame/command.h"
#include "frame/markers.h"
#include "link/vycomm.h"

namespace vy::link {

struct RunControlHooks {
  std::function<void()> exit_program;  // a halt-table shutdown: leave the event loop
  std::string tempdir;                 // the suite's temporary folder
};

class RunControl {
 public:
  explicit RunControl(vycomm& engine, RunControlHooks hooks = {});
  ~RunControl();
  RunControl(const RunControl&) = delete;
  RunControl& operator=(const RunControl&) = delete;

  // The tick's jobs.
  void process_controll();
  bool halt_request();  // true when a shutdown or sleep request was acted on
  void clean_stale_holds();
  void reindex_pack();

  // The commands; a command's result as its text ("T", "F"; "" for none).
  std::string run(const frame::Command& command);
  bool exit_tmrstatus(const std::string& user);
  bool start_tmrstatus(const std::string& user);
  void force_status_timer();
  bool stop_vycomm(const std::string& user);
  bool start_vycomm(const std::string& user);
  // A pause through the service is a lease: it ends when the process that asked for it ends,
  // or when nobody renewed it (the same stop again) for `kPauseLease`. Called by the host
  // every second or so; true when it resumed the timer.
  bool pause_lapsed();
  static constexpr std::chrono::seconds kPauseLease{90};

  // `dotopic`: EXECUTE (false: refused, nothing ran) and REQUEST of any item; `peer` is the
  // process that asked (0 unknown).
  bool dde_execute(const std::string& text, int peer = 0);
  std::string dde_request(const std::string& item) const;

  // "Clear Lockout".
  void cmdClear_click();
  // The engine's own session row is still held; records a lost one once.
  void zchkforusertbl();

  bool exit_requested() const { return exit_requested_; }

 private:
  std::string serve_row(const std::string& command);
  void close_tables();
  bool take_system_lock();
  void release_system_lock();
  std::vector<std::pair<std::string, std::string>> running_sessions();
  int send_notices(const std::string& action, DateTime moment);
  void pack();

  // Who holds the pause: the process (its id and start time, so a reused id is no holder) and
  // when it last asked.
  struct Pause {
    int pid = 0;
    std::string started;
    std::chrono::steady_clock::time_point renewed;
  };
  std::optional<Pause> pause_;
  int peer_ = 0;

  vycomm& e_;
  RunControlHooks hooks_;
  frame::HeldFile stopfile_;
  bool exit_requested_ = false;
};

}  // namespace vy::link
