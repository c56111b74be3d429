/*
 * Runs the equipment queries of a controller over `eqip_inv`, `eqip_grp` and `maintrsn`. menu_item
 * selects rows by list type and sends them as a result list; choice reads the tables again,
 * matches the chosen rows, then either sends the following list or lets act update `eqip_inv`.
 * Earlier picks travel from list to list in passalong and keyvalue: a set, then a group, then an
 * item of list type "A" can bring the set's id to act, which puts the item into that set. Each
 * call builds its own PmQuery, so only the query rows carry a pick onward.
 */
#include "lists/equipquery.h"

#include <algorithm>
#include <map>

#include "frame/tables.h"
#include "link/vycomm.h"
#include "platform/expr/format.h"
#include "platform/text/text.h"

namespace vy::lists {

namespace {

constexpr int kNoGroups = 10284, kNoneAvailable = 10285, kNotSetUp = 10286, kNoneDue = 10287, kNoneInService = 10288,
              kNoSets = 10291, kNoReasons = 10293, kNotSent = 10260;
// As the passalong of a row of type "R", this reason takes equipment off the controller without
// history and without resetting its counters.
constexpr const char* kPcodeChange = "PRODUCT CODE CHNGE";

using Values = std::vector<std::pair<std::string, Value>>;

// Ids, codes and reasons are compared through this, so padding and letter case never make two keys
// differ.
std::string key_text(const std::string& s) { return text::upper(text::trim(s)); }
bool same_key(const std::string& a, const std::string& b) { return key_text(a) == key_text(b); }

// One row of a selection: an item, a group (with one of its items, or none), or a reason.
struct Equip {
  // act uses this to return to the exact row when it adds an item to a set or removes it.
  uint32_t recno = 0;  // of the item in `eqip_inv`; 0 none
  std::string equip_id, descr, item_descr, grpcode, set_id, maintreasn, msgtype;
  // True when the row is itself a set; its members name it in their set_id.
  bool equipset = false;
  double machine = 0;
  // What the row hands to the next step: passalong carries a set id or reason picked earlier,
  // keyvalue the key by which the next list is filtered.
  std::string passalong, keyvalue;
};

// The value of a listed column, "$" and ":" blanked; none for a column these lists lack.
std::optional<std::string> equip_value(const std::string& name, const Equip& r) {
  std::string v;
  if (name == "EQUIP_ID") v = r.equip_id;
  else if (name == "DESCR") v = r.descr;
  else if (name == "GRPCODE") v = r.grpcode;
  else if (name == "SET_ID") v = r.set_id;
  else if (name == "MAINTREASN") v = r.maintreasn;
  else if (name == "EQUIPSET") return r.equipset ? "YES" : "   ";
  else if (name == "STATUS") return r.machine != 0 ? "IN " : "OUT";
  else return std::nullopt;
  // ":" closes each value in value_text, so one inside the data would read as an extra column. The
  // fixed words for EQUIPSET and STATUS return earlier and keep their padding.
  v = text::trim(v);
  for (char& c : v)
    if (c == '$' || c == ':') c = ' ';
  return v;
}

// An id "P1" with the description "Die:A" gives "P1:Die A:". A column equip_value does not know
// adds nothing, not even its ":".
std::string value_text(const std::vector<std::string>& names, const Equip& r, bool with_status = true) {
  std::string out;
  for (const std::string& n : names)
    if (with_status || n != "STATUS")
      if (std::optional<std::string> v = equip_value(n, r)) out += *v + ":";
  return out;
}

// What a row of a list of `type` stands for, as its list row keeps it.
std::string match_key(const std::string& type, const Equip& r) {
  // Group lists are matched by code, reason lists by the reason's text and the others by equipment
  // id, in the normalised form of key_text.
  if (type == "G") return key_text(r.grpcode);
  if (type == "M") return key_text(r.maintreasn);
  return key_text(r.equip_id);
}

int warning_of(const std::string& type) {
  static const std::map<std::string, int> kWarnings = {{"D", kNoSets},         {"P", kNoneDue},
                                                       {"R", kNoneInService},  {"I", kNoneAvailable},
                                                       {"A", kNoneAvailable},  {"U", kNoneAvailable},
                                                       {"G", kNoGroups},       {"M", kNoReasons}};
  const auto it = kWarnings.find(type);
  // A list type without an entry is reported as not set up.
  return it == kWarnings.end() ? kNotSetUp : it->second;
}

// The rows of a list of `type` whose key is `key` (a machine number, group code or set id).
bool meets(const std::string& type, const std::string& key, const Equip& r) {
  const bool has_id = !text::trim(r.equip_id).empty(), in_set = !text::trim(r.set_id).empty();
  // Only "D", "R" and "P" read the key as a machine number; for "I", "A" and "U" it is compared as
  // text.
  const double machine = expr::valText(key);
  // Sets in service on this controller or on none; a set running on another controller is left
  // out.
  if (type == "D") return r.equipset && (r.machine == 0 || r.machine == machine);
  if (type == "R") return r.machine != 0 && r.machine == machine;
  // In service here with a message type starting with B, P or L. The test for an empty msgtype
  // must come before its first character is read.
  if (type == "P") return r.machine != 0 && r.machine == machine && !r.msgtype.empty() &&
                          std::string_view("BPL").find(r.msgtype[0]) != std::string_view::npos;
  // "I" offers what can go into service by itself: items of the group that are out of service and
  // in no set. "A" also leaves out sets, and "U" takes the members of the set `key` while they are
  // out of service.
  if (type == "I") return same_key(r.grpcode, key) && has_id && r.machine == 0 && !in_set;
  if (type == "A") return same_key(r.grpcode, key) && has_id && r.machine == 0 && !in_set && !r.equipset;
  if (type == "U") return same_key(r.set_id, key) && has_id && r.machine == 0 && !r.equipset;
  if (type == "G") return !text::trim(r.grpcode).empty();
  return type == "M";  // the reasons come chosen by work group
}

// Answers one query for one controller. The work group is looked up once at construction; the
// equipment tables are read anew at each step.
class PmQuery {
 public:
  PmQuery(link::vycomm& e, double machine) : e_(e), machine_(machine) {
    frame::TableUse poll(e.program, e.session, "poll", std::string("machine"));
    // If the controller has no `poll` row, wrkgroup_ stays empty and only the reasons of no work
    // group apply.
    if (poll.ok() && poll->seek(Value::number(machine))) wrkgroup_ = key_text(poll->field("wrkgroup").asText());
  }

