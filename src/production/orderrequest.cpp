/*
 * Turns a request from a controller into scheduled work. The request is classified by which of its
 * three keys are filled and by what the schedule, kit and part tables hold, and its class picks
 * one handler. Classification also leaves the schedule row it found in the request object, so it
 * has to run before a handler. Kits and parts are first copied into a temporary schedule row,
 * after which the scheduler takes over. The single-order, kit and part paths change rows under
 * edit locks and release them before that scheduler call.
 */
#include "production/orderrequest.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include "frame/editlock.h"
#include "frame/ids.h"
#include "frame/tables.h"
#include "frame/variant.h"
#include "link/vycomm.h"
#include "orders/exchange.h"
#include "orders/prefixseek.h"
#include "orders/scheduler.h"
#include "platform/expr/format.h"
#include "platform/table/session.h"
#include "platform/text/text.h"

namespace vy::production {

namespace {

using text::trim;
using text::upper;
using Values = std::vector<std::pair<std::string, Value>>;
using table::WorkArea;

// Cuts as well as fills: at width 4, "AB" becomes "AB" with two blanks and "ABCDE" becomes "ABCD".
// The seeks below need this because their keys are made of fixed-width columns.
std::string pad(const std::string& s, size_t width) {
  return s.size() >= width ? s.substr(0, width) : s + std::string(width - s.size(), ' ');
}

std::string number(double n) { return expr::numberText(n); }

// Message shown when a kit is refused because its temporary order is no longer waiting.
constexpr int kKitSent = 10495;

// The comparison is exact, so callers pass trimmed text already in upper case.
bool among(const std::string& status, std::initializer_list<const char*> list) {
  for (const char* s : list)
    if (status == s) return true;
  return false;
}

// Error stands for a key with an apostrophe in it, None for keys that match no order, kit or part.
enum class Kind { None, Request, Error, Order, MultiOrder, KitMaterial, KitNoMaterial, Part };

const char* kind_text(Kind k) {
  switch (k) {
    case Kind::Request: return "Request";
    case Kind::Error: return "Error";
    case Kind::Order: return "Order";
    case Kind::MultiOrder: return "Multi-Order";
    case Kind::KitMaterial: return "KitMaterial";
    case Kind::KitNoMaterial: return "KitNoMaterial";
    case Kind::Part: return "Part";
    case Kind::None: break;
  }
  return "";
}

// One request of one controller, built for a single run. The keys are trimmed on entry, so a key
// of blanks counts as not given.
class OrderRequest {
 public:
  OrderRequest(link::vycomm& e, std::string order, std::string material, double machine, std::string pcode,
               bool quiet, bool skip)
      : e_(e), order_(trim(order)), material_(trim(material)), pcode_(trim(pcode)), machine_(machine),
        quiet_(quiet), skip_(skip) {
    // A machine without a poll row keeps the defaults: no hole count and level 0.
    if (const link::PollRow* row = e.poll_row(machine)) {
      holecount_ = row->holecount;
      level_ = row->UART_Ver;
    }
  }

  void run() {
    const Kind kind = classify();
    e_.updatevalue(kind == Kind::Request ? "Processing Order Request for machine " + number(machine_)
                                         : std::string("Processing Order Request - ") + kind_text(kind));
    switch (kind) {
      case Kind::Request: return blank_request();
      case Kind::Error: return warn(10243, {order_, material_, pcode_text()});
      case Kind::Order: return single_order();
      case Kind::MultiOrder: return multi_order();
      case Kind::KitMaterial:
      case Kind::KitNoMaterial: return kits(kind);
      case Kind::Part: return part();
      case Kind::None: return warn(10120, {order_, material_, pcode_text()});
    }
  }

 private:
  void warn(int number, const std::vector<std::string>& params) {
    e_.display_message("Warning", true, true, machine_, number, params);
  }
  // The carriage return gives the product code its own line in the message; without a code that
  // line disappears.
  std::string pcode_text() const { return pcode_.empty() ? "" : "PCODE:    '" + pcode_ + "'\r"; }
  // The order, material and product code run together, cut or padded to a key's width.
  std::string joined(size_t width) const { return trim(pad(order_ + material_ + pcode_, width)); }

