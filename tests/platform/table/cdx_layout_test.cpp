// Index files as other xBase engines make and read them. The writer and reader here follow the
// published FoxPro compact index layout byte for byte and share no code with the engine:
//  - header (1024 bytes): 0 root, 4 free list, 8 version, 12 key length, 14 options (1 unique,
//    8 FOR, 32 compact, 64 compound, 128 tag directory / candidate), 15 signature, 502 descending,
//    504 FOR expression position, 506 its length, 508 key expression position, 510 its length,
//    512.. the expression pool;
//  - leaf page: 0 attributes, 2 count, 4 left, 8 right, 12 free space, 14 record mask, 18
//    duplicate mask, 19 trailing mask, 20-22 bits of record / duplicate / trailing counts, 23
//    bytes per entry, then packed entries from 24 and key remainders from the page's end;
//  - interior page: the same first 12 bytes, then key, record number and child (big-endian).
// Keys: text padded with blanks; numbers, dates (Julian day) and date-times (day + fraction) as
// 8-byte doubles, big-endian, sign bit set on positives and every bit inverted on negatives;
// integers 4 bytes big-endian with the sign bit flipped; logicals "T" / "F".
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <fstream>
#include <map>
#include <random>

#include "platform/table/table.h"
#include "table_fixture.h"

namespace vy::table {
namespace {

using Entries = std::vector<std::pair<std::string, uint32_t>>;
constexpr uint32_t kPage = 512, kNone = 0xFFFFFFFF;

// ---- keys in the published byte orders

std::string bigEndian(uint64_t v, int bytes) {
  std::string s(bytes, '\0');
  for (int i = 0; i < bytes; ++i) s[i] = char(v >> (8 * (bytes - 1 - i)));
  return s;
}

std::string numberKey(double d) {
  uint64_t bits = std::bit_cast<uint64_t>(d == 0 ? 0.0 : d);
  return bigEndian(bits >> 63 ? ~bits : bits | uint64_t(1) << 63, 8);
}

// The key of a value as the tag's type wants it.
std::string keyOf(const Value& v, char type, int length) {
  switch (type) {
    case 'N': return numberKey(v.asNumber());
    case 'I': return bigEndian(uint32_t(int32_t(v.asNumber())) ^ 0x80000000u, 4);
    case 'D': return numberKey(v.asDate().jd);
    case 'T': return numberKey(v.asDateTime().jd + v.asDateTime().ms / 86400000.0);
    case 'L': return v.asLogical() ? "T" : "F";
    default: {
      std::string s = v.asText();
      s.resize(length, ' ');
      return s;
    }
  }
}

// ---- little-endian fields

void put16(std::vector<unsigned char>& b, size_t at, uint32_t v) {
  b[at] = v & 0xFF;
  b[at + 1] = (v >> 8) & 0xFF;
}
void put32(std::vector<unsigned char>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xFF;
}
uint32_t get16(const std::vector<unsigned char>& b, size_t at) { return b.at(at) | b.at(at + 1) << 8; }
uint32_t get32(const std::vector<unsigned char>& b, size_t at) {
  return get16(b, at) | get16(b, at + 2) << 16;
}
uint32_t get32be(const std::vector<unsigned char>& b, size_t at) {
  return uint32_t(b.at(at)) << 24 | b.at(at + 1) << 16 | b.at(at + 2) << 8 | b.at(at + 3);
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
// pool position 0 (byte 508 zero), FOR expression after it. `older` writes the layout of our
// own older files instead: 504 the pool's total, 508 the key's type letter.
class CdxWriter {
 public:
  explicit CdxWriter(bool older = false) : older_(older) { file_.resize(3 * kPage); }

  void add(const TagSpec& t, Entries entries) {
    std::sort(entries.begin(), entries.end());
    uint32_t header = alloc(2);
    uint32_t root = tree(entries, t.keyLength, t.type == 'C' ? ' ' : '\0');
    writeHeader(header, root, t.keyLength, 0x60 | (t.forExpr.empty() ? 0 : 0x08) | t.extraOptions,
                t.keyExpr, t.forExpr, t.descending, t.type);
    std::string name = t.name;
    name.resize(10, ' ');
    directory_.emplace_back(name, header);
  }

  void save(const std::string& path) {
    std::sort(directory_.begin(), directory_.end());
    uint32_t root = tree(directory_, 10, ' ', 2 * kPage);
    writeHeader(0, root, 10, 0xE0, "", "", false, 'C');
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file_.data()), file_.size());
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
    int countBits = std::bit_width(uint32_t(keyLength));
    int bytes = (16 + 2 * countBits + 7) / 8, recBits = bytes * 8 - 2 * countBits;
    std::vector<Entries> leaves(1);
    int used = 0;
    std::string prev;
    for (auto& e : entries) {
      int need = bytes + int(e.first.size()) - shared(prev, e.first, pad);
      if (used + need > 488) leaves.emplace_back(), used = 0, prev.clear();
      used += bytes + int(e.first.size()) - shared(prev, e.first, pad);
      leaves.back().push_back(e);
      prev = e.first;
    }
    std::vector<uint32_t> offs;
    for (size_t i = 0; i < leaves.size(); ++i) offs.push_back(i == 0 && firstLeaf ? firstLeaf : alloc(1));
    for (size_t i = 0; i < leaves.size(); ++i) {
      uint32_t at = offs[i];
      put16(file_, at, leaves.size() == 1 ? 3 : 2);
      put16(file_, at + 2, uint32_t(leaves[i].size()));
      put32(file_, at + 4, i ? offs[i - 1] : kNone);
      put32(file_, at + 8, i + 1 < leaves.size() ? offs[i + 1] : kNone);
      put32(file_, at + 14, (1u << recBits) - 1);
      file_[at + 18] = file_[at + 19] = uint8_t((1 << countBits) - 1);
      file_[at + 20] = uint8_t(recBits);
      file_[at + 21] = file_[at + 22] = uint8_t(countBits);
      file_[at + 23] = uint8_t(bytes);
      uint32_t info = at + 24, keyEnd = at + kPage;
      std::string last;
      for (auto& [key, recno] : leaves[i]) {
        int trail = trailing(key, pad);
        int dup = std::min(prefix(last, key), keyLength - trail);
        uint64_t packed = recno | uint64_t(dup) << recBits | uint64_t(trail) << (recBits + countBits);
        for (int b = 0; b < bytes; ++b) file_[info++] = uint8_t(packed >> (8 * b));
        size_t stored = keyLength - dup - trail;
        keyEnd -= uint32_t(stored);
        std::memcpy(&file_[keyEnd], key.data() + dup, stored);
        last = key;
      }
      put16(file_, at + 12, keyEnd - info);
    }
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

  static int trailing(const std::string& k, char pad) {
    int n = 0;
    for (size_t i = k.size(); i > 0 && k[i - 1] == pad; --i) ++n;
    return n;
  }
  static int prefix(const std::string& a, const std::string& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return int(i);
  }
  static int shared(const std::string& prev, const std::string& k, char pad) {
    int trail = trailing(k, pad);
    return std::min(prefix(prev, k), int(k.size()) - trail) + trail;
  }

  bool older_;
  std::vector<unsigned char> file_;
  Entries directory_;
};

// ---- the reader

struct Header {
  uint32_t root, freeList, keyLength, options, signature, descending, forPos, forLength, keyPos,
      keyLength2;
  std::string keyExpr, forExpr;
  bool reservedClear;
};

class CdxReader {
 public:
  explicit CdxReader(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    b_.assign(std::istreambuf_iterator<char>(in), {});
  }

