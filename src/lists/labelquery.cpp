/*
 * Builds two kinds of result list from the plant tables and carries out what a controller chooses
 * from them. Both the first request and the later choice select the source rows afresh; the
 * request groups them by displayed text and sends them, while the choice keeps only the fresh rows
 * whose keys the chosen rows carry. A source that has left the tables in the meantime is therefore
 * dropped without a message. The key is the only link between the two steps, so its parts and
 * their order must match the code that later takes it apart.
 */
#include "lists/labelquery.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "frame/tables.h"
#include "link/vycomm.h"
#include "lists/orderquery.h"
#include "machinedata/axis.h"
#include "machinedata/setups.h"
#include "machinedata/tools.h"
#include "orders/activity.h"
#include "platform/expr/format.h"
#include "platform/text/text.h"
#include "production/addins.h"

namespace vy::lists {

namespace {

constexpr int kNotSent = 10260, kNoLibraries = 10265, kUpdated = 10266;
constexpr const char* kNoAddins = "There add-ins required for label reprints do not exist!\rNo query results will be sent!";
constexpr const char* kNoLabels =
    "There are NO labels for this machine in the requested query list!\rNo query results will be sent!";

// One source row of a result list: its listed values, and the key a choice finds it by.
struct Source {
  // Values stand in the order of the listed columns; {"A1", "2"} gives the text "A1:2:", which
  // decides whether two sources share a row.
  std::vector<std::string> values;
  std::string key;
  std::string text() const {
    std::string out;
    for (const std::string& v : values) out += v + ":";
    return out;
  }
};

void warn(link::vycomm& e, double machine, const frame::Message& message, const std::vector<std::string>& params = {}) {
  e.display_message("Warning", true, true, machine, message, params);
}

std::string without_colon(const std::string& statusfilt) {
  return statusfilt.starts_with(":") ? statusfilt.substr(1) : statusfilt;
}

// The rows combined by value text, sorted by it, as the controller's result list; false
// (warned) when they do not fit `querylst`.
bool send_grouped(link::vycomm& e, double machine, const QueryItem& item, std::vector<Source> rows) {
  // Sorting comes before numbering, so ids rise from 1001 in display order; sources with equal
  // values keep their table order.
  std::stable_sort(rows.begin(), rows.end(), [](const Source& a, const Source& b) { return a.values < b.values; });
  std::vector<QueryRow> out;
  std::map<std::string, size_t> at;
  for (const Source& s : rows) {
    // The map holds each text's position in `out`. Sorted texts A, A, B give row 1001 with the
    // keys of both A sources and row 1002 for B; for the second A the emplace changes nothing and
    // returns the first position.
    auto [it, fresh] = at.emplace(s.text(), out.size());
    if (fresh)
      out.push_back({.machine = machine, .id = 1001.0 + static_cast<double>(out.size()), .listtype = item.listtype,
                     .nextlist = item.nextlist, .selstring = item.fields.substr(item.fields.starts_with(":") ? 1 : 0),
                     .valstring = s.text(), .text = item.text, .statusfilt = item.statusfilt});
    // Added for repeated texts too, since choosing the row must reach every source merged into it.
    add_row_key(out[it->second], s.key);
  }
  // The list is announced to the controller only after its rows have been written.
  if (!write_query_rows(e, out)) {
    warn(e, machine, kNotSent, {text::trim(item.text)});
    return false;
  }
  send_query_list(e, machine, item.text);
  return true;
}

// The keys of the chosen rows' sources, in list order, each once.
std::vector<std::string> chosen_keys(const std::vector<QueryRow>& chosen) {
  // A linear search instead of a set keeps the keys in list order.
  std::vector<std::string> out;
  for (const QueryRow& r : chosen)
    for (const std::string& k : row_keys(r))
      if (std::find(out.begin(), out.end(), k) == out.end()) out.push_back(k);
  return out;
}

// The sources of a fresh selection that a chosen row stands for, in the order of the
// selection, each once.
std::vector<Source> still_chosen(std::vector<Source> rows, const std::vector<QueryRow>& chosen) {
  const std::vector<std::string> keys = chosen_keys(chosen);
  // The same sort as in `send_grouped`, so the choices are carried out in the order the list
  // showed them.
  std::stable_sort(rows.begin(), rows.end(), [](const Source& a, const Source& b) { return a.values < b.values; });
  std::set<std::string> seen;
  std::erase_if(rows, [&](const Source& s) {
    // A key enters `seen` only if it was chosen; its second source is then erased, so two orders
    // of one product code with the same libraries lead to one download.
    return std::find(keys.begin(), keys.end(), s.key) == keys.end() || !seen.insert(s.key).second;
  });
  return rows;
}

int width_of(table::WorkArea& a, int at) { return a.table().layout().fields[static_cast<size_t>(at)].def.width; }

// ---- Label query ----

// A column of a label list: a text as stored, "$" and ":" blanked; a date as the
// controllers read it; another value as its text.
std::string label_value(table::WorkArea& a, int at) {
  const table::FieldDef& def = a.table().layout().fields[static_cast<size_t>(at)].def;
  const Value v = a.field(at);
  if (def.type == 'C') return order_value("", v, def.width);
  // An empty date becomes eight blanks, not an empty text.
  if (def.type == 'D' || def.type == 'T') return v.isNull() || v.asDate().empty() ? std::string(8, ' ') : expr::dateText(v.asDate());
  return order_value("", Value::text(expr::valueText(v)), 0);
}

// The machine's labels that may be printed again, keyed by bundle code and order.
std::vector<Source> labels(link::vycomm& e, double machine, const std::string& fields) {
  std::vector<Source> out;
  // A plant without this table simply has no labels to offer, so the result is empty rather than
  // an error.
  if (!std::filesystem::exists(e.program.datadir + "labelreprnt.dbf")) return out;
  frame::TableUse t(e.program, e.session, "labelreprnt");
  if (!t.ok()) return out;
  table::WorkArea& a = t.area();
  // Column positions are looked up once before the scan. A listed name the table lacks is left
  // out, which also leaves it out of the value text.
  std::vector<int> columns;
  for (const std::string& n : field_names(fields))
    if (const int at = a.table().fieldIndex(text::lower(n)); at >= 0) columns.push_back(at);
  for (a.goTop(); !a.eof(); a.skip()) {
    if (a.isDeleted() || a.field("machine").asNumber() != machine || text::trim(a.field("itemtypes").asText()) == "P")
      continue;
    Source s;
    for (int at : columns) s.values.push_back(label_value(a, at));
    // The bundle code must stay first and is not trimmed: `process_label_query` cuts the key at
    // the first tab and passes that part to the add-in.
    s.key = a.field("bndlecde").asText() + "\t" + text::rtrim(a.field("order").asText()) + "\t" +
            text::rtrim(a.field("material").asText()) + "\t" + text::rtrim(a.field("pcode").asText());
    out.push_back(std::move(s));
  }
  return out;
}

// ---- Setup query ----

struct Libraries {
  std::string pcode, setuplib, toollib, axislib;
};

// Reverses the key built in `product_codes`. Empty parts keep their place: "A", "S1", nothing and
// "X" between tabs give no tool library and axis library X.
Libraries libraries_of(const std::string& key) {
  std::istringstream parts(key);
  Libraries l;
  std::getline(parts, l.pcode, '\t');
  std::getline(parts, l.setuplib, '\t');
  std::getline(parts, l.toollib, '\t');
  std::getline(parts, l.axislib, '\t');
  return l;
}

// The product-code rows of the controller's orders in it (MACHINE, not held, not parts
// only) that name at least one library, keyed by product code and libraries.
std::vector<Source> product_codes(link::vycomm& e, double machine, const std::string& fields) {
  struct Length {
    std::string pcode, desc;
    double length = 0;
    Libraries libs;
  };
  std::vector<Length> lengths;
  {
    // The enclosing block ends the use of these two tables before `schedule` is opened.
    frame::TableUse pcodes(e.program, e.session, "machine");
    frame::TableUse by_length(e.program, e.session, "pcdelnth", std::string("machid"));
    if (!pcodes.ok() || !by_length.ok()) return {};
    for (pcodes->goTop(); !pcodes->eof(); pcodes->skip()) {
      if (pcodes->isDeleted() || pcodes->field("machine").asNumber() != machine) continue;
      const double machid = pcodes->field("machid").asNumber();
      // The index keeps the rows of one `machid` together, so the walk stops at the first other
      // value or at the end of the table.
      for (by_length->seek(Value::number(machid)); !by_length->eof() && by_length->field("machid").asNumber() == machid;
           by_length->skip()) {
        Length l{pcodes->field("pcode").asText(), pcodes->field("desc").asText(), by_length->field("length").asNumber()};
        l.libs = {text::rtrim(l.pcode), text::trim(by_length->field("setuplib").asText()),
                  text::trim(by_length->field("toollib").asText()), text::trim(by_length->field("axislib").asText())};
        // A length that names no library has nothing to download and is never listed.
        if (!l.libs.setuplib.empty() || !l.libs.toollib.empty() || !l.libs.axislib.empty()) lengths.push_back(l);
      }
    }
  }
  frame::TableUse schedule(e.program, e.session, "schedule");
  if (!schedule.ok()) return {};
  table::WorkArea& s = schedule.area();
  const int pcode_width = width_of(s, s.table().fieldIndex("pcode"));
  const std::vector<std::string> names = field_names(fields);
  std::vector<Source> out;
  for (s.goTop(); !s.eof(); s.skip()) {
    if (s.isDeleted() || s.field("machine").asNumber() != machine || text::trim(s.field("status").asText()) != "MACHINE" ||
        s.field("hold").asLogical() || text::trim(s.field("itemtypes").asText()) == "P")
      continue;
    const std::string pcode = text::rtrim(s.field("pcode").asText());
    for (const Length& l : lengths) {
      if (text::rtrim(l.pcode) != pcode) continue;
      Source src;
      // Values follow the order of the requested columns; a name other than these three adds
      // nothing.
      for (const std::string& n : names) {
        if (n == "PCODE") src.values.push_back(order_value(n, s.field("pcode"), pcode_width));
        else if (n == "DESC") src.values.push_back(order_value(n, Value::text(l.desc), static_cast<int>(l.desc.size())));
        else if (n == "LENGTH") src.values.push_back(fixed_value(l.length, 9, 3));
      }
      // The length is not part of the key: two lengths with the same libraries show as separate
      // rows, but choosing both downloads the libraries once.
      src.key = l.libs.pcode + "\t" + l.libs.setuplib + "\t" + l.libs.toollib + "\t" + l.libs.axislib;
      out.push_back(std::move(src));
    }
  }
  return out;
}

// The axis area exists on a multi-axis model ("X" after its fifth character; here without
// the "Vy230" alternative) from level 3.08.
bool has_axis_area(link::vycomm& e, double machine) {
  frame::TableUse poll(e.program, e.session, "poll", std::string("machine"));
  // A machine without a `poll` row counts as having no axis area.
  if (!poll.ok() || !poll->seek(Value::number(machine))) return false;
  const std::string model = text::upper(poll->field("model").asText());
  return poll->field("uart_ver").asNumber() >= 3.08 && model.size() > 5 && model.find('X', 5) != std::string::npos;
}

// Downloads the named libraries of one product code; true when none was refused.
bool download(link::vycomm& e, double machine, const Libraries& l) {
  bool good = true;
  // The result text of a refused update is itself the warning shown.
  const auto judge = [&](const std::string& result, bool accepted) {
    if (accepted) return;
    warn(e, machine, result);
    good = false;
  };
  if (!l.setuplib.empty()) {
    const std::string r = machinedata::update_setups(e, machine, l.setuplib, true);
    judge(r, r.starts_with("T"));
  }
  if (!l.toollib.empty()) {
    const std::string r = machinedata::update_tools(e, machine, l.toollib);
    // Stricter than the other two: the trimmed result must be exactly "T", so a "T" followed by
    // more text counts as a refusal here but as success for setups and axes.
    judge(r, text::trim(r) == "T");
  }
  // On a controller without the axis area the library is passed over silently and `good` stays as
  // it was.
  if (!l.axislib.empty() && has_axis_area(e, machine)) {
    const std::string r = machinedata::update_axis(e, machine, l.axislib);
    judge(r, r.starts_with("T"));
  }
  return good;
}

}  // namespace

void process_label_query(link::vycomm& e, double machine, const QueryItem& item, const std::vector<QueryRow>* chosen) {
  // Both the request and the choice need the reprint switch and an add-in name; without them no
  // list is built.
  if (!e.printwhendone || text::trim(e.reprintdonefile).empty()) return warn(e, machine, kNoAddins);
  if (!chosen) {
    std::vector<Source> rows = labels(e, machine, item.fields);
    if (rows.empty()) return warn(e, machine, kNoLabels);
    send_grouped(e, machine, item, std::move(rows));
    return;
  }
  // A choice ends silently if the add-in cannot be located, before any label is read.
  if (production::addin_path(e.program.datadir, e.program.progdir, e.reprintdonefile).empty()) return;
  std::vector<Source> rows = labels(e, machine, item.fields);
  if (rows.empty()) return warn(e, machine, kNoLabels);
  // Lives until the function returns, so it spans all the add-in runs below.
  const orders::ShownActivity shown(e, "Printing Add-in Bundle Label");
  for (const Source& s : still_chosen(std::move(rows), *chosen))
    production::run_print_addin(e, e.reprintdonefile, {expr::numberText(machine), s.key.substr(0, s.key.find('\t'))});
}

void process_setup_query(link::vycomm& e, double machine, const QueryItem& item, const std::vector<QueryRow>* chosen) {
  // Selected before the two cases part, so a choice made after the last suitable order has gone
  // gets the same warning as an empty request.
  std::vector<Source> rows = product_codes(e, machine, item.fields);
  if (rows.empty()) return warn(e, machine, kNoLibraries, {without_colon(item.statusfilt)});
  if (!chosen) {
    send_grouped(e, machine, item, std::move(rows));
    return;
  }
  for (const Source& s : still_chosen(std::move(rows), *chosen)) {
    const Libraries l = libraries_of(s.key);
    // The success message names the product code and appears only if no library was refused;
    // otherwise the warnings from `download` stand alone.
    if (download(e, machine, l)) e.display_message("Message", true, true, machine, kUpdated, {l.pcode});
  }
}

}  // namespace vy::lists
