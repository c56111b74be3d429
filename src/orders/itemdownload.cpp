// The item download: the orders with rows still to send, by controller and sequence; each
// controller locked once, each order found, its cut-off row settled, its rows added after its
// last one.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>

#include "frame/tables.h"
#include "labels/expand.h"
#include "labels/marked.h"
#include "link/vycomm.h"
#include "orders/download.h"
#include "orders/downloadparts.h"
#include "orders/downloads.h"
#include "orders/fields.h"
#include "orders/frame.h"
#include "platform/text/text.h"
#include "settings/settings.h"

namespace vy::orders {
namespace {

using link::vycomm;

// One order to send, copied out of the tables so that the list outlives their closing. machid
// stays 0 when the machine table has no row for the product code, and the label lookup by length
// is then skipped.
struct Entry {
  uint32_t recno = 0;
  double ordid = 0, machine = 0, sequence = 0, machid = 0;
  OrderKey key;
  std::string address, bndlelabel, partlabel, ordertype, memory_prc;
};

bool in_group(const vycomm& e, double machine) {
  // The hundreds of the machine number name the group: 312 belongs to group 3.
  return static_cast<int>(machine) / 100 == std::atoi(e.commgroup.c_str());
}

bool empty_row(table::WorkArea& items) {
  return items.field("qty").asNumber() == 0 && items.field("length").asNumber() == 0 &&
         text::trim(items.field("part_num").asText()).empty() && text::trim(items.field("msg_text").asText()).empty();
}

// The entry of the current `schedule` row, when its controller is active, of the group and
// not stopped ("9" and above).
std::optional<Entry> entry_of(vycomm& e, table::WorkArea& schedule, table::WorkArea& poll, table::WorkArea& machine) {
  // seek leaves poll on the controller's row, and the reads of active, machstat and memory_prc
  // below depend on that.
  const double m = schedule.field("machine").asNumber();
  if (m <= 0 || !in_group(e, m) || !poll.seek(Value::number(m)) || !poll.field("active").asLogical())
    return std::nullopt;
  if (!(text::rtrim(poll.field("machstat").asText()) < "9")) return std::nullopt;
  auto t = [&](const char* f) { return text::trim(schedule.field(f).asText()); };
  // Filled by position, so the order must follow the members of Entry; the 0 is machid, looked up
  // below.
  Entry x{schedule.recno(),
          schedule.field("ordid").asNumber(),
          m,
          schedule.field("sequence").asNumber(),
          0,
          {t("order"), t("material"), t("pcode")},
          t("address"),
          t("bndlelabel"),
          t("partlabel"),
          t("ordertype"),
          poll.field("memory_prc").asText()};
  char key[32];
  std::snprintf(key, sizeof key, "%3.0f", m);
  std::string pcode = schedule.field("pcode").asText();
  // The key is the machine number right-aligned in three places with the product code directly
  // behind it. The code is taken untrimmed, unlike the one in the entry, so that it keeps its
  // stored width.
  if (machine.seek(Value::text(key + pcode))) x.machid = machine.field("machid").asNumber();
  return x;
}

// With a target only its order is looked up, whether or not it has unsent rows; without one the
// unsent items lead to their orders. A table that does not open gives an empty list.
std::vector<Entry> work_list(vycomm& e, const OrderTarget* only) {
  std::vector<Entry> list;
  frame::TableUse poll(e.program, e.session, "poll", std::string("machine"));
  frame::TableUse schedule(e.program, e.session, "schedule", std::string(only ? "ordmatpc" : "ordid"));
  frame::TableUse items(e.program, e.session, "items", std::string("unsent"));
  frame::TableUse machine(e.program, e.session, "machine", std::string("mac_pcode"));
  if (!poll.ok() || !schedule.ok() || !items.ok() || !machine.ok()) return list;
  if (only) {
    // The key joins order and material, so each must fill its 20 characters; unpadded, the
    // material would begin too early and match nothing.
    auto padded = [](std::string s) {
      s.resize(std::max<size_t>(s.size(), 20), ' ');
      return s;
    };
    const PrefixSeek prefix(e.session);
    for (bool more = schedule->seek(Value::text(padded(only->order) + padded(only->material)));
         more && !schedule->eof(); schedule->skip()) {
      // Rows of one order and material are adjacent in this index, so the first different one ends
      // the search.
      if (text::trim(schedule->field("order").asText()) != only->order ||
          text::trim(schedule->field("material").asText()) != only->material)
        break;
      // The same order can be scheduled on several controllers, so other machines are passed over
      // and the search goes on.
      if (schedule->field("machine").asNumber() != only->machine) continue;
      if (auto x = entry_of(e, schedule.area(), poll.area(), machine.area())) list.push_back(*x);
    }
    return list;
  }
  std::set<double> seen;
  for (items->goTop(); !items->eof(); items->skip()) {
    const double ordid = items->field("ordid").asNumber();
    // An empty row is passed over before its order is noted, so a later row with content can still
    // bring the order in.
    if (seen.count(ordid) || empty_row(items.area())) continue;
    // Noted before the schedule lookup, so an order that is missing there or refused by entry_of
    // is looked up just once.
    seen.insert(ordid);
    if (!schedule->seek(Value::number(ordid))) continue;
    if (auto x = entry_of(e, schedule.area(), poll.area(), machine.area())) list.push_back(*x);
  }
  // Sorting by machine first brings a controller's orders together, which lets update_items lock
  // it once. The sort is stable, so orders with equal sequence keep the order in which their items
  // were found.
  std::stable_sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) {
    return a.machine != b.machine ? a.machine < b.machine : a.sequence < b.sequence;
  });
  return list;
}

