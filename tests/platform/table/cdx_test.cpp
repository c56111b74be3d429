// The compound index against a model: random inserts and erases checked by walking, seeking
// and the structural check, across reopening and rebuilding; key encoding order; damaged files.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <optional>
#include <set>

#include "platform/table/cdx.h"

namespace vy::table {
namespace {

using Entries = std::vector<std::pair<std::string, uint32_t>>;
namespace fs = std::filesystem;

class CdxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/cdx_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/t.cdx";
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string dir_, path_;
};

TagDef tagDef(std::string name, int keyLength, char type = 'C') {
  TagDef d;
  d.name = std::move(name);
  d.keyExpr = "UPPER(NAME)";
  d.keyType = type;
  d.keyLength = keyLength;
  return d;
}

Entries walk(CompoundIndex& ix, const std::string& tag, bool forward) {
  Entries out;
  auto c = ix.cursor(tag);
  for (bool ok = forward ? c.first() : c.last(); ok; ok = forward ? c.next() : c.prev())
    out.emplace_back(std::string(c.key()), c.recno());
  return out;
}

std::string padded(std::string s, size_t n, char pad = ' ') {
  s.resize(n, pad);
  return s;
}

// ---- key encoding

TEST(CdxKey, NumbersDatesAndTextSortByBytes) {
  std::vector<double> numbers{-1e300, -12345.5, -1, -0.25, 0, 1e-300, 0.25, 1, 7, 12345.5, 1e300};
  for (size_t i = 1; i < numbers.size(); ++i)
    EXPECT_LT(encodeKey(Value::number(numbers[i - 1]), 'N', 8), encodeKey(Value::number(numbers[i]), 'N', 8))
        << numbers[i - 1] << " vs " << numbers[i];
  EXPECT_EQ(encodeKey(Value::number(-0.0), 'N', 8), encodeKey(Value::number(0), 'N', 8));
  EXPECT_EQ(encodeKey(Value::number(3), 'N', 8), encodeKey(Value::currency(30000), 'N', 8));

  Value d1 = Value::date(Date::fromYmd(1999, 12, 31)), d2 = Value::date(Date::fromYmd(2000, 1, 1));
  EXPECT_LT(encodeKey(Value::date(Date{}), 'D', 8), encodeKey(d1, 'D', 8));
  EXPECT_LT(encodeKey(d1, 'D', 8), encodeKey(d2, 'D', 8));
  DateTime t1{d1.asDate().jd, 86399999};
  EXPECT_LT(encodeKey(d1, 'T', 8), encodeKey(Value::dateTime(t1), 'T', 8));
  EXPECT_LT(encodeKey(Value::dateTime(t1), 'T', 8), encodeKey(d2, 'T', 8));

  EXPECT_LT(encodeKey(Value::logical(false), 'L', 1), encodeKey(Value::logical(true), 'L', 1));
  EXPECT_EQ(encodeKey(Value::logical(true), 'L', 1), "T");

  EXPECT_EQ(encodeKey(Value::text("AB"), 'C', 5), "AB   ");
  EXPECT_EQ(encodeKey(Value::text("ABCDEFG"), 'C', 5), "ABCDE");
  EXPECT_EQ(encodeKey(Value::text("AB"), 'C', 5, true), "AB");
  // A null key sorts before every other key of its type.
  EXPECT_LT(encodeKey(Value::null('N'), 'N', 8), encodeKey(Value::number(-1e300), 'N', 8));
  EXPECT_LT(encodeKey(Value::null('C'), 'C', 3), encodeKey(Value::text(""), 'C', 3));
}

TEST(CdxKey, RefusesValueOfAnotherType) {
  EXPECT_THROW(encodeKey(Value::number(1), 'C', 4), XbaseError);
  EXPECT_THROW(encodeKey(Value::text("1"), 'N', 8), XbaseError);
}

// ---- the model test

// Random keys over a small alphabet with random lengths, so that shared prefixes, trailing
// blanks and duplicates are common.
std::string randomKey(std::mt19937& rng, int keyLength) {
  static const char alphabet[] = "AB C\x01\xFF";
  std::uniform_int_distribution<int> len(0, keyLength), ch(0, 5);
  std::string k;
  for (int n = len(rng); n > 0; --n) k += alphabet[ch(rng)];
  return padded(k, keyLength);
}

struct Model {
  std::set<std::pair<std::string, uint32_t>> entries;
  bool unique = false;

