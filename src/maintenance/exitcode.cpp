/*
 * Shuts a desktop program down in a fixed order: windows and tables are released, pending
 * maintenance runs, run keys are reset and a stop block is logged. The entry point hands a pending
 * rebuild to a helper that checks the table headers, rebuilds and packs, and records the outcome
 * in the ExitResult. Packing reports back through a host object that turns its callbacks into log
 * lines, prompts and progress windows. The outcome supplies the rebuild line of the stop block, so
 * maintenance has to finish before the block is written.
 */
#include "maintenance/exitcode.h"

#include "frame/markers.h"
#include "frame/prompt.h"
#include "maintenance/headercheck.h"
#include "platform/text/text.h"
#include "settings/packdbf.h"
#include "frame/ids.h"

namespace vy::maintenance {

namespace {

// Matches by substring after upper-casing only the command line, so the names passed in must
// already be upper case; a name inside a longer word counts too.
bool names_any(const std::string& command_line, std::initializer_list<const char*> names) {
  const std::string line = text::upper(command_line);
  for (const char* n : names)
    if (line.find(n) != std::string::npos) return true;
  return false;
}

class ExitPackHost : public settings::PackHost {
 public:
  explicit ExitPackHost(Env& env) : env_(env) {}
  void appendLog(const std::vector<std::string>& lines) override { env_.log().append(lines); }
  void trimLog() override {
    if (env_.progress) env_.progress->busy(715);
    const auto trimmed = env_.log().trim(Date{env_.p.clock->now().jd}, env_.p.mstdver);
    // Closed before the prompt below, so the busy window is not left up while the user answers.
    if (env_.progress) env_.progress->end();
    if (trimmed == frame::ErrorLog::TrimResult::TooLarge) frame::ask_message(1218, {}, "stop", {"Ok"});
  }
  void message(int number, const std::vector<std::string>& params) override {
    frame::ask_message(number, params, "exclaim", {"Ok"});
  }
  void progressBegin(int title, const std::vector<std::string>&, int total) override {
    if (env_.progress) env_.progress->open(title, total);
  }
  void progressStep(int number, const std::vector<std::string>& params) override {
    if (env_.progress) env_.progress->show(number, params);
  }
  void progressEnd() override {
    if (env_.progress) env_.progress->end();
  }
  void diskFull(const std::string& error) override {
    if (disk_full.empty()) disk_full = error;
  }
  std::string disk_full;  // the first table a full disk left unpacked

 private:
  Env& env_;
};

// What a full disk left unpacked ("" when nothing).
std::string pack(Env& env) {
  ExitPackHost host(env);
  settings::PackEnv pack;
  pack.dataDir = env.p.datadir;
  pack.tempDir = frame::tempfolder();
  pack.now = env.p.clock->now();
  pack.programLine = env.p.mqelsysname + "-OPTIONS";
  pack.versionLine = frame::version_line(env.p);
  pack.userId = env.p.identity;
  pack.callerSession = &env.session;
  pack.host = &host;
  settings::packdbf(pack);
  return host.disk_full;
}

// Step 7: the deferred maintenance.
void maintain(Env& env, ExitResult& r) {
  HeaderCounts counts;
  r.mfilescorrupt = CheckHeader(env, false, false, &counts);
  // Looked at before the count, because a check cut short by a full disk must not go on to a
  // rebuild, whatever number it returned.
  if (!counts.disk_full.empty()) {
    stopped_by_full_disk(env, "CHECKHEADER", counts.disk_full, r.rebuild);
    return;
  }
  if (r.mfilescorrupt < 0) {
    r.rebuild.reason = "the table headers were not checked";
    return;
  }
  if (r.mfilescorrupt > 0) {
    // A rebuild over damaged headers would fail or lose rows: the user repairs them first.
    std::string names;
    for (const std::string& f : counts.damaged_files) names += (names.empty() ? "" : ", ") + f;
    frame::ask_message(326, {names}, "stop", {"Ok"});
    r.rebuild.reason = std::to_string(r.mfilescorrupt) + " table header(s) damaged";
    return;
  }
  std::string unpacked;
  // The pack runs as a callback handed to index_build, and its disk-full text comes back through
  // the captured variable. It is examined only after r.rebuild is assigned, since the assignment
  // would overwrite anything noted there earlier.
  r.rebuild = index_build(env, [&] { unpacked = pack(env); });
  if (!unpacked.empty()) stopped_by_full_disk(env, "PACK", unpacked, r.rebuild);
  // The pack date moves on only when a rebuild ran and its outcome holds no full disk.
  if (r.rebuild.ran != RebuildOutcome::Ran::No && r.rebuild.disk_full.empty())
    env.settings.set("VyCommon", "LastPackDate", frame::date_text(env.p.clock->now()), {}, "ini");
}

}  // namespace

frame::Lines exit_stop_block(const frame::Program& p, DateTime now, const std::string& rebuild_line) {
  frame::Lines lines{"Stopping " + p.mqelsysname + "  " + frame::date_text(now) + " at " + frame::time_text(now),
                     frame::version_line(p), "User ID: " + p.identity};
  if (!rebuild_line.empty()) lines.push_back(rebuild_line);
  lines.push_back(frame::kDashes);
  lines.push_back(" ");
  return lines;
}

ExitResult exitcode(Env& env, ExitHost& host, frame::HeldFile* instance_file, bool mmprelease) {
  frame::Program& p = env.p;
  frame::Routine routine(p.stack, "EXITCODE");
  p.exiting = true;
  host.remove_shutdown_handler();
  // Read before the toolbar is released and written back further down, so an ON state survives
  // whatever the release does to the key.
  const bool toolbar_on = env.settings.get("ShortcutBar", "ON", "T") == "T";
  if (names_any(p.mcommandline, {"VYLINK", "MULTIVY"})) host.release_toolbar();
  // With a full disk the windows are left alone, and the stop block below is not written either.
  if (!p.mdiskfull) host.release_windows(mmprelease);
  if (env.session.isUsed("poll")) env.session.close("poll");
  host.sign_off();

  ExitResult r;
  if (p.mbuild_idx) maintain(env, r);

  env.session.closeAll();
  // Only the marker this process holds is closed; a handle number read from the store may
  // belong to anything by now.
  if (instance_file) instance_file->close();
  env.settings.set("Vy-Link", "Corvane Handle", "0");
  if (toolbar_on) env.settings.set("ShortcutBar", "ON", "T");
  env.settings.set("Vy-Link", "Instance File", "0");
  if (!frame::multiusr(env.settings, p.identity)) env.settings.set("Vy-Link", "Started", "F", {}, "ini");
  if (!frame::OkToRun(p.datadir) && env.holds_master_lock()) frame::StopRunOff(*env.master_lock);

  if (!p.mdiskfull) env.log().append(exit_stop_block(p, p.clock->now(), p.mbuild_idx ? r.rebuild.stop_line() : ""));
  r.quit = names_any(p.mcommandline, {"VYLINK", "MULTIVY", "CNVWIN", "VYOPTIONS", "VYSHIP"});
  return r;
}

}  // namespace vy::maintenance
