#include "platform/table/cdx_node.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <stdexcept>

#include "platform/table/page_arena.h"

namespace vy::table {
namespace {

constexpr int kLeafHeader = 24;
constexpr int kLeafSpace = kPageSize - kLeafHeader;  // 488
constexpr int kInteriorHeader = 12;

int bitsFor(uint32_t v) { return v == 0 ? 1 : std::bit_width(v); }

// The packed-field layout of a leaf: fields take whole bytes, the record number the low bits.
struct LeafLayout {
  int recBits, dupBits, trailBits, bytes;

  static LeafLayout choose(int keyLength, uint32_t maxRecno) {
    int countBits = bitsFor(uint32_t(keyLength));
    int bytes = (bitsFor(maxRecno) + 2 * countBits + 7) / 8;
    return {std::min(32, bytes * 8 - 2 * countBits), countBits, countBits, bytes};
  }
};

int trailingPad(std::string_view key, char pad) {
  int n = 0;
  for (auto i = key.size(); i > 0 && key[i - 1] == pad; --i) ++n;
  return n;
}

int sharedPrefix(std::string_view a, std::string_view b) {
  auto n = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return int(i);
}

[[noreturn]] void bad(const char* what) { throw std::runtime_error(what); }

Node decodeLeaf(const unsigned char* page, const KeyShape& shape, Node node, uint32_t count) {
  uint32_t recMask = get32(page + 14);
  int dupMask = page[18], trailMask = page[19];
  int recBits = page[20], dupBits = page[21], bytes = page[23];
  int trailBits = page[22];
  // Each field within its byte-wide mask, all within the entry's bytes: no shift reaches 64.
  if (bytes < 1 || bytes > 8 || recBits > 32 || dupBits > 8 || trailBits > 8 ||
      recBits + dupBits + trailBits > bytes * 8)
    bad("bad leaf field widths");
  if (count * bytes > uint32_t(kLeafSpace)) bad("leaf key count out of range");
  int keyEnd = kPageSize;
  int infoEnd = kLeafHeader + int(count) * bytes;
  std::string prev;
  node.entries.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t info = 0;
    for (int b = bytes - 1; b >= 0; --b) info = info << 8 | page[kLeafHeader + i * bytes + b];
    uint32_t recno = uint32_t(info) & recMask;
    int dup = int(info >> recBits) & dupMask;
    int trail = int(info >> (recBits + dupBits)) & trailMask;
    if (dup + trail > shape.length || (i == 0 && dup != 0)) bad("leaf entry counts out of range");
    int stored = shape.length - dup - trail;
    keyEnd -= stored;
    if (keyEnd < infoEnd) bad("leaf keys overlap their entries");
    std::string key = prev.substr(0, dup);
    key.append(reinterpret_cast<const char*>(page + keyEnd), stored);
    key.append(trail, shape.pad);
    node.entries.push_back({key, recno, 0});
    prev = std::move(key);
  }
  return node;
}

}  // namespace

int compareEntry(std::string_view ak, uint32_t ar, std::string_view bk, uint32_t br) {
  if (int c = ak.compare(bk)) return c < 0 ? -1 : 1;
  return ar < br ? -1 : ar > br ? 1 : 0;
}

int interiorCapacity(const KeyShape& shape) {
  return (kPageSize - kInteriorHeader) / (shape.length + 8);
}

Node decodeNode(const unsigned char* page, const KeyShape& shape) {
  Node node;
  node.attr = uint16_t(get16(page));
  if (node.attr > 3) bad("bad node attributes");
  uint32_t count = get16(page + 2);
  node.left = get32(page + 4);
  node.right = get32(page + 8);
  if (node.leaf()) return decodeLeaf(page, shape, std::move(node), count);
  if (count > uint32_t(interiorCapacity(shape))) bad("interior key count out of range");
  const unsigned char* p = page + kInteriorHeader;
  node.entries.reserve(count);
  for (uint32_t i = 0; i < count; ++i, p += shape.length + 8) {
    node.entries.push_back({std::string(reinterpret_cast<const char*>(p), shape.length),
                            get32be(p + shape.length), get32be(p + shape.length + 4)});
  }
  return node;
}

