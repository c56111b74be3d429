// One open DBF table: its file, memo file and structural compound index, shared with other
// processes through byte-range locks.
//
// Reads go to the file each time (one pread per record or block), so a shared reader sees what other
// processes appended or replaced; while no other user can write (the table used exclusively, or
// its file locked by this open), the count is kept and records are read ahead in runs, kept in
// step with this open's own writes. Writes hold the table's locks: an append takes the header lock,
// writes the record and the end-of-file byte, updates every tag, and only then raises the
// header's record count; a replace takes the record's lock unless the caller holds it.
// Every tag is kept in step with every write (the FOR expression decides membership).
//
// A killed writer or a full disk leaves nothing half done unnoticed: memo values go to new
// blocks before the record points at them; every write the tags follow is marked in flight in
// the index, and the next open or write of any process that finds a mark without its writer
// rebuilds the tags (and drops a record written beyond the count). Pack writes the table and
// memo file anew, and a new index is written whole beside the old one (replaceIndex); each is
// switched in by rename (switchFiles), finished at the next open when cut short.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/expr/expression.h"
#include "platform/table/cdx.h"
#include "platform/table/dbf.h"
#include "platform/table/files.h"
#include "platform/table/memo.h"

namespace vy::table {

struct OpenOptions {
  bool exclusive = false;
  bool readOnly = false;
  bool withoutIndex = false;  // open even when the structural index file is missing (no error 1707)
  bool ignoreIndex = false;   // the index file is not read at all (exclusive only): the caller
                              // replaces it whole (replaceIndex) before the table is written
};

// Files written anew beside a table, put in place as one: `moves` pairs each new file with
// the file it replaces, the table's own file last. The switch is marked once the new files are
// on the disk; then each is renamed over its file and, with `indexed`, the table's header is
// marked as having its structural index. Any later open of the table finishes a switch a kill
// cut short, unless the table is in exclusive use (its writer still runs). The caller holds
// the table exclusively or is its only user.
void switchFiles(const std::string& tablePath, const std::vector<std::pair<std::string, std::string>>& moves,
                 bool indexed = false);
// Finishes a switch of the table's files that was cut short; throws 108 while a writer that
// uses the table exclusively still runs.
void finishSwitch(const std::string& tablePath);

struct CreateOptions {
  TableFormat format = TableFormat::VisualFoxPro;
  uint8_t codePage = 0x03;  // Windows-1252
};

class Table {
 public:
  // Throws 1 (missing), 15 (not a table), 41 (memo), 108 (in use), 1705 (denied), 1707, 114.
  static std::unique_ptr<Table> open(const std::string& path, const OpenOptions& options);
  // Writes a new empty table (and its memo file); throws 7 when it exists and !overwrite.
  static void create(const std::string& path, const std::vector<FieldDef>& fields,
                     const CreateOptions& options = {}, bool overwrite = false);
  ~Table();
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  const std::string& path() const { return path_; }
  bool exclusive() const { return options_.exclusive; }
  bool readOnly() const { return options_.readOnly; }
  const Layout& layout() const { return layout_; }
  std::vector<FieldDef> fields() const;      // callers' columns (no _NullFlags)
  int fieldIndex(std::string_view name) const;  // into layout().fields; -1 when unknown
  uint8_t codePage() const { return layout_.header.codePage; }
  void setCodePage(uint8_t mark);            // stamps the header byte

  // Record count from the header as it is on disk now (kept while no other user can write).
  uint32_t recordCount();
  uint32_t cachedCount() const { return layout_.header.recordCount; }  // as last read
  // Reads a record into rec; false when recno is beyond the table. Throws 5 when recno < 1.
  bool read(uint32_t recno, std::string& rec);
  // Reads up to `count` records from `first` in one read, record after record, into `out`;
  // gives how many were read whole.
  uint32_t readBlock(uint32_t first, uint32_t count, std::string& out);
  Value value(std::string_view rec, int field);  // reads memo text as needed
  static bool deleted(std::string_view rec) { return !rec.empty() && rec[0] == '*'; }

  // Writes. Each checks the table is writable (111), takes and drops the locks it needs
  // (109/108 per the lock policy), and updates every tag.
  uint32_t appendBlank();
  // Gives the new record number; `written` receives the record as stored.
  uint32_t append(const std::vector<std::pair<int, Value>>& values, std::string* written = nullptr);
  void replace(uint32_t recno, const std::vector<std::pair<int, Value>>& values);
  void setDeleted(uint32_t recno, bool deleted);
  // Values and, when given, the deleted mark in one write.
  void update(uint32_t recno, const std::vector<std::pair<int, Value>>& values, std::optional<bool> deleted);
  // The value as the field would store it (rounded, padded); throws 9, 39 or 1581 as a write would.
  Value normalize(int field, const Value& v) const;
  void pack();  // exclusive only (110)
  void zap();   // exclusive only (110)
  // Puts what was written to the disk (the table and its memo file), for callers that tell
  // another party a row is stored.
  void sync();