  void menu_item(const QueryItem& item) {
    const std::string key = expr::numberText(machine_);
    std::vector<Equip> rows = source(item.listtype);
    std::erase_if(rows, [&](const Equip& r) { return !meets(item.listtype, key, r); });
    for (Equip& r : rows) {
      // A set hands on its id and a reason its text, so a later list still knows what was picked;
      // the other types start with nothing.
      r.passalong = item.listtype == "D" ? text::trim(r.equip_id) : item.listtype == "M" ? text::trim(r.maintreasn) : "";
      r.keyvalue = item.listtype == "G" ? text::trim(r.grpcode) : key;
    }
    // An empty selection ends in the warning of its type, and no list is sent.
    if (rows.empty()) return warn(warning_of(item.listtype));
    send(item, item.nexttype, rows, item.listtype == "G" ? "eqip_grp" : "");
  }

  void choice(const QueryItem& item, const std::vector<QueryRow>& chosen) {
    const std::string& type = item.listtype;
    // The rows are read again rather than taken from the list sent, so an item that no longer
    // meets the list's condition drops out.
    std::vector<Equip> fresh = type == "G" ? groups_with_items() : source(type);
    // Group rows skip this test: groups_with_items has already dropped groups without a code.
    std::erase_if(fresh, [&](const Equip& r) { return type != "G" && !meets(type, item.keyvalue, r); });
    if (fresh.empty() || chosen.empty()) {
      warn(warning_of(type));
      return not_set_up(item);
    }
    const QueryRow& first = chosen.front();
    std::vector<Equip> handed;
    // A set followed by anything but groups hands on its members, with the set's id as both
    // passalong and keyvalue.
    if (type == "D" && item.nexttype != "G") {
      for (Equip& r : items())
        if (same_key(r.set_id, first.passalong)) handed.push_back(with(r, first.passalong, first.passalong));
      by_id(handed);
    } else if (type == "D") {
      // A set followed by groups hands on every group with a code. The set's id goes in passalong
      // and the group's code in keyvalue, so the set is not lost while a group is picked.
      for (Equip& r : groups())
        if (!text::trim(r.grpcode).empty()) handed.push_back(with(r, first.passalong, text::trim(r.grpcode)));
      std::stable_sort(handed.begin(), handed.end(), [](const Equip& a, const Equip& b) { return a.grpcode < b.grpcode; });
    } else if (type == "M") {
      // A reason can lead only to taking equipment out of service: the items in service on the
      // controller are handed on, each with the reason in passalong, where act looks for it.
      if (item.nexttype != "R") return not_set_up(item);
      for (Equip& r : items())
        if (r.machine != 0 && r.machine == expr::valText(first.keyvalue))
          handed.push_back(with(r, text::trim(first.passalong), first.keyvalue));
      by_id(handed);
    } else {
      // One chosen row can stand for several items that looked alike on the list, so each fresh
      // row is tested against its keys. The break keeps an item from being handed on twice when
      // two chosen rows match it.
      for (const Equip& r : fresh)
        for (const QueryRow& c : chosen)
          if (stands_for(c, match_key(type, r))) {
            handed.push_back(with(r, c.passalong, c.keyvalue));
            break;
          }
    }
    // groups_with_items puts the group's description in descr; from here on the rows are items and
    // show their own. Both iterators come from one vector because names_of returns a reference to
    // its cached entry.
    if (std::find(names_of(item).begin(), names_of(item).end(), "DESCR") != names_of(item).end())
      for (Equip& r : handed) r.descr = r.item_descr;
    // A following list takes precedence: act runs only when nextlist is 0. A group by itself has
    // no action.
    if (item.nextlist != 0) return following(item, handed);
    if (type == "G") return not_set_up(item);
    for (const Equip& r : handed) act(type, r);
  }

