/*
 * Takes waiting orders up for sending to the punch machines. setup_scheduled_orders opens the
 * tables and runs one Pass, which selects orders by timer, after a memory loss or by request. An
 * order goes through length checks, the edit lock and the material check, then its schedule row is
 * marked and its items get their patterns and marks. Refusals travel back as message numbers with
 * parameters and are shown in one place. The work areas are shared by all steps and move with each
 * seek, so rows are copied with their record numbers and revisited by those before writing.
 */
#include "orders/scheduler.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "frame/editlock.h"
#include "frame/tables.h"
#include "frame/timeutil.h"
#include "frame/units.h"
#include "link/statusreply.h"
#include "link/vycomm.h"
#include "orders/fields.h"
#include "orders/prefixseek.h"
#include "orders/schedpatterns.h"
#include "orders/targetspeed.h"
#include "orders/toolcheck.h"
#include "orders/unschedule.h"
#include "platform/expr/format.h"
#include "platform/table/query.h"
#include "platform/text/text.h"
#include "settings/settings.h"

namespace vy::orders {
namespace {

using frame::TableUse;
using table::WorkArea;
using text::trim;

// Timer covers the due orders of the whole group, MemoryLoss those of one machine, and Requested
// the orders that match the request's keys, due or not.
enum class Mode { Timer, MemoryLoss, Requested };

struct PassSettings {
  double range_lo = 0, range_hi = 0, print_only = 0;
  bool reuse = true, no_match = false;
};

// Numbers are read through atof, so a setting that is missing or not numeric becomes 0. The flags
// count as set only when the text is exactly "T".
PassSettings read_settings(const Settings& s) {
  const auto number = [&](const char* section, const char* key) {
    return std::atof(s.get(section, key, "0", "ini").c_str());
  };
  return {number("VyCommon", "RangeLo"), number("VyCommon", "RangeHi"), number("VyCommon", "PrintOnlyPatt"),
          s.get("VyComm", "ReUsePatt", "T", "ini") == "T", s.get("VyComm", "NoMatchParts", "F", "ini") == "T"};
}

// The tables of a pass, each given back as it was found when the pass ends.
struct Tables {
  // `poll`, `material` and `ctrlmatl` are later searched without choosing a tag, so the one given
  // here must stay in force through the pass.
  Tables(link::vycomm& e, const std::string& none)
      : poll(e.program, e.session, "poll", std::string("machine"), none),
        machine(e.program, e.session, "machine", std::string("pcode"), none),
        schedule(e.program, e.session, "schedule", none, none),
        items(e.program, e.session, "items", std::string("ordid"), none),
        parts(e.program, e.session, "parts", none, none),
        punches(e.program, e.session, "punches", none, none),
        patterns(e.program, e.session, "patterns", none, none),
        operatio(e.program, e.session, "operatio", none, none),
        material(e.program, e.session, "material", std::string("material"), none),
        ctrlmatl(e.program, e.session, "ctrlmatl", std::string("matlfind"), none),
        tools(e.program, e.session, "tools", none, none),
        pcdelnth(e.program, e.session, "pcdelnth", none, none) {}
  bool ok() const {
    return poll.ok() && machine.ok() && schedule.ok() && items.ok() && parts.ok() && punches.ok() && patterns.ok() &&
           operatio.ok() && material.ok() && ctrlmatl.ok() && tools.ok() && pcdelnth.ok();
  }
  TableUse poll, machine, schedule, items, parts, punches, patterns, operatio, material, ctrlmatl, tools, pcdelnth;
};

bool has_field(WorkArea& a, const char* field) { return a.table().fieldIndex(field) >= 0; }

// A copy of a schedule row, with `recno` as the way back to it. The order, material and product
// code keep their padding; the short state fields are trimmed for comparison.
struct OrderRow {
  uint32_t recno = 0;
  double ordid = 0, machine = 0, sequence = 0;
  std::string order, material, pcode, status, action, ordertype, time;
  bool hold = false;
  Date date;
};

OrderRow read_order(WorkArea& s) {
  return {s.recno(),
          s.field("ordid").asNumber(),
          s.field("machine").asNumber(),
          s.field("sequence").asNumber(),
          s.field("order").asText(),
          s.field("material").asText(),
          s.field("pcode").asText(),
          trim(s.field("status").asText()),
          trim(s.field("action").asText()),
          trim(s.field("ordertype").asText()),
          trim(s.field("time").asText()),
          s.field("hold").asLogical(),
          s.field("date").asDate()};
}

// An order without a date is not due. An empty time counts as midnight, and an order timed exactly
// now is due.
bool is_due(const OrderRow& o, DateTime now) {
  if (o.date.empty()) return false;
  return DTTM2SEC(o.date, o.time.empty() ? "00:00:00" : o.time) <= DTTM2SEC(Date{now.jd}, DT2CT(now));
}

// The hundreds digit of the machine number names its group: machine 312 belongs to group "3", and
// 45 to group "0". The first character of the group decides.
bool of_group(double machine, const std::string& group) {
  return machine > 0 && machine < 1000 && !group.empty() && static_cast<int>(machine) / 100 == group[0] - '0';
}

// Orders in these states hold their place in the machine's sequence; waiting ones are numbered
// after them.
bool active_status(const std::string& status) {
  return status == "DONE" || status == "MACHINE" || status == "SENDING";
}

// The highest sequence among the machine's DONE, MACHINE and SENDING orders, plus 1: walks the
// machine's orders downwards from its highest sequence, so only the waiting ones above are read.
double next_sequence(table::Session& session, WorkArea& schedule, double machine) {
  const bool near = session.settings().nearSeek;
  // A near seek that misses stops on the next higher key instead of failing outright. The setting
  // belongs to the session, so it is put back right after this one search.
  session.settings().nearSeek = true;
  schedule.setOrder("machseq");
  const std::string prefix = expr::strText(machine, 3, 0);
  // The key is meant to lie past the machine's last sequence, so a miss is followed by one step
  // back onto that last row.
  if (!schedule.seek(Value::text(prefix + "999999"))) schedule.skip(-1);
  session.settings().nearSeek = near;
  // With sequences 1 DONE, 2 SENDING, 3 and 4 waiting, the walk reads 4, 3 and 2 and returns 3.
  // Without an active order the result is 1.
  for (; !schedule.bof() && !schedule.eof() && schedule.field("machine").asNumber() == machine; schedule.skip(-1)) {
    if (active_status(trim(schedule.field("status").asText()))) return schedule.field("sequence").asNumber() + 1;
  }
  return 1;
}

// Record numbers of the machine's rows along a tag keyed by STR(machine,3) first.
std::vector<uint32_t> machine_rows(WorkArea& a, const char* tag, double machine) {
  // The record numbers are gathered before any change, because callers rewrite fields these
  // indexes are built on and a row could move during the walk.
  std::vector<uint32_t> rows;
  a.setOrder(tag);
  if (!a.seek(Value::text(expr::strText(machine, 3, 0)))) return rows;
  for (; !a.eof() && a.field("machine").asNumber() == machine; a.skip()) rows.push_back(a.recno());
  return rows;
}

// The waiting SEQD and SCHED orders of a machine follow its DONE, MACHINE and SENDING ones in
// their old order.
void renumber(table::Session& session, WorkArea& schedule, double machine) {
  double next = next_sequence(session, schedule, machine);
  // Old requested positions are cleared first, so that the second walk reads the waiting rows
  // without them and both fields can be set to the same new number.
  for (uint32_t r : machine_rows(schedule, "reqseq", machine)) {
    schedule.go(r);
    schedule.replace("req_seq", Value::number(0));
  }
  // If the active orders end at 2, waiting orders with sequences 7 and 9 become 3 and 4.
  for (uint32_t r : machine_rows(schedule, "machwait", machine)) {
    schedule.go(r);
    schedule.replace({{"req_seq", Value::number(next)}, {"sequence", Value::number(next)}});
    ++next;
  }
}

// Groups the orders by machine, which lets take_up fetch the next sequence once per machine. The
// stable sort keeps equal sequences in the order they were selected.
std::vector<OrderRow> sorted_by_machine(std::vector<OrderRow> rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const OrderRow& a, const OrderRow& b) {
    return a.machine != b.machine ? a.machine < b.machine : a.sequence < b.sequence;
  });
  return rows;
}

