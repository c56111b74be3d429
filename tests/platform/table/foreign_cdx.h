// Index files as other xBase engines make, read and keep them. The writer, reader and the small
// in-place updater here follow the published FoxPro compact index layout byte for byte and share
// no code with the engine (nothing here includes it):
//  - header (1024 bytes): 0 root, 4 free list, 8 version, 12 key length, 14 options (1 unique,
//    8 FOR, 32 compact, 64 compound, 128 tag directory), 15 signature, 16-23 reserved (where some
//    engines keep their header length, page length and signature), 502 descending, 504 FOR
//    expression position, 506 its length, 508 key expression position, 510 its length, 512.. the
//    expression pool;
//  - leaf page: 0 attributes, 2 count, 4 left, 8 right, 12 free space, 14 record mask, 18
//    duplicate mask, 19 trailing mask, 20-22 bits of record / duplicate / trailing counts, 23
//    bytes per entry, then packed entries from 24 and key remainders from the page's end;
//  - interior page: the same first 12 bytes, then key, record number and child (big-endian).
// Keys: text padded with blanks; numbers, dates (Julian day) and date-times (day + fraction) as
// 8-byte doubles, big-endian, sign bit set on positives and every bit inverted on negatives;
// integers 4 bytes big-endian with the sign bit flipped; logicals "T" / "F".
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vy::table::foreign {

using Entries = std::vector<std::pair<std::string, uint32_t>>;
using Bytes = std::vector<unsigned char>;
inline constexpr uint32_t kPage = 512, kHeader = 1024, kNone = 0xFFFFFFFF;

// What an engine with its own header fields writes in bytes 16-23 of every header: header
// length, page length, its signature.
inline const Bytes kForeignFields{0x00, 0x04, 0x00, 0x02, 0x9C, 0x3E, 0x51, 0xA7};

// ---- keys in the published byte orders

inline std::string bigEndian(uint64_t v, int bytes) {
  std::string s(bytes, '\0');
  for (int i = 0; i < bytes; ++i) s[i] = char(v >> (8 * (bytes - 1 - i)));
  return s;
}

inline std::string numberKey(double d) {
  uint64_t bits = std::bit_cast<uint64_t>(d == 0 ? 0.0 : d);
  return bigEndian(bits >> 63 ? ~bits : bits | uint64_t(1) << 63, 8);
}

// ---- little-endian fields

inline void put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = v & 0xFF;
  b[at + 1] = (v >> 8) & 0xFF;
}
inline void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xFF;
}
inline uint32_t get16(const Bytes& b, size_t at) { return b.at(at) | b.at(at + 1) << 8; }
inline uint32_t get32(const Bytes& b, size_t at) { return get16(b, at) | get16(b, at + 2) << 16; }
inline uint32_t get32be(const Bytes& b, size_t at) {
  return uint32_t(b.at(at)) << 24 | b.at(at + 1) << 16 | b.at(at + 2) << 8 | b.at(at + 3);
}

inline Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}
inline void writeFile(const std::string& path, const Bytes& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
// Bytes [at, at + n) of `b` written in place.
inline void writeBack(const std::string& path, const Bytes& b, uint32_t at, uint32_t n) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(at);
  f.write(reinterpret_cast<const char*>(b.data() + at), n);
}

// ---- leaf pages

inline int trailing(const std::string& k, char pad) {
  int n = 0;
  for (size_t i = k.size(); i > 0 && k[i - 1] == pad; --i) ++n;
  return n;
}
inline int prefix(const std::string& a, const std::string& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return int(i);
}

struct LeafShape {
  int countBits, bytes, recBits;
  explicit LeafShape(int keyLength)
      : countBits(std::bit_width(uint32_t(keyLength))), bytes((16 + 2 * countBits + 7) / 8),
        recBits(bytes * 8 - 2 * countBits) {}
  // Bytes an entry takes after `prev`.
  int need(const std::string& prev, const std::string& k, char pad) const {
    int trail = trailing(k, pad);
    return bytes + int(k.size()) - std::min(prefix(prev, k), int(k.size()) - trail) - trail;
  }
};