  // The key is the machine number at width 3 followed by the product code at width 20. If the
  // table cannot be opened, the code counts as one the machine does not run.
  bool runs(const std::string& pcode) {
    frame::TableUse m(e_.program, e_.session, "machine", std::string("mac_pcode"));
    return m.ok() && m->seek(Value::text(expr::strText(machine_, 3) + pad(trim(pcode), 20)));
  }
  // A controller with hole count takes only orders of type "H", and one without takes only orders
  // with a blank type.
  bool type_fits(const std::string& ordertype) const {
    return holecount_ ? trim(ordertype) == "H" : trim(ordertype).empty();
  }
  static bool matches(const std::string& field, const std::string& wanted) {
    return wanted.empty() || trim(field) == wanted;
  }

  // The first schedule row (in order-number order) of the request's keys, blank keys matching
  // anything, whose product code the machine runs under the order-type rule.
  std::optional<uint32_t> first_schedule_row(bool exact) {
    frame::TableUse s(e_.program, e_.session, "schedule", std::string("ordmatpc"), std::string(""));
    if (!s.ok()) return std::nullopt;
    orders::PrefixSeek prefix(e_.session);
    // Without an order there is no key to seek, so the whole table is walked from the top. With
    // one, the walk starts at its first row and ends where the order number changes.
    if (order_.empty()) s->goTop();
    else if (!s->seek(Value::text(pad(order_, 20)))) return std::nullopt;
    for (; !s->eof() && (order_.empty() || trim(s->field("order").asText()) == order_); s->skip()) {
      const bool keys = exact ? trim(s->field("material").asText()) == material_ && trim(s->field("pcode").asText()) == pcode_
                              : matches(s->field("material").asText(), material_) && matches(s->field("pcode").asText(), pcode_);
      if (keys && runs(s->field("pcode").asText()) && type_fits(s->field("ordertype").asText())) {
        const uint32_t at = s->recno();
        // Only the first fitting row decides. If it is temporary, classify() passes over it, so
        // repeating a kit or part request reaches the kit or part path again instead of being
        // taken for an ordinary order.
        temporary_ = s->field("tempord").asLogical();
        return at;
      }
    }
    return std::nullopt;
  }

  // With a material the keys are compared one by one. Without, the three keys run together are the
  // kit's name: order "KIT", blank material and product code "12" look for kit "KIT12", whose own
  // material must be blank.
  bool kit_matches(WorkArea& k, Kind kind) {
    const bool keys = kind == Kind::KitMaterial
                          ? trim(k.field("kit").asText()) == order_ && trim(k.field("material").asText()) == material_ &&
                                matches(k.field("pcode").asText(), pcode_)
                          : trim(k.field("kit").asText()) == joined(20) && trim(k.field("material").asText()).empty();
    return keys && type_fits(k.field("ordertype").asText()) && runs(k.field("pcode").asText());
  }
  // Stops at the first fit; kits() walks the table again to collect them all.
  bool any_kit(Kind kind) {
    frame::TableUse k(e_.program, e_.session, "korders", std::string(""), std::string(""));
    if (!k.ok()) return false;
    for (k->goTop(); !k->eof(); k->skip())
      if (kit_matches(k.area(), kind)) return true;
    return false;
  }
  // Empty for an unknown part or one with option "P". A stored length of 0 is still a result, so
  // such a part is accepted here and part() puts a default length in its place.
  std::optional<double> part_length() {
    frame::TableUse p(e_.program, e_.session, "parts", std::string("part_num"));
    if (!p.ok() || !p->seek(Value::text(pad(joined(30), 30))) || upper(trim(p->field("option").asText())) == "P")
      return std::nullopt;
    return p->field("length").asNumber();
  }