 private:
  void warn(int number, std::vector<std::string> params = {}) {
    e_.display_message("Warning", true, true, machine_, number, params);
  }
  void not_set_up(const QueryItem& item) {
    // A leading ":" of statusfilt is dropped before it goes into the message.
    warn(kNotSetUp, {item.statusfilt.starts_with(":") ? item.statusfilt.substr(1) : item.statusfilt});
  }

  static Equip with(Equip r, const std::string& passalong, const std::string& keyvalue) {
    r.passalong = passalong, r.keyvalue = keyvalue;
    return r;
  }
  static void by_id(std::vector<Equip>& rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const Equip& a, const Equip& b) { return a.equip_id < b.equip_id; });
  }
  static bool stands_for(const QueryRow& row, const std::string& key) {
    const std::vector<std::string> keys = row_keys(row);
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  }
  const std::vector<std::string>& names_of(const QueryItem& item) {
    // The names are parsed once for each distinct `fields` text. References to map elements stay
    // valid when others are added, so callers may hold the result.
    auto [it, fresh] = names_.emplace(item.fields, std::vector<std::string>{});
    if (fresh) it->second = field_names(item.fields);
    return it->second;
  }
  // The rows a list type selects from: groups ("G"), reasons ("M") or the items.
  std::vector<Equip> source(const std::string& type) {
    return type == "G" ? groups() : type == "M" ? reasons() : items();
  }

  std::vector<Equip> groups() {
    std::vector<Equip> out;
    frame::TableUse g(e_.program, e_.session, "eqip_grp");
    if (!g.ok()) return out;
    // These rows have no equipment id and recno 0, which marks them as groups without an item.
    for (g->goTop(); !g->eof(); g->skip())
      if (!g->isDeleted()) out.push_back({.descr = g->field("descr").asText(), .grpcode = g->field("grpcode").asText()});
    return out;
  }

