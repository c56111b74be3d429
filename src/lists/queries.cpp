/*
 * Runs the controllers' query menu: a menu item or a finished choice goes to the processor of its
 * list type, and result lists go out to the controller. The rows of a list live in the shared
 * `querylst` table, keyed by machine and id, between being built, sent and chosen from. A choice
 * marks its row; the completing one gathers the marked rows, clears the machine's list and starts
 * the processor with them. Field lists and values travel as texts in which each entry is ended by
 * ":", and the helpers here split them and turn them into statements, headers and details.
 */
#include "lists/queries.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "frame/tables.h"
#include "labels/enginelink.h"
#include "link/vycomm.h"
#include "lists/equipquery.h"
#include "lists/kitquery.h"
#include "lists/labelquery.h"
#include "lists/listdownload.h"
#include "lists/orderquery.h"
#include "lists/querycmd.h"
#include "orders/downloads.h"
#include "orders/exchange.h"
#include "platform/text/text.h"

namespace vy::lists {

namespace {

// Longest value text `write_query_rows` accepts.
constexpr size_t kValstringWidth = 240;
constexpr int kNotSent = 10260, kNoLock = 10261, kUnlocked = 10262, kMemory = 10263;

std::string trimmed(table::WorkArea& a, const char* f) { return text::trim(a.field(f).asText()); }

// `querylst` as every engine shares it: a write waits out another engine's short lock.
class ResultTable : public frame::TableUse {
 public:
  explicit ResultTable(link::vycomm& e) : TableUse(e.program, e.session, "querylst") {
    if (ok()) area().table().setLockPolicy(table::LockPolicy::forSeconds(10));
  }
};

QueryRow row_of(table::WorkArea& a) {
  return {.machine = a.field("machine").asNumber(),
          .id = a.field("id").asNumber(),
          .listtype = trimmed(a, "listtype"),
          .nextlist = a.field("nextlist").asNumber(),
          .nexttype = trimmed(a, "nexttype"),
          .selstring = text::rtrim(a.field("selstring").asText()),
          .valstring = text::rtrim(a.field("valstring").asText()),
          .text = text::rtrim(a.field("text").asText()),
          .statusfilt = text::rtrim(a.field("statusfilt").asText()),
          .passalong = trimmed(a, "passalong"),
          .keyvalue = trimmed(a, "keyvalue"),
          .rowkeys = a.field("rowkeys").asText(),
          .selected = a.field("selected").asLogical()};
}

// Gives the flag digit of the first header item; an empty or longer type counts as false.
bool several(std::string_view listtype) {
  return listtype.size() == 1 && std::string_view("OIPRAUK").find(listtype[0]) != std::string_view::npos;
}

// The columns a list type's fields come from. Only order lists (and the order fields of
// every other list) are known here.
std::optional<std::string> column_of(const std::string& name, const QuerySources& s, bool no_grouping) {
  static const char* kSchedule[] = {"ORDER",    "MATERIAL", "PCODE", "WORKORDER", "TRUCKNBR",
                                    "CUSTNAME", "REQ_DATE", "DATE",  "PCODEGRP",  "SEQUENCE"};
  for (const char* f : kSchedule)
    if (name == f) return s.from + "." + text::lower(f);
  // Without grouping the column is the plain footage; otherwise it is what remains after
  // `foots_used`, so 500 ordered and 120 used give 380.
  if (name == "FOOTAGE") return no_grouping ? s.from + ".footage" : s.from + ".footage - " + s.from + ".foots_used";
  if (name == "DESC") return s.machine_alias + ".desc";
  for (const char* f : {"GAUGE", "COLOR", "WIDTH", "DESCRIPT"})
    if (name == f) return s.material_alias + "." + text::lower(f);
  return std::nullopt;
}

// Decides whether the statement needs the material join at all.
bool needs_material(const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(), [](const std::string& n) {
    return n == "GAUGE" || n == "COLOR" || n == "WIDTH" || n == "DESCRIPT";
  });
}

// Judges one step of the send: "0" goes on; "4" and "5" mark the memory low.
bool stopped(link::vycomm& e, double machine, const std::string& r) {
  // Both marks are made before the caller gives up. An empty result, from a lost exchange or an
  // unknown column, also stops the send.
  if (r == "4" || r == "5") orders::set_memory_prc(e, machine, r == "4" ? "19" : " 9");
  return r != "0";
}

// The type and width of a catalogue column from `table` (else the catalogue's); a field the
// table lacks is a character field.
struct ColumnLayout {
  char type = 'C';
  int width = 0;
};
ColumnLayout layout_of(link::vycomm& e, const QueryField& f, const std::string& table) {
  frame::TableUse t(e.program, e.session, table.empty() ? text::lower(f.table) : table);
  if (!t.ok()) return {};
  const int at = t->table().fieldIndex(f.field);
  // A missing field or table yields type 'C' and width 0, so the caption alone then sets the
  // column's width.
  if (at < 0) return {};
  const table::FieldDef& def = t->table().layout().fields[static_cast<size_t>(at)].def;
  return {def.type, def.width};
}

std::string header_item(const QueryField& f, const ColumnLayout& l) {
  // A catalogue width wins; otherwise the wider of field and caption counts. A 10-character order
  // field under "Order Number" gives "12$LOrder Number$", and types other than 'C' and 'L' get
  // "R".
  const int width = f.width ? f.width : std::max(l.width, static_cast<int>(f.caption.size()));
  const bool left = l.type == 'C' || l.type == 'L';
  return std::to_string(width) + "$" + (left ? "L" : "R") + std::string(f.caption) + "$";
}

// The values of a value text, each without its ":".
std::vector<std::string> values_of(const std::string& valstring) {
  std::vector<std::string> out;
  std::string_view v = valstring;
  // "A1::B2:" gives "A1", an empty value and "B2". Empty values stay so the later ones keep their
  // column, and text after the last ":" is dropped.
  for (size_t at; (at = v.find(':')) != std::string_view::npos; v.remove_prefix(at + 1))
    out.emplace_back(v.substr(0, at));
  return out;
}

// Sends headers and rows; the first result that stops the send, else "0".
std::string send_rows(link::vycomm& e, QueryCommands& q, const std::vector<QueryRow>& rows,
                      const std::string& table) {
  // The first row's `selstring` sets the columns for the whole list, so the rows must share it,
  // and `rows` must not be empty.
  const std::vector<std::string> names = field_names(":" + rows.front().selstring);
  for (size_t i = 0; i < names.size(); ++i) {
    const QueryField* f = catalogue_field(names[i]);
    // An unknown column ends the send with the empty result, which `send_query_list` treats as not
    // sent.
    if (!f) return "";
    std::string item = header_item(*f, layout_of(e, *f, table));
    // Only the first item carries the column count and the flag: three columns of an order list
    // start with "031". The remainder keeps the count at two digits.
    if (i == 0) {
      char count[8];
      std::snprintf(count, sizeof count, "%02zu", names.size() % 100);
      item = count + std::string(several(rows.front().listtype) ? "1" : "0") + item;
    }
    const std::string r = q.create_query_header(i == 0 ? "C" : "A", item, static_cast<long>(i + 1));
    if (stopped(e, rows.front().machine, r)) return r;
  }
  for (const QueryRow& row : rows) {
    const std::vector<std::string> values = values_of(row.valstring);
    const long id = std::lround(row.id);
    for (size_t i = 0; i < values.size(); ++i) {
      // The first value opens the row under its id and the others are appended to it. Row ids
      // therefore count from 1001: id 1001 is sent as "C+1001$" with row number 1.
      const std::string option = i == 0 ? "C+" + std::to_string(id) + "$" : "A";
      const std::string r = q.create_query_detail(option, values[i] + "$", static_cast<long>(i + 1), id - 1000);
      if (stopped(e, row.machine, r)) return r;
    }
  }
  return "0";
}

// Adds the choice to a history record that exists already; nothing is appended here. Without
// tracking, an open `histfile` or a record to stand on, it does nothing.
void write_history(link::vycomm& e, double machine, const std::string& text, const std::string& listtype,
                   const std::string& code_type, const std::string* values) {
  if (!e.track.TrackHistory) return;
  table::WorkArea* h = e.session.find("histfile");
  if (!h) return;
  h->goAppended();
  if (h->eof()) return;
  std::vector<std::pair<std::string, Value>> row{{"listtext", Value::text(text)},
                                                 {"reason", Value::text(listtype)},
                                                 {"code_type", Value::text(code_type)}};
  frame::TableUse poll(e.program, e.session, "poll", std::string("machine"));
  // The employee is whoever the poll row names for the machine; without that row the history is
  // still written, just without these two fields.
  if (poll.ok() && poll->seek(Value::number(machine))) {
    row.push_back({"employ_id", poll->field("employ_id")});
    row.push_back({"name", poll->field("name")});
  }
  if (values) row.push_back({"listvalid", Value::text(*values)});
  h->replace(row);
}

// The processors by list type; a type without one sends nothing. The equipment lists "A"
// and "U" only follow a choice.
using Processor = void (*)(link::vycomm&, double machine, const QueryItem&, const std::vector<QueryRow>* chosen);
// The fixed map is asked first, so its types cannot be taken over by the equipment test below.
// Callers must check for the null result.
Processor processor_of(const std::string& listtype, bool menu) {
  static const std::map<std::string, Processor> kProcessors = {
      {"O", process_order_query}, {"K", process_kit_query}, {"L", process_label_query}, {"S", process_setup_query}};
  if (const auto it = kProcessors.find(listtype); it != kProcessors.end()) return it->second;
  if (is_pm_menu_type(listtype) || (!menu && (listtype == "A" || listtype == "U"))) return process_pm_query;
  return nullptr;
}

}  // namespace

