// The nightly reindex and pack of comm group 0: notices, the system lock, the wait for the
// sessions to end, the dictionary's MAKE and the pack.
#include <chrono>
#include <cmath>

#include "frame/errorlog.h"
#include "frame/folder.h"
#include "frame/ids.h"
#include "frame/prompt.h"
#include "frame/tables.h"
#include "frame/userup.h"
#include "link/rs485.h"
#include "link/runcontrol.h"
#include "platform/expr/error.h"
#include "platform/expr/format.h"
#include "platform/text/text.h"
#include "settings/datadict.h"
#include "settings/packdbf.h"
#include "settings/settings.h"

namespace vy::link {

namespace {

using std::chrono::milliseconds;

// The cast comes before the multiplication because the product needs 64 bits: a Julian day near
// 2,460,000 times 86,400,000 ms is about 2.1e14.
int64_t ms_of(DateTime t) { return static_cast<int64_t>(t.jd) * DateTime::kMsPerDay + t.ms; }

// Messages go to the message list while the engine runs hidden, else into a box; progress
// and the dictionary's steps show on the activity line.
class EnginePackHost : public settings::PackHost, public settings::MakeProgress {
 public:
  explicit EnginePackHost(vycomm& e) : e_(e), log_(e.program.datadir) {}
  void appendLog(const std::vector<std::string>& lines) override { log_.append(lines); }
  // A log too large to trim is reported, but nothing is thrown, so the caller goes on.
  void trimLog() override {
    show(715, {});
    if (log_.trim(Date{e_.program.clock->now().jd}, e_.program.mstdver) == frame::ErrorLog::TrimResult::TooLarge)
      tell(1218, {}, "stop");
  }
  void message(int number, const std::vector<std::string>& params) override { tell(number, params, "exclaim"); }
  void progressBegin(int title, const std::vector<std::string>& params, int) override { show(title, params); }
  void progressStep(int number, const std::vector<std::string>& params) override { show(number, params); }
  void begin(int) override { show(801, {}); }
  void step(const std::string& file) override { show(802, {file}); }
  void end() override {}
  // A full disk stops the engine as it does everywhere else; the night's pack stays due.
  void diskFull(const std::string& error) override {
    throw XbaseError(err::kDiskFull, e_.program.datadir, error);
  }

 private:
  // Goes through updatevalue, so the steps also reach the activity log while `proclog` is open.
  void show(int number, const std::vector<std::string>& params) {
    e_.updatevalue(frame::translatemessage(number, params));
  }
  // The icon matters for the box alone; the message list takes the text as a warning.
  void tell(int number, const std::vector<std::string>& params, const std::string& icon) {
    if (e_.comm_run_type == "HIDDEN") e_.display_message("Warning", frame::translatemessage(number, params));
    else frame::ask_message(number, params, icon, {"Ok"});
  }
  vycomm& e_;
  frame::ErrorLog log_;
};

// Restores the activity text and the selected work area when the call ends.
class Saved {
 public:
  // Keeps the alias and not the pointer, since an area may be closed and opened again before the
  // destructor runs.
  explicit Saved(vycomm& e) : e_(e), text_(e.activity()) {
    if (table::WorkArea* a = e.session.current()) area_ = a->alias();
  }
  ~Saved() {
    e_.updatevalue(text_);
    if (!area_.empty() && e_.session.isUsed(area_)) e_.session.select(area_);
  }

 private:
  vycomm& e_;
  std::string text_, area_;
};

}  // namespace

// Tries five times with 50 ms between the tries, so it sleeps 200 ms at most before giving up.
// `stopfile_` owns the lock; `stopfilehndl` is a copy of its descriptor that tells reindex_pack
// whether the lock is held.
bool RunControl::take_system_lock() {
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (attempt) e_.program.clock->sleep(milliseconds(50));
    if (auto lock = frame::StopRunOn(e_.program.datadir)) {
      stopfile_ = std::move(*lock);
      e_.stopfilehndl = stopfile_.fd();
      return true;
    }
  }
  return false;
}

// May be called without the lock. The -1 is what reindex_pack's test for "not held" expects.
void RunControl::release_system_lock() {
  if (stopfile_.held()) frame::StopRunOff(stopfile_);
  e_.stopfilehndl = -1;
}

// Rows of usertbl whose program holds them, but the engine's own: (user id, program type).
std::vector<std::pair<std::string, std::string>> RunControl::running_sessions() {
  std::vector<std::pair<std::string, std::string>> rows, running;
  frame::TableUse users(e_.program, e_.session, "usertbl");
  if (!users.ok()) return running;
  const std::string me = text::upper(text::trim(e_.program.identity));
  for (users->goTop(); !users->eof(); users->skip()) {
    const std::string id = text::trim(users->field("user_id").asText());
    const std::string type = text::trim(users->field("systype").asText());
    // The engine's user name under another program type still counts as a running session.
    if (text::upper(id) == me && type == "C") continue;
    rows.emplace_back(id, type);
  }
  // The rows were gathered first, so the walk through `usertbl` is over before the session is used
  // for the lock tests.
  for (const auto& [id, type] : rows)
    if (frame::isuserlocked(e_.session, id, type, 1)) running.emplace_back(id, type);
  return running;
}

// Returns how many sessions are running, not how many notices were written. Without `commmsg` the
// count still comes back, and the caller still waits for the sessions to end.
int RunControl::send_notices(const std::string& action, DateTime moment) {
  const auto sessions = running_sessions();
  frame::TableUse notices(e_.program, e_.session, "commmsg");
  if (!notices.ok()) return static_cast<int>(sessions.size());
  for (const auto& [id, type] : sessions)
    notices->append({{"user_id", Value::text(id)},
                     {"action", Value::text(action)},
                     {"timedate", Value::dateTime(moment)},
                     {"systype", Value::text(type)}});
  return static_cast<int>(sessions.size());
}

