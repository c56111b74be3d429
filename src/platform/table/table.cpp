/*
 * Reads and writes the records of a table file together with its memo file and its structural
 * index, and keeps the three in step while other processes use them. A changing call takes a lock
 * where other users may interfere, marks the index as having a change in flight, computes the keys
 * from the old and new record buffers, writes index and record, then clears the mark. An append
 * raises the record count last, so a half-written row stays outside the table. Replacing whole
 * files goes through a mark file that the next open carries out if the process stops midway. Tag
 * expressions share one record context, which has to be pointed at a buffer before they are
 * evaluated.
 */
#include "platform/table/table.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "platform/nolink/nolink.h"
#include "platform/text/text.h"

namespace vy::table {
namespace {

// Runs from kFileLockStart up to and including kLockBase, the byte HeaderLock takes. A file lock
// therefore shuts out appends by other users as well as their record locks.
constexpr uint64_t kFileLockLength = kLockBase - kFileLockStart + 1;
// How much a walk in record order reads at once while no other user can write.
constexpr size_t kReadAhead = 32 * 1024;

[[noreturn]] void fail(int code, const std::string& item, const std::string& what) {
  throw XbaseError(code, item, what);
}

// The key type of an evaluated key. Integers take 4-byte keys, as Visual FoxPro makes them,
// unless the tag already has 8-byte number keys (older files of ours).
char keyTypeOf(const Value& v, int keyLength = 0) {
  // A memo key is indexed as text. An integer gives 'I' unless the stored key length is 8, which
  // gives 'N'; with the default length of 0 a new integer tag thus gets 'I'. Other numeric types
  // give 'N', and whatever is left falls back to 'C'.
  switch (v.type()) {
    case 'C':
    case 'M':
      return 'C';
    case 'D':
    case 'T':
    case 'L':
      return v.type();
    case 'I':
      return keyLength == 8 ? 'N' : 'I';
    default:
      return v.isNumeric() ? 'N' : 'C';
  }
}

uint64_t fileSize(int fd) {
  struct stat st {};
  fstat(fd, &st);
  return static_cast<uint64_t>(st.st_size);
}

// A switch of a table's files is marked by this file, written once the new files are complete:
// one line "new file TAB its place" a move, then "INDEXED" when the header is to be marked as
// having its structural index. An empty mark is a pack's: <memo>.new, then <table>.new.
// Anyone may write into the folder, so a move is taken only between names of the table's own
// folder, and only of a regular file: a link planted under a new file's name stays.
std::string switchMark(const std::string& table) { return table + ".switch"; }
std::string pending(const std::string& file) { return file + ".new"; }
constexpr const char* kIndexedLine = "INDEXED";

void renameOver(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0)
    fail(vy::err::kAccessDenied, to, "Cannot replace " + to + ": " + std::strerror(errno));
}

// A file or folder made durable; one that is gone has nothing to sync.
void syncPath(const std::string& path) {
  // Read-only access is enough for a sync and also works on a folder, which cannot be opened for
  // writing. Syncing the folder is what makes a rename or a removal inside it durable.
  const nolink::File f(::open(path.c_str(), O_RDONLY | O_CLOEXEC), 0);
  if (f) syncAll(f.fd(), path);
}

// "d/t.dbf" gives "d", "/t.dbf" gives "/", and a bare "t.dbf" gives ".", so the result can be
// opened as a folder in each case.
std::string folderOf(const std::string& path) {
  const size_t sep = path.find_last_of('/');
  return sep == std::string::npos ? "." : sep == 0 ? "/" : path.substr(0, sep);
}

struct SwitchPlan {
  std::vector<std::pair<std::string, std::string>> moves;
  bool indexed = false;
};

// The folder a path names, however written ("a//b", "a/./b"), so moves can be held to the table's own.
std::filesystem::path normalFolder(const std::string& path) {
  // The comparison is on the text of the path: links are not followed and a relative path is not
  // made absolute. The names in a mark must therefore be written in the same form as the table's
  // path, or their moves are dropped.
  return std::filesystem::path(path).lexically_normal().parent_path();
}

SwitchPlan readMark(const std::string& path) {
  SwitchPlan plan;
  std::string text;
  nolink::read(switchMark(path), text);
  const std::filesystem::path folder = normalFolder(path);
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    const std::string line = text.substr(at, nl - at);
    at = nl + 1;
    if (line == kIndexedLine) plan.indexed = true;
    else if (size_t tab = line.find('\t'); tab != std::string::npos) {
      std::string from = line.substr(0, tab), to = line.substr(tab + 1);
      // For table "d/t.dbf" the line "d/t.cdx.new TAB d/t.cdx" is taken, since both sides name
      // folder "d". A line with "e/t.cdx" on either side is passed over.
      if (normalFolder(from) == folder && normalFolder(to) == folder) plan.moves.emplace_back(std::move(from), std::move(to));
    }
  }
  // Without an accepted move the plan is that of a pack. Both memo extensions are listed because
  // the table's header is not read here; carryOut() passes over a source that does not exist.
  if (plan.moves.empty()) {
    for (const char* ext : {"fpt", "dbt"}) {
      const std::string memo = siblingPath(path, ext);
      plan.moves.emplace_back(pending(memo), memo);
    }
    plan.moves.emplace_back(pending(path), path);
  }
  return plan;
}

// Works through its own descriptor, as the table need not be open when a switch is finished. The
// flag byte at offset 28 is read first so that its other bits survive, and it is synced before
// carryOut() removes the mark.
void markIndexed(const std::string& path) {
  const nolink::File f = nolink::open(path, O_RDWR);
  if (!f) fail(vy::err::kAccessDenied, path, "Access to file " + path + " is denied: " + nolink::describe(f.error()));
  uint8_t flags = 0;
  if (readAt(f.fd(), &flags, 1, 28, path) != 1) fail(vy::err::kNotATable, path, "Not a table: " + path + " (file too short)");
  flags |= kHasIndexFlag;
  writeAt(f.fd(), &flags, 1, 28, path);
  syncData(f.fd(), path);
}

// The moves not done yet, then the header mark; the switch is over once its mark is gone.
void carryOut(const std::string& path, const SwitchPlan& plan) {
  // A source that is gone counts as moved already, so the whole plan can be run again after a stop
  // at any point. The first folder sync makes the renames durable before the mark is unlinked; the
  // other way round, a crash could keep the removal and lose a rename.
  for (const auto& [from, to] : plan.moves)
    if (nolink::check(from) == 0) renameOver(from, to);
  if (plan.indexed && fileExists(path)) markIndexed(path);
  syncPath(folderOf(path));
  ::unlink(switchMark(path).c_str());
  syncPath(folderOf(path));
}

}  // namespace