// Due orders of the group (or of one machine): those the tag `schedwait` holds, dated up to today.
std::vector<OrderRow> due_orders(WorkArea& schedule, DateTime now, const std::string& group, double machine) {
  std::vector<OrderRow> rows;
  schedule.setOrder("schedwait");
  for (schedule.goTop(); !schedule.eof(); schedule.skip()) {
    const OrderRow o = read_order(schedule);
    // The walk ends at the first later date, as the tag runs by date; the time of day is left to
    // is_due.
    if (o.date.jd > now.jd) break;
    if (o.action != "*" || o.hold || !is_due(o, now)) continue;
    // A machine number above 0 narrows the choice to that machine and the group is then not looked
    // at.
    if (machine > 0 ? o.machine == machine : of_group(o.machine, group)) rows.push_back(o);
  }
  return sorted_by_machine(rows);
}

// Requested orders: the product code is one the machine runs, not held, nothing pending, and
// equal to each key the request names. The keys are bound values of the query.
std::vector<OrderRow> requested_orders(link::vycomm& e, Tables& t, const ScheduleRequest& r) {
  const std::string s = t.schedule->alias(), m = t.machine->alias();
  table::Query q;
  q.from = s;
  // The Exists join asks whether the machine runs the product code without repeating an order when
  // several machine rows match.
  q.joins.push_back({table::Join::Exists, m, m + ".machine = qmachine .AND. " + m + ".pcode == " + s + ".pcode"});
  q.columns = {table::col("RECNO()", "rec"), table::col(s + ".order", "ord"), table::col(s + ".material", "mat"),
               table::col(s + ".pcode", "pc")};
  q.where = "!" + s + ".hold .AND. ALLTRIM(" + s + ".action) == \"*\"";
  // A blank key in the request matches any order, so a request that names just the material
  // selects by that alone.
  for (const auto& [field, param] : {std::pair{"order", "qorder"}, {"material", "qmaterial"}, {"pcode", "qpcode"}})
    q.where += " .AND. (EMPTY(" + std::string(param) + ") .OR. RTRIM(" + s + "." + field + ") == RTRIM(" + param + "))";
  q.params = {{"qmachine", Value::number(r.machine)}, {"qorder", Value::text(trim(r.order))},
              {"qmaterial", Value::text(trim(r.material))}, {"qpcode", Value::text(trim(r.pcode))}};
  const bool o = !trim(r.order).empty(), mt = !trim(r.material).empty(), pc = !trim(r.pcode).empty();
  if (o) q.orderBy = mt ? std::vector<table::OrderKey>{{"ord"}, {"mat"}, {"pc"}} : std::vector<table::OrderKey>{{"ord"}, {"pc"}};
  else if (mt) q.orderBy = {{"mat"}};
  else if (pc) q.orderBy = {{"pc"}};
  else q.orderBy = {{"ord"}, {"mat"}, {"pc"}};
  std::vector<OrderRow> rows;
  for (const std::vector<Value>& row : table::select(e.session, q).rows) {
    // The query supplies record numbers; the row itself is read through the work area, so
    // requested and due orders arrive in the same form.
    t.schedule->go(static_cast<uint32_t>(row[0].asNumber()));
    rows.push_back(read_order(t.schedule.area()));
  }
  return rows;
}

