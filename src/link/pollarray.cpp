/*
 * Builds the array of the comm group's controllers from the `poll` table and completes the rows
 * from other tables: the ports in use, and whether setups or tools have to be uploaded. On a
 * refresh a new row then takes over the live counts and flags of the row it replaces. Look-ups by
 * machine work once the array is filled, and a refill makes pointers handed out earlier invalid.
 * The fill also raises the flags for waiting work and sets the print switches.
 */
#include "link/pollarray.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "frame/folder.h"
#include "frame/tables.h"
#include "frame/texts.h"
#include "frame/timeutil.h"
#include "frame/variant.h"
#include "link/owed.h"
#include "link/vycomm.h"
#include "platform/text/text.h"
#include "settings/settings.h"

namespace vy::link {

namespace {

std::string text_of(table::WorkArea& a, const char* field) { return text::rtrim(a.field(field).asText()); }
double number_of(table::WorkArea& a, const char* field) { return a.field(field).asNumber(); }
bool flag_of(table::WorkArea& a, const char* field) { return a.field(field).asLogical(); }

// The row of `poll` at hand as an `aPoll` row; the counts and flags start as after a fill.
PollRow read_row(table::WorkArea& a, double max_err_count, Date today) {
  PollRow r;
  r.Machine = number_of(a, "machine");
  r.MachDesc = text_of(a, "machdesc");
  // Starts at the limit, which other code reads as off line: pay_owed, for one, clears no flag
  // while the count is that high.
  r.Err_Count = max_err_count;
  r.MachStat = text_of(a, "machstat");
  r.CurOrder = text_of(a, "curorder");
  r.Bundle = text_of(a, "bundle");
  r.Material = text_of(a, "material");
  r.PCode = text_of(a, "pcode");
  r.InvCoil = text_of(a, "invcoil");
  r.Order_FT = number_of(a, "order_ft");
  r.Order_Prc = text_of(a, "order_prc");
  r.Memory_Prc = text_of(a, "memory_prc");
  r.Model = text_of(a, "model");
  r.Version = text_of(a, "version");
  r.Switch = number_of(a, "switch");
  r.Presses = number_of(a, "presses");
  r.Gags = number_of(a, "gags");
  r.Start1 = shift2int(a.field("start1").asText());
  r.Start2 = shift2int(a.field("start2").asText());
  r.Start3 = shift2int(a.field("start3").asText());
  r.Shift = text_of(a, "shift");
  r.ShftFt = number_of(a, "shftft");
  r.Shft_Date = a.field("shft_date").asDate();
  r.Minute_On = number_of(a, "minute_on");
  r.Last_Prod = text_of(a, "last_prod");
  r.UART_Ver = number_of(a, "uart_ver");
  r.ClrShift = flag_of(a, "clrshift");
  r.Last_Patt = number_of(a, "last_patt");
  // Not trimmed, unlike the other texts, so its blanks keep their places.
  r.Status = a.field("status").asText();
  r.Multiplier = flag_of(a, "multiplier");
  r.HName = history_name(a.field("lastshdate").asDate(), text::trim(a.field("last_shift").asText()), today);
  r.holecount = flag_of(a, "holecount");
  r.sendorders = number_of(a, "sendorders");
  r.checkcoil = text_of(a, "checkcoil");
  r.portname = text_of(a, "commname");
  r.coilname = text_of(a, "coilcomm");
  // A blank identity falls back to the machine number; a stored 0 is a value of its own only if
  // the field does not count as empty.
  r.vy_ident = a.field("vy_ident").isEmpty() ? r.Machine : number_of(a, "vy_ident");
  r.curlength = number_of(a, "curlength");
  if (a.table().fieldIndex("pendsend") >= 0) {
    // `owed_kept` records what the table holds, so keep_owed writes nothing until the flags differ
    // from it.
    r.owed_kept = text::trim(a.field("pendsend").asText());
    take_owed(r, r.owed_kept);
  }
  return r;
}

// What a refresh carries over from a controller's previous row.
void carry_over(PollRow& r, const PollRow& old) {
  r.Err_Count = old.Err_Count;
  r.MessLeft = old.MessLeft;
  r.HName = old.HName;
  r.holecount = old.holecount;
  r.SetSend = old.SetSend;
  r.ToolSend = old.ToolSend;
  r.PrintSend = old.PrintSend;
  r.ListSend = old.ListSend;
  r.sendorders = old.sendorders;
  r.checkcoil = old.checkcoil;
  r.lowmemory = old.lowmemory;
  r.AxisSend = old.AxisSend;
  r.BadDate = old.BadDate;
  r.UserSend = old.UserSend;
  r.PLCMSend = old.PLCMSend;
  r.vy_ident = old.vy_ident;
  r.PcodeSend = old.PcodeSend;
  r.curlength = old.curlength;
  r.L_err_count = old.L_err_count;
  r.locksend = old.locksend;
  r.kerfsend = old.kerfsend;
  // These flags may have been set from `pendsend` already; the old row's value replaces that, a
  // cleared flag included.
  for (bool PollRow::*list : {&PollRow::ResetSend, &PollRow::DelaySend, &PollRow::ScrapSend, &PollRow::EmploySend, &PollRow::CustomSend,
                              &PollRow::QuerySend, &PollRow::SetListSend, &PollRow::ToolListSend})
    r.*list = old.*list;
}

// The port a controller names: its `commport` row's address or port, else `fallback`.
std::string resolve_port(table::WorkArea* commport, const std::string& name, const std::string& fallback) {
  if (!commport) return fallback;
  for (commport->goTop(); !commport->eof(); commport->skip()) {
    if (!commport->field("active").asLogical() || text::trim(commport->field("name").asText()) != text::trim(name))
      continue;
    const std::string ip = text::trim(commport->field("ip_address").asText());
    const std::string port = text::trim(commport->field("port").asText());
    return !ip.empty() ? ip : !port.empty() ? port : fallback;
  }
  return fallback;
}

// No uploaded instance of the machine, or the newest without an interface level.
bool needs_upload(frame::Program& p, table::Session& s, const char* table, double machine, bool library_empty) {
  if (!frame::file_exists(p.datadir, std::string(table) + ".dbf")) return false;
  frame::TableUse t(p, s, table);
  if (!t.ok()) return false;
  bool found = false, newest_empty_level = false;
  double newest = -1;
  for (t->goTop(); !t->eof(); t->skip()) {
    if (t->field("machine").asNumber() != machine) continue;
    // With `library_empty`, rows that belong to a library don't count as the machine's own.
    if (library_empty && !text::trim(t->field("library").asText()).empty()) continue;
    // A table without instances treats its rows as instance 0, and the first of them decides.
    const double instance = t->table().fieldIndex("instance") >= 0 ? t->field("instance").asNumber() : 0;
    if (!found || instance > newest) {
      newest = instance;
      newest_empty_level = t->field("uart_ver").isEmpty();
      found = true;
    }
  }
  return !found || newest_empty_level;
}

}  // namespace

// Gives minutes counted from noon of the day before, so that shifts across midnight stay in order.
// "07:30" is 450 + 720 = 1170; a '+' as ninth character means a day later, 2610, and a '-' a day
// earlier, -270. An empty text gives 720. The length tests keep substr and the index inside the
// text.
double shift2int(const std::string& t) {
  const double hm = std::atof(t.substr(0, 2).c_str()) * 60 + (t.size() > 3 ? std::atof(t.substr(3, 2).c_str()) : 0);
  const char marker = t.size() > 8 ? t[8] : ' ';
  return marker == '+' ? hm + 2160 : marker == '-' ? hm - 720 : hm + 720;
}


// Drops the group: machine 205 is unit 5.
int convmachine(double machine) { return static_cast<int>(std::llround(machine)) % 100; }

// Without a last date yesterday is used, and without a last shift shift 1, so there is a name in
// either case.
std::string history_name(Date last_date, const std::string& last_shift, Date today) {
  const Date d = last_date.empty() ? Date{today.jd - 1} : last_date;
  int y, m, dd;
  d.toYmd(y, m, dd);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, dd);
  return "HISTORY\\PRD" + std::string(buf) + (last_shift.empty() ? "1" : last_shift) + ".DBF";
}

