// The SPC samples of the measuring controllers: one row of the shift's SPC file each.
#include "frame/timeutil.h"
#include "link/vycomm.h"
#include "platform/text/text.h"
#include "production/production.h"

namespace vy::production {

// The result tells `upload_one` whether to go on: false, given only when the journal cannot be
// written, leaves the record unacknowledged in the controller. With no current poll row or no
// records left it returns true at once, storing nothing.
bool Production::getspcrec(const std::string& record) {
  const int caller = engine.session.current() ? engine.session.current()->number() : 0;
  table::WorkArea* poll = engine.session.find("poll");
  if (!poll || poll->eof()) return true;
  const ProductionRecord r = parse_record(
      record, {.level = poll->field("uart_ver").asNumber(), .multiplier = poll->field("multiplier").asLogical()});
  if (r.records_left <= 0) return true;
  querys2procs = 0;
  const Stamp at = checked_stamp(r, *poll);
  const auto& [date, time] = at;
  const ProductionRecord::Spc& s = r.spc;
  // A raw sample is taken when the record was made: its stamp is the one kept.
  const Date smpdate = r.type == '9' ? date : s.smpdate;
  // Type "9" takes both sample date and time from the checked stamp; other types keep the pair
  // sent in the record, whose empty date is stored as an empty `DateTime`.
  const std::string smptime = r.type == '9' ? time : s.smptime;
  table::WorkArea* spc = engine.session.find("SPCFile");
  // The journal must come before the append because it notes the row count: with 120 rows,
  // `stored_before` looks for this controller's row from 121 on.
  const bool journaled = !spc || journal(poll->field("machine").asNumber(), record, *spc);
  if (spc && journaled) {
    std::vector<std::pair<std::string, Value>> row{
        {"type", Value::text(std::string(1, r.type))},
        {"date", Value::date(date)},
        {"time", Value::text(time)},
        {"machine", Value::number(poll->field("machine").asNumber())},
        {"address", Value::text(s.address)},
        {"attribute", Value::text(s.attribute)},
        {"temp", Value::number(s.temp)},
        {"smpindex", Value::number(s.smpindex)},
        {"smpsize", Value::number(s.smpsize)},
        {"smpdate", Value::dateTime(smpdate.empty() ? DateTime{} : record_stamp(smpdate, smptime))},
        {"histdate", Value::dateTime(engine.program.clock->now())},
        {"syncstat", Value::text(s.syncstat)},
        {"qcerrors", Value::text(s.qcerrors)},
        {"avgcounts", Value::number(s.avgcounts)},
        {"instcounts", Value::number(s.instcounts)}};
    // Index 0 fills `plength1` and `mlength1`, index 4 the fifth pair.
    for (int n = 0; n < 5; ++n) {
      row.push_back({"plength" + std::to_string(n + 1), Value::number(s.plength[n])});
      row.push_back({"mlength" + std::to_string(n + 1), Value::number(s.mlength[n])});
    }
    spc->append(row);
    spc->table().sync();
  }
  // A record held back must not become the last one kept.
  if (journaled) keep_last(record, at, *poll);
  if (caller && engine.session.find(caller)) engine.session.select(caller);
  return journaled;
}

}  // namespace vy::production
