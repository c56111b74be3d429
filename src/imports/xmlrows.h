// The rows an XML import file gives the seven import tables, and their merge.
//
// Each record of the file writes its rows into temporary tables (one per import table), which
// are carried into the import rows at the record's end: a temporary row replaces the import
// row with its key, or is added after the others; the punches of a part replace that part's
// punches as a whole. Both kinds of table live in memory with an index on their key, so a file
// of n records is merged in time linear in n; `write` appends the import rows to the work
// tables once the files of a run are read.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/table/session.h"

namespace vy::imports {

// One row by lower-case field name; a field not given is blank.
using XmlRow = std::map<std::string, Value>;

enum class XmlTable { Ord, Bnd, Matl, Pcode, Part, Cust, Coil };
inline constexpr int kXmlTables = 7;

class XmlRows {
 public:
  // The fields of each import table (`imp_ord`, `bundlein`, `imp_matl`, `imppcode`, `xmp_part`,
  // `imp_cust`, `coilin`), in the order of XmlTable.
  explicit XmlRows(std::vector<std::vector<table::FieldDef>> fields);

  // The value as its field keeps it: a text cut to the field's width.
  Value fit(XmlTable t, const std::string& field, Value v) const;
  void set(XmlTable t, XmlRow& row, const std::string& field, Value v) const { row[field] = fit(t, field, std::move(v)); }

  // The temporary tables of a file's sections exist from its check to its end.
  void create(XmlTable t) { temp_[idx(t)].exists = true; }
  void drop_temporary();
  void empty(XmlTable t);
  // The temporary row with the key of `key_row` (its key fields set), appended when missing.
  XmlRow& find_or_append(XmlTable t, const XmlRow& key_row, bool& appended);
  void append(XmlTable t, XmlRow row);
  // A punch, unless the same punch is there.
  void append_punch(XmlRow row);

  // A row as a plant's converter gave it, after the import rows (no merge: its rows stand as
  // they come).
  void take(XmlTable t, XmlRow row);

  // `mergetempdata`: every temporary table that exists into its import rows.
  void merge();

  bool any() const;
  size_t count(XmlTable t) const;
  // The import rows, in their order.
  std::vector<const XmlRow*> rows(XmlTable t) const;
  // Appends the import rows of `t` to the area.
  void write(XmlTable t, table::WorkArea& area) const;
  // The same in steps: from the import row `next` on until the deadline; true once all are.
  bool write(XmlTable t, table::WorkArea& area, size_t& next, std::chrono::steady_clock::time_point deadline) const;

 private:
  static int idx(XmlTable t) { return static_cast<int>(t); }
  std::string key_of(XmlTable t, const XmlRow& row) const;

  struct Temp {
    bool exists = false, dirty = false;
    std::vector<XmlRow> rows;
    std::unordered_map<std::string, size_t> at;
    std::unordered_set<std::string> punches;
  };
  struct Import {
    std::vector<XmlRow> rows;
    std::vector<bool> gone;  // parts whose punches a later record replaced
    std::unordered_map<std::string, size_t> at;
    std::unordered_map<std::string, std::vector<size_t>> of_part;
    size_t live = 0;
  };
  std::vector<std::map<std::string, table::FieldDef>> fields_;
  Temp temp_[kXmlTables];
  Import import_[kXmlTables];
};

}  // namespace vy::imports
