#include "orders/reconcile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <unordered_set>
#include <vector>

#include "frame/tables.h"
#include "frame/texts.h"
#include "frame/timeutil.h"
#include "link/vycomm.h"
#include "orders/activity.h"
#include "orders/exchange.h"
#include "orders/fields.h"
#include "orders/prefixseek.h"
#include "platform/text/text.h"

namespace vy::orders {
namespace {

using table::WorkArea;

constexpr double kFirmwareDeleteTimeout = 20000;  // ms: the 1.11 firmware deletes slowly

bool one_of(std::string_view word, std::initializer_list<std::string_view> words) {
  const std::string w = text::trim(word);
  return std::find(words.begin(), words.end(), w) != words.end();
}

std::string status(WorkArea& s) { return text::trim(s.field("status").asText()); }
bool hole_kind(WorkArea& s) { return text::trim(s.field("ordertype").asText()) == "H"; }

std::string machine_text(double machine) {
  char id[8];
  std::snprintf(id, sizeof id, "%3ld", static_cast<long>(machine));
  return id;
}

// One row of the error table about the current `schedule` row.
void error_row(link::vycomm& e, WorkArea& s, const std::string& error, double machine) {
  e.error_row({error, "Status = " + status(s), machine, s.field("order").asText(), s.field("material").asText(),
               s.field("pcode").asText()});
}

// The poll row qualifies for a reconciliation: active, more than 20 % free, of this group.
bool qualifies(link::vycomm& e, WorkArea& poll, double machine) {
  return poll.seek(Value::number(machine)) && poll.field("active").asLogical() &&
         std::atof(poll.field("memory_prc").asText().c_str()) > 20 && in_comm_group(e, machine);
}

// The record numbers of the machine's rows, in the area's order, that `keep` takes.
template <class Keep>
std::vector<uint32_t> rows_of(WorkArea& s, double machine, Keep keep) {
  std::vector<uint32_t> rows;
  for (s.goTop(); !s.eof(); s.skip())
    if (s.field("machine").asNumber() == machine && keep(s)) rows.push_back(s.recno());
  return rows;
}

// Every item of order `ordid` ready to be sent again.
void reset_items(link::vycomm& e, double ordid) {
  frame::TableUse items(e.program, e.session, "items", std::string("ordid"));
  if (!items.ok() || !items->seek(Value::number(ordid))) return;
  for (; !items->eof() && items->field("ordid").asNumber() == ordid; items->skip())
    items->replace({{"completed", Value::logical(true)},
                    {"transerr", Value::logical(false)},
                    {"action", Value::text("*")},
                    {"pattern", Value::number(0)},
                    {"address", Value::text("")}});
}

bool notices_on(const link::vycomm& e) { return e.track.returnorders && e.track.Export; }

void notify(link::vycomm& e, const OrderHooks& hooks, const std::string& reason) {
  if (hooks.return_notify) hooks.return_notify(e, reason);
}

struct Reconciliation {
  link::vycomm& e;
  Controller& c;
  WorkArea& s;
  const link::PollRow& live;
  const OrderHooks& hooks;
  bool holes;
  std::vector<uint32_t> mine;  // the machine's rows of the controller's kind
  bool locked = false, problem = false;

  // The controller runs this order now (its order and material: the product code aside).
  bool held_is_current(const OrderReply& r) const {
    return text::rtrim(r.order) == text::rtrim(live.CurOrder) && text::rtrim(r.material) == text::rtrim(live.Material);
  }

  // `value` padded to the width of `field`; nothing when it does not fit.
  std::optional<std::string> padded(std::string_view field, const std::string& value) {
    const int at = s.table().fieldIndex(field);
    const size_t width = static_cast<size_t>(s.table().layout().fields[static_cast<size_t>(at)].def.width);
    std::string v = text::rtrim(value);
    if (v.size() > width) return std::nullopt;
    v.resize(width, ' ');
    return v;
  }

