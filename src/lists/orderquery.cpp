/*
 * Answers an order query from a controller in two rounds. A menu item selects `schedule` rows,
 * combines those that look alike and sends them as a list. A choice from that list runs the
 * selection again, keeps the chosen orders, and either shows them in a following list or schedules
 * them on the controller. An OrderQuery lives for one call only, so what links the rounds is the
 * order keys stored with each query row.
 */
#include "lists/orderquery.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "frame/editlock.h"
#include "frame/tables.h"
#include "link/vycomm.h"
#include "orders/scheduler.h"
#include "platform/expr/format.h"
#include "platform/text/text.h"

namespace vy::lists {

namespace {

constexpr int kNoOrders = 10259, kNotSent = 10260, kNoNextList = 10300, kInUse = 10113;

// An order's key as `rowkeys` holds it.
std::string key_of(const std::string& order, const std::string& material, const std::string& pcode) {
  // Tabs keep the parts apart, so "A" with "BC" differs from "AB" with "C". Only trailing blanks
  // are dropped, which lets padded and unpadded values of one order match.
  return text::rtrim(order) + "\t" + text::rtrim(material) + "\t" + text::rtrim(pcode);
}

// One `schedule` row of a selection, its values formatted.
struct Found {
  // The two vectors run in parallel: values[i] belongs to names[i].
  std::vector<std::string> names, values;  // the listed columns the query gives
  double footage = 0;
  std::string key;
  uint32_t recno = 0;
  std::string order, material, pcode;
  // Ends each value with a colon, as in "12:48.000:   500:" for gauge, width and footage; without
  // footage it is "12:48.000:". The values hold no colons of their own, since order_value blanks
  // them.
  std::string text(bool with_footage) const {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i)
      if (with_footage || names[i] != "FOOTAGE") out += values[i] + ":";
    return out;
  }
};

class OrderQuery {
 public:
  OrderQuery(link::vycomm& e, double machine)
      : e_(e), machine_(machine), schedule_(e.program, e.session, "schedule"), pcodes_(e.program, e.session, "machine"),
        material_(e.program, e.session, "material") {}

  void menu_item(const QueryItem& item) {
    if (!ready()) return;
    list(item, select(item, true, nullptr));
  }

  // The selection is run afresh, so an order that stopped meeting the criteria after the list was
  // shown drops out even though its key was chosen. If none is left, the operator gets the
  // no-orders warning.
  void choice(const QueryItem& item, const std::vector<QueryRow>& chosen) {
    if (!ready()) return;
    std::set<std::string> keys;
    for (const QueryRow& r : chosen)
      for (const std::string& k : row_keys(r)) keys.insert(k);
    std::vector<Found> rows = select(item, true, nullptr);
    std::erase_if(rows, [&](const Found& f) { return !keys.count(f.key); });
    if (rows.empty()) return warn(kNoOrders, {filter_text(item.statusfilt)});
    if (item.nextlist != 0) return next_list(item, rows);
    // An order may have several selected rows, but send() handles all rows of an order at once, so
    // each key is sent a single time.
    std::set<std::string> sent;
    for (const Found& f : rows)
      if (sent.insert(f.key).second) send(f);
  }

 private:
  // Both entry points test this first, because select() dereferences all three tables.
  bool ready() { return schedule_.ok() && pcodes_.ok() && material_.ok(); }

  void warn(int number, std::vector<std::string> params) {
    e_.display_message("Warning", true, true, machine_, number, params);
  }
  static std::string filter_text(const std::string& statusfilt) {
    return statusfilt.starts_with(":") ? statusfilt.substr(1) : statusfilt;
  }

  // The orders of the list's selection (`criteria`), or, without criteria, those of `only`.
  std::vector<Found> select(const QueryItem& item, bool criteria, const std::set<uint32_t>* only) {
    QueryStatement st = create_query_statement(e_, machine_, item.statusfilt, item.fields, "O",
                                               {schedule_->alias(), pcodes_->alias(), material_->alias()});
    table::Query& q = st.query;
    if (!criteria) q.where.clear();
    // The columns added below sit behind the listed ones at fixed offsets. With 4 listed columns,
    // order is at index 4, foots_used at 8 and the record number at 9; a column added in between
    // shifts the offsets used further down.
    const size_t listed = q.columns.size();
    const std::string s = schedule_->alias();
    for (const char* f : {"order", "material", "pcode", "footage", "foots_used"}) q.columns.push_back(table::col(s + "." + f));
    q.columns.push_back(table::col("RECNO()", "k_recno"));
    const table::QueryResult r = table::select(e_.session, q);
    std::vector<Found> out;
    for (const std::vector<Value>& row : r.rows) {
      const uint32_t recno = static_cast<uint32_t>(row[listed + 5].asNumber());
      if (only && !only->count(recno)) continue;
      Found f;
      for (size_t i = 0; i < listed; ++i) {
        f.names.push_back(q.columns[i].name);
        f.values.push_back(order_value(q.columns[i].name, row[i], r.fields[i].width));
      }
      f.order = row[listed].asText(), f.material = row[listed + 1].asText(), f.pcode = row[listed + 2].asText();
      // What counts is the footage less what is used: 5000 with 1200 used gives 3800. list() sums
      // these figures and puts the sum in place of the listed FOOTAGE value.
      f.footage = row[listed + 3].asNumber() - row[listed + 4].asNumber();
      f.key = key_of(f.order, f.material, f.pcode);
      f.recno = recno;
      out.push_back(std::move(f));
    }
    return out;
  }