// Writes a leaf page of sorted entries at `at`; false when they do not fit.
inline bool writeLeaf(Bytes& file, uint32_t at, const Entries& leaf, int keyLength, char pad, uint32_t attributes,
                      uint32_t left, uint32_t right) {
  LeafShape s(keyLength);
  int used = 0;
  std::string prev;
  for (auto& e : leaf) used += s.need(prev, e.first, pad), prev = e.first;
  if (used > int(kPage) - 24) return false;
  std::fill(file.begin() + at, file.begin() + at + kPage, 0);
  put16(file, at, attributes);
  put16(file, at + 2, uint32_t(leaf.size()));
  put32(file, at + 4, left);
  put32(file, at + 8, right);
  put32(file, at + 14, (1u << s.recBits) - 1);
  file[at + 18] = file[at + 19] = uint8_t((1 << s.countBits) - 1);
  file[at + 20] = uint8_t(s.recBits);
  file[at + 21] = file[at + 22] = uint8_t(s.countBits);
  file[at + 23] = uint8_t(s.bytes);
  uint32_t info = at + 24, keyEnd = at + kPage;
  std::string last;
  for (auto& [key, recno] : leaf) {
    int trail = trailing(key, pad);
    int dup = std::min(prefix(last, key), keyLength - trail);
    uint64_t packed = recno | uint64_t(dup) << s.recBits | uint64_t(trail) << (s.recBits + s.countBits);
    for (int b = 0; b < s.bytes; ++b) file[info++] = uint8_t(packed >> (8 * b));
    size_t stored = size_t(keyLength - dup - trail);
    keyEnd -= uint32_t(stored);
    std::memcpy(&file[keyEnd], key.data() + dup, stored);
    last = key;
  }
  put16(file, at + 12, keyEnd - info);
  return true;
}

// ---- the writer

struct TagSpec {
  std::string name, keyExpr, forExpr;
  char type;
  int keyLength;
  bool descending = false;
  uint8_t extraOptions = 0;
};

// Writes a compound index the way other engines lay it out: free lists 0, key expression at
// pool position 0 (byte 508 zero), FOR expression after it; with `fields`, bytes 16-23 of
// every header as kForeignFields. `older` writes the layout of our own older files instead:
// 504 the pool's total, 508 the key's type letter.
class CdxWriter {
 public:
  explicit CdxWriter(bool older = false, bool fields = false) : older_(older), fields_(fields) {
    file_.resize(3 * kPage);
  }

  void add(const TagSpec& t, Entries entries) {
    std::sort(entries.begin(), entries.end());
    uint32_t header = alloc(2);
    uint32_t root = tree(entries, t.keyLength, t.type == 'C' ? ' ' : '\0');
    writeHeader(header, root, t.keyLength, 0x60 | (t.forExpr.empty() ? 0 : 0x08) | t.extraOptions, t.keyExpr,
                t.forExpr, t.descending, t.type);
    std::string name = t.name;
    name.resize(10, ' ');
    directory_.emplace_back(name, header);
  }

  void save(const std::string& path) {
    std::sort(directory_.begin(), directory_.end());
    uint32_t root = tree(directory_, 10, ' ', 2 * kPage);
    writeHeader(0, root, 10, 0xE0, "", "", false, 'C');
    writeFile(path, file_);
  }

 private:
  uint32_t alloc(int pages) {
    uint32_t off = uint32_t(file_.size());
    file_.resize(file_.size() + pages * kPage, 0);
    return off;
  }

