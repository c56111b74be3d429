// The order download: each controller of the group with due order actions is locked once,
// its rows are carried out in sequence until a problem, and it is unlocked.
#include <cstdio>

#include "frame/tables.h"
#include "labels/expand.h"
#include "labels/marked.h"
#include "link/vycomm.h"
#include "orders/download.h"
#include "orders/downloadparts.h"
#include "orders/downloads.h"
#include "orders/fields.h"
#include "platform/text/text.h"

namespace vy::orders {
namespace {

using link::vycomm;

// The pending actions of `schedule` are the rows of this tag: not completed, with a
// controller and an action still to carry out (not "*", "R", "X" or "Z").
constexpr const char* kPendingTag = "pending";

// Right-aligned in three places, the form in which the pending tag's key begins: 7 becomes two
// blanks and "7", 101 stays "101".
std::string machine_key(double machine) {
  char key[8];
  std::snprintf(key, sizeof key, "%3.0f", machine);
  return key;
}

// Milliseconds since midnight as a clock time: 49530000 gives 49530 seconds and so "13:45:30". The
// zero padding lets due() compare times as text.
std::string time_text(int ms) {
  char t[16];
  const int s = ms / 1000;
  std::snprintf(t, sizeof t, "%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
  return t;
}

// Due: the date and time are not later than now; an empty date is due.
bool due(table::WorkArea& schedule, const DateTime& now) {
  const Date date = schedule.field("date").asDate();
  if (date.empty() || date.jd < now.jd) return true;
  if (date.jd > now.jd) return false;
  const std::string time = text::trim(schedule.field("time").asText());
  return time.empty() || time <= time_text(now.ms);
}

// The due pending rows of one controller (all controllers when `machine` is 0) in machine
// and sequence order; `first` stops at the first one.
std::vector<uint32_t> candidates(vycomm& e, table::WorkArea& schedule, double machine, bool first = false) {
  // The clock is read once, so all rows of one call are judged against the same moment.
  const DateTime now = e.program.clock->now();
  std::vector<uint32_t> rows;
  schedule.setOrder(kPendingTag);
  const PrefixSeek prefix(e.session);
  if (machine > 0)
    schedule.seek(Value::text(machine_key(machine)));
  else
    schedule.goTop();
  for (; !schedule.eof(); schedule.skip()) {
    // The tag keeps a controller's rows together, so the first row of another controller ends the
    // walk.
    if (machine > 0 && schedule.field("machine").asNumber() != machine) break;
    // A row not yet due is passed over without ending the walk, so a due row later in the sequence
    // can be carried out before it.
    if (!due(schedule, now)) continue;
    // Record numbers are collected instead of working during the walk, because carrying out a row
    // completes it, which takes it out of the pending tag being walked.
    rows.push_back(schedule.recno());
    if (first) break;
  }
  return rows;
}

// One schedule row copied out before anything is sent. The later steps work from this copy and
// return to the table by `recno` only to write.
struct OrderRow {
  uint32_t recno = 0;
  double ordid = 0;
  OrderKey key;  // trimmed
  std::string action, address;
  int requested = 0;
  double remaining = 0;
  bool nomsubs = false, transerr = false;
  std::string prin_msg, bndl_msg, partlabel, bndlelabel;
};

OrderRow read_order(table::WorkArea& s) {
  auto t = [&](const char* f) { return text::trim(s.field(f).asText()); };
  OrderRow r;
  r.recno = s.recno();
  r.ordid = s.field("ordid").asNumber();
  r.key = {t("order"), t("material"), t("pcode")};
  r.action = t("action");
  r.address = t("address");
  r.requested = static_cast<int>(s.field("requested").asNumber());
  // Never below zero: a footage of 500 with 620 used leaves 0, so an overrun does not reduce what
  // is owed to the controller.
  r.remaining = std::max(0.0, s.field("footage").asNumber() - s.field("foots_used").asNumber());
  r.nomsubs = s.field("nomsubs").asLogical();
  r.transerr = s.field("transerr").asLogical();
  r.prin_msg = t("prin_msg");
  r.bndl_msg = t("bndl_msg");
  r.partlabel = t("partlabel");
  r.bndlelabel = t("bndlelabel");
  return r;
}

// The controller's settings this download reads from its `poll` row.
struct PollSettings {
  std::string memory_prc;
  double sendorders = 0, minfootage = 0;
  bool disablsend = false;
  std::string ordPart, ordBundle, bundleTicket, bundlePart;  // default libraries where switched on
};

// A library name is taken only when its switch is on; otherwise it is empty. The values are
// matched to the fields of PollSettings by position, so the two lists must keep the same order, or
// library names would change places without an error.
PollSettings read_poll(table::WorkArea& p) {
  auto lib = [&](const char* sw, const char* name) {
    return p.field(sw).asLogical() ? text::trim(p.field(name).asText()) : std::string();
  };
  return {p.field("memory_prc").asText(),    p.field("sendorders").asNumber(), p.field("minfootage").asNumber(),
          p.field("disablsend").asLogical(), lib("lprtord", "cprtord"),        lib("lbndlord", "cbndlord"),
          lib("lbndlbndl", "cbndlbndl"),     lib("lprtbndl", "cprtbndl")};
}

// One locked visit to one controller. Each row goes through one(): an empty requested order is
// dropped, the order is searched for, then placed or removed. Two flags inherited from Pass steer
// everything: `problem` ends the visit and `locked` turns false when an answer shows the lock is
// gone. Every step has to look at them before it sends.
class OrderPass : public Pass {
 public:
  OrderPass(vycomm& e, double unit, double interfaceLevel, PollSettings poll)
      : Pass(e, unit, interfaceLevel), poll_(std::move(poll)) {}

  void run(table::WorkArea& schedule, const std::vector<uint32_t>& rows) {
    lock();
    for (uint32_t recno : rows) {
      // Rows not reached are left untouched and stay pending for a later visit.
      if (!locked || problem) break;
      schedule.go(recno);
      one(schedule, read_order(schedule));
    }
    unlock();
    if (!problem)
      if (link::PollRow* row = engine.poll_row(machine)) row->OrdBack = true;
  }

 private:
  // The search's answers that tell the order is not in the controller.
  static bool absent(const std::string& searched) { return searched == "8" || searched == "2"; }
  bool firmware() const { return levelCode(level) == kFirmwareLevel; }
  bool hvac() const { return text::upper(engine.program.mvarver).find("HVAC") != std::string::npos; }
  DateTime now() const { return engine.program.clock->now(); }

  // A requested order the operator's request left empty in the controller goes first.
  void drop_empty_request(const OrderRow& r) {
    if (r.requested < 1 || r.requested > 3) return;
    // The request number chooses the key: 1 the name alone, 2 name and material, 3 name and
    // product code. Only an order found under that key with an item count of 0 is deleted, so one
    // that already holds items is kept.
    const OrderKey key{r.key.order, r.requested == 2 ? r.key.material : "", r.requested == 3 ? r.key.pcode : ""};
    const OrderReply found = c.find_orders(key, level);
    if (found.result == "0" && found.itemCount == 0) c.delete_order(key, engine.pcodever);
  }

  // The search: the result that ended it ("0" found); a wrong order answered counts as a
  // failed exchange, so a controller that keeps answering with another goes off line.
  std::string search(const OrderRow& r) {
    // Below `pcodever` the answer is expected to carry no product code, so the row's own code must
    // not be compared with it.
    const std::string pcode = levelCode(level) < levelCode(engine.pcodever) ? "" : r.key.pcode;
    while (!c.offline() && locked && !problem) {
      const OrderReply found = c.find_orders(r.key, level, r.address);
      if (found.result == "0") {
        // At firmware level the name alone identifies the order, and the product code and material
        // are not compared.
        if (firmware() ||
            (found.order == r.key.order && found.material == r.key.material && text::trim(found.pcode) == pcode))
          return "0";
        // The loop asks again after a wrong order, so the error count has to rise here; without it
        // the same wrong answer could be asked for without end.
        if (link::PollRow* row = engine.poll_row(machine)) row->Err_Count = row->L_err_count + 1;
        continue;
      }
      // "1" means the lock is lost and, like an empty result, ends the visit. Other results go
      // back to the caller with `problem` unset, so that place() and remove() can tell an absent
      // order from a doubtful answer.
      if (found.result == "1") locked = false;
      if (found.result == "1" || found.result.empty()) problem = true;
      return found.result;
    }
    return "";
  }

  void one(table::WorkArea& schedule, const OrderRow& r) {
    // Done before the search, so that the search does not find the empty order and an "A" row
    // creates it anew.
    drop_empty_request(r);
    const std::string searched = search(r);
    if (c.offline() || !locked) {
      problem = true;
      return;
    }
    if (problem) return;
    const bool found = searched == "0";
    if (r.action == "A" || r.action == "C")
      place(schedule, r, found, searched);
    else if (r.action == "D")
      remove(schedule, r, found, searched);
  }

  void place(table::WorkArea& schedule, const OrderRow& r, bool found, const std::string& searched) {
    if (!found && r.action == "C") {
      // Nothing is sent into whatever order the controller has current. An order the
      // controller is known to lack is settled as a delete is, so it is not searched for on
      // every tick; any other answer leaves the row waiting, flagged.
      if (!r.transerr || absent(searched))
        engine.display_message("Warning", false, true, machine, 10352, {r.key.order, r.key.material});
      if (absent(searched)) {
        write_deleted(schedule, r);
      } else if (!r.transerr) {
        // The flag also silences the warning: while the answer stays doubtful, later ticks find
        // `transerr` set and do not repeat it.
        schedule.replace("transerr", Value::logical(true));
      }
      return;
    }
    std::string address;
    bool stop = false;
    if (!found) {
      const Controller::Created made = c.create_order(r.key, level, engine.pcodever);
      if (c.offline()) {
        problem = true;
        return;
      }
      if (made.result == "1") locked = false;
      // "0", "4" and "5" all count as created, but after "4" or "5" nothing more is sent to the
      // controller in this visit.
      if (made.result != "0" && made.result != "4" && made.result != "5") {
        problem = true;
        return;
      }
      address = made.address;
      stop = made.result != "0";
      // Changes the stored memory text that update_orders hands to memory_low before a later
      // visit.
      if (stop) set_memory_prc(engine, machine, made.result == "4" ? "19" : " 9");
    }
    // An order that was found passes no address, so the stored one is kept; a created order
    // replaces it. The row is written before the stop below because the controller has taken the
    // order, and a pending row would be gone through again.
    write_placed(schedule, r, found ? nullptr : &address);
    if (stop) {
      problem = true;
      return;
    }
    // The print messages and user data name no order when sent, so they rely on the search or the
    // create having just made this order the current one. Each step checks `problem` itself, so
    // the first failure skips the rest.
    send_print_messages(schedule, r);
    send_user_fields(schedule, r);
    send_substitutes(schedule, r);
    if (firmware() && !problem) judge(kelm_update_order());
  }

  void write_placed(table::WorkArea& schedule, const OrderRow& r, const std::string* address) {
    const DateTime t = now();
    // `completed` takes the row out of the pending ones, and `requested` goes back to 0 so that
    // drop_empty_request does not act on an old request again.
    std::vector<std::pair<std::string, Value>> values{
        {"completed", Value::logical(true)}, {"status", Value::text("MACHINE")}, {"incontrlr", Value::logical(true)},
        {"date", Value::date(Date{t.jd})},   {"lastdate", Value::dateTime(t)},   {"requested", Value::number(0)}};
    if (address) values.emplace_back("address", Value::text(*address));
    schedule.go(r.recno);
    schedule.replace(values);
    return_notify(engine, "M", r.ordid);
    // The new figure is kept in `poll_` as well as stored, so the next order of this visit is
    // reckoned from it and not from the value read at the start.
    write_owed(engine, machine, poll_.sendorders = owed_after_placing(poll_.sendorders, r.remaining, poll_.disablsend));
  }

  // Sends one print message unless it is empty; false on a problem.
  bool send_message(uint32_t orderRecno, uint32_t bundleRecno, const std::string& what, const std::string& kind,
                    const std::string& message, bool pad, int bundle) {
    // An empty message counts as success, so the caller goes on to the next one.
    if (message.empty() || !locked || problem) return !problem;
    const labels::ExpansionRows rows = labels::readExpansionRows(engine.program.datadir, orderRecno, 0, bundleRecno);
    const std::string expanded = labels::expand_print_message(engine.settings, rows, what, kind, message, pad);
    return judge(c.create_order_print_msg(expanded, level, kind, bundle));
  }

  // The row's own text, else the label library's; a "PART" lookup that finds a row sets the pad.
  std::string message_of(const std::string& own, const std::vector<std::string>& libraries, const std::string& tagtype,
                         const std::string& selector, bool& pad) {
    // The row's own text wins, and `pad` then keeps whatever an earlier lookup gave it.
    if (!own.empty()) return own;
    const LibraryMessage m = library_message(engine, libraries, tagtype, selector);
    if (m.found && tagtype == "PART") pad = m.pad;
    return m.text;
  }

  void send_print_messages(table::WorkArea& schedule, const OrderRow& r) {
    if (hvac() || firmware() || problem) return;
    // Shared by all messages of the order: a pad set by the order's part lookup also applies to
    // its bundle message, and lasts until another "PART" lookup finds a row.
    bool pad = false;
    const bool bundles = levelCode(level) >= 200;
    std::string m = message_of(r.prin_msg, {r.partlabel, poll_.ordPart}, "PART", "ORDER", pad);
    bool good = send_message(r.recno, 0, "ORDER", "PART", m, pad, 0);
    if (good && bundles) {
      m = message_of(r.bndl_msg, {r.bndlelabel, poll_.ordBundle}, "BUNDLE", "ORDER", pad);
      good = send_message(r.recno, 0, "ORDER", "BUNDLE", m, pad, 0);
    }
    if (good && bundles) good = send_bundle_messages(r, pad);
    if (!good) flag(schedule, r, 10235);
  }

  // The ticket and the part mark of each bundle that still has rows to send.
  bool send_bundle_messages(const OrderRow& r, bool& pad) {
    struct Bundle {
      uint32_t recno;
      int number;
      std::string bndl_msg, prin_msg, bndlelabel, partlabel;
    };
    // The bundles are copied out in a scope of their own, so both tables are closed again before
    // the slower exchange with the controller starts.
    std::vector<Bundle> open;
    {
      frame::TableUse bundles(engine.program, engine.session, "bundles", std::string("ordid"));
      frame::TableUse items(engine.program, engine.session, "items", std::string("ordid"));
      if (!bundles.ok() || !items.ok()) return true;
      for (bundles->seek(Value::number(r.ordid)); !bundles->eof() && bundles->field("ordid").asNumber() == r.ordid;
           bundles->skip()) {
        const double number = bundles->field("bundle").asNumber();
        bool unsent = false;
        // The order's items are searched again for each bundle until one is neither completed nor
        // flagged. A bundle without such an item gets no messages.
        for (items->seek(Value::number(r.ordid));
             !unsent && !items->eof() && items->field("ordid").asNumber() == r.ordid; items->skip())
          unsent = items->field("bundle").asNumber() == number && !items->field("completed").asLogical() &&
                   !items->field("transerr").asLogical();
        auto t = [&](const char* f) { return text::trim(bundles->field(f).asText()); };
        if (unsent)
          open.push_back({bundles->recno(), static_cast<int>(number), t("bndl_msg"), t("prin_msg"), t("bndlelabel"),
                          t("partlabel")});
      }
    }
    for (const Bundle& b : open) {
      // Libraries are listed from the nearest to the most general: the bundle's, the order's, then
      // the controller's default. The ticket is sent without padding whatever `pad` holds.
      std::string m = message_of(b.bndl_msg, {b.bndlelabel, r.bndlelabel, poll_.bundleTicket}, "BUNDLE", "BUNDLE", pad);
      if (!send_message(r.recno, b.recno, "BUNDLE", "BUNDLE", m, false, b.number)) return false;
      m = message_of(b.prin_msg, {b.partlabel, r.partlabel, poll_.bundlePart}, "PART", "BUNDLE", pad);
      if (!send_message(r.recno, b.recno, "BUNDLE", "PART", m, pad, b.number)) return false;
    }
    return true;
  }

  void send_user_fields(table::WorkArea& schedule, const OrderRow& r) {
    // User fields are sent from level 3.11 on.
    if (levelCode(level) < 311 || problem) return;
    const std::vector<std::string> fields = user_field_texts(engine, machine, "ORDER", 8);
    labels::ExpansionRows rows;
    bool read = false;
    for (size_t n = 0; n < fields.size() && !problem; ++n) {
      if (fields[n].empty()) continue;
      // The rows for the expansion are read once, at the first field with a text, so an order
      // without user fields reads none.
      if (!read) rows = labels::readExpansionRows(engine.program.datadir, r.recno), read = true;
      const std::string value = labels::userFieldText(
          labels::expand_print_message(engine.settings, rows, "USER", "ORDER", fields[n] + labels::add80h("\r")));
      if (value.empty()) continue;
      // The number sent is the field's place in the list, counted from 0. Skipped fields do not
      // move the others: with texts only in the first and third, 0 and 2 are sent.
      judge(c.create_order_user_data(value, static_cast<int>(n)));
    }
    if (problem) flag(schedule, r, 10242);
  }

  void send_substitutes(table::WorkArea& schedule, const OrderRow& r) {
    if (problem) return;
    // The qualifier is needed because this method hides the free function of the same name. No
    // value back means that all went well.
    const std::optional<LineProblem> p = orders::send_substitutes(c, r.key.order, r.key.material, r.nomsubs);
    if (!p) return;
    problem = true;
    if (p->lockLost) locked = false;
    schedule.go(r.recno);
    schedule.replace("transerr", Value::logical(true));
  }

  // The step for controllers of the customer firmware: nothing more to send for the order.
  std::string kelm_update_order() { return "0"; }

  void flag(table::WorkArea& schedule, const OrderRow& r, int message) {
    engine.display_message("Warning", false, true, machine, message, {reason, r.key.order, r.key.material});
    schedule.go(r.recno);
    schedule.replace("transerr", Value::logical(true));
  }

  void remove(table::WorkArea& schedule, const OrderRow& r, bool found, const std::string& searched) {
    if (found) {
      const std::string result = c.delete_order(r.key, engine.pcodever);
      if (c.offline()) return;
      // "7" leaves the row pending and the visit goes on with the next row.
      if (result == "7") return;
      if (result == "1") locked = false;
      // As with a create, "4" and "5" count as done.
      if (result != "0" && result != "4" && result != "5") {
        problem = true;
        return;
      }
    } else if (!absent(searched)) {
      return;  // not known to be absent: tried again later
    }
    // Deleted, or not in the controller at all: settled as deleted either way.
    write_deleted(schedule, r);
  }

  void write_deleted(table::WorkArea& schedule, const OrderRow& r) {
    schedule.go(r.recno);
    // The "*" and machine 0 take the row off the pending list, and the cleared address keeps a
    // later search from using a place in memory that no longer holds the order.
    schedule.replace({{"action", Value::text("*")},
                      {"completed", Value::logical(true)},
                      {"machine", Value::number(0)},
                      {"sequence", Value::number(0)},
                      {"status", Value::text("UNSCHED")},
                      {"lastdate", Value::dateTime(now())},
                      {"date", Value::date(Date{})},
                      {"time", Value::text("")},
                      {"requested", Value::number(0)},
                      {"address", Value::text("")},
                      {"machstatus", Value::text("")},
                      {"transerr", Value::logical(false)}});
    return_notify(engine, "U", r.ordid);
    write_owed(
        engine, machine,
        poll_.sendorders = owed_after_deleting(poll_.sendorders, r.remaining, poll_.minfootage, poll_.disablsend));
    frame::TableUse items(engine.program, engine.session, "items", std::string("ordid"));
    if (!items.ok()) return;
    std::vector<uint32_t> rows;
    for (items->seek(Value::number(r.ordid)); !items->eof() && items->field("ordid").asNumber() == r.ordid;
         items->skip())
      rows.push_back(items->recno());
    // The items are settled together with their order, and lose the pattern and address they had
    // in the controller.
    for (uint32_t n : rows) {
      items->go(n);
      items->replace({{"completed", Value::logical(true)},
                      {"action", Value::text("*")},
                      {"pattern", Value::number(0)},
                      {"address", Value::text("")}});
    }
  }

  PollSettings poll_;
};

}  // namespace

void update_orders(vycomm& e) {
  {
    // A quick look for a single due row on any controller, so that an idle tick neither changes
    // the activity text nor opens the poll table.
    frame::TableUse schedule(e.program, e.session, "schedule");
    if (!schedule.ok() || candidates(e, schedule.area(), 0, true).empty()) return;
  }
  const std::string kept = e.activity();
  e.updatevalue("Updating Controller Orders");
  bool still = false;
  {
    frame::TableUse poll(e.program, e.session, "poll", std::string("machine"));
    frame::TableUse schedule(e.program, e.session, "schedule");
    if (poll.ok() && schedule.ok()) {
      const int group = std::atoi(e.commgroup.c_str());
      // The numbers are gathered first because the work below seeks in the same poll table, which
      // would disturb a walk over it. The hundreds give the group: controller 205 belongs to group
      // 2.
      std::vector<double> machines;
      for (poll->goTop(); !poll->eof(); poll->skip())
        if (poll->field("active").asLogical() && static_cast<int>(poll->field("machine").asNumber()) / 100 == group)
          machines.push_back(poll->field("machine").asNumber());
      for (double machine : machines) {
        link::PollRow* row = e.poll_row(machine);
        // Controllers at the error limit or already marked low on memory are passed over; their
        // rows stay pending.
        if (!row || row->Err_Count >= e.Max_Err_Count || row->lowmemory) continue;
        const std::vector<uint32_t> rows = candidates(e, schedule.area(), machine);
        if (rows.empty()) continue;
        poll->seek(Value::number(machine));
        PollSettings settings = read_poll(poll.area());
        if (memory_low(settings.memory_prc)) {
          e.display_message("Warning", false, true, machine, 10211);
          // Marking the row keeps the warning from being repeated on each tick while the mark
          // stands.
          row->lowmemory = true;
          continue;
        }
        OrderPass(e, machine, poll->field("uart_ver").asNumber(), std::move(settings)).run(schedule.area(), rows);
      }
      // Looks again at every controller of the group, those passed over included, so due rows left
      // behind by a problem keep the update pending.
      for (double machine : machines)
        if (!candidates(e, schedule.area(), machine, true).empty()) still = true;
    }
  }
  e.pending.Orders_To_Update = still;
  e.restorevalue(kept);
}

}  // namespace vy::orders