  void insert(const std::string& k, uint32_t r) {
    if (unique) {
      auto it = entries.lower_bound({k, 0});
      if (it != entries.end() && it->first == k) return;
    }
    entries.insert({k, r});
  }
  Entries sorted() const { return Entries(entries.begin(), entries.end()); }
};

void expectMatches(CompoundIndex& ix, const std::string& tag, const Model& m, bool descending,
                   std::mt19937& rng, int keyLength) {
  Entries asc = m.sorted(), desc(asc.rbegin(), asc.rend());
  const Entries& order = descending ? desc : asc;
  ASSERT_EQ(walk(ix, tag, true), order);
  ASSERT_EQ(walk(ix, tag, false), Entries(order.rbegin(), order.rend()));
  auto c = ix.cursor(tag);
  for (int i = 0; i < 200; ++i) {
    std::string full = randomKey(rng, keyLength);
    std::string k = full.substr(0, std::uniform_int_distribution<size_t>(0, full.size())(rng));
    bool found = c.seek(k);
    // Expected: ascending, the first entry >= k; descending, the last entry whose key cut
    // to k's length is <= k.
    std::optional<std::pair<std::string, uint32_t>> want;
    if (!descending) {
      auto it = m.entries.lower_bound({k, 0});
      if (it != m.entries.end()) want = *it;
    } else {
      for (auto it = m.entries.rbegin(); it != m.entries.rend(); ++it)
        if (it->first.substr(0, k.size()) <= k) { want = *it; break; }
    }
    ASSERT_EQ(c.valid(), want.has_value()) << "seek '" << k << "'";
    if (!want) continue;
    ASSERT_EQ(std::string(c.key()), want->first);
    ASSERT_EQ(c.recno(), want->second);
    ASSERT_EQ(found, want->first.compare(0, k.size(), k) == 0);
  }
  if (!asc.empty()) {
    auto& e = asc[std::uniform_int_distribution<size_t>(0, asc.size() - 1)(rng)];
    ASSERT_TRUE(c.seekEntry(e.first, e.second));
    ASSERT_EQ(c.recno(), e.second);
    ASSERT_FALSE(c.seekEntry(e.first, 0xFFFFFF));
  }
}

struct Case {
  const char* name;
  int keyLength;
  bool descending;
  bool unique;
  int ops;
};

class CdxModelTest : public CdxTest, public ::testing::WithParamInterface<Case> {};

TEST_P(CdxModelTest, RandomChangesMatchModel) {
  const Case& p = GetParam();
  std::mt19937 rng(p.keyLength * 31 + p.descending * 7 + p.unique);
  auto ix = CompoundIndex::create(path_);
  TagDef d = tagDef("T", p.keyLength);
  d.descending = p.descending;
  d.unique = p.unique;
  ix->addTag(d, {});
  ix->addTag(tagDef("OTHER", 4), {{"ZZZZ", 1}});  // a neighbour the changes must not disturb
  Model m;
  m.unique = p.unique;
  std::vector<std::pair<std::string, uint32_t>> live;
  std::uniform_int_distribution<int> coin(0, 99);
  std::uniform_int_distribution<uint32_t> recno(1, 200000);
  for (int i = 0; i < p.ops; ++i) {
    if (live.empty() || coin(rng) < 65) {
      std::string k = randomKey(rng, p.keyLength);
      uint32_t r = recno(rng);
      ix->insert("T", k, r);
      m.insert(k, r);
      live.emplace_back(k, r);
    } else {
      size_t at = std::uniform_int_distribution<size_t>(0, live.size() - 1)(rng);
      ix->erase("t", live[at].first, live[at].second);
      m.entries.erase(live[at]);
      live.erase(live.begin() + at);
    }
    if (i % 500 == 0) {
      ASSERT_NO_THROW(ix->validate()) << "after op " << i;
    }
  }
  ASSERT_NO_THROW(ix->validate());
  expectMatches(*ix, "T", m, p.descending, rng, p.keyLength);

  // Erasing everything leaves a valid empty tree.
  ix.reset();
  ix = CompoundIndex::open(path_, false);
  expectMatches(*ix, "T", m, p.descending, rng, p.keyLength);
  EXPECT_EQ(walk(*ix, "OTHER", true), (Entries{{"ZZZZ", 1}}));

  // A bulk-built copy walks the same.
  TagDef copy = d;
  copy.name = "COPY";
  ix->addTag(copy, m.sorted());
  EXPECT_EQ(walk(*ix, "COPY", true), walk(*ix, "T", true));
  ASSERT_NO_THROW(ix->validate());

  for (auto& e : m.sorted()) ix->erase("T", e.first, e.second);
  ASSERT_NO_THROW(ix->validate());
  EXPECT_TRUE(walk(*ix, "T", true).empty());
  auto c = ix->cursor("T");
  EXPECT_FALSE(c.first());
  EXPECT_FALSE(c.seek(""));
}

INSTANTIATE_TEST_SUITE_P(Shapes, CdxModelTest,
                         ::testing::Values(Case{"short", 6, false, false, 6000},
                                           Case{"medium", 20, false, false, 4000},
                                           Case{"descending", 10, true, false, 3000},
                                           Case{"unique", 3, false, true, 3000},
                                           Case{"longkeys", 200, false, false, 1500},
                                           Case{"longest", 240, true, false, 600}),
                         [](const auto& tp) { return std::string(tp.param.name); });

// Seeks between writes read the pages' packed forms for searching: no write may leave a stale
// one behind, in this index object or in another over the same file (a candidate's check
// searches pages its own change made dirty), and the file's bytes are those the same writes
// give with no seek in between.
TEST_F(CdxTest, SeeksBetweenWritesMatchTheModelAndLeaveTheBytesAlone) {
  const std::string quietPath = dir_ + "/quiet.cdx";
  auto ix = CompoundIndex::create(path_);
  auto quiet = CompoundIndex::create(quietPath);
  TagDef cand = tagDef("C", 8);
  cand.candidate = true;
  for (CompoundIndex* x : {ix.get(), quiet.get()}) {
    x->addTag(tagDef("T", 8), {});
    x->addTag(cand, {});
  }
  auto other = CompoundIndex::open(path_, false);
  auto mine = ix->cursor("T"), theirs = other->cursor("T"), candidates = ix->cursor("C");
  std::mt19937 rng(37);
  Model t, c;
  std::vector<std::pair<std::string, uint32_t>> live;
  uint32_t next = 1;
  const auto expectSeek = [&](CompoundIndex::Cursor& cur, const Model& m, const std::string& k) {
    const bool found = cur.seek(k);
    const auto it = m.entries.lower_bound({k, 0});
    ASSERT_EQ(cur.valid(), it != m.entries.end()) << k;
    if (it == m.entries.end()) return;
    ASSERT_EQ(std::string(cur.key()), it->first) << k;
    ASSERT_EQ(cur.recno(), it->second) << k;
    ASSERT_EQ(found, it->first.compare(0, k.size(), k) == 0) << k;
  };
  for (int op = 0; op < 4000; ++op) {
    if (live.empty() || rng() % 100 < 65) {
      const std::string k = randomKey(rng, 8);
      for (CompoundIndex* x : {ix.get(), quiet.get()}) x->insert("T", k, next);
      t.insert(k, next);
      live.emplace_back(k, next++);
    } else {
      const size_t at = rng() % live.size();
      for (CompoundIndex* x : {ix.get(), quiet.get()}) x->erase("T", live[at].first, live[at].second);
      t.entries.erase(live[at]);
      live.erase(live.begin() + static_cast<long>(at));
    }
    if (op % 40 == 0) {
      // A batch of the candidate: two new keys, sometimes one it holds, or one twice.
      std::string a = padded(std::to_string(rng() % 100000), 8), b = padded(std::to_string(rng() % 100000), 8);
      const int kind = static_cast<int>(rng() % 3);
      if (kind == 1 && !c.entries.empty()) b = c.entries.begin()->first;
      if (kind == 2) b = a;
      const uint32_t ra = next++, rb = next++;
      const std::vector<CompoundIndex::Change> batch = {{"C", a, ra, true}, {"C", b, rb, true}};
      bool refused = false;
      for (CompoundIndex* x : {ix.get(), quiet.get()}) {
        try {
          x->apply(batch);
        } catch (const XbaseError& e) {
          ASSERT_EQ(e.code(), 1884);
          refused = true;
        }
      }
      const auto holds = [&](const std::string& k) {
        const auto it = c.entries.lower_bound({k, 0});
        return it != c.entries.end() && it->first == k;
      };
      const bool clash = a == b || holds(a) || holds(b);
      ASSERT_EQ(refused, clash) << a << "/" << b;
      if (!clash) c.insert(a, ra), c.insert(b, rb);
      expectSeek(candidates, c, a);
    }
    const std::string full = randomKey(rng, 8);
    const std::string k = full.substr(0, rng() % (full.size() + 1));
    expectSeek(mine, t, k);
    if (op % 7 == 0) expectSeek(theirs, t, k);
  }
  ASSERT_NO_THROW(ix->validate());
  ix.reset();
  other.reset();
  quiet.reset();
  const auto bytes = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_TRUE(bytes(path_) == bytes(quietPath)) << "the seeks changed what was written";
}

TEST_F(CdxTest, AppendsInKeyOrderFillPages) {
  auto ix = CompoundIndex::create(path_);
  ix->addTag(tagDef("SEQ", 8, 'N'), {});
  Entries want;
  for (uint32_t r = 1; r <= 20000; ++r) {
    std::string k = encodeKey(Value::number(r * 1.5), 'N', 8);
    ix->insert("SEQ", k, r);
    want.emplace_back(k, r);
  }
  ASSERT_NO_THROW(ix->validate());
  EXPECT_EQ(walk(*ix, "SEQ", true), want);
  // Appends leave full pages behind, as a rebuild does, not half-empty ones.
  auto appended = fs::file_size(path_);
  ix->addTag(tagDef("SEQ2", 8, 'N'), want);
  auto rebuilt = fs::file_size(path_) - appended;
  EXPECT_LT(appended, rebuilt * 11 / 10);
}

TEST_F(CdxTest, ErasingMostEntriesGivesPagesBack) {
  auto ix = CompoundIndex::create(path_);
  ix->addTag(tagDef("K", 16), {});
  std::mt19937 rng(5);
  Entries all;
  for (uint32_t r = 1; r <= 8000; ++r) all.emplace_back(padded(std::to_string(rng() % 100000), 16), r);
  for (auto& [k, r] : all) ix->insert("K", k, r);
  auto full = fs::file_size(path_);
  std::shuffle(all.begin(), all.end(), rng);
  for (size_t i = 0; i < all.size() * 9 / 10; ++i) ix->erase("K", all[i].first, all[i].second);
  ASSERT_NO_THROW(ix->validate());
  // Sparse pages were joined and freed: as many new keys elsewhere reuse them.
  for (size_t i = 0; i < all.size() * 9 / 10; ++i) {
    all[i].first = "Z" + all[i].first.substr(0, 15);
    ix->insert("K", all[i].first, all[i].second);
  }
  EXPECT_LE(fs::file_size(path_), full + full / 5);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(walk(*ix, "K", true), all);
  ASSERT_NO_THROW(ix->validate());
}

TEST_F(CdxTest, BulkBuildSortsDeduplicatesAndPads) {
  auto ix = CompoundIndex::create(path_);
  ix->addTag(tagDef("NAME", 4), {{"B", 2}, {"A", 9}, {"B", 1}, {"A", 9}, {"ABCDEFG", 3}});
  EXPECT_EQ(walk(*ix, "NAME", true), (Entries{{"A   ", 9}, {"ABCD", 3}, {"B   ", 1}, {"B   ", 2}}));
  auto tags = ix->tags();
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[0].name, "NAME");
  EXPECT_EQ(tags[0].keyExpr, "UPPER(NAME)");
  EXPECT_EQ(tags[0].keyLength, 4);
}