int pageUse(const Node& node, const KeyShape& shape) {
  if (!node.leaf()) return int(node.entries.size()) * (shape.length + 8);
  uint32_t maxRecno = 0;
  for (auto& e : node.entries) maxRecno = std::max(maxRecno, e.recno);
  auto layout = LeafLayout::choose(shape.length, maxRecno);
  int used = 0;
  std::string_view prev;
  for (auto& e : node.entries) {
    int trail = trailingPad(e.key, shape.pad);
    int dup = std::min(sharedPrefix(prev, e.key), shape.length - trail);
    used += layout.bytes + shape.length - dup - trail;
    prev = e.key;
  }
  return used;
}

int pageSpace(const Node& node, const KeyShape& shape) {
  return node.leaf() ? kLeafSpace : interiorCapacity(shape) * (shape.length + 8);
}

bool fitsPage(const Node& node, const KeyShape& shape) { return pageUse(node, shape) <= pageSpace(node, shape); }

void encodeNode(const Node& node, const KeyShape& shape, unsigned char* page) {
  std::memset(page, 0, kPageSize);
  put16(page, node.attr);
  put16(page + 2, uint32_t(node.entries.size()));
  put32(page + 4, node.left);
  put32(page + 8, node.right);
  if (!node.leaf()) {
    unsigned char* p = page + kInteriorHeader;
    for (auto& e : node.entries) {
      std::memcpy(p, e.key.data(), shape.length);
      put32be(p + shape.length, e.recno);
      put32be(p + shape.length + 4, e.child);
      p += shape.length + 8;
    }
    return;
  }
  uint32_t maxRecno = 0;
  for (auto& e : node.entries) maxRecno = std::max(maxRecno, e.recno);
  auto layout = LeafLayout::choose(shape.length, maxRecno);
  put32(page + 14, layout.recBits >= 32 ? 0xFFFFFFFF : (1u << layout.recBits) - 1);
  page[18] = uint8_t((1u << layout.dupBits) - 1);
  page[19] = uint8_t((1u << layout.trailBits) - 1);
  page[20] = uint8_t(layout.recBits);
  page[21] = uint8_t(layout.dupBits);
  page[22] = uint8_t(layout.trailBits);
  page[23] = uint8_t(layout.bytes);
  int keyEnd = kPageSize;
  std::string_view prev;
  unsigned char* info = page + kLeafHeader;
  for (auto& e : node.entries) {
    int trail = trailingPad(e.key, shape.pad);
    int dup = std::min(sharedPrefix(prev, e.key), shape.length - trail);
    int stored = shape.length - dup - trail;
    keyEnd -= stored;
    std::memcpy(page + keyEnd, e.key.data() + dup, stored);
    uint64_t v = e.recno | uint64_t(dup) << layout.recBits |
                 uint64_t(trail) << (layout.recBits + layout.dupBits);
    for (int b = 0; b < layout.bytes; ++b) info[b] = (v >> (8 * b)) & 0xFF;
    info += layout.bytes;
    prev = e.key;
  }
  put16(page + 12, uint32_t(keyEnd - (info - page)));
}

namespace {

// The first `width` bytes of `bytes` (at most eight) as an integer that orders as they do,
// missing bytes taken as zero.
uint64_t headOf(const char* bytes, size_t width) {
  unsigned char b[8] = {};
  std::memcpy(b, bytes, std::min<size_t>(width, 8));
  uint64_t v;
  std::memcpy(&v, b, 8);
  return __builtin_bswap64(v);
}

}  // namespace

void PackedPage::Free::operator()(PackedPage* p) const {
  const size_t bytes = p->size();
  p->~PackedPage();
  page_arena::release(p, bytes);
}