  std::vector<Equip> items() {
    std::vector<Equip> out;
    frame::TableUse inv(e_.program, e_.session, "eqip_inv");
    if (!inv.ok()) return out;
    for (inv->goTop(); !inv->eof(); inv->skip()) {
      if (inv->isDeleted()) continue;
      const std::string descr = inv->field("descr").asText();
      // The description is stored twice, since descr may be overwritten by the group's while
      // item_descr keeps the item's own.
      out.push_back({.recno = inv->recno(), .equip_id = inv->field("equip_id").asText(), .descr = descr,
                     .item_descr = descr, .grpcode = inv->field("grpcode").asText(),
                     .set_id = inv->field("set_id").asText(), .msgtype = key_text(inv->field("msgtype").asText()),
                     .equipset = inv->field("equipset").asLogical(), .machine = inv->field("machine").asNumber()});
    }
    return out;
  }

  // Every group with a code, with each of its items (one row without an item when it has none).
  std::vector<Equip> groups_with_items() {
    // The items are read once, before the loop, not once for each group.
    const std::vector<Equip> all = items();
    std::vector<Equip> out;
    for (const Equip& g : groups()) {
      if (text::trim(g.grpcode).empty()) continue;
      bool any = false;
      for (const Equip& i : all)
        if (same_key(i.grpcode, g.grpcode)) {
          Equip r = i;
          r.descr = g.descr;
          out.push_back(r);
          any = true;
        }
      // A group without items keeps one row, so it can still be matched when it was chosen.
      if (!any) out.push_back(g);
    }
    return out;
  }

  // The reasons of the controller's work group, else those of no work group.
  std::vector<Equip> reasons() {
    std::vector<Equip> own, general;
    frame::TableUse m(e_.program, e_.session, "maintrsn");
    if (!m.ok()) return own;
    for (m->goTop(); !m->eof(); m->skip()) {
      if (m->isDeleted()) continue;
      if (m->field("maint_code").asNumber() == 0) continue;
      const std::string group = key_text(m->field("wrkgroup").asText());
      Equip r{.maintreasn = m->field("maintreasn").asText()};
      // When the controller has no work group, the reasons without one match here and land in
      // `own`, with the same result.
      if (group == wrkgroup_) own.push_back(r);
      else if (group.empty()) general.push_back(r);
    }
    return own.empty() ? general : own;
  }

  // Combines the rows agreeing on every listed column (the status aside), sorted by them,
  // and sends them as the controller's result list.
  void send(const QueryItem& item, const std::string& nexttype, std::vector<Equip> rows, const std::string& table) {
    const std::vector<std::string>& names = names_of(item);
    // STATUS is left out of the comparison, so rows that differ only in being in or out of service
    // come together. The stable sort keeps their earlier order, and the first supplies the status
    // shown.
    std::stable_sort(rows.begin(), rows.end(), [&](const Equip& a, const Equip& b) {
      return value_text(names, a, false) < value_text(names, b, false);
    });
    std::vector<QueryRow> out;
    std::map<std::string, size_t> at;
    for (const Equip& r : rows) {
      // Maps the listed values to an index in `out`. Three rows with the values "A:", "A:" and
      // "B:" give two list rows, with ids 1001 and 1002.
      auto [it, fresh] = at.emplace(value_text(names, r, false), out.size());
      if (fresh)
        out.push_back({.machine = machine_, .id = 1001.0 + static_cast<double>(out.size()), .listtype = item.listtype,
                       .nextlist = item.nextlist, .nexttype = nexttype,
                       .selstring = item.fields.substr(item.fields.starts_with(":") ? 1 : 0),
                       .valstring = value_text(names, r), .text = item.text, .statusfilt = item.statusfilt,
                       .passalong = text::trim(r.passalong), .keyvalue = text::trim(r.keyvalue)});
      // Runs for repeated rows as well: the one list row collects the keys of all the rows it
      // combines, and stands_for later finds each of them.
      add_row_key(out[it->second], match_key(item.listtype, r));
    }
    // The list is not sent unless its rows were stored, since a later choice depends on them.
    if (!write_query_rows(e_, out)) return warn(kNotSent, {text::trim(item.text)});
    send_query_list(e_, machine_, item.text, table);
  }