  // The first row of the controller's kind holding the order, found through the tag
  // ordmatpc: the order, its material (not at the firmware level, whose replies have none), and
  // the product code where the controller's level keys by it.
  bool find_held(const OrderReply& r, const std::unordered_set<uint32_t>& kind) {
    const bool firmware = levelCode(c.level()) == kFirmwareLevel;
    const std::optional<std::string> order = padded("order", r.order);
    std::optional<std::string> material = std::string(), pcode = std::string();
    if (!firmware) material = padded("material", r.material);
    if (!firmware && levelCode(c.level()) >= levelCode(e.pcodever)) pcode = padded("pcode", r.pcode);
    if (!order || !material || !pcode) return false;
    const std::string key = *order + *material + *pcode;
    const PrefixSeek prefix(e.session);  // below the product-code level the key is a leading part
    if (text::trim(r.order).empty() || !s.seek(Value::text(key))) return false;
    for (; !s.eof(); s.skip()) {
      const std::string row = s.field("order").asText() + s.field("material").asText() + s.field("pcode").asText();
      if (!row.starts_with(key)) return false;
      if (kind.count(s.recno())) return true;
    }
    return false;
  }

  // Marks the row of an order the controller holds, numbered by its position.
  void mark(const OrderReply& r, const std::unordered_set<uint32_t>& kind, int& running) {
    if (!find_held(r, kind)) return;
    if (s.field("incontrlr").asLogical() && r.backup) error_row(e, s, "DUPINCTRLR", c.machine());
    const bool waiting = held_is_current(r) && text::trim(s.field("machstatus").asText()) == "W";
    ++running;
    s.replace({{"incontrlr", Value::logical(true)},
               {"machstatus", Value::text(waiting ? "W" : r.state)},
               {"sequence", Value::number(running)},
               {"req_seq", Value::number(running)}});
  }

  // Walks the memory from index 1 to `count`, one index after the other, one exchange each.
  // Only a lost lock, a lost link or an index not reached is a problem: a walk that reached its
  // index with another result (a step past the last order answers "8" there) still reads the
  // order it stands on.
  void mark_in_controller(int count) {
    const std::unordered_set<uint32_t> kind(mine.begin(), mine.end());
    int current = 0, running = 0;
    for (int i = 1; i <= count && locked && !problem; ++i) {
      OrderReply at;
      const std::string result = c.index_order(i, current, &at);
      if (c.offline() || result.empty() || (current != i && result != "2" && result != "1")) problem = true;
      if (result == "1") locked = false, problem = true;
      if (problem) break;
      mark(at, kind, running);
      if (result == "2") break;
    }
  }

  // Takes back the rows the controller no longer holds. A row waiting for its delete ("D")
  // is settled as deleted, so it does not stay pending for ever.
  void take_back() {
    const DateTime now = e.program.clock->now();
    for (uint32_t recno : mine) {
      s.go(recno);
      const std::string was = status(s);
      const bool deleting = text::trim(s.field("action").asText()) == "D";
      if (s.field("incontrlr").asLogical() || !one_of(was, {"MACHINE", "RECALL", "DONE"}) ||
          !(s.field("completed").asLogical() || deleting))
        continue;
      const bool done = was == "DONE";
      if (!done && !deleting) error_row(e, s, "NOTINCTRLR", c.machine());
      std::vector<std::pair<std::string, Value>> values = {
          {"completed", Value::logical(true)}, {"sequence", Value::number(0)},  {"req_seq", Value::number(0)},
          {"date", Value::date({})},           {"lastdate", Value::dateTime(now)}, {"address", Value::text("")},
          {"requested", Value::number(0)},     {"time", Value::text("")},        {"transerr", Value::logical(false)},
          {"machstatus", Value::text("")}};
      if (!done || deleting) values.push_back({"action", Value::text("*")});
      if (!done) {
        values.push_back({"machine", Value::number(0)});
        values.push_back({"status", Value::text("UNSCHED")});
      }
      s.replace(values);
      if (notices_on(e) && !done) notify(e, hooks, "U");
      reset_items(e, s.field("ordid").asNumber());
    }
  }