PackedPage::Ptr PackedPage::pack(const Node& node, const KeyShape& shape) {
  for (const Entry& e : node.entries)
    if (e.key.size() != size_t(shape.length)) return nullptr;
  static_assert(sizeof(PackedPage) == 32, "the block starts half a line in");
  static_assert(std::endian::native == std::endian::little, "record numbers are read as the low bytes of a word");
  const size_t n = node.entries.size();
  // Entries are in key order: what the first and last share, every key shares. Past the
  // longest key without its trailing pad, every key holds pad: that is not copied.
  const int prefix = n == 0 ? 0 : sharedPrefix(node.entries.front().key, node.entries.back().key);
  int used = prefix;
  uint32_t highest = 0;
  for (const Entry& e : node.entries) {
    used = std::max(used, shape.length - trailingPad(e.key, shape.pad));
    highest = std::max(highest, e.recno);
  }
  const size_t width = size_t(used - prefix);
  const size_t headWidth = std::min<size_t>(width, kHead), tailWidth = width - headWidth;
  // A leaf's record numbers take three bytes each while they fit; an interior page's
  // children follow its record numbers, four bytes each.
  const size_t recnoWidth = node.leaf() && highest < (1u << 24) ? 3 : 4;
  const size_t tailsAt = size_t(prefix) + headWidth * n, wordsAt = tailsAt + tailWidth * n;
  const size_t wordsEnd = wordsAt + recnoWidth * n + (node.leaf() ? 0 : 4 * n);
  const size_t kidsAt = (wordsEnd + 7) / 8 * 8;
  // Heads and record numbers are read a whole word at a time: the block ends with room for
  // the last one's.
  const size_t end = node.leaf() ? wordsEnd + kHead : kidsAt + 8 * (1 + 2 * n);
  Ptr p(new (page_arena::allocate(sizeof(PackedPage) + end)) PackedPage);
  p->count_ = uint16_t(n);
  p->length_ = uint8_t(shape.length);
  p->prefix_ = uint8_t(prefix);
  p->headWidth_ = uint8_t(headWidth);
  p->tailWidth_ = uint8_t(tailWidth);
  p->used_ = uint8_t(used);
  p->pad_ = shape.pad;
  p->attr_ = uint8_t(node.attr);
  p->recnoWidth_ = uint8_t(recnoWidth);
  p->right_ = node.right;
  p->wordsAt_ = uint32_t(wordsAt);
  p->kidsAt_ = uint32_t(kidsAt);
  p->size_ = uint32_t(sizeof(PackedPage) + end);
  char* bytes = reinterpret_cast<char*>(p.get() + 1);
  std::memset(bytes, 0, end);
  if (n > 0) std::memcpy(bytes, node.entries.front().key.data(), size_t(prefix));
  for (size_t i = 0; i < n; ++i) {
    const Entry& e = node.entries[i];
    const char* rest = e.key.data() + prefix;
    std::reverse_copy(rest, rest + headWidth, bytes + prefix + headWidth * i);  // read little-endian
    std::memcpy(bytes + tailsAt + tailWidth * i, rest + headWidth, tailWidth);
    std::memcpy(bytes + wordsAt + recnoWidth * i, &e.recno, recnoWidth);
    if (!node.leaf()) std::memcpy(bytes + wordsAt + 4 * (n + i), &e.child, 4);
  }
  if (!node.leaf()) {
    const uint64_t none = ~uint64_t(0);  // no epoch: nothing remembered yet
    std::memcpy(bytes + kidsAt, &none, 8);
  }
  return p;
}

std::string PackedPage::key(int i) const {
  std::string k(length_, '\0');
  std::memcpy(k.data(), block(), prefix_);
  const char* h = heads() + size_t(i) * headWidth_;
  std::reverse_copy(h, h + headWidth_, k.data() + prefix_);
  std::memcpy(k.data() + prefix_ + headWidth_, tail(i).data(), tailWidth_);
  std::fill(k.begin() + used_, k.end(), pad_);
  return k;
}

// Entry i's key after the prefix against `rest` (whose head is `head`), as string compare.
int PackedPage::compareRest(int i, uint64_t head, std::string_view rest) const {
  if (const uint64_t h = this->head(i); h != head) return h < head ? -1 : 1;
  // Equal heads: a shorter rest is the entry's leading part.
  if (rest.size() < headWidth_) return 1;
  return tail(i).compare(rest.substr(headWidth_));
}