// Describes the controller on the current `poll` row, so a successful seek has to come first.
SchedController controller_of(WorkArea& poll) {
  return {poll.field("machine").asNumber(), levelCode(poll.field("uart_ver").asNumber()),
          trim(poll.field("model").asText()), trim(poll.field("version").asText()),
          poll.field("last_patt").asNumber(), poll.field("nopnchprts").asLogical()};
}

struct ItemRow {
  uint32_t recno = 0;
  double itmid = 0, qty = 0, qdone = 0, length = 0, height = 0, width = 0;
  std::string option, part_num, msg_text, action, p;
};

std::vector<ItemRow> items_of(WorkArea& items, double ordid) {
  std::vector<ItemRow> rows;
  items.setOrder("ordid");
  if (!items.seek(Value::number(ordid))) return rows;
  // These columns are optional in the table. Where they are absent the sizes read as 0 and `p` as
  // empty, and the checks on them find nothing to refuse.
  const bool hvac_fields = has_field(items, "height") && has_field(items, "width");
  const bool p_field = has_field(items, "p");
  for (; !items.eof() && items.field("ordid").asNumber() == ordid; items.skip())
    rows.push_back({items.recno(), items.field("itmid").asNumber(), items.field("qty").asNumber(),
                    items.field("qdone").asNumber(), items.field("length").asNumber(),
                    hvac_fields ? items.field("height").asNumber() : 0, hvac_fields ? items.field("width").asNumber() : 0,
                    trim(items.field("option").asText()), trim(items.field("part_num").asText()),
                    trim(items.field("msg_text").asText()), trim(items.field("action").asText()),
                    p_field ? trim(items.field("p").asText()) : std::string()});
  return rows;
}

// Leaves out rows that are complete (10 of 10 done), already marked A, C or D, of quantity 10000
// or more, with option P, or entirely blank. A row with neither quantity nor length still counts
// if it has a part or a message text.
bool skipped(const ItemRow& i) {
  return (i.qty > 0 && i.qty <= i.qdone) || i.action == "A" || i.action == "C" || i.action == "D" || i.qty >= 10000 ||
         i.option == "P" || (i.qty == 0 && i.length == 0 && i.part_num.empty() && i.msg_text.empty());
}

