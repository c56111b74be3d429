/*
 * Builds the rows of the editors' combo boxes from lookup tables and decides whether a value may
 * stay in the record. A static array of sources drives this: a combo keeps a reference to its
 * entry, whose flags steer comparison, ordering and rebuilding. `when` notes the value at entry
 * and refreshes the rows; `valid` then tests against those rows and falls back on the noted value
 * when an add is abandoned, so `when` has to run first for the same record. A changed customer
 * name goes on to the customer search, which copies fields into the order. The state list and the
 * machine selection list share no state with the combo.
 */
#include "editors/lookup.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>

#include "frame/prompt.h"
#include "platform/text/text.h"

namespace vy::editors {

using text::trim;
using text::upper;

namespace {

// The last two flags are `numeric` and `array`. Groups have "-1" as their add code too, but it is
// compared as text there; only the machine kind compares by number. An empty add code means the
// add row is recognised by its text instead.
const LookupSource kSources[] = {
    {LookupKind::Material, "material", "MATERIAL", "GAUGE", "", "Add A New Material", 4304, "Material_Definitions",
     "MATERIAL", false, false},
    {LookupKind::ProductCode, "machine", "PCODE", "DESC", "ADD", "Add A New Product Code", 0,
     "Product_Code_Definitions", "PCODE", false, false},
    {LookupKind::Machine, "poll", "MACHINE", "MACHDESC", "-1", "Add A New Machine", 4303, "machine_definitions",
     "MACHINE", true, true},
    {LookupKind::DelayGroup, "group", "GROUP", "GR_DESC", "-1", "Add A Group Code", 4302, "Group_Code", "GROUP",
     false, true},
    {LookupKind::ScrapGroup, "scrgroup", "GROUP", "GR_DESC", "-1", "Add A Group Code", 4302, "Scrap_Groups", "GROUP",
     false, true},
    {LookupKind::WorkGroup, "wrkgroup", "WRKGROUP", "GR_DESC", "-1", "Add A Group Code", 4302, "Work_Groups",
     "WRKGROUP", false, true},
    {LookupKind::Customer, "custinfo", "NAME", "", "", "Add A New Customer", 4301, "Customer_Info", "CUSTNAME", false,
     false},
};

// Gives table codes and record values one common form, so they can be compared as strings: a
// numeric 12.0 becomes "12", and a text loses its padding.
std::string code_text(const Value& v) {
  if (v.isNumeric()) return std::to_string(std::lround(v.asNumber()));
  return trim(v.asText());
}

std::string table_path(const std::string& datadir, const char* table) { return datadir + table + ".dbf"; }

// The file's last write, to the second; 0 when it cannot be read.
long long written_at(const std::string& path) {
  // A failed stat gives 0, which is still above the initial `lastupdate_` of -1, so a combo's
  // first refresh rebuilds in that case too.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_mtime) : 0;
}

// Prefix test without regard to case.
bool begins(const std::string& text, const std::string& prefix) {
  // An empty prefix is excluded because it would match every text. The prefix itself is not
  // trimmed here, so callers pass it trimmed.
  return !prefix.empty() && upper(trim(text)).rfind(upper(prefix), 0) == 0;
}

}  // namespace

const LookupSource& lookup_source(LookupKind kind) {
  for (const LookupSource& s : kSources)
    if (s.kind == kind) return s;
  // An unlisted kind falls back to the first entry, materials. The result refers to static
  // storage, so a combo can hold it for life.
  return kSources[0];
}

std::vector<LookupRow> lookup_codes(const std::string& datadir, const LookupSource& source) {
  table::Session s;
  s.settings().deletedHidden = true;
  table::WorkArea& a = s.use(table_path(datadir, source.table), {.readOnly = true, .withoutIndex = true});
  // Numbers sort by value, texts as they stand.
  std::map<std::pair<double, std::string>, std::string> codes;
  for (a.goTop(); !a.eof(); a.skip()) {
    const Value v = a.field(source.code);
    if (v.isEmpty()) continue;
    const std::string code = code_text(v);
    const std::string desc = *source.desc ? code_text(a.field(source.desc)) : std::string();
    // The number leads the key, so machine 9 comes before 10, where text order would reverse them.
    // Text sources all carry 0.0 and sort by the code alone. For a code that occurs twice, the
    // first record's description stays.
    codes.try_emplace({source.numeric ? v.asNumber() : 0.0, code}, desc);
  }
  std::vector<LookupRow> rows;
  for (const auto& [key, desc] : codes) rows.push_back({key.second, desc, LookupRow::Code});
  return rows;
}

LookupCombo::LookupCombo(frame::Program& program, LookupKind kind, DefineScreen define)
    : p_(program), source_(lookup_source(kind)), define_(std::move(define)) {}

bool LookupCombo::matches(const std::string& value) const {
  const std::string v = trim(value);
  // The record's own undefined value counts as a match, because it is a row as well; `valid` tells
  // it apart through `notinlist_`. The add row never matches. Numbers compare by value, so "07"
  // finds "7", and an empty text is kept from passing as code 0.
  return std::any_of(rows_.begin(), rows_.end(), [&](const LookupRow& r) {
    if (r.kind == LookupRow::Add) return false;
    if (source_.numeric) return !v.empty() && std::atof(v.c_str()) == std::atof(r.code.c_str());
    return source_.array ? upper(r.code) == upper(v) : r.code == v;
  });
}

void LookupCombo::refreshitemlist(table::WorkArea& record, bool initial) {
  if (source_.kind == LookupKind::Machine && !(main_window && main_window())) return;
  const std::string current = record.eof() ? std::string() : code_text(record.field(source_.field));
  // The time is taken before the table is read, so that a write in a later second during the read
  // still triggers the next rebuild.
  const long long stamp = written_at(table_path(p_.datadir, source_.table));
  if (initial || source_.array || stamp > lastupdate_) {
    try {
      rows_ = lookup_codes(p_.datadir, source_);
    } catch (const std::exception&) {
      // For table kinds the exception leaves `rows_` and `lastupdate_` as they were. Array kinds
      // go on with no codes.
      if (!source_.array) throw;
      rows_.clear();
    }
    notinlist_.clear();
    // A machine number of 0 or less gets no row of its own. For groups even an empty value gets
    // one, so the list can show a blank; the other kinds need a non-empty value.
    const bool put_current = source_.numeric ? std::atof(current.c_str()) > 0 : !current.empty() || source_.array;
    if (put_current && !matches(current)) {
      // The array kinds show the record's value first, the table kinds after the codes.
      LookupRow own{current, "", LookupRow::Current};
      source_.array ? (void)rows_.insert(rows_.begin(), own) : rows_.push_back(own);
      notinlist_ = current;
    }
    if (!noaddgrp) rows_.push_back({source_.add_code, source_.add_text, LookupRow::Add});
    lastupdate_ = stamp;
    return;
  }
  // Only table kinds whose file is unchanged get here. The rows are kept, and a value they lack is
  // added for the current record.
  if (!current.empty() && !matches(current)) {
    // The value goes in front of the add row when that closes the list: with A, B and the add row
    // it lands at index 2. The empty test must precede `back()`.
    rows_.insert(rows_.end() - (rows_.empty() || rows_.back().kind != LookupRow::Add ? 0 : 1),
                 {current, "", LookupRow::Current});
    notinlist_ = current;
  }
}

void LookupCombo::when(table::WorkArea& record) {
  // `valid` needs this value to undo a chosen add row, to judge an emptied product code and to see
  // whether the customer changed.
  entryvalue_ = record.eof() ? std::string() : code_text(record.field(source_.field));
  refreshitemlist(record);
}

void LookupCombo::write(table::WorkArea& record, const std::string& code) {
  // A numeric source turns an empty code into 0, since `atof` finds no digits.
  record.replace(source_.field, source_.numeric ? Value::number(std::atof(code.c_str())) : Value::text(code));
}

LookupCombo::Verdict LookupCombo::valid(table::WorkArea& record, const std::string& value) {
  const std::string v = trim(value);
  // Three forms of the add row: the number -1, a code such as "ADD" in either case, or the full
  // row text, matched exactly.
  const bool add_row = *source_.add_code ? (source_.numeric ? std::atof(v.c_str()) == -1 : upper(v) == source_.add_code)
                                         : v == source_.add_text;
  if (add_row && !noaddgrp) {
    // The field may already hold the add row's code, so the entry value is put back before the
    // definition screen opens, and that value is proposed there.
    write(record, entryvalue_);
    return add(record, entryvalue_);
  }
  const bool match = matches(v);
  // Choosing a defined code ends the special standing of the undefined value. If the record holds
  // X9 and the table does not, X9 matches its own row but equals `notinlist_`, so the question
  // below is still asked.
  if (match && v != notinlist_) notinlist_.clear();
  // An empty value stands, except an empty product code that was not empty at entry.
  const bool empty_ok = v.empty() && !source_.numeric &&
                        (source_.kind != LookupKind::ProductCode || trim(entryvalue_).empty());
  if (empty_ok || (match && v != notinlist_)) {
    // The result of the customer search is not used: the name is accepted even when no customer is
    // found or picked.
    if (source_.kind == LookupKind::Customer && v != entryvalue_ && !v.empty() && choose_customer)
      pick_customer(p_.datadir, record, v, choose_customer);
    return Verdict::Accepted;
  }
  const std::vector<std::string> buttons{"Correct", "Add", "Revert"};
  const int answer = source_.message ? frame::ask_message(source_.message, {v}, "", buttons)
                                     : frame::ask(std::string("Product code not defined!"), "", buttons);
  // Buttons count from 1. Correct writes nothing, so the typed value stays in the field to be
  // amended.
  switch (answer) {
    case 2: return add(record, v);
    case 3:
      record.replace(source_.field, record.oldValue(source_.field));
      return Verdict::Reverted;
    default: return Verdict::Refused;  // Correct, or the box closed
  }
}

LookupCombo::Verdict LookupCombo::add(table::WorkArea& record, const std::string& proposed) {
  const std::optional<std::string> created = define_ ? define_(source_, proposed) : std::nullopt;
  if (created && !trim(*created).empty()) {
    write(record, trim(*created));
    // The rebuild is forced because the file time counts whole seconds and could hide the new
    // code. It follows the write so that the list is checked against the new value.
    refreshitemlist(record, true);
    if (enable_save) enable_save();
    return Verdict::Added;
  }
  // Nothing was created, or no screen was given: the entry value returns and the caller sees a
  // refusal.
  write(record, entryvalue_);
  refreshitemlist(record, true);
  return Verdict::Refused;
}

CustomerMatch find_customer(table::WorkArea& custinfo, const std::string& value) {
  const std::string v = upper(trim(value));
  CustomerMatch m;
  if (v.empty()) return m;
  std::optional<uint32_t> by_name;
  std::set<uint32_t> prefixed;
  for (custinfo.goTop(); !custinfo.eof(); custinfo.skip()) {
    const std::string code = upper(trim(custinfo.field("CUSTCODE").asText()));
    const std::string name = upper(trim(custinfo.field("NAME").asText()));
    // An exact code ends the scan at once, while a name is only remembered, since a later record
    // may still have that code.
    if (code == v) {
      m.recno = custinfo.recno();
      return m;
    }
    if (name == v && !by_name) by_name = custinfo.recno();
    if (begins(code, v) || begins(name, v)) prefixed.insert(custinfo.recno());
  }
  // An exact name wins over any number of prefix matches. With no match at all, both results stay
  // empty.
  if (by_name) m.recno = by_name;
  else if (prefixed.size() == 1) m.recno = *prefixed.begin();
  else m.ambiguous.assign(prefixed.begin(), prefixed.end());
  return m;
}

bool copy_customer(table::WorkArea& custinfo, table::WorkArea& record) {
  static const std::pair<const char*, const char*> kFields[] = {
      {"NAME", "CUSTNAME"}, {"ADDRESS1", "CUSTADDR1"}, {"ADDRESS2", "CUSTADDR2"}, {"CITY", "CUSTCITY"},
      {"STATE", "CUSTSTATE"}, {"ZIP", "CUSTZIP"}, {"COUNTRY", "CUSTCNTRY"}, {"SHIPINSTRU", "CUSTINSTR"}};
  const std::string alias = upper(record.alias());
  // The name must stay first in `kFields`, because a count of 1 copies it alone for wrkorder.
  const size_t count = alias == "SCHEDULE" || alias == "KORDERS" ? std::size(kFields) : alias == "WRKORDER" ? 1 : 0;
  std::vector<std::pair<std::string, Value>> values;
  for (size_t i = 0; i < count; ++i)
    values.emplace_back(kFields[i].second, Value::text(trim(custinfo.field(kFields[i].first).asText())));
  if (!values.empty()) record.replace(values);
  return count > 0;
}

bool pick_customer(const std::string& datadir, table::WorkArea& record, const std::string& value,
                   const std::function<int(const std::vector<std::string>&)>& choose) {
  table::Session s;
  s.settings().deletedHidden = true;
  table::WorkArea& c = s.use(datadir + "custinfo.dbf", {.readOnly = true});
  CustomerMatch m = find_customer(c, value);
  if (!m.recno && !m.ambiguous.empty() && choose) {
    std::vector<std::string> names;
    for (uint32_t r : m.ambiguous) {
      c.go(r);
      names.push_back(trim(c.field("CUSTCODE").asText()) + " - " + trim(c.field("NAME").asText()));
    }
    const int k = choose(names);
    // An index outside the list, such as -1, leaves the customer unset, and nothing is copied.
    if (k >= 0 && k < static_cast<int>(names.size())) m.recno = m.ambiguous[k];
  }
  if (!m.recno) return false;
  // The search and the naming loop have moved the cursor, so it is set on the customer before
  // copying.
  c.go(*m.recno);
  return copy_customer(c, record);
}

const std::vector<StateRow>& state_rows() {
  // The stored codes stay those plants hold (NF, PQ); the names are the places' own.
  static const std::vector<StateRow> rows = {
      {"AL", "ALABAMA", "USA"}, {"AK", "ALASKA", "USA"}, {"AR", "ARKANSAS", "USA"}, {"AZ", "ARIZONA", "USA"},
      {"CA", "CALIFORNIA", "USA"}, {"CO", "COLORADO", "USA"}, {"CT", "CONNECTICUT", "USA"},
      {"DE", "DELAWARE", "USA"}, {"DC", "DISTRICT OF COLUMBIA", "USA"}, {"FL", "FLORIDA", "USA"},
      {"GA", "GEORGIA", "USA"}, {"HI", "HAWAII", "USA"}, {"ID", "IDAHO", "USA"}, {"IA", "IOWA", "USA"},
      {"IL", "ILLINOIS", "USA"}, {"IN", "INDIANA", "USA"}, {"KS", "KANSAS", "USA"}, {"KY", "KENTUCKY", "USA"},
      {"LA", "LOUISIANA", "USA"}, {"MA", "MASSACHUSETTS", "USA"}, {"MD", "MARYLAND", "USA"}, {"ME", "MAINE", "USA"},
      {"MI", "MICHIGAN", "USA"}, {"MN", "MINNESOTA", "USA"}, {"MO", "MISSOURI", "USA"},
      {"MS", "MISSISSIPPI", "USA"}, {"MT", "MONTANA", "USA"}, {"NC", "NORTH CAROLINA", "USA"},
      {"ND", "NORTH DAKOTA", "USA"}, {"NE", "NEBRASKA", "USA"}, {"NH", "NEW HAMPSHIRE", "USA"},
      {"NJ", "NEW JERSEY", "USA"}, {"NM", "NEW MEXICO", "USA"}, {"NV", "NEVADA", "USA"}, {"NY", "NEW YORK", "USA"},
      {"OH", "OHIO", "USA"}, {"OK", "OKLAHOMA", "USA"}, {"OR", "OREGON", "USA"}, {"PA", "PENNSYLVANIA", "USA"},
      {"RI", "RHODE ISLAND", "USA"}, {"SC", "SOUTH CAROLINA", "USA"}, {"SD", "SOUTH DAKOTA", "USA"},
      {"TN", "TENNESSEE", "USA"}, {"TX", "TEXAS", "USA"}, {"UT", "UTAH", "USA"}, {"VT", "VERMONT", "USA"},
      {"VA", "VIRGINIA", "USA"}, {"WA", "WASHINGTON", "USA"}, {"WI", "WISCONSIN", "USA"},
      {"WV", "WEST VIRGINIA", "USA"}, {"WY", "WYOMING", "USA"}, {"AB", "ALBERTA", "CAN"},
      {"BC", "BRITISH COLUMBIA", "CAN"}, {"MB", "MANITOBA", "CAN"}, {"NB", "NEW BRUNSWICK", "CAN"},
      {"NF", "NEWFOUNDLAND AND LABRADOR", "CAN"}, {"NS", "NOVA SCOTIA", "CAN"}, {"ON", "ONTARIO", "CAN"},
      {"PE", "PRINCE EDWARD ISLAND", "CAN"}, {"PQ", "QUEBEC", "CAN"}, {"SK", "SASKATCHEWAN", "CAN"}};
  return rows;
}

std::optional<std::vector<MachineChoice>> machine_choices(const std::string& datadir) {
  struct Unit {
    std::string desc, number, group;
  };
  // Machines are collected first, because the work group rows that precede them depend on which
  // groups they use.
  std::vector<Unit> units;
  std::set<std::string> used;
  try {
    table::Session s;
    s.settings().deletedHidden = true;
    table::WorkArea& poll = s.use(datadir + "poll.dbf", {.readOnly = true, .withoutIndex = true});
    std::set<std::tuple<std::string, double, std::string>> seen;
    for (poll.goTop(); !poll.eof(); poll.skip()) {
      const double m = poll.field("MACHINE").asNumber();
      if (!poll.field("ACTIVE").asLogical() || m <= 0) continue;
      const std::string desc = trim(poll.field("MACHDESC").asText());
      const std::string group = trim(poll.field("WRKGROUP").asText());
      // Only a repeat of description, number and group is dropped; a machine in two work groups
      // gets two rows.
      if (!seen.emplace(desc, m, group).second) continue;
      char number[8];
      // Machine 7 becomes "  7" and 12 becomes " 12".
      std::snprintf(number, sizeof number, "%3ld", std::lround(m));
      units.push_back({desc, number, group});
      if (!group.empty()) used.insert(group);
    }
    std::stable_sort(units.begin(), units.end(), [](const Unit& a, const Unit& b) { return a.desc < b.desc; });
    std::vector<MachineChoice> list{{"All Machines", "   ", "  ", "A"}};
    if (std::filesystem::exists(datadir + "wrkgroup.dbf")) {
      std::map<std::string, std::string> groups;
      table::WorkArea& w = s.use(datadir + "wrkgroup.dbf", {.readOnly = true, .withoutIndex = true});
      for (w.goTop(); !w.eof(); w.skip()) {
        const std::string code = trim(w.field("WRKGROUP").asText());
        if (used.count(code)) groups.try_emplace(code, trim(w.field("GR_DESC").asText()));
      }
      for (const auto& [code, desc] : groups) list.push_back({desc, code, "  ", "W"});
    }
    for (const Unit& u : units) list.push_back({u.desc, u.number, u.group, "M"});
    return list;
  } catch (const std::exception&) {
    // The session has closed by the time the message shows, and a partly built list is discarded.
    frame::ask_message(4322, {}, "stop", {"Ok"});
    return std::nullopt;
  }
}

}  // namespace vy::editors