// `aMachine` holds positions counted from 1, so 0 means no row. Looking up by unit alone is enough
// because `aPoll` holds the controllers of one group.
PollRow* vycomm::poll_row(double machine) {
  const int unit = convmachine(machine);
  const int row = aMachine.row(unit);
  return row >= 1 && row <= static_cast<int>(aPoll.size()) ? &aPoll[static_cast<size_t>(row - 1)] : nullptr;
}

// With `initial` the rows stay as read from the table; otherwise they take over the state of the
// previous array. The array remains empty when COMSLEEP.RUN exists or `poll` can't be opened.
void vycomm::fillpollarray(bool initial) {
  const std::string saved = activity_;
  updatevalue("Filling Machine Array");
  // Moved aside before the clear, since carry_over needs the old rows further down.
  const PollArray previous = std::move(aPoll);
  aMachine.clear();
  aPoll.clear();
  probe_pass_ = {};
  echonumber = 0;
  if (frame::file_exists(program.progdir, "COMSLEEP.RUN")) {
    updatevalue(saved);
    changed();
    return;
  }
  const Date today{program.clock->now().jd};
  const double now = now_minutes();
  bool has_nwrkprintr = false;
  {
    frame::TableUse poll(program, session, "poll", std::string("machine"));
    if (!poll.ok()) {
      updatevalue(saved);
      return;
    }
    has_nwrkprintr = poll->table().fieldIndex("nwrkprintr") >= 0;
    for (poll->goTop(); !poll->eof(); poll->skip())
      if (poll->field("time_s").asNumber() == 0) poll->replace("time_s", Value::number(std::floor(now)));
    const int group = std::atoi(commgroup.c_str());
    for (poll->goTop(); !poll->eof(); poll->skip()) {
      const double machine = poll->field("machine").asNumber();
      // The hundreds are the group: machine 205 belongs to group 2, machines below 100 to group 0.
      if (poll->isDeleted() || !poll->field("active").asLogical() || static_cast<int>(machine) / 100 != group) continue;
      aPoll.push_back(read_row(poll.area(), Max_Err_Count, today));
    }
  }

  pending.openorderrequests = pending.retrycheckcoil = false;
  for (PollRow& r : aPoll) {
    if (!initial) {
      // On a refresh the history name comes from the old row alone. A controller new to the array
      // keeps an empty one, and no history file is opened for it below.
      r.HName.clear();
      r.BadDate = false;
      for (const PollRow& old : previous)
        if (old.Machine == r.Machine) carry_over(r, old);
    }
    if (r.sendorders > 0) pending.openorderrequests = true;
    if (!r.checkcoil.empty()) pending.retrycheckcoil = true;
    // A controller without a shift date is given one a week back.
    if (r.Shft_Date.empty()) r.Shft_Date = Date{today.jd - 7};
  }

  oldvy100s = false;
  const bool have_commport = frame::file_exists(program.datadir, "commport.dbf");
  std::optional<frame::TableUse> commport;
  if (have_commport) commport.emplace(program, session, "commport");
  table::WorkArea* ports = commport && commport->ok() ? &commport->area() : nullptr;
  for (size_t i = 0; i < aPoll.size(); ++i) {
    PollRow& r = aPoll[i];
    // Stored as position plus one, which poll_row takes off again.
    aMachine[convmachine(r.Machine)] = static_cast<int>(i + 1);
    if (!r.HName.empty() && !frame::file_exists(program.datadir, r.HName))
      jobs.run(*this, "openhistoryfile", {r.HName, "T", "T"});
    // One controller below level 2.0 is enough to set this for the whole group.
    if (r.UART_Ver < 2.0) oldvy100s = true;
    // From here on the row holds the resolved address or port in place of the name read from
    // `poll`.
    r.portname = resolve_port(ports, r.portname, Rs485->CommPort);
    r.coilname = resolve_port(ports, r.coilname, Rs485->coilport);
  }
  // Closes `commport` before the upload checks open tables of their own.
  commport.reset();
  for (PollRow& r : aPoll) {
    r.SetBack = needs_upload(program, session, "setup", r.Machine, false);
    r.ToolBack = needs_upload(program, session, "tools", r.Machine, true);
    if (frame::hvac_build(program)) r.lockback = needs_upload(program, session, "locks", r.Machine, true);
  }
  jobs.run(*this, "initshifttime");
  print_addin_switches(has_nwrkprintr);

  // Pattern and material rows still to go to a controller of the group (a memory loss's, a
  // download a stop cut off) are taken up at once, not at the next scheduling pass.
  const int group = std::atoi(commgroup.c_str());
  // The two flags are raised here but not lowered, and one matching row is enough to end the
  // search in its table.
  for (const auto& [table, flag] : {std::pair{"patterns", &PendingWork::Patterns_To_Update},
                                    std::pair{"ctrlmatl", &PendingWork::Materials_To_Update}}) {
    if (!frame::file_exists(program.datadir, std::string(table) + ".dbf")) continue;
    frame::TableUse rows(program, session, table, std::string(""), std::string(""));
    if (!rows.ok()) continue;
    for (rows->goTop(); !rows->eof() && !(pending.*flag); rows->skip())
      if (const double machine = rows->field("machine").asNumber();
          !rows->isDeleted() && !rows->field("completed").asLogical() && static_cast<int>(machine) / 100 == group &&
          poll_row(machine))
        pending.*flag = true;
  }
  {
    frame::TableUse schedule(program, session, "schedule");
    if (schedule.ok()) {
      for (schedule->goTop(); !schedule->eof(); schedule->skip()) {
        const double machine = schedule->field("machine").asNumber();
        const std::string action = text::trim(schedule->field("action").asText());
        // The test for a machine above 0 is needed because 0 / 100 would otherwise match group 0.
        if (machine > 0 && static_cast<int>(machine) / 100 == group && (action == "X" || action == "Z"))
          pending.Recalls_To_Process = true;
      }
    }
  }
  updatevalue(saved);
  changed();
}