const std::vector<QueryField>& availfields() {
  // Each entry holds caption, field and table, with a fixed width where the table's own should not
  // apply. Lookups go by field name and take the first match, so field names must be unique, while
  // captions may repeat.
  static const std::vector<QueryField> kFields = {
      {"Order Number", "ORDER", "SCHEDULE"},        {"Material", "MATERIAL", "SCHEDULE"},
      {"Product Code", "PCODE", "SCHEDULE"},        {"Work Order", "WORKORDER", "SCHEDULE"},
      {"Truck Number", "TRUCKNBR", "SCHEDULE"},     {"Required Date", "REQ_DATE", "SCHEDULE"},
      {"Schedule Date", "DATE", "SCHEDULE"},        {"Customer Name", "CUSTNAME", "SCHEDULE"},
      {"Gauge", "GAUGE", "MATERIAL"},               {"Coil Width", "WIDTH", "MATERIAL"},
      {"Color", "COLOR", "MATERIAL"},               {"Matl Desc", "DESCRIPT", "MATERIAL"},
      {"Product Desc", "DESC", "MACHINE"},          {"Product Group", "PCODEGRP", "SCHEDULE"},
      {"Footage", "FOOTAGE", "SCHEDULE"},           {"Seq Nbr", "SEQUENCE", "SCHEDULE"},
      {"Bundle Code", "BNDLECDE", "LABELREPRNT"},   {"Length", "LENGTH", "PCDELNTH"},
      {"Equipment ID", "EQUIP_ID", "EQIP_INV"},     {"Description", "DESCR", "EQIP_INV", 20},
      {"Group", "GRPCODE", "EQIP_INV", 12},         {"Set", "EQUIPSET", "EQIP_INV", 5},
      {"Set ID", "SET_ID", "EQIP_INV"},             {"Status", "STATUS", "EQIP_INV", 7},
      {"Maintenance Reason", "MAINTREASN", "MAINTRSN"}, {"Kit Number", "KIT", "KORDERS"},
      {"Product Code", "KPCODE", "KORDERS"},        {"Footage", "KFOOTAGE", "KORDERS"},
  };
  return kFields;
}