// A copy of one items row, with recno as the way back to it: write uses that number, so the table
// need not stay positioned while commands are under way.
struct Row {
  uint32_t recno = 0;
  FrameItem item;
  std::string action, address, itemdesc;
  bool completed = false, transerr = false;
  std::string prin_msg, bndl_msg, partlabel, bndlelabel;
};

std::vector<Row> order_rows(vycomm& e, double ordid) {
  std::vector<Row> rows;
  frame::TableUse items(e.program, e.session, "items", std::string("ord_seq"));
  if (!items.ok()) return rows;
  char key[16];
  // The number is right-aligned in seven places as the front part of the order and sequence key;
  // 42 becomes five blanks and "42".
  std::snprintf(key, sizeof key, "%7.0f", ordid);
  const PrefixSeek prefix(e.session);
  for (items->seek(Value::text(key)); !items->eof() && items->field("ordid").asNumber() == ordid; items->skip()) {
    auto n = [&](const char* f) { return items->field(f).asNumber(); };
    auto t = [&](const char* f) { return items->field(f).asText(); };
    Row r;
    r.recno = items->recno();
    // Filled by position in the order of FrameItem's members; the duct members behind kelmpattrn
    // keep their defaults until the loops below. msg_text loses only its trailing blanks, since
    // leading ones count in message_line_text.
    r.item = {text::trim(t("item_id")),
              n("bundle"),
              n("qty"),
              n("qdone"),
              n("length"),
              n("offset"),
              n("holecount"),
              n("pattern"),
              text::trim(t("option")),
              text::trim(t("status")),
              items->field("stagger").asLogical(),
              text::rtrim(t("msg_text")),
              t("kelmpattrn")};
    // The duct pieces' fields, where the items table carries them (the HVAC build's tables).
    const auto has = [&](const char* f) { return items->table().fieldIndex(f) >= 0; };
    for (const auto& [f, v] : {std::pair{"t", &r.item.T}, {"height", &r.item.height}, {"width", &r.item.width},
                               {"lock", &r.item.lock}})
      if (has(f)) *v = n(f);
    for (const auto& [f, v] : {std::pair{"p", &r.item.P}, {"co", &r.item.CO}, {"ve", &r.item.VE}})
      if (has(f)) *v = text::trim(t(f));
    r.action = text::trim(t("action"));
    r.address = text::trim(t("address"));
    r.itemdesc = text::trim(t("itemdesc"));
    r.completed = items->field("completed").asLogical();
    r.transerr = items->field("transerr").asLogical();
    r.prin_msg = text::trim(t("prin_msg"));
    r.bndl_msg = text::trim(t("bndl_msg"));
    r.partlabel = text::trim(t("partlabel"));
    r.bndlelabel = text::trim(t("bndlelabel"));
    rows.push_back(std::move(r));
  }
  return rows;
}

// The controller's values the frames and the label lookups read.
struct ControllerRow {
  FrameController frame;
  std::string itemPart, itemBundle;  // default libraries where switched on
};

