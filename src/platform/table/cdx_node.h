// One 512-byte page of a compact index tree, decoded. Interior pages hold fixed-width
// (key, record number, child page) triples; leaf pages hold entries packed as record number /
// leading-bytes-shared / trailing-pad-count bit fields with the key remainders stored from the
// page's end backwards. Decoding checks every count and bound so a damaged page is reported,
// never followed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vy::table {

inline constexpr uint32_t kPageSize = 512;
inline constexpr uint32_t kNoPage = 0xFFFFFFFF;
inline constexpr int kMaxKeyLength = 240;

// Little-endian fields of headers and leaves; big-endian record numbers and child pointers
// of interior pages.
inline uint32_t get16(const unsigned char* p) { return p[0] | p[1] << 8; }
inline uint32_t get32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint32_t get32be(const unsigned char* p) {
  return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
}
inline void put16(unsigned char* p, uint32_t v) {
  p[0] = v & 0xFF;
  p[1] = (v >> 8) & 0xFF;
}
inline void put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (v >> (8 * i)) & 0xFF;
}
inline void put32be(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[3 - i] = (v >> (8 * i)) & 0xFF;
}

// What decoding and encoding need to know of a tree.
struct KeyShape {
  int length = 0;
  char pad = ' ';  // the byte trailing-count compression removes
};

struct Entry {
  std::string key;
  uint32_t recno = 0;
  uint32_t child = 0;  // interior pages only
};

// Node attribute bits.
inline constexpr uint16_t kRootBit = 1;
inline constexpr uint16_t kLeafBit = 2;

struct Node {
  uint16_t attr = 0;
  uint32_t left = kNoPage;
  uint32_t right = kNoPage;
  std::vector<Entry> entries;

  bool leaf() const { return attr & kLeafBit; }
  bool root() const { return attr & kRootBit; }
};

// Orders entries by key bytes, then record number.
int compareEntry(std::string_view ak, uint32_t ar, std::string_view bk, uint32_t br);

// Throws std::runtime_error with a description when the page is not a valid node.
Node decodeNode(const unsigned char* page, const KeyShape& shape);
void encodeNode(const Node& node, const KeyShape& shape, unsigned char* page);

// Bytes the node's entries take on a page, of the page's room for them.
int pageUse(const Node& node, const KeyShape& shape);
int pageSpace(const Node& node, const KeyShape& shape);
bool fitsPage(const Node& node, const KeyShape& shape);
// Interior entries per page.
int interiorCapacity(const KeyShape& shape);

// A decoded page's entries laid out for searching, in one cache-line-aligned allocation. Each
// key's first eight bytes after the keys' common prefix are held as an integer that orders as
// the bytes do; right after the header comes the last integer of each group of eight (a cache
// line's worth): a search picks the group, then the entry, and reads a rest only where
// integers tie. Then follow the common prefix, what follows each key's integer, the record
// numbers (and an interior page's children, then the copies of the children found through it).
// The trailing pad every key of the page holds past its longest unpadded key is not copied.
// A search that comes to a page from its parent asks the cache for the whole page at once, so
// that in a tree larger than the caches each page costs about one wait for memory, not one a
// step.
class alignas(32) PackedPage {
 public:
  struct Free {
    void operator()(PackedPage* p) const;
  };
  using Ptr = std::unique_ptr<PackedPage, Free>;
  // Nothing when a key is not of the tree's length (such a page is searched as a Node).
  static Ptr pack(const Node& node, const KeyShape& shape);

  int count() const { return count_; }
  bool leaf() const { return attr_ & kLeafBit; }
  uint32_t right() const { return right_; }
  bool packedFor(const KeyShape& shape) const { return shape.length == length_ && shape.pad == pad_; }
  std::string key(int i) const;
  uint32_t recno(int i) const { return words()[i]; }
  uint32_t child(int i) const { return words()[count_ + i]; }
  // The first entry not before (key, recno) in compareEntry's order; count() when none.
  int lowerBound(std::string_view key, uint32_t recno) const;
  // An interior page's children's packed copies as earlier searches found them, kept while
  // `epoch` (the owner's count of dropped copies) stays the one they were found in: a search
  // then goes from page to page without looking each up, and asks the cache for the whole
  // child before it reads a byte of it.
  const PackedPage* knownChild(int i, uint64_t epoch) const;
  void rememberChild(int i, const PackedPage* child, uint64_t epoch) const;

 private:
  static constexpr int kHead = 8;   // bytes of each key's rest held as an integer
  static constexpr int kGroup = 8;  // integers a group: a cache line's worth
  PackedPage() = default;
  const char* block() const { return reinterpret_cast<const char*>(this + 1); }
  // The last integer of each group, right after the header.
  const uint64_t* samples() const { return reinterpret_cast<const uint64_t*>(block()); }
  const uint64_t* heads() const { return reinterpret_cast<const uint64_t*>(block() + headsAt_); }
  std::string_view prefix() const { return {block() + 8 * ((count_ + kGroup - 1) / kGroup), size_t(prefix_)}; }
  // What follows a key's integer.
  std::string_view tail(int i) const {
    return {block() + tailsAt_ + size_t(i) * size_t(tailWidth_), size_t(tailWidth_)};
  }
  const uint32_t* words() const { return reinterpret_cast<const uint32_t*>(block() + wordsAt_); }
  // Where the block ends, and the bytes of the whole copy.
  static size_t endOf(bool leaf, size_t wordsAt, size_t kidsAt, size_t n);
  size_t size() const;
  // An interior page's epoch, then each child's copy and size.
  uint64_t* kids() const { return reinterpret_cast<uint64_t*>(const_cast<char*>(block()) + kidsAt_); }
  int compareRest(int i, uint64_t head, std::string_view rest) const;

  uint16_t count_ = 0;
  uint8_t length_ = 0, prefix_ = 0, tailWidth_ = 0, headWidth_ = 0;
  uint8_t used_ = 0;  // bytes of a key before the pad all keys share at their ends
  char pad_ = ' ';
  uint8_t attr_ = 0;
  uint32_t right_ = kNoPage;
  // Offsets within the block that follows the header (the prefix follows the samples).
  uint32_t headsAt_ = 0, tailsAt_ = 0, wordsAt_ = 0, kidsAt_ = 0;
};

// Incremental size of a leaf while filling it in key order (bulk build).
class LeafSizer {
 public:
  LeafSizer(const KeyShape& shape, uint32_t maxRecno);
  bool tryAdd(std::string_view key);  // false (and nothing added) when the page is full
  void reset();

 private:
  KeyShape shape_;
  int infoBytes_;
  int used_ = 0;
  std::string prev_;
  bool first_ = true;
};

}  // namespace vy::table
