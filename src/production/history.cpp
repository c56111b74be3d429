// History files and the shift calendar: the per-shift production and SPC files, their
// registration in `datelist`, and the production and status shift windows of each controller.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "frame/folder.h"
#include "frame/prompt.h"
#include "frame/tables.h"
#include "link/config.h"
#include "link/vycomm.h"
#include "platform/text/text.h"
#include "production/newtable.h"
#include "production/production.h"

namespace vy::production {

namespace {

namespace fs = std::filesystem;

std::string ymd(Date d) {
  int y, m, dd;
  d.toYmd(y, m, dd);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, dd);
  return buf;
}

// The folder and file parts of a name written with "\" or "/".
std::vector<std::string> parts_of(const std::string& name) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : name) {
    if (c == '\\' || c == '/') {
      // Leading, doubled and trailing separators give no part, so history_path never resolves an
      // empty name.
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// A history file made from a template (see create_whole), so a full disk or a killed process
// never leaves a half-written one, and two engines never make it twice.
bool create_from(link::vycomm& e, const std::string& templ, const std::string& path) {
  frame::TableUse t(e.program, e.session, templ);
  return t.ok() && create_whole(path, [&](const std::string& beside) { t->copyStructure(beside); });
}

// Julian day 2451545 was a Saturday: 2451546 % 7 is 6, and adding 1 gives 7. shift_window compares
// the number as text with the calendar's `type`.
int weekday(Date d) { return (d.jd + 1) % 7 + 1; }  // 1 Sunday .. 7 Saturday

// The ninth character of a time such as "22:00:00-" moves it by a day: "-" is the day before, "+"
// the day after; anything else, or a shorter text, is 0. shift_window adds the result to the date.
int marker(const std::string& t) { return t.size() > 8 ? (t[8] == '-' ? -1 : t[8] == '+' ? 1 : 0) : 0; }
bool has_marker(const std::string& t) { return marker(t) != 0; }

// Reads the first eight characters by position and ignores the marker, so the caller must already
// have moved the date. "06:30:00" becomes 23400000 ms; a text shorter than eight after trimming,
// or an empty date, gives an empty DateTime.
DateTime on(Date d, const std::string& t) {
  const std::string s = text::trim(t.substr(0, 8));
  if (s.size() < 8 || d.empty()) return {};
  const int h = std::atoi(s.substr(0, 2).c_str()), m = std::atoi(s.substr(3, 2).c_str()),
            sec = std::atoi(s.substr(6, 2).c_str());
  return {d.jd, ((h * 60 + m) * 60 + sec) * 1000};
}

// Slot 0 stays unused so that shift numbers 1 to 3 index directly. The texts are kept as read,
// since marker needs the ninth character in its place.
struct DayTimes {
  std::string start[4], end[4];
};

// A field holding only blanks and colons counts as no time.
bool no_time(const std::string& t) { return t.find_first_of("0123456789") == std::string::npos; }

// A day whose calendar holds no shift times at all is one shift over the whole day, so a plant
// that keeps no calendar still has its records in today's file.
DayTimes or_whole_day(DayTimes t) {
  // One time in any of the three shifts returns the day unchanged. Otherwise only shift 1 is
  // filled, and shifts 2 and 3 keep their blank times.
  for (int i = 1; i <= 3; ++i)
    if (!no_time(t.start[i]) || !no_time(t.end[i])) return t;
  t.start[1] = "00:00:00";
  t.end[1] = "23:59:59";
  return t;
}

}  // namespace

// 5 March 2024 with shift "2" gives HISTORY\PRD202403052.DBF, the form file_shift takes apart
// again. An empty shift is filed as shift 1.
std::string production_file_name(Date date, const std::string& shift) {
  return "HISTORY\\PRD" + ymd(date) + (shift.empty() ? "1" : shift) + ".DBF";
}

// The last "PRD" is the one replaced, so a folder with those letters before it stays as it is. A
// name without it comes back merely in upper case.
std::string spc_file_name(const std::string& production_name) {
  std::string name = text::upper(production_name);
  const size_t at = name.rfind("PRD");
  if (at != std::string::npos) name.replace(at, 3, "SPC");
  return name;
}

// The reverse of production_file_name. Both outputs are cleared first, so a name that does not fit
// leaves an empty date, on which openhistoryfile does not register the file.
void file_shift(const std::string& name, Date& date, std::string& shift) {
  const std::string upper = text::upper(name);
  const size_t at = upper.rfind("PRD");
  date = {};
  shift.clear();
  // "PRD" takes 3 characters and the digits after it 9, eight for the date and one for the shift,
  // hence 12.
  if (at == std::string::npos || upper.size() < at + 12) return;
  const std::string digits = upper.substr(at + 3, 9);
  if (digits.find_first_not_of("0123456789") != std::string::npos || std::atol(digits.c_str()) <= 0) return;
  date = Date::fromYmd(std::atoi(digits.substr(0, 4).c_str()), std::atoi(digits.substr(4, 2).c_str()),
                       std::atoi(digits.substr(6, 2).c_str()));
  shift = digits.substr(8, 1);
}

std::string Production::history_path(const std::string& name) const {
  std::string path = engine.program.datadir;
  for (const std::string& part : parts_of(name)) path = frame::resolve(path, part);
  return path;
}

// Closes the previous HistFile, makes the file when it is needed and lists it, then opens it
// unless `create_only`. The opens on the way can change the selected area, so the caller's is
// noted by number and selected again at the end if it still exists. open_hist_ is set only after a
// successful open and stays empty otherwise.
void Production::openhistoryfile(const std::string& name, bool create_only, bool spc) {
  if (name.empty()) return;
  if (engine.session.isUsed("HistFile")) engine.session.close("HistFile");
  open_hist_.clear();
  const int caller = engine.session.current() ? engine.session.current()->number() : 0;
  const std::string folder = history_path("HISTORY");
  std::error_code ec;
  fs::create_directories(folder, ec);
  const std::string path = history_path(name);
  if (frame::table_to_make(path) && create_from(engine, "producti", path)) {
    // Registered only in a folder whose files `datelist` already lists.
    const std::string net = text::upper(frame::with_slash(engine.program.datadir)) + "HISTORY/";
    Date date;
    std::string shift;
    file_shift(name, date, shift);
    frame::TableUse list(engine.program, engine.session, "datelist");
    if (list.ok() && !date.empty()) {
      // The folder as the plant's rows write it (their case and separators), found in any form.
      const auto plain = [](std::string t) {
        std::replace(t.begin(), t.end(), '\\', '/');
        return text::upper(t);
      };
      std::string folder_as_listed;
      bool listed_file = false;
      for (list->goTop(); !list->eof(); list->skip()) {
        // `plain` swaps character for character, so a position found in the plain form is used on
        // the row's own text. With net "/DATA/HISTORY/" (14 characters) and a row
        // "x:\data\history\PRD202403051.DBF", the match is at 2 and the first 16 characters,
        // "x:\data\history\", are kept.
        const std::string dir = text::trim(list->field("proddir").asText());
        const size_t at = plain(dir).find(plain(net));
        if (at != std::string::npos && folder_as_listed.empty()) folder_as_listed = dir.substr(0, at + net.size());
        if (list->field("proddate").asDate().jd == date.jd && text::trim(list->field("prodshift").asText()) == shift)
          listed_file = true;
      }
      // No row naming this folder means the file is not registered; a row with the same date and
      // shift, in whatever folder, means it is not listed twice.
      if (!folder_as_listed.empty() && !listed_file)
        list->append({{"proddate", Value::date(date)},
                      {"prodshift", Value::text(shift)},
                      {"proddir", Value::text(folder_as_listed + fs::path(path).filename().string())},
                      {"formatok", Value::logical(true)}});
    }
  }
  if (!create_only) {
    try {
      table::WorkArea& h = engine.session.use(path, {.alias = "HistFile", .again = frame::isused(engine.session, path)});
      // True only when the opened file has `histdate` as a date-time field; a field of that name
      // with another type leaves it false.
      histdateok = false;
      for (const table::FieldDef& f : h.table().fields())
        if (::strcasecmp(f.name.c_str(), "histdate") == 0 && f.type == 'T') histdateok = true;
      open_hist_ = path;
    } catch (const std::exception&) {
      // No file: the rows of this pass cannot be stored; the parse refuses them.
    }
    if (engine.track.TrackSPC && spc) {
      if (engine.session.isUsed("SPCFile")) engine.session.close("SPCFile");
      const std::string spc_path = history_path(spc_file_name(name));
      if (frame::table_to_make(spc_path)) create_from(engine, "spcdata", spc_path);
      try {
        engine.session.use(spc_path, {.alias = "SPCFile", .again = frame::isused(engine.session, spc_path)});
        open_spc_ = spc_path;
      } catch (const std::exception&) {
      }
    }
  }
  if (caller && engine.session.find(caller)) engine.session.select(caller);
}

void Production::closehistoryfile(bool spc) {
  if (engine.track.TrackHistory && engine.session.isUsed("HistFile")) engine.session.close("HistFile");
  if (engine.track.TrackSPC && spc && engine.session.isUsed("SPCFile")) engine.session.close("SPCFile");
}

void Production::initshifttime() {
  engine.aShiftTime.assign(engine.aPoll.size(), {});
  frame::TableUse poll(engine.program, engine.session, "poll", std::string("machine"));
  if (!poll.ok()) return;
  const Date today{engine.program.clock->now().jd};
  // The rows are gathered before the windows are set, because shift_window opens and seeks `poll`
  // itself and could move the row this loop stands on.
  std::vector<std::tuple<int, std::string, Date, std::string, Date>> rows;
  for (poll->goTop(); !poll->eof(); poll->skip()) {
    const double machine = poll->field("machine").asNumber();
    char m[8];
    std::snprintf(m, sizeof m, "%03ld", static_cast<long>(machine));
    // The first of three digits is the comm group: machine 101 belongs to "1", machine 12, written
    // "012", to "0". Inactive controllers are passed over.
    if (!poll->field("active").asLogical() || m[0] != engine.commgroup[0]) continue;
    const int row = engine.aMachine.row(link::convmachine(machine));
    if (row <= 0) continue;
    const auto text_or = [&](const char* f, const char* def) {
      const std::string t = text::trim(poll->field(f).asText());
      return t.empty() ? std::string(def) : t;
    };
    // A controller without a date is given the day a week before today, so its window still has a
    // valid day.
    const auto date_or = [&](const char* f) {
      const Date d = poll->field(f).asDate();
      return d.empty() ? Date{today.jd - 7} : d;
    };
    rows.emplace_back(row, text_or("shift", "1"), date_or("shft_date"), text_or("last_shift", "1"), date_or("lastshdate"));
  }
  for (const auto& [row, shift, date, last_shift, last_date] : rows) {
    // The current shift sets the status window and the last finished one the production window;
    // the two may lie on different days.
    updatestatustime(row, shift, date);
    updateprodtime(row, last_shift, last_date);
  }
}

void Production::updateprodtime(int row, const std::string& shift, Date date) { shift_window(row, shift, date, true); }
void Production::updatestatustime(int row, const std::string& shift, Date date) {
  shift_window(row, shift, date, false);
}

void Production::shift_window(int row, const std::string& shift_text, Date date, bool prod) {
  if (row < 1 || row > static_cast<int>(engine.aPoll.size())) return;
  if (engine.aShiftTime.size() < engine.aPoll.size()) engine.aShiftTime.resize(engine.aPoll.size());
  const double machine = engine.aPoll[static_cast<size_t>(row - 1)].Machine;
  const int shift = std::atoi(shift_text.c_str());
  // atoi turns letters into 0, which would pass the range test, so the characters are checked as
  // well. "12" fails the range and "x" the character test, while an empty text passes as 0 and is
  // treated as shift 1.
  if (shift > 3 || shift < 0 || text::trim(shift_text).find_first_not_of("0123") != std::string::npos) {
    char m[16], r[16];
    std::snprintf(m, sizeof m, "%10ld", static_cast<long>(machine));
    std::snprintf(r, sizeof r, "%10d", row);
    const std::string param = shift_text + ", " + m + ", " + r;
    if (engine.comm_run_type == "HIDDEN")
      engine.display_message("Warning", false, true, machine, 10103, {param});
    else
      frame::ask_message(10103, {param}, "exclamation", {"Ok"});
    return;
  }
  const int n = shift == 0 ? 1 : shift;
  frame::TableUse poll(engine.program, engine.session, "poll", std::string("machine"));
  if (!poll.ok() || !poll->seek(Value::number(machine))) return;
  const double machid = poll->field("machid").asNumber();
  const auto times_of = [](table::WorkArea& a) {
    DayTimes t;
    for (int i = 1; i <= 3; ++i) {
      t.start[i] = a.field("start" + std::to_string(i)).asText();
      t.end[i] = a.field("end" + std::to_string(i)).asText();
    }
    return t;
  };
  const DayTimes own = times_of(poll.area());
  // `d` picks the dated row and limits the effective date, while `weekday_of` alone chooses the
  // weekday row; the two can differ when the end is looked up for the next day. Of the weekday
  // rows in force the latest effective date wins, and on a tie the later row.
  frame::TableUse cal(engine.program, engine.session, "shfttime");
  // The calendar's day for `d`: its dated row, else the weekday row in force, else the poll row.
  const auto source = [&](Date d, Date weekday_of) {
    if (!cal.ok()) return own;
    std::optional<DayTimes> dated, weekly;
    int32_t best = 0;
    const std::string wd = std::to_string(weekday(weekday_of));
    for (cal->goTop(); !cal->eof(); cal->skip()) {
      if (cal->field("machid").asNumber() != machid) continue;
      const std::string type = text::trim(cal->field("type").asText());
      if (type == "8" && cal->field("date").asDate().jd == d.jd) dated = times_of(cal.area());
      const Date eff = cal->field("effdate").asDate();
      if (type == wd && eff.jd <= d.jd && (!weekly || eff.jd >= best)) {
        weekly = times_of(cal.area());
        best = eff.jd;
      }
    }
    return or_whole_day(dated ? *dated : weekly ? *weekly : own);
  };
  const DayTimes day = source(date, date);
  const std::string start = day.start[n], end = day.end[n];
  const int soff = marker(start);
  int eoff = marker(end);
  const auto same8 = [](const std::string& a, const std::string& b) { return a.substr(0, 8) == b.substr(0, 8); };
  // Shift 3 runs into the next day by rule. Shift 1 or 2 does so only when it carries a day marker
  // and ends at the same time as shift 3, which makes it the day's last shift.
  const bool next_day = n == 3 || (n == 2 && (has_marker(start) || has_marker(end)) && same8(day.end[2], day.end[3])) ||
                        (n == 1 && has_marker(end) && same8(day.end[1], day.end[3]));
  ShiftTime& w = engine.aShiftTime[static_cast<size_t>(row - 1)];
  const DateTime from = on(Date{date.jd + soff}, start);
  std::string end_text = end;
  if (next_day) end_text = source(Date{date.jd + soff + 1}, Date{date.jd + 1}).end[n];
  // Start "22:00:00-" with end "06:00:00" on day D runs from D-1 22:00 to D 06:00: the unmarked
  // end keeps the offset 0 it had. Start "22:00:00" with end "06:00:00+" runs from D to D+1. An
  // unmarked end after a start that is not marked "-" falls on the start's day.
  if (has_marker(end_text))
    eoff = marker(end_text);
  else if (soff >= 0)
    eoff = soff;
  const DateTime to = on(Date{date.jd + eoff}, end_text);
  (prod ? w.PStartProd : w.PStartStatus) = from;
  (prod ? w.PEndProd : w.PEndStatus) = to;
}

}  // namespace vy::production