// One length-limit row: applies when `when` holds, refuses when `refused` holds.
struct LengthLimit {
  bool (*when)(const SchedController&, bool hvac);
  bool (*refused)(size_t order, size_t material, size_t pcode);
  int message;
};

// Cuts the version to five characters before converting: "6.50.12" becomes "6.50." and reads as
// 6.5.
double software(const SchedController& c) { return std::atof(c.version.substr(0, 5).c_str()); }

// The order of the rows matters, because before_lock applies the first one whose condition holds
// and looks no further. The fourth row is thus reached for HVAC from level 327 up, and the last
// for controllers that none of the earlier rows cover.
const LengthLimit kLengthLimits[] = {
    {[](const SchedController& c, bool) { return c.level == kFirmwareLevel; },
     [](size_t o, size_t, size_t) { return o > 15; }, 10294},
    {[](const SchedController& c, bool) { return c.level < 200 || (software(c) >= 5.5 && software(c) < 6.5); },
     [](size_t o, size_t m, size_t) { return o > 12 || m > 12; }, 10122},
    {[](const SchedController& c, bool hvac) { return hvac && c.level < 327; },
     [](size_t o, size_t m, size_t) { return o > 15 || m > 12; }, 10326},
    {[](const SchedController&, bool hvac) { return hvac; }, [](size_t, size_t m, size_t) { return m > 12; }, 10327},
    {[](const SchedController& c, bool) { return c.level < 303; },
     [](size_t o, size_t, size_t p) { return o > 18 || p > 5; }, 10229},
};

// One run over the selected orders. The time is taken once at construction, so every order is
// judged against the same moment.
class Pass {
 public:
  // A machine number of 0 or less makes a timer pass even when memory_reset is set.
  Pass(link::vycomm& e, const ScheduleRequest& r, Tables& t)
      : e_(e), r_(r), t_(t), mode_(r.machine <= 0 ? Mode::Timer : r.memory_reset ? Mode::MemoryLoss : Mode::Requested),
        settings_(read_settings(e.settings)), now_(e.program.clock->now()), hvac_(e.program.mvarver.find("HVAC") != std::string::npos),
        limit_(trim(format_ia(e.settings, 3500, {}, 0))) {}

  bool run() {
    const std::vector<OrderRow> orders = mode_ == Mode::Requested
                                             ? requested_orders(e_, t_, r_)
                                             : due_orders(t_.schedule.area(), now_, e_.commgroup,
                                                          mode_ == Mode::MemoryLoss ? r_.machine : 0);
    // A false from take_up ends this loop only; late items and renumbering below still follow
    // where the mode calls for them.
    for (const OrderRow& selected : orders)
      if (!take_up(selected)) break;
    if (mode_ == Mode::Timer) take_up_late_items();
    // A requested pass leaves the sequences alone unless the request asks for them to be assigned.
    if (mode_ != Mode::Requested || r_.assign_sequence)
      for (double machine : touched_) renumber(e_.session, t_.schedule.area(), machine);
    return result_;
  }

 private:
  bool requested() const { return mode_ == Mode::Requested; }
  WorkArea& schedule() { return t_.schedule.area(); }

  // A request may lack either name, so its joined text is trimmed again to remove the blank that
  // would be left at one end.
  std::string order_text(const OrderRow& o) const {
    return requested() ? trim(trim(r_.order) + " " + trim(r_.material)) : trim(o.order) + " " + trim(o.material);
  }
  void show(double machine, int message, std::vector<std::string> params) {
    e_.display_message("Warning", requested(), true, machine, message, params);
  }
  // The order text becomes the first parameter unless the refusal brings its own complete list, as
  // message 10127 does.
  void show(const OrderRow& o, double machine, const Refusal& r, bool own_params = false) {
    std::vector<std::string> params = r.params;
    if (!own_params) params.insert(params.begin(), order_text(o));
    show(machine, r.message, params);
  }
  void unschedule(const OrderRow& o) {
    // unschedule_order works on the current row, and the checks before it may have moved the area.
    schedule().go(o.recno);
    unschedule_order(e_, schedule(), t_.items.area());
  }

  // A machine counts as online when its poll row exists, carries the same number and has fewer
  // errors than the limit; reaching the limit makes it offline.
  bool online(double machine) const {
    const link::PollRow* row = e_.poll_row(machine);
    return row && row->Machine == machine && row->Err_Count < e_.Max_Err_Count;
  }
  bool holecount(double machine) const {
    const link::PollRow* row = e_.poll_row(machine);
    return row && row->Machine == machine && row->holecount;
  }