  // The order of the tests is the precedence: a schedule row wins over a kit, a kit with its own
  // material over one without, and a part comes last.
  Kind classify() {
    if (order_.empty() && material_.empty() && pcode_.empty()) return Kind::Request;
    // Tested before any table is opened, so a key with an apostrophe reaches no lookup.
    if ((order_ + material_ + pcode_).find('\'') != std::string::npos) return Kind::Error;
    const bool all = !order_.empty() && !material_.empty() && !pcode_.empty();
    // With all three keys filled a hit is a single order; with one or two it is a group, because
    // the blank keys match anything.
    if (std::optional<uint32_t> row = first_schedule_row(all); row && !temporary_) {
      found_ = *row;
      return all ? Kind::Order : Kind::MultiOrder;
    }
    if (any_kit(Kind::KitMaterial)) return Kind::KitMaterial;
    if (any_kit(Kind::KitNoMaterial)) return Kind::KitNoMaterial;
    // Controllers with hole count get no part requests.
    if (!holecount_ && part_length()) return Kind::Part;
    return Kind::None;
  }

  // `sequence` is false only for blank requests, whose candidates already have a sequence above 0.
  bool schedule(const std::string& order, const std::string& material, const std::string& pcode, bool sequence) {
    return orders::setup_scheduled_orders(
        e_, {.order = order, .material = material, .machine = machine_, .pcode = pcode, .assign_sequence = sequence});
  }

  // Writes the memory row and the table together. check_order_requests and blank_request read the
  // memory row, so changing the table alone would leave them with the old footage.
  void set_open(WorkArea& poll, double footage) {
    if (link::PollRow* row = e_.poll_row(machine_)) row->sendorders = footage;
    poll.replace("sendorders", Value::number(footage));
  }

  void blank_request() {
    frame::TableUse poll(e_.program, e_.session, "poll", std::string("machine"));
    if (!poll.ok() || !poll->seek(Value::number(machine_))) return;
    const link::PollRow* row = e_.poll_row(machine_);
    // Footage left open by an earlier try comes first, then the controller's minimum. With nothing
    // open and a minimum of 500, `wanted` is 500 and is stored as open until a pass fills it.
    const double open = row ? row->sendorders : poll->field("sendorders").asNumber();
    const double wanted = open != 0 ? open : poll->field("minfootage").asNumber();
    const bool disabled = poll->field("disablsend").asLogical();
    // With sending disabled 0 is stored, so the request is not tried again later, though this pass
    // still works with `wanted`.
    set_open(poll.area(), disabled ? 0 : wanted);
    // Record numbers are collected before anything is changed, which keeps the walk along the
    // index apart from the updates and scheduling below.
    std::vector<uint32_t> candidates;
    {
      frame::TableUse s(e_.program, e_.session, "schedule", std::string("machseq"), std::string(""));
      if (s.ok()) {
        // The key is the machine number alone, the front part of the machseq index.
        orders::PrefixSeek prefix(e_.session);
        const std::string key = expr::strText(machine_, 3);
        // Takes sequenced orders only, leaving out those done, returned or already in the machine.
        // The index delivers them in sequence within the machine.
        for (s->seek(Value::text(key)); !s->eof() && s->field("machine").asNumber() == machine_; s->skip())
          if (s->field("sequence").asNumber() > 0 &&
              !among(upper(trim(s->field("status").asText())), {"DONE", "MACHINE", "RETURN"}) &&
              type_fits(s->field("ordertype").asText()))
            candidates.push_back(s->recno());
      }
    }
    // The footage stored above stays as it is, and the flag keeps the retry job going.
    if (candidates.empty()) {
      if (!quiet_) warn(10111, {});
      e_.pending.openorderrequests = true;
      return;
    }
    double total = 0;
    const DateTime now = e_.program.clock->now();
    for (uint32_t recno : candidates) {
      // Tested before each order, so the last one taken may overshoot. With 500 wanted and orders
      // of 300 feet, the second brings the total to 600 and the third is not touched.
      if (total > wanted) break;
      frame::TableUse s(e_.program, e_.session, "schedule");
      if (!s.ok()) return;
      s->go(recno);
      // An order on hold is passed over without adding footage, and those behind it still get
      // their turn.
      if (s->field("hold").asLogical()) continue;
      s->replace({{"machine", Value::number(machine_)},
                  {"date", Value::date(Date{now.jd})},
                  {"lastdate", Value::dateTime(now)}});
      const double footage = s->field("footage").asNumber();
      // An order already being sent counts towards the footage but is not scheduled a second time.
      // A retry therefore credits what an earlier pass started.
      if (upper(trim(s->field("status").asText())) == "SENDING") {
        total += footage;
        continue;
      }
      const std::string order = s->field("order").asText(), material = s->field("material").asText(),
                        pcode = s->field("pcode").asText();
      // Only footage the scheduler accepted is counted.
      if (schedule(order, material, pcode, false)) total += footage;
    }
    e_.session.select(poll->number());
    // A short pass leaves the open footage at its full amount, not at the remainder, because the
    // next try counts the orders still being sent again.
    if (total < wanted) {
      if (!quiet_) warn(10110, {});
      e_.pending.openorderrequests = true;
    } else {
      set_open(poll.area(), 0);
    }
  }

