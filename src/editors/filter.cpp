/*
 * Turns one table field into a list of choices and converts between chosen values and the filter
 * text. filter_values collects the field's values from the visible rows, sorts them, drops
 * duplicates and joins each to a description through a shared match key. filter_columns takes its
 * descriptions from the same sources and measures them for the column widths. Both open read-only
 * work areas in a session of their own, so they move no record pointer of the caller. parse_filter
 * and build_filter work on text alone; filter_allowed is the test a value must pass before
 * build_filter gets it.
 */
#include "editors/filter.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

#include "platform/table/session.h"
#include "platform/text/text.h"

namespace vy::editors {

using text::trim;
using text::upper;

std::optional<FilterLookup> filter_lookup(const std::string& field, const std::string& alias) {
  // The first match wins, so the GROUP row tied to SCRAPSUM must stand before the general GROUP
  // row. GROUP with alias "scrapsum" gives the scrgroup table, with any other alias the group
  // table.
  static const struct {
    const char* field;
    const char* alias;  // "" any table
    FilterLookup lookup;
  } kLookups[] = {{"PCODE", "", {"machine", "PCODE", "DESC"}},
                  {"SCRCODE", "", {"scrcode", "SCRCODE", "SCRDESC"}},
                  {"SCRGROUP", "", {"scrgroup", "GROUP", "GR_DESC"}},
                  {"GROUP", "SCRAPSUM", {"scrgroup", "GROUP", "GR_DESC"}},
                  {"EMPLOY_ID", "", {"employee", "EMPLOY_ID", "NAME"}},
                  {"WRKGROUP", "", {"wrkgroup", "WRKGROUP", "GR_DESC"}},
                  {"DEL_CODE", "", {"delay", "DEL_CODE", "DEL_REASON"}},
                  {"GROUP", "", {"group", "GROUP", "GR_DESC"}}};
  const std::string f = upper(trim(field)), a = upper(trim(alias));
  for (const auto& l : kLookups)
    if (f == l.field && (!*l.alias || a == l.alias)) return l.lookup;
  return std::nullopt;
}

std::optional<std::string> filter_entry_text(const Value& v, const table::FieldDef& f) {
  switch (f.type) {
    case 'C':
    case 'V': return v.asText();
    case 'N':
    case 'F':
    case 'I':
    case 'B':
    case 'Y': {
      char buf[64];
      // The number is right-aligned in the field's width, and the loop below turns just the
      // leading blanks into zeros: 1.5 in N(6,2) is printed as "  1.50" and becomes "001.50".
      std::snprintf(buf, sizeof buf, "%*.*f", f.width, f.decimals, v.asNumber());
      std::string s = buf;
      for (char& c : s) {
        if (c != ' ') break;
        c = '0';
      }
      return s;
    }
    case 'D': {
      // An empty date gives an empty text, not nullopt, because filter_values drops what has no
      // text and a wanted blank entry would be lost.
      if (v.isEmpty()) return std::string();
      int y = 0, m = 0, d = 0;
      v.asDate().toYmd(y, m, d);
      char buf[16];
      std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", m, d, y);
      return std::string(buf);
    }
    default: return std::nullopt;
  }
}

namespace {

// A value's key for matching with the lookup table: numbers by value, texts trimmed.
std::string match_key(const Value& v) {
  // to_string writes six decimals whatever the field's own format, so 5 from N(3) and 5 from
  // N(5,1) both become "5.000000" and match.
  if (v.isNumeric()) return std::to_string(v.asNumber());
  return upper(trim(v.asText()));
}

bool fixed_descriptions(const FilterQuery& q) { return q.hvac && upper(q.field) == "VE"; }

std::map<std::string, std::string> descriptions(const FilterQuery& q) {
  std::map<std::string, std::string> out;
  if (fixed_descriptions(q)) return {{"N", "None"}, {"L", "Low"}, {"H", "High"}, {"S", "Special"}};
  const std::optional<FilterLookup> l = filter_lookup(q.field, q.alias);
  const std::string path = q.datadir + (l ? l->table : "") + ".dbf";
  if (!l || !std::filesystem::exists(path)) return out;
  table::Session s;
  s.settings().deletedHidden = true;
  table::WorkArea& a = s.use(path, {.alias = "FIELDDESC", .readOnly = true, .withoutIndex = true});
  // try_emplace keeps the first description when a code occurs in more than one row.
  for (a.goTop(); !a.eof(); a.skip()) out.try_emplace(match_key(a.field(l->code)), trim(a.field(l->desc).asText()));
  return out;
}

}  // namespace

std::vector<FilterEntry> filter_values(const FilterQuery& q) {
  table::Session s;
  s.settings().deletedHidden = true;
  table::WorkArea& a = s.use(q.table, {.alias = "FILTERSRC", .readOnly = true, .withoutIndex = true});
  // The field's definition decides both the sort order and, later, the width and decimals of the
  // shown text.
  table::FieldDef def;
  for (const table::FieldDef& f : a.table().fields())
    if (f.name == upper(q.field)) def = f;
  std::vector<Value> values;
  for (a.goTop(); !a.eof(); a.skip()) {
    // CURFILTR is read only when `existing` is set, so other queries do not depend on that field.
    if (q.existing && !a.field("CURFILTR").asLogical()) continue;
    Value v = a.field(q.field);
    if (!q.blanks && v.isEmpty()) continue;
    values.push_back(std::move(v));
  }
  auto less = [&](const Value& x, const Value& y) {
    if (def.type == 'D') return x.asDate().jd > y.asDate().jd;  // newest first
    if (x.isNumeric()) return x.asNumber() < y.asNumber();
    return x.asText() < y.asText();
  };
  std::sort(values.begin(), values.end(), less);
  // unique compares neighbours only, so it relies on the sort above, and it takes two values as
  // equal when neither sorts before the other. Texts differing in case stay separate entries,
  // though match_key gives them the same description.
  values.erase(std::unique(values.begin(), values.end(),
                           [&](const Value& x, const Value& y) { return !less(x, y) && !less(y, x); }),
               values.end());
  const std::map<std::string, std::string> desc = descriptions(q);
  std::vector<FilterEntry> out;
  for (const Value& v : values) {
    const std::optional<std::string> shown = filter_entry_text(v, def);
    if (!shown) continue;
    const auto d = desc.find(match_key(v));
    out.push_back({*shown, d == desc.end() ? std::string() : d->second});
  }
  return out;
}

std::optional<FilterColumns> filter_columns(const FilterQuery& q) {
  auto width_of = [](table::WorkArea& a, const std::string& field) {
    for (const table::FieldDef& f : a.table().fields())
      if (f.name == upper(field)) return static_cast<int>(f.width);
    return 0;
  };
  // A code width of 3 and a longest description of 10 give 45, 60 and 105 pixels.
  auto columns = [](int width, size_t longest) {
    return FilterColumns{width * 10 + 15, width * 10 + 30, static_cast<int>(longest) * 10 + 5};
  };
  table::Session s;
  s.settings().deletedHidden = true;
  // The fixed descriptions have no lookup table, so the code width comes from the queried table
  // itself. The longest text is "Special", 7 characters, which makes the description column 75.
  if (fixed_descriptions(q)) {
    size_t longest = 0;
    for (const auto& [code, desc] : descriptions(q)) longest = std::max(longest, desc.size());
    table::WorkArea& a = s.use(q.table, {.alias = "FILTERSRC", .readOnly = true, .withoutIndex = true});
    return columns(width_of(a, q.field), longest);
  }
  const std::optional<FilterLookup> l = filter_lookup(q.field, q.alias);
  const std::string path = q.datadir + (l ? l->table : "") + ".dbf";
  if (!l || !std::filesystem::exists(path)) return std::nullopt;
  table::WorkArea& a = s.use(path, {.alias = "FIELDDESC", .readOnly = true, .withoutIndex = true});
  size_t longest = 0;
  for (a.goTop(); !a.eof(); a.skip()) longest = std::max(longest, trim(a.field(l->desc).asText()).size());
  return columns(width_of(a, l->code), longest);
}

std::vector<std::string> parse_filter(const std::string& filter) {
  std::vector<std::string> out;
  if (filter.empty()) return out;
  // The leading colon is optional. Each value ends at its colon, so text after the last colon is
  // not returned, and two colons in a row give an empty value.
  size_t start = filter[0] == ':' ? 1 : 0;
  for (size_t colon; (colon = filter.find(':', start)) != std::string::npos; start = colon + 1)
    out.push_back(filter.substr(start, colon - start));
  return out;
}

std::string build_filter(const std::vector<std::string>& values) {
  std::string out;
  // The values " A ", "" and "B" build "A:B:", and the return adds the leading colon; with nothing
  // left the result stays empty, not a lone ":". Colons inside a value are not checked here: "A:B"
  // would be read back as two values.
  for (const std::string& v : values)
    if (const std::string t = trim(v); !t.empty()) out += t + ":";
  return out.empty() ? out : ":" + out;
}

bool filter_allowed(const std::string& value) { return value.find_first_of("'\"`:") == std::string::npos; }

}  // namespace vy::editors