// The name must be in upper case, as `field_names` delivers it. The pointer leads into the static
// catalogue and stays valid.
const QueryField* catalogue_field(std::string_view name) {
  for (const QueryField& f : availfields())
    if (f.field == name) return &f;
  return nullptr;
}

std::vector<std::string> field_names(std::string_view fields) {
  std::vector<std::string> out;
  if (!fields.empty() && fields.front() == ':') fields.remove_prefix(1);
  // Reads only names ended by ":": ":order: pcode :" gives "ORDER" and "PCODE", but "ORDER:PCODE"
  // gives "ORDER" alone. Empty entries are skipped, so a doubled ":" does no harm.
  for (size_t at; (at = fields.find(':')) != std::string_view::npos; fields.remove_prefix(at + 1)) {
    std::string name = text::upper(text::trim(fields.substr(0, at)));
    if (!name.empty()) out.push_back(std::move(name));
  }
  return out;
}

std::vector<QueryRow> query_rows(link::vycomm& e, double machine) {
  std::vector<QueryRow> rows;
  ResultTable q(e);
  if (!q.ok()) return rows;
  for (q->goTop(); !q->eof(); q->skip())
    if (!q->isDeleted() && q->field("machine").asNumber() == machine) rows.push_back(row_of(q.area()));
  // Records need not lie in id order, and both the send and `rows.front()` rely on it.
  std::stable_sort(rows.begin(), rows.end(), [](const QueryRow& a, const QueryRow& b) { return a.id < b.id; });
  return rows;
}