TEST_F(CdxTest, RecordNumbersOfEveryWidthRoundTrip) {
  Entries want;
  for (uint32_t r : {1u, 255u, 256u, 65535u, 65536u, 1u << 24, 0x7FFFFFFFu, 0xFFFFFFFEu})
    want.emplace_back("", r);
  for (int keyLength : {1, 12, 240}) {
    SCOPED_TRACE(keyLength);
    auto ix = CompoundIndex::create(path_);
    ix->addTag(tagDef("BULK", keyLength), want);
    ix->addTag(tagDef("ONEBYONE", keyLength), {});
    Entries padded_;
    for (auto& [k, r] : want) {
      ix->insert("ONEBYONE", k, r);
      padded_.emplace_back(std::string(keyLength, ' '), r);
    }
    ix.reset();
    ix = CompoundIndex::open(path_, true);
    EXPECT_EQ(walk(*ix, "BULK", true), padded_);
    EXPECT_EQ(walk(*ix, "ONEBYONE", true), padded_);
  }
}

TEST_F(CdxTest, TagsKeepTheirDefinitionsAcrossReopen) {
  {
    auto ix = CompoundIndex::create(path_);
    TagDef a = tagDef("CUSTNO", 8, 'N');
    a.keyExpr = "CUSTNO";
    a.forExpr = "!DELETED()";
    a.candidate = true;
    TagDef b = tagDef("name", 30);
    b.descending = true;
    b.unique = true;
    ix->addTag(a, {});
    ix->addTag(b, {});
  }
  auto ix = CompoundIndex::open(path_, true, [](const TagDef& d) { return d.keyExpr == "CUSTNO" ? 'N' : 'C'; });
  auto tags = ix->tags();
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(tags[0].name, "CUSTNO");
  EXPECT_EQ(tags[0].forExpr, "!DELETED()");
  EXPECT_TRUE(tags[0].candidate);
  EXPECT_EQ(tags[0].keyType, 'N');
  EXPECT_EQ(tags[1].name, "NAME");
  EXPECT_TRUE(tags[1].descending);
  EXPECT_TRUE(tags[1].unique);
  EXPECT_FALSE(tags[1].candidate);
  EXPECT_EQ(tags[1].forExpr, "");
  EXPECT_EQ(tags[1].keyLength, 30);
  EXPECT_THROW(ix->insert("NAME", "X", 1), XbaseError);  // read-only
}