  // Combines the rows agreeing on every listed column but the footage and sequence (in
  // the order their first row came) and sends them as the controller's result list.
  void list(const QueryItem& item, const std::vector<Found>& rows) {
    // Two rows alike in gauge and width with 3000 and 1500 feet become one line of 4500 that
    // carries the keys of both orders.
    if (rows.empty()) return warn(kNoOrders, {filter_text(item.statusfilt)});
    struct Group {
      Found first;
      double footage = 0;
      std::vector<std::string> keys;
    };
    std::vector<Group> groups;
    std::map<std::string, size_t> at;
    for (const Found& f : rows) {
      std::string g;
      for (size_t i = 0; i < f.names.size(); ++i)
        if (f.names[i] != "FOOTAGE" && f.names[i] != "SEQUENCE") g += f.values[i] + '\x1f';
      // emplace leaves an existing entry alone, so `it` gives the index of the group's first row,
      // and a new group gets the index it is about to be pushed at.
      auto [it, fresh] = at.emplace(g, groups.size());
      if (fresh) groups.push_back({f, 0, {}});
      Group& group = groups[it->second];
      group.footage += f.footage;
      // A second row of the same order adds its footage but not its key again.
      if (std::find(group.keys.begin(), group.keys.end(), f.key) == group.keys.end()) group.keys.push_back(f.key);
    }
    std::vector<QueryRow> out;
    std::map<double, std::string> cut;  // the value texts without the footage, by id
    for (size_t i = 0; i < groups.size(); ++i) {
      Found shown = groups[i].first;
      for (size_t c = 0; c < shown.names.size(); ++c)
        if (shown.names[c] == "FOOTAGE") shown.values[c] = fixed_value(groups[i].footage, 6, 0);
      // Ids start at 1001 so that a pick is told from a menu item, whose id is below 1000. The
      // item's own `nextlist` goes with each row.
      QueryRow r{.machine = machine_, .id = 1001.0 + static_cast<double>(i), .listtype = item.listtype,
                 .nextlist = item.nextlist, .selstring = item.fields.substr(item.fields.starts_with(":") ? 1 : 0),
                 .valstring = shown.text(true), .text = item.text, .statusfilt = item.statusfilt};
      // Every key ends with a newline, so one line on the controller can stand for several orders.
      for (const std::string& k : groups[i].keys) r.rowkeys += k + "\n";
      cut[r.id] = shown.text(false);
      out.push_back(std::move(r));
    }
    // The rows must be stored before the list is sent, since send_query_list is handed only the
    // machine and the title. If storing fails, nothing is sent.
    if (!write_query_rows(e_, out)) return warn(kNotSent, {text::trim(item.text)});
    send_query_list(e_, machine_, item.text);
    // The stored texts keep the values a choice is shown by, not the footage.
    if (std::find(rows.front().names.begin(), rows.front().names.end(), "FOOTAGE") == rows.front().names.end()) return;
    // Done after the sending, so the list goes out with its footage and only the stored texts lose
    // it.
    replace_valstrings(e_, machine_, cut);
  }

  // The list of the menu item `nextlist` over the chosen orders, under no criteria of its own.
  void next_list(const QueryItem& item, const std::vector<Found>& chosen) {
    // Only an order list can follow an order list.
    std::optional<QueryItem> next = lists::menu_item(e_, item.nextlist);
    // The lookup above names the namespace because the member menu_item would hide the free
    // function.
    if (!next || next->listtype != "O") return warn(kNoNextList, {});
    // Record numbers are used instead of keys, so only the rows that passed the first list's
    // criteria carry over, not every row of the same order.
    std::set<uint32_t> recnos;
    for (const Found& f : chosen) recnos.insert(f.recno);
    list(*next, select(*next, false, &recnos));
  }