ControllerRow read_controller(vycomm& e, double machine) {
  ControllerRow c;
  frame::TableUse poll(e.program, e.session, "poll", std::string("machine"));
  // A controller without a poll row gets the defaults: level 0, no swaps and no libraries.
  if (!poll.ok() || !poll->seek(Value::number(machine))) return c;
  // A library name counts only while its switch is on; otherwise it is empty.
  auto lib = [&](const char* sw, const char* name) {
    return poll->field(sw).asLogical() ? text::trim(poll->field(name).asText()) : std::string();
  };
  c.frame = {poll->field("uart_ver").asNumber(), poll->field("multiplier").asLogical(),
             poll->field("flipoptn").asLogical(), text::trim(poll->field("pcode").asText()),
             text::trim(poll->field("version").asText())};
  c.itemPart = lib("lprtitem", "cprtitem");
  c.itemBundle = lib("lbndlitem", "cbndlitem");
  return c;
}

// One controller's visit, used for all its orders in turn. locked and problem are the state the
// methods share: once the lock is lost or a problem is noted the remaining steps are skipped, and
// since the object is kept until the machine changes, so are the controller's later orders.
class ItemPass : public Pass {
 public:
  // The base class is constructed before the members, so the level is read from row before row is
  // moved away.
  ItemPass(vycomm& e, double unit, ControllerRow row) : Pass(e, unit, row.frame.uart_ver), controller_(std::move(row)) {
    program_ = {e.program.mvarver, e.program.mcver, e.settings.get("VyCommon", "FlipOption", "FALSE", "ini") == "TRUE"};
  }

  // Finds the order, settles its cut-off row and steps to its last item: false when the
  // controller does not hold it or a problem occurred.
  bool open_order(const Entry& x) {
    if (!find(x)) return false;
    std::vector<Row> rows = order_rows(engine, x.ordid);
    // The cut-off row must be settled before the step to the end, because settling moves the
    // controller's position itself; the step then makes new rows follow the last one.
    if (count_ > 0) settle_cut_off(x, rows);
    if (count_ > 0 && !problem) step_to(count_);
    return !problem;
  }

  void send_rows(const Entry& x) {
    // The rows are read again instead of taken from open_order, so that a row just settled as
    // received shows as completed and is not sent twice.
    for (Row& r : order_rows(engine, x.ordid)) {
      if (!locked || problem) break;
      if (!r.completed) send_row(x, r);
    }
  }

 private:
  bool firmware() const { return levelCode(level) == kFirmwareLevel; }
  bool hvac() const { return text::upper(program_.variant).find("HVAC") != std::string::npos; }

  FrameInput input(const Entry& x, const Row& r) const {
    // The material is looked up just at the firmware level, the one level whose frames use it.
    return {r.item, {x.ordertype, x.key.pcode}, controller_.frame, program_,
            firmware() ? kelm_material(engine, x.key.material) : FirmwareMaterial{}};
  }

  void write(const Row& r, const std::vector<std::pair<std::string, Value>>& values) {
    frame::TableUse items(engine.program, engine.session, "items");
    if (!items.ok()) return;
    // The table is opened without naming an index and positioned by record number, so a change to
    // a key field does not matter here.
    items->go(r.recno);
    items->replace(values);
  }

  // Step 3: the order made current, its item count learnt.
  bool find(const Entry& x) {
    // Below this level a product code is not expected in the answer, so it must be blank to match.
    const std::string pcode = levelCode(level) < levelCode(engine.pcodever) ? "" : x.key.pcode;
    while (!c.offline() && locked && !problem) {
      const OrderReply found = c.find_orders(x.key, level, x.address);
      if (found.result == "0") {
        // An answer for another order is not accepted: it is counted as an error and the question
        // is repeated. At the firmware level the names are not compared.
        if (firmware() ||
            (found.order == x.key.order && found.material == x.key.material && text::trim(found.pcode) == pcode)) {
          count_ = found.itemCount;
          // The position is noted as one past the last entry, where step_to starts from.
          current_ = count_ + 1;
          return true;
        }
        if (link::PollRow* row = engine.poll_row(machine)) row->Err_Count = row->L_err_count + 1;
        continue;
      }
      // The controller does not hold this order. That is no problem of the pass, so the next order
      // still gets its turn.
      if (found.result == "8") return false;
      if (found.result == "1") locked = false;
      problem = true;
    }
    // Reached when the loop ended without an answer that could be used: off line, lock lost or an
    // earlier problem.
    problem = true;
    return false;
  }