TEST_F(CdxTest, NumberTypesShareTheNumericKeyAcrossReopen) {
  std::vector<double> values{-7.5, -1, 0, 0.125, 3, 1e9};
  for (char type : {'N', 'I', 'B', 'Y', 'F', 'D', 'T'}) {
    SCOPED_TRACE(type);
    Entries want;
    int length = keyLengthFor(type, 0);
    for (size_t i = 0; i < values.size(); ++i)
      want.emplace_back(encodeKey(type == 'D' ? Value::date(Date{int32_t(2451545 + 100 * i)})
                                  : type == 'T' ? Value::dateTime(DateTime{2451545, int32_t(1000 * i)})
                                  : type == 'I' ? Value::number(std::round(values[i]), 'I')
                                                : Value::number(values[i]),
                                  type, length),
                        uint32_t(i + 1));
    {
      auto ix = CompoundIndex::create(path_);
      ix->addTag(tagDef("K", length, type), want);
    }
    auto ix = CompoundIndex::open(path_, true, [&](const TagDef&) { return type; });
    EXPECT_EQ(walk(*ix, "K", true), want);  // values were given in ascending order
  }
}

TEST_F(CdxTest, CandidateRefusesDuplicateAndChangesNothing) {
  auto ix = CompoundIndex::create(path_);
  TagDef d = tagDef("ID", 4);
  d.candidate = true;
  EXPECT_THROW(
      try { ix->addTag(d, {{"A", 1}, {"A", 2}}); } catch (const XbaseError& e) {
        EXPECT_EQ(e.code(), 1884);
        throw;
      },
      XbaseError);
  EXPECT_TRUE(ix->tags().empty());
  ix->addTag(d, {{"A", 1}, {"B", 2}});
  try {
    ix->insert("ID", "A", 3);
    FAIL() << "duplicate accepted";
  } catch (const XbaseError& e) {
    EXPECT_EQ(e.code(), 1884);
  }
  ix->insert("ID", "A", 1);  // the same entry again is no change
  EXPECT_EQ(walk(*ix, "ID", true), (Entries{{"A   ", 1}, {"B   ", 2}}));
  ix->erase("ID", "A", 1);
  ix->insert("ID", "A", 3);
  EXPECT_EQ(walk(*ix, "ID", true), (Entries{{"A   ", 3}, {"B   ", 2}}));
  ASSERT_NO_THROW(ix->validate());
}

