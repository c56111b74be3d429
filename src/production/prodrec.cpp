// The record parse: one production or event record of the current `poll` row becomes the
// controller row's new state and one row of its shift's history file (with the shift rows
// before it at a shift change), then goes on to processing, export and notices.
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "frame/folder.h"
#include "frame/tables.h"
#include "frame/timeutil.h"
#include "link/config.h"
#include "link/exportbuffer.h"
#include "link/vycomm.h"
#include "orders/fields.h"
#include "platform/expr/format.h"
#include "platform/text/text.h"
#include "production/production.h"

namespace vy::production {

namespace {

using Row = std::vector<std::pair<std::string, Value>>;
using link::IniReader;

Value T(const std::string& s) { return Value::text(s); }
Value N(double n) { return Value::number(n); }

std::string hms(DateTime t) { return DT2CT(t); }

// Takes fixed positions of "hh:mm:ss" and needs at least six characters, since substr throws when
// its start lies past the end of the text. "07:30:15" gives ((7*60+30)*60+15)*1000 = 27015000
// milliseconds of the day.
DateTime stamp(Date d, const std::string& time) {
  const int h = std::atoi(time.substr(0, 2).c_str()), m = std::atoi(time.substr(3, 2).c_str()),
            s = std::atoi(time.substr(6, 2).c_str());
  return {d.jd, ((h * 60 + m) * 60 + s) * 1000};
}

// Cuts longer text as well as filling shorter, so every part of a joined index key keeps its fixed
// width.
std::string padded(const std::string& s, size_t width) {
  std::string p = s;
  p.resize(width, ' ');
  return p;
}

// Fills with zeros from the left: "7:05:00" becomes "07:05:00". Blank text becomes "00000000", so
// a caller has to test for a missing time before padding.
std::string pad_time(std::string t) {
  t = text::trim(t);
  if (t.size() < 8) t.insert(0, 8 - t.size(), '0');
  return t;
}

// True for a reason of exactly one letter found in `letters`; an empty or longer reason is no
// match.
bool has(const char* letters, const std::string& reason) {
  return reason.size() == 1 && std::string(letters).find(reason[0]) != std::string::npos;
}

}  // namespace


// The work of one record, with the controller row as it arrived and as it becomes.
class Production::Parse {
 public:
  Parse(Production& p, table::WorkArea& poll, const std::string& record)
      : p_(p), e_(p.engine), poll_(poll), text_(record) {}

  // False means the record must stay in the controller. True also covers text that holds no record
  // and a type 7 that is passed over without a row.
  bool run();

 private:
  // The controller row's fields this parse reads and writes.
  struct Ctl {
    // `time_s` is the minute stamp up to which time is already booked, and `minute_on` the sum of
    // type 1 durations since the shift began. Both have to move together with the durations
    // written to the rows.
    double machine = 0, level = 0, time_s = 0, minute_on = 0, del_code = 0, employ_id = 0;
    std::string machdesc, wrkgroup, version, model, running, del_reason, curmater, pcode, last_prod, last_shift;
    DateTime lastgsdate;
    Date lastshdate;
    bool multiplier = false;
  };
  struct ShiftChange {
    // Set once the search has found another window that holds the record; a failed search leaves
    // it false, so no shift rows are written.
    bool stands = false;
    bool ends_known = false;  // the controller had a shift on record: its end rows are written
    // The noted bounds are those of the window being left, copied before the search overwrites the
    // shared one.
    DateTime noted_start, noted_end, new_start;
    // `old_stamp` is `time_s` before the change, and `duration` the minutes from it to the end of
    // the old shift.
    double old_stamp = 0, duration = 0;
  };

  Ctl read_ctl();
  double mins(Date d, const std::string& t) const { return link::minutes(d, t, *e_.program.clock); }
  double mins(DateTime t) const { return mins(Date{t.jd}, hms(t)); }
  void date_check();
  void replace_date();
  bool inside(DateTime t) const;
  void shift_search();
  void shift_error(const std::string& shift, Date shift_date);
  void per_type();
  void type1();
  Row base_row();
  Row context_row();
  void shift_rows();
  bool write_row(const Row& values);
  void set_change_flags();
  void take_last_values();
  void export_row();
  void write_poll();
  // `row_` counts from 1 and the array from 0. The reference goes to the engine's shared window,
  // so updateprodtime changes what it shows.
  ShiftTime& window() { return e_.aShiftTime[static_cast<size_t>(row_ - 1)]; }