  // The empty order the controller made for the request, deleted under the order lock: false
  // when the lock was refused.
  bool delete_placeholder(const std::string& material, const std::string& pcode) {
    frame::TableUse poll(e_.program, e_.session, "poll", std::string("machine"));
    if (poll.ok()) poll->seek(Value::number(machine_));
    orders::Controller c(e_, machine_, level_);
    // Held to the end of the function. Being declared after the controller object, it is destroyed
    // before it.
    orders::AreaLock lock(c, "Orders");
    if (!lock.granted()) return false;
    const orders::OrderKey key{order_, material, pcode};
    // Deletes only on the answer "0". With another answer nothing is deleted and the result is
    // still true, since it reports the lock alone.
    if (c.find_orders(key, level_).result == "0") c.delete_order(key);
    return true;
  }

  // The orders are scheduled first. If the placeholder cannot be deleted now, the found row
  // records in `requested` which keys the request had.
  void multi_order() {
    schedule(order_, material_, pcode_, true);
    if (delete_placeholder(material_, pcode_)) return;
    // The code tells which keys were filled: 1 neither material nor product code, 2 material only,
    // 3 product code only, 4 both. A request with all three keys goes to single_order() instead,
    // so 4 means that the order was blank.
    const int requested = material_.empty() ? (pcode_.empty() ? 1 : 3) : (pcode_.empty() ? 2 : 4);
    frame::TableUse s(e_.program, e_.session, "schedule");
    if (!s.ok()) return;
    s->go(found_);
    s->replace("requested", Value::number(requested));
  }

  // Counts the rows that can be sent before touching one: none gives a warning, several are left
  // to the scheduler, and exactly one is stamped with this machine under its edit lock and then
  // scheduled.
  void single_order() {
    int count = 0;
    {
      frame::TableUse s(e_.program, e_.session, "schedule", std::string("ordmatpc"), std::string(""));
      if (!s.ok()) return;
      // Starts at the row classify() found. Rows of one order lie together in this index, so the
      // walk can end at the next order number.
      for (s->go(found_); !s->eof() && trim(s->field("order").asText()) == order_; s->skip())
        if (trim(s->field("material").asText()) == material_ && trim(s->field("pcode").asText()) == pcode_ &&
            trim(s->field("action").asText()) == "*" && type_fits(s->field("ordertype").asText()) &&
            runs(s->field("pcode").asText()))
          ++count;
    }
    // The order exists, or it would not have been classified as one, but no fitting row has action
    // "*".
    if (count == 0) return warn(10112, {order_, material_, pcode_text()});
    // No lock is taken and no row stamped here. The operator gets the count, and the scheduler
    // gets order and material with a blank product code.
    if (count > 1) {
      e_.display_message("Message", true, false, machine_, 10114, {number(count), order_, material_});
      schedule(order_, material_, "", true);
      return;
    }
    std::string owner;
    if (!frame::EditOnOrder(e_.program, e_.session, order_, material_, pcode_, false, true, &owner))
      return warn(10113, {order_, material_, pcode_, trim(owner)});
    {
      frame::TableUse s(e_.program, e_.session, "schedule", std::string(""), std::string(""));
      const DateTime now = e_.program.clock->now();
      // Stamps each row with these three keys, whatever its action or order type.
      if (s.ok())
        for (s->goTop(); !s->eof(); s->skip())
          if (trim(s->field("order").asText()) == order_ && trim(s->field("material").asText()) == material_ &&
              trim(s->field("pcode").asText()) == pcode_)
            s->replace({{"date", Value::date(Date{now.jd})},
                        {"lastdate", Value::dateTime(now)},
                        {"machine", Value::number(machine_)}});
    }
    frame::EditOffOrder(e_.program, e_.session, order_, material_, pcode_, true);
    schedule(order_, material_, pcode_, true);
  }

