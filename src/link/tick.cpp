// The tick of the status timer: the whole periodic work in its fixed order.
#include "frame/markers.h"
#include "link/vycomm.h"

namespace vy::link {

namespace {

// A tick that a job leaves with an exception still re-arms the timer, so one failing job
// does not stop the engine for good.
class TickScope {
 public:
  TickScope(vycomm& e, std::function<void()> end) : e_(e), end_(std::move(end)) {}
  ~TickScope() {
    // end_tick() clears InStatusTimer, so after a normal end this finds it false and the timer is
    // not restarted a second time. Only an exit that skipped end_tick() still has the flag set
    // here.
    if (e_.InStatusTimer) end_();
  }

 private:
  vycomm& e_;
  std::function<void()> end_;
};

}  // namespace

// Compares the stamp of the code's period with the clock and changes nothing, so several jobs can
// share one period; tick() moves the stamps itself. A stamp of 0 is due at once, and an unknown
// code is never due.
bool vycomm::due(int code) const {
  const double now = now_minutes();
  switch (code) {
    case Do_On_Poll: return true;
    case Do_On_1: return One_Minute_Val <= now;
    case Do_On_5: return Five_Minute_Val <= now;
    case Do_On_30: return Thirty_Minute_Val <= now;
    case Do_On_Hr: return Hour_Val <= now;
    default: return false;
  }
}

void vycomm::run(const std::string& job, const JobArgs& args) { jobs.run(*this, job, args); }

// Runs the parse jobs in a fixed order, after the SQL fetch when that is on. The DXF part file is
// parsed only when it differs from the ordinary part file, so one file under both settings is not
// read twice. `with_dxf` is false for the periodic import, because process_dxf_files has an
// activity code of its own there.
void vycomm::import_sequence(bool with_dxf) {
  if (cfg.sqlimport) run("getsqlimportdata");
  run("parse_partin_file", {cfg.partinfile, "F"});
  if (!cfg.DXFPartInFile.empty() && cfg.DXFPartInFile != cfg.partinfile)
    run("parse_partin_file", {cfg.DXFPartInFile, "T"});
  run("parse_customerin_file", {cfg.customerinfile});
  run("parse_materialin_file", {cfg.materialinfile});
  run("parse_pcodein_file", {cfg.pcodeinfile});
  run("parse_orderin_file", {cfg.orderinfile});
  run("parse_bundlein_file", {cfg.bundleinfile});
  if (!cfg.sqlcoildata) run("parse_coilin_file", {cfg.coilinfile});
  if (with_dxf) run("process_dxf_files");
  run("parse_xml_file", {cfg.XMLImportFile});
}

void vycomm::end_tick() {
  tmrStatus().restart();
  tmrStatus().setEnabled(true);
  if (view_) view_->hourglass(false);
  InStatusTimer = false;
  changed();
}

void vycomm::tick() {
  // The re-entry test comes first: a nested call must not put the engine to sleep (and close
  // its tables) under the job of the outer tick.
  if (InStatusTimer) return;
  // Leaves before InStatusTimer is set and TickScope exists, so end_tick() does not run for a
  // sleeping engine and this function leaves its timer alone.
  if (checksleepstatus()) return;
  InStatusTimer = true;
  TickScope scope(*this, [this] { end_tick(); });
  if (view_) view_->hourglass(true);
  // The timer stays off while the jobs run, however long they take; end_tick() turns it on again
  // with a fresh count.
  tmrStatus().setEnabled(false);
  show_link_notes();

  // Stands ahead of the enabled test, so this job runs even in a tick that stops right after it.
  if (frame::OkToRun(program.datadir)) run("process_controll");
  if (!vycomm_enabled()) {
    end_tick();
    return;
  }

  // Besides its schedule, the probe runs on the first tick, when the button is still disabled, and
  // on later ticks for as long as a pass was cut short by its time budget.
  if (due(acts.lChk_Offline_On) || !window.cmdckoffline_enabled || probe_unfinished()) {
    // The first tick probes every configured port, closed ones too, without a ping first.
    const bool first = !window.cmdckoffline_enabled;
    run("check_offline_controllers", first ? JobArgs{"all", "noping"} : JobArgs{"open", "ping"});
    window.cmdckoffline_enabled = true;
  }
  if (comdresptest > 0) run("echoresponsetest");
  run("get_status");

  if (pending.LookForFiles) {
    pending.LookForFiles = false;  // first, so that an import not done yet can ask for the next tick
    import_sequence(true);
  }
  if (pending.Schedule_To_Process) {
    run("mark_unneeded_patterns");
    run("mark_unneeded_materials");
    if (pending.Patterns_To_Update) run("update_patterns");
    run("setup_scheduled_orders");
  }
  // Tests the flag afresh, so patterns flagged by setup_scheduled_orders just above are updated in
  // this same tick, before materials, orders and items.
  if (pending.Patterns_To_Update) run("update_patterns");
  if (pending.Materials_To_Update) run("update_materials");
  if (pending.Orders_To_Update) run("update_orders");
  if (pending.Items_To_Update) run("update_items");
  if (pending.Recalls_To_Process) run("recall_orders");
  if (due(acts.lImportOn)) import_sequence(false);
  if (pending.retrycheckcoil) run("retry_check_coil");
  if (pending.Returns_To_Process) run("return_orders");
  if (pending.openorderrequests) run("check_order_requests");

  if (due(acts.lAuto_Del_On)) run("auto_del_done_orders");
  if (due(acts.lUpdate_Footage_On)) run("update_footage_left_in_poll");
  if (due(acts.lSchedule_On))
    for (const char* job : {"setup_scheduled_orders", "update_patterns", "update_materials", "update_orders", "update_items"})
      run(job);
  if (due(acts.lrecall_On)) run("recall_orders");
  if (due(acts.lreturn_On) && track.returnorders && track.Export) run("return_orders");
  if (due(acts.lprocess_dxf_On)) run("process_dxf_files");
  if (due(acts.lRem_Patterns_On))
    for (const char* job : {"mark_unneeded_patterns", "find_unneeded_patterns", "mark_unneeded_materials", "find_unneeded_materials"})
      run(job);
  if (due(acts.lRem_Parts_On)) run("find_uneeded_parts");
  if (due(acts.lrem_shipped_On)) run("auto_del_shipped_orders");
  if (due(acts.lRem_Coils_On) && !cfg.sqlcoildata) run("auto_del_complete_coils");

  // An export on a period code needs only its stamp to be due. With Do_On_Poll it would run every
  // tick, so it also waits for track.Export and for an SQL export to be switched on.
  const bool period_export = acts.lExportOn != Do_On_Poll && due(acts.lExportOn);
  const bool poll_export =
      acts.lExportOn == Do_On_Poll && track.Export && (cfg.sqlexport || cfg.websqlexport);
  if (period_export || poll_export) {
    if (cfg.sqlexport) run("exportsql", {"F"});
    if (cfg.websqlexport && cfg.websqltransmit) run("exportsql", {"T"});
  }

  // The stamps move only down here because the activity codes above test the same ones; moved
  // earlier, those jobs would miss their turn. The next time counts from now, not from the old
  // stamp: a five-minute stamp of 600 met at 603 becomes 608, and missed periods are not made up.
  if (due(Do_On_1)) {
    One_Minute_Val = now_minutes() + 1;
    for (const char* job : {"reindex_pack", "update_patterns", "update_materials", "sendautomessage"}) run(job);
    if (oldvy100s) run("check_setups_tools_patterns");
    if (track.PMTracking) run("update_pmstatus_in_poll");
  }
  if (due(Do_On_5)) Five_Minute_Val = now_minutes() + 5;
  // cmdImport_enabled is false until the end of the first tick, so that tick skips the half-hourly
  // check unless check_ports asks for it. The request is cleared after the job, so one that throws
  // is tried again.
  if ((due(Do_On_30) && window.cmdImport_enabled) || pending.check_ports) {
    run("check_closed_ports");
    pending.check_ports = false;
  }
  if (due(Do_On_30)) {
    if (cfg.sqlexport && !sqlexpverified) sqlexpverified = jobs.run(*this, "verifysqlexpsetup", {"F"});
    if (cfg.websqlexport && cfg.websqltransmit && !websqlexpverified)
      websqlexpverified = jobs.run(*this, "verifysqlexpsetup", {"T"});
    HalfHourHook();
    Thirty_Minute_Val = now_minutes() + 30;
  }
  if (due(Do_On_Hr)) Hour_Val = now_minutes() + 60;
  if (track.Export && !cfg.sqlexport) move_export_files();

  // Set before end_tick(), whose changed() lets the window show the button enabled.
  window.cmdImport_enabled = true;
  end_tick();
}

}  // namespace vy::link