  Production& p_;
  link::vycomm& e_;
  table::WorkArea& poll_;
  std::string text_;
  // `arrived_` keeps the state before the record, which shift_rows needs for the old shift; `ctl_`
  // takes the changes and is what goes back to the `poll` row.
  Ctl arrived_, ctl_;
  link::PollRow* ap_ = nullptr;
  int row_ = 0;
  ProductionRecord r_;
  // The stamp as the controller sent it, kept for messages because `date_` and `time_` may be
  // replaced.
  std::string received_date_, received_time_;
  Date date_;
  std::string time_;
  ShiftChange shift_;
  // The reason letter of the "E" and "S" rows at a shift change; their machstatus gets the
  // opposite letter of the pair H and R.
  char eos_reason_ = 'H';
  double duration_ = 0, row_employee_ = 0;
  bool running_before_ = false;
  std::string custname_, workorder_;
  ChangeValues last_;
  // Further `poll` fields that write_poll stores with the fixed ones; shift_search uses it to zero
  // the shift totals.
  Row poll_changes_;
};

Production::Parse::Ctl Production::Parse::read_ctl() {
  Ctl c;
  const auto t = [&](const char* f) { return text::rtrim(poll_.field(f).asText()); };
  const auto n = [&](const char* f) { return poll_.field(f).asNumber(); };
  c.machine = n("machine");
  c.level = n("uart_ver");
  c.time_s = n("time_s");
  c.minute_on = n("minute_on");
  c.del_code = n("del_code");
  c.employ_id = n("employ_id");
  c.machdesc = t("machdesc");
  c.wrkgroup = t("wrkgroup");
  c.version = t("version");
  c.model = t("model");
  c.running = t("running");
  c.del_reason = t("del_reason");
  c.curmater = t("curmater");
  c.pcode = t("pcode");
  c.last_prod = t("last_prod");
  c.last_shift = text::trim(t("last_shift"));
  c.lastgsdate = poll_.field("lastgsdate").asDateTime();
  c.lastshdate = poll_.field("lastshdate").asDate();
  c.multiplier = poll_.field("multiplier").asLogical();
  return c;
}

bool Production::Parse::run() {
  e_.exporthandle = 0;
  arrived_ = ctl_ = read_ctl();
  ap_ = e_.poll_row(ctl_.machine);
  row_ = e_.aMachine.row(link::convmachine(ctl_.machine));
  if (!ap_ || row_ <= 0) return false;
  if (e_.aShiftTime.size() < e_.aPoll.size()) e_.aShiftTime.resize(e_.aPoll.size());
  RecordContext context;
  context.level = ctl_.level;
  context.multiplier = ctl_.multiplier;
  context.hvac = p_.hvac();
  context.machine = ctl_.machine;
  context.pcode = ap_->PCode;
  context.kelm_material = [this](double gauge, const std::string& colour, double width) {
    return e_.kelm_material(gauge, colour, width);
  };
  r_ = parse_record(text_, context);
  // Nothing to store counts as done. This returns before the export buffer is opened, so there is
  // nothing to close.
  if (r_.records_left <= 0) return true;
  // Only a record whose rows can be stored is taken; one refused stays in the controller.
  if (!e_.session.isUsed("HistFile")) return false;
  // Under SQL export no line goes to the buffer, so it is not made either.
  if (e_.track.Export && !e_.cfg.sqlexport) {
    // A handle of zero or less is a failure, and its negated value is the error code reported.
    const int handle = link::open_export_buffer(frame::resolve(e_.program.datadir, "ProdOut.buf"));
    if (handle <= 0) {
      p_.report_export_failure(-handle);
      return false;
    }
    e_.exporthandle = handle;
  }
  received_date_ = r_.date_text;
  received_time_ = r_.time;
  date_ = r_.date;
  time_ = r_.time;
  // A type 7 for a controller already running writes no rows, but the code below still keeps it as
  // the last record and returns true.
  const bool skipped = r_.type == '7' && ctl_.running == "Y";
  if (!skipped) {
    // The order matters. The search needs the corrected stamp, and per_type needs `time_s` already
    // moved to the new shift's start. With a last stamp of 14:50, a shift end of 15:00 and a type
    // 1 record at 15:10, the old shift gets 10 minutes and the record's own row the other 10.
    date_check();
    shift_search();
    per_type();
    // Read before any row of this record is appended, otherwise the record would be compared with
    // itself. At a shift change the old file is still open here, so the first row of the new shift
    // is compared with the old shift's last values.
    take_last_values();
    const Row context_values = context_row();
    write_poll();
    // Runs before base_row because it takes the old shift's share out of the record's quantity and
    // footage, and because it opens the file the row below goes to.
    if (shift_.stands) shift_rows();
    Row row = base_row();
    row.insert(row.end(), context_values.begin(), context_values.end());
    // The production date and shift of the file the row goes to (the new one after a change).
    Date pdate;
    std::string pshift;
    file_shift(p_.open_hist_, pdate, pshift);
    row.insert(row.end(), {{"proddate", Value::date(pdate)}, {"shift", T(pshift)}});
    table::WorkArea* hist = e_.session.find("HistFile");
    // The journal comes before the row. If it cannot be written the row is not written either, the
    // buffer is closed and the record stays unacknowledged.
    const bool journaled = hist && p_.journal(ctl_.machine, text_, *hist);
    if (journaled) p_.processing->owe(e_, r_.type, poll_);
    if (!journaled || !write_row(row)) {
      link::close_export_buffer(e_.exporthandle);
      e_.exporthandle = 0;
      return false;
    }
    // The result is an order id with a meaning in its sign: above zero sends notice "D", below
    // zero "S", and zero sends none. The schedule is searched by its absolute value.
    const double id = p_.processing->processrecord(e_, r_.length_text, r_.height_text, r_.width_text);
    // The flags are put in the row before export_row hands it on.
    set_change_flags();
    export_row();
    if (id != 0) {
      table::WorkArea& h = e_.session.select("HistFile");
      const bool production = text::trim(h.field("type").asText()) == "1";
      if (production && e_.track.returnorders && e_.track.Export && e_.track.TrackHistory) {
        frame::TableUse schedule(e_.program, e_.session, "schedule", std::string("ordid"));
        if (schedule.ok() && schedule->seek(N(std::fabs(id))))
          p_.processing->return_notify(e_, id > 0 ? "D" : "S", date_, time_);
      }
    }
    // Synced before `last_prod` is replaced below, so the controller row does not name a record as
    // its last while its rows may still be missing from disk.
    p_.sync_history();
  }
  const std::string last = last_prod_text(text_, ctl_.level);
  Row done{{"last_prod", T(last)}};
  ap_->Last_Prod = last;
  // While the clock-change flag is up the last good stamp stays as it was, so a stamp from a
  // changed clock does not become the measure for later records.
  if (!ap_->timechg) done.push_back({"lastgsdate", Value::dateTime(stamp(date_, time_))});
  e_.session.select("poll");
  poll_.replace(done);
  poll_.table().sync();
  if (e_.exporthandle > 0) link::close_export_buffer(e_.exporthandle);
  e_.exporthandle = 0;
  return true;
}

// The clock flag and the bad mark are updated for good dates too. The warning shows the stamp as
// received, since replace_date then changes the one in use.
void Production::Parse::date_check() {
  const Date today{e_.program.clock->now().jd};
  const DateCheck c = check_record_date(date_, time_, ctl_.lastgsdate, ctl_.last_prod, ap_->timechg, r_.type == '4', today);
  ap_->timechg = c.timechg;
  ap_->BadDate = c.bad;
  if (!c.bad) return;
  e_.display_message("Warning", false, true, ctl_.machine, 10220,
                     {text::trim(ctl_.machdesc), dateText(r_.date) + " " + received_time_});
  replace_date();
}

// In place of a bad or impossible date: the last good stamp, else the last record's.
void Production::Parse::replace_date() {
  const DateTime now = e_.program.clock->now();
  // The last good stamp replaces date and time together, so a good date is not paired with a bad
  // time.
  if (!ctl_.lastgsdate.empty()) {
    date_ = Date{ctl_.lastgsdate.jd};
    time_ = hms(ctl_.lastgsdate);
    return;
  }
  // In the last record's text one character comes first, then eight of date from position 1 and
  // eight of time from position 9. Text too short for a part leaves it empty for the fallbacks
  // below.
  date_ = ctl_.last_prod.size() >= 9 ? record_date(ctl_.last_prod.substr(1, 8)) : Date{};
  time_ = ctl_.last_prod.size() >= 10 ? pad_time(ctl_.last_prod.substr(9, 8)) : std::string();
  if (date_.empty()) date_ = Date{now.jd};
  // Tests the raw text, because pad_time has already turned a blank time into "00000000", which no
  // longer looks empty.
  if (text::trim(ctl_.last_prod.size() >= 10 ? ctl_.last_prod.substr(9, 8) : "").empty()) time_ = hms(now);
}

// Both ends belong to the window, so a record at 15:00:00 stays in a current shift of 07:00 to
// 15:00 even when the next one starts at that moment. A window with a missing end holds nothing.
bool Production::Parse::inside(DateTime t) const {
  const ShiftTime& w = e_.aShiftTime[static_cast<size_t>(row_ - 1)];
  return !w.PStartProd.empty() && !w.PEndProd.empty() && !(t < w.PStartProd) && !(w.PEndProd < t);
}

// Steps forward from the controller's recorded shift, loading each window in turn, until one holds
// the stamp. From shift 2 of a Monday it tries shift 3 of Monday, then shift 1 of Tuesday. While
// the clock-change flag is up no change of shift is made.
void Production::Parse::shift_search() {
  const DateTime at = stamp(date_, time_);
  if (inside(at) || ap_->timechg) return;
  const Date today{e_.program.clock->now().jd};
  // With no shift date on record the search starts a week back, and a shift outside 1 to 3 counts
  // as 1, so the stepping below stays within three shifts a day.
  Date d = ctl_.lastshdate.empty() ? Date{today.jd - 7} : ctl_.lastshdate;
  int s = ctl_.last_shift.empty() ? 1 : std::atoi(ctl_.last_shift.c_str());
  if (s < 1 || s > 3) s = 1;
  // Copied now because updateprodtime overwrites the window while searching.
  shift_.noted_start = window().PStartProd;
  shift_.noted_end = window().PEndProd;
  // A controller's first shift closes none: the window searched from is a week old, and
  // ending it would book a week as one shift's duration.
  shift_.ends_known = !ctl_.lastshdate.empty();
  // Counts how often the search passes the end of today for a record dated today. The first time
  // it goes back to today's shift 1, which gives all three shifts a look; the second time it gives
  // up. A record of another date gives up the first time.
  int back_to_today = 0;
  while (!inside(at)) {
    if (s < 3) {
      ++s;
    } else {
      s = 1;
      d = Date{d.jd + 1};
    }
    // A calendar whose windows never hold the record ends the search the second time it
    // comes back to today's first shift.
    if (d.jd > today.jd && date_.jd == today.jd && ++back_to_today < 2) {
      s = 1;
      d = today;
    } else if (d.jd > today.jd) {
      shift_error(std::to_string(s), d);
      return;
    }
    p_.updateprodtime(row_, std::to_string(s), d);
  }
  // With no stamp on record the old shift's end stands in, which makes the closing duration 0
  // instead of a count from minute zero.
  if (ctl_.time_s == 0) ctl_.time_s = mins(shift_.noted_end);
  shift_.stands = true;
  shift_.duration = mins(shift_.noted_end) - ctl_.time_s;
  // Saved before `time_s` moves to the new start; shift_rows measures the record's whole span from
  // it.
  shift_.old_stamp = ctl_.time_s;
  shift_.new_start = window().PStartProd;
  ctl_.time_s = mins(shift_.new_start);
  ctl_.lastshdate = d;
  ctl_.last_shift = std::to_string(s);
  // per_type runs later and adds the record's own duration, so the new total starts with the
  // minutes since the shift began.
  ctl_.minute_on = 0;
  for (const char* total : {"shftft", "decrqty", "av_rate", "min_nexdwn", "min_exdwn"}) poll_changes_.push_back({total, N(0)});
}

// Logs the shift and date where the search stopped with the stamps involved, then the raw record.
// The record is kept: it takes the replacement stamp and, as no change stands, goes to the file
// already open.
void Production::Parse::shift_error(const std::string& shift, Date shift_date) {
  const Date received = r_.date;
  const auto dt = [](DateTime t) { return dateText(Date{t.jd}) + " " + hms(t); };
  Date in_use_date = date_;
  std::string in_use_time = time_;
  e_.error_row({"SHFT DATE ERR 1",
                "New " + dateText(shift_date) + " " + shift + "  Orig " + dateText(received) + " " + received_time_ +
                    "  Comp " + dateText(in_use_date) + " " + in_use_time + "  Start " + dt(shift_.noted_start) +
                    "  End " + dt(shift_.noted_end),
                ctl_.machine});
  e_.error_row({"SHFT DATE ERR 2", text_, ctl_.machine});
  const Date today{e_.program.clock->now().jd};
  // Loads the recorded shift's window again, since the failed search left the shared window on the
  // last one it tried. The defaults match those the search starts from.
  p_.updateprodtime(row_, ctl_.last_shift.empty() ? "1" : ctl_.last_shift,
                    ctl_.lastshdate.empty() ? Date{today.jd - 7} : ctl_.lastshdate);
  replace_date();
}

// Applies the record to `ctl_` and sets the duration, employee and end-of-shift reason for the
// rows. Cases that end in `break` also reset the query counter below; those that return handle it
// themselves or leave it as it is.
void Production::Parse::per_type() {
  const double record_minutes = mins(date_, time_);
  // Anything but "N" counts as running here, a blank included, whereas `not_running` below asks
  // for exactly "Y".
  running_before_ = ctl_.running != "N";
  const bool dollar = orders::levelCode(ctl_.level) >= 200;
  const bool kelm = orders::levelCode(ctl_.level) == orders::kFirmwareLevel;
  const char t = r_.type;
  const char not_running = ctl_.running == "Y" ? 'H' : 'R';
  row_employee_ = ctl_.employ_id;
  // At this level these types change nothing in the controller state. The warning is shown, and
  // the row is still stored with employee 0.
  if (kelm && (t == '7' || t == '8' || t == '9')) {
    e_.display_message("Warning", true, true, ctl_.machine, 10292, {}, true);
    row_employee_ = 0;
    return;
  }
  switch (t) {
    case '1': type1(); p_.querys2procs = 0; return;
    case '2':
      if (!IniReader(e_.settings).on("VyCommon", "CoilSQLServer", "F")) ctl_.curmater = r_.material;
      ctl_.running = "N";
      eos_reason_ = 'R';
      if (!dollar && !kelm) row_employee_ = r_.employ_id;
      break;
    case '3':
    case '7': {
      const double employee = r_.has_employee ? r_.employ_id : ctl_.employ_id;
      ctl_.running = t == '3' ? "Y" : "N";
      // Taken before `time_s` moves on, so the row gets the minutes since the last booked stamp.
      // The same order holds in type1.
      duration_ = record_minutes - ctl_.time_s;
      ctl_.time_s = record_minutes;
      ctl_.del_code = r_.code_val;
      ctl_.employ_id = employee;
      row_employee_ = employee;
      eos_reason_ = 'R';
      break;
    }
    case '4':
    case '6':
      ctl_.running = "N";
      eos_reason_ = 'R';
      break;
    case '5': eos_reason_ = not_running; break;
    case '8':
      eos_reason_ = not_running;
      row_employee_ = 0;
      // A type 8 of list type "Q" leaves the query counter standing; other list types reset it.
      if (r_.list_type != "Q") p_.querys2procs = 0;
      return;
    case 'A':
      row_employee_ = 0;
      if (kelm && r_.pcode != ap_->PCode) {
        ap_->PCode = r_.pcode;
        ctl_.pcode = r_.pcode;
      }
      break;
    case 'C':
      eos_reason_ = not_running;
      row_employee_ = 0;
      break;
    case 'F': row_employee_ = 0; return;
    default: break;
  }
  p_.querys2procs = 0;
}

void Production::Parse::type1() {
  const double record_minutes = mins(date_, time_);
  const std::string reason = r_.reason;
  // A "C" or "E" row that arrives without a code takes the configured scrap code, or 0 when none
  // is set.
  if (has("CE", reason) && r_.code_val == 0)
    r_.code_val = IniReader(e_.settings).number("VyCommon", "TailoutScrapCode", "0");
  // These reasons leave the controller stopped, and the end-of-shift letter tells whether it ran
  // before. Of the others, "I" and "Y" set it running again.
  if (has("BOCHPTEZX", reason)) {
    ctl_.running = "N";
    eos_reason_ = running_before_ ? 'H' : 'R';
  } else {
    if (ctl_.running != "Y" && reason == "M") eos_reason_ = 'R';
    if (ctl_.running != "Y" && has("IY", reason)) ctl_.running = "Y";
  }
  // For these the duration stays 0 and `time_s` does not move, so the elapsed minutes stay open
  // for the next record that books time: "M" while stopped, "X" in any state, and "P" or "C" when
  // it had already stopped.
  const bool no_time = (ctl_.running == "N" && reason == "M") || reason == "X" || (!running_before_ && has("PC", reason));
  if (no_time) return;
  duration_ = record_minutes - ctl_.time_s;
  ctl_.time_s = record_minutes;
  ctl_.minute_on += duration_;
}

// The fields every row of this record shares, the shift rows included.
Row Production::Parse::context_row() {
  char level[16];
  std::snprintf(level, sizeof level, "%5.2f", ctl_.level);
  if (!r_.order.empty()) {
    frame::TableUse schedule(e_.program, e_.session, "schedule", std::string("ordmatpc"));
    // The key is three parts of 20 characters each, so unpadded text would shift the later parts.
    // When no order matches, customer and work order stay blank.
    if (schedule.ok() && schedule->seek(T(padded(r_.order, 20) + padded(r_.material, 20) + padded(r_.pcode, 20)))) {
      custname_ = text::rtrim(schedule->field("custname").asText());
      workorder_ = text::rtrim(schedule->field("workorder").asText());
    }
  }
  // The version field joins three parts with "$": level 8.5, version "2" and model "X" give
  // "8.50$2$X".
  return {{"machine", N(ctl_.machine)},
          {"machdesc", T(ctl_.machdesc)},
          {"wrkgroup", T(ctl_.wrkgroup)},
          {"version", T(text::trim(level) + "$" + text::trim(ctl_.version) + "$" + text::trim(ctl_.model))},
          {"custname", T(custname_)},
          {"workorder", T(workorder_)},
          {"plantname", T(e_.cfg.companyname)}};
}

// Builds the record's own row. Fields that do not apply to the type are set to blank or zero, and
// write_row later drops those the open file does not have. Call it after shift_rows, so quantity
// and footage are what remains for the new shift.
Row Production::Parse::base_row() {
  const char t = r_.type;
  const bool kelm = orders::levelCode(ctl_.level) == orders::kFirmwareLevel;
  std::string reason;
  if (t == '1' || t == '2' || t == '6') reason = r_.reason;
  if (t == '8') reason = r_.list_type;
  if (t == 'C') reason = "C";
  const bool delay = t == '3' || t == '7';
  Row row{{"type", T(std::string(1, t))},
          {"date", Value::date(date_)},
          {"time", T(time_)},
          {"reason", T(reason)},
          {"duration", N(t == '1' || delay ? duration_ : 0)},
          {"code_val", N(t == '1' || delay ? r_.code_val : 0)},
          {"code_desc", T(t == '8' ? r_.value : "")},
          {"order", T(r_.order)},
          {"material", T(r_.material)},
          {"pcode", T(r_.pcode)},
          {"bundle", N(t == '1' || delay ? r_.bundle : 0)},
          {"invcoil", T(t == '1' || t == '2' ? r_.invcoil : "")},
          {"minutes", N(mins(date_, time_))},
          {"employ_id", N(row_employee_)},
          {"item_id", T(kelm && (t == '1' || t == '3') ? r_.item_id : "")},
          {"address", T(t == 'C' || (t == '1' && orders::levelCode(ctl_.level) >= 200) ? r_.address : "")},
          {"listid", T(t == '8' || t == 'C' ? std::to_string(static_cast<long>(r_.listid)) : "")},
          {"listtrigr", T(t == 'C' ? std::to_string(static_cast<long>(r_.listtrigr)) : "")},
          {"listtext", T(r_.listtext)},
          {"listvalid", T(t == 'C' ? r_.value : t == 'F' ? r_.body : "")}};
  if (t == '1') {
    row.insert(row.end(), {{"qty", N(r_.qty)},
                           {"length", N(r_.length)},
                           {"footage", N(r_.footage)},
                           {"offset", N(r_.offset)},
                           {"holecount", N(r_.holecount)},
                           {"ordertype", T(r_.ordertype)}});
    if (p_.hvac())
      row.insert(row.end(), {{"bend_allow", N(0)}, {"co", T(r_.CO)}, {"height", N(r_.height)}, {"lock", N(r_.lock)},
                             {"lockin", N(0)}, {"p", T(r_.P)}, {"ptype", N(r_.ptype)}, {"ve", T(r_.VE)},
                             {"width", N(r_.width)}});
    else
      row.insert(row.end(), {{"pattern", T(r_.pattern)}, {"option", T(r_.option)}});
  }
  return row;
}

// The controller row takes the record's effects before processing reads it.
void Production::Parse::write_poll() {
  Row values{{"running", T(ctl_.running)},      {"time_s", N(ctl_.time_s)},       {"minute_on", N(ctl_.minute_on)},
             {"del_code", N(ctl_.del_code)},    {"del_reason", T(ctl_.del_reason)}, {"employ_id", N(ctl_.employ_id)},
             {"curmater", T(ctl_.curmater)},    {"pcode", T(ctl_.pcode)},         {"lastshdate", Value::date(ctl_.lastshdate)},
             {"last_shift", T(ctl_.last_shift)}};
  values.insert(values.end(), poll_changes_.begin(), poll_changes_.end());
  e_.session.select("poll");
  poll_.replace(values);
  // The engine's copy in memory is kept equal to the table row.
  ap_->Minute_On = ctl_.minute_on;
}

// Writes into the open history file only the fields it has (the variant's fields differ).
bool Production::Parse::write_row(const Row& values) {
  table::WorkArea* h = e_.session.find("HistFile");
  if (!h) return false;
  Row kept;
  for (const auto& v : values)
    if (h->table().fieldIndex(v.first) >= 0) kept.push_back(v);
  // The work area selected on entry is selected again after the append; 0 stands for none.
  const int back = e_.session.current() ? e_.session.current()->number() : 0;
  h->append(kept);
  if (back) e_.session.select(back);
  return true;
}

void Production::Parse::export_row() {
  // Under SQL or web SQL export there may be no open buffer, so the export can run with a handle
  // of 0.
  const bool target = e_.exporthandle > 0 || e_.cfg.sqlexport || e_.cfg.websqlexport;
  if (e_.track.TrackHistory && target) p_.processing->exportupdate(e_, e_.exporthandle);
}

// Closes the old shift in the file still open, then opens the new shift's file and starts it with
// an "S" row. Without history tracking, or at a controller's first shift, it just switches files.
void Production::Parse::shift_rows() {
  const IniReader ini(e_.settings);
  const double default_delay = ini.number("VyCommon", "DefaultDelayCode", "0");
  if (e_.track.TrackHistory && shift_.ends_known) {
    const double record_minutes = mins(date_, time_);
    const double span = record_minutes - shift_.old_stamp;
    // The share of the time since the last stamp that lies in the old shift. Last stamp 14:50,
    // shift end 15:00 and record 15:10 give 10 / 20 = 0.5. A zero span or a share outside 0 to 1
    // becomes 0, which leaves the whole quantity to the new shift.
    double ratio = span == 0 ? 0 : shift_.duration / span;
    if (ratio > 1 || ratio < 0) ratio = 0;
    double code = default_delay, employee = arrived_.employ_id;
    std::string desc;
    // Types 3 and 7 and a type 1 "M" bring their own account of the time before them. For other
    // records, or when CarryOverShift is set, the closing row gets the default delay code and the
    // employee on record before this one.
    const bool own_delay = r_.type == '3' || r_.type == '7' || (r_.type == '1' && r_.reason == "M");
    if (e_.track.CarryOverShift || !own_delay) {
      ctl_.del_code = code;
      ctl_.del_reason.clear();
      ctl_.employ_id = employee;
    } else {
      // A controller that was running takes this record's code. One that was stopped keeps the
      // delay it was in: the default if it had no code, the code and text as they arrived for type
      // 7, else what per_type left in `ctl_`.
      if (running_before_) {
        code = r_.code_val;
      } else if (arrived_.del_code == 0) {
        code = default_delay;
      } else if (r_.type == '7') {
        code = arrived_.del_code;
        desc = arrived_.del_reason;
      } else {
        code = ctl_.del_code;
        desc = ctl_.del_reason;
      }
      employee = running_before_ ? row_employee_ : arrived_.employ_id;
      // A type 7 keeps the code per_type put on the controller row, though the closing row above
      // uses the older one.
      if (r_.type != '7') {
        ctl_.del_code = code;
        ctl_.del_reason = desc;
      }
      ctl_.employ_id = 0;
    }
    // Whole pieces go to the old shift and the rest stays in `r_` for the record's own row. With
    // ratio 0.5, 7 pieces of length 10 and footage 70, the old shift gets 3 and 30, the new one 4
    // and 40.
    const double eos_qty = r_.qty > 0 ? std::floor(r_.qty * ratio) : 0;
    r_.qty -= eos_qty;
    const double eos_footage = r_.footage > 0 ? eos_qty * r_.length : 0;
    r_.footage -= eos_footage;
    Date old_date;
    std::string old_shift;
    // Read while the old file is still open; openhistoryfile below changes the name this is taken
    // from.
    file_shift(p_.open_hist_, old_date, old_shift);
    const Row shared = context_row();
    const std::string status = eos_reason_ == 'H' ? "R" : "H";
    // Captures by reference, so each row shows `r_` as reduced above. The quantity, footage and
    // duration are passed in because they differ per row.
    const auto shift_row = [&](const std::string& type, DateTime at, const std::string& reason, double duration,
                               const std::string& machstatus, double code_val, const std::string& code_desc, double qty,
                               double footage, double emp, Date pdate, const std::string& pshift) {
      Row row{{"type", T(type)},          {"date", Value::date(Date{at.jd})}, {"time", T(pad_time(hms(at)))},
              {"reason", T(reason)},      {"duration", N(duration)},          {"machstatus", T(machstatus)},
              {"code_val", N(code_val)},  {"code_desc", T(code_desc)},        {"qty", N(qty)},
              {"footage", N(footage)},    {"minutes", N(mins(at))},           {"employ_id", N(emp)},
              {"proddate", Value::date(pdate)}, {"shift", T(pshift)},         {"order", T(r_.order)},
              {"material", T(r_.material)}, {"pcode", T(r_.pcode)},           {"bundle", N(r_.bundle)},
              {"length", N(r_.length)},   {"pattern", T(r_.pattern)},         {"option", T(r_.option)},
              {"invcoil", T(r_.invcoil)}, {"item_id", T(r_.item_id)},         {"address", T(r_.address)},
              {"offset", N(r_.offset)},   {"holecount", N(r_.holecount)},     {"ordertype", T(r_.ordertype)}};
      row.insert(row.end(), shared.begin(), shared.end());
      return row;
    };
    const std::string eos(1, eos_reason_);
    // When pieces fall in the old shift their type 1 row carries the duration and the "E" row gets
    // 0, so the minutes are not booked twice. Without pieces the "E" row carries the duration and
    // delay code.
    if (eos_qty > 0) {
      write_row(shift_row("1", shift_.noted_end, "I", shift_.duration, "", r_.code_val, "", eos_qty, eos_footage, employee,
                          old_date, old_shift));
      p_.processing->processrecord(e_, "", "", "");
      export_row();
      write_row(shift_row("E", shift_.noted_end, eos, 0, status, 0, "", 0, 0, employee, old_date, old_shift));
    } else {
      write_row(shift_row("E", shift_.noted_end, eos, shift_.duration, status, code, desc, 0, 0, employee, old_date,
                          old_shift));
    }
    p_.processing->processrecord(e_, "", "", "");
    export_row();
    // The closing rows are put on disk before the engine moves to the next file.
    p_.sync_history();
    const Date today{e_.program.clock->now().jd};
    ap_->HName = link::history_name(ctl_.lastshdate, ctl_.last_shift, today);
    p_.openhistoryfile(ap_->HName, false, false);
    Date new_date;
    std::string new_shift;
    file_shift(p_.open_hist_, new_date, new_shift);
    Row s = shift_row("S", shift_.new_start, eos, 0, status, 0, "", 0, 0, row_employee_, new_date, new_shift);
    if (p_.histdateok) s.push_back({"histdate", Value::dateTime(e_.program.clock->now())});
    write_row(s);
    export_row();
  } else {
    const Date today{e_.program.clock->now().jd};
    ap_->HName = link::history_name(ctl_.lastshdate, ctl_.last_shift, today);
    p_.openhistoryfile(ap_->HName, false, false);
  }
  // The controller row's delay and employee after the change.
  e_.session.select("poll");
  // write_poll ran before the delay was settled here, so these three fields are stored a second
  // time.
  poll_.replace({{"del_code", N(ctl_.del_code)}, {"del_reason", T(ctl_.del_reason)}, {"employ_id", N(ctl_.employ_id)}});
}

void Production::Parse::take_last_values() {
  last_ = p_.last_values(ctl_.machine);
}

void Production::Parse::set_change_flags() {
  table::WorkArea* h = e_.session.find("HistFile");
  if (!h || h->recordCount() == 0) return;
  const int back = e_.session.current() ? e_.session.current()->number() : 0;
  // Returns to the row just appended, since processing may have moved within the file.
  h->goAppended();
  if (text::trim(h->field("type").asText()) == "1") {
    const auto f = [&](const char* name) { return text::rtrim(h->field(name).asText()); };
    const std::string pcode = f("pcode"), material = f("material"), coil = f("invcoil"), coilmatl = f("coilmatl");
    // The separator keeps the parts apart: "A" with "BC" and "AB" with "C" would otherwise join to
    // the same job.
    const std::string job = f("order") + "\x1f" + material + "\x1f" + pcode;
    // A blank on either side is no change, so a controller's first row and a row without a coil
    // raise no flag.
    const auto differ = [](const std::string& a, const std::string& b) { return !a.empty() && !b.empty() && a != b; };
    const int toolchg = differ(pcode, last_.pcode), matlchg = differ(material, last_.material),
              coilchg = differ(coil, last_.coil);
    // Material against coil is tested when the job or the coil changes, so a continuing run on one
    // coil is not flagged on every row.
    const bool dev_test = job != last_.job || coilchg == 1;
    const int matldev = dev_test && material != coilmatl && !coilmatl.empty() && coilmatl != "NO COIL MATCH";
    h->replace({{"toolchg", N(toolchg)}, {"matlchg", N(matlchg)}, {"coilchg", N(coilchg)}, {"matldev", N(matldev)}});
  }
  if (back) e_.session.select(back);
}

bool Production::getprodrec(const std::string& record) {
  // The parse selects other work areas, so the caller's is restored at the end, provided it is
  // still open.
  const int caller = engine.session.current() ? engine.session.current()->number() : 0;
  table::WorkArea* poll = engine.session.find("poll");
  if (!poll || poll->eof()) return false;
  const bool stored = Parse(*this, *poll, record).run();
  if (caller && engine.session.find(caller)) engine.session.select(caller);
  return stored;
}

// ---- the change-flag values, kept per file and controller ----

namespace {

// A row counts for a value if it has footage or length, or if it already carries that value's
// change flag; empty rows do not replace the last known value.
bool qualifies(table::WorkArea& h, const char* flag) {
  return h.field("footage").asNumber() != 0 || h.field("totlength").asNumber() != 0 || h.field(flag).asNumber() == 1;
}

}  // namespace

// The rows added since the last look are read once, so a record costs the same whatever the
// size of the shift's file; the first look at a file reads it whole.
Production::ChangeValues Production::last_values(double machine) {
  table::WorkArea* h = engine.session.find("HistFile");
  if (!h) return {};
  ChangeCache::File& file = change_cache_->files[open_hist_];
  const uint32_t count = h->recordCount();
  if (count < file.scanned) file = {};  // packed or made again
  const int back = engine.session.current() ? engine.session.current()->number() : 0;
  const auto f = [&](const char* name) { return text::rtrim(h->field(name).asText()); };
  // Row numbers start at 1 and `scanned` is the last one read. The row of the record in hand is
  // therefore picked up at the next record, after its flags are set, and edits to rows already
  // read are not seen.
  for (uint32_t n = file.scanned + 1; n <= count; ++n) {
    h->go(n);
    if (h->isDeleted() || text::trim(h->field("type").asText()) != "1") continue;
    ChangeValues& v = file.machines[h->field("machine").asNumber()];
    // Each value has its own flag and advances separately, so the four may come from different
    // rows.
    if (qualifies(*h, "toolchg")) v.pcode = f("pcode");
    if (qualifies(*h, "matlchg")) v.material = f("material");
    if (qualifies(*h, "coilchg")) v.coil = f("invcoil");
    if (qualifies(*h, "matldev")) v.job = f("order") + "\x1f" + f("material") + "\x1f" + f("pcode");
  }
  file.scanned = count;
  if (back) engine.session.select(back);
  // A controller with no rows in this file gets an empty entry, and blank values raise no tool,
  // material or coil change.
  return file.machines[machine];
}

}  // namespace vy::production