  bool step_to(int index) {
    const std::string result = c.index_item(index, current_);
    if (result == "1") locked = false;
    // A step that fails leaves the position unknown, and rows added then could land in the wrong
    // place, so it stops the pass.
    if (c.offline() || result != "0") problem = true;
    return !problem;
  }

  // Step 4: the first unsent row whose last sending was cut off is read back from the
  // controller's last row and taken as received when the controller holds it.
  void settle_cut_off(const Entry& x, const std::vector<Row>& rows) {
    // Such a row was marked by in_flight and its reply was never recorded, so it may or may not be
    // in the controller.
    const auto cut = std::find_if(rows.begin(), rows.end(), [](const Row& r) { return !r.completed && r.transerr; });
    if (cut == rows.end()) return;
    if (!step_to(count_)) return;
    const ItemReply at = c.oi_command("");
    if (c.offline() || at.result != "0") {
      if (at.result == "1") locked = false;
      problem = true;
      return;
    }
    const bool message = at.state == "M";
    // The upload must be asked for in the form of the entry: "A" for a message line, "l" for an
    // item from 3.24 and "L" before.
    const UploadReply back = c.oil_command(message ? "A" : levelCode(level) < 324 ? "L" : "l", level, hvac());
    if (c.offline() || back.result != "0") {
      if (back.result == "1") locked = false;
      problem = true;
      return;
    }
    const long sent = std::count_if(rows.begin(), rows.end(), [](const Row& r) { return r.completed; });
    // With 4 rows completed, 5 entries in the controller mean that one more arrived, and it is
    // worth comparing. Any other count does so only when the row's stored address is the one read
    // back. Otherwise the marks are cleared and the row goes out as new.
    if (count_ != sent + 1 && (cut->address.empty() || cut->address != back.address)) {
      write(*cut, {{"transerr", Value::logical(false)}, {"address", Value::text("")}});
      return;
    }
    if (back.text.empty()) return;
    const FrameInput in = input(x, *cut);
    // Messages are compared without outer blanks, firmware items after their changing parts are
    // cut, and other items with zero and blank taken as equal.
    const bool same = message      ? text::rtrim(text::trim(cut->item.msg_text)) == text::rtrim(back.text)
                      : firmware() ? verification_frame(in) == firmware_readback(back.text)
                                   : same_item(verification_frame(in), back.text);
    // What the controller holds is something else, so the row stays incomplete and send_rows sends
    // it.
    if (!same) return;
    write(*cut, {{"completed", Value::logical(true)},
                 {"transerr", Value::logical(false)},
                 {"address", Value::text(cut->address.empty() ? back.address : cut->address)}});
  }

  // A line that follows the item (hole count, print message): false on a problem.
  bool follow_up(Row& r, const std::string& result) {
    if (result == "0") {
      write(r, {{"completed", Value::logical(true)}});
      return true;
    }
    const bool failed = result.empty() || c.offline();
    if (result == "1") locked = false;
    // Answers outside "1" to "6" neither complete the row here nor stop the pass.
    if (!failed && result != "1" && (result < "2" || result > "6")) return true;
    problem = true;
    reason = problem_text(result, c.offline());
    // Without an answer, or with the lock lost, the row is put back as incomplete and cut off,
    // although its item create had already completed it.
    if (failed || result == "1") write(r, {{"completed", Value::logical(false)}, {"transerr", Value::logical(true)}});
    // With these two answers the row counts as completed, so it is not sent again, but the memory
    // text is updated and the pass still stops.
    if (result == "4" || result == "5") {
      set_memory_prc(engine, machine, result == "4" ? "19" : " 9");
      write(r, {{"completed", Value::logical(true)}});
    }
    return false;
  }