// Meant to be called again and again: one call takes at most one stage (ten-minute notice,
// three-minute notice with the lock, shutdown and pack) and returns. The flags in the engine carry
// the stage from call to call.
void RunControl::reindex_pack() {
  frame::Program& p = e_.program;
  Settings& s = e_.settings;
  Clock& clock = *p.clock;
  const double seconds = std::atof(s.get("Vy_Comm", "TimeToPackFiles", expr::strText(e_.TimeToPackFiles, 5), "ini").c_str());
  // Brings the setting into one day: 90000 becomes 3600, one in the morning, and a negative value
  // becomes midnight.
  e_.TimeToPackFiles = std::fmod(std::max(0.0, std::floor(seconds)), 86400.0);
  // The ini can withdraw a "packed" held in memory, but it can't turn a false into true.
  if (e_.Files_Packed) e_.Files_Packed = s.get("Vy_Comm", "Files_Packed", "TRUE", "ini") == "TRUE";
  const bool reindex = s.get("VyCommon", "ReIndex", "T", "ini") == "T";

  if (e_.commgroup != "0") {
    // Other groups only pause while the system is locked.
    clock.sleep(milliseconds(500));
    while (!frame::OkToRun(p.datadir)) clock.sleep(milliseconds(500));
    return;
  }
  if (!reindex) return;

  // From here on each return puts back the activity text and the work area.
  Saved saved(e_);
  const DateTime now = clock.now();
  DateTime moment{now.jd, static_cast<int32_t>(e_.TimeToPackFiles * 1000)};
  // Up to ten minutes past the set time still belongs to today's pack. With 02:00 set, 02:05 gives
  // -300,000 ms to go, while 02:11 moves to tomorrow and gives 85,740,000.
  if (ms_of(now) > ms_of(moment) + 600'000) ++moment.jd;
  const int64_t to_go = ms_of(moment) - ms_of(now);

  if (!e_.Ten_Minute_Warning && to_go > 0 && to_go <= 600'000) {
    e_.updatevalue("Creating Ten Minute Warnings");
    e_.Ten_Minute_Warning = true;
    send_notices("Ten_Minute_Warning", moment);
    return;
  }
  if (!e_.Three_Minute_Shutdown && to_go > 0 && to_go <= 180'000) {
    e_.updatevalue("Creating Three Minute Warnings");
    // The lock comes before the flag and the notices. If it can't be had, the flag stays false and
    // the next call tries this stage again.
    if (!take_system_lock()) return;
    e_.Three_Minute_Shutdown = true;
    send_notices("Three_Minute_Shutdown", moment);
    return;
  }
  // Before the pack time, with no three-minute notice given, the coming pack is marked as due and
  // a lock still held is let go.
  if (!e_.Three_Minute_Shutdown && to_go > 0) {
    e_.Files_Packed = false;
    release_system_lock();
    return;
  }
  if (e_.Files_Packed) return;

  // With nobody running the wait is skipped. Otherwise it lasts up to 4,650 ms of sleep: 150
  // first, then 30 rounds of 150.
  if (send_notices("Shutdown_Now", moment) > 0) {
    clock.sleep(milliseconds(150));
    bool ended = false;
    for (int count = 0; count < 30 && !ended; ++count) {
      clock.sleep(milliseconds(150));
      ended = running_sessions().empty();
    }
    // The lock stays held; the next call asks again.
    if (!ended) return;
  }
  // The lock is normally held since the three-minute notice; it is taken here when that stage was
  // missed, for instance after a late start.
  if (e_.stopfilehndl <= 0 && !take_system_lock()) return;
  pack();
}

// The order counts: the dictionary's MAKE, then the pack, and the lock is released after both, so
// that it covers the whole work on the tables.
void RunControl::pack() {
  frame::Program& p = e_.program;
  EnginePackHost host(e_);
  e_.updatevalue("Reindexing all Tables");
  // The user's own field table joins the dictionary only when the data folder has one.
  const std::string dictionary = frame::file_exists(p.datadir, "USERFLDS.DBF") ? "STD_WIN:USERFLDS" : "STD_WIN";
  settings::datadict({"MAKE", dictionary, "", "", "", p.lcadd_dict},
                     {.dataDir = p.datadir, .callerSession = &e_.session, .progress = &host});
  e_.jobs.run(e_, "signon");

  e_.updatevalue("Packing all Tables");
  settings::PackEnv env;
  env.dataDir = p.datadir;
  env.tempDir = frame::tempfolder();
  env.now = p.clock->now();
  env.programLine = p.mqelsysname + "-COMM";
  env.versionLine = frame::version_line(p);
  env.userId = p.identity;
  // `env` holds plain pointers to the session and to `host`, so both must live until packdbf
  // returns.
  env.callerSession = &e_.session;
  env.host = &host;
  settings::packdbf(env);

  // Both log rings recount their tables after the pack.
  e_.ProclogCount = 0;
  if (auto* port = dynamic_cast<rs485*>(e_.Rs485.get())) port->LogRecCount = 0;
  release_system_lock();
  // Cleared so that the next night starts again with the ten-minute notice.
  e_.Ten_Minute_Warning = e_.Three_Minute_Shutdown = false;
  e_.Files_Packed = true;
  // Written to the ini as well, because reindex_pack accepts the flag only when both memory and
  // ini say so.
  e_.settings.set("Vy_Comm", "Files_Packed", "TRUE", {}, "ini");
  e_.jobs.run(e_, "open_logs");
}

}  // namespace vy::link