  // Locks held by this open table.
  void setLockPolicy(const LockPolicy& p) { policy_ = p; }
  bool lockRecord(uint32_t recno);  // false when another holder has it (after the policy's tries)
  void unlockRecord(uint32_t recno);
  bool lockFile();
  void unlockAll();
  bool holdsRecordLock(uint32_t recno) const;

  // Index.
  CompoundIndex* index() { return index_.get(); }
  std::string indexPath() const;
  std::vector<TagDef> tags();
  // Creates (or replaces) a tag from key and FOR texts; builds it from every record.
  void createTag(const std::string& name, const std::string& keyExpr, const std::string& forExpr = "",
                 bool descending = false, bool unique = false, bool candidate = false);
  void deleteTag(std::string_view name);
  void reindex();           // rebuilds every tag from the records
  // Whether a tag of that key and FOR expression can be made on this table's fields.
  bool canIndex(const std::string& keyExpr, const std::string& forExpr = "");
  // Whether every tag agrees with the records: each holds exactly the records its FOR
  // expression takes, once each, under the key the record gives. "" when they agree, else the
  // first disagreement found.
  std::string indexFault();
  // Writes an index of exactly `tags` (name, key, FOR, descending, unique, candidate) into a
  // new file and switches it in over the old one (exclusive only): a kill leaves the old index
  // or the new one whole. No tags: the index file goes.
  void replaceIndex(const std::vector<TagDef>& tags);
  void deleteIndexFile();   // exclusive only; clears the header's index flag
  // The encoded key of a record for a tag; nullopt when the FOR expression leaves it out.
  std::optional<std::string> keyOf(std::string_view tag, std::string_view rec, uint32_t recno);
  const TagDef* tagDef(std::string_view name);

 private:
  struct Tag {
    TagDef def;
    expr::Expression key, filter;
    std::vector<int> fields;  // the fields its key and FOR expressions read
  };
  class RecordContext;
  class HeaderLock;
  class InFlight;
  Table(int fd, std::string path, Layout layout, OpenOptions options);
  void checkWritable() const;
  KeyTypeOf keyTypes();
  void loadTags();
  Tag makeTag(const TagDef& def);
  std::optional<std::string> keyFor(const Tag& tag, std::string_view rec, uint32_t recno);
  std::vector<std::optional<std::string>> keysOf(std::string_view rec, uint32_t recno);
  bool keysMayChange(const std::vector<std::pair<int, Value>>& values, std::optional<bool> deleted) const;
  void updateIndex(uint32_t recno, const std::vector<std::optional<std::string>>& before,
                   const std::vector<std::optional<std::string>>& after);
  void rebuildTags();
  void repairIndex();
  uint32_t copyLiveRecords(int fd, MemoFile* memo);
  void applyValues(std::string& rec, const std::vector<std::pair<int, Value>>& values);
  void writeRecord(uint32_t recno, const std::string& rec);
  void writeCount(uint32_t count);
  template <class F>
  void withRecordLock(uint32_t recno, F&& f);
  void buildTag(const Tag& tag);
  TagDef defineTag(const std::string& name, const std::string& keyExpr, const std::string& forExpr, bool descending,
                   bool unique, bool candidate);
  void writeIndexFlag(bool on);
  // Records read while no other user can write them: one run read in one go, and the
  // record read last, so that a walk in record order reads ahead and a jump reads one.
  bool sole() const { return options_.exclusive || fileLocked_; }
  bool readCached(uint32_t recno, std::string& rec);
  void cacheWritten(uint32_t recno, const std::string& rec);
  void dropCache() { cached_ = {}; }
  struct Cached {
    uint32_t first = 0, count = 0, last = 0;
    std::string bytes;
  };

  int fd_;
  std::string path_;
  Layout layout_;
  OpenOptions options_;
  LockPolicy policy_;
  std::unique_ptr<MemoFile> memo_;
  std::unique_ptr<CompoundIndex> index_;
  std::vector<Tag> tags_;
  std::unique_ptr<RecordContext> ctx_;
  std::set<uint32_t> recordLocks_;
  bool fileLocked_ = false;
  Cached cached_;
  // Field numbers by upper-cased name, made on first use; found without a copy of the name.
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  static constexpr size_t kMaxFieldName = 128;
  mutable std::unordered_map<std::string, int, NameHash, std::equal_to<>> fieldsByName_;
};

}  // namespace vy::table