// The order carries the guarantee: the new files are synced, then the mark is written and synced,
// then its folder entry, and only then does a file change place. A failure while the mark is
// written removes it and leaves the old files in use; after that the switch can only go forward,
// here or in finishSwitch().
void switchFiles(const std::string& given, const std::vector<std::pair<std::string, std::string>>& moves,
                 bool indexed) {
  const std::string path = resolvePath(given);
  std::string text;
  for (const auto& [from, to] : moves) {
    syncPath(from);
    text += from + "\t" + to + "\n";
  }
  if (indexed) text += std::string(kIndexedLine) + "\n";
  const std::string mark = switchMark(path);
  const nolink::File f = nolink::fresh(mark, O_WRONLY);
  if (!f) failWrite(f.error(), "Cannot create file", mark, vy::err::kCannotCreate);
  try {
    if (const int error = nolink::write(f, text)) failWrite(error, "Cannot write", mark);
    syncAll(f.fd(), mark);
  } catch (...) {
    ::unlink(mark.c_str());
    throw;
  }
  syncPath(folderOf(path));
  // The plan is read back from the mark instead of using the moves passed in, so this run applies
  // the same folder check and does the same work as a later recovery would.
  carryOut(path, readMark(path));
}

// A writer still at work uses the table exclusively (a pack holds its new table so too), so
// the switch is finished only once both can be had exclusively here.
void finishSwitch(const std::string& given) {
  const std::string path = resolvePath(given);
  if (!fileExists(switchMark(path))) return;
  const SwitchPlan plan = readMark(path);
  std::vector<int> held;
  const auto release = [&] {
    for (int fd : held) ::close(fd);
  };
  std::vector<std::string> users{path};
  // Adds the new table file when the plan replaces the table itself. A pack locks that file under
  // its pending name, so a lock on the old table alone would not show that the pack is still
  // running.
  for (const auto& [from, to] : plan.moves)
    if (to == path) users.push_back(from);
  for (const std::string& f : users) {
    const int fd = nolink::open(f, O_RDWR).release();
    if (fd < 0) continue;
    held.push_back(fd);
    // Taking the open sentinel for writing fails while another user has the table open, because an
    // ordinary open holds it for reading. The locks gathered so far are let go before the error is
    // thrown.
    if (!tryLock(fd, kOpenSentinel, 1, LockKind::Write)) {
      release();
      fail(vy::err::kFileInUseByOther, path, "File " + path + " is in use by another user");
    }
  }
  try {
    carryOut(path, plan);
  } catch (...) {
    release();
    throw;
  }
  // Closing the descriptors drops their locks too, so they are kept open until carryOut() has
  // removed the mark.
  release();
}

// The header lock of appends and tag changes, held for one scope unless the table is used
// exclusively or file-locked; 108 when another user holds it.
class Table::HeaderLock {
 public:
  // The file lock already covers this byte. Locking it again and unlocking it at the end of the
  // scope would cut a hole into the file lock, so held_ stays false in that case and the
  // destructor does nothing.
  explicit HeaderLock(Table& t) : fd_(t.fd_), held_(!t.options_.exclusive && !t.fileLocked_) {
    if (held_ && !lockWithPolicy(fd_, kLockBase, 1, LockKind::Write, t.policy_))
      fail(vy::err::kFileInUseByOther, t.path_, "File " + t.path_ + " is in use by another user");
  }
  ~HeaderLock() {
    if (held_) unlock(fd_, kLockBase, 1);
  }
  HeaderLock(const HeaderLock&) = delete;
  HeaderLock& operator=(const HeaderLock&) = delete;

 private:
  int fd_;
  bool held_;
};

// A write the tags must follow, marked in flight in the index while it runs. Finding the mark
// of a writer that died, it repairs the index first. Left without finish(), the change counts as
// done only when it wrote no index page and did not change the table.
class Table::InFlight {
 public:
  // Without an index every step of this class is a no-op, so callers need not test for one. When
  // beginChange() reports a writer that died, the tags are rebuilt before the new change starts;
  // if that rebuild throws, the change is ended as not done.
  InFlight(Table& t, bool sole) : ix_(t.index_.get()) {
    if (!ix_) return;
    if (ix_->beginChange(sole)) {
      try {
        t.repairIndex();
      } catch (...) {
        ix_->endChange(false);
        throw;
      }
      ix_->repaired();
    }
    flushes_ = ix_->flushes();
  }
  ~InFlight() {
    // A change that failed early can still be closed cleanly: if flushes() was 12 at the start and
    // is 12 now, no index page went out, and with the table untouched both still agree. Otherwise
    // the change ends as not done.
    if (ix_) ix_->endChange(done_ || (!tableChanged_ && ix_->flushes() == flushes_));
  }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
  void finish() { done_ = true; }
  void tableChanged() { tableChanged_ = true; }

 private:
  CompoundIndex* ix_;
  uint64_t flushes_ = 0;
  bool done_ = false, tableChanged_ = false;
};

// Evaluates tag expressions against one record buffer of this table.
class Table::RecordContext : public expr::Context {
 public:
  explicit RecordContext(Table& t) : t_(t) {}
  // The slot handed to the compiled expression is the field's index in the layout, which
  // fieldValue() later passes to value(). The alias is ignored, since a tag can refer only to its
  // own table, and an unknown name gives -1.
  int resolveField(std::string_view, std::string_view name) override {
    const int field = t_.fieldIndex(name);
    if (resolved && field >= 0) resolved->push_back(field);
    return field;
  }
  Value fieldValue(int slot) override { return t_.value(rec, slot); }
  bool deleted(std::string_view) override { return Table::deleted(rec); }
  double recno(std::string_view) override { return recnoValue; }
  // A view, not a copy: the buffer it points to must live as long as expressions are evaluated
  // against it. Code that evaluates sets both this and recnoValue beforehand, as the last user may
  // have left a view of a buffer that is gone.
  std::string_view rec;
  uint32_t recnoValue = 0;
  std::vector<int>* resolved = nullptr;  // while set, the fields compiled expressions read

 private:
  Table& t_;
};

// Takes over fd: from here on the destructor closes it, which is why open() sets its own copy to
// -1 right after construction.
Table::Table(int fd, std::string path, Layout layout, OpenOptions options)
    : fd_(fd), path_(std::move(path)), layout_(std::move(layout)), options_(options),
      ctx_(std::make_unique<RecordContext>(*this)) {}

Table::~Table() {
  index_.reset();
  memo_.reset();
  ::close(fd_);
}