  // One selected order; false ends the pass.
  bool take_up(const OrderRow& selected) {
    // The row is read again because handling an earlier order may have changed it since the
    // selection.
    schedule().go(selected.recno);
    const OrderRow o = read_order(schedule());
    if (!requested()) {
      // An order for a machine without a poll row is reported and taken off the schedule, and the
      // pass goes on with the next one.
      if (!t_.poll->seek(Value::number(o.machine))) {
        e_.display_message("Warning", false, true, 0, 10121, {trim(o.order) + " " + trim(o.material) + " " + trim(o.pcode)});
        unschedule(o);
        return true;
      }
      if (!is_due(o, now_) || o.action != "*" || o.hold || !online(o.machine)) return true;
    }
    const double machine = requested() ? r_.machine : o.machine;
    // The next number is looked up when the machine changes and then counted up in memory, which
    // relies on the orders coming grouped by machine.
    if (machine != last_machine_) {
      next_sequence_ = next_sequence(e_.session, schedule(), machine);
      last_machine_ = machine;
    }
    // Noted before the checks, so the machine is renumbered even if its order is refused and
    // leaves a gap.
    if (std::find(touched_.begin(), touched_.end(), machine) == touched_.end()) touched_.push_back(machine);
    if (!t_.poll->seek(Value::number(machine))) return !requested();
    const SchedController c = controller_of(t_.poll.area());
    const std::vector<ItemRow> items = items_of(t_.items.area(), o.ordid);

    if (Outcome r = before_lock(o, c, items)) return refuse_early(o, machine, *r, false);
    // Orders of type "H" go to machines with a hole count and others to machines without. A
    // mismatch is reported when the request names an order; otherwise the order is passed over
    // silently.
    if (holecount(machine) != (o.ordertype == "H")) {
      if (requested() && !trim(r_.order).empty()) {
        show(o, machine, Refusal{holecount(machine) ? 10123 : 10310, {}});
        return false;
      }
      return true;
    }
    std::string owner;
    // Another holder of the lock is named in the message. A timer pass then continues with the
    // next order, while a requested one ends.
    if (!frame::EditOnOrder(e_.program, e_.session, o.order, o.material, o.pcode, false, true, &owner)) {
      show(machine, 10124, {order_text(o) + " " + trim(o.pcode), owner});
      return !requested();
    }
    // A lock this program held already (a query sending the order) stays with its holder.
    const bool release = text::upper(owner) != "VY-COMM";
    // Runs under the lock because it may write to the controller's material table.
    if (Outcome r = materials(o, c)) return refuse_early(o, machine, *r, release);

    // The sequence search and other steps have moved the area, so the order's row is selected
    // again before it is marked.
    schedule().go(o.recno);
    std::vector<std::pair<std::string, Value>> mark{{"action", Value::text("A")},
                                                    {"completed", Value::logical(false)},
                                                    {"status", Value::text("SENDING")},
                                                    {"lastdate", Value::dateTime(now_)},
                                                    {"machine", Value::number(machine)}};
    // An order already in SENDING keeps its place when a timer or memory-loss pass takes it up
    // again. A requested order gets a new number only if the request asks for it.
    if ((!requested() && o.status != "SENDING") || (requested() && r_.assign_sequence))
      mark.push_back({"sequence", Value::number(next_sequence_++)});
    // Date and time are filled in only where they are empty, so a planned date survives.
    if (o.date.empty()) mark.push_back({"date", Value::date(Date{now_.jd})});
    if (o.time.empty()) mark.push_back({"time", Value::text(DT2CT(now_))});
    schedule().replace(mark);
    if (release) frame::EditOffOrder(e_.program, e_.session, o.order, o.material, o.pcode, true);

    process_items(o, c, items);
    e_.pending.Orders_To_Update = e_.pending.Items_To_Update = true;
    return true;
  }

  // Rows written into an order after the pass that took it up (another program still writing
  // its items) get the same checks and marks, so that the item download sends them after the
  // order's last row. A refused row is reported and waits; the order stays where it is.
  void take_up_late_items() {
    WorkArea& poll = t_.poll.area();
    // The machines are collected first because take_up_items seeks in `poll`, which would disturb
    // a walk still in progress.
    std::vector<double> machines;
    for (poll.goTop(); !poll.eof(); poll.skip()) {
      const double m = poll.field("machine").asNumber();
      if (of_group(m, e_.commgroup) && poll.field("active").asLogical() && online(m)) machines.push_back(m);
    }
    for (double m : machines)
      for (uint32_t recno : machine_rows(schedule(), "machseq", m)) {
        schedule().go(recno);
        const OrderRow o = read_order(schedule());
        // Limits the search to orders already with the machine or being sent; those still waiting
        // are the business of take_up.
        if (o.action == "*" || o.action == "D" || o.hold || (o.status != "MACHINE" && o.status != "SENDING")) continue;
        std::vector<ItemRow> late = items_of(t_.items.area(), o.ordid);
        // Of their items, rows still waiting with "*" remain, so items marked earlier are not
        // processed a second time.
        std::erase_if(late, [](const ItemRow& i) { return i.action != "*" || skipped(i); });
        if (!late.empty()) take_up_items(o, m, late);
      }
  }

