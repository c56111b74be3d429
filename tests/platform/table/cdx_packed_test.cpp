// The packed search copy of an index page finds what a plain search of the page's entries
// finds, for pages whose keys tie in their leading bytes, hold zero and high bytes, repeat
// with other record numbers, end in pad, whose record numbers fit three bytes or not, and
// for sought keys shorter or longer than the tree's keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/table/cdx_node.h"

namespace vy::table {
namespace {

struct Shape {
  const char* name;
  int length;
  int prefix;      // bytes every key of the page shares
  int alphabet;    // distinct byte values after the prefix
  int duplicates;  // entries under each key (record numbers differ)
  int padFrom = 0;  // when set, keys end in pad from a byte at or past this one
};

const Shape kShapes[] = {
    {"short", 4, 0, 3, 1},    {"narrow", 6, 2, 2, 3},    {"eight", 8, 0, 256, 1},
    {"nine", 9, 1, 2, 1},     {"twenty", 20, 9, 3, 2},   {"longest", 240, 200, 2, 1},
    {"allSame", 12, 12, 1, 40}, {"wide", 30, 0, 256, 4},
    {"padded", 20, 3, 3, 2, 5},   {"padMostly", 20, 1, 256, 1, 2},
    {"padPastPrefix", 12, 6, 2, 1, 4},
};

Node pageOf(const Shape& s, bool leaf, uint32_t firstRecno, std::mt19937& rng) {
  std::vector<std::string> keys;
  const std::string prefix(size_t(s.prefix), 'P');
  for (int i = 0; i < 60; ++i) {
    std::string k = prefix;
    while (int(k.size()) < s.length) k += char(s.alphabet == 256 ? rng() % 256 : 'A' - 1 + rng() % s.alphabet);
    // Zero bytes and trailing pad as the rests of real keys hold them.
    if (i % 7 == 0 && s.length > s.prefix) k.back() = '\0';
    if (s.padFrom > 0) {
      const size_t end = size_t(s.padFrom) + rng() % 4;
      if (end < k.size()) std::fill(k.begin() + long(end), k.end(), ' ');
    }
    keys.push_back(k);
  }
  std::sort(keys.begin(), keys.end());
  Node n;
  n.attr = leaf ? kLeafBit : 0;
  uint32_t recno = firstRecno;
  for (auto& k : keys)
    for (int d = 0; d < s.duplicates; ++d) n.entries.push_back({k, recno += 1 + rng() % 3, recno * 7});
  std::sort(n.entries.begin(), n.entries.end(), [](const Entry& a, const Entry& b) {
    return compareEntry(a.key, a.recno, b.key, b.recno) < 0;
  });
  n.entries.erase(std::unique(n.entries.begin(), n.entries.end(),
                              [](const Entry& a, const Entry& b) { return a.key == b.key && a.recno == b.recno; }),
                  n.entries.end());
  return n;
}

// Sought keys: every entry's key, its neighbours by one byte, cut and lengthened copies.
std::vector<std::string> probesOf(const Node& n) {
  std::vector<std::string> out{"", std::string(1, '\0'), std::string(300, '\xff')};
  for (const Entry& e : n.entries) {
    out.push_back(e.key);
    for (size_t cut : {size_t(1), e.key.size() / 2, e.key.size() - 1}) out.push_back(e.key.substr(0, cut));
    out.push_back(e.key + 'x');
    std::string up = e.key, down = e.key;
    up.back() = char(up.back() + 1);
    down.back() = char(down.back() - 1);
    out.push_back(up);
    out.push_back(down);
    // Where the pad begins: the key without it, and bytes below, at and above the pad there.
    std::string bare = e.key;
    while (!bare.empty() && bare.back() == ' ') bare.pop_back();
    out.push_back(bare);
    if (bare.size() < e.key.size())
      for (char c : {'\x1f', ' ', '!'}) out.push_back(bare + c);
    out.push_back(e.key + '\0');
  }
  return out;
}

std::vector<std::pair<Shape, uint32_t>> shapesWithRecnos() {
  std::vector<std::pair<Shape, uint32_t>> out;
  for (const Shape& s : kShapes)
    for (uint32_t first : {1u, (1u << 24) - 100}) out.push_back({s, first});
  return out;
}

TEST(PackedPageTest, FindsWhatAPlainSearchOfTheEntriesFinds) {
  std::mt19937 rng(37);
  // Record numbers all below 2^24, and some past it.
  for (const auto& [s, firstRecno] : shapesWithRecnos()) {
    for (bool leaf : {true, false}) {
      SCOPED_TRACE(std::string(s.name) + (leaf ? " leaf" : " interior") + " from record " + std::to_string(firstRecno));
      const KeyShape shape{s.length, ' '};
      const Node n = pageOf(s, leaf, firstRecno, rng);
      auto packed = PackedPage::pack(n, shape);
      ASSERT_TRUE(packed);
      ASSERT_EQ(packed->count(), int(n.entries.size()));
      for (int i = 0; i < packed->count(); ++i) {
        ASSERT_EQ(packed->key(i), n.entries[i].key);
        ASSERT_EQ(packed->recno(i), n.entries[i].recno);
        if (!leaf) {
          ASSERT_EQ(packed->child(i), n.entries[i].child);
        }
      }
      for (const std::string& k : probesOf(n)) {
        for (uint32_t recno : {0u, 5u, 0xFFFFFFFFu}) {
          auto it = std::partition_point(n.entries.begin(), n.entries.end(), [&](const Entry& e) {
            return compareEntry(e.key, e.recno, k, recno) < 0;
          });
          ASSERT_EQ(packed->lowerBound(k, recno), int(it - n.entries.begin())) << "key of " << k.size() << " bytes";
        }
      }
    }
  }
}

TEST(PackedPageTest, AnEmptyPageAndOneOfAnotherKeyLength) {
  const KeyShape shape{10, ' '};
  Node empty;
  empty.attr = kLeafBit | kRootBit;
  auto packed = PackedPage::pack(empty, shape);
  ASSERT_TRUE(packed);
  EXPECT_EQ(packed->lowerBound("ANY", 0), 0);
  Node odd = empty;
  odd.entries.push_back({"SHORT", 1, 0});
  EXPECT_FALSE(PackedPage::pack(odd, shape));
}

}  // namespace
}  // namespace vy::table