  void writeHeader(uint32_t at, uint32_t root, int keyLength, uint8_t options, const std::string& key,
                   const std::string& forExpr, bool descending, char type) {
    put32(file_, at, root);
    put32(file_, at + 4, 0);  // no free page, as other engines write it
    put16(file_, at + 12, uint32_t(keyLength));
    file_[at + 14] = options;
    file_[at + 15] = 1;
    if (fields_) std::copy(kForeignFields.begin(), kForeignFields.end(), file_.begin() + at + 16);
    put16(file_, at + 502, descending ? 1 : 0);
    uint32_t keyLen = uint32_t(key.size() + 1), forLen = uint32_t(forExpr.size() + 1);
    if (older_) {
      forLen = forExpr.empty() ? 0 : forLen;
      put16(file_, at + 504, keyLen + forLen);
      put16(file_, at + 508, uint8_t(type));
    } else {
      put16(file_, at + 504, keyLen);
      put16(file_, at + 508, 0);
    }
    put16(file_, at + 506, forLen);
    put16(file_, at + 510, keyLen);
    std::memcpy(&file_[at + 512], key.data(), key.size());
    std::memcpy(&file_[at + 512 + keyLen], forExpr.data(), forExpr.size());
  }

  // Packs sorted entries into leaves, then interior levels; gives the root page.
  uint32_t tree(const Entries& entries, int keyLength, char pad, uint32_t firstLeaf = 0) {
    LeafShape s(keyLength);
    std::vector<Entries> leaves(1);
    int used = 0;
    std::string prev;
    for (auto& e : entries) {
      if (used + s.need(prev, e.first, pad) > int(kPage) - 24) leaves.emplace_back(), used = 0, prev.clear();
      used += s.need(prev, e.first, pad);
      leaves.back().push_back(e);
      prev = e.first;
    }
    std::vector<uint32_t> offs;
    for (size_t i = 0; i < leaves.size(); ++i) offs.push_back(i == 0 && firstLeaf ? firstLeaf : alloc(1));
    for (size_t i = 0; i < leaves.size(); ++i)
      writeLeaf(file_, offs[i], leaves[i], keyLength, pad, leaves.size() == 1 ? 3 : 2, i ? offs[i - 1] : kNone,
                i + 1 < leaves.size() ? offs[i + 1] : kNone);
    while (offs.size() > 1) {
      size_t per = (kPage - 12) / (keyLength + 8);
      std::vector<uint32_t> parents;
      std::vector<std::pair<std::string, uint32_t>> bounds;
      for (size_t i = 0; i < offs.size(); i += per) {
        uint32_t at = alloc(1);
        parents.push_back(at);
        size_t n = std::min(per, offs.size() - i);
        put16(file_, at + 2, uint32_t(n));
        for (size_t k = 0; k < n; ++k) {
          auto& [key, recno] = leaves[i + k].back();
          size_t p = at + 12 + k * (keyLength + 8);
          std::memcpy(&file_[p], key.data(), keyLength);
          for (int b = 0; b < 4; ++b) file_[p + keyLength + b] = uint8_t(recno >> (24 - 8 * b));
          for (int b = 0; b < 4; ++b) file_[p + keyLength + 4 + b] = uint8_t(offs[i + k] >> (24 - 8 * b));
        }
        bounds.push_back(leaves[i + n - 1].back());
      }
      for (size_t i = 0; i < parents.size(); ++i) {
        put16(file_, parents[i], parents.size() == 1 ? 1 : 0);
        put32(file_, parents[i] + 4, i ? parents[i - 1] : kNone);
        put32(file_, parents[i] + 8, i + 1 < parents.size() ? parents[i + 1] : kNone);
      }
      leaves.clear();
      for (auto& b : bounds) leaves.push_back({b});
      offs = parents;
    }
    return offs[0];
  }

  bool older_, fields_;
  Bytes file_;
  Entries directory_;
};

// ---- the reader

struct TagHeader {
  uint32_t root, freeList, keyLength, options, signature, descending, forPos, forLength, keyPos,
      keyLength2;
  std::string keyExpr, forExpr;
  bool reservedClear;  // bytes 16-501 all zero
};

class CdxReader {
 public:
  explicit CdxReader(const std::string& path) : b_(readFile(path)) {}