  // The list that follows a choice, over the rows it handed on.
  void following(const QueryItem& item, std::vector<Equip> handed) {
    std::optional<QueryItem> next = lists::menu_item(e_, item.nextlist);
    if (!next) return;
    // The next list is filtered by the keyvalue of the first row handed on, for example the group
    // code or set id just picked.
    const std::string key = handed.empty() ? std::string() : handed.front().keyvalue;
    std::erase_if(handed, [&](const Equip& r) { return !meets(next->listtype, key, r); });
    if (handed.empty()) {
      // Only the lists that pick single items report that nothing is left; the other types end
      // without a message.
      if (next->listtype == "I" || next->listtype == "A" || next->listtype == "U") warn(kNoneAvailable);
      return;
    }
    send(*next, item.nexttype, std::move(handed), "");
  }

  // ---- Acting on a chosen row ----

  // Writes `values` to the item `id` and to the members of it as a set.
  template <class Each>
  void each_of(table::WorkArea& inv, const std::string& id, Each each) {
    // `each` must not move the record pointer of `inv`, because the scan goes on from where it
    // stands.
    for (inv.goTop(); !inv.eof(); inv.skip())
      if (!inv.isDeleted() && (same_key(inv.field("equip_id").asText(), id) || same_key(inv.field("set_id").asText(), id)))
        each(inv);
  }

  // The set `id`: found, and in service.
  static std::optional<std::pair<double, std::string>> set_of(table::WorkArea& inv, const std::string& id) {
    // A blank id would otherwise match the first row whose equip_id is blank.
    if (text::trim(id).empty()) return std::nullopt;
    for (inv.goTop(); !inv.eof(); inv.skip())
      if (!inv.isDeleted() && same_key(inv.field("equip_id").asText(), id))
        return std::pair{inv.field("machine").asNumber(), inv.field("equip_id").asText()};
    return std::nullopt;
  }

  // Handles "R" (out of service), "I" (into service), "A" (into a set) and "U" (out of a set); the
  // other types change nothing.
  void act(const std::string& type, const Equip& r) {
    frame::TableUse inv(e_.program, e_.session, "eqip_inv");
    if (!inv.ok()) return;
    // Taken once, so a set and its members get the same time.
    const Value now = Value::dateTime(e_.program.clock->now());
    // Equipment that enters service or changes its set starts with its maintenance messages
    // cleared.
    const Values fresh_warnings = {{"frstmsent", Value::logical(false)}, {"lastmsent", Value::logical(false)},
                                   {"msgtype", Value::text("")}};
    const auto plus = [](Values a, const Values& b) {
      a.insert(a.end(), b.begin(), b.end());
      return a;
    };
    if (type == "R") {
      if (!text::trim(r.set_id).empty()) return;  // a member leaves service with its set
      if (key_text(r.passalong) == kPcodeChange) {
        each_of(inv.area(), r.equip_id, [&](table::WorkArea& a) {
          a.replace({{"machine", Value::number(0)}, {"msgtype", Value::text("")}});
        });
        return;
      }
      const auto [code, reason] = reason_of(r.passalong);
      each_of(inv.area(), r.equip_id, [&](table::WorkArea& a) {
        // The order matters: outservice is written before the history row copies the item, and the
        // counters are zeroed after it, so the history can keep both the time and the final
        // counts.
        a.replace({{"machine", Value::number(0)}, {"outservice", now}, {"last_date", now}});
        history(a, code, reason);
        a.replace({{"acthits", Value::number(0)}, {"actfeet", Value::number(0)}, {"actrun", Value::number(0)},
                   {"actparts", Value::number(0)}, {"msgtype", Value::text("")}});
      });
    } else if (type == "I") {
      each_of(inv.area(), r.equip_id, [&](table::WorkArea& a) {
        a.replace(plus({{"machine", Value::number(machine_)}, {"inservice", now}, {"last_date", now}}, fresh_warnings));
      });
    } else if (type == "A" || type == "U") {
      const auto set = set_of(inv.area(), r.passalong);
      // An item can leave a set only while the set is out of service; adding one is allowed in
      // either state.
      if (!set || (type == "U" && set->first != 0)) return;
      // set_of has moved the record pointer, so the item's row must be found again before it is
      // written.
      inv->go(r.recno);
      if (type == "A") {
        // The new member takes over the set's machine number: with a set running on machine 205 it
        // goes into service there too.
        Values v = {{"machine", Value::number(set->first)}, {"acthits", Value::number(0)}, {"actfeet", Value::number(0)},
                    {"actrun", Value::number(0)},           {"actparts", Value::number(0)}, {"last_date", now},
                    {"set_id", Value::text(set->second)}};
        // With a set out of service the item is not put into service, so its inservice time stays
        // as it was.
        if (set->first != 0) v.push_back({"inservice", now});
        inv->replace(plus(v, fresh_warnings));
      } else {
        inv->replace(plus({{"machine", Value::number(0)}, {"last_date", now}, {"set_id", Value::text("")}}, fresh_warnings));
      }
    }
  }