  Header header(uint32_t at) const {
    Header h{get32(b_, at),       get32(b_, at + 4),   get16(b_, at + 12),  b_.at(at + 14),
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

  uint32_t attributes(uint32_t page) const { return get16(b_, page); }

  // Tag names (blank-trimmed) and their header offsets.
  std::map<std::string, uint32_t> directory() const {
    std::map<std::string, uint32_t> out;
    for (auto& [name, off] : entries(header(0).root, 10, ' ')) out[name.substr(0, name.find(' '))] = off;
    return out;
  }

  Entries tag(const std::string& name, char pad) const {
    Header h = header(directory().at(name));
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
        std::string key = prev.substr(0, dup) +
                          std::string(reinterpret_cast<const char*>(&b_.at(keyEnd)), stored) +
                          std::string(trail, pad);
        out.emplace_back(key, uint32_t(info) & recMask);
        prev = key;
      }
    }
    return out;
  }

 private:
  std::vector<unsigned char> b_;
};

// ---- the table

const std::vector<FieldDef> kFields{{"NAME", 'C', 10}, {"QTY", 'N', 10, 2}, {"WT", 'N', 9, 3}, {"CNT", 'I'},
                                    {"DAY", 'D'},      {"STAMP", 'T'},       {"OK", 'L'}};

// Tags on every key type; QTYPOS has a FOR condition.
const std::vector<TagSpec> kTags{{"NAME", "NAME", "", 'C', 10}, {"QTY", "QTY", "", 'N', 8},
                                 {"WT", "WT", "", 'N', 8},      {"CNT", "CNT", "", 'I', 4},
                                 {"DAY", "DAY", "", 'D', 8},    {"STAMP", "STAMP", "", 'T', 8},
                                 {"OK", "OK", "", 'L', 1},      {"QTYPOS", "QTY", "QTY > 0", 'N', 8}};

std::vector<std::pair<int, Value>> randomRow(std::mt19937& rng, int32_t cnt) {
  auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
  int32_t jd = 2451545 + pick(4000);
  return {{0, Value::text(std::string(1, char('A' + pick(26))) + std::to_string(pick(50)))},
          {1, Value::number((pick(200001) - 100000) / 100.0)},
          {2, Value::number((pick(2000001) - 1000000) / 1000.0)},
          {3, Value::number(cnt, 'I')},
          {4, Value::date(Date{jd})},
          {5, Value::dateTime(DateTime{jd, pick(86400) * 1000})},
          {6, Value::logical(pick(2) == 1)}};
}

// The sorted keys of every row of the table for a tag (by the tag's FOR condition: QTY > 0).
Entries expectedKeys(Table& t, const TagSpec& tag) {
  Entries out;
  std::string rec;
  int field = t.fieldIndex(tag.keyExpr);
  for (uint32_t r = 1; t.read(r, rec); ++r) {
    if (!tag.forExpr.empty() && !(t.value(rec, t.fieldIndex("QTY")).asNumber() > 0)) continue;
    out.emplace_back(keyOf(t.value(rec, field), tag.type, tag.keyLength), r);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class CdxLayoutTest : public testing::TempDir {
 protected:
  // A table of `rows` random rows and an index for it written by the published layout.
  void makeForeignTable(int rows, bool older = false) {
    Table::create(path("t.dbf"), kFields);
    {
      auto t = Table::open(path("t.dbf"), {});
      for (int i = 0; i < rows; ++i) t->append(randomRow(rng_, i - rows / 2));
      CdxWriter w(older);
      for (TagSpec& tag : tags_) {
        // Our older files keyed integers as 8-byte numbers and marked candidates with 0x04.
        if (older && tag.name == "CNT") tag = {"CNT", "CNT", "", 'N', 8, false, 0x04};
        w.add(tag, expectedKeys(*t, tag));
      }
      w.save(path("t.cdx"));
    }
    std::fstream dbf(path("t.dbf"), std::ios::binary | std::ios::in | std::ios::out);
    dbf.seekp(28);
    dbf.put(1);  // the table has a structural index
  }

  void expectTagsMatchRows(Table& t) {
    CdxReader reader(path("t.cdx"));
    for (const TagSpec& tag : tags_) {
      SCOPED_TRACE(tag.name);
      Entries want = expectedKeys(t, tag);
      EXPECT_EQ(reader.tag(tag.name, tag.type == 'C' ? ' ' : '\0'), want);
      Entries walked;
      auto c = t.index()->cursor(tag.name);
      for (bool ok = c.first(); ok; ok = c.next()) walked.emplace_back(std::string(c.key()), c.recno());
      EXPECT_EQ(walked, want);
    }
    t.index()->validate();
  }

  std::mt19937 rng_{11};
  std::vector<TagSpec> tags_ = kTags;
};

TEST_F(CdxLayoutTest, ForeignIndexIsReadWalkedAndSought) {
  makeForeignTable(90);
  auto t = Table::open(path("t.dbf"), {});
  std::map<std::string, TagDef> defs;
  for (const TagDef& d : t->tags()) defs[d.name] = d;
  ASSERT_EQ(defs.size(), kTags.size());
  for (const TagSpec& tag : kTags) {
    SCOPED_TRACE(tag.name);
    EXPECT_EQ(defs[tag.name].keyType, tag.type);
    EXPECT_EQ(defs[tag.name].keyLength, tag.keyLength);
    EXPECT_EQ(defs[tag.name].keyExpr, tag.keyExpr);
    EXPECT_EQ(defs[tag.name].forExpr, tag.forExpr);
  }
  expectTagsMatchRows(*t);

  // Every key of every tag is found at its first entry.
  for (const TagSpec& tag : kTags) {
    SCOPED_TRACE(tag.name);
    Entries want = expectedKeys(*t, tag);
    for (size_t i = 0; i < want.size(); i += 7) {
      auto first = std::lower_bound(want.begin(), want.end(), std::make_pair(want[i].first, uint32_t(0)));
      auto c = t->index()->cursor(tag.name);
      EXPECT_TRUE(c.seek(want[i].first));
      EXPECT_EQ(c.recno(), first->second);
    }
  }
}

TEST_F(CdxLayoutTest, WritesIntoForeignIndexKeepEveryTagEqualToTheRows) {
  makeForeignTable(90);
  {
    auto t = Table::open(path("t.dbf"), {});
    for (int op = 0; op < 400; ++op) {
      uint32_t count = t->recordCount(), r = 1 + rng_() % count;
      switch (rng_() % 4) {
        case 0: t->append(randomRow(rng_, int32_t(rng_() % 2001) - 1000)); break;
        case 1: t->replace(r, randomRow(rng_, int32_t(rng_() % 2001) - 1000)); break;
        case 2: t->setDeleted(r, true); break;
        default: t->setDeleted(r, false); break;
      }
    }
    expectTagsMatchRows(*t);
  }
  auto again = Table::open(path("t.dbf"), {});
  expectTagsMatchRows(*again);
}

TEST_F(CdxLayoutTest, OlderFilesOfOursStillRead) {
  makeForeignTable(60, true);
  auto t = Table::open(path("t.dbf"), {});
  EXPECT_EQ(t->tagDef("QTYPOS")->forExpr, "QTY > 0");
  EXPECT_TRUE(t->tagDef("CNT")->candidate);
  EXPECT_EQ(t->tagDef("CNT")->keyType, 'N');
  expectTagsMatchRows(*t);
}

TEST_F(CdxLayoutTest, EnginesOwnTagHeadersLieWhereReadersExpectThem) {
  Table::create(path("t.dbf"), {{"NAME", 'C', 10}, {"QTY", 'N', 10, 2}, {"ID", 'I'}});
  auto t = Table::open(path("t.dbf"), {});
  const char* names[] = {"bolt", "Nut", "NUT", "clip", "bolt", "rail"};
  for (int i = 0; i < 6; ++i)
    t->append({{0, Value::text(names[i])}, {1, Value::number(i % 3 - 0.5)}, {2, Value::number(i + 1, 'I')}});
  t->createTag("QTYPOS", "QTY", "QTY > 0");
  t->createTag("NAMED", "NAME", "", true);
  t->createTag("NAMEU", "UPPER(NAME)", "", false, true);
  t->createTag("IDC", "ID", "", false, false, true);

  CdxReader r(path("t.cdx"));
  Header file = r.header(0);
  EXPECT_EQ(file.options, 0xE0u);
  EXPECT_EQ(file.keyLength, 10u);
  EXPECT_EQ(file.signature, 1u);
  EXPECT_TRUE(file.reservedClear);
  auto tags = r.directory();
  ASSERT_EQ(tags.size(), 4u);

  struct Want {
    const char* name;
    uint32_t keyLength, options, descending;
    std::string keyExpr, forExpr;
    std::vector<uint32_t> recnos;  // in key order
  };
  const Want wants[] = {
      {"QTYPOS", 8, 0x68, 0, "QTY", "QTY > 0", {2, 5, 3, 6}},
      {"NAMED", 10, 0x60, 0x01, "NAME", "", {3, 2, 1, 5, 4, 6}},  // walked backwards when used
      {"NAMEU", 10, 0x61, 0, "UPPER(NAME)", "", {1, 4, 2, 6}},
      {"IDC", 4, 0xE1, 0, "ID", "", {1, 2, 3, 4, 5, 6}},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.name);
    Header h = r.header(tags.at(w.name));
    EXPECT_EQ(h.keyLength, w.keyLength);
    EXPECT_EQ(h.options, w.options);
    EXPECT_EQ(h.signature, 1u);
    EXPECT_EQ(h.descending, w.descending);
    EXPECT_EQ(h.freeList, kNone);
    EXPECT_EQ(h.keyPos, 0u);
    EXPECT_EQ(h.keyLength2, w.keyExpr.size() + 1);
    EXPECT_EQ(h.forPos, w.keyExpr.size() + 1);
    EXPECT_EQ(h.forLength, w.forExpr.size() + 1);
    EXPECT_EQ(h.keyExpr, w.keyExpr);
    EXPECT_EQ(h.forExpr, w.forExpr);
    EXPECT_TRUE(h.reservedClear);
    EXPECT_EQ(r.attributes(h.root) & 1, 1u);  // the root page
    std::vector<uint32_t> recnos;
    for (auto& e : r.entries(h.root, int(h.keyLength), w.keyLength == 4 || w.keyLength == 8 ? '\0' : ' '))
      recnos.push_back(e.second);
    EXPECT_EQ(recnos, w.recnos);
  }
}

}  // namespace
}  // namespace vy::table