  TagHeader header(uint32_t at) const {
    TagHeader h{get32(b_, at),       get32(b_, at + 4),   get16(b_, at + 12),  b_.at(at + 14),
             b_.at(at + 15),      get16(b_, at + 502), get16(b_, at + 504), get16(b_, at + 506),
             get16(b_, at + 508), get16(b_, at + 510), "",                  "",
             true};
    auto text = [&](uint32_t pos, uint32_t len) {
      std::string s(reinterpret_cast<const char*>(&b_.at(at + 512 + pos)), len);
      return s.substr(0, s.find('\0'));
    };
    h.keyExpr = text(h.keyPos, h.keyLength2);
    h.forExpr = text(h.forPos, h.forLength);
    for (uint32_t i = 16; i < 502; ++i) h.reservedClear = h.reservedClear && b_.at(at + i) == 0;
    return h;
  }

  Bytes headerBytes(uint32_t at) const { return Bytes(b_.begin() + at, b_.begin() + at + kHeader); }
  uint32_t attributes(uint32_t page) const { return get16(b_, page); }

  // Tag names (blank-trimmed) and their header offsets.
  std::map<std::string, uint32_t> directory() const {
    std::map<std::string, uint32_t> out;
    for (auto& [name, off] : entries(header(0).root, 10, ' ')) out[name.substr(0, name.find(' '))] = off;
    return out;
  }

  Entries tag(const std::string& name, char pad) const {
    TagHeader h = header(directory().at(name));
    return entries(h.root, int(h.keyLength), pad);
  }

  // Every leaf entry left to right: down the first children, then along the right links.
  Entries entries(uint32_t page, int keyLength, char pad) const {
    while (!(attributes(page) & 2)) page = get32be(b_, page + 12 + keyLength + 4);
    Entries out;
    for (; page != kNone; page = get32(b_, page + 8)) {
      uint32_t count = get16(b_, page + 2), recMask = get32(b_, page + 14);
      int dupMask = b_.at(page + 18), trailMask = b_.at(page + 19);
      int recBits = b_.at(page + 20), dupBits = b_.at(page + 21), bytes = b_.at(page + 23);
      uint32_t keyEnd = page + kPage;
      std::string prev;
      for (uint32_t i = 0; i < count; ++i) {
        uint64_t info = 0;
        for (int k = bytes - 1; k >= 0; --k) info = info << 8 | b_.at(page + 24 + i * bytes + k);
        int dup = int(info >> recBits) & dupMask, trail = int(info >> (recBits + dupBits)) & trailMask;
        int stored = keyLength - dup - trail;
        keyEnd -= stored;
        std::string key = prev.substr(0, dup) + std::string(reinterpret_cast<const char*>(&b_.at(keyEnd)), stored) +
                          std::string(trail, pad);
        out.emplace_back(key, uint32_t(info) & recMask);
        prev = key;
      }
    }
    return out;
  }

 private:
  Bytes b_;
};

// What an engine that keeps a unique tag does on an append: adds the key unless the tag has it.
// Only for a tag whose tree is one leaf, rewritten in place; bumps the file's change counter.
// False when the key was there already (the tag is unchanged).
inline bool insertUnique(const std::string& path, const std::string& tag, const std::string& key, uint32_t recno,
                         char pad) {
  CdxReader r(path);
  TagHeader h = r.header(r.directory().at(tag));
  if (r.attributes(h.root) != 3) throw std::runtime_error("tag " + tag + " is more than one leaf");
  Entries leaf = r.entries(h.root, int(h.keyLength), pad);
  for (auto& e : leaf)
    if (e.first == key) return false;
  leaf.emplace_back(key, recno);
  std::sort(leaf.begin(), leaf.end());
  Bytes file = readFile(path);
  if (!writeLeaf(file, h.root, leaf, int(h.keyLength), pad, 3, kNone, kNone))
    throw std::runtime_error("tag " + tag + " overflows its leaf");
  put32(file, 8, get32(file, 8) + 1);
  writeBack(path, file, h.root, kPage);
  writeBack(path, file, 8, 4);
  return true;
}

}  // namespace vy::table::foreign