TEST_F(CdxTest, ChangesAppliedTogetherAreAllOrNothing) {
  auto ix = CompoundIndex::create(path_);
  TagDef id = tagDef("ID", 4);
  id.candidate = true;
  ix->addTag(id, {{"A", 1}});
  ix->addTag(tagDef("NAME", 4), {{"X", 1}});
  // A replace of record 1 and an append of record 2, the second refused by ID.
  std::vector<CompoundIndex::Change> bad{{"NAME", "X", 1, false}, {"NAME", "Y", 1, true},
                                         {"NAME", "Z", 2, true}, {"ID", "A", 2, true}};
  EXPECT_THROW(ix->apply(bad), XbaseError);
  EXPECT_EQ(walk(*ix, "NAME", true), (Entries{{"X   ", 1}}));
  EXPECT_EQ(walk(*ix, "ID", true), (Entries{{"A   ", 1}}));
  bad.back().key = "B";
  ix->apply(bad);
  EXPECT_EQ(walk(*ix, "NAME", true), (Entries{{"Y   ", 1}, {"Z   ", 2}}));
  EXPECT_EQ(walk(*ix, "ID", true), (Entries{{"A   ", 1}, {"B   ", 2}}));
  ASSERT_NO_THROW(ix->validate());
}

TEST_F(CdxTest, RemoveTagFreesItsPagesForReuse) {
  auto ix = CompoundIndex::create(path_);
  Entries many;
  for (uint32_t r = 1; r <= 5000; ++r) many.emplace_back(std::to_string(r * 7919 % 10007), r);
  ix->addTag(tagDef("A", 10), many);
  ix->addTag(tagDef("B", 10), many);
  auto size = fs::file_size(path_);
  ix->removeTag("a");
  ASSERT_NO_THROW(ix->validate());  // every page is in use or on the free list
  ASSERT_EQ(ix->tags().size(), 1u);
  auto c = ix->cursor("B");
  EXPECT_TRUE(c.seek("7919"));
  // Rebuilding the removed tag reuses its pages (beyond its new header).
  ix->addTag(tagDef("A", 10), many);
  EXPECT_LE(fs::file_size(path_), size + 2 * 512);
  for (int i = 0; i < 500; ++i) ix->erase("B", std::to_string(i * 7919 % 10007), i);
  ASSERT_NO_THROW(ix->validate());
  EXPECT_THROW(ix->removeTag("A1"), XbaseError);
  try {
    ix->cursor("NOSUCH");
    FAIL();
  } catch (const XbaseError& e) {
    EXPECT_EQ(e.code(), 1683);
  }
}