  // The result of a message line or an item create; false on a problem.
  bool created(Row& r, const Controller::Created& made, bool alsoItem, bool item) {
    // The count never falls: an answer without a usable count keeps the one already known.
    count_ = std::max(count_, made.itemCount);
    const std::string& result = made.result;
    const bool failed = result.empty() || c.offline();
    if (result == "0") {
      if (item)
        write(r, {{"completed", Value::logical(true)},
                  {"address", Value::text(made.address)},
                  {"transerr", Value::logical(false)},
                  {"action", Value::text("A")}});
      else if (!alsoItem)
        write(r, {{"completed", Value::logical(true)}, {"transerr", Value::logical(false)}});
      return true;
    }
    if (result == "1") {
      // The row is not written, so the mark set by in_flight stays and the next pass reads it
      // back.
      locked = false;
      problem = true;
      return false;
    }
    // Other answers pass as no problem with the row unchanged; for an item, send_row then judges
    // by the item count whether it went in.
    if (!failed && (result < "2" || result > "5")) return true;
    problem = true;
    if (failed) write(r, {{"completed", Value::logical(false)}, {"transerr", Value::logical(true)}});
    if (result == "4" || result == "5") {
      set_memory_prc(engine, machine, result == "4" ? "19" : " 9");
      if (item)
        write(r, {{"completed", Value::logical(true)},
                  {"address", Value::text(made.address)},
                  {"transerr", Value::logical(false)}});
      else if (!alsoItem)
        write(r, {{"completed", Value::logical(true)}, {"transerr", Value::logical(false)}});
    }
    return false;
  }

  void send_row(const Entry& x, Row& r) {
    const FrameInput in = input(x, r);
    const bool message = !text::trim(r.item.msg_text).empty();
    // From 2.06 a hole order's row is an item only through its hole count. With length 120 and no
    // holes it is an item at 2.00 and none at 2.06.
    const bool item = (r.item.length > 0 && (levelCode(level) < 206 || x.ordertype != "H")) || r.item.holecount > 0;
    if (!message && !item) return;
    // A changed row at the firmware level does not send its message again, as "+" would add a
    // second line.
    if (message && !(firmware() && r.action == "C")) {
      in_flight(r);
      if (!created(r, c.create_message(count_, "+", message_line_text(in)), item, false)) return;
    }
    if (!item) return;
    const bool change = firmware() && r.action == "C";
    // Nothing is left to make, 10 wanted and 10 done, so the row is completed without a command. A
    // change at the firmware level still goes out, since its frame also carries the done count and
    // state.
    if ((r.item.qty - r.item.qdone) * r.item.length <= 0 && !change) {
      write(r, {{"completed", Value::logical(true)}, {"transerr", Value::logical(false)}});
      return;
    }
    // Kept apart because created raises count_, and the test below needs the count from before the
    // create.
    const int before = count_;
    const std::optional<Controller::Created> made = create(r, in);
    // The item's lines go to the controller's current item: after "0", or after another answer
    // that is no problem when the item count shows the create went in; else they would land on
    // another item.
    if (!made || !created(r, *made, false, true)) return;
    if (made->result != "0" && made->itemCount <= before) return;
    if (const std::string text = holecount_text(in); !text.empty())  // empty unless due
      if (!follow_up(r, c.add_item_holecount(text, level))) return;
    // Both check problem themselves, so a failed print message also holds back the user fields.
    send_print_messages(x, r);
    send_user_fields(x, r);
  }

  // The item's create; at the customer firmware with its description, or a change of the
  // item found by its id. Nothing when the firmware's lookup met a problem or lacks the id.
  // Marked in flight before a create goes: a process killed before the reply is written leaves
  // the row to be read back and settled at the next pass, never sent again unseen.
  void in_flight(Row& r) {
    // A row with a message and an item comes through here twice; the second time the mark is
    // already in the table.
    if (r.transerr) return;
    write(r, {{"transerr", Value::logical(true)}});
    r.transerr = true;
  }

  std::optional<Controller::Created> create(Row& r, const FrameInput& in) {
    const std::string frame = item_frame(in);
    // At the firmware level a row to be changed is marked only once its id has been found, so an
    // id the controller lacks leaves no mark.
    if (!firmware() || r.action == "A") in_flight(r);
    if (!firmware()) return c.create_item(count_, "+", frame, level);
    if (r.action == "A") {
      Controller::Created made = c.create_item(count_, "+", frame, level);
      if (made.result == "0") {
        const int count = made.itemCount;
        // The description's answer replaces the create's and decides the row, but the item count
        // is taken from the create.
        made = c.create_item(count, "D", r.itemdesc + "$", level);
        made.itemCount = count;
      }
      return made;
    }
    // Any other row changes the item the firmware holds under its id; an id it lacks gets
    // nothing, and a failed lookup is a problem of the pass with nothing of the row sent.
    const Controller::Found found = c.find_items(frame.substr(0, 4), "I", count_, current_);
    if (found.result != "0") {
      if (found.result == "1") locked = false;
      // "8" means that the id is not there: the row is left as it is and the pass goes on.
      if (found.result != "8") problem = true;
      return std::nullopt;
    }
    in_flight(r);
    const Controller::Created made = c.create_item(count_, ".", frame, level);
    // New rows go after the order's last entry, not after the changed one.
    if (!c.offline() && made.result == "0") step_to(count_);
    return made;
  }