  // The temporary order of the request's order and material with this product code: the row
  // found (its footage raised) or a new one. Its id.
  double temporary_order(const std::string& pcode, double feet, const std::string& ordertype, const Values& copied,
                         bool part) {
    frame::TableUse s(e_.program, e_.session, "schedule", std::string(""), std::string(""));
    if (!s.ok()) return 0;
    const DateTime now = e_.program.clock->now();
    const Value today = Value::date(Date{now.jd});
    // Written to a found row and a new one alike. `tempord` is the mark by which classify() and
    // sent_temporary() know these rows again.
    Values common = {{"machine", Value::number(machine_)}, {"action", Value::text("*")},
                     {"completed", Value::logical(true)},  {"date", today},
                     {"lastdate", Value::dateTime(now)},    {"tempord", Value::logical(true)}};
    if (part) common.emplace_back("imp_date", today);
    for (s->goTop(); !s->eof(); s->skip()) {
      // The order type has to agree for a kit but is not compared for a part.
      if (trim(s->field("order").asText()) != order_ || trim(s->field("material").asText()) != material_ ||
          trim(s->field("pcode").asText()) != pcode || !runs(pcode) ||
          (!part && trim(s->field("ordertype").asText()) != trim(ordertype)))
        continue;
      Values v = common;
      // The footage adds up: a row of 200 feet and a kit of 80 give 280.
      v.insert(v.end(), {{"footage", Value::number(s->field("footage").asNumber() + feet)}, {"address", Value::text("")}});
      s->replace(v);
      return s->field("ordid").asNumber();
    }
    // The copied kit fields can carry the same names as the request's keys and the common values,
    // so those are put behind them in the list.
    Values v = copied;
    v.insert(v.end(), {{"order", Value::text(order_)}, {"material", Value::text(material_)}, {"pcode", Value::text(pcode)}});
    // A kit's footage comes in with its copied fields; a part has none to copy.
    if (part) v.emplace_back("footage", Value::number(feet));
    v.insert(v.end(), common.begin(), common.end());
    s->append(v);
    return frame::uniqueidno(e_.program, e_.session, "O");
  }

  // Gives 0 for an order without items, so numbering then starts from the kit's own sequences.
  double highest_sequence(double ordid) {
    frame::TableUse items(e_.program, e_.session, "items", std::string("ordid"));
    double highest = 0;
    if (items.ok())
      for (items->seek(Value::number(ordid)); !items->eof() && items->field("ordid").asNumber() == ordid; items->skip())
        highest = std::max(highest, items->field("sequence").asNumber());
    return highest;
  }

  // The fields of the kit row that `schedule` has too.
  Values shared_fields(WorkArea& kit) {
    Values v;
    frame::TableUse s(e_.program, e_.session, "schedule");
    if (!s.ok()) return v;
    for (const table::FieldDef& f : kit.table().fields())
      if (s->table().fieldIndex(f.name) >= 0 && upper(f.name) != "KITID") v.emplace_back(f.name, kit.field(f.name));
    return v;
  }

