/*
 * Builds the engine and takes it through its life, and answers the buttons of its window. The
 * constructor registers the engine's own jobs, Load() creates the port list, and Init() reads the
 * configuration, fills the poll array and starts the status timer. Destroy() stops that timer and
 * saves the configuration, and Unload() closes the tables. Load() has to succeed first, since
 * Unload() does nothing without it. The import button only leaves a flag in `pending` for the next
 * tick, while the off-line check runs at once with the timer held.
 */
#include "link/vycomm.h"

#include <unistd.h>

#include <filesystem>

#include "frame/prompt.h"
#include "frame/tables.h"
#include "platform/text/text.h"
#include "settings/settings.h"

namespace vy::link {

namespace {

// The port list's columns: one row per port of the port array.
const std::vector<table::FieldDef> kPortList = {
    {"PORTNAME", 'C', 20}, {"PORTHANDLE", 'N', 3},  {"PORTRATE", 'C', 20},  {"PORTECHO", 'C', 1},
    {"PORTCONFIG", 'C', 1}, {"PORTGROUP", 'C', 1},  {"MACHSOFF1", 'N', 10}, {"COMMNAME", 'C', 20},
    {"PORTCLOSED", 'L', 1}, {"MACHSOFF2", 'N', 10}, {"MACHSOFF3", 'N', 10}, {"MACHSOFF", 'L', 1},
};

}  // namespace

// `make_port` is called while the members declared after Rs485, such as `cfg` and `commgroup`, are
// not yet constructed. A factory may keep the engine reference but must not read those members
// through it.
vycomm::vycomm(EngineEnv env, const PortFactory& make_port)
    : program(env.program), settings(env.settings), session(env.session), jobs(env.jobs),
      Rs485(make_port ? make_port(*this) : std::make_unique<PortObject>()) {
  // The comma expression makes the job report true whatever the call did; a failure shows only as
  // an exception.
  jobs.add("update_footage_left_in_poll", [](vycomm& e, const JobArgs&) { return e.update_footage_left_in_poll(), true; });
  jobs.add("mark_unneeded_patterns", [](vycomm& e, const JobArgs&) { return e.mark_unneeded_patterns(), true; });
  // Missing arguments mean open ports only and no ping; the tick and the button pass both words.
  jobs.add("check_offline_controllers", [](vycomm& e, const JobArgs& a) {
    return e.check_offline_controllers(!a.empty() && a[0] == "all", a.size() > 1 && a[1] == "ping"), true;
  });
  // The log tables until the production upload brings its own opening (which also drops rows
  // of a later year).
  if (!jobs.has("open_logs")) jobs.add("open_logs", [](vycomm& e, const JobArgs&) { return e.open_logs(), true; });
  jobs.add("echoresponsetest", [](vycomm& e, const JobArgs&) { return e.echoresponsetest(), true; });
  jobs.add("get_status", [](vycomm& e, const JobArgs& a) {
    return e.get_status(a.empty() ? 0 : std::atof(a[0].c_str())), true;
  });
  jobs.add("check_closed_ports", [](vycomm& e, const JobArgs&) { return e.check_closed_ports(), true; });
}

// Does nothing when Unload() already ran or Load() failed. Destroy() is not called from here, so
// the configuration is saved only when the owner calls it.
vycomm::~vycomm() { Unload(); }

void vycomm::attach(EngineView* view, StatusTimer* timer) {
  view_ = view;
  if (timer) {
    // The new timer takes over the interval and running state of the current one, so a window
    // attached after Init() does not stop the ticks.
    timer->setInterval(timer_->interval());
    timer->setEnabled(timer_->enabled());
    timer_ = timer;
  } else {
    timer_ = &own_timer_;
  }
}

std::string vycomm::title() const {
  return program.mqelsysname + "-COMM" + (commgroup == "0" ? std::string() : " #" + commgroup);
}

// Sets the start values and creates the port list. `loaded_` is set only once the cursor exists,
// so after a failure Unload() has nothing to close.
bool vycomm::Load() {
  stopfilehndl = -1;
  commgroup = program.commgroup.empty() ? "0" : program.commgroup;
  lastprogmsg.clear();
  labeltype = "COIL";
  const IniReader ini(settings);
  comm_run_type = text::upper(ini.text("Vy_Comm", "COMMRunType", "SHOW"));
  comdresptest = ini.number("Vy_Comm", "CommandResponseTest", "0");
  maxcorvaneuart = 3.29;
  exporthandle = 0;
  try {
    // A cursor: its file goes with it when it closes.
    session.createCursor("portlist", kPortList);
  } catch (const std::exception&) {
    frame::ask_message(10250, {}, "stop", {"Ok"});
    return false;
  }
  loaded_ = true;
  return true;
}

// The timer is enabled last, so no tick meets a half-built poll array or unopened ports. The
// process id stored under VyCommHandle marks the group's engine as running until Destroy() writes
// "0" over it.
void vycomm::Init() {
  Rs485->Init();
  Rs485->Last_Sent_Var.clear();
  Rs485->Last_Received_Var.clear();
  settings.set("VyCommon", group_key("VyCommHandle", commgroup), std::to_string(::getpid()));
  window.view = View::PortStatus;
  run("open_logs");
  show_link_notes();
  load_configuration(true);
  readactivitytimes();
  fillpollarray(true);
  // Unfinished items found in the schedule raise both flags, so the first tick that gets that far
  // updates orders and items without waiting for a schedule change.
  if (chk4items2send(true)) pending.Orders_To_Update = pending.Items_To_Update = true;
  tmrStatus().setInterval(Poll_Interval);
  run("setupcommport", {"F"});
  tmrStatus().setEnabled(true);
  changed();
}

// Works once; `destroyed_` is never reset, so a second call returns at once. The label file goes
// together with the index beside it ("x1.dbf" takes "x1.cdx" along), and the error code keeps a
// file that is already gone from throwing.
void vycomm::Destroy() {
  if (destroyed_) return;
  destroyed_ = true;
  tmrStatus().setEnabled(false);
  save_configuration();
  settings.set("VyCommon", group_key("VyCommHandle", commgroup), "0");
  if (!coillabelfile.empty()) {
    std::error_code ec;
    std::filesystem::remove(coillabelfile, ec);
    std::filesystem::remove(std::filesystem::path(coillabelfile).replace_extension(".cdx"), ec);
    coillabelfile.clear();
  }
  Rs485->Destroy();
}

void vycomm::Unload() {
  if (!loaded_) return;
  loaded_ = false;
  for (const char* alias : {"poll", "portlist", "commport", "mesglog", "proclog"})
    if (session.isUsed(alias)) session.close(alias);
}

void vycomm::changed() {
  if (view_) view_->state_changed();
}

void vycomm::show_view(View v) {
  window.view = v;
  changed();
}

// The timer is held so that no tick starts during the probe. The tick takes a disabled button for
// its first run and would probe all ports without a ping, so the button is enabled again before
// the timer is.
void vycomm::cmdckoffline_click() {
  if (!Rs485->port_open()) return;
  window.cmdckoffline_enabled = false;
  tmrStatus().setEnabled(false);
  run("check_offline_controllers", {"open", "ping"});
  window.cmdckoffline_enabled = true;
  tmrStatus().restart();
  tmrStatus().setEnabled(true);
  changed();
}

// The button stays disabled until the next full tick ends, which also performs the import. The
// set-up check is asked for again on each click until it has passed once.
void vycomm::cmdImport_click() {
  window.cmdImport_enabled = false;
  const std::string saved = activity_;
  updatevalue("Initiating Import Process");
  if (cfg.sqlimport && !sqlimpverified) sqlimpverified = jobs.run(*this, "verifysqlimpsetup");
  pending.LookForFiles = true;
  updatevalue(saved);
  changed();
}

// Takes the unit from the last two characters of the panel, so "Unit 7" in group 2 is machine 207.
// The rows come in machine order: the first active one above is next, else the first one below,
// which wraps to the lowest. With 201, 207 and 209 active, 207 leads to 209 and 209 to 201; a lone
// unit stays.
void vycomm::next_stats_unit() {
  const std::string& panel = window.stats_unit;
  const int unit = std::atoi(panel.substr(panel.size() >= 2 ? panel.size() - 2 : 0).c_str());
  const int group = std::atoi(commgroup.c_str());
  const double current = group * 100 + unit;
  double above = -1, below = -1;
  {
    frame::TableUse poll(program, session, "poll", std::string("machine"));
    if (poll.ok()) {
      for (poll->goTop(); !poll->eof(); poll->skip()) {
        const double m = poll->field("machine").asNumber();
        if (!poll->field("active").asLogical() || m < group * 100 || m > group * 100 + 100) continue;
        if (m > current && above < 0) above = m;
        if (m < current && below < 0) below = m;
      }
    }
  }
  const double next = above >= 0 ? above : below >= 0 ? below : current;
  window.stats_unit = "Unit " + std::to_string(convmachine(next));
  settings.set("VyComm", group_key("Show Stats Unit", commgroup), window.stats_unit, {}, "ini");
  run("errstats");
  changed();
}

// Tells whether an active controller of this group has a scheduled order with an item still to do,
// and stops at the first one found.
bool vycomm::chk4items2send(bool closing) {
  const int group = std::atoi(commgroup.c_str());
  bool found = false;
  {
    frame::TableUse poll(program, session, "poll", std::string("machine"));
    frame::TableUse schedule(program, session, "schedule");
    frame::TableUse items(program, session, "items", std::string("ordid"));
    if (poll.ok() && schedule.ok() && items.ok()) {
      for (schedule->goTop(); !found && !schedule->eof(); schedule->skip()) {
        const double machine = schedule->field("machine").asNumber();
        // The hundreds of the machine number are the group: 312 belongs to group 3. Rows of other
        // groups, or of a machine without a `poll` row, are passed over.
        if (static_cast<int>(machine) / 100 != group || !poll->seek(Value::number(machine))) continue;
        // The status is compared as text, so a blank one also counts as below "9".
        if (!poll->field("active").asLogical() || !(text::rtrim(poll->field("machstat").asText()) < "9")) continue;
        const double ordid = schedule->field("ordid").asNumber();
        // The `ordid` order keeps an order's items together, so the walk can end at the first row
        // of another order.
        for (items->seek(Value::number(ordid)); !found && !items->eof() && items->field("ordid").asNumber() == ordid;
             items->skip()) {
          // A row counts as empty only when quantity, length, part number and message are all
          // missing; a row with just a message is still something to send.
          const bool empty = items->field("qty").asNumber() == 0 && items->field("length").asNumber() == 0 &&
                             text::trim(items->field("part_num").asText()).empty() &&
                             text::trim(items->field("msg_text").asText()).empty();
          found = !items->field("completed").asLogical() && !empty;
        }
      }
    }
  }
  // Comes after the block above so that its TableUse objects are gone before the tables are
  // closed.
  if (closing)
    for (const char* alias : {"poll", "schedule", "machine", "items"})
      if (session.isUsed(alias)) session.close(alias);
  return found;
}

}  // namespace vy::link