  std::string message_of(const std::string& own, const std::vector<std::string>& libraries, const std::string& tagtype,
                         bool& pad) {
    // The row's own message wins, and pad then keeps the value the caller gave it. A library
    // message changes pad only for "PART".
    if (!own.empty()) return own;
    const LibraryMessage m = library_message(engine, libraries, tagtype, "ITEM");
    if (m.found && tagtype == "PART") pad = m.pad;
    return m.text;
  }

  bool send_message(const Entry& x, Row& r, const std::string& kind, const std::string& message, bool pad) {
    // Having nothing to send is a success, so a row without a part message still gets its bundle
    // message.
    if (message.empty() || problem) return !problem;
    const labels::ExpansionRows rows = labels::readExpansionRows(engine.program.datadir, x.recno, r.recno);
    const std::string expanded = labels::expand_print_message(engine.settings, rows, "ITEM", kind, message, pad);
    return follow_up(r, c.create_item_print_msg(expanded, level, kind));
  }

  void send_print_messages(const Entry& x, Row& r) {
    if (hvac() || firmware() || problem) return;
    bool pad = false;
    const std::string label = x.machid ? getpcodelabel(engine, x.machid, r.item.length) : "";
    // The libraries run from the most particular to the most general: the row's, the product
    // code's for this length, the order's and the controller's default.
    std::string m = message_of(r.prin_msg, {r.partlabel, label, x.partlabel, controller_.itemPart}, "PART", pad);
    bool good = send_message(x, r, "PART", m, pad);
    // Bundle messages need level 2.00 and are not tried after a failed part message. The part's
    // padding is not passed on to them.
    if (good && levelCode(level) >= 200) {
      m = message_of(r.bndl_msg, {r.bndlelabel, x.bndlelabel, controller_.itemBundle}, "BUNDLE", pad);
      good = send_message(x, r, "BUNDLE", m, false);
    }
    if (!good) flag(x, 10235);
  }

  void send_user_fields(const Entry& x, Row& r) {
    if (levelCode(level) < 311 || problem) return;
    const std::vector<std::string> fields = user_field_texts(engine, machine, "ITEM", 2);
    for (size_t n = 0; n < fields.size() && !problem; ++n) {
      // Empty fields are skipped without renumbering, because the position in the list is sent as
      // the field's number: with the first one empty, the second still goes as 1.
      if (fields[n].empty()) continue;
      const labels::ExpansionRows rows = labels::readExpansionRows(engine.program.datadir, x.recno, r.recno);
      const std::string value = labels::userFieldText(
          labels::expand_print_message(engine.settings, rows, "USER", "ITEM", fields[n] + labels::add80h("\r")));
      if (!value.empty()) judge(c.create_item_user_data(value, static_cast<int>(n)));
    }
    if (problem) flag(x, 10242);
  }

  void flag(const Entry& x, int message) {
    engine.display_message("Warning", false, true, machine, message, {reason, x.key.order, x.key.material});
    frame::TableUse schedule(engine.program, engine.session, "schedule");
    if (!schedule.ok()) return;
    schedule->go(x.recno);
    // The schedule row is marked besides the warning, so the failure remains visible on the order
    // after the message is gone.
    schedule->replace("transerr", Value::logical(true));
  }

  ControllerRow controller_;
  FrameProgram program_;
  // count_ is the number of entries the current order has in the controller, and current_ the
  // position step_to moves from. find sets both for each order, so nothing carries over from the
  // one before.
  int count_ = 0, current_ = 0;
};

}  // namespace