void delete_query_rows(link::vycomm& e, double machine) {
  ResultTable q(e);
  if (!q.ok()) return;
  for (q->goTop(); !q->eof(); q->skip())
    if (!q->isDeleted() && q->field("machine").asNumber() == machine) q->deleteRecord();
}

bool write_query_rows(link::vycomm& e, const std::vector<QueryRow>& rows) {
  // All rows are tested before the first append, so a row that is too wide leaves the table
  // unchanged instead of holding half a list. 240 characters still pass.
  if (std::any_of(rows.begin(), rows.end(), [](const QueryRow& r) { return r.valstring.size() > kValstringWidth; }))
    return false;
  ResultTable q(e);
  if (!q.ok()) return false;
  for (const QueryRow& r : rows)
    q->append({{"machine", Value::number(r.machine)},    {"id", Value::number(r.id)},
               {"listtype", Value::text(r.listtype)},     {"nextlist", Value::number(r.nextlist)},
               {"nexttype", Value::text(r.nexttype)},     {"selstring", Value::text(r.selstring)},
               {"valstring", Value::text(r.valstring)},   {"text", Value::text(r.text)},
               {"statusfilt", Value::text(r.statusfilt)}, {"passalong", Value::text(r.passalong)},
               {"keyvalue", Value::text(r.keyvalue)},     {"rowkeys", Value::text(r.rowkeys)},
               {"selected", Value::logical(r.selected)}});
  return true;
}

// Rows whose id is not in `texts` keep their value text. These texts do not pass the width test of
// `write_query_rows`.
void replace_valstrings(link::vycomm& e, double machine, const std::map<double, std::string>& texts) {
  ResultTable q(e);
  if (!q.ok()) return;
  for (q->goTop(); !q->eof(); q->skip())
    if (!q->isDeleted() && q->field("machine").asNumber() == machine)
      if (auto it = texts.find(q->field("id").asNumber()); it != texts.end())
        q->replace("valstring", Value::text(it->second));
}