  // The queue after the highest held position: other-kind held and done rows, then the rows
  // being sent, then the sequenced and scheduled ones, each group in sequence order.
  void renumber() {
    const double machine = c.machine();
    s.setOrder("sequence");
    double highest = 0;
    for (uint32_t recno : rows_of(s, machine, [](WorkArea& a) { return one_of(status(a), {"DONE", "MACHINE"}); })) {
      s.go(recno);
      highest = std::max(highest, s.field("sequence").asNumber());
    }
    double n = highest + 1;
    const bool own = holes;
    const auto number = [&](auto keep) {
      for (uint32_t recno : rows_of(s, machine, keep)) {
        s.go(recno);
        s.replace("req_seq", Value::number(n++));
      }
    };
    number([own](WorkArea& a) { return one_of(status(a), {"DONE", "MACHINE"}) && hole_kind(a) != own; });
    number([](WorkArea& a) { return status(a) == "SENDING"; });
    number([](WorkArea& a) { return one_of(status(a), {"SEQD", "SCHED"}); });
    const DateTime now = e.program.clock->now();
    for (uint32_t recno : rows_of(s, machine, [own](WorkArea& a) {
           return one_of(status(a), {"SEQD", "SCHED", "SENDING"}) ||
                  (one_of(status(a), {"DONE", "MACHINE"}) && hole_kind(a) == own);
         })) {
      s.go(recno);
      s.replace({{"sequence", s.field("req_seq")}, {"lastdate", Value::dateTime(now)}});
    }
  }
};

std::string message(int number, const std::vector<std::string>& params = {}) {
  return frame::translatemessage(number, params);
}

// The first row of the order: its name and material, and its product code when one is given.
bool find_row(WorkArea& s, const OrderKey& k) {
  const std::string order = text::rtrim(k.order), material = text::rtrim(k.material), pcode = text::rtrim(k.pcode);
  for (s.goTop(); !s.eof(); s.skip())
    if (text::rtrim(s.field("order").asText()) == order && text::rtrim(s.field("material").asText()) == material &&
        (pcode.empty() || text::rtrim(s.field("pcode").asText()) == pcode))
      return true;
  return false;
}

// The footage still owed to an open order request, in `poll` and the poll array.
void set_sendorders(WorkArea& poll, link::PollRow& live, double value) {
  live.sendorders = value;
  poll.replace("sendorders", Value::number(value));
}

struct Recall {
  link::vycomm& e;
  Controller& c;
  WorkArea& poll;
  WorkArea& s;
  const OrderHooks& hooks;
  std::string type;  // " " or "H"
  bool locked = true;

  link::PollRow& live() { return *e.poll_row(c.machine()); }

  // The notice "U" of the current schedule row, its transfer error cleared.
  void notice() {
    if (!notices_on(e)) return;
    s.replace("transerr", Value::logical(false));
    notify(e, hooks, "U");
  }

  bool answers(const OrderReply& r, const OrderKey& k, double level) const {
    if (levelCode(level) == kFirmwareLevel) return true;
    const bool with_pcode = !text::trim(k.pcode).empty() && level >= e.pcodever;
    return text::trim(r.order) == text::trim(k.order) && text::trim(r.material) == text::trim(k.material) &&
           text::trim(r.pcode) == (with_pcode ? text::trim(k.pcode) : std::string());
  }

  std::string one(const OrderKey& k, std::string_view address) {
    const bool row = find_row(s, k);
    double remaining = 0;
    if (e.cfg.enableholecount) {
      type = row ? (text::trim(s.field("ordertype").asText()) == "H" ? "H" : " ") : "X";
      if (row) remaining = std::max(0.0, s.field("footage").asNumber() - s.field("foots_used").asNumber());
    }
    if (type == "X") return message(10190);
    if ((type == "H") != live().holecount) {
      s.replace({{"status", Value::text("MACHINE")}, {"action", Value::text("A")}});
      return message(10189);
    }
    const double level = poll.field("uart_ver").asNumber();
    bool problem = false, found = false;
    OrderReply r;
    for (int tries = 0; tries < 2 * kExchangeCap && !c.offline() && locked && !problem && !found; ++tries) {
      r = c.find_orders(k, level, address);
      if (r.result == "0") {
        found = answers(r, k, level);
        if (!found) live().Err_Count = live().L_err_count + 1;  // another order: a failed exchange
      } else if (r.result == "1") {
        locked = false, problem = true;
      } else if (r.result.empty()) {
        problem = true;
      } else {
        break;  // not in the controller
      }
    }
    if (c.offline() || (!found && !problem && r.result == "0")) problem = true;
    if (problem) return message(10183);
    if (!found) {
      const bool owed = !poll.field("disablsend").asLogical() && live().sendorders > 0 &&
                        live().sendorders < poll.field("minfootage").asNumber();
      set_sendorders(poll, live(), owed ? live().sendorders + remaining : 0);
      if (row) notice();
      return "T" + type;
    }
    const double timeout = levelCode(c.level()) == kFirmwareLevel ? kFirmwareDeleteTimeout : 0;
    const std::string result = c.delete_order({r.order, r.material, r.pcode}, e.pcodever, timeout);
    if (c.offline()) return message(10185);
    if (one_of(result, {"0", "4", "5", "2"})) {
      if (row) notice();
      return "T" + type;
    }
    if (result == "1") locked = false;
    return message(result == "1" ? 10187 : result == "7" ? 10188 : 10185);
  }