int PackedPage::lowerBound(std::string_view key, uint32_t recno) const {
  // Against the common prefix first: a key apart from it lies before or after the whole page,
  // and one that is a proper prefix of it before every key.
  const size_t shared = std::min(key.size(), size_t(prefix_));
  if (int c = key.substr(0, shared).compare(prefix().substr(0, shared))) return c < 0 ? 0 : count_;
  if (key.size() < size_t(prefix_)) return 0;
  // How every entry's pad past the copied bytes compares with what the key holds there: it
  // tells apart entries that tie with the key on the copied bytes.
  int pastUsed = 0;
  if (key.size() > used_) {
    for (char c : key.substr(used_, size_t(length_ - used_)))
      if (c != pad_) {
        pastUsed = (unsigned char)pad_ < (unsigned char)c ? -1 : 1;
        break;
      }
    if (pastUsed == 0 && key.size() != length_) pastUsed = key.size() < length_ ? 1 : -1;
    key = key.substr(0, used_);
  } else if (key.size() == used_ && used_ < length_) {
    pastUsed = 1;  // the entries go on with pad, the key ends
  }
  key.remove_prefix(size_t(prefix_));
  // The key's head as the entries' are held: right-aligned.
  const uint64_t head = headWidth_ == 0 ? 0 : headOf(key.data(), key.size()) >> (64 - 8 * headWidth_);
  // The first head not below the key's, without branches on the keys; the step's address is
  // moved along with the index, so that no multiply waits on a compare.
  const uint64_t mask = headMask();
  const size_t w = headWidth_;
  const char* at = heads();
  int first = 0, n = count_;
  while (n > 1) {
    const int half = n / 2;
    const size_t right = -size_t(headAt(at + size_t(half - 1) * w, mask) < head);  // all ones: go right
    first += int(size_t(half) & right);
    at += size_t(half) * w & right;
    n -= half;
  }
  first += n == 1 && headAt(at, mask) < head;
  // Entries whose head ties with the key's are told apart by their rests and record numbers.
  int last = first;
  while (last < count_ && this->head(last) == head) ++last;
  int lo = first, len = last - first;
  while (len > 0) {
    const int half = len / 2;
    const int mid = lo + half;
    int c = compareRest(mid, head, key);
    if (c == 0) c = pastUsed;
    if (c < 0 || (c == 0 && this->recno(mid) < recno)) {
      lo = mid + 1;
      len -= half + 1;
    } else {
      len = half;
    }
  }
  return lo;
}

const PackedPage* PackedPage::knownChild(int i, uint64_t epoch) const {
  const uint64_t* k = kids();
  if (k[0] != epoch) return nullptr;
  const PackedPage* child;
  std::memcpy(&child, k + 1 + 2 * i, sizeof child);
  if (child) {
    const char* at = reinterpret_cast<const char*>(child);
    for (const char* end = at + k[2 + 2 * i]; at < end; at += 64) __builtin_prefetch(at);
  }
  return child;
}

void PackedPage::rememberChild(int i, const PackedPage* child, uint64_t epoch) const {
  uint64_t* k = kids();
  if (k[0] != epoch) {
    std::memset(k + 1, 0, 16 * size_t(count_));
    k[0] = epoch;
  }
  std::memcpy(k + 1 + 2 * i, &child, sizeof child);
  k[2 + 2 * i] = child->size();
}

LeafSizer::LeafSizer(const KeyShape& shape, uint32_t maxRecno)
    : shape_(shape), infoBytes_(LeafLayout::choose(shape.length, maxRecno).bytes) {}

bool LeafSizer::tryAdd(std::string_view key) {
  int trail = trailingPad(key, shape_.pad);
  int dup = first_ ? 0 : std::min(sharedPrefix(prev_, key), shape_.length - trail);
  int need = infoBytes_ + shape_.length - dup - trail;
  if (!first_ && used_ + need > kLeafSpace) return false;
  used_ += need;
  prev_.assign(key);
  first_ = false;
  return true;
}

void LeafSizer::reset() {
  used_ = 0;
  first_ = true;
  prev_.clear();
}

}  // namespace vy::table
