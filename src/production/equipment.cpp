/*
 * Adds the use booked by a production record to the equipment on that machine and warns when
 * maintenance or end of life is due. update_equipment works from the current `histfile` row: it
 * raises the counters in `eqip_inv`, compares them with the limits of the piece's group and stores
 * which warnings were given. update_pmstatus_in_poll works apart from single records and derives
 * one status letter per controller from the stored counters. Both share pm_due and group_of; the
 * latter opens another table, so callers select their own area again after it.
 */
#include "production/equipment.h"

#include <optional>
#include <vector>

#include "frame/tables.h"
#include "link/vycomm.h"
#include "platform/table/session.h"
#include "platform/text/text.h"

namespace vy::production {

namespace {

using text::trim;

// Limits of an equipment group: the "2pm" members apply between maintenances, the "2life" members
// to the whole life, and a zero switches that limit off. firstmsg and lastmsg are percentages of
// the maintenance limits. A group with neither percentage, or with no limit at all, gives no
// record-based warnings.
struct Group {
  double firstmsg = 0, lastmsg = 0;
  double feet2pm = 0, run2pm = 0, time2pm = 0, parts2pm = 0;
  double feet2life = 0, run2life = 0, time2life = 0, parts2life = 0;
  bool silent() const {
    return firstmsg + lastmsg == 0 ||
           feet2pm + run2pm + time2pm + parts2pm + feet2life + run2life + time2life + parts2life == 0;
  }
};

struct Piece {
  double actfeet = 0, actrun = 0, actparts = 0, lifefeet = 0, liferun = 0, lifeparts = 0;
  DateTime inservice, outservice, init_date;
};

Piece piece_of(table::WorkArea& a) {
  const auto n = [&](const char* f) { return a.field(f).asNumber(); };
  return {n("actfeet"), n("actrun"), n("actparts"), n("lifefeet"), n("liferun"), n("lifeparts"),
          a.field("inservice").asDateTime(), a.field("outservice").asDateTime(), a.field("init_date").asDateTime()};
}

// The day and time parts are added with their signs: from 23:00 to 01:00 the next day is 24 - 22 =
// 2 hours. An empty start counts as 0, so it exceeds no limit.
double hours_since(DateTime t, DateTime now) {
  if (t.empty()) return 0;
  return ((static_cast<double>(now.jd) - t.jd) * 86400000.0 + (now.ms - t.ms)) / 3600000.0;
}

bool later(DateTime a, DateTime b) { return a.jd > b.jd || (a.jd == b.jd && a.ms > b.ms); }

// The PM thresholds at `pct` percent; the time in service counts against the whole limit.
bool pm_due(const Piece& p, const Group& g, double pct, DateTime now) {
  // At 80 percent, a feet2pm of 10000 is due above 8000 feet, and a run2pm of 100 above 100 * 60 *
  // 0.8 = 4800 in the unit of actrun. The time limit needs a piece in service, meaning its
  // inservice stamp is later than its outservice stamp.
  const double f = pct / 100;
  if (g.feet2pm * f > 0 && p.actfeet > g.feet2pm * f) return true;
  if (g.run2pm * f > 0 && p.actrun > g.run2pm * 60 * f) return true;
  if (g.parts2pm * f > 0 && p.actparts > g.parts2pm * f) return true;
  return later(p.inservice, p.outservice) && g.time2pm > 0 && hours_since(p.inservice, now) > g.time2pm;
}

// A life limit counts as reached at exactly its value, whereas a maintenance limit must be
// exceeded. Age runs from init_date and is skipped when that is empty.
bool life_reached(const Piece& p, const Group& g, DateTime now) {
  return (g.feet2life > 0 && p.lifefeet >= g.feet2life) || (g.run2life > 0 && p.liferun >= g.run2life * 60) ||
         (g.parts2life > 0 && p.lifeparts >= g.parts2life) ||
         (g.time2life > 0 && !p.init_date.empty() && hours_since(p.init_date, now) >= g.time2life);
}

// The code is padded to 12 characters for the index seek. Nothing comes back for an empty or
// unknown code, or when the table cannot be opened.
std::optional<Group> group_of(link::vycomm& e, const std::string& code) {
  frame::TableUse grp(e.program, e.session, "eqip_grp", std::string("grpcode"));
  if (!grp.ok()) return std::nullopt;
  std::string key = code;
  key.resize(12, ' ');
  if (code.empty() || !grp->seek(Value::text(key))) return std::nullopt;
  const auto n = [&](const char* f) { return grp->field(f).asNumber(); };
  return Group{n("firstmsg"),  n("lastmsg"),  n("feet2pm"),  n("run2pm"),  n("time2pm"),
               n("parts2pm"),  n("feet2life"), n("run2life"), n("time2life"), n("parts2life")};
}

// Merges a warning kind into the stored type: nothing plus "P" is "P", "L" plus "P" is "B" for
// both, and "B" stays "B".
std::string with(const std::string& was, const char* kind) {
  const std::string other = std::string(kind) == "P" ? "L" : "P";
  return was == "B" || was == other ? "B" : kind;
}

// Parts of the time that cannot be read stay zero, so an empty time books at midnight.
DateTime booking_time(table::WorkArea& h) {
  const Date d = h.field("date").asDate();
  const std::string t = trim(h.field("time").asText());
  int hh = 0, mm = 0, ss = 0;
  std::sscanf(t.c_str(), "%d:%d:%d", &hh, &mm, &ss);
  return {d.jd, ((hh * 60 + mm) * 60 + ss) * 1000};
}

// The set's row takes a member's warning flags and type.
void update_set(table::WorkArea& inv, const std::string& set_id, bool first, bool last, const std::string& type,
                DateTime now) {
  // The seek moves the record pointer of the caller's `eqip_inv` area. The set's flags are only
  // ever switched on here, and its type becomes "B" when members differ, for example "P" on the
  // row and "L" from the member.
  std::string key = set_id;
  key.resize(20, ' ');
  if (!inv.seek(Value::text(key))) return;
  const std::string was = trim(inv.field("msgtype").asText());
  inv.replace({{"frstmsent", Value::logical(inv.field("frstmsent").asLogical() || first)},
               {"lastmsent", Value::logical(inv.field("lastmsent").asLogical() || last)},
               {"msgsent", Value::dateTime(now)},
               {"msgtype", Value::text(was.empty() ? type : was == "B" || was == type ? was : "B")}});
}

}  // namespace

void update_equipment(link::vycomm& e) {
  table::WorkArea* h = e.session.find("histfile");
  if (!h || h->eof()) return;
  const double machine = h->field("machine").asNumber();
  const std::string reason = trim(h->field("reason").asText());
  const double qty = h->field("qty").asNumber();
  // A record without a positive quantity still counts as one part when its reason is "M", and as
  // none otherwise.
  const double parts = qty > 0 ? qty : reason == "M" ? 1 : 0;
  // Footage is divided by 12, so 1440 adds 120 feet; reason "X" adds no feet, though its run time
  // and parts still count.
  const double feet = reason == "X" ? 0 : h->field("footage").asNumber() / 12;
  const double run = h->field("runtime").asNumber();
  const DateTime booked = booking_time(*h);
  const DateTime now = e.program.clock->now();
  bool pm_warning = false, life_warning = false;
  {
    frame::TableUse inv(e.program, e.session, "eqip_inv", std::string("equip_id"));
    if (!inv.ok()) return;
    // Record numbers are gathered first, because the work below moves the pointer, as update_set
    // does when it seeks the set's row.
    std::vector<uint32_t> rows;
    for (inv->goTop(); !inv->eof(); inv->skip())
      if (inv->field("machine").asNumber() == machine) rows.push_back(inv->recno());
    for (uint32_t recno : rows) {
      inv->go(recno);
      // The counters before the booking are kept to tell a limit crossed by this record from one
      // passed earlier. With feet2life 50000, going from 49990 to 50010 warns and the next record
      // does not.
      const Piece before = piece_of(inv.area());
      const std::string type_before = trim(inv->field("msgtype").asText());
      inv->replace({{"actfeet", Value::number(before.actfeet + feet)},
                    {"lifefeet", Value::number(before.lifefeet + feet)},
                    {"actrun", Value::number(before.actrun + run)},
                    {"liferun", Value::number(before.liferun + run)},
                    {"actparts", Value::number(before.actparts + parts)},
                    {"lifeparts", Value::number(before.lifeparts + parts)},
                    {"last_date", Value::dateTime(booked)}});
      const std::optional<Group> g = group_of(e, trim(inv->field("grpcode").asText()));
      e.session.select(inv->number());
      // The use has already been written by now, so pieces without a group or limits still keep
      // their counters up to date.
      if (!g || g->silent()) continue;
      const Piece p = piece_of(inv.area());
      std::string type = type_before;
      bool first = inv->field("frstmsent").asLogical(), last = inv->field("lastmsent").asLogical();
      const bool last_before = last;
      // The stored flag keeps the first warning from repeating with later records. A single record
      // can pass both percentages and set both flags.
      if (!first && pm_due(p, *g, g->firstmsg, now)) {
        first = pm_warning = true;
        type = with(type, "P");
      }
      if (!last && pm_due(p, *g, g->lastmsg, now)) {
        last = pm_warning = true;
        type = with(type, "P");
      }
      // Each life limit of use warns on the record that crosses it; the age limit, which no
      // record crosses, warns with every record while the last PM warning is still to come.
      const bool by_use = (g->feet2life > 0 && p.lifefeet >= g->feet2life && before.lifefeet < g->feet2life) ||
                          (g->run2life > 0 && p.liferun >= g->run2life * 60 && before.liferun < g->run2life * 60) ||
                          (g->parts2life > 0 && p.lifeparts >= g->parts2life && before.lifeparts < g->parts2life);
      // `last` already includes this record's own result, so a record that brings the last
      // maintenance warning does not also warn about age.
      const bool by_age =
          g->time2life > 0 && !p.init_date.empty() && hours_since(p.init_date, now) >= g->time2life && !last;
      const bool life = by_use || by_age;
      if (life) {
        life_warning = true;
        type = with(type, "L");
      }
      // Life is tested separately: a second life limit may be crossed while the type is already
      // "L" or "B", and msgsent must still be updated.
      if (!life && type == type_before && first == inv->field("frstmsent").asLogical() && last == last_before) continue;
      inv->replace({{"frstmsent", Value::logical(first)},
                    {"lastmsent", Value::logical(last)},
                    {"msgsent", Value::dateTime(now)},
                    {"msgtype", Value::text(type)}});
      const std::string set_id = trim(inv->field("set_id").asText());
      // A change of type is what passes a warning on to the set. The row the pointer ends on does
      // not matter, since the next turn goes to its record by number.
      if (type != type_before && !set_id.empty()) update_set(inv.area(), set_id, first, last, type, now);
    }
  }
  // One message per kind and record, however many pieces caused it.
  if (pm_warning) e.display_message("Warning", true, true, machine, 10289, {});
  if (life_warning) e.display_message("Warning", true, true, machine, 10290, {});
}

// Loads the installed pieces with their groups once, then judges each active controller of this
// comm group against that list, so the equipment tables are not read again for each controller.
// The activity text is saved first and restored at the end.
void update_pmstatus_in_poll(link::vycomm& e) {
  const std::string kept = e.activity();
  e.updatevalue("Updating PM Status for " + e.program.mqelsysname);
  const DateTime now = e.program.clock->now();
  struct Installed {
    double machine;
    Piece piece;
    std::optional<Group> group;
  };
  std::vector<Installed> pieces;
  {
    frame::TableUse inv(e.program, e.session, "eqip_inv", std::string(""), std::string(""));
    if (inv.ok())
      for (inv->goTop(); !inv->eof(); inv->skip())
        if (inv->field("machine").asNumber() > 0 && inv->field("final_date").asDate().empty() && !inv->isDeleted()) {
          // Each piece is copied out before group_of changes the selected area. A piece whose
          // group is not found stays in the list but is passed over below.
          Installed i{inv->field("machine").asNumber(), piece_of(inv.area()), std::nullopt};
          i.group = group_of(e, trim(inv->field("grpcode").asText()));
          e.session.select(inv->number());
          pieces.push_back(std::move(i));
        }
  }
  {
    frame::TableUse poll(e.program, e.session, "poll", std::string(""), std::string(""));
    if (poll.ok()) {
      const int group = std::atoi(e.commgroup.c_str());
      for (poll->goTop(); !poll->eof(); poll->skip()) {
        const double machine = poll->field("machine").asNumber();
        // The hundreds of the machine number give its comm group: machine 203 belongs to group 2.
        if (!poll->field("active").asLogical() || static_cast<int>(machine) / 100 != group) continue;
        std::string status;
        // The letters run from most to least urgent, and each is tried on all the machine's pieces
        // before the next. One piece at "P" and another at "L" therefore give "L".
        for (const char* letter : {"L", "P", "p"}) {
          for (const Installed& i : pieces) {
            if (i.machine != machine || !i.group) continue;
            const Group& g = *i.group;
            const bool hit = letter[0] == 'L'   ? life_reached(i.piece, g, now)
                             : letter[0] == 'P' ? pm_due(i.piece, g, g.lastmsg, now)
                                                : pm_due(i.piece, g, g.firstmsg, now);
            if (hit) status = letter;
            if (!status.empty()) break;
          }
          if (!status.empty()) break;
        }
        // Writes only on a change; an empty status clears a letter that no longer applies.
        if (trim(poll->field("pmstatus").asText()) != status) poll->replace("pmstatus", Value::text(status));
      }
    }
  }
  e.restorevalue(kept);
}

void register_equipment_jobs(link::JobRegistry& jobs) {
  jobs.add("update_pmstatus_in_poll", [](link::vycomm& e, const link::JobArgs&) {
    // With PMTracking off the job leaves `pmstatus` as it stands and returns false.
    if (!e.track.PMTracking) return false;
    update_pmstatus_in_poll(e);
    return true;
  });
}

}  // namespace vy::production
