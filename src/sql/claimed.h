// The source rows a pull put into an import work table, kept with their work-table records by
// their keys in the data folder ("<work table>.sqlkeys") until the completion closes exactly
// those rows: a claimed row that never reached the work table, or that its import processor
// set aside, stays "P" for the next pull.
//
// A row's key is the value of every column that compares exactly (text, whole and decimal
// numbers, dates), the status column excepted; NULL matches only NULL. A decimal goes back as
// its text cast to the column's own precision, so no binary fraction gets in the way.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sql/odbc.h"

namespace vy::sql {

// The columns a source row is known by, as the catalog spells them, with their SQL types.
struct KeyColumns {
  std::vector<std::string> names;
  std::vector<int> types;
  std::vector<int> sizes, scales;  // of decimal columns: precision and scale
};
KeyColumns key_columns(const std::vector<ColumnInfo>& columns, const std::string& status);

using KeyValues = std::vector<std::optional<std::string>>;

// The key values of a fetched row (the columns of `rows` as fetched); nullopt when a key
// column is missing from the result.
std::optional<KeyValues> key_of(const KeyColumns& k, const Rows& rows, size_t row);

// "NAME 'value', ..." of the key values that are not empty, for the operator's log.
std::string key_text(const KeyColumns& k, const KeyValues& v);

// The conditions " AND col = ?" / " AND col IS NULL" that pick the row, and their values.
std::string key_conditions(const Dialect& d, const KeyColumns& k, const KeyValues& v, std::vector<Param>& params);

// A row that reached the work table: its record there and its key at the source.
struct ClaimedRow {
  uint32_t recno;
  KeyValues key;
};

class ClaimedRows {
 public:
  explicit ClaimedRows(std::string path);
  const KeyColumns& columns() const { return columns_; }
  const std::vector<ClaimedRow>& rows() const { return rows_; }
  // Starts a new list over these columns.
  void reset(const KeyColumns& k);
  void add(uint32_t recno, KeyValues v) { rows_.push_back({recno, std::move(v)}); }
  // Leaves out the rows of these work-table records.
  void drop(const std::set<uint32_t>& recnos);
  // Written whole (a new file renamed over the old); 0 or the errno of the failure.
  int save() const;
  void remove();

 private:
  std::string path_;
  KeyColumns columns_;
  std::vector<ClaimedRow> rows_;
};

}  // namespace vy::sql
