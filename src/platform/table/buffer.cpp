#include "platform/table/buffer.h"

#include "platform/expr/error.h"
#include "platform/table/table.h"

namespace vy::table {
namespace {

[[noreturn]] void fail(int code, const std::string& item, const std::string& what) {
  throw XbaseError(code, item, what);
}

std::vector<Value> valuesOf(Table& table, std::string_view rec) {
  const auto& fields = table.layout().fields;
  std::vector<Value> out(fields.size());
  for (size_t i = 0; i < fields.size(); ++i)
    if (!fields[i].system) out[i] = table.value(rec, static_cast<int>(i));
  return out;
}

// Another user stored something else in the row since it was read.
bool changedSinceRead(Table& table, uint32_t recno, const BufferedRow& row) {
  std::string now;
  if (!table.read(recno, now) || recno > table.recordCount())
    fail(vy::err::kRecordOutOfRange, table.path(), "Record " + std::to_string(recno) + " is out of range");
  return Table::deleted(now) != row.oldDeleted || valuesOf(table, now) != row.old;
}

// Holds the record lock for the check-and-write of a commit, unless the caller holds it.
class RecordLock {
 public:
  RecordLock(Table& t, uint32_t recno) : t_(t), recno_(recno), own_(!t.holdsRecordLock(recno)) {
    if (own_ && !t_.lockRecord(recno_))
      fail(vy::err::kRecordInUse, t_.path(),
           "Record " + std::to_string(recno_) + " of " + t_.path() + " is in use by another user");
  }
  ~RecordLock() {
    if (own_) t_.unlockRecord(recno_);
  }
  RecordLock(const RecordLock&) = delete;
  RecordLock& operator=(const RecordLock&) = delete;

 private:
  Table& t_;
  uint32_t recno_;
  bool own_;
};

}  // namespace

FieldState BufferedRow::state(int field) const {
  bool changed = edits.at(static_cast<size_t>(field)).has_value();
  if (appended()) return changed ? FieldState::AppendedChanged : FieldState::AppendedUnchanged;
  return changed ? FieldState::Changed : FieldState::Unchanged;
}

FieldState BufferedRow::deletedState() const {
  if (appended()) return deleted ? FieldState::AppendedChanged : FieldState::AppendedUnchanged;
  return deleted ? FieldState::Changed : FieldState::Unchanged;
}

BufferedRow* EditBuffer::find(long id) {
  auto it = rows_.find(id);
  return it == rows_.end() ? nullptr : &it->second;
}

const BufferedRow* EditBuffer::find(long id) const {
  auto it = rows_.find(id);
  return it == rows_.end() ? nullptr : &it->second;
}

BufferedRow& EditBuffer::rowFor(Table& table, uint32_t recno, std::string_view rec) {
  long id = static_cast<long>(recno);
  if (BufferedRow* row = find(id)) return *row;
  BufferedRow& row = rows_[id];
  row.id = id;
  row.old = valuesOf(table, rec);
  row.oldDeleted = Table::deleted(rec);
  row.edits.resize(row.old.size());
  return row;
}

BufferedRow& EditBuffer::appendRow(Table& table) {
  long id = -++lastAppended_;
  BufferedRow& row = rows_[id];
  row.id = id;
  row.old = valuesOf(table, blankRecord(table.layout()));
  row.edits.resize(row.old.size());
  return row;
}

std::vector<long> EditBuffer::ids() const {
  std::vector<long> stored, appended;
  for (const auto& [id, row] : rows_) (id > 0 ? stored : appended).push_back(id);
  stored.insert(stored.end(), appended.rbegin(), appended.rend());
  return stored;
}

void EditBuffer::drop(long id) {
  rows_.erase(id);
  if (rows_.empty() || rows_.begin()->first > 0) lastAppended_ = 0;
}

uint32_t EditBuffer::commit(Table& table, long id, bool force, const std::string& alias) {
  BufferedRow& row = rows_.at(id);
  std::vector<std::pair<int, Value>> values;
  for (size_t i = 0; i < row.edits.size(); ++i)
    if (row.edits[i]) values.emplace_back(static_cast<int>(i), *row.edits[i]);
  uint32_t recno = 0;
  if (row.appended()) {
    recno = table.append(values);
    if (row.deleted.value_or(false)) table.setDeleted(recno, true);
  } else {
    recno = static_cast<uint32_t>(id);
    RecordLock lock(table, recno);
    if (!force && changedSinceRead(table, recno, row))
      fail(vy::err::kUpdateConflict, table.path(),
           "Update conflict in " + alias + ": record " + std::to_string(recno) + " of " + table.path() +
               " was changed by another user");
    table.update(recno, values, row.deleted);
  }
  drop(id);
  return recno;
}

}  // namespace vy::table