TEST_F(CdxTest, CursorFindsItsEntryAfterAnotherWriterChangedTheFile) {
  auto a = CompoundIndex::create(path_);
  Entries many;
  for (uint32_t r = 1; r <= 3000; ++r) many.emplace_back(padded(std::to_string(100000 + r * 2), 8), r);
  a->addTag(tagDef("K", 8), many);
  auto b = CompoundIndex::open(path_, false);
  auto c = a->cursor("K");
  ASSERT_TRUE(c.seek("101000"));
  ASSERT_EQ(c.recno(), 500u);
  // The other writer removes the current entry and splits pages around it.
  b->erase("K", padded("101000", 8), 500);
  for (uint32_t r = 0; r < 400; ++r) b->insert("K", padded("100999", 8), 5000 + r);
  EXPECT_TRUE(c.next());
  EXPECT_EQ(std::string(c.key()), padded("101002", 8));
  EXPECT_TRUE(c.prev());
  EXPECT_EQ(std::string(c.key()), padded("100999", 8));
  EXPECT_EQ(c.recno(), 5399u);
  // And the change is seen by a cursor of the first process at once.
  EXPECT_TRUE(a->cursor("K").seek("100999"));
  ASSERT_NO_THROW(a->validate());
}

TEST_F(CdxTest, RecreatingTheFileIsSeenByOthersHoldingIt) {
  auto a = CompoundIndex::create(path_);
  a->addTag(tagDef("OLD", 4), {{"A", 1}, {"B", 2}});
  auto b = CompoundIndex::open(path_, false);
  ASSERT_TRUE(b->cursor("OLD").seek("B"));
  auto fresh = CompoundIndex::create(path_);
  fresh->addTag(tagDef("NEW", 4), {{"C", 3}});
  EXPECT_THROW(b->cursor("OLD"), XbaseError);
  EXPECT_EQ(walk(*b, "NEW", true), (Entries{{"C   ", 3}}));
  ASSERT_NO_THROW(b->validate());
}

// A cursor held across changes made through another index object steps to the neighbour of
// its entry in tag order, whether that entry is still there or not.
TEST_F(CdxTest, CursorStepsFromItsEntryAcrossOthersChanges) {
  for (bool descending : {false, true}) {
    SCOPED_TRACE(descending);
    auto ix = CompoundIndex::create(path_);
    TagDef d = tagDef("K", 3);
    d.descending = descending;
    std::mt19937 rng(descending ? 11 : 12);
    Model m;
    for (uint32_t r = 1; r <= 600; ++r) m.insert(randomKey(rng, 3), r);
    ix->addTag(d, m.sorted());
    auto other = CompoundIndex::open(path_, false);
    auto c = ix->cursor("K");
    uint32_t next = 601;
    for (int round = 0; round < 300; ++round) {
      Entries all = m.sorted();
      auto at = all[std::uniform_int_distribution<size_t>(0, all.size() - 1)(rng)];
      ASSERT_TRUE(c.seekEntry(at.first, at.second));
      for (int n = 0; n < 20; ++n) {  // splits and merges around the entry, maybe its erasure
        if (rng() % 2) {
          std::string k = randomKey(rng, 3);
          other->insert("K", k, next);
          m.insert(k, next++);
        } else {
          auto victim = *std::next(m.entries.begin(), std::uniform_int_distribution<size_t>(0, m.entries.size() - 1)(rng));
          if (round % 3 == 0 && n == 0) victim = at;
          other->erase("K", victim.first, victim.second);
          m.entries.erase(victim);
        }
      }
      bool forward = rng() % 2;
      // The neighbour in tag order: stored order, reversed for a descending tag.
      bool up = forward != descending;
      std::optional<std::pair<std::string, uint32_t>> want;
      if (up) {
        auto it = m.entries.upper_bound(at);
        if (it != m.entries.end()) want = *it;
      } else {
        auto it = m.entries.lower_bound(at);
        if (it != m.entries.begin()) want = *std::prev(it);
      }
      bool ok = forward ? c.next() : c.prev();
      ASSERT_EQ(ok, want.has_value()) << "round " << round;
      if (!ok) continue;
      ASSERT_EQ(std::string(c.key()), want->first) << "round " << round;
      ASSERT_EQ(c.recno(), want->second) << "round " << round;
    }
    ASSERT_NO_THROW(ix->validate());
  }
}

