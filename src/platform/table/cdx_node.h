// One 512-byte page of a compact index tree, decoded. Interior pages hold fixed-width
// (key, record number, child page) triples; leaf pages hold entries packed as record number /
// leading-bytes-shared / trailing-pad-count bit fields with the key remainders stored from the
// page's end backwards. Decoding checks every count and bound so a damaged page is reported,
// never followed.
#pragma once

#include <cstdint>
#include <cstring>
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

// A decoded page's entries laid out for searching, in one cache-line-aligned allocation: the
// keys' common prefix; then each key's next bytes (up to eight, as many as the longest rest
// needs), side by side, read as integers that order as the bytes do, so that a search reads a
// rest only where they tie; then what follows them of each key; then the record numbers
// (three bytes each on a leaf while they fit) and an interior page's children, and the
// copies of the children found through it. The trailing pad every key of the page holds past
// its longest unpadded key is not copied. So a tag's copies stay as small as they can, for a
// search in a tag larger than the caches waits on memory for them. A search that comes to a
// page from its parent asks the cache for the whole page at once, so that each page costs
// about one wait for memory, not one a step.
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
  uint32_t recno(int i) const {
    return word(wordsAt_ + size_t(i) * recnoWidth_) & (~uint32_t(0) >> (8 * (4 - recnoWidth_)));
  }
  uint32_t child(int i) const { return word(wordsAt_ + 4 * (size_t(count_) + size_t(i))); }
  // The first entry not before (key, recno) in compareEntry's order; count() when none.
  int lowerBound(std::string_view key, uint32_t recno) const;
  // An interior page's children's packed copies as earlier searches found them, kept while
  // `epoch` (the owner's count of dropped copies) stays the one they were found in: a search
  // then goes from page to page without looking each up, and asks the cache for the whole
  // child before it reads a byte of it.
  const PackedPage* knownChild(int i, uint64_t epoch) const;
  void rememberChild(int i, const PackedPage* child, uint64_t epoch) const;

 private:
  static constexpr int kHead = 8;  // most bytes of each key's rest held as an integer
  PackedPage() = default;
  const char* block() const { return reinterpret_cast<const char*>(this + 1); }
  std::string_view prefix() const { return {block(), size_t(prefix_)}; }
  // The heads, each held byte-reversed so that a little-endian read of it orders as the key's
  // bytes do: entry i's head is the read at its place, cut to the page's head width.
  const char* heads() const { return block() + prefix_; }
  uint64_t headMask() const { return headWidth_ == 0 ? 0 : ~uint64_t(0) >> (64 - 8 * headWidth_); }
  static uint64_t headAt(const char* at, uint64_t mask) {
    uint64_t v;
    std::memcpy(&v, at, 8);
    return v & mask;
  }
  uint64_t head(int i) const { return headAt(heads() + size_t(i) * headWidth_, headMask()); }
  // Four bytes of the block as a little-endian word (a record number is its low bytes).
  uint32_t word(size_t at) const {
    uint32_t v;
    std::memcpy(&v, block() + at, 4);
    return v;
  }
  // What follows a key's head.
  std::string_view tail(int i) const {
    return {heads() + size_t(headWidth_) * count_ + size_t(i) * tailWidth_, size_t(tailWidth_)};
  }
  // The bytes of the whole copy.
  size_t size() const { return size_; }
  // An interior page's epoch, then each child's copy and size.
  uint64_t* kids() const { return reinterpret_cast<uint64_t*>(const_cast<char*>(block()) + kidsAt_); }
  int compareRest(int i, uint64_t head, std::string_view rest) const;

  uint16_t count_ = 0;
  uint8_t length_ = 0, prefix_ = 0, tailWidth_ = 0, headWidth_ = 0;
  uint8_t used_ = 0;  // bytes of a key before the pad all keys share at their ends
  char pad_ = ' ';
  uint8_t attr_ = 0;
  uint8_t recnoWidth_ = 4;
  uint32_t right_ = kNoPage;
  // Offsets within the block that follows the header.
  uint32_t wordsAt_ = 0, kidsAt_ = 0;
  uint32_t size_ = 0;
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
