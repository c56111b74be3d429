#include "platform/table/session.h"

#include <strings.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/text/text.h"

namespace vy::table {
namespace {

[[noreturn]] void fail(int code, const std::string& item, const std::string& what) {
  throw XbaseError(code, item, what);
}

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Loads the record of the cursor's entry; false when the entry is past the table's data.
bool entryRecord(Table& t, CompoundIndex::Cursor& c, std::string& rec) { return t.read(c.recno(), rec); }

using text::upper;

}  // namespace

WorkArea::WorkArea(Session& session, int number, std::string alias, std::unique_ptr<Table> table, bool cursor)
    : session_(session), number_(number), alias_(std::move(alias)), table_(std::move(table)), cursor_(cursor) {
  table_->setLockPolicy(session_.settings().lockPolicy);
  rec_ = blankRecord(table_->layout());
}

WorkArea::~WorkArea() {
  if (!cursor_) return;
  std::string dbf = table_->path();
  std::vector<std::string> files = {dbf, siblingPath(dbf, "fpt"), siblingPath(dbf, "cdx")};
  cur_.reset();
  table_.reset();
  for (const auto& f : files) ::unlink(f.c_str());
}

// ---- position ----

void WorkArea::loadRecord(uint32_t r) {
  if (!table_->read(r, rec_)) fail(vy::err::kRecordOutOfRange, table_->path(), "Record is out of range");
  recno_ = r;
  bof_ = eof_ = false;
  cursorStale_ = true;
}

void WorkArea::setEof() {
  recno_ = table_->recordCount() + 1;
  rec_ = blankRecord(table_->layout());
  eof_ = true;
}

bool WorkArea::visible() {
  if (session_.settings().deletedHidden && isDeleted()) return false;
  return filter_.empty() || filter_.evaluate(*this).asLogical();
}

CompoundIndex::Cursor& WorkArea::cursor() { return *cur_; }

bool WorkArea::stepOrdered(bool forward) {
  auto& c = cursor();
  forward = forward != descending_;
  for (bool ok = forward ? c.next() : c.prev(); ok; ok = forward ? c.next() : c.prev()) {
    if (!entryRecord(*table_, c, rec_)) continue;
    recno_ = c.recno();
    bof_ = eof_ = false;
    if (visible()) return true;
  }
  return false;
}

bool WorkArea::positionCursorHere() {
  auto& c = cursor();
  if (!cursorStale_ && c.valid() && c.recno() == recno_) return true;
  auto key = table_->keyOf(order_, rec_, recno_);
  cursorStale_ = false;
  return key && c.seekEntry(*key, recno_);
}

void WorkArea::goTop() {
  beforeMove();
  if (cur_) {
    auto& c = cursor();
    const bool down = !descending_;
    for (bool ok = down ? c.first() : c.last(); ok; ok = down ? c.next() : c.prev()) {
      if (!entryRecord(*table_, c, rec_)) continue;
      recno_ = c.recno();
      bof_ = eof_ = false;
      if (visible()) return;
    }
  } else {
    uint32_t count = table_->recordCount();
    for (uint32_t r = 1; r <= count; ++r) {
      loadRecord(r);
      if (visible()) return;
    }
  }
  setEof();
  bof_ = true;
}

void WorkArea::goBottom() {
  beforeMove();
  if (cur_) {
    auto& c = cursor();
    const bool up = !descending_;
    for (bool ok = up ? c.last() : c.first(); ok; ok = up ? c.prev() : c.next()) {
      if (!entryRecord(*table_, c, rec_)) continue;
      recno_ = c.recno();
      bof_ = eof_ = false;
      if (visible()) return;
    }
  } else {
    for (uint32_t r = table_->recordCount(); r >= 1; --r) {
      loadRecord(r);
      if (visible()) return;
    }
  }
  setEof();
  bof_ = true;
}

void WorkArea::goAppended() {
  if (appended_ == 0 || appended_ > table_->recordCount()) return goBottom();
  go(appended_);
}

void WorkArea::skip(long n) {
  beforeMove();
  if (n == 0) {
    if (!eof_) refresh();
    return;
  }
  bool forward = n > 0;
  long steps = forward ? n : -n;
  if (!forward && eof_) {
    goBottom();
    if (eof_) return;
    --steps;
  }
  if (forward && eof_) return;
  uint32_t start = recno_;
  std::string startRec = rec_;
  for (; steps > 0; --steps) {
    bool moved = false;
    if (cur_) {
      moved = positionCursorHere() && stepOrdered(forward);
    } else {
      uint32_t r = recno_;
      while (!moved) {
        if (forward) {
          ++r;
          if (r > table_->cachedCount() && r > table_->recordCount()) break;
        } else if (r <= 1) {
          break;
        } else {
          --r;
        }
        loadRecord(r);
        moved = visible();
      }
    }
    if (moved) {
      start = recno_;
      startRec = rec_;
      continue;
    }
    if (forward) {
      setEof();
    } else {  // BOF stays on the first visible row
      recno_ = start;
      rec_ = startRec;
      eof_ = false;
      bof_ = true;
      if (cur_) positionCursorHere();
    }
    return;
  }
}

void WorkArea::go(uint32_t r) {
  beforeMove();
  if (r < 1 || r > table_->recordCount())
    fail(vy::err::kRecordOutOfRange, table_->path(), "Record " + std::to_string(r) + " is out of range");
  loadRecord(r);
}

void WorkArea::refresh() {
  if (!eof_ && !appendedRow_ && recno_ >= 1) table_->read(recno_, rec_);
  cursorStale_ = true;
}

int WorkArea::fieldIndexOf(std::string_view name) const {
  int i = table_->fieldIndex(name);
  if (i < 0) fail(vy::err::kColumnNotFound, std::string(name), "Column " + std::string(name) + " is not found");
  return i;
}

Value WorkArea::field(std::string_view name) { return field(fieldIndexOf(name)); }

Value WorkArea::field(int index) {
  // A buffered row is read as it was when first edited, with the edits over it.
  if (const BufferedRow* row = currentRow()) {
    const auto& edit = row->edits.at(static_cast<size_t>(index));
    return edit ? *edit : row->old[static_cast<size_t>(index)];
  }
  return table_->value(rec_, index);
}

// A buffered row keeps the mark as it was read unless this user changed it: another user's
// deletion shows only as the stored mark (currentDeleted).
bool WorkArea::isDeleted() const {
  if (const BufferedRow* row = currentRow()) return row->deleted ? *row->deleted : row->oldDeleted;
  return Table::deleted(rec_);
}

// ---- order, seek, filter, locate ----

void WorkArea::setOrder(std::string_view tag, bool descending) {
  descending_ = false;
  if (tag.empty()) {
    order_.clear();
    cur_.reset();
    return;
  }
  const TagDef* def = table_->index() ? table_->tagDef(tag) : nullptr;
  if (!def) fail(vy::err::kTagNotFound, std::string(tag), "Index tag " + std::string(tag) + " is not found");
  order_ = def->name;
  descending_ = descending;
  cur_ = std::make_unique<CompoundIndex::Cursor>(table_->index()->cursor(order_));
}

bool WorkArea::seek(const Value& key) {
  if (!cur_) fail(vy::err::kNoOrder, alias_, "No index order is set");
  beforeMove();
  const TagDef* def = table_->tagDef(order_);
  bool textKey = def->keyType == 'C';
  if (textKey != key.isText()) fail(vy::err::kTypeMismatch, order_, "Data type mismatch");
  std::string k = encodeKey(key, def->keyType, def->keyLength, textKey && !exact());
  auto& c = cursor();
  bool hit = c.seek(k);
  found_ = false;
  for (bool ok = c.valid(); ok; ok = c.next()) {
    if (!entryRecord(*table_, c, rec_)) continue;
    recno_ = c.recno();
    bof_ = eof_ = false;
    if (!visible()) continue;
    found_ = hit && c.key().starts_with(k);
    if (found_ || session_.settings().nearSeek) return found_;
    break;
  }
  setEof();
  return false;
}

void WorkArea::setFilter(std::string_view condition) {
  if (condition.empty()) {
    filter_ = {};
    filterText_.clear();
    return;
  }
  filter_ = expr::Expression::compile(condition, *this);
  filterText_ = std::string(condition);
}

bool WorkArea::locate(std::string_view condition) {
  locate_ = expr::Expression::compile(condition, *this);
  goTop();
  for (; !eof_; skip(1))
    if (locate_.evaluate(*this).asLogical()) return found_ = true;
  return found_ = false;
}

bool WorkArea::continueLocate() {
  if (locate_.empty()) return found_ = false;
  for (skip(1); !eof_; skip(1))
    if (locate_.evaluate(*this).asLogical()) return found_ = true;
  return found_ = false;
}

// ---- writes ----

void WorkArea::appendBlank() { append({}); }

void WorkArea::append(const std::vector<std::pair<std::string, Value>>& values) {
  auto indexed = toIndexes(values);
  if (buffered()) {
    for (auto& [i, v] : indexed) v = table_->normalize(i, v);
    beforeMove();
    BufferedRow& row = buffer_.appendRow(*table_);
    for (auto& [i, v] : indexed) row.edits[static_cast<size_t>(i)] = v;
    placeOnAppended(row.id);
    return;
  }
  recno_ = appended_ = table_->append(indexed, &rec_);
  bof_ = eof_ = false;
  cursorStale_ = true;
}

std::vector<std::pair<int, Value>> WorkArea::toIndexes(const std::vector<std::pair<std::string, Value>>& values) {
  std::vector<std::pair<int, Value>> out;
  for (const auto& [name, v] : values) {
    int i = table_->fieldIndex(name);
    if (i < 0) fail(vy::err::kColumnNotFound, name, "Column " + name + " is not found");
    out.emplace_back(i, v);
  }
  return out;
}

void WorkArea::replace(std::string_view fieldName, const Value& v) { replace({{std::string(fieldName), v}}); }

void WorkArea::replace(const std::vector<std::pair<std::string, Value>>& values) {
  if (eof_) fail(vy::err::kRecordOutOfRange, table_->path(), "Record is out of range (end of file)");
  auto indexed = toIndexes(values);
  if (!buffered()) {
    table_->replace(recno_, indexed);
    refresh();
    return;
  }
  for (auto& [i, v] : indexed) v = table_->normalize(i, v);  // all checked before any is kept
  BufferedRow& row = editRow();
  for (auto& [i, v] : indexed) row.edits[static_cast<size_t>(i)] = v;
}

void WorkArea::deleteRecord() {
  if (eof_) fail(vy::err::kRecordOutOfRange, table_->path(), "Record is out of range (end of file)");
  if (buffered()) {
    editRow().deleted = true;
    return;
  }
  table_->setDeleted(recno_, true);
  refresh();
}

void WorkArea::recall() {
  if (eof_) fail(vy::err::kRecordOutOfRange, table_->path(), "Record is out of range (end of file)");
  if (buffered()) {
    editRow().deleted = false;
    return;
  }
  table_->setDeleted(recno_, false);
  refresh();
}

void WorkArea::pack() {
  beforeMove();
  if (!buffer_.empty()) fail(vy::err::kUncommittedChanges, alias_, "Table buffer for alias " + alias_ + " contains uncommitted changes");
  table_->pack();
  appended_ = 0;
  goTop();
}

void WorkArea::zap() {
  beforeMove();
  if (!buffer_.empty()) fail(vy::err::kUncommittedChanges, alias_, "Table buffer for alias " + alias_ + " contains uncommitted changes");
  table_->zap();
  appended_ = 0;
  goTop();
}

// ---- buffering ----

void WorkArea::setBuffering(BufferMode mode) {
  if (mode == bufferMode_) return;
  if (!buffer_.empty()) fail(vy::err::kUncommittedChanges, alias_, "Table buffer for alias " + alias_ + " contains uncommitted changes");
  bufferMode_ = mode;
}

long WorkArea::rowId() const { return appendedRow_ ? appendedRow_ : static_cast<long>(recno_); }

const BufferedRow* WorkArea::currentRow() const {
  if (appendedRow_) return buffer_.find(appendedRow_);
  return eof_ || buffer_.empty() ? nullptr : buffer_.find(static_cast<long>(recno_));
}

BufferedRow& WorkArea::editRow() {
  if (appendedRow_) return *buffer_.find(appendedRow_);
  return buffer_.rowFor(*table_, recno_, rec_);
}

void WorkArea::placeOnAppended(long id) {
  appendedRow_ = id;
  recno_ = 0;
  rec_ = blankRecord(table_->layout());
  bof_ = eof_ = false;
  cursorStale_ = true;
}

// A move in row buffering stores the row it leaves; a conflict stops the move. A row appended
// in the buffer lies past the last stored one, so leaving it starts from the end of the table.
void WorkArea::beforeMove() {
  if (bufferMode_ == BufferMode::OptimisticRow && currentRow()) {
    uint32_t r = buffer_.commit(*table_, rowId(), false, alias_);
    if (appendedRow_) {
      appendedRow_ = 0;
      loadRecord(r);
    } else {
      refresh();
    }
  }
  if (appendedRow_) {
    appendedRow_ = 0;
    setEof();
  }
}

void WorkArea::goRow(long id) {
  if (id >= 0) return go(static_cast<uint32_t>(id));
  if (id == appendedRow_) return;
  beforeMove();
  if (!buffer_.find(id)) fail(vy::err::kRecordOutOfRange, table_->path(), "Record " + std::to_string(id) + " is out of range");
  placeOnAppended(id);
}

std::vector<long> WorkArea::modifiedRows() const { return buffer_.ids(); }

Value WorkArea::oldValue(std::string_view name) {
  int i = fieldIndexOf(name);
  const BufferedRow* row = currentRow();
  return row ? row->old[static_cast<size_t>(i)] : table_->value(rec_, i);
}

Value WorkArea::currentValue(std::string_view name) {
  int i = fieldIndexOf(name);
  std::string now = blankRecord(table_->layout());
  if (!eof_ && !appendedRow_) table_->read(recno_, now);
  return table_->value(now, i);
}

FieldState WorkArea::fieldState(std::string_view name) {
  int i = fieldIndexOf(name);
  const BufferedRow* row = currentRow();
  return row ? row->state(i) : FieldState::Unchanged;
}

bool WorkArea::oldDeleted() {
  const BufferedRow* row = currentRow();
  return row ? row->oldDeleted : Table::deleted(rec_);
}

bool WorkArea::currentDeleted() {
  std::string now;
  return !eof_ && !appendedRow_ && table_->read(recno_, now) && Table::deleted(now);
}

FieldState WorkArea::deletedState() {
  const BufferedRow* row = currentRow();
  return row ? row->deletedState() : FieldState::Unchanged;
}

int WorkArea::tableUpdate(bool allRows, bool force) {
  std::vector<long> ids = allRows ? buffer_.ids() : std::vector<long>{};
  if (!allRows && currentRow()) ids.push_back(rowId());
  long here = rowId();
  int written = 0;
  for (long id : ids) {
    uint32_t r = buffer_.commit(*table_, id, force, alias_);
    ++written;
    if (id != here) continue;
    if (appendedRow_) {
      appendedRow_ = 0;
      loadRecord(r);
    } else {
      refresh();
    }
  }
  cursorStale_ = true;
  return written;
}

int WorkArea::tableRevert(bool allRows) {
  int reverted = 0;
  if (allRows) {
    reverted = static_cast<int>(buffer_.ids().size());
    buffer_.clear();
  } else if (currentRow()) {
    buffer_.drop(rowId());
    reverted = 1;
  }
  if (appendedRow_ && !currentRow()) {
    appendedRow_ = 0;
    setEof();
  }
  refresh();
  return reverted;
}

// A row appended in the buffer is nobody else's until it is written.
bool WorkArea::lockRecord() { return appendedRow_ || (!eof_ && lockRecord(recno_)); }

bool WorkArea::lockRecord(uint32_t r) {
  if (!table_->lockRecord(r)) return false;
  if (r == recno_) refresh();  // a lock always reads the row as it is now
  return true;
}

bool WorkArea::lockFile() { return table_->lockFile(); }

void WorkArea::unlock() { table_->unlockAll(); }

void WorkArea::copyStructure(const std::string& path, bool withTags) {
  Table::create(path, table_->fields(), {table_->layout().format(), table_->codePage()});
  if (!withTags) return;
  auto copy = Table::open(path, {true, false, true});
  for (const TagDef& t : table_->tags())
    copy->createTag(t.name, t.keyExpr, t.forExpr, t.descending, t.unique, t.candidate);
}

// ---- expression context ----

WorkArea* WorkArea::areaFor(std::string_view alias) {
  if (alias.empty() || sameName(alias, alias_)) return this;
  return session_.find(alias);
}

int WorkArea::resolveField(std::string_view alias, std::string_view name) {
  WorkArea* area = areaFor(alias);
  int index = area ? area->table().fieldIndex(name) : -1;
  if (index < 0) return -1;
  for (size_t s = 0; s < slotArea_.size(); ++s)
    if (slotArea_[s] == area->number() && slotField_[s] == index) return static_cast<int>(s);
  slotArea_.push_back(area->number());
  slotField_.push_back(index);
  return static_cast<int>(slotArea_.size() - 1);
}

// Areas are found by number each time: the other area of an alias.field may have closed since.
Value WorkArea::fieldValue(int slot) {
  int number = slotArea_.at(static_cast<size_t>(slot));
  WorkArea* area = number == number_ ? this : session_.find(number);
  if (!area) fail(vy::err::kNoTableInArea, std::to_string(number), "No table is open in work area " + std::to_string(number));
  return area->field(slotField_[static_cast<size_t>(slot)]);
}

std::optional<Value> WorkArea::variable(std::string_view name) { return session_.variable(name); }

bool WorkArea::deleted(std::string_view alias) {
  WorkArea* a = areaFor(alias);
  return a && a->isDeleted();
}

double WorkArea::recno(std::string_view alias) {
  WorkArea* a = areaFor(alias);
  return a ? static_cast<double>(a->rowId()) : 0;
}

bool WorkArea::exact() const { return session_.settings().exact; }
int WorkArea::centuryRollover() const { return session_.settings().centuryRollover; }

// ---- session ----

Session::~Session() {
  closeAll();
  if (!cursorDir_.empty()) ::rmdir(cursorDir_.c_str());
}

void Session::setLockPolicy(const LockPolicy& p) {
  settings_.lockPolicy = p;
  for (auto& [n, a] : areas_) a->table().setLockPolicy(p);
}

int Session::freeNumber() const {
  int n = 1;
  while (areas_.count(n)) ++n;
  return n;
}

WorkArea& Session::use(const std::string& given, const UseOptions& options) {
  std::string path = given;
  size_t slash = path.rfind('/');
  if (path.find('.', slash == std::string::npos ? 0 : slash + 1) == std::string::npos) path += ".dbf";
  path = resolvePath(path);
  std::string alias = upper(options.alias.empty() ? fileStem(path) : options.alias);
  if (find(alias)) fail(vy::err::kAliasInUse, alias, "Alias name " + alias + " is already in use");
  for (auto& [n, a] : areas_)
    if (a->table().path() == path && !options.again)
      fail(vy::err::kFileInUse, path, "File " + path + " is in use");
  auto table = Table::open(path, {options.exclusive, options.readOnly, options.withoutIndex});
  int number = freeNumber();
  auto area = std::make_unique<WorkArea>(*this, number, alias, std::move(table), false);
  current_ = area.get();
  areas_[number] = std::move(area);
  current_->goTop();
  return *current_;
}

WorkArea& Session::createCursor(const std::string& aliasGiven, const std::vector<FieldDef>& fields) {
  std::string alias = upper(aliasGiven);
  if (find(alias)) fail(vy::err::kAliasInUse, alias, "Alias name " + alias + " is already in use");
  if (cursorDir_.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/vy-cursor-XXXXXX";
    if (!::mkdtemp(dir.data())) fail(vy::err::kCannotCreate, dir, "Cannot create a folder for temporary tables");
    cursorDir_ = dir;
  }
  std::string path = cursorDir_ + "/" + alias + ".dbf";
  Table::create(path, fields, {}, true);
  int number = freeNumber();
  auto area = std::make_unique<WorkArea>(*this, number, alias, Table::open(path, {true, false, false}), true);
  current_ = area.get();
  areas_[number] = std::move(area);
  current_->goTop();
  return *current_;
}

void Session::close(std::string_view alias) {
  WorkArea* a = find(alias);
  if (!a) return;
  if (current_ == a) current_ = nullptr;
  areas_.erase(a->number());
}

void Session::closeAll() {
  areas_.clear();
  current_ = nullptr;
}

WorkArea* Session::find(std::string_view alias) {
  for (auto& [n, a] : areas_)
    if (sameName(a->alias(), alias)) return a.get();
  return nullptr;
}

WorkArea* Session::find(int number) {
  auto it = areas_.find(number);
  return it == areas_.end() ? nullptr : it->second.get();
}

WorkArea& Session::select(std::string_view alias) {
  WorkArea* a = find(alias);
  if (!a) fail(vy::err::kNoTableInArea, std::string(alias), "Alias " + std::string(alias) + " is not found");
  return *(current_ = a);
}

WorkArea& Session::select(int number) {
  WorkArea* a = find(number);
  if (!a) fail(vy::err::kNoTableInArea, std::to_string(number), "No table is open in work area " + std::to_string(number));
  return *(current_ = a);
}

void Session::setVariable(std::string_view name, const Value& v) { variables_[upper(std::string(name))] = v; }

std::optional<Value> Session::variable(std::string_view name) const {
  auto it = variables_.find(upper(std::string(name)));
  return it == variables_.end() ? std::nullopt : std::optional<Value>(it->second);
}

void Session::clearVariable(std::string_view name) { variables_.erase(upper(std::string(name))); }

std::vector<WorkArea*> Session::areas() {
  std::vector<WorkArea*> out;
  for (auto& [n, a] : areas_) out.push_back(a.get());
  return out;
}

}  // namespace vy::table