  // The maintenance reason by its text: of the controller's work group first, then of none.
  std::pair<double, std::string> reason_of(const std::string& text) {
    if (text::trim(text).empty()) return {0, ""};
    frame::TableUse m(e_.program, e_.session, "maintrsn");
    if (!m.ok()) return {0, ""};
    // Two passes over the table, so a reason of the controller's own work group wins even if one
    // of no group stands earlier. A reason not found gives code 0 and an empty text.
    for (const bool own : {true, false})
      for (m->goTop(); !m->eof(); m->skip()) {
        const std::string group = key_text(m->field("wrkgroup").asText());
        if (!m->isDeleted() && (own ? group == wrkgroup_ : group.empty()) &&
            same_key(m->field("maintreasn").asText(), text))
          return {m->field("maint_code").asNumber(), m->field("maintreasn").asText()};
      }
    return {0, ""};
  }

  // The history row of the item `a` stands on, taken out of service on this controller.
  void history(table::WorkArea& a, double code, const std::string& reason) {
    frame::TableUse hst(e_.program, e_.session, "eqip_hst");
    if (!hst.ok()) return;
    Values v;
    // Only fields both tables have are copied, so the two layouts need not be the same.
    for (const auto& f : a.table().layout().fields)
      if (hst->table().fieldIndex(f.def.name) >= 0) v.push_back({f.def.name, a.field(f.def.name)});
    // The item's machine was already set to 0 by act, so the copied value is replaced by the
    // controller's number.
    std::erase_if(v, [](const auto& p) { return text::lower(p.first) == "machine"; });
    v.push_back({"machine", Value::number(machine_)});
    static const char* kLimits[] = {"hits2pm",   "feet2pm",   "run2pm",   "time2pm",   "parts2pm",
                                    "hits2life", "feet2life", "run2life", "time2life", "parts2life"};
    frame::TableUse grp(e_.program, e_.session, "eqip_grp");
    bool found = false;
    if (grp.ok())
      for (grp->goTop(); !grp->eof(); grp->skip())
        if (!grp->isDeleted() && same_key(grp->field("grpcode").asText(), a.field("grpcode").asText())) {
          found = true;
          // Leaves the record pointer on the group's row, from which the limits below are read.
          break;
        }
    // The group's limits are stored with the history row, so it keeps those in force at the time;
    // without a group they are 0.
    for (const char* l : kLimits) v.push_back({l, found ? grp->field(l) : Value::number(0)});
    v.push_back({"maint_code", Value::number(code)});
    v.push_back({"maintreasn", Value::text(reason)});
    hst->append(v);
  }

  link::vycomm& e_;
  double machine_;
  // Trimmed and in upper case, as key_text gives it; what it is compared with must go through
  // key_text too.
  std::string wrkgroup_;
  std::map<std::string, std::vector<std::string>> names_;
};

}  // namespace

// "A" and "U" are not among the menu types; following can reach them through nextlist.
bool is_pm_menu_type(const std::string& t) { return t.size() == 1 && std::string_view("DPIRGM").find(t[0]) != std::string_view::npos; }

void process_pm_query(link::vycomm& e, double machine, const QueryItem& item, const std::vector<QueryRow>* chosen) {
  PmQuery q(e, machine);
  // A null pointer means the menu item itself was picked. An empty vector is still a choice, and
  // ends in the warnings of choice.
  if (chosen)
    q.choice(item, *chosen);
  else
    q.menu_item(item);
}

}  // namespace vy::lists
