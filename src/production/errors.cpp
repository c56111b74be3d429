// The error table's rows, and the controllers' error records: task and memory-test errors
// become rows, errors and warnings go to the message log.
#include <algorithm>
#include <cstdio>

#include "frame/tables.h"
#include "frame/timeutil.h"
#include "link/vycomm.h"
#include "platform/text/text.h"
#include "production/production.h"

namespace vy::production {

namespace {

// What the log line of an error record surely holds: the start of its text, to the first line
// break, short enough to stand whole in the message after the controller's name and number.
std::string log_mark(const std::string& text) { return text.substr(0, std::min(text.find_first_of("\r\n"), size_t{200})); }

}  // namespace

Production::Stamp Production::checked_stamp(const ProductionRecord& r, table::WorkArea& poll) {
  const double machine = poll.field("machine").asNumber();
  link::PollRow* row = engine.poll_row(machine);
  const std::string last_prod = text::rtrim(poll.field("last_prod").asText());
  const DateTime last = poll.field("lastgsdate").asDateTime();
  const DateTime now = engine.program.clock->now();
  Stamp at{r.date, r.time};
  const bool bad = bad_error_record_date(at.date, at.time, last, last_prod, row && row->timechg, Date{now.jd});
  if (bad) {
    engine.display_message("Warning", false, true, machine, 10220,
                           {text::trim(poll.field("machdesc").asText()), dateText(r.date) + " " + r.time});
    if (!last.empty()) {
      at = {Date{last.jd}, DT2CT(last)};
    } else {
      at.date = last_prod.size() >= 9 ? record_date(last_prod.substr(1, 8)) : Date{};
      std::string t = last_prod.size() >= 10 ? text::trim(last_prod.substr(9, 8)) : "";
      if (!t.empty() && t.size() < 8) t.insert(0, 8 - t.size(), '0');
      at.time = t;
      if (at.date.empty()) at.date = Date{now.jd};
      if (at.time.empty()) at.time = DT2CT(now);
    }
  }
  if (row) row->BadDate = bad;
  return at;
}

void Production::keep_last(const std::string& record, const Stamp& at, table::WorkArea& poll) {
  const std::string last_text = last_prod_text(record, poll.field("uart_ver").asNumber());
  engine.session.select(poll.number());
  poll.replace({{"last_prod", Value::text(last_text)}, {"lastgsdate", Value::dateTime(record_stamp(at.date, at.time))}});
  // Kept in hand only once written, so a record fetched again still reaches the journal.
  if (link::PollRow* row = engine.poll_row(poll.field("machine").asNumber())) row->Last_Prod = last_text;
}

// The error record's row or message is journaled before it is written and the record kept as
// the controller's last only after it: a kill anywhere between stores it once when it is
// fetched again.
bool Production::geterrmsgrec(const std::string& record) {
  const int caller = engine.session.current() ? engine.session.current()->number() : 0;
  table::WorkArea* poll = engine.session.find("poll");
  if (!poll || poll->eof()) return true;
  const double level = poll->field("uart_ver").asNumber();
  const ProductionRecord r = parse_record(record, {.level = level});
  if (r.records_left <= 0) return true;
  querys2procs = 0;
  const double machine = poll->field("machine").asNumber();
  char lv[16];
  std::snprintf(lv, sizeof lv, "%5.2f", level);
  const std::string version = text::trim(lv) + "$" + text::trim(poll->field("version").asText()) + "$" +
                              text::trim(poll->field("model").asText());
  const Stamp at = checked_stamp(r, *poll);
  const auto& [date, time] = at;
  const std::string stamped = r.description + std::string(5, ' ') + dateText(date) + " " + time;
  const std::string desc = stamped + std::string(5, ' ') + version;
  const std::string kind = text::trim(r.kind);
  const bool row = kind == "T" || kind == "M", message = kind == "E" || kind == "W";
  table::WorkArea* target = row ? engine.session.find("error") : message ? engine.session.find("mesglog") : nullptr;
  const bool journaled = !target || journal(machine, record, *target, message ? log_mark(stamped) : std::string());
  if (journaled) {
    if (row)
      engine.error_row({kind == "T" ? "Task Error" : "Mem Test Error", desc, machine});
    else if (message)
      engine.display_message(kind == "E" ? "Error" : "Warning", false, false, machine, desc);
    if (target) target->table().sync();
    keep_last(record, at, *poll);
  }
  if (caller && engine.session.find(caller)) engine.session.select(caller);
  return journaled;
}

}  // namespace vy::production
