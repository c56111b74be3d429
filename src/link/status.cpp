// The status poll: every on-line controller's status each tick, its poll row kept in step,
// its clock set when it drifts, and the record upload, downloads and uploads it asks for.
#include <cmath>
#include <cstdio>
#include <map>

#include "frame/prompt.h"
#include "frame/tables.h"
#include "frame/timeutil.h"
#include "frame/variant.h"
#include "link/owed.h"
#include "link/statusreply.h"
#include "link/supervision.h"
#include "link/vycomm.h"
#include "platform/text/text.h"

namespace vy::link {

namespace {

std::string machine_text(double machine) { return std::to_string(static_cast<long>(machine)); }

std::string padded(const std::string& s, size_t width) {
  std::string p = s;
  p.resize(width, ' ');
  return p;
}

}  // namespace

// Does nothing when the table cannot be opened or has no row for the machine.
void vycomm::write_poll(double machine, const std::vector<std::pair<std::string, Value>>& values) {
  frame::TableUse poll(program, session, "poll", std::string("machine"));
  if (poll.ok() && poll->seek(Value::number(machine))) poll->replace(values);
}

// A positive unit polls that controller alone, and an unknown one is ignored; otherwise the whole
// poll array is gone through. The activity text is put back at the end, also when there is nothing
// to poll.
void vycomm::get_status(double unit) {
  const std::string saved = activity_;
  updatevalue("Getting current status");
  if (aPoll.empty()) {
    if (comm_run_type == "HIDDEN")
      display_message("Warning", false, true, 0, 10106);
    else
      frame::ask_message(10106, {}, "stop", {"Ok"});
    updatevalue(saved);
    return;
  }
  if (unit > 0) {
    const int row = aMachine.row(convmachine(unit));
    if (row > 0) poll_one(aPoll[static_cast<size_t>(row - 1)]);
  } else {
    const std::map<size_t, std::optional<std::string>> asked = ask_status_side_by_side();
    // Replies gathered beforehand are handed over by row index; a row missing from the map gets a
    // null pointer, and `poll_one` asks that controller itself. Handling stays one at a time in
    // array order, and an echoed command ends the pass for the rows that follow.
    for (size_t i = 0; i < aPoll.size(); ++i) {
      const auto it = asked.find(i);
      if (!poll_one(aPoll[i], it == asked.end() ? nullptr : &it->second)) break;
    }
  }
  updatevalue(saved);
  if (Rs485->ErrStatEn) run("errstats");
}

// Asks several controllers at once, each of which must be alone on an enabled network port and
// below the error limit. In the result, a missing key means the controller was not asked, while a
// key with an empty optional means it was asked without success. With fewer than two candidates
// nothing is gained, and the map is empty.
std::map<size_t, std::optional<std::string>> vycomm::ask_status_side_by_side() {
  std::map<std::string, int> on_link;
  for (const PollRow& r : aPoll) ++on_link[text::trim(r.portname)];
  std::vector<size_t> rows;
  for (size_t i = 0; i < aPoll.size(); ++i) {
    const PollRow& r = aPoll[i];
    const int port_row = Rs485->getportnumber(r.Machine);
    if (r.Err_Count >= Max_Err_Count || on_link[text::trim(r.portname)] != 1 || port_row < 1) continue;
    const PortRow& p = Rs485->port(port_row);
    if (p.network() && !p.disabled) rows.push_back(i);
  }
  if (rows.size() < 2) return {};
  // `asks[k]` belongs to `rows[k]` throughout; `whose` leads from a place in the batch back to k,
  // since finished conversations leave gaps.
  std::vector<StatusAsk> asks;
  for (size_t i : rows) asks.emplace_back(aPoll[i].UART_Ver);
  // Each round sends one command for every conversation that still has one, so a status needing
  // several commands takes several rounds. A failed exchange is passed on as an empty optional,
  // and the loop ends when no conversation wants to send.
  for (;;) {
    std::vector<PortObject::Exchange> batch;
    std::vector<size_t> whose;
    for (size_t k = 0; k < asks.size(); ++k)
      if (const std::optional<std::string>& command = asks[k].command()) {
        batch.push_back({aPoll[rows[k]].Machine, *command, static_cast<int>(Std_Timeout)});
        whose.push_back(k);
      }
    if (batch.empty()) break;
    Rs485->transmit_side_by_side(batch);
    for (size_t j = 0; j < batch.size(); ++j)
      asks[whose[j]].answer(batch[j].error == 0 ? std::optional<std::string>(batch[j].answer) : std::nullopt);
  }
  std::map<size_t, std::optional<std::string>> replies;
  for (size_t k = 0; k < rows.size(); ++k) replies[rows[k]] = asks[k].reply();
  return replies;
}

// Returns false only when the line echoed our own command, which ends the pass; silence or a bad
// reply concerns this controller alone and returns true.
bool vycomm::poll_one(PollRow& r, const std::optional<std::string>* asked_already) {
  const double machine = r.Machine;
  const auto status_text = [&](const std::string& run) {
    return r.Err_Count >= Max_Err_Count ? "OFF LINE" : run != "0" ? "HALTED " : "RUNNING ";
  };
  // A status asked already was asked while the controller was on line.
  if (!asked_already && r.Err_Count >= Max_Err_Count) {
    // Written only when the text changes, so a controller that stays off line costs no table write
    // per tick.
    if (r.Status != "OFF LINE") {
      r.Status = "OFF LINE";
      write_poll(machine, {{"status", Value::text(r.Status)}});
    }
    return true;
  }
  const double level = r.UART_Ver;
  const std::optional<std::string> asked =
      asked_already ? *asked_already
                    : ask_status(level, [&](const std::string& command) -> std::optional<std::string> {
                        std::string reply = Rs485->transmit(machine, command, static_cast<int>(Std_Timeout));
                        // The error has to be tested, because a failed transmit returns the same
                        // empty string as an empty answer.
                        if (Rs485->Last_Error != 0) return std::nullopt;
                        return reply;
                      });
  if (!asked) {
    // The error count is read now, after the exchange, so a controller that has meanwhile reached
    // the limit shows as off line at once.
    r.Status = status_text(r.MachStat);
    write_poll(machine, {{"status", Value::text(r.Status)}});
    return true;
  }
  const std::string& reply = *asked;
  if (text::trim(reply) == machine_unit_id(machine) + (level >= 2.0 ? "?" : "S")) {
    // The line returned our own command: a wiring or echo-setting fault; the pass ends.
    if (!echo_problem_noticed()) echo_fault();
    return false;
  }
  echoonerror = false;

  const DateTime now = program.clock->now();
  bool offline = !status_reply_ok(reply, level, frame::hvac_build(program));
  if (!offline) {
    StatusFields f = parse_status(reply, level, frame::hvac_build(program));
    // The level is a floating-point number, hence the tolerance. For this level the material is
    // looked up from gauge, colour and width instead of being taken from the reply.
    if (std::fabs(level - 1.11) < 0.001) f.material = kelm_material(f.gauge, f.colour, f.width);
    const bool bad = bad_datetime(f.date, f.time, now, track.ClockTolerance);
    if (bad)
      display_message("Warning", false, true, machine, 10220,
                      {text::trim(r.MachDesc), f.date + " " + f.time});
    // Must come before the steps below: they read the record count and memory percentage from the
    // poll row, which this call brings up to date.
    update_row(r, f, bad, reply);
    if (clock_needs_setting(f.date, f.time, now, track.ClockTolerance)) {
      r.timechg = true;
      Rs485->transmit(machine, clock_command(now), static_cast<int>(Std_Timeout));
    }
    walk_status_shift(r, reply);
    if (r.MessLeft > 0) run("get_msgs", {machine_text(machine)});
    const bool backup_ok = transfers(r, f);
    // Only the reply itself takes the controller off line: a stored record with a bad date
    // was reported and stored with its replacement stamp, and the controller answers well.
    offline = bad || !backup_ok;
  }
  if (offline) take_machine_offline(machine, true);
  return true;
}

// Returns the first material with exactly this gauge, a width within 0.0005 and the same first
// seven letters of the colour, ignoring case. Width 36.0004 matches 36, 36.001 does not; "" when
// nothing fits.
std::string vycomm::kelm_material(double gauge, const std::string& colour, double width) {
  frame::TableUse material(program, session, "material");
  if (!material.ok()) return {};
  const std::string wanted = text::upper(text::trim(colour)).substr(0, 7);
  for (material->goTop(); !material->eof(); material->skip())
    if (material->field("gauge").asNumber() == gauge && std::fabs(material->field("width").asNumber() - width) < 0.0005 &&
        text::upper(text::trim(material->field("color").asText())).substr(0, 7) == wanted)
      return text::trim(material->field("material").asText());
  return {};
}

// Moves the controller's status shift forward until the present moment lies in its window;
// a calendar that never holds the present ends the walk with the "STATUS DATE ERR" rows.
void vycomm::walk_status_shift(PollRow& r, const std::string& reply) {
  const int row = aMachine.row(convmachine(r.Machine));
  if (row <= 0 || !jobs.has("updatestatustime")) return;
  // Grown before the reference is taken. `inside` reads through `w` after every "updatestatustime"
  // run, so the vector must not be resized during the walk.
  if (aShiftTime.size() < aPoll.size()) aShiftTime.resize(aPoll.size());
  const ShiftTime& w = aShiftTime[static_cast<size_t>(row - 1)];
  const DateTime now = program.clock->now();
  // Both ends of the window belong to it; a window with an empty end never holds the present.
  const auto inside = [&] { return !w.PStartStatus.empty() && !w.PEndStatus.empty() && !(now < w.PStartStatus) && !(w.PEndStatus < now); };
  if (inside()) return;
  const Date today{now.jd};
  const std::string old_shift = text::trim(r.Shift);
  // Without a stored date the walk starts a week back. A blank shift reads as 0, and since the
  // loop steps before it sets, the first window tried is shift 1 of that date.
  const Date old_date = r.Shft_Date.empty() ? Date{today.jd - 7} : r.Shft_Date;
  int shift = std::atoi(old_shift.c_str());
  if (shift < 0 || shift > 3) shift = 1;
  Date date = old_date;
  const auto set = [&] { run("updatestatustime", {std::to_string(row), std::to_string(shift), dateText(date)}); };
  const StatusFields f = parse_status(reply, r.UART_Ver, frame::hvac_build(program));
  const std::optional<DateTime> own = controller_moment(f.date, f.time);
  const bool controller_today = own && own->jd == today.jd;
  // Starting from yesterday's shift 2, the walk tries yesterday's 3 and today's 1 to 3, then steps
  // into tomorrow. If the controller's own date is today, it returns once to today's shift 1; the
  // next step into tomorrow ends it. With another controller date it ends at the first such step.
  int back_to_today = 0;
  while (!inside()) {
    if (shift < 3) {
      ++shift;
    } else {
      shift = 1;
      date = Date{date.jd + 1};
    }
    // Today's windows are tried twice at most: a calendar with a gap over the present ends here.
    if (date.jd > today.jd && controller_today && ++back_to_today < 2) {
      date = today;
      shift = 1;
    } else if (date.jd > today.jd) {
      const auto dt = [](DateTime t) { return dateText(Date{t.jd}) + " " + DT2CT(t); };
      error_row({"STATUS DATE ERR 1", "New " + dateText(date) + " " + std::to_string(shift) + "  Orig " + dt(now) +
                                          "  Start " + dt(w.PStartStatus) + "  End " + dt(w.PEndStatus),
                 r.Machine});
      error_row({"STATUS DATE ERR 2", reply, r.Machine});
      // The failed walk leaves the old date with shift 0, so the next poll starts again at shift 1
      // of that date.
      date = old_date;
      shift = 0;
      set();
      break;
    }
    set();
  }
  const std::string new_shift = std::to_string(shift);
  const bool changed = new_shift != old_shift || date.jd != old_date.jd;
  r.Shift = new_shift;
  r.Shft_Date = date;
  write_poll(r.Machine, {{"shift", Value::text(new_shift)}, {"shft_date", Value::date(date)}});
  // Runs only when the shift or its date really moved; the automatic message below goes out after
  // every walk, though not when the stored window already held the present.
  if (r.ClrShift && changed) run("clear_shift_total", {machine_text(r.Machine)});
  run("sendautomessage", {machine_text(r.Machine)});
}

void vycomm::update_row(PollRow& r, const StatusFields& f, bool bad_date, const std::string& reply) {
  const double machine = r.Machine;
  // A reply that carries no pcode keeps the one in the row, so its absence does not count as a
  // change of job.
  const std::string material = f.material, pcode = f.pcode_given ? f.pcode : r.PCode;
  // The low-memory mark is lifted only above 20 percent: "21" lifts it, "20" does not. `transfers`
  // holds lists back by the same limit.
  const bool low_clears = r.lowmemory && std::atof(f.memory_prc.c_str()) > 20;
  const bool same = r.CurOrder == f.order && r.Bundle == f.bundle && r.Material == material &&
                    r.Order_Prc == f.order_prc && r.Memory_Prc == f.memory_prc && r.MessLeft == f.records &&
                    r.MachStat == f.run_status && r.PCode == pcode && r.holecount == f.holecount &&
                    r.BadDate == bad_date && r.curlength == f.length && !low_clears;
  if (same) return;
  // Compared before the row takes over the new values at the end of the method; the "OVER 100%"
  // test depends on that order too.
  const bool job_changed = r.CurOrder != f.order || r.Material != material || r.PCode != pcode;
  std::vector<std::pair<std::string, Value>> values;
  if (job_changed || r.Order_Prc != f.order_prc || r.Memory_Prc != f.memory_prc || low_clears) {
    frame::TableUse schedule(program, session, "schedule", std::string("ordmatpc"));
    // The key is order, material and pcode, each padded or cut to 20 characters, 60 in all; "A12"
    // is followed by 17 blanks. Without a match the job columns are blanked only if the job
    // changed; otherwise the table keeps what it has.
    if (schedule.ok() && schedule->seek(Value::text(padded(f.order, 20) + padded(material, 20) + padded(pcode, 20)))) {
      values.push_back({"order_ft", Value::number(schedule->field("footage").asNumber())});
      values.push_back({"custname", schedule->field("custname")});
      values.push_back({"workorder", schedule->field("workorder")});
    } else if (job_changed) {
      values.push_back({"order_ft", Value::number(0)});
      values.push_back({"custname", Value::text("")});
      values.push_back({"workorder", Value::text("")});
    }
  }
  r.Status = r.Err_Count >= Max_Err_Count ? "OFF LINE" : f.run_status != "0" ? "HALTED " : "RUNNING ";
  values.insert(values.end(), {{"curorder", Value::text(f.order)},
                               {"bundle", Value::text(f.bundle)},
                               {"material", Value::text(material)},
                               {"order_prc", Value::text(f.order_prc)},
                               {"memory_prc", Value::text(f.memory_prc)},
                               {"messleft", Value::number(f.records)},
                               {"machstat", Value::text(f.run_status)},
                               {"pcode", Value::text(pcode)},
                               {"holecount", Value::logical(f.holecount)},
                               {"cur_foot", Value::number(f.cur_foot)},
                               {"curlength", Value::number(f.length)},
                               {"status", Value::text(r.Status)}});
  write_poll(machine, values);
  // Reported at the crossing only: going from 98 to 103 writes a row, from 103 to 105 does not.
  if (std::atof(f.order_prc.c_str()) > 100 && std::atof(r.Order_Prc.c_str()) <= 100) {
    error_row({"OVER 100%", reply, machine, f.order, material, pcode});
  }
  if (low_clears) r.lowmemory = false;
  // Asks for the "check_orders" job, which `transfers` runs once the controller has no records
  // left to fetch.
  if (job_changed || r.holecount != f.holecount) r.OrdBack = true;
  r.CurOrder = f.order;
  r.Bundle = f.bundle;
  r.Material = material;
  r.Order_Prc = f.order_prc;
  r.Memory_Prc = f.memory_prc;
  r.MessLeft = f.records;
  r.MachStat = f.run_status;
  r.PCode = pcode;
  r.holecount = f.holecount;
  r.BadDate = bad_date;
  r.curlength = f.length;
}

// Works in a fixed order: owed downloads, then the controller's backup bits, then the uploads
// those bits and earlier polls asked for. False means the backup field could not be read, and
// `poll_one` then takes the controller off line; uploads already asked for still run.
bool vycomm::transfers(PollRow& r, const StatusFields& f) {
  const std::string m = machine_text(r.Machine);
  const double level = r.UART_Ver;
  const bool hvac = frame::hvac_build(program);
  // What the controller is owed goes first; below level 2.0 only its rows, setups and tools
  // (and a duct build's locks).
  for (const OwedSend& s : owed_sends()) {
    // The small addition keeps a level stored slightly below its nominal value from missing its
    // own threshold.
    if (!(r.*s.flag) || level + 1e-9 < s.from || (s.flag == &PollRow::locksend && !hvac)) continue;
    // A list waits while the controller is low on memory, as the data areas do.
    if (s.list && std::atof(r.Memory_Prc.c_str()) <= 20) continue;
    pay_owed(r, s, s.args);
  }
  bool backup_ok = true;
  if (level >= 2.0) {
    if (const std::optional<uint16_t> bits = backup_bits(f.backup, level)) {
      apply_backup(r, *bits, level, hvac);
    } else {
      display_message("Warning", false, true, r.Machine, 10221, {text::trim(r.MachDesc)});
      backup_ok = false;
    }
    // Uploads wait until the stored records have been fetched; a positive count puts them off to a
    // later poll, with their flags kept.
    if (r.MessLeft <= 0) {
      if (r.OrdBack) {
        const bool unfinished = jobs.run(*this, "check_orders", {m});
        // The flag takes the job's answer, so unfinished orders are checked again at the next
        // poll. Without such a job it stays set.
        if (jobs.has("check_orders")) r.OrdBack = unfinished;
      }
      // An upload with no job stays asked for: clearing its flag would report work not done.
      // While the area's download is still owed its upload waits: the copy it would replace is
      // what that download puts back.
      const auto upload = [&](bool& flag, const char* job, const bool* owed = nullptr) {
        if (!flag || (owed && *owed)) return;
        jobs.run(*this, job, {m});
        if (jobs.has(job)) flag = false;
      };
      upload(r.PatBack, "get_patterns");
      // With both `SetBack` and `SetSend` set, the upload is skipped and `SetBack` kept; it runs
      // on a later poll, once `SetSend` is clear. Calls without a third argument have no download
      // to wait for.
      upload(r.SetBack, "get_setups", &r.SetSend);
      upload(r.ToolBack, "get_tools", &r.ToolSend);
      if (hvac) upload(r.lockback, "get_locks");  // a hook: its download never comes
      upload(r.MatlBack, "get_materials");
      upload(r.AxisBack, "get_axis", &r.AxisSend);
      upload(r.PcodeBack, "get_pcodes", &r.PcodeSend);
      upload(r.kerfback, "get_tile_kerf", &r.kerfsend);
    }
  }
  return backup_ok;
}

}  // namespace vy::link