  void take_up_items(const OrderRow& o, double machine, const std::vector<ItemRow>& late) {
    if (!t_.poll->seek(Value::number(machine))) return;
    const SchedController c = controller_of(t_.poll.area());
    // The writer may still hold the order: its rows wait for a later pass.
    if (!frame::EditOnOrder(e_.program, e_.session, o.order, o.material, o.pcode, false, true)) return;
    for (const ItemRow& item : late) {
      // A refusal here is reported and the loop goes on, so one bad row does not hold back the
      // others.
      const PatternResult r = item_step(o, c, item);
      if (r.refusal) show(o, machine, *r.refusal, r.own_params);
      else e_.pending.Items_To_Update = true;
    }
    frame::EditOffOrder(e_.program, e_.session, o.order, o.material, o.pcode, true);
  }

  // Takes the order off the schedule unless it is already off, then reports. `locked` tells
  // whether this pass took the edit lock and has to give it back. The result lets a timer pass go
  // on and ends a requested one.
  bool refuse_early(const OrderRow& o, double machine, const Refusal& r, bool locked) {
    if (o.status != "UNSCHED") unschedule(o);
    show(o, machine, r);
    if (locked) frame::EditOffOrder(e_.program, e_.session, o.order, o.material, o.pcode, true);
    return !requested();
  }

  // Steps before the edit lock: lengths of the names and of the items.
  Outcome before_lock(const OrderRow& o, const SchedController& c, const std::vector<ItemRow>& items) {
    const size_t ol = trim(o.order).size(), ml = trim(o.material).size(), pl = trim(o.pcode).size();
    // Only the first limit that applies to the controller is tested, hence the break after it.
    for (const LengthLimit& l : kLengthLimits) {
      if (!l.when(c, hvac_)) continue;
      if (l.refused(ol, ml, pl)) return Refusal{l.message, {}};
      break;
    }
    if (c.level < 324 && std::any_of(items.begin(), items.end(), [](const ItemRow& i) { return i.length > 3500; }))
      return Refusal{10307, {limit_}};
    if (hvac_) {
      double largest = 0;
      for (const ItemRow& i : items) largest = std::max({largest, i.height, i.width});
      const std::string limit = trim(format_ia(e_.settings, 1000, {}, 0));
      // At exactly 1000 the levels differ: from 327 up it is still accepted, below that it is
      // refused.
      if (c.level >= 327 ? largest > 1000 : largest >= 1000) return Refusal{c.level >= 327 ? 10317 : 10318, {limit}};
    }
    return std::nullopt;
  }

