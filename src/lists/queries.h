// The query dialogue behind the controllers' query menu. A picked menu item (id below 1000)
// builds a result list from the shared tables into `querylst` and sends it to the
// controller's result list; the rows the operator chooses (ids 1000 up, one record each)
// are marked, and the last of a choice hands them to the list type's processor, which
// builds the next list or acts on them.
//
// `querylst` is shared by every comm group's engine: a controller's rows are told apart by
// machine, opened shared, and dropped by marking them deleted (the nightly pack removes
// them). Each row keeps, besides the values it shows, the keys of the rows it stands for
// (`rowkeys`), so a choice acts on those rows and never on text matched again.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/table/query.h"

namespace vy::link {
class vycomm;
}

namespace vy::lists {

// The field catalogue: the columns a result list may show.
struct QueryField {
  std::string_view caption, field, table;
  int width = 0;  // 0: the field's own width, or the caption's when longer
};
const std::vector<QueryField>& availfields();
const QueryField* catalogue_field(std::string_view name);

// The names of a field list (":" first, every name followed by ":"; one without is not
// read), in upper case.
std::vector<std::string> field_names(std::string_view fields);

// One row of `querylst`.
struct QueryRow {
  double machine = 0, id = 0;
  std::string listtype;
  double nextlist = 0;
  std::string nexttype, selstring, valstring, text, statusfilt, passalong, keyvalue;
  std::string rowkeys;  // the keys of the rows it stands for, one a line
  bool selected = false;
};

// The keys a row stands for, in order; adding a key the row holds already changes nothing.
std::vector<std::string> row_keys(const QueryRow& row);
void add_row_key(QueryRow& row, const std::string& key);

// What a menu item or a chosen row hands a processor. `statusfilt` and `fields` come with
// ":" in front.
struct QueryItem {
  double id = 0;
  std::string text, listtype;
  double nextlist = 0;
  std::string nexttype, statusfilt, fields, value, keyvalue;
};

// The menu item `id` of `querymnu` (its list type in upper case); none without such a row.
std::optional<QueryItem> menu_item(link::vycomm& engine, double id);

// The controller's rows in id order; its rows marked deleted.
std::vector<QueryRow> query_rows(link::vycomm& engine, double machine);
void delete_query_rows(link::vycomm& engine, double machine);
// Appends the rows; false (nothing written) when a value text does not fit `valstring`.
bool write_query_rows(link::vycomm& engine, const std::vector<QueryRow>& rows);
// Replaces the value texts of the controller's rows by id.
void replace_valstrings(link::vycomm& engine, double machine, const std::map<double, std::string>& texts);

// The query a processor runs over its source, `from` with the joined `machine_alias` (the
// controller's product-code rows) and `material_alias` (the materials, joined only when a
// column needs them). The key is the machine number; it, the statuses of the filter and
// the controller's current material and product code are bound values. One column per
// field of the list it knows (result names as the field names), sorted by the list's
// columns without the footage; `group` names the columns a grouped list combines rows on.
struct QueryStatement {
  table::Query query;
  std::vector<std::string> group;
};
struct QuerySources {
  std::string from, machine_alias, material_alias;
};
QueryStatement create_query_statement(link::vycomm& engine, double key, std::string_view statusfilt,
                                      std::string_view fields, std::string_view listtype,
                                      const QuerySources& sources, bool no_grouping = false);

// Sends the controller's rows of `querylst` to its result list; `table` names the table
// whose structure gives the columns' types and widths (else the catalogue's). True when a
// problem stopped it (warned on the controller and in the message list).
bool send_query_list(link::vycomm& engine, double machine, const std::string& text, const std::string& table = {});

// The record handler's two calls. A menu item: false when `querymnu` has no such id. A
// chosen row: false when the controller has no row of that id; `complete` on the last row
// of the choice hands the chosen rows to the processor.
bool process_query_item(link::vycomm& engine, double id, double machine);
bool process_query_row(link::vycomm& engine, double id, double machine, bool complete);

}  // namespace vy::lists
