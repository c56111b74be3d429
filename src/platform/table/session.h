// Table sessions and their work areas, the xBase way of using tables.
//
// A Session is a set of numbered work areas with its own settings (deleted rows hidden, SET
// EXACT, SET NEAR, the lock-retry policy, the two-digit-year rollover); a program may hold
// several (a window may keep its own). A WorkArea is one open table under an alias with its
// record pointer, order, filter and found flag; it is also the expression Context of its
// table: fields by name, alias.field to other work areas of the session, DELETED(), RECNO().
//
// Navigation honours the order, the filter and hidden deleted rows together. Past the last
// visible row the area is at EOF (RECNO() = RECCOUNT() + 1); before the first it is at BOF,
// on the first visible row.
//
// Buffering (see buffer.h): in optimistic row mode a move of the record pointer writes the
// current row first (an update conflict then stops the move); in table mode edits wait for
// tableUpdate(). Reads of the current row give the buffered values. Rows appended in the
// buffer are not visited by navigation: reach them with goRow() and modifiedRows().
//
// The session also keeps the memory values (m.name) that expressions of its areas read.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/expr/expression.h"
#include "platform/table/buffer.h"
#include "platform/table/table.h"

namespace vy::table {

struct SessionSettings {
  bool deletedHidden = true;  // SET DELETED ON
  bool exact = false;         // SET EXACT
  bool nearSeek = false;      // SET NEAR
  int centuryRollover = 80;
  LockPolicy lockPolicy = LockPolicy::once();
};

class Session;

class WorkArea : public expr::Context {
 public:
  WorkArea(Session& session, int number, std::string alias, std::unique_ptr<Table> table, bool cursor);
  ~WorkArea() override;

  int number() const { return number_; }
  const std::string& alias() const { return alias_; }
  Table& table() { return *table_; }
  bool isCursor() const { return cursor_; }

  // Position.
  uint32_t recno() const { return recno_; }
  uint32_t recordCount() { return table_->recordCount(); }
  bool bof() const { return bof_; }
  bool eof() const { return eof_; }
  bool found() const { return found_; }
  void goTop();
  void goBottom();
  // To the record this area appended last: its own row of a table other processes append to
  // as well. GO BOTTOM when it appended none since it was opened, packed or zapped.
  void goAppended();
  void skip(long n = 1);
  void go(uint32_t recno);  // throws 5 when out of range; ignores order and filter

  // Current record (EOF gives the blank record).
  Value field(std::string_view name);
  Value field(int index);
  bool isDeleted() const;
  void refresh();  // re-reads the current record from the file

  // Order and filter.
  // "" = physical order; throws 1683. A descending order walks the tag from its end.
  void setOrder(std::string_view tag, bool descending = false);
  const std::string& order() const { return order_; }
  bool descending() const { return descending_; }
  bool seek(const Value& key);          // throws 26 without an order
  void setFilter(std::string_view condition);  // "" clears
  const std::string& filter() const { return filterText_; }
  bool locate(std::string_view condition);
  bool continueLocate();

  // Writes on the current record (each keeps the index in step).
  void appendBlank();
  void append(const std::vector<std::pair<std::string, Value>>& values);  // one write
  void replace(std::string_view fieldName, const Value& v);
  void replace(const std::vector<std::pair<std::string, Value>>& values);
  void deleteRecord();
  void recall();
  void pack();
  void zap();
  bool lockRecord();        // the current record
  bool lockRecord(uint32_t recno);
  bool lockFile();
  void unlock();

  void copyStructure(const std::string& path, bool withTags = false);

  // Buffering. setBuffering throws 1545 while the buffer holds changes.
  void setBuffering(BufferMode mode);
  BufferMode bufferMode() const { return bufferMode_; }
  bool buffered() const { return bufferMode_ != BufferMode::None; }
  // The current row's id: its record number, negative for a row appended in the buffer.
  long rowId() const;
  void goRow(long id);  // a stored record (as go()) or a row appended in the buffer
  std::vector<long> modifiedRows() const;  // ids of the buffered rows, in update order
  // The three values of a field of the current row; field() gives the buffered one.
  Value oldValue(std::string_view field);      // as read when first edited
  Value currentValue(std::string_view field);  // as stored now, re-read from the file
  FieldState fieldState(std::string_view field);
  bool fieldChanged(std::string_view field) { return fieldState(field) != FieldState::Unchanged; }
  // The same for the deleted mark; isDeleted() gives the buffered one.
  bool oldDeleted();
  bool currentDeleted();
  FieldState deletedState();
  // Writes the current row (or every buffered row); gives the number of rows written. Throws
  // 1585 naming the table when a stored row changed since it was read, unless forced: rows
  // written before the conflict stay written, the rest stay buffered.
  int tableUpdate(bool allRows = false, bool force = false);
  // Throws the edits of the current row (or of all rows) away; gives the rows reverted.
  int tableRevert(bool allRows = false);