  // The order's material on a multi-axis controller, and on a firmware-level one.
  Outcome materials(const OrderRow& o, const SchedController& c) {
    const std::string name = trim(o.material);
    WorkArea& mat = t_.material.area();
    // Leaves `material` on the row when found; the field reads further down depend on this
    // position.
    const bool known = mat.seek(Value::text(padded(mat, "material", name)));
    if (c.level >= 305 && link::option_model(c.model)) {
      WorkArea& cm = t_.ctrlmatl.area();
      char prefix[8];
      // This key has the machine number with leading zeros, so machine 7 is "007", unlike the
      // blank-padded keys of the other tables.
      std::snprintf(prefix, sizeof prefix, "%03d", static_cast<int>(c.machine));
      const bool held = cm.seek(Value::text(prefix + padded(cm, "material", name)));
      // Reads the current `material` row and is therefore called only in the branches where the
      // material is known.
      const auto copied = [&] {
        return std::vector<std::pair<std::string, Value>>{
            {"gauge", mat.field("gauge")}, {"width", mat.field("width")}, {"color", mat.field("color")},
            {"descript", mat.field("descript")}, {"thickness", mat.field("thickness")}};
      };
      const double width = known ? mat.field("width").asNumber() : 0;
      const double thickness = known ? mat.field("thickness").asNumber() : 0;
      if (!known) {
        // A material absent from the table can still go if the controller holds it. Its row is
        // then marked completed, as there is no new data to send.
        if (!held) return Refusal{10213, {name}};
        cm.replace({{"action", Value::text("A")}, {"completed", Value::logical(true)}, {"minutes", Value::number(0)}});
      } else if (!held) {
        // A new row for the controller is filled from the table, so both dimensions must be
        // present before it is written.
        if (thickness <= 0 || width <= 0) return Refusal{10215, {name}};
        std::vector<std::pair<std::string, Value>> row = copied();
        row.insert(row.end(), {{"material", Value::text(name)}, {"machine", Value::number(c.machine)},
                               {"action", Value::text("A")}, {"completed", Value::logical(false)},
                               {"dont_save", Value::logical(true)}, {"status", Value::text("T")}});
        cm.append(row);
      } else {
        const bool vy230 = text::upper(c.model).find("VY230") != std::string::npos;
        // For a material the controller already holds, the model tested above needs just a width;
        // other models need a thickness as well.
        if (width <= 0 || !(vy230 || thickness > 0)) return Refusal{10215, {name}};
        std::vector<std::pair<std::string, Value>> row{{"minutes", Value::number(0)}};
        // Temporary rows are refreshed from the material table and marked for sending again.
        // Permanent rows keep their data and only have `minutes` reset.
        if (cm.field("dont_save").asLogical()) {
          row = copied();
          row.insert(row.end(), {{"action", Value::text("A")}, {"completed", Value::logical(false)},
                                 {"status", Value::text("T")}, {"minutes", Value::number(0)}});
        }
        cm.replace(row);
      }
      e_.pending.Materials_To_Update = true;
    }
    // Such a controller needs the material in the table with gauge, colour and width filled in;
    // one missing value refuses the order.
    if (c.level == kFirmwareLevel &&
        (!known || mat.field("gauge").asNumber() == 0 || trim(mat.field("color").asText()).empty() ||
         mat.field("width").asNumber() == 0))
      return Refusal{10295, {name}};
    return std::nullopt;
  }

  void process_items(const OrderRow& o, const SchedController& c, const std::vector<ItemRow>& items) {
    bool processed = false;
    for (const ItemRow& item : items) {
      if (skipped(item)) continue;
      processed = true;
      PatternResult r = item_step(o, c, item);
      // The first refused item takes the whole order off the schedule, and the items after it are
      // not looked at.
      if (r.refusal) {
        show(o, c.machine, *r.refusal, r.own_params);
        unschedule(o);
        result_ = false;
        return;
      }
    }
    // An order whose items were all skipped counts as not processed, which makes the result false.
    result_ = processed;
  }

  bool allowed_without_part(const SchedController& c) const { return settings_.no_match || c.nopnchprts; }