// ---- the file layout, read here independently of the engine

uint32_t le(const std::string& f, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | uint8_t(f[at + i]);
  return v;
}

// Reads a tag's leaves by the documented layout, following right-sibling links.
Entries readLeaves(const std::string& f, uint32_t header, char pad) {
  int keyLen = int(le(f, header + 12, 2));
  uint32_t page = le(f, header, 4);
  while (!(le(f, page, 2) & 2)) page = [&] {  // leftmost child of interior pages
    uint32_t at = page + 12 + keyLen + 4;
    return uint32_t(uint8_t(f[at])) << 24 | uint8_t(f[at + 1]) << 16 | uint8_t(f[at + 2]) << 8 | uint8_t(f[at + 3]);
  }();
  Entries out;
  for (; page != 0xFFFFFFFF; page = le(f, page + 8, 4)) {
    int count = int(le(f, page + 2, 2));
    uint32_t recMask = le(f, page + 14, 4);
    int dupMask = uint8_t(f[page + 18]), trailMask = uint8_t(f[page + 19]);
    int recBits = uint8_t(f[page + 20]), dupBits = uint8_t(f[page + 21]), bytes = uint8_t(f[page + 23]);
    size_t keyEnd = page + 512;
    std::string prev;
    for (int i = 0; i < count; ++i) {
      uint64_t info = 0;
      for (int b = bytes - 1; b >= 0; --b) info = info << 8 | uint8_t(f[page + 24 + i * bytes + b]);
      int dup = int(info >> recBits) & dupMask, trail = int(info >> (recBits + dupBits)) & trailMask;
      size_t n = keyLen - dup - trail;
      keyEnd -= n;
      std::string k = prev.substr(0, dup) + f.substr(keyEnd, n) + std::string(trail, pad);
      out.emplace_back(k, uint32_t(info) & recMask);
      prev = k;
    }
  }
  return out;
}