void update_items(vycomm& e, const OrderTarget* only) {
  const std::string kept = e.activity();
  e.updatevalue("Updating Controller Items");
  std::unique_ptr<ItemPass> pass;
  // The commands act on the controller of the current `poll` row; the tables stay open for
  // the whole pass.
  frame::TableUse poll(e.program, e.session, "poll", std::string("machine"));
  frame::TableUse schedule(e.program, e.session, "schedule");
  frame::TableUse items(e.program, e.session, "items");
  for (const Entry& x : work_list(e, only)) {
    link::PollRow* row = e.poll_row(x.machine);
    // Read again for each order, because an earlier one may have raised the error count or set the
    // low-memory mark.
    if (!row || row->Err_Count >= e.Max_Err_Count || row->lowmemory) continue;
    if (memory_low(x.memory_prc)) {
      e.display_message("Warning", false, true, x.machine, 10212);
      // The mark makes the check above skip this controller's further orders, so the warning is
      // not repeated for each of them.
      row->lowmemory = true;
      continue;
    }
    if (!pass || pass->machine != x.machine) {
      // The old controller is unlocked before poll moves on, since the commands act on the current
      // row; after the seek the unlock would go to the new one.
      if (pass) pass->unlock();
      if (poll.ok()) poll->seek(Value::number(x.machine));
      pass = std::make_unique<ItemPass>(e, x.machine, read_controller(e, x.machine));
      pass->lock();
    }
    // The pass is kept after a problem, so the controller's remaining orders end here until the
    // machine changes.
    if (!pass->locked || pass->problem) continue;
    if (pass->open_order(x) && pass->locked && !pass->problem) pass->send_rows(x);
  }
  if (pass) pass->unlock();
  // The flag is dropped only when a fresh check finds nothing to send, so rows that failed or were
  // added meanwhile keep it set.
  if (!e.chk4items2send(false)) e.pending.Items_To_Update = false;
  e.restorevalue(kept);
}

// Takes the label of the nearest length at or below, or of the nearest at or above when that one
// is blank. With rows for 60, 120 and 240, a length of 100 gets the label of 60, else that of 120.
// The strict comparisons keep the first of equal lengths.
std::string pcode_label(const std::vector<LengthLabel>& rows, double length) {
  const LengthLabel *lower = nullptr, *upper = nullptr;
  for (const LengthLabel& r : rows) {
    if (r.length <= length && (!lower || r.length > lower->length)) lower = &r;
    if (r.length >= length && (!upper || r.length < upper->length)) upper = &r;
  }
  if (lower && !text::trim(lower->partlabel).empty()) return text::trim(lower->partlabel);
  if (upper && !text::trim(upper->partlabel).empty()) return text::trim(upper->partlabel);
  return {};
}

std::string getpcodelabel(vycomm& e, double machid, double length) {
  std::vector<LengthLabel> rows;
  frame::TableUse pcdelnth(e.program, e.session, "pcdelnth", std::string("machid"));
  if (!pcdelnth.ok()) return {};
  // Rows with one machid are adjacent in this index, so the walk ends at the first other one;
  // without any, the label is empty.
  for (pcdelnth->seek(Value::number(machid)); !pcdelnth->eof() && pcdelnth->field("machid").asNumber() == machid;
       pcdelnth->skip())
    rows.push_back({pcdelnth->field("length").asNumber(), pcdelnth->field("partlabel").asText()});
  return pcode_label(rows, length);
}

bool same_item(const std::string& verification, const std::string& readback) {
  const std::string back = text::rtrim(readback);
  // Only as much is compared as the controller gave back: against "  3  10", a read-back of "003"
  // is checked on its three characters and matches.
  const size_t carried = std::min(back.size(), verification.size());
  const std::string sent = text::rtrim(verification.substr(0, carried));
  // Below 3.21 the frame goes zero-filled and the verification is blank-filled; controllers
  // read back either, so a zero and a blank stand for each other (blanks only ever lead).
  const auto same = [](char a, char b) { return a == b || ((a == '0' || a == ' ') && (b == '0' || b == ' ')); };
  // An empty read-back matches nothing. The size test refuses a compared part that ends in blanks,
  // and keeps the first sequence no longer than back.
  return !back.empty() && sent.size() == carried && std::equal(sent.begin(), sent.end(), back.begin(), same);
}

void register_download_jobs(link::JobRegistry& jobs) {
  jobs.add("update_orders", [](vycomm& e, const link::JobArgs&) {
    update_orders(e);
    return true;
  });
  jobs.add("update_items", [](vycomm& e, const link::JobArgs& args) {
    // Without the three arguments, order, material and machine, all unsent orders are sent.
    if (args.size() < 3) {
      update_items(e);
      return true;
    }
    const OrderTarget only{text::trim(args[0]), text::trim(args[1]), std::atof(args[2].c_str())};
    // The target lives on this stack frame, which is enough because update_items uses the pointer
    // only during the call.
    update_items(e, &only);
    return true;
  });
}

}  // namespace vy::orders