  // The status of the kit's temporary order when it has gone to the controller (or is going):
  // then a repeat would put its items there twice. Empty while it has not.
  std::string sent_temporary(const std::string& pcode, const std::string& ordertype) {
    frame::TableUse s(e_.program, e_.session, "schedule", std::string(""), std::string(""));
    if (!s.ok()) return {};
    // The first row with the same keys and order type that is marked temporary decides.
    for (s->goTop(); !s->eof(); s->skip()) {
      if (!s->field("tempord").asLogical() || trim(s->field("order").asText()) != order_ ||
          trim(s->field("material").asText()) != material_ || trim(s->field("pcode").asText()) != pcode ||
          trim(s->field("ordertype").asText()) != trim(ordertype))
        continue;
      const std::string status = upper(trim(s->field("status").asText()));
      // Waiting takes all three: an early status, action "*" and not being in the controller. A
      // row with status "SENDING" fails the first, and that text is handed back for the message.
      const bool waiting = among(status, {"", "SCHED", "SEQD", "UNSCHED"}) && trim(s->field("action").asText()) == "*" &&
                           !s->field("incontrlr").asLogical();
      return waiting ? std::string() : status;
    }
    return {};
  }

  // Adds one kit to its temporary order: first the order row, then the items, then the bundles.
  // kits() holds the edit locks of both kit and order during the call.
  void copy_kit(WorkArea& kit) {
    const double kitid = kit.field("kitid").asNumber();
    const std::string kpcode = trim(kit.field("pcode").asText());
    // Chosen again while its order is in the controller: refused, nothing reaches it twice.
    if (const std::string status = sent_temporary(kpcode, kit.field("ordertype").asText()); !status.empty())
      return warn(kKitSent, {order_, material_, kpcode, status});
    const double ordid = temporary_order(kpcode, kit.field("footage").asNumber(), kit.field("ordertype").asText(),
                                         shared_fields(kit), false);
    // An id of 0 means there is no order to file items under.
    if (ordid == 0) return;
    // Read before the first item is added, or the new items would raise it. If the order already
    // has items up to 12, the kit's item 1 becomes 13, so a second kit lands behind the first.
    const double offset = highest_sequence(ordid);
    const bool hvac = frame::hvac_build(e_.program);
    {
      frame::TableUse kitems(e_.program, e_.session, "kitems", std::string("kitid"));
      frame::TableUse items(e_.program, e_.session, "items");
      if (kitems.ok() && items.ok())
        for (kitems->seek(Value::number(kitid)); !kitems->eof() && kitems->field("kitid").asNumber() == kitid;
             kitems->skip()) {
          // Items with option "P" are copied in an hvac build only.
          if (!hvac && upper(trim(kitems->field("option").asText())) == "P") continue;
          Values v = {{"ordid", Value::number(ordid)}, {"action", Value::text("*")},
                      {"sequence", Value::number(kitems->field("sequence").asNumber() + offset)}};
          // Fields missing from either table are passed over, so the list may name more than an
          // installation has.
          for (const char* f : {"bundle", "qty", "length", "part_num", "option", "prin_msg", "msg_text", "holecount",
                                "offset", "height", "width", "lock", "t", "p", "co", "ve"})
            if (kitems->table().fieldIndex(f) >= 0 && items->table().fieldIndex(f) >= 0) v.emplace_back(f, kitems->field(f));
          items->append(v);
          // Each item its own id, so that its bookings and shipping rows stay its own.
          frame::uniqueidno(e_.program, e_.session, "I");
          // The append and the id work on other areas, so the kit items are made current again
          // before the loop moves on.
          e_.session.select(kitems->number());
        }
    }
    frame::TableUse kb(e_.program, e_.session, "kbundles", std::string("kitid"));
    frame::TableUse bundles(e_.program, e_.session, "bundles");
    if (!kb.ok() || !bundles.ok()) return;
    // Bundle numbers are taken over unchanged, to agree with the `bundle` field of the items
    // copied above.
    for (kb->seek(Value::number(kitid)); !kb->eof() && kb->field("kitid").asNumber() == kitid; kb->skip()) {
      Values v = {{"ordid", Value::number(ordid)}};
      for (const char* f : {"bundle", "prin_msg", "bndl_msg", "user1", "user2", "user3", "user4", "user5"})
        v.emplace_back(f, kb->field(f));
      bundles->append(v);
      frame::uniqueidno(e_.program, e_.session, "B");
      e_.session.select(kb->number());
    }
  }