QueryStatement create_query_statement(link::vycomm& e, double key, std::string_view statusfilt,
                                      std::string_view fields, std::string_view, const QuerySources& src,
                                      bool no_grouping) {
  QueryStatement st;
  table::Query& q = st.query;
  const std::string& s = src.from;
  const std::vector<std::string> names = field_names(fields);
  q.from = s;
  // The machine number belongs in the join condition: as a left join it keeps orders whose product
  // has no entry for this machine, with null in the joined columns. The UNSCHED test below depends
  // on that null.
  q.joins.push_back({table::Join::Left, src.machine_alias,
                     src.machine_alias + ".machine = qkey .AND. " + src.machine_alias + ".pcode == " + s + ".pcode",
                     s + ".pcode", src.machine_alias + ".pcode"});
  if (needs_material(names))
    q.joins.push_back({table::Join::Left, src.material_alias,
                       src.material_alias + ".material == " + s + ".material", s + ".material",
                       src.material_alias + ".material"});
  q.params["qkey"] = Value::number(key);
  // The statuses of the filter, each a bound value; none names SEQD, SCHED and UNSCHED.
  std::vector<std::string> statuses;
  bool curmatl = false, curpcode = false;
  // The added ":" ends the last word, which `field_names` would otherwise drop. CURMATL and
  // CURPCODE are extra conditions, not statuses.
  for (const std::string& w : field_names(std::string(statusfilt) + ":")) {
    if (w == "CURMATL") curmatl = true;
    else if (w == "CURPCODE") curpcode = true;
    else statuses.push_back(w);
  }
  // The defaults also apply when the filter holds only the extra words: ":CURMATL" means all three
  // statuses, limited to the current material.
  if (statuses.empty()) statuses = {"SEQD", "SCHED", "UNSCHED"};
  std::string terms;
  for (size_t i = 0; i < statuses.size(); ++i) {
    const std::string p = "qstatus" + std::to_string(i);
    q.params[p] = Value::text(statuses[i]);
    // An UNSCHED order qualifies through its product having a `machine` entry for this controller;
    // orders of other statuses must carry the controller's own number.
    const std::string where = statuses[i] == "UNSCHED" ? "!ISNULL(" + src.machine_alias + ".machine)"
                                                         : s + ".machine = qkey";
    terms += std::string(terms.empty() ? "" : " .OR. ") + "(UPPER(ALLTRIM(" + s + ".status)) == " + p + " .AND. " +
             where + ")";
  }
  // The brackets around `terms` keep the hold and item type tests in force for each status, since
  // .AND. binds tighter than .OR.
  q.where = "!" + s + ".hold .AND. !(ALLTRIM(" + s + ".itemtypes) == \"P\") .AND. (" + terms + ")";
  if (curmatl || curpcode) {
    frame::TableUse poll(e.program, e.session, "poll", std::string("machine"));
    const bool found = poll.ok() && poll->seek(Value::number(key));
    if (curmatl) {
      // If the machine is not in the poll table the parameter is bound to empty text, and the
      // condition still applies.
      q.params["qcurmat"] = Value::text(found ? trimmed(poll.area(), "curmater") : "");
      q.where += " .AND. RTRIM(" + s + ".material) == qcurmat";
    }
    if (curpcode) {
      q.params["qcurpcode"] = Value::text(found ? trimmed(poll.area(), "pcode") : "");
      q.where += " .AND. RTRIM(" + s + ".pcode) == qcurpcode";
    }
  }
  for (const std::string& n : names) {
    const std::optional<std::string> c = column_of(n, src, no_grouping);
    if (!c) continue;
    q.columns.push_back(table::col(*c, n));
    // Footage is an amount, so it neither sorts nor groups. Sequence sorts but does not group:
    // ORDER, SEQUENCE and FOOTAGE sort by the first two and group by ORDER alone.
    if (n != "FOOTAGE") q.orderBy.push_back({n});
    if (n != "FOOTAGE" && n != "SEQUENCE") st.group.push_back(n);
  }
  return st;
}

// Returns true when the list was not sent and a warning was shown, false on success. The rows must
// be in `querylst` beforehand, since they are read from there.
bool send_query_list(link::vycomm& e, double machine, const std::string& text, const std::string& table) {
  const std::string shown = text::trim(text);
  auto warn = [&](int number, std::vector<std::string> params) {
    e.display_message("Warning", true, true, machine, number, params);
    return true;
  };
  const std::vector<QueryRow> rows = query_rows(e, machine);
  if (rows.empty()) return warn(kNotSent, {shown});
  frame::TableUse poll(e.program, e.session, "poll", std::string("machine"));
  if (!poll.ok() || !poll->seek(Value::number(machine))) return warn(kNotSent, {shown});
  const double level = poll->field("uart_ver").asNumber();
  orders::Controller c(e, machine, level);
  const orders::LockReply lock = c.lock_controller("Lock", "QUERYLST");
  // Nothing has been changed on the controller yet, so this exit needs no clean-up.
  if (!lock.wellFormed || !lock.success) return warn(kNoLock, {shown});
  labels::EngineLink link(e, machine);
  QueryCommands q(link);
  std::string r = q.zap_query();
  // The result of the emptying is judged like any other step; if it fails, `r` keeps it and no row
  // is sent.
  if (!stopped(e, machine, r)) r = send_rows(e, q, rows, table);
  // On "1" the lock counts as gone, so neither emptying nor unlocking is tried. After other
  // failures the partial list is removed first, while the lock still holds, and then the area is
  // released.
  if (r != "1") {
    if (r != "0") q.zap_query();
    c.lock_controller("UnLock", "QUERYLST");
  }
  if (r == "0") return false;
  if (r == "1") return warn(kUnlocked, {shown});
  if (r == "4" || r == "5") return warn(kMemory, {r == "4" ? "20" : "10", shown});
  return warn(kNotSent, {shown});
}

