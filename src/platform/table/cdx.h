// The compound index file (.CDX): several named tags, each a B-tree of (key, record number)
// entries, in the FoxPro / Visual FoxPro layout so that other xBase tools read and write it.
//
// Keys are byte strings whose memcmp order is the xBase key order (see encodeKey). Entries with
// equal keys are ordered by record number. A descending tag keeps the same tree and is walked
// backwards, so its duplicates come highest record number first.
//
// Several processes may open one file at once. Every public call is atomic with respect to the
// others: writers hold an exclusive lock on a byte range of the index file beyond its data and
// bump the header's change counter; readers keep the pages they read and drop them when they see
// the counter move, so a seek on an unchanged file makes no system call. A cursor remembers its
// entry and finds it again when the file changed under it. An index object inherited through
// fork() reopens the file in the child, so parent and child still exclude each other.
//
// UNIQUE tags keep the first entry of each key: inserting another record under a key already
// present changes nothing (as xBase does, until the next reindex). CANDIDATE tags refuse it;
// the file keeps them as unique tags with a mark of ours, so other engines keep them unique.
//
// The file does not record a tag's key type: as other engines do, it is the type of the key
// expression evaluated over the table's fields, which the opener supplies (KeyTypeOf).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/expr/error.h"
#include "platform/expr/value.h"

namespace vy::table {

struct TagDef {
  std::string name;          // upper-cased, at most 10 characters
  std::string keyExpr;       // key expression text, as stored in the file
  std::string forExpr;       // FOR filter text, "" when none
  bool descending = false;
  bool unique = false;       // UNIQUE: one entry per distinct key
  bool candidate = false;    // CANDIDATE: refuses a duplicate key (error 1884 "uniqueness violated")
  char keyType = 'C';        // type of the evaluated key: C, N, D, T, L, or I (4-byte integer keys);
                             // B, Y, F are treated as N
  int keyLength = 0;         // bytes of an encoded key
};

// Encodes a key value into the tag's byte order: memcmp order of encoded keys equals xBase key order.
// Text keys are padded/cut to keyLength. A partial text key (SEEK with SET EXACT OFF) is encoded unpadded.
// Numbers, dates and date-times take 8 bytes, integer keys (I) 4, logicals 1. A null sorts
// before every other key.
std::string encodeKey(const Value& v, char keyType, int keyLength, bool partial = false);

// The encoded length of a key of the given type (text: its field width, given as textLength).
int keyLengthFor(char keyType, int textLength);

// The key type of a tag as stored (name, expressions, key length): C for character keys.
using KeyTypeOf = std::function<char(const TagDef&)>;

class CdxFile;  // pages, locks and change detection (cdx_file.h)
struct CdxTag;  // a tag's definition and tree, as read from the file

class CompoundIndex {
 public:
  // Without keyTypeOf every tag read from the file is taken as character-keyed, except those
  // this object added itself.
  static std::unique_ptr<CompoundIndex> create(const std::string& path, KeyTypeOf keyTypeOf = {});  // new empty file
  // Throws XbaseError; 114 when the header, the tag directory or the edges of a tag's tree
  // do not decode, or two tags share a page there.
  static std::unique_ptr<CompoundIndex> open(const std::string& path, bool readOnly, KeyTypeOf keyTypeOf = {});
  ~CompoundIndex();
  CompoundIndex(const CompoundIndex&) = delete;
  CompoundIndex& operator=(const CompoundIndex&) = delete;

  const std::string& path() const;
  std::vector<TagDef> tags();                       // current tags (re-read when another process changed them)
  // Adds (or replaces) a tag built from the given (key, recno) pairs in any order.
  void addTag(const TagDef& def, std::vector<std::pair<std::string, uint32_t>> entries);
  void removeTag(std::string_view name);
  // A key shorter than the tag's key length is padded as encodeKey pads it. Throws 1683 for an
  // unknown tag, 1884 for a duplicate in a candidate tag (the file is then unchanged).
  void insert(std::string_view tag, std::string_view key, uint32_t recno);
  void erase(std::string_view tag, std::string_view key, uint32_t recno);  // no-op when absent

  // Several inserts and erases under one lock: other processes see all of them or none, and
  // when one fails (e.g. 1884) none is made. Cheaper than one call each.
  struct Change {
    std::string_view tag;
    std::string_view key;
    uint32_t recno = 0;
    bool insert = true;  // false: erase
  };
  void apply(const std::vector<Change>& changes);

  // Rebuilds every tag from its (key, recno) pairs, given by tag name for each tag the file
  // holds, in one write. Every page but the tag directory and the tags' headers is reused,
  // so it also mends trees a dead writer left half written. A candidate tag keeps the first
  // entry of a key found twice, as the unique tag other engines keep it as: rows they added
  // under a key it holds stay in the table, and refusing here would leave the index broken.
  using Entries = std::vector<std::pair<std::string, uint32_t>>;
  void rebuild(std::map<std::string, Entries, std::less<>> byTag);

  // A change of the table in flight (see CdxFile): true when a writer died during one, and
  // the caller must rebuild() before repaired(). `sole` waits for and excludes every other one.
  bool beginChange(bool sole);
  bool writerDied();  // a quick look, waiting for nobody: a change in flight has no writer
  void repaired();
  void endChange(bool finished);
  uint64_t flushes() const;  // a change that saw no new flush left the file unchanged

  // Checks the whole file: page links, node counts and bounds, key order within and across
  // pages, parent keys, the free list. Throws XbaseError 114 naming the first fault.
  void validate();

  // A position in one tag; it must not outlive its index object.
  class Cursor {
   public:
    bool first(); bool last(); bool next(); bool prev();     // false past either end
    bool seek(std::string_view key);        // to the first entry in tag order whose key is >= key (for
                                            // descending tags: the entry SEEK finds); true when that
                                            // entry's key starts with `key`
    bool seekEntry(std::string_view key, uint32_t recno);  // to exactly that entry (after a GOTO);
                                                           // when absent, false, at the entry after it
    bool valid() const; std::string_view key() const; uint32_t recno() const;

   private:
    friend class CompoundIndex;
    struct State {
      bool valid = false;
      std::string key;
      uint32_t recno = 0;
      uint32_t leaf = 0;      // page of the entry, while the file is unchanged
      int index = 0;
      uint32_t version = 0;   // file state the page position belongs to
    };
    enum class Move { First, Last, Next, Prev };
    Cursor(CompoundIndex* ix, std::string tag) : ix_(ix), tag_(std::move(tag)) {}
    bool go(Move m);

    CompoundIndex* ix_;
    std::string tag_;
    State s_;
  };
  Cursor cursor(std::string_view tag);      // throws XbaseError 1683 when no such tag

 private:
  struct TagCache;
  CompoundIndex(std::unique_ptr<CdxFile> file, KeyTypeOf keyTypeOf);
  char keyTypeOf(const TagDef& d);
  KeyTypeOf keyTyper() { return [this](const TagDef& d) { return keyTypeOf(d); }; }
  const CdxTag& tag(std::string_view name);  // within a step; throws 1683
  void keepTags(uint32_t versionBefore);  // after a write that changed no tag definition
  void change(const Change& c);           // within a write

  std::unique_ptr<CdxFile> file_;
  std::unique_ptr<TagCache> tags_;
  KeyTypeOf keyTypeOf_;
  std::map<std::pair<std::string, int>, char> keyTypes_;  // by key expression and length
};

}  // namespace vy::table
