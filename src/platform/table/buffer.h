// Optimistic buffering of a work area's edits, the xBase way.
//
// With buffering on, REPLACE, DELETE, RECALL and APPEND BLANK change a row held here, not the
// file. Each buffered row keeps, per field, the value as read (when the row was first edited)
// and the value being edited; the value stored now is always re-read from the file. An update
// writes a row only when nobody changed the stored row since it was read (else error 1585
// naming the table), unless forced; a revert throws the edits away. Rows appended in the buffer
// have ids -1, -2 ... and get their record numbers when they are written.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/expr/value.h"

namespace vy::table {

class Table;

// The numbers are those of the xBase buffering property.
enum class BufferMode : int { None = 1, OptimisticRow = 3, OptimisticTable = 5 };

// The numbers are those xBase gives a field's (or the deleted mark's) state.
enum class FieldState : int { Unchanged = 1, Changed = 2, AppendedUnchanged = 3, AppendedChanged = 4 };

struct BufferedRow {
  long id = 0;                                 // record number; negative for a row appended here
  std::vector<Value> old;                      // per field, as read (blank for an appended row)
  bool oldDeleted = false;
  std::vector<std::optional<Value>> edits;     // per field, the buffered value when edited
  std::optional<bool> deleted;                 // the buffered deleted mark when changed

  bool appended() const { return id < 0; }
  FieldState state(int field) const;
  FieldState deletedState() const;
};

class EditBuffer {
 public:
  bool empty() const { return rows_.empty(); }
  BufferedRow* find(long id);
  const BufferedRow* find(long id) const;
  // The buffered row of a stored record, made from `rec` (the record as read) on first use.
  BufferedRow& rowFor(Table& table, uint32_t recno, std::string_view rec);
  BufferedRow& appendRow(Table& table);  // a new blank row with the next negative id
  // Ids of the buffered rows: stored ones by record number, then appended ones in order.
  std::vector<long> ids() const;
  void drop(long id);
  void clear() { rows_.clear(); }

  // Writes one row (tags follow) and drops it from the buffer; gives its record number.
  // Throws 1585 when the stored row changed since it was read and !force; 109 when another
  // holder has its lock.
  uint32_t commit(Table& table, long id, bool force, const std::string& alias);

 private:
  std::map<long, BufferedRow> rows_;
  long lastAppended_ = 0;
};

}  // namespace vy::table