  std::string all() {
    const std::string result = c.delete_all_orders();
    if (c.offline()) return message(10183);
    if (result == "1") locked = false;
    if (result != "2") return message(result == "1" ? 10187 : result == "7" ? 10188 : 10185);
    set_sendorders(poll, live(), 0);
    if (notices_on(e))
      for (uint32_t recno : rows_of(s, c.machine(), [](WorkArea& a) {
             return !one_of(status(a), {"DONE", "SCHED", "SEQD", "UNSCHED", "RETURN"});
           })) {
        s.go(recno);
        notice();
      }
    return "T" + type;
  }
};

}  // namespace

bool check_orders(link::vycomm& e, double machine, const OrderHooks& hooks) {
  const ShownActivity shown(e, "Checking Controller Orders");
  frame::TableUse poll(e.program, e.session, "poll", std::string("machine"), std::string());
  frame::TableUse items(e.program, e.session, "items", std::string("ordid"));
  frame::TableUse schedule(e.program, e.session, "schedule", std::string("ordmatpc"), std::string());
  const link::PollRow* live = e.poll_row(machine);
  if (!poll.ok() || !items.ok() || !schedule.ok() || !live || !qualifies(e, poll.area(), machine)) return false;
  Controller c(e, machine, poll->field("uart_ver").asNumber());
  if (c.offline()) return false;

  WorkArea& s = schedule.area();
  const bool holes = live->holecount;
  for (uint32_t recno : rows_of(s, machine, [](WorkArea&) { return true; })) {
    s.go(recno);
    s.replace("incontrlr", Value::logical(false));
    if (one_of(status(s), {"MACHINE", "RECALL"}) && hole_kind(s) != holes) s.replace("machstatus", Value::text("H"));
  }
  Reconciliation r{e, c, s, *live, hooks, holes, rows_of(s, machine, [holes](WorkArea& a) { return hole_kind(a) == holes; })};

  const LockReply lock = c.lock_controller("Lock", "Orders");
  r.locked = lock.wellFormed && lock.success;
  r.problem = !r.locked;
  if (frame::flocker(e.program, e.session, "schedule", false, 6)) {
    if (r.locked && lock.count > 0 && !r.problem) r.mark_in_controller(lock.count);
    if (r.locked && !r.problem) r.take_back();
    r.renumber();
    s.unlock();
  }
  if (r.locked) c.lock_controller("UnLock", "Orders");
  return r.problem;
}

}  // namespace vy::orders

namespace vy::orders {

std::string recall_order_now(link::vycomm& e, double machine, std::string_view order, std::string_view material,
                             std::string_view pcode, std::string_view address, const OrderHooks& hooks) {
  const OrderKey wanted{std::string(order), std::string(material), std::string(pcode)};
  const bool every = text::trim(order).empty() && text::trim(material).empty();
  const ShownActivity shown(e, every ? "Recalling Controller Orders" : "");
  frame::TableUse poll(e.program, e.session, "poll", std::string("machine"));
  frame::TableUse schedule(e.program, e.session, "schedule", std::string("ordmatpc"), std::string());
  if (!poll.ok() || !schedule.ok() || !poll->seek(Value::number(machine)) || !e.poll_row(machine))
    return message(10186);
  Controller c(e, machine, poll->field("uart_ver").asNumber());
  if (c.offline()) return message(10177);
  if (e.cfg.enableholecount) e.get_status(machine);
  const link::PollRow* live = e.poll_row(machine);
  if (!live) return message(10186);

  const LockReply lock = c.lock_controller("Lock", "Orders");
  if (!lock.wellFormed || !lock.success) {
    if (e.Rs485->Last_Error != link::PortObject::kNoHandle) return message(10187);
    return message(10316, {text::trim(poll->field("machdesc").asText()), text::trim(machine_text(machine))});
  }
  Recall r{e, c, poll.area(), schedule.area(), hooks, live->holecount ? "H" : " "};
  const std::string result = every ? r.all() : r.one(wanted, address);
  if (r.locked) c.lock_controller("UnLock", "Orders");
  return result;
}

}  // namespace vy::orders
