// The frame's table access helpers: open a table for a routine and give it back as found,
// lock rows and tables with short retries, find a table open here or in another session, blank
// and test the current row, and check or repair numbers that overflowed their fields.
//
// The suite's rule: a routine opens what it needs, closes only what it opened, and leaves the
// selection, order, filter and record of tables it found open as it found them. `TableUse` is
// that rule as one scope; `OpenTbl` / `CloseTbl` are the pair it is made of.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "frame/program.h"
#include "platform/table/session.h"

namespace vy::frame {

// Opens `name` (".dbf" added when it has no ".", in the data folder) unless an area of that
// alias is open, and selects it. A passed order or filter is set and the previous one handed
// back in the same variable. A missing file shows message 706 and gives false, touching
// nothing. Result: the table was already open.
bool OpenTbl(Program& program, table::Session& session, const std::string& name,
             std::string* order = nullptr, std::string* filter = nullptr);
// Was open: selects it and puts back the order and filter passed ("" = none; not passed =
// left as they are); false when it is no longer open. Not open before: closes it.
bool CloseTbl(table::Session& session, const std::string& name, bool was_open,
              const std::string* order = nullptr, const std::string* filter = nullptr);

// A table for the life of a scope: opened and selected (with the order and filter asked for)
// on entry; on exit closed when it was not open, else its order, filter and record put back;
// and the area the caller had selected is selected again.
class TableUse {
 public:
  TableUse(Program& program, table::Session& session, std::string name,
           std::optional<std::string> order = std::nullopt, std::optional<std::string> filter = std::nullopt);
  ~TableUse();
  TableUse(const TableUse&) = delete;
  TableUse& operator=(const TableUse&) = delete;

  bool ok() const { return area_ != nullptr; }  // false: the file is missing (706 shown)
  bool was_open() const { return was_open_; }
  table::WorkArea& area() { return *area_; }
  table::WorkArea* operator->() { return area_; }

 private:
  table::Session& session_;
  std::string name_;
  table::WorkArea* area_ = nullptr;
  int caller_area_ = 0;  // 0: none was selected
  bool was_open_ = false;
  std::optional<std::string> order_, filter_;
  uint32_t recno_ = 0;
  bool eof_ = true;
};

// Rows sharing the current row's `order`, `material` and `pcode`, as the filter lets them be
// seen; the record pointer is put back.
int RecCnt(table::Session& session);

// Opens `file` exclusively (once more without its index when that is missing, 1707); without
// a file, reopens the selected table exclusively after locking it, keeping its order, filter
// and record (not while it holds buffered edits). Never throws.
bool excl_open(table::Session& session, const std::string& file = {});
// A table of the same file stem (any case, any folder) is open in the session.
bool isused(table::Session& session, const std::string& name);
// Unless `mtableok` is set, looks in sessions 1 .. current-1 for an open table whose path
// contains `name` (any case), selects it in its session and sets `mtableok`.
void whereopen(Program& program, std::span<table::Session* const> sessions, size_t current,
               const std::string& name);

// Locks the current row (3 tries 50 ms apart, 100 for USERTBL) or the whole table (`attempts`);
// message 712 naming the alias unless quiet. An empty alias is the selected table.
bool rlocker(Program& program, table::Session& session, const std::string& alias = {}, bool quiet = false);
bool flocker(Program& program, table::Session& session, const std::string& alias = {}, bool quiet = false,
             int attempts = 3);

void blankcurrentrecord(table::Session& session);
bool currentrecordblank(table::Session& session);

// One row of the change-discrepancy list the save and revert dialog shows: a field (or, in the
// list's last row, the deleted mark) and its value as read, as stored now and as edited.
struct ChangeRow {
  std::string field;  // "" = ignored; left blank in the last row
  std::string caption;
  std::string as_read, stored, edited;
  bool changed = false;
  // Another user's change to a field this user did not edit: shown, with nothing to decide,
  // since only the fields this user edited are written.
  bool info = false;
};
// Compares the buffered current row of `alias` (selected) with what is stored now: before a save,
// a field differs when another user stored something else than this user has; in save/revert
// mode, when this user changed it. Gives the number of rows newly flagged. The deleted mark
// is compared as this user read it: another user's deletion of a record this user edited is
// flagged for this user to decide.
int checkinterimchange(table::Session& session, const std::string& alias, std::vector<ChangeRow>& rows,
                       bool save_revert = false);

// The type letter of a field of the table and its width and decimals; "O" when it has none.
std::string FieldDat(Program& program, table::Session& session, const std::string& table,
                     const std::string& field, int& width, int& decimals);

// A field description list row, as the table reports its structure.
using FieldList = std::vector<table::FieldDef>;
// For the first `rows` N fields: true at the first value above its field's limit. With
// `repair` each such field is set to its limit instead and the loop goes on; `repaired` gets
// one "FIELD was X, set to Y" line a field, for the log.
bool CheckAValFlow(table::Session& session, const FieldList& fields, size_t rows, bool repair = false,
                   std::vector<std::string>* repaired = nullptr);
// The same test and repair for row `row` (0-based) of the list; true when it repaired.
bool FixAValFlow(table::Session& session, const FieldList& fields, size_t row, std::string* repaired = nullptr);
std::string AVal2String(table::Session& session, const FieldList& fields, size_t row);
// The largest value a numeric field of that width and decimals holds (9999.99 for 7,2).
double field_limit(int width, int decimals);

// No table is under `path` to open: no file, or one a creation cut off (a full disk, a kill)
// too short for its own header, so that no row is in it; such a file is removed here, so the
// table can be made again. A file with room for rows is never touched.
bool table_to_make(const std::string& path);
// The table made by `make` (given the name to write) under a name beside `path` and moved in,
// never over a file there, so no one meets it half written. For tables without memo fields.
// True when a table is under `path` now, made here or by another program meanwhile; a failed
// make leaves nothing beside and throws on.
bool make_whole(const std::string& path, const std::function<void(const std::string&)>& make);

// Clears the file's read-only mark; failures are ignored.
void undoreadonly(const std::string& path);

}  // namespace vy::frame