  // One chosen order: its rows set to SENDING on this controller under its edit lock, which
  // is held until the scheduler has taken it up or its rows have their values back.
  void send(const Found& f) {
    // Filled by a failed lock, so the warning can name who holds the order.
    std::string owner;
    if (!frame::EditOnOrder(e_.program, e_.session, f.order, f.material, f.pcode, false, true, &owner))
      return warn(kInUse, {text::trim(f.order), text::trim(f.material), text::trim(f.pcode), owner});
    struct Saved {
      uint32_t recno;
      Value status, machine, date, lastdate;
      std::string action;
    };
    std::vector<Saved> saved;
    const Date today{e_.program.clock->now().jd};
    // Each row's old values are saved before its replace, as they are the only copy to restore
    // from. The record numbers are all fetched before the first change.
    for (uint32_t recno : rows_of(f)) {
      schedule_->go(recno);
      saved.push_back({recno, schedule_->field("status"), schedule_->field("machine"), schedule_->field("date"),
                       schedule_->field("lastdate"), text::trim(schedule_->field("action").asText())});
      schedule_->replace({{"date", Value::date(today)},
                          {"lastdate", Value::dateTime(e_.program.clock->now())},
                          {"status", Value::text("SENDING")},
                          {"machine", Value::number(machine_)}});
    }
    // Called once for the whole order, when its rows already read SENDING on this machine.
    orders::setup_scheduled_orders(e_, {.order = f.order, .material = f.material, .machine = machine_,
                                        .pcode = f.pcode, .assign_sequence = true});
    for (const Saved& s : saved) {
      // The rows are visited again to see what the scheduler did. One whose action changed, or
      // whose status is no longer SENDING, keeps its new values; one with neither change gets back
      // its old status, machine and dates.
      schedule_->go(s.recno);
      // Taken up: marked for the download, or refused and unscheduled by the scheduler.
      const bool untouched = text::trim(schedule_->field("action").asText()) == s.action &&
                             text::trim(schedule_->field("status").asText()) == "SENDING";
      if (untouched)
        schedule_->replace({{"status", s.status}, {"machine", s.machine}, {"date", s.date}, {"lastdate", s.lastdate}});
    }
    frame::EditOffOrder(e_.program, e_.session, f.order, f.material, f.pcode, true);
  }

  // Every `schedule` row of the order.
  std::vector<uint32_t> rows_of(const Found& f) {
    table::Query q;
    q.from = schedule_->alias();
    q.columns = {table::col("RECNO()", "rec")};
    q.where = "order + material + pcode == qkey";  // the key of the tag ordmatpc: a seek
    // The three parts go in untrimmed, as they were read, so that they line up with the
    // concatenated fields of the key.
    q.params = {{"qkey", Value::text(f.order + f.material + f.pcode)}};
    std::vector<uint32_t> out;
    for (const std::vector<Value>& row : table::select(e_.session, q).rows)
      out.push_back(static_cast<uint32_t>(row[0].asNumber()));
    return out;
  }

  link::vycomm& e_;
  double machine_;
  frame::TableUse schedule_, pcodes_, material_;
};

}  // namespace

// Right-aligned in exactly `width` characters: 1234 in width 6 gets two leading blanks, while
// 1234567 does not fit and becomes six asterisks.
std::string fixed_value(double n, int width, int decimals) {
  const std::string t = expr::fixedText(n, decimals);
  if (static_cast<int>(t.size()) > width) return std::string(static_cast<size_t>(width), '*');
  return std::string(static_cast<size_t>(width) - t.size(), ' ') + t;
}

// Gives each field a fixed width, so equal values produce equal group keys and columns line up.
// Null becomes 0 in numeric fields and blanks elsewhere. A gauge is rounded first, halves away
// from zero, so 11.5 shows as 12.
std::string order_value(const std::string& field, const Value& v, int width) {
  const bool null = v.isNull();
  if (field == "GAUGE") return fixed_value(null ? 0 : std::round(v.asNumber()), 2, 0);
  if (field == "WIDTH") return fixed_value(null ? 0 : v.asNumber(), 6, 3);
  if (field == "FOOTAGE" || field == "SEQUENCE") return fixed_value(null ? 0 : v.asNumber(), 6, 0);
  if (field == "REQ_DATE" || field == "DATE") {
    const Date d = null ? Date{} : v.asDate();
    return d.empty() ? std::string(8, ' ') : expr::dateText(d);
  }
  std::string t = null ? std::string() : v.asText();
  // Pads or cuts the text to the column's width; a width of 0 leaves it as it is. Separators are
  // then blanked and not removed, which keeps that width.
  if (width > 0) t.resize(static_cast<size_t>(width), ' ');
  for (char& c : t)
    if (c == '$' || c == ':') c = ' ';
  return t;
}

// A null `chosen` means the menu item itself was picked; otherwise it holds the rows picked from
// the item's list.
void process_order_query(link::vycomm& e, double machine, const QueryItem& item, const std::vector<QueryRow>* chosen) {
  OrderQuery q(e, machine);
  if (chosen)
    q.choice(item, *chosen);
  else
    q.menu_item(item);
}

}  // namespace vy::lists