// Printing at the end of an order goes before printing at its start: the start settings are looked
// at only when no done report is named. Coil unload printing is decided apart from both.
void vycomm::print_addin_switches(bool has_nwrkprintr) {
  const std::string ini = program.datadir + "win_print.ini";
  auto key = [&](const char* section, const char* k) { return settings.get(section, k, "", "ini", ini); };
  // A blank name counts as missing, so an unset key never passes for a file.
  auto here = [&](const std::string& f) { return !f.empty() && frame::file_exists(program.datadir, f); };
  printdonefile = key("PrintDoneOrders", "Report File");
  reprintdonefile = key("PrintDoneOrders", "RePrint File");
  printdonelevel = key("PrintDoneOrders", "Done Level");
  printstartfile = key("PrintStartOrders", "Report File");
  printwhendone = printwhenstart = false;
  bool problem = false;
  if (!printdonefile.empty()) {
    // Without the `nwrkprintr` field the printing stays off and gives no warning by itself; the
    // warning is for missing files.
    printwhendone = here(printdonefile) && has_nwrkprintr;
    problem = !here(printdonefile);
    if (printwhendone && !(here(key("PrintDoneOrders", "Report Format1")) && here(key("PrintDoneOrders", "Report Format2")))) {
      printwhendone = false;
      problem = true;
    }
  } else if (!printstartfile.empty()) {
    printwhenstart = here(printstartfile) && has_nwrkprintr;
    problem = !here(printstartfile);
    if (printwhenstart && !here(key("PrintStartOrders", "Report Format"))) {
      printwhenstart = false;
      problem = true;
    }
  }
  if (problem) display_message("Warning", frame::translatemessage(10303, {}));
  printcoilfile = key("PrintCoilUnload", "Report File");
  printwhencoilunload = false;
  if (!printcoilfile.empty()) {
    // Here the missing field does lead to the warning, as the test looks at the final switch.
    printwhencoilunload = here(printcoilfile) && has_nwrkprintr && here(key("PrintCoilUnload", "Report Format"));
    if (!printwhencoilunload) display_message("Warning", frame::translatemessage(4814, {}));
  }
}

}  // namespace vy::link
