#include "maintenance/guards.h"

#include <chrono>

#include "frame/control.h"
#include "frame/prompt.h"
#include "frame/userup.h"
#include "platform/localservice/localservice.h"

namespace vy::maintenance {

namespace {

// The identity as a quoted argument of the command language, which has no escapes: the
// quote that the identity does not hold, and neither quote dropped when it holds both.
std::string quoted(const std::string& identity) {
  if (identity.find('\'') == std::string::npos) return "'" + identity + "'";
  if (identity.find('"') == std::string::npos) return "\"" + identity + "\"";
  std::string plain;
  for (char c : identity)
    if (c != '\'' && c != '"') plain += c;
  return "'" + plain + "'";
}

// The engine answers its service between ticks, and a tick in the middle of a record upload
// or a download may take many seconds: the pause and the resume wait that long.
constexpr int kServiceWaitMs = 60'000;

}  // namespace

bool others_off(Env& env, bool show, const std::string& purpose) {
  if (frame::AllUsersOff(env.p, env.session, false, {}, "L", false, true)) return true;
  // Shown for information only: the maintenance never goes on over other programs.
  if (show)
    frame::ask("Other programs are still signed on. They must sign off before " + env.p.mqelsysname + " can " +
                   purpose,
               "exclaim", {"Ok"}, env.p.mqelsysname);
  return false;
}

std::string stop_command(const std::string& identity) {
  return "vycomm.DDE_Result = vycomm.Stop_VyComm(" + quoted(identity) + ")";
}

std::string start_command(const std::string& identity) {
  return "vycomm.DDE_Result = vycomm.Start_VyComm(" + quoted(identity) + ")";
}

VyCommPause::VyCommPause(Env& env) : env_(env) {
  const std::string command = stop_command(env.p.identity);
  answer = frame::dde_comm(env.p, command, true, kServiceWaitMs);
  if (paused() && frame::VyComm_IsRunning(env.p.datadir, "0")) renewer_ = std::thread([this, command] { renew(command); });
}

// The same stop again renews the lease; a renewal that fails changes nothing here: the
// resume at the end is sent all the same.
void VyCommPause::renew(const std::string& command) {
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, kRenewal, [this] { return done_; })) {
    lock.unlock();
    int error = 0;
    if (auto conv = localservice::Conversation::open(frame::kServiceName, frame::kServiceTopic, "0", kServiceWaitMs, error))
      conv->execute(command);
    lock.lock();
  }
}

// Resumed on every path, also after an unconfirmed stop that may have taken effect; only a
// confirmed stop's refused resume is shown, so a dead service is not reported twice.
VyCommPause::~VyCommPause() {
  if (renewer_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    renewer_.join();
  }
  const std::string resumed = frame::dde_comm(env_.p, start_command(env_.p.identity), true, kServiceWaitMs);
  if (resumed != "T" && paused()) frame::ask(resumed, "exclaim", {"Ok"});
}

SystemLock::SystemLock(Env& env) {
  for (int i = 0; i < 5 && !held(); ++i) {
    if (i > 0) env.p.clock->sleep(std::chrono::milliseconds(50));
    own_ = frame::StopRunOn(env.p.datadir);
    master_ = !own_ && env.holds_master_lock();
  }
}

void SystemLock::release() {
  if (own_) frame::StopRunOff(*own_);
  own_.reset();
}

}  // namespace vy::maintenance
