// The index file as pages shared between processes. A step is a read or a write:
//  - a write holds an exclusive lock on one byte far beyond the data, changes cached pages,
//    then writes only the changed pages and bumps the change counter in the file header;
//  - a read checks the counter through a shared mapping of the file header; while it is
//    unchanged the cached pages are served without any system call. Pages not cached are read
//    under a shared lock, and a counter that moved meanwhile restarts the step on fresh pages.
// A step that throws before its flush writes nothing. A flush reserves the space of new pages
// first (a full disk fails it before anything is written), then writes pages no tree refers
// to yet, then pages in place, then freed pages, and the file header last.
//
// A change of the table that its tags must follow (a record and its keys) is marked in flight:
// a count in the file header, raised at its start and lowered at its end, while the writer
// holds a lock on a byte beside the write lock (exclusive when it was free, else shared with
// the others in flight). A process that takes that byte exclusively and finds the count above
// zero knows a writer died midway: the tags no longer match the table and must be rebuilt.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <sys/uio.h>

#include "platform/table/cdx_node.h"

namespace vy::table {

// Offsets within a header (the file's first two pages, and each tag's own two pages).
namespace hdr {
// 504-511: where the FOR and key expressions lie in the pool, and their lengths with the NUL.
inline constexpr int kRoot = 0, kFreeList = 4, kVersion = 8, kKeyLength = 12, kOptions = 14,
                     kSignature = 15, kDescending = 502, kForExprPos = 504, kForExprLength = 506,
                     kKeyExprPos = 508, kKeyExprLength = 510, kPool = 512, kSize = 1024;
// The file header's count of changes in flight: the last bytes of its expression pool, which
// the tag directory leaves empty and no reader looks at. The reserved bytes before 502 are no
// home for it: other engines keep their own header and page lengths and signature there.
inline constexpr int kInFlight = kSize - 4;
}

class CdxFile {
 public:
  // create: the file may be new (see truncate()).
  CdxFile(const std::string& path, bool readOnly, bool create);
  ~CdxFile();
  CdxFile(const CdxFile&) = delete;
  CdxFile& operator=(const CdxFile&) = delete;

  const std::string& path() const { return path_; }

  template <class F>
  void read(F&& f) {
    if (depth_ > 0) return f();
    for (;;) {
      beginRead();
      try {
        f();
        endStep(false);
        return;
      } catch (const Stale&) {
        --depth_;  // the lock is held now and the cache is fresh: run again
      } catch (...) {
        endStep(false);
        throw;
      }
    }
  }
  template <class F>
  void write(F&& f) {
    beginWrite();
    try {
      f();
    } catch (...) {
      abortWrite();
      throw;
    }
    endStep(true);
  }
  // A read of the file as it is on disk, with nothing served from the cache.
  template <class F>
  void readFresh(F&& f) {
    afterFork();
    lockShared();
    dropCache();
    read(f);
  }

  uint32_t version() const { return version_; }
  // Flushes that began writing, in this process: a change that saw none left the file as it was.
  uint64_t flushes() const { return flushes_; }

  // A change in flight (see above). True when a writer died during one: the caller then
  // holds the byte exclusively and rebuilds the tags before it calls repaired(). `sole` waits
  // for the byte exclusively (rebuilds); otherwise it is shared when others hold it.
  bool enterChange(bool sole);
  // A writer died during a change (or, read-only, some change is marked): its trees may be
  // half written until the tags are rebuilt.
  bool deadWriter();
  void repaired();
  // `finished`: the change is complete, or left nothing half done.
  void leaveChange(bool finished);
  void afterFork();  // a forked child opens the file anew: its own locks, its own mapping

  const Node& node(uint32_t off, const KeyShape& shape);
  Node& editNode(uint32_t off, const KeyShape& shape);
  void putNode(uint32_t off, Node node, const KeyShape& shape);  // replaces the page's content
  // The page's packed form for searching, kept beside its node until the node changes;
  // nullptr when its keys allow none.
  const PackedPage* packed(uint32_t off, const KeyShape& shape);
  // The packed form of an interior page's child `i`, remembered in the parent while no packed
  // form has been dropped since.
  const PackedPage* packedChild(const PackedPage& parent, int i, const KeyShape& shape);
  const unsigned char* header(uint32_t off);
  unsigned char* editHeader(uint32_t off);
  void putHeader(uint32_t off, const unsigned char* bytes);

  uint32_t allocPage();    // from the free list, else at the end
  void dropFreeList();     // within a write: new pages come from the end only
  uint32_t allocHeader();  // two pages at the end
  void freePage(uint32_t off);
  uint32_t fileSize();
  // Within a write: empties the file for a new start. The change counter and the count in
  // flight carry on, so that processes holding the old file's pages see the change.
  void truncate();
  // Free pages in list order; throws when the list is damaged.
  std::vector<uint32_t> freeList();

  [[noreturn]] void damaged(const std::string& what) const;

 private:
  struct Stale {};
  using Page = std::vector<unsigned char>;

  void openFile(bool create);
  void closeFile();
  void beginRead();
  void beginWrite();
  void endStep(bool wrote);
  void abortWrite();
  void lockShared();
  void lock(short type);
  void unlock();
  uint32_t* counter() const;
  uint32_t mappedVersion() const;
  void sync();  // drops the cache when the file changed
  void dropCache();
  void fetch(uint32_t off, uint32_t len, unsigned char* out);  // may throw Stale
  void checkOffset(uint32_t off, uint32_t len) const;
  void flush();
  void reserve(uint64_t end);
  void writePages(const std::map<uint32_t, const unsigned char*>& pages);
  void writeAll(const struct iovec* iov, int count, uint32_t off);
  static uint32_t freeLink(uint32_t link);
  void lockFlight(short type);
  bool tryLockFlight(short type);
  uint32_t* inFlight() const;
  uint32_t freeHead();

  std::string path_;
  bool readOnly_;
  int fd_ = -1;
  unsigned forkSeen_ = 0;
  unsigned char* map_ = nullptr;  // the file header, shared: the change counter, the count in flight
  int depth_ = 0;
  bool locked_ = false;
  bool writing_ = false;
  uint32_t version_ = 0;
  bool cacheValid_ = false;
  uint32_t size_ = 0;  // file size during a write, 0 when unknown
  struct Cached {
    Node node;
    KeyShape shape;  // a page read for two key shapes is shared by two trees: damaged
    PackedPage::Ptr packed;
  };
  void unpack(uint32_t off);  // the node changes or leaves the cache
  std::unordered_map<uint32_t, Cached> nodes_;
  std::vector<const PackedPage*> packedPages_;  // by page number: a search finds them without a hash
  uint64_t packedDrops_ = 0;                     // counts the times packed forms were dropped
  std::unordered_set<uint32_t> fresh_;       // pages allocated in this write
  bool flightLocked_ = false;
  uint64_t flushes_ = 0;
  std::unordered_map<uint32_t, Page> headers_;
  std::map<uint32_t, KeyShape> dirtyNodes_;  // ordered for coalesced writes
  std::map<uint32_t, bool> dirtyHeaders_;
  std::map<uint32_t, uint32_t> freed_;     // page -> next free page, written at the end
};

}  // namespace vy::table