  // Pattern and marks of one item; a refusal when the order cannot go.
  PatternResult item_step(const OrderRow& o, const SchedController& c, const ItemRow& item) {
    const bool kelm = c.level == kFirmwareLevel;
    double length = item.length, pattern = 0;
    // Firmware-level controllers skip the part lookup altogether, and their items go with pattern
    // 0.
    if (!item.part_num.empty() && !kelm) {
      const std::optional<SchedPart> part = find_part(t_.parts.area(), item.part_num);
      if (!part) {
        if (!allowed_without_part(c)) return {0, Refusal{10125, {item.part_num}}};
      } else if (part->option == "P") {
        return {0, Refusal{10222, {item.part_num}}};
      } else {
        e_.pending.Patterns_To_Update = true;
        // Must come straight after find_part, which leaves `parts` on this row; item_pattern may
        // move the area.
        t_.parts->replace("use_date", Value::date(Date{now_.jd}));
        // An item with a quantity but no length takes the length of its part, and that length is
        // also stored in the item and added to the order's footage.
        if (item.qty > 0 && length == 0) {
          if (part->length == 0) return {0, Refusal{10207, {item.part_num}}};
          if (part->length > 3500 && c.level < 324) return {0, Refusal{10308, {item.part_num, limit_}}};
          length = part->length;
          t_.items->go(item.recno);
          t_.items->replace("length", Value::number(length));
          schedule().go(o.recno);
          // With 10 pieces of length 36 the footage grows by 30. Option A halves the divisor,
          // which gives 60.
          schedule().replace("footage", Value::number(schedule().field("footage").asNumber() +
                                                      item.qty * length / (item.option == "A" ? 6 : 12)));
        }
        // The idle limit is 360 or 1440 minutes depending on the installed program, so the shorter
        // one frees pattern numbers for reuse sooner.
        const PatternSettings ps{settings_.reuse, macro_range(settings_.range_lo, settings_.range_hi, c.model),
                                 e_.now_minutes(), e_.program.mcver.find("Brenol Coil") != std::string::npos ? 360.0 : 1440.0,
                                 limit_};
        const PatternResult r = item_pattern({schedule(), t_.items.area(), t_.parts.area(), t_.punches.area(),
                                              t_.patterns.area(), t_.operatio.area()},
                                             c, *part, {item.itmid, o.ordid, o.order, o.material}, ps);
        if (r.refusal) return r;
        pattern = r.pattern;
      }
      // A part that ends without a pattern refuses the item unless parts without punches are
      // allowed by the settings or by the controller.
      if (pattern == 0 && !allowed_without_part(c)) return {0, Refusal{10205, {item.part_num}}};
    }
    // An item still without a pattern falls back to the print-only one, provided the machine
    // already holds it; it is not created here.
    if (pattern == 0 && settings_.print_only > 0 && !kelm && !hvac_ &&
        holds_pattern(t_.patterns.area(), c.machine, settings_.print_only))
      pattern = settings_.print_only;
    if (pattern > 0) {
      // The check applies to whichever pattern was chosen, the print-only one included.
      if (Outcome r = check_pattern_tools({t_.patterns.area(), t_.operatio.area(), t_.tools.area()}, c, pattern,
                                          part_text(item.part_num, pattern), limit_))
        return {0, r};
    }
    // The test for an empty text comes first because front and back need at least one character.
    if (hvac_ && c.level < 209 && !item.p.empty()) {
      const auto valid = [](char ch) { return std::string_view("0123456789A").find(ch) != std::string_view::npos; };
      if (!valid(item.p.front()) || !valid(item.p.back())) return {0, Refusal{10219, {item.p}}};
    }
    // The pattern search walks the items table, so the row is selected again. The marks come last,
    // after the possible refusals, so a refused item is not marked for sending.
    t_.items->go(item.recno);
    t_.items->replace({{"action", Value::text("A")},
                       {"completed", Value::logical(false)},
                       {"transerr", Value::logical(false)},
                       {"pattern", Value::number(pattern)},
                       {"targrate", Value::number(target_rate(o, c.machine, length))}});
    return {pattern};
  }

  double target_rate(const OrderRow& o, double machine, double length) {
    WorkArea& m = t_.machine.area();
    // The tag is switched for this lookup and set back to "pcode" afterwards. `machid` is read
    // before that, while the row found is still current.
    m.setOrder("mac_pcode");
    const bool found = m.seek(Value::text(expr::strText(machine, 3, 0) + padded(m, "pcode", trim(o.pcode))));
    const double machid = found ? m.field("machid").asNumber() : 0;
    m.setOrder("pcode");
    // Without a row for this machine and product code the rate is 0.
    return found ? gettargetspeed(t_.pcdelnth.area(), machid, length) : 0;
  }

  link::vycomm& e_;
  const ScheduleRequest& r_;
  Tables& t_;
  Mode mode_;
  PassSettings settings_;
  DateTime now_;
  bool hvac_;
  std::string limit_;
  // Set by the latest order whose items were processed; it stays false if no order got that far.
  bool result_ = false;
  // -1 matches no machine, so the first order causes a lookup of the next sequence.
  double last_machine_ = -1, next_sequence_ = 1;
  // Machines met in this pass, listed once apiece, for the renumbering at the end.
  std::vector<double> touched_;
};

}  // namespace

bool setup_scheduled_orders(link::vycomm& e, const ScheduleRequest& request) {
  // The activity text shown before the pass is kept and restored at the end.
  const std::string kept = e.activity();
  e.updatevalue("Processing scheduled orders");
  bool result = false;
  {
    // The inner block closes the tables first and then ends the partial-key seeking, before the
    // activity text is restored.
    const PrefixSeek prefix(e.session);  // the pass seeks on leading parts of keys
    Tables t(e, std::string());
    // If a table could not be opened, no order is touched and the result is false.
    if (t.ok()) {
      Pass pass(e, request, t);
      result = pass.run();
    }
  }
  e.pending.Schedule_To_Process = false;
  e.restorevalue(kept);
  return result;
}

void register_scheduler_jobs(link::JobRegistry& jobs) {
  jobs.add("setup_scheduled_orders", [](link::vycomm& e, const link::JobArgs& a) {
    // Missing arguments read as empty text, so a call without any has machine 0 and runs as a
    // timer pass.
    const auto arg = [&](size_t i) { return i < a.size() ? a[i] : std::string(); };
    return setup_scheduled_orders(e, {arg(0), arg(1), std::atof(arg(2).c_str()), arg(3), arg(4) == "T", arg(5) == "T"});
  });
}

}  // namespace vy::orders