  // expr::Context
  int resolveField(std::string_view alias, std::string_view name) override;
  Value fieldValue(int slot) override;
  std::optional<Value> variable(std::string_view name) override;
  bool deleted(std::string_view alias) override;
  double recno(std::string_view alias) override;
  bool exact() const override;
  int centuryRollover() const override;

 private:
  bool visible();  // the current record passes deleted-hidden and the filter
  void beforeMove();  // row buffering writes the current row; leaves a row appended in the buffer
  const BufferedRow* currentRow() const;
  BufferedRow& editRow();  // the buffered row of the current record, made on first edit
  int fieldIndexOf(std::string_view name) const;  // throws 1806
  void placeOnAppended(long id);
  void loadRecord(uint32_t recno);
  void setEof();
  CompoundIndex::Cursor& cursor();
  bool positionCursorHere();
  bool stepOrdered(bool forward);  // one entry along the order; false past the end
  WorkArea* areaFor(std::string_view alias);
  std::vector<std::pair<int, Value>> toIndexes(const std::vector<std::pair<std::string, Value>>& values);

  Session& session_;
  int number_;
  std::string alias_;
  std::unique_ptr<Table> table_;
  bool cursor_;
  uint32_t recno_ = 0;
  uint32_t appended_ = 0;  // the record this area appended last
  std::string rec_;
  bool bof_ = true, eof_ = true, found_ = false;
  std::string order_;
  bool descending_ = false;
  std::unique_ptr<CompoundIndex::Cursor> cur_;
  bool cursorStale_ = true;  // the record moved or its key may have changed since the cursor was placed
  std::string filterText_;
  expr::Expression filter_;
  expr::Expression locate_;
  std::vector<int> slotArea_;  // slot -> work area number of a compiled field reference
  std::vector<int> slotField_;
  BufferMode bufferMode_ = BufferMode::None;
  EditBuffer buffer_;
  long appendedRow_ = 0;  // id of the current row when it is one appended in the buffer
};

struct UseOptions {
  std::string alias;  // "" = file stem, upper-cased
  bool exclusive = false;
  bool readOnly = false;
  bool withoutIndex = false;
  bool again = false;  // a second use of a file this session already has open
};

class Session {
 public:
  explicit Session(SessionSettings settings = {}) : settings_(std::move(settings)) {}
  ~Session();
  SessionSettings& settings() { return settings_; }
  const SessionSettings& settings() const { return settings_; }
  void setLockPolicy(const LockPolicy& p);

  // Opens a table in the lowest free work area and selects it. A name without an extension
  // gets ".dbf"; names resolve without regard to case.
  WorkArea& use(const std::string& path, const UseOptions& options = {});
  // Creates a temporary table (cursor) from a field list; its files vanish when it closes.
  WorkArea& createCursor(const std::string& alias, const std::vector<FieldDef>& fields);
  void close(std::string_view alias);
  void closeAll();

  WorkArea& select(std::string_view alias);  // throws 52 when no area has that alias
  WorkArea& select(int number);
  WorkArea* find(std::string_view alias);
  WorkArea* find(int number);
  WorkArea* current() { return current_; }
  bool isUsed(std::string_view alias) { return find(alias) != nullptr; }
  std::vector<WorkArea*> areas();

  // Memory values, by name without regard to case (without "M.").
  void setVariable(std::string_view name, const Value& v);
  std::optional<Value> variable(std::string_view name) const;
  void clearVariable(std::string_view name);

 private:
  int freeNumber() const;
  SessionSettings settings_;
  std::map<int, std::unique_ptr<WorkArea>> areas_;
  WorkArea* current_ = nullptr;
  std::string cursorDir_;
  std::map<std::string, Value> variables_;
};

}  // namespace vy::table