std::unique_ptr<Table> Table::open(const std::string& given, const OpenOptions& options) {
  std::string path = resolvePath(given);
  // Has to come before the table is opened. A switch finished later would rename another file over
  // the name and leave this descriptor on the replaced one.
  finishSwitch(path);
  if (!fileExists(path)) fail(vy::err::kFileMissing, path, "File " + path + " does not exist");
  OpenOptions opts = options;
  int fd = ::open(path.c_str(), (opts.readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  // A file that may not be written is opened read-only instead of failing, and options_ records
  // that, so checkWritable() refuses later changes.
  if (fd < 0 && !opts.readOnly && (errno == EACCES || errno == EROFS)) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    opts.readOnly = true;
  }
  if (fd < 0) fail(vy::err::kAccessDenied, path, "Access to file " + path + " is denied");
  std::unique_ptr<Table> t;
  try {
    // The lock stays for the life of the descriptor. Ordinary users share it; an exclusive open
    // needs it alone, so it fails while anyone else has the table open and keeps them out
    // afterwards.
    if (!tryLock(fd, kOpenSentinel, 1, opts.exclusive ? LockKind::Write : LockKind::Read))
      fail(vy::err::kFileInUseByOther, path, "File " + path + " is in use by another user");
    std::string head(32, '\0');
    // The header is read in two steps: the first 32 bytes give its full length at offset 8, then
    // the whole is read again with the field descriptions. A length below 32 is raised to 32, so
    // the fixed part is there for parseLayout().
    head.resize(readAt(fd, head.data(), 32, 0, path));
    if (head.size() < 32) fail(vy::err::kNotATable, path, "Not a table: " + path + " (file too short)");
    uint16_t headerLength;
    std::memcpy(&headerLength, head.data() + 8, 2);
    head.resize(std::max<size_t>(headerLength, 32));
    head.resize(readAt(fd, head.data(), head.size(), 0, path));
    Layout layout = parseLayout(head, path);
    const Header& h = layout.header;
    // Computed in 64 bits, since count times length can pass 4 GB. With a 296-byte header and 1000
    // records of 50 bytes the file needs 50296 bytes; a longer file is accepted, so the
    // end-of-file byte or a row cut short in an append does no harm here.
    uint64_t need = h.headerLength + uint64_t{h.recordCount} * h.recordLength;
    if (fileSize(fd) < need)
      fail(vy::err::kNotATable, path,
           "Not a table: " + path + " (header counts " + std::to_string(h.recordCount) +
               " records, the file is too short for them)");
    t.reset(new Table(fd, path, std::move(layout), opts));
    fd = -1;
  } catch (...) {
    if (fd >= 0) ::close(fd);
    throw;
  }
  if (t->layout_.hasMemoFile()) {
    bool dbt = t->layout_.memoIsDbt();
    std::string memoPath = siblingPath(path, dbt ? "dbt" : "fpt");
    if (!fileExists(memoPath))
      fail(vy::err::kMemoInvalid, memoPath, "Memo file " + memoPath + " is missing or invalid");
    t->memo_ = MemoFile::open(memoPath, dbt ? MemoFile::Kind::Dbt : MemoFile::Kind::Fpt, opts.readOnly);
  }
  // ignoreIndex counts only together with exclusive use. In shared use the index is still opened,
  // because writes that left the tags behind would mislead the other users.
  if ((t->layout_.header.flags & kHasIndexFlag) && !(opts.ignoreIndex && opts.exclusive)) {
    std::string cdx = t->indexPath();
    if (fileExists(cdx)) {
      t->index_ = CompoundIndex::open(cdx, opts.readOnly, t->keyTypes());
      t->loadTags();
      // The temporary does the work: its constructor finds the dead writer's mark and rebuilds the
      // tags, and finish() then closes an otherwise empty change. A read-only open cannot write
      // the repair and leaves the mark alone.
      if (!opts.readOnly && t->index_->writerDied()) InFlight(*t, true).finish();  // repairs
    } else if (!opts.withoutIndex) {
      // withoutIndex excuses only a missing index file. One that exists has been opened above
      // regardless, so that writes keep it in step.
      fail(vy::err::kStructuralIndexMissing, cdx, "Structural index file " + cdx + " is missing");
    }
  }
  return t;
}

void Table::create(const std::string& given, const std::vector<FieldDef>& fields, const CreateOptions& options,
                   bool overwrite) {
  std::string path = resolvePath(given);
  if (fileExists(path) && !overwrite) fail(vy::err::kFileExists, path, "File " + path + " already exists");
  // The layout and the header bytes are worked out before any file is touched, so a field list
  // that is refused here leaves an existing table as it was, even with overwrite.
  Layout layout = newLayout(fields, options.format, options.codePage);
  std::string bytes = headerBytes(layout);
  bytes.push_back(static_cast<char>(kEofByte));
  // A new file under the name, never one that a link leads to: an overwrite removes what had it.
  const nolink::File f = overwrite ? nolink::fresh(path) : nolink::open(path, O_RDWR | O_CREAT | O_EXCL);
  if (!f) failWrite(f.error(), "Cannot create file", path, vy::err::kCannotCreate);
  const bool dbt = layout.memoIsDbt();
  const std::string memo = siblingPath(path, dbt ? "dbt" : "fpt");
  try {
    writeAt(f.fd(), bytes.data(), bytes.size(), 0, path);
    if (layout.hasMemoFile()) MemoFile::create(memo, dbt ? MemoFile::Kind::Dbt : MemoFile::Kind::Fpt);
  } catch (const XbaseError&) {
    // A full disk cut the new table short: it goes, so that no table without a whole header
    // is left under its name.
    nolink::remove(path);
    if (layout.hasMemoFile()) nolink::remove(memo);
    throw;
  }
}

std::vector<FieldDef> Table::fields() const {
  std::vector<FieldDef> out;
  for (const auto& f : layout_.fields)
    if (!f.system) out.push_back(f.def);
  return out;
}

// The index counts system fields too, although they cannot be found by name, so it need not match
// the position in fields(). With a system field first in the layout, the first visible field has
// index 1 here and position 0 there. The map is filled on first use, and emplace() keeps the first
// of two equal names.
int Table::fieldIndex(std::string_view name) const {
  if (fieldsByName_.empty())
    for (size_t i = 0; i < layout_.fields.size(); ++i)
      if (const Field& f = layout_.fields[i]; !f.system) fieldsByName_.emplace(text::upper(f.def.name), static_cast<int>(i));
  // The name is folded in a stack buffer to spare an allocation on each lookup. Only a to z are
  // folded here, and a name longer than the buffer cannot be a field, so it gives -1.
  char upper[kMaxFieldName];
  if (name.size() > sizeof upper) return -1;
  for (size_t i = 0; i < name.size(); ++i) upper[i] = name[i] >= 'a' && name[i] <= 'z' ? static_cast<char>(name[i] - 'a' + 'A') : name[i];
  const auto it = fieldsByName_.find(std::string_view(upper, name.size()));
  return it == fieldsByName_.end() ? -1 : it->second;
}

void Table::checkWritable() const {
  if (options_.readOnly) fail(vy::err::kReadOnly, path_, "Table " + path_ + " is read-only");
}

// Only the mark at offset 29 changes, on disk and in memory. Text already stored is not converted;
// it is read under the new code page from now on.
void Table::setCodePage(uint8_t mark) {
  checkWritable();
  writeAt(fd_, &mark, 1, 29, path_);
  layout_.header.codePage = mark;
}

uint32_t Table::recordCount() {
  // Unless this open is the sole user, others may have appended, so the count at offset 4 is read
  // afresh on each call. A short read keeps the last known count.
  if (!sole()) {
    uint32_t n = 0;
    if (readAt(fd_, &n, 4, 4, path_) == 4) layout_.header.recordCount = n;
  }
  return layout_.header.recordCount;
}

// A record past the end of the file gives false, not an error, which lets loops use the call as
// their condition. The shared path does not compare recno with the count: bytes of a row still
// being appended could be read, so callers must stay within recordCount().
bool Table::read(uint32_t recno, std::string& rec) {
  if (recno < 1) fail(vy::err::kRecordOutOfRange, path_, "Record is out of range");
  if (sole()) return readCached(recno, rec);
  const Header& h = layout_.header;
  rec.resize(h.recordLength);
  return readAt(fd_, rec.data(), h.recordLength, h.headerLength + uint64_t{recno - 1} * h.recordLength, path_) ==
         h.recordLength;
}

bool Table::readCached(uint32_t recno, std::string& rec) {
  const uint32_t length = layout_.header.recordLength;
  // Reading ahead pays only when records are visited in order. With 100-byte records, asking for
  // the one after the last reads 327 at once (32768 / 100), while a jump reads just one. last is
  // updated on hits as well, so a walk that runs off the end of the run still counts as
  // sequential.
  const bool next = recno == cached_.last + 1;
  cached_.last = recno;
  // The test against first comes before the subtraction, which is unsigned and would wrap for a
  // smaller recno.
  if (recno < cached_.first || recno - cached_.first >= cached_.count) {
    const uint32_t ahead = next && length ? static_cast<uint32_t>(std::max<size_t>(1, kReadAhead / length)) : 1;
    cached_.first = recno;
    cached_.count = readBlock(recno, ahead, cached_.bytes);
    if (cached_.count == 0) return false;
  }
  rec.assign(cached_.bytes, size_t{recno - cached_.first} * length, length);
  return true;
}

// A record this open wrote: the run read ahead keeps it, and grows by it when it follows the run.
void Table::cacheWritten(uint32_t recno, const std::string& rec) {
  // Without this the run would keep serving the old bytes after a write. A record outside the run
  // needs nothing, as it is read from the file when wanted. Growth stops once the run holds 128 KB
  // (4 * 32 KB), so a long series of appends does not pile up in memory.
  if (!sole() || cached_.count == 0) return;
  const size_t length = layout_.header.recordLength;
  if (recno >= cached_.first && recno - cached_.first < cached_.count)
    cached_.bytes.replace(size_t{recno - cached_.first} * length, length, rec);
  else if (recno == cached_.first + cached_.count && cached_.bytes.size() < 4 * kReadAhead)
    cached_.bytes += rec, ++cached_.count;
}

uint32_t Table::readBlock(uint32_t first, uint32_t count, std::string& out) {
  if (first < 1) fail(vy::err::kRecordOutOfRange, path_, "Record is out of range");
  const Header& h = layout_.header;
  out.resize(size_t{count} * h.recordLength);
  const size_t got = readAt(fd_, out.data(), out.size(), h.headerLength + uint64_t{first - 1} * h.recordLength, path_);
  // A partial record at the end is dropped, and the end-of-file byte with it: 251 bytes of
  // 100-byte records give 2 records and 200 bytes in out. The count in the header is not
  // consulted.
  const uint32_t whole = h.recordLength ? static_cast<uint32_t>(got / h.recordLength) : 0;
  out.resize(size_t{whole} * h.recordLength);
  return whole;
}

Value Table::value(std::string_view rec, int field) {
  const Field& f = layout_.fields.at(static_cast<size_t>(field));
  if (!isMemo(f.def.type)) return decodeField(layout_, rec, f);
  // Null is tested before the block number, because applyValues() sets only the null mark and
  // leaves an older block number in the record. Block 0 stands for an empty memo and needs no memo
  // file.
  if (isNull(layout_, rec, f)) return Value::null('M');
  uint32_t block = memoBlock(rec, f);
  if (block == 0) return Value::memo("");
  if (!memo_) fail(vy::err::kMemoInvalid, path_, "Memo file of " + path_ + " is missing or invalid");
  return Value::memo(memo_->read(block));
}

// Changes only the buffer and the memo file; the caller writes the record. If that write fails,
// the stored record still holds its old block number, and the memo text just written is merely
// unused. When a field is given twice, the later value wins.
void Table::applyValues(std::string& rec, const std::vector<std::pair<int, Value>>& values) {
  for (const auto& [index, v] : values) {
    const Field& f = layout_.fields.at(static_cast<size_t>(index));
    if (!isMemo(f.def.type)) {
      encodeField(layout_, rec, f, v);
      continue;
    }
    if (v.isNull()) {
      setNull(layout_, rec, f, true);
      continue;
    }
    if (!v.isText()) fail(vy::err::kTypeMismatch, f.def.name, "Data type mismatch: " + f.def.name);
    if (!memo_) fail(vy::err::kMemoInvalid, path_, "Memo file of " + path_ + " is missing or invalid");
    setNull(layout_, rec, f, false);
    setMemoBlock(rec, f, memo_->write(v.asText(), f.def.type == 'M'));
  }
}

void Table::writeRecord(uint32_t recno, const std::string& rec) {
  const Header& h = layout_.header;
  writeAt(fd_, rec.data(), rec.size(), h.headerLength + uint64_t{recno - 1} * h.recordLength, path_);
  cacheWritten(recno, rec);
}

// The write begins at offset 1, where an xBase header keeps its last-update date, and runs on into
// the count at offset 4. The count in memory follows only after the write succeeded.
void Table::writeCount(uint32_t count) {
  std::string b = countBytes(count);
  writeAt(fd_, b.data(), b.size(), 1, path_);
  layout_.header.recordCount = count;
}

uint32_t Table::appendBlank() { return append({}); }

uint32_t Table::append(const std::vector<std::pair<int, Value>>& values, std::string* written) {
  checkWritable();
  // Declared before flight and so destroyed after it: the change in the index is settled before
  // another user can get the header lock and append.
  HeaderLock header(*this);
  InFlight flight(*this, false);

  // Read while the header lock is held, so two processes appending at once cannot both pick the
  // same record number.
  uint32_t count = recordCount();
  uint32_t recno = count + 1;
  std::string rec = blankRecord(layout_);
  applyValues(rec, values);
  // Evaluated before the record is written, so a key expression that fails leaves the table file
  // untouched.
  auto keys = keysOf(rec, recno);
  const Header& h = layout_.header;
  uint64_t at = h.headerLength + uint64_t{count} * h.recordLength;
  std::string out = rec;
  out.push_back(static_cast<char>(kEofByte));
  try {
    writeAt(fd_, out.data(), out.size(), at, path_);
    // A new row has no earlier keys, so the "before" list is all empty and the update only adds. A
    // table without tags passes two empty lists, and the index is not touched.
    updateIndex(recno, std::vector<std::optional<std::string>>(tags_.size()), keys);
  } catch (...) {
    // The header still counts the old records; put the end-of-file byte back after them.
    char eof = static_cast<char>(kEofByte);
    // A second failure here is swallowed so that the caller gets the first error. Whatever bytes
    // remain lie beyond the count and are not part of the table.
    try {
      writeAt(fd_, &eof, 1, at, path_);
    } catch (const XbaseError&) {
    }
    if (ftruncate(fd_, static_cast<off_t>(at + 1)) != 0) {}
    throw;
  }
  // This makes the row exist: until now other users counted one record fewer. It comes after the
  // index write, so no one sees a counted row whose keys are missing.
  writeCount(recno);
  cacheWritten(recno, rec);
  flight.finish();
  if (written) *written = std::move(rec);
  return recno;
}

template <class F>
void Table::withRecordLock(uint32_t recno, F&& f) {
  checkWritable();
  // A lock the user took with lockRecord() is used as it is and kept afterwards. Only a lock taken
  // here is released, whether f() returns or throws, so a plain replace leaves no lock behind.
  bool takeLock = !options_.exclusive && !fileLocked_ && !holdsRecordLock(recno);
  if (takeLock && !lockWithPolicy(fd_, recordLockOffset(recno), 1, LockKind::Write, policy_))
    fail(vy::err::kRecordInUse, path_, "Record " + std::to_string(recno) + " of " + path_ + " is in use by another user");
  try {
    f();
  } catch (...) {
    if (takeLock) unlock(fd_, recordLockOffset(recno), 1);
    throw;
  }
  if (takeLock) unlock(fd_, recordLockOffset(recno), 1);
}

void Table::replace(uint32_t recno, const std::vector<std::pair<int, Value>>& values) {
  update(recno, values, std::nullopt);
}

void Table::update(uint32_t recno, const std::vector<std::pair<int, Value>>& values, std::optional<bool> deleted) {
  withRecordLock(recno, [&] {
    // A write no key follows needs no mark in flight: cut short, it leaves the tags right.
    std::optional<InFlight> flight;
    const bool keyed = index_ && keysMayChange(values, deleted);
    if (keyed) flight.emplace(*this, false);
    std::string rec;
    // The bytes may be there without the row being counted, as during another user's append, so
    // the count is checked as well as the read.
    if (!read(recno, rec) || recno > recordCount())
      fail(vy::err::kRecordOutOfRange, path_, "Record " + std::to_string(recno) + " is out of range");
    // Leaving here without finish() is fine: neither a page nor the table was written, so flight
    // closes the change as done. Marking an already deleted record deleted again ends this way.
    if (values.empty() && deleted && Table::deleted(rec) == *deleted) return;  // nothing to write
    std::string next = rec;
    applyValues(next, values);
    if (deleted) next[0] = *deleted ? '*' : ' ';
    // Both key lists are computed before anything goes to the index, from the record as stored and
    // as it will be. If the record write after it fails, the change is not finished, and the index
    // pages already flushed make it end as not done.
    if (keyed) updateIndex(recno, keysOf(rec, recno), keysOf(next, recno));
    writeRecord(recno, next);
    if (flight) flight->finish();
  });
}

Value Table::normalize(int field, const Value& v) const {
  const Field& f = layout_.fields.at(static_cast<size_t>(field));
  if (isMemo(f.def.type)) {
    if (v.isNull()) return Value::null('M');
    if (!v.isText()) fail(vy::err::kTypeMismatch, f.def.name, "Data type mismatch: " + f.def.name);
    return Value::memo(v.asText());
  }
  // Stores the value in a blank scratch record and reads it back, which gives exactly what the
  // field would hold after a write, without touching the file. A value the field cannot take fails
  // here just as it would in the write.
  std::string scratch = blankRecord(layout_);
  encodeField(layout_, scratch, f, v);
  return decodeField(layout_, scratch, f);
}

void Table::setDeleted(uint32_t recno, bool on) { update(recno, {}, on); }

// Writes the records not deleted to fd after the old header (count patched), their memo
// values copied to `memo`; returns how many.
uint32_t Table::copyLiveRecords(int fd, MemoFile* memo) {
  // The header is copied as stored, old count included, and the count is corrected once the number
  // of kept records is known. Records close up: with record 2 of 3 deleted, record 3 becomes 2, so
  // keys from before no longer fit and pack() rebuilds the tags.
  const Header& h = layout_.header;
  std::string out(h.headerLength, '\0');
  out.resize(readAt(fd_, out.data(), out.size(), 0, path_));
  uint64_t at = 0;
  uint32_t count = recordCount(), kept = 0;
  std::string rec;
  for (uint32_t r = 1; r <= count && read(r, rec); ++r) {
    if (deleted(rec)) continue;
    for (const Field& f : layout_.fields) {
      if (!isMemo(f.def.type)) continue;
      uint32_t block = isNull(layout_, rec, f) ? 0 : memoBlock(rec, f);
      // The copied text gets its own block in the new memo file, so the number in the record must
      // change with it; the old one would point at other text. Null and empty memos get block 0,
      // and the null mark itself travels in the record.
      setMemoBlock(rec, f, block ? memo->write(memo_->read(block), f.def.type == 'M') : 0);
    }
    out += rec;
    ++kept;
    // Output goes out in pieces of about 1 MB, which bounds the memory used. at is the file offset
    // of the first byte still waiting in out.
    if (out.size() >= (1u << 20)) {
      writeAt(fd, out.data(), out.size(), at, path_);
      at += out.size();
      out.clear();
    }
  }
  out.push_back(static_cast<char>(kEofByte));
  writeAt(fd, out.data(), out.size(), at, path_);
  std::string b = countBytes(kept);
  writeAt(fd, b.data(), b.size(), 1, path_);
  syncData(fd, path_);
  return kept;
}

void Table::pack() {
  checkWritable();
  if (!options_.exclusive) fail(vy::err::kExclusiveRequired, path_, "File " + path_ + " must be opened exclusively");
  InFlight flight(*this, true);
  // New files beside the old ones; the switch is marked once they are complete.
  const std::string fresh = pending(path_), memoPath = memo_ ? memo_->path() : "";
  const MemoFile::Kind kind = layout_.memoIsDbt() ? MemoFile::Kind::Dbt : MemoFile::Kind::Fpt;
  std::unique_ptr<MemoFile> memo;
  int fd = -1;
  uint32_t kept = 0;
  try {
    if (memo_) {
      MemoFile::create(pending(memoPath), kind, static_cast<int>(memo_->blockSize()));
      memo = MemoFile::open(pending(memoPath), kind, false);
    }
    nolink::File made = nolink::fresh(fresh);
    if (!made) failWrite(made.error(), "Cannot create file", fresh, vy::err::kCannotCreate);
    fd = made.release();
    // The new file becomes the table's own descriptor below, so it needs the sentinel that an
    // exclusive use holds. Until the renames are done, the same lock tells finishSwitch() that
    // this pack is still at work.
    tryLock(fd, kOpenSentinel, 1, LockKind::Write);
    kept = copyLiveRecords(fd, memo.get());
    if (memo) memo->sync();
    if (const nolink::File mark = nolink::fresh(switchMark(path_), O_WRONLY); !mark)
      failWrite(mark.error(), "Cannot create file", switchMark(path_), vy::err::kCannotCreate);
  } catch (...) {
    if (fd >= 0) ::close(fd);
    ::unlink(fresh.c_str());
    if (memo_) ::unlink(pending(memoPath).c_str());
    throw;
  }
  // From the first rename on, the index describes the old record numbers. Even a failure that
  // writes no index page must then end the change as not done, so that the tags get rebuilt.
  flight.tableChanged();
  if (memo_) renameOver(pending(memoPath), memoPath);
  renameOver(fresh, path_);
  ::unlink(switchMark(path_).c_str());
  ::close(fd_);
  fd_ = fd;
  // The run read ahead was numbered for the old file. The memo file is reopened below for a like
  // reason: its old handle still refers to the replaced file.
  dropCache();
  layout_.header.recordCount = kept;
  if (memo_) memo_ = MemoFile::open(memoPath, kind, false);
  if (index_) rebuildTags();
  flight.finish();
}

void Table::zap() {
  checkWritable();
  if (!options_.exclusive) fail(vy::err::kExclusiveRequired, path_, "File " + path_ + " must be opened exclusively");
  InFlight flight(*this, true);
  flight.tableChanged();
  dropCache();
  // The count goes to 0 before the file is cut. Stopped in between, the table is empty with spare
  // bytes after it, which opens; cutting first could leave a count the file is too short for.
  writeCount(0);
  char eof = static_cast<char>(kEofByte);
  writeAt(fd_, &eof, 1, layout_.header.headerLength, path_);
  if (ftruncate(fd_, layout_.header.headerLength + 1) != 0) failWrite(errno, "Cannot truncate", path_);
  if (memo_) memo_->clear();
  if (index_) rebuildTags();
  flight.finish();
}

bool Table::holdsRecordLock(uint32_t recno) const { return fileLocked_ || recordLocks_.count(recno) > 0; }

bool Table::lockRecord(uint32_t recno) {
  // Exclusive use and a file lock already cover the record, so no lock is taken or noted. False
  // means that the lock policy gave up.
  if (options_.exclusive || holdsRecordLock(recno)) return true;
  if (!lockWithPolicy(fd_, recordLockOffset(recno), 1, LockKind::Write, policy_)) return false;
  recordLocks_.insert(recno);
  return true;
}

void Table::unlockRecord(uint32_t recno) {
  // Under a file lock nothing is released, as unlocking this byte would open a gap in the file
  // lock. The noted record lock then stays in the set until unlockAll().
  if (fileLocked_ || !recordLocks_.erase(recno)) return;
  unlock(fd_, recordLockOffset(recno), 1);
}

void Table::sync() {
  syncData(fd_, path_);
  if (memo_) memo_->sync();
}

bool Table::lockFile() {
  if (options_.exclusive || fileLocked_) return true;
  if (!lockWithPolicy(fd_, kFileLockStart, kFileLockLength, LockKind::Write, policy_)) return false;
  // Must run before fileLocked_ is set, while the count is still fetched from the file. The cached
  // run goes too, since others could write until this moment.
  recordCount();  // as other users left it; kept from now on
  dropCache();
  fileLocked_ = true;
  return true;
}

void Table::unlockAll() {
  // One unlock over the whole range frees a file lock and single record locks alike.
  if (fileLocked_ || !recordLocks_.empty()) unlock(fd_, kFileLockStart, kFileLockLength);
  if (!options_.exclusive) dropCache();
  fileLocked_ = false;
  recordLocks_.clear();
}

// ---- index ----

std::string Table::indexPath() const {
  return index_ ? index_->path() : siblingPath(path_, "cdx");
}

std::vector<TagDef> Table::tags() {
  std::vector<TagDef> out;
  for (const auto& t : tags_) out.push_back(t.def);
  return out;
}

// The pointer leads into tags_ and is good only until that list changes. The sizes are compared
// first because strncasecmp() alone would accept a name that merely begins alike.
const TagDef* Table::tagDef(std::string_view name) {
  for (const auto& t : tags_)
    if (t.def.name.size() == name.size() && ::strncasecmp(t.def.name.data(), name.data(), name.size()) == 0)
      return &t.def;
  return nullptr;
}

Table::Tag Table::makeTag(const TagDef& def) {
  Tag t{def, {}, {}, {}};
  // While this is set, resolveField() notes each field that the key and the FOR condition read;
  // keysMayChange() relies on that list. It has to be cleared on both ways out, since t is local
  // and a later compile would write into a dead vector.
  ctx_->resolved = &t.fields;
  try {
    t.key = expr::Expression::compile(def.keyExpr, *ctx_);
    if (!def.forExpr.empty()) t.filter = expr::Expression::compile(def.forExpr, *ctx_);
  } catch (const XbaseError& e) {
    ctx_->resolved = nullptr;
    fail(vy::err::kIndexMismatch, indexPath(),
         "Index " + indexPath() + " does not match the table (tag " + def.name + ": " + e.what() + ")");
  }
  ctx_->resolved = nullptr;
  return t;
}

// Keys are made of fields and the record state (the deleted mark; RECNO() never changes in place).
bool Table::keysMayChange(const std::vector<std::pair<int, Value>>& values, std::optional<bool> deleted) const {
  // Take a tag with key NAME and a FOR condition on DELETED(): replacing CITY cannot move its keys
  // and gives false, while replacing NAME or passing a deleted mark gives true. The answer leans
  // to yes, as the new value may equal the old one.
  for (const Tag& t : tags_) {
    if (deleted && (t.key.readsRecordState() || t.filter.readsRecordState())) return true;
    for (const auto& [field, v] : values)
      if (std::find(t.fields.begin(), t.fields.end(), field) != t.fields.end()) return true;
  }
  return false;
}

// A tag's key type: its key expression evaluated on a blank record of this table ('C' when it
// does not evaluate; loading the tags then reports why).
KeyTypeOf Table::keyTypes() {
  // The function returned holds a pointer to this table and must not outlive it. It may be called
  // between evaluations of other expressions, so it puts the shared record and number back; left
  // alone, rec would point at the local blank.
  return [this](const TagDef& d) {
    std::string_view rec = ctx_->rec;
    uint32_t recno = ctx_->recnoValue;
    std::string blank = blankRecord(layout_);
    char type = 'C';
    try {
      expr::Expression key = expr::Expression::compile(d.keyExpr, *ctx_);
      ctx_->rec = blank;
      ctx_->recnoValue = 0;
      type = keyTypeOf(key.evaluate(*ctx_), d.keyLength);
    } catch (const XbaseError&) {
    }
    ctx_->rec = rec;
    ctx_->recnoValue = recno;
    return type;
  };
}

// Tags read from the file must evaluate on this table to keys of their stored length.
void Table::loadTags() {
  tags_.clear();
  std::string blank = blankRecord(layout_);
  for (const TagDef& d : index_->tags()) {
    Tag t = makeTag(d);
    std::string why;
    try {
      // Besides trying the FOR condition and the encoding, this call points the shared context at
      // the blank record, which the evaluation on the next line depends on.
      keyFor(t, blank, 0);
      Value sample = t.key.evaluate(*ctx_);
      int length = keyLengthFor(d.keyType, static_cast<int>(sample.asText().size()));
      if (length != d.keyLength) why = "key length differs";
    } catch (const XbaseError& e) {
      why = e.what();
    }
    if (!why.empty())
      fail(vy::err::kIndexMismatch, indexPath(),
           "Index " + indexPath() + " does not match the table (tag " + d.name + ": " + why + ")");
    tags_.push_back(std::move(t));
  }
}

// No value means that the FOR condition leaves the record out of the tag, which is different from
// an empty key. The context keeps pointing at rec afterwards.
std::optional<std::string> Table::keyFor(const Tag& tag, std::string_view rec, uint32_t recno) {
  ctx_->rec = rec;
  ctx_->recnoValue = recno;
  if (!tag.filter.empty() && !tag.filter.evaluate(*ctx_).asLogical()) return std::nullopt;
  return encodeKey(tag.key.evaluate(*ctx_), tag.def.keyType, tag.def.keyLength);
}

std::vector<std::optional<std::string>> Table::keysOf(std::string_view rec, uint32_t recno) {
  std::vector<std::optional<std::string>> keys;
  keys.reserve(tags_.size());
  for (const Tag& t : tags_) keys.push_back(keyFor(t, rec, recno));
  return keys;
}

std::optional<std::string> Table::keyOf(std::string_view tag, std::string_view rec, uint32_t recno) {
  for (const Tag& t : tags_)
    if (&t.def == tagDef(tag)) return keyFor(t, rec, recno);
  fail(vy::err::kTagNotFound, std::string(tag), "Tag " + std::string(tag) + " not found");
}

// All tags in one index write: other processes see all of the record's keys change or none.
void Table::updateIndex(uint32_t recno, const std::vector<std::optional<std::string>>& before,
                        const std::vector<std::optional<std::string>>& after) {
  std::vector<CompoundIndex::Change> changes;
  for (size_t i = 0; i < tags_.size(); ++i) {
    // Tags whose key stays the same cost no write. If record 5 goes from "A" to "B", the change is
    // a removal of ("A", 5) and an addition of ("B", 5); if the FOR condition left it out before,
    // only the addition is made. Both lists must run parallel to tags_.
    if (before[i] == after[i]) continue;
    const std::string& name = tags_[i].def.name;
    if (before[i]) changes.push_back({name, *before[i], recno, false});
    if (after[i]) changes.push_back({name, *after[i], recno, true});
  }
  if (!changes.empty()) index_->apply(changes);
}

// Every tag the index holds, from the records as they are.
void Table::rebuildTags() {
  // Reads the tag list afresh from the index, so tags other users made or dropped since the open
  // are taken into account.
  loadTags();
  std::map<std::string, CompoundIndex::Entries, std::less<>> byTag;
  // Gives each tag an entry list even when no record passes its FOR condition, so that rebuild()
  // is told of the empty tags too.
  for (const Tag& t : tags_) byTag[t.def.name];
  uint32_t count = recordCount();
  std::string rec;
  for (uint32_t r = 1; r <= count && read(r, rec); ++r)
    for (const Tag& t : tags_)
      if (auto k = keyFor(t, rec, r)) byTag[t.def.name].emplace_back(std::move(*k), r);
  index_->rebuild(std::move(byTag));
}

// After a writer died: the bytes of a record it wrote beyond the count go, then every tag is
// rebuilt. No other change is in flight meanwhile.
void Table::repairIndex() {
  const Header& h = layout_.header;
  uint64_t end = h.headerLength + uint64_t{recordCount()} * h.recordLength;
  // One byte past the last counted record is the end-of-file byte and may stay. With a 296-byte
  // header and 10 records of 50 bytes, end is 796; an append that died after its record leaves 847
  // bytes, which are cut to 797.
  if (fileSize(fd_) > end + 1) {
    char eof = static_cast<char>(kEofByte);
    writeAt(fd_, &eof, 1, end, path_);
    if (ftruncate(fd_, static_cast<off_t>(end + 1)) != 0) failWrite(errno, "Cannot truncate", path_);
    dropCache();
  }
  rebuildTags();
}

void Table::buildTag(const Tag& tag) {
  std::vector<std::pair<std::string, uint32_t>> entries;
  uint32_t count = recordCount();
  std::string rec;
  for (uint32_t r = 1; r <= count && read(r, rec); ++r)
    if (auto k = keyFor(tag, rec, r)) entries.emplace_back(std::move(*k), r);
  index_->addTag(tag.def, std::move(entries));
}

// The stored form of a tag: its key's type and width from evaluating the key on a blank record.
TagDef Table::defineTag(const std::string& name, const std::string& keyExpr, const std::string& forExpr,
                        bool descending, bool unique, bool candidate) {
  TagDef def;
  // Tag names are held to 10 characters in upper case, so "customer_name" becomes "CUSTOMER_N".
  // Two longer names that agree in their first 10 characters mean the same tag.
  def.name = text::upper(name.substr(0, 10));
  def.keyExpr = keyExpr;
  def.forExpr = forExpr;
  def.descending = descending;
  def.unique = unique;
  def.candidate = candidate;
  expr::Expression key = expr::Expression::compile(keyExpr, *ctx_);
  // The result is dropped; compiling serves to report a bad FOR condition before anything is
  // written.
  if (!forExpr.empty()) expr::Expression::compile(forExpr, *ctx_);
  std::string blank = blankRecord(layout_);
  ctx_->rec = blank;
  ctx_->recnoValue = 0;
  Value sample = key.evaluate(*ctx_);
  def.keyType = keyTypeOf(sample);
  // The width of a text key is fixed by its value on a blank record. An expression that gives
  // empty text there has width 0 and is refused below, as is one wider than 240.
  def.keyLength = keyLengthFor(def.keyType, static_cast<int>(sample.asText().size()));
  if (def.keyType == 'C' && (def.keyLength < 1 || def.keyLength > 240))
    fail(vy::err::kTypeMismatch, def.name, "Invalid key length for tag " + def.name);
  return def;
}

void Table::writeIndexFlag(bool on) {
  uint8_t flags = on ? layout_.header.flags | kHasIndexFlag : layout_.header.flags & ~kHasIndexFlag;
  writeAt(fd_, &flags, 1, 28, path_);
  layout_.header.flags = flags;
}

void Table::createTag(const std::string& name, const std::string& keyExpr, const std::string& forExpr,
                      bool descending, bool unique, bool candidate) {
  checkWritable();
  // Done before any lock or file: an expression that does not compile or gives an unusable key
  // leaves table and index as they were.
  const TagDef def = defineTag(name, keyExpr, forExpr, descending, unique, candidate);

  HeaderLock header(*this);
  if (!index_) {
    std::string cdx = siblingPath(path_, "cdx");
    // The first tag creates the index file, or takes up one already lying beside the table. In
    // that case loadTags() checks that its tags fit this table.
    index_ = fileExists(cdx) ? CompoundIndex::open(cdx, false, keyTypes()) : CompoundIndex::create(cdx, keyTypes());
    writeIndexFlag(true);
    loadTags();
  }
  // Must follow the block above, because InFlight takes the index pointer when it is built and
  // would do nothing for an index opened later.
  InFlight flight(*this, true);
  Tag tag = makeTag(def);
  buildTag(tag);
  flight.finish();
  for (auto& t : tags_)
    if (t.def.name == def.name) {
      t = std::move(tag);
      return;
    }
  tags_.push_back(std::move(tag));
}

void Table::deleteTag(std::string_view name) {
  checkWritable();
  const TagDef* def = index_ ? tagDef(name) : nullptr;
  if (!def) fail(vy::err::kTagNotFound, std::string(name), "Tag " + std::string(name) + " not found");
  // A copy is needed because def points into tags_, from which the entry is erased below.
  std::string stored = def->name;
  InFlight flight(*this, true);
  index_->removeTag(stored);
  flight.finish();
  std::erase_if(tags_, [&](const Tag& t) { return t.def.name == stored; });
}

void Table::reindex() {
  checkWritable();
  if (!index_) return;
  InFlight flight(*this, true);
  rebuildTags();
  flight.finish();
}

void Table::deleteIndexFile() {
  checkWritable();
  if (!options_.exclusive) fail(vy::err::kExclusiveRequired, path_, "File " + path_ + " must be opened exclusively");
  // Taken while the index is still open, as indexPath() would afterwards fall back on the name
  // derived from the table's.
  std::string cdx = indexPath();
  index_.reset();
  tags_.clear();
  // The mark goes first: a kill between leaves a table without its index, never one whose
  // index file is missing.
  writeIndexFlag(false);
  if (fileExists(cdx) && ::unlink(cdx.c_str()) != 0)
    fail(vy::err::kAccessDenied, cdx, "Cannot delete " + cdx);
}

// A dry run of createTag(): defineTag() only compiles and evaluates on a blank record, so nothing
// is written and the probe name does not matter.
bool Table::canIndex(const std::string& keyExpr, const std::string& forExpr) {
  try {
    defineTag("PROBE", keyExpr, forExpr, false, false, false);
    return true;
  } catch (const XbaseError&) {
    return false;
  }
}

// Gives an empty text when no fault is found, else the first one met. It walks each tag in key
// order and recomputes the key of each record found, then counts the records that should be there:
// with 8 passing the FOR condition and 7 entries, it reports "holds 7 of 8 records".
std::string Table::indexFault() {
  if (!index_) return {};
  const uint32_t count = recordCount();
  std::string rec;
  for (const Tag& t : tags_) {
    // Record numbers start at 1, so the list has one place more than there are records and place 0
    // stays unused.
    std::vector<bool> seen(count + 1, false);
    uint32_t entries = 0;
    auto c = index_->cursor(t.def.name);
    for (bool more = c.first(); more; more = c.next()) {
      const uint32_t r = c.recno();
      if (r < 1 || r > count) return "tag " + t.def.name + " names record " + std::to_string(r) + " of " + std::to_string(count);
      if (seen[r]) return "tag " + t.def.name + " holds record " + std::to_string(r) + " twice";
      seen[r] = true;
      ++entries;
      if (!read(r, rec)) return "record " + std::to_string(r) + " cannot be read";
      const auto key = keyFor(t, rec, r);
      if (!key || *key != c.key()) return "tag " + t.def.name + " holds record " + std::to_string(r) + " under a stale key";
    }
    uint32_t taken = 0;
    for (uint32_t r = 1; r <= count && read(r, rec); ++r)
      if (keyFor(t, rec, r)) ++taken;
    // A unique tag keeps one record a key.
    if (!t.def.unique && !t.def.candidate && taken != entries)
      return "tag " + t.def.name + " holds " + std::to_string(entries) + " of " + std::to_string(taken) + " records";
  }
  return {};
}

// Builds the new index under its pending name while the old file stays in place, then has
// switchFiles() swap the two and set the header flag in one marked step. An empty list removes the
// index instead.
void Table::replaceIndex(const std::vector<TagDef>& wanted) {
  checkWritable();
  if (!options_.exclusive) fail(vy::err::kExclusiveRequired, path_, "File " + path_ + " must be opened exclusively");
  const std::string cdx = siblingPath(path_, "cdx"), fresh = pending(cdx);
  index_.reset();
  tags_.clear();
  if (wanted.empty()) {
    deleteIndexFile();
    return;
  }
  std::vector<Tag> made;
  for (const TagDef& w : wanted)
    made.push_back(makeTag(defineTag(w.name, w.keyExpr, w.forExpr, w.descending, w.unique, w.candidate)));
  std::map<std::string, CompoundIndex::Entries, std::less<>> byTag;
  const uint32_t count = recordCount();
  std::string rec;
  for (uint32_t r = 1; r <= count && read(r, rec); ++r)
    for (const Tag& t : made)
      if (auto k = keyFor(t, rec, r)) byTag[t.def.name].emplace_back(std::move(*k), r);
  ::unlink(fresh.c_str());
  try {
    {
      // The inner block closes the new index before switchFiles() syncs and renames it, so nothing
      // is still to be written through an open handle.
      auto ix = CompoundIndex::create(fresh, keyTypes());
      for (const Tag& t : made) ix->addTag(t.def, std::move(byTag[t.def.name]));
    }
    switchFiles(path_, {{fresh, cdx}}, true);
  } catch (...) {
    // A new index no switch took goes (a full disk gets its room back); a marked switch is
    // finished by the next open.
    if (!fileExists(switchMark(path_))) ::unlink(fresh.c_str());
    throw;
  }
  // The flag on disk was set by the switch through another descriptor. The copy in memory must
  // follow, because writeIndexFlag() builds its byte from it.
  layout_.header.flags |= kHasIndexFlag;
  index_ = CompoundIndex::open(cdx, false, keyTypes());
  loadTags();
}

}  // namespace vy::table
