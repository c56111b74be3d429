// The three guards of the table maintenance: no other program signed on, the status timer of
// a running VyComm stopped through its local service, and the system lock `Stop.Run`. Each
// is a scope: leaving it, on any path, resumes VyComm and releases the lock it took.
//
// A VyComm of comm group 0 signed on from this station is not another user: the local
// service reaches it, so the maintenance pauses it instead of refusing. A VyComm on another
// station, and every other program, still refuses.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <chrono>

#include "frame/markers.h"
#include "maintenance/env.h"

namespace vy::maintenance {

// True when no other program is signed on; with `show` the user is told when some are (the
// purpose text ends the sentence), with no way to go on over them.
bool others_off(Env& env, bool show = false, const std::string& purpose = {});

// The service commands that stop and resume VyComm's status timer for this workstation.
std::string stop_command(const std::string& identity);
std::string start_command(const std::string& identity);

// VyComm holds a pause as a lease of this process: it resumes by itself once this process
// ends, or once the pause goes unrenewed for a while; while the scope lives, the pause is
// renewed in the background.
class VyCommPause {
 public:
  // Sends the stop command; `answer` is "T" when VyComm stopped or does not run.
  explicit VyCommPause(Env& env);
  ~VyCommPause();  // resumes; a refused resume of a confirmed stop is shown
  VyCommPause(const VyCommPause&) = delete;
  VyCommPause& operator=(const VyCommPause&) = delete;
  bool paused() const { return answer == "T"; }
  std::string answer;
  static constexpr std::chrono::seconds kRenewal{20};

 private:
  void renew(const std::string& command);
  Env& env_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread renewer_;
};

class SystemLock {
 public:
  // Up to 5 tries 50 ms apart; a program holding the lock for a master shutdown goes on
  // under that one.
  explicit SystemLock(Env& env);
  bool held() const { return own_.has_value() || master_; }
  void release();  // the lock this scope took; the master shutdown's stays
  ~SystemLock() { release(); }
  SystemLock(const SystemLock&) = delete;
  SystemLock& operator=(const SystemLock&) = delete;

 private:
  std::optional<frame::HeldFile> own_;
  bool master_ = false;
};

}  // namespace vy::maintenance