std::vector<std::string> row_keys(const QueryRow& row) {
  std::vector<std::string> out;
  std::string_view keys = row.rowkeys;
  // Keys are ended by a line feed: "17\n18\n" gives "17" and "18". Empty keys are passed over.
  for (size_t at; (at = keys.find('\n')) != std::string_view::npos; keys.remove_prefix(at + 1))
    if (at > 0) out.emplace_back(keys.substr(0, at));
  return out;
}

void add_row_key(QueryRow& row, const std::string& key) {
  const std::vector<std::string> held = row_keys(row);
  // A key already held is not added again, and the order of first adding is kept. A key must not
  // contain a line feed, or it would come back as two.
  if (std::find(held.begin(), held.end(), key) == held.end()) row.rowkeys += key + "\n";
}

std::optional<QueryItem> menu_item(link::vycomm& e, double id) {
  frame::TableUse menu(e.program, e.session, "querymnu");
  if (!menu.ok()) return std::nullopt;
  table::WorkArea& m = menu.area();
  // Stops at the first undeleted record with this id; reaching the end means there is none.
  for (m.goTop(); !m.eof() && (m.isDeleted() || m.field("id").asNumber() != id);) m.skip();
  if (m.eof()) return std::nullopt;
  return QueryItem{.id = id,
                   .text = text::rtrim(m.field("text").asText()),
                   .listtype = text::upper(trimmed(m, "listtype")),
                   .nextlist = m.field("nextlist").asNumber(),
                   .nexttype = trimmed(m, "nexttype"),
                   .statusfilt = ":" + text::rtrim(m.field("statusfilt").asText()),
                   .fields = ":" + text::rtrim(m.field("flds2send").asText())};
}

bool process_query_item(link::vycomm& e, double id, double machine) {
  const std::optional<QueryItem> found = menu_item(e, id);
  if (!found) return false;
  const QueryItem& item = *found;
  write_history(e, machine, item.text, item.listtype, "M", nullptr);
  // The old list must go before the processor runs, as the processor may write new rows for the
  // same machine.
  delete_query_rows(e, machine);
  // The null `chosen` tells the processor that this is a menu item. A type without a processor
  // still counts as handled, so the caller gets true.
  if (Processor p = processor_of(item.listtype, true)) p(e, machine, item, nullptr);
  return true;
}

bool process_query_row(link::vycomm& e, double id, double machine, bool complete) {
  QueryRow row;
  {
    // The block ends this use of the table before `query_rows` and `delete_query_rows` open it
    // themselves.
    ResultTable q(e);
    if (!q.ok()) return false;
    bool found = false;
    for (q->goTop(); !q->eof(); q->skip())
      if (!q->isDeleted() && q->field("machine").asNumber() == machine && q->field("id").asNumber() == id) {
        found = true;
        // Marking is what collects a multiple choice: rows 1001 and 1003 chosen with `complete`
        // false only get their mark, and the completing call finds them together with its own.
        q->replace("selected", Value::logical(true));
        row = row_of(q.area());
        break;
      }
    if (!found) return false;
  }
  write_history(e, machine, row.text, row.listtype, "L", &row.valstring);
  if (!complete) return true;
  // Read before the deletion, because afterwards `chosen` is the only copy of the marked rows.
  std::vector<QueryRow> chosen = query_rows(e, machine);
  std::erase_if(chosen, [](const QueryRow& r) { return !r.selected; });
  delete_query_rows(e, machine);
  // The item takes its text, value and key from the row that completed the choice; the other
  // chosen rows reach the processor only through `chosen`.
  const QueryItem item{.id = id,
                       .text = row.text,
                       .listtype = text::upper(row.listtype),
                       .nextlist = row.nextlist,
                       .nexttype = row.nexttype,
                       .statusfilt = row.statusfilt,
                       .fields = ":" + row.selstring,
                       .value = text::trim(row.valstring),
                       .keyvalue = row.keyvalue};
  if (Processor p = processor_of(item.listtype, false)) p(e, machine, item, &chosen);
  return true;
}

}  // namespace vy::lists