TEST_F(CdxTest, FileFollowsTheCompactCompoundLayout) {
  auto ix = CompoundIndex::create(path_);
  Entries names, numbers;
  for (uint32_t r = 1; r <= 3000; ++r) {
    names.emplace_back(padded("NAME" + std::to_string(r % 977), 12), r);
    numbers.emplace_back(encodeKey(Value::number(r % 50), 'N', 8), r);
  }
  TagDef n = tagDef("NAME", 12);
  n.forExpr = "!DELETED()";
  ix->addTag(n, names);
  ix->addTag(tagDef("NUM", 8, 'N'), numbers);
  for (uint32_t r = 3001; r <= 3500; ++r) ix->insert("NAME", "NAME" + std::to_string(r % 977), r);
  ix.reset();

  std::ifstream in(path_, std::ios::binary);
  std::string f((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(f.size() % 512, 0u);
  EXPECT_EQ(le(f, 12, 2), 10u);              // tag names are the directory's keys
  EXPECT_EQ(uint8_t(f[14]) & 0x60, 0x60);   // compact, compound
  Entries dir = readLeaves(f, 0, ' ');
  ASSERT_EQ(dir.size(), 2u);
  EXPECT_EQ(dir[0].first, padded("NAME", 10));
  EXPECT_EQ(dir[1].first, padded("NUM", 10));
  uint32_t nameHeader = dir[0].second;
  EXPECT_EQ(le(f, nameHeader + 12, 2), 12u);
  EXPECT_EQ(uint8_t(f[nameHeader + 14]) & 0x08, 0x08);  // has a FOR clause
  EXPECT_EQ(f.substr(nameHeader + 512, 12), std::string("UPPER(NAME)\0", 12));
  EXPECT_EQ(f.substr(nameHeader + 512 + le(f, nameHeader + 510, 2), 11), std::string("!DELETED()\0", 11));

  for (uint32_t r = 3001; r <= 3500; ++r) names.emplace_back(padded("NAME" + std::to_string(r % 977), 12), r);
  std::sort(names.begin(), names.end());
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(readLeaves(f, nameHeader, ' '), names);
  EXPECT_EQ(readLeaves(f, dir[1].second, '\0'), numbers);
}

// ---- damaged files

void patch(const std::string& path, long at, const std::string& bytes) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(at);
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

void expectDamaged(const std::function<void()>& f, const std::string& path) {
  try {
    f();
    FAIL() << "no error";
  } catch (const XbaseError& e) {
    EXPECT_EQ(e.code(), 114) << e.what();
    EXPECT_EQ(e.item(), path);
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos);
  }
}

TEST_F(CdxTest, NotAnIndexIsRefusedByName) {
  { std::ofstream(path_) << "this is a memo, not an index\n"; }
  expectDamaged([&] { CompoundIndex::open(path_, false); }, path_);
  { std::ofstream(path_) << std::string(2048, 'x'); }
  expectDamaged([&] { CompoundIndex::open(path_, false); }, path_);
  try {
    CompoundIndex::open(dir_ + "/missing.cdx", false);
    FAIL();
  } catch (const XbaseError& e) {
    EXPECT_EQ(e.code(), 1);
  }
}

TEST_F(CdxTest, DamagedPagesAreReportedNotFollowed) {
  Entries many;
  for (uint32_t r = 1; r <= 2000; ++r) many.emplace_back(std::to_string(r), r);
  uint32_t header;
  {
    auto ix = CompoundIndex::create(path_);
    ix->addTag(tagDef("K", 10), many);
    std::ifstream in(path_, std::ios::binary);
    std::string f((std::istreambuf_iterator<char>(in)), {});
    header = readLeaves(f, 0, ' ').at(0).second;
  }
  auto size = fs::file_size(path_);
  struct Damage {
    const char* what;
    long at;
    std::string bytes;
  };
  auto root = [&](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  std::vector<Damage> cases{
      {"root beyond the end", long(header), root(uint32_t(size) + 4096)},
      {"root not on a page", long(header), root(1030)},
      {"root pointing into the header", long(header), root(0)},
      {"key length zero", long(header + 12), std::string(2, '\0')},
  };
  std::ifstream in(path_, std::ios::binary);
  std::string original((std::istreambuf_iterator<char>(in)), {});
  uint32_t rootPage = le(original, header, 4);
  uint32_t leaf = rootPage;
  while (!(le(original, leaf, 2) & 2)) {
    uint32_t at = leaf + 12 + 10 + 4;
    leaf = uint32_t(uint8_t(original[at])) << 24 | uint8_t(original[at + 1]) << 16 |
           uint8_t(original[at + 2]) << 8 | uint8_t(original[at + 3]);
  }
  cases.push_back({"interior count too big", long(rootPage + 2), std::string("\xFF\x7F", 2)});
  cases.push_back({"leaf count too big", long(leaf + 2), std::string("\xFF\x01", 2)});
  cases.push_back({"leaf field widths", long(leaf + 20), std::string("\x30\x30\x30\x09", 4)});
  cases.push_back({"leaf field widths adding to 64", long(leaf + 20), std::string("\x20\x10\x10\x08", 4)});
  cases.push_back({"bad attributes", long(leaf), std::string("\x09\x00", 2)});
  cases.push_back({"leaf linked to itself", long(leaf + 8), root(leaf)});
  std::string self{char(rootPage >> 24), char(rootPage >> 16), char(rootPage >> 8), char(rootPage)};
  cases.push_back({"child pointing back to its parent", long(rootPage + 12 + 10 + 4), self});
  for (auto& d : cases) {
    SCOPED_TRACE(d.what);
    { std::ofstream(path_, std::ios::binary) << original; }
    patch(path_, d.at, d.bytes);
    std::unique_ptr<CompoundIndex> ix;
    // Opening decodes each tag's first and last paths: damage there is refused at once.
    bool opened = false;
    expectDamaged([&] {
      ix = CompoundIndex::open(path_, false);
      opened = true;
      ix->validate();
    }, path_);
    if (!opened) continue;
    expectDamaged([&] {
      auto c = ix->cursor("K");
      c.seek("1");
      c.last();
      for (bool ok = c.first(); ok;) ok = c.next();
    }, path_);
  }
}

}  // namespace
}  // namespace vy::table
