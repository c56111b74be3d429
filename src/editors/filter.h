// The values a filter of a report or query screen admits, without the dialog: the distinct
// values of one field of a table (with descriptions from the field's lookup table), and the
// filter text ":A:B:" the dialog hands back and is given again.
//
// A value holding a quote or a colon can never be part of a filter: the colon separates the
// values, and the quotes would end the caller's literal.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/expr/value.h"
#include "platform/table/dbf.h"

namespace vy::editors {

constexpr size_t kMaxCriteriaLength = 8192;

struct FilterEntry {
  std::string value, desc;
  friend bool operator==(const FilterEntry&, const FilterEntry&) = default;
};

// The lookup table that describes a field's values (by the field's name; GROUP of the table
// SCRAPSUM is a scrap group), or none.
struct FilterLookup {
  const char* table;
  const char* code;
  const char* desc;
};
std::optional<FilterLookup> filter_lookup(const std::string& field, const std::string& alias);

// A value as the list shows it: text unchanged, a number in the field's width and decimals
// with leading zeros (N(3) 5 -> "005"), a date as mm/dd/yyyy; other types give none.
std::optional<std::string> filter_entry_text(const Value& v, const table::FieldDef& f);

struct FilterQuery {
  std::string table;   // the table's file
  std::string alias;   // its alias (picks the lookup of GROUP)
  std::string field;
  bool existing = false;  // only rows whose CURFILTR is true
  bool blanks = false;    // blank, zero and empty-date values too
  std::string datadir;    // where the lookup tables lie
  bool hvac = false;      // the duct build: VE has fixed descriptions
};
// The distinct values, ascending (dates newest first), with their descriptions.
std::vector<FilterEntry> filter_values(const FilterQuery& q);

// The lists' two columns of a field with descriptions, in pixels: the value column (the
// code's width in the lookup table, or the field's own for the fixed descriptions, times 10
// plus 15 in the available list and plus 30 in the selected list) and the description column
// (the longest description times 10 plus 5). None when the field has no descriptions.
struct FilterColumns {
  int available = 0, selected = 0, desc = 0;
  friend bool operator==(const FilterColumns&, const FilterColumns&) = default;
};
std::optional<FilterColumns> filter_columns(const FilterQuery& q);

// The values of a filter text (":A:B:" -> A, B); "" gives none.
std::vector<std::string> parse_filter(const std::string& filter);
// The filter text of the chosen values in their order, trimmed, empty ones left out; "" when
// none is left.
std::string build_filter(const std::vector<std::string>& values);
// A value may go into a filter: no quote of any kind, no colon.
bool filter_allowed(const std::string& value);

}  // namespace vy::editors