  // Copies every fitting kit. One that is locked by someone else is reported and passed over, and
  // the rest still go through.
  void kits(Kind kind) {
    std::vector<uint32_t> chosen;
    {
      frame::TableUse k(e_.program, e_.session, "korders", std::string(""), std::string(""));
      if (!k.ok()) return;
      for (k->goTop(); !k->eof(); k->skip())
        if (kit_matches(k.area(), kind)) chosen.push_back(k->recno());
    }
    if (chosen.size() > 1) e_.display_message("Message", true, false, machine_, 10115, {number(chosen.size()), order_, material_});
    // The lock must name the kit as kit_matches() found it: by separate keys, or by the joined
    // name with a blank material.
    const std::string kit_key = kind == Kind::KitMaterial ? order_ : joined(20);
    const std::string kit_material = kind == Kind::KitMaterial ? material_ : "";
    for (uint32_t recno : chosen) {
      frame::TableUse k(e_.program, e_.session, "korders");
      if (!k.ok()) return;
      k->go(recno);
      const std::string kpcode = trim(k->field("pcode").asText());
      std::string owner;
      if (!frame::EditOnKit(e_.program, e_.session, kit_key, kit_material, kpcode, false, true, &owner)) {
        warn(10116, {order_, material_, kpcode, trim(owner)});
        continue;
      }
      // The kit lock is already held here, so a refusal has to give it back before going on.
      if (!frame::EditOnOrder(e_.program, e_.session, order_, material_, kpcode, false, true, &owner)) {
        warn(10117, {order_, material_, kpcode, trim(owner)});
        frame::EditOffKit(e_.program, e_.session, kit_key, kit_material, kpcode, true);
        continue;
      }
      copy_kit(k.area());
      frame::EditOffKit(e_.program, e_.session, kit_key, kit_material, kpcode, true);
      frame::EditOffOrder(e_.program, e_.session, order_, material_, kpcode, true);
    }
    // One scheduler pass serves all the kits, after the last lock is released.
    if (!skip_) orders::setup_scheduled_orders(e_, {.machine = machine_, .assign_sequence = true});
    // The temporary orders carry the kits' product codes. A placeholder made without a code would
    // not be replaced by them and is deleted.
    if (pcode_.empty()) delete_placeholder(material_, "");
  }

  // Makes a one-piece item of the requested part in a temporary order. Product code and material
  // come from the machine, since the request's keys are used up by the part number.
  void part() {
    std::string pcode;
    {
      frame::TableUse m(e_.program, e_.session, "machine", std::string("mac_pcode"));
      orders::PrefixSeek prefix(e_.session);
      // The key is the machine number alone, so this takes the machine's first product code. A
      // machine without one ends the request.
      if (!m.ok() || !m->seek(Value::text(expr::strText(machine_, 3)))) return;
      pcode = trim(m->field("pcode").asText());
    }
    std::string material;
    {
      frame::TableUse poll(e_.program, e_.session, "poll", std::string("machine"));
      if (poll.ok() && poll->seek(Value::number(machine_))) {
        // The current material comes first, the controller's general one only when that is blank.
        material = trim(poll->field("curmater").asText());
        if (material.empty()) material = trim(poll->field("material").asText());
      }
    }
    const double stored = part_length().value_or(0);
    // Lengths are in inches and footage in feet: the default of 120 adds 120 / 12 = 10 feet to the
    // order.
    const double length = stored > 0 ? stored : 120.0;
    // Has to be built before `material_` is replaced below, because joined() reads it.
    // part_length() above depends on the same order.
    const std::string part_num = joined(30);
    // Kept for the end, where the placeholder is looked up under the material the request came
    // with.
    const std::string asked_material = material_;
    material_ = material;
    std::string owner;
    const bool part_locked = frame::EditOnPart(e_.program, e_.session, part_num, "C", false, true, &owner);
    if (!part_locked) warn(10119, {part_num, trim(owner)});
    // The order lock is tried only once the part lock is held, so a refusal here leaves just the
    // part lock to give back.
    const bool order_locked =
        part_locked && frame::EditOnOrder(e_.program, e_.session, order_, material_, pcode, false, true, &owner);
    if (part_locked && !order_locked) warn(10117, {order_, material_, pcode, trim(owner)});
    if (!order_locked) {
      if (part_locked) frame::EditOffPart(e_.program, e_.session, part_num, "C", true);
      return;
    }
    const double ordid = temporary_order(pcode, length / 12, "", {}, true);
    if (ordid != 0) {
      // A part named by the order key alone gets sequence 1. Others go 2 behind the highest and
      // never below 2: the first gets 2, the next 4.
      const double sequence = part_num == order_ ? 1 : std::max(highest_sequence(ordid) + 2, 2.0);
      frame::TableUse items(e_.program, e_.session, "items");
      if (items.ok()) {
        items->append({{"ordid", Value::number(ordid)}, {"length", Value::number(length)},
                       {"sequence", Value::number(sequence)}, {"qty", Value::number(1)},
                       {"option", Value::text("R")},        {"part_num", Value::text(part_num)},
                       {"action", Value::text("*")},        {"completed", Value::logical(true)},
                       {"bundle", Value::number(1)}});
        frame::uniqueidno(e_.program, e_.session, "I");
      }
    }
    frame::EditOffPart(e_.program, e_.session, part_num, "C", true);
    frame::EditOffOrder(e_.program, e_.session, order_, material_, pcode, true);
    schedule(order_, material_, pcode, true);
    if (pcode_.empty()) delete_placeholder(asked_material, "");
  }

