// The tick's guards: the sleep marker, the system lock and the halt table.
#include <filesystem>

#include "frame/folder.h"
#include "frame/markers.h"
#include "frame/tables.h"
#include "frame/timeutil.h"
#include "link/vycomm.h"
#include "platform/text/text.h"

namespace vy::link {

namespace {

std::string clock_text(const Clock& c) { return DT2CT(c.now()); }

}  // namespace

// True means the tick must do nothing more. `vycomm_sleeping` makes the work of falling asleep
// happen once, however many ticks find the marker. Removing the marker is not enough to wake: the
// engine stays asleep until the "signon" job succeeds, and each tick tries it again.
bool vycomm::checksleepstatus() {
  const bool marker = frame::file_exists(program.progdir, "COMSLEEP.RUN");
  if (marker) {
    if (!vycomm_sleeping) {
      updatevalue(program.mqelsysname + "-COMM has been put to sleep " + clock_text(*program.clock));
      run("closeusertbl");
      window.cmdckoffline_enabled = false;
      window.view = View::Activity;
      window.cmdportstatus_enabled = false;
      window.cmdClear_visible = true;
      Rs485->Last_Sent_Var.clear();
      Rs485->Last_Received_Var.clear();
      for (table::WorkArea* a : session.areas())
        if (text::upper(a->alias()) != "PORTLIST") session.close(a->alias());
      vycomm_sleeping = true;
      changed();
    }
    return true;
  }
  if (!vycomm_sleeping) return false;
  // Awake again once the user session can be registered anew.
  if (!jobs.has("signon") || jobs.run(*this, "signon")) {
    vycomm_sleeping = false;
    InStatusTimer = false;
    window.cmdckoffline_enabled = true;
    window.view = View::Activity;
    window.cmdportstatus_enabled = true;
    window.cmdClear_visible = false;
    // The work areas were closed on falling asleep, so the poll array is filled again before the
    // logs are reopened.
    fillpollarray(true);
    run("open_logs");
    updatevalue(program.mqelsysname + "-COMM has been awakened " + clock_text(*program.clock));
    updatevalue("");
    changed();
  }
  return vycomm_sleeping;
}

// Decides whether this tick may poll. A refusal goes through `held`, which shows the reason and
// slows the timer to the medium interval; a pass restores the polling interval.
bool vycomm::vycomm_enabled() {
  auto held = [this](const std::string& text) {
    updatevalue(text);
    tmrStatus().setInterval(Medium_Timer_Interval);
    window.view = View::Activity;
    window.cmdClear_visible = true;
    changed();
    return false;
  };
  // A positive `stopfilehndl` lets the tick past a refused system lock.
  if (!frame::OkToRun(program.datadir) && stopfilehndl <= 0) {
    // Another program holds the system lock; its shutdown and sleep requests are run control's.
    if (jobs.run(*this, "halt_request")) return false;
    return held(program.mqelsysname + " user has Temporary Control " + clock_text(*program.clock));
  }
  run("open_logs");
  // The first user holding this engine's `commgroup`, or "" when there is none or the table cannot
  // be opened. The search finds substrings, so "SLEEP" and a blank user id are no holds, while
  // "FRONT" is.
  auto holder = [this]() -> std::string {
    frame::TableUse halt(program, session, "halt");
    if (!halt.ok()) return {};
    for (halt->goTop(); !halt->eof(); halt->skip()) {
      if (text::trim(halt->field("commgroup").asText()) != commgroup) continue;
      const std::string user = text::trim(halt->field("user_id").asText());
      // Parts of the request words are not holds.
      if (std::string("SHUTDOWNNOW:SLEEPNOW").find(user) == std::string::npos) return user;
    }
    return {};
  };
  std::string user = holder();
  if (!user.empty()) {
    // Stale rows are cleared only when a hold was found, and the table is then read again: only a
    // hold that survives stops the polling.
    run("clean_stale_holds");
    user = holder();
  }
  if (user.empty()) {
    tmrStatus().setInterval(Poll_Interval);
    updatevalue("");
    window.cmdClear_visible = false;
    changed();
    return true;
  }
  return held(program.mqelsysname + " has Temporary Control user is: " + user + " " + clock_text(*program.clock));
}

}  // namespace vy::link