  link::vycomm& e_;
  // `material_` changes during a part request, where the machine's material replaces the one asked
  // for.
  std::string order_, material_, pcode_;
  double machine_;
  bool quiet_, skip_;
  bool holecount_ = false;
  double level_ = 0;
  // Belongs to the row first_schedule_row() returned last and means nothing when it returned none.
  bool temporary_ = false;
  // Record number in `schedule`, set only for the Order and MultiOrder classes.
  uint32_t found_ = 0;
};

}  // namespace

void process_order_request(link::vycomm& e, const std::string& order, const std::string& material, double machine,
                           const std::string& pcode, bool quiet, bool skip_scheduling) {
  // The run overwrites the activity text, so it is kept here and put back afterwards.
  const std::string kept = e.activity();
  table::WorkArea* caller = e.session.current();
  OrderRequest(e, order, material, machine, pcode, quiet, skip_scheduling).run();
  e.restorevalue(kept);
  if (caller && e.session.find(caller->number())) e.session.select(caller->number());
}

void check_order_requests(link::vycomm& e) {
  // Cleared first; each request that stays short sets it again, so afterwards it speaks for the
  // whole round.
  e.pending.openorderrequests = false;
  table::WorkArea* caller = e.session.current();
  // Machines are collected first because handling a request writes to the same poll rows.
  std::vector<double> open;
  for (const link::PollRow& row : e.aPoll)
    if (row.Err_Count < e.Max_Err_Count && row.sendorders > 0) open.push_back(row.Machine);
  for (double machine : open) {
    // A poll table that will not open or a machine it does not list counts as disabled. The table
    // use ends before the request opens its own.
    bool disabled = true;
    {
      frame::TableUse poll(e.program, e.session, "poll", std::string("machine"));
      disabled = !poll.ok() || !poll->seek(Value::number(machine)) || poll->field("disablsend").asLogical();
    }
    // Quiet, so that a request that stays short does not bring up the same messages at each retry.
    if (!disabled) process_order_request(e, "", "", machine, "", true);
  }
  if (caller && e.session.find(caller->number())) e.session.select(caller->number());
}

void register_request_jobs(link::JobRegistry& jobs) {
  jobs.add("check_order_requests", [](link::vycomm& e, const link::JobArgs&) {
    check_order_requests(e);
    return !e.pending.openorderrequests;
  });
  jobs.add("process_order_request", [](link::vycomm& e, const link::JobArgs& a) {
    // The first four arguments are required. A machine text that is not a number becomes 0, and a
    // flag is set only by exactly "T".
    if (a.size() < 4) return false;
    process_order_request(e, a[0], a[1], std::atof(a[2].c_str()), a[3], a.size() > 4 && a[4] == "T",
                          a.size() > 5 && a[5] == "T");
    return true;
  });
}

}  // namespace vy::production
