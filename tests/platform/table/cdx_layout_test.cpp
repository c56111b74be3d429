// Index files as other xBase engines make and read them (foreign_cdx.h): ours read theirs, they
// read ours, and our writes leave every byte of their headers but the root, free list and
// change counter as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>

#include "foreign_cdx.h"
#include "platform/table/table.h"
#include "table_fixture.h"

namespace vy::table {
namespace {

using namespace foreign;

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
  // A table of `rows` random rows and an index for it written by the published layout; with
  // `fields`, its headers carry another engine's bytes 16-23.
  void makeForeignTable(int rows, bool older = false, bool fields = false) {
    Table::create(path("t.dbf"), kFields);
    {
      auto t = Table::open(path("t.dbf"), {});
      for (int i = 0; i < rows; ++i) t->append(randomRow(rng_, i - rows / 2));
      CdxWriter w(older, fields);
      // Our older files keyed integers as 8-byte numbers and marked candidates with 0x04 or
      // with 0x80 beside the unique bit.
      if (older) tags_.push_back({"CNTE1", "CNT", "", 'N', 8, false, 0x81});
      for (TagSpec& tag : tags_) {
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
  for (const char* tag : {"CNT", "CNTE1"}) {
    SCOPED_TRACE(tag);
    EXPECT_TRUE(t->tagDef(tag)->candidate);
    EXPECT_FALSE(t->tagDef(tag)->unique);
    EXPECT_EQ(t->tagDef(tag)->keyType, 'N');
  }
  expectTagsMatchRows(*t);
}

// Each header as the other engine left it, by offset: the file header and every tag's.
std::map<uint32_t, Bytes> headersOf(const std::string& cdx) {
  CdxReader r(cdx);
  std::map<uint32_t, Bytes> out{{0, r.headerBytes(0)}};
  for (auto& [name, off] : r.directory()) out[off] = r.headerBytes(off);
  return out;
}

// Beyond the root, the free list and the change counter (bytes 0-11), which are ours to change.
// While a change is in flight, the file header's last four bytes (past the end of the tag
// directory's empty expressions, where no reader looks) count it.
void expectHeadersKept(const std::map<uint32_t, Bytes>& before, const std::string& cdx, bool inFlight = false) {
  auto now = headersOf(cdx);
  ASSERT_EQ(now.size(), before.size());
  for (auto& [off, bytes] : before) {
    SCOPED_TRACE("header at " + std::to_string(off));
    ASSERT_EQ(now.count(off), 1u);
    EXPECT_EQ(Bytes(now[off].begin() + 16, now[off].begin() + 24), kForeignFields);
    bool counting = off == 0 && inFlight;
    EXPECT_TRUE(std::equal(bytes.begin() + 12, counting ? bytes.end() - 4 : bytes.end(), now[off].begin() + 12));
    EXPECT_EQ(get32(now[off], kHeader - 4) != 0, counting);
  }
}

TEST_F(CdxLayoutTest, OurWritesLeaveAnotherEnginesHeaderBytesAsTheyWere) {
  makeForeignTable(90, false, true);
  const auto before = headersOf(path("t.cdx"));
  auto row = [&] { return randomRow(rng_, int32_t(rng_() % 2001) - 1000); };
  auto some = [&](Table& t) { return 1 + rng_() % t.recordCount(); };
  struct Step {
    const char* what;
    std::function<void(Table&)> run;
  };
  const Step steps[] = {
      {"append", [&](Table& t) { for (int i = 0; i < 150; ++i) t.append(row()); }},
      {"replace", [&](Table& t) { for (int i = 0; i < 150; ++i) t.replace(some(t), row()); }},
      {"delete", [&](Table& t) { for (int i = 0; i < 60; ++i) t.setDeleted(some(t), true); }},
      {"pack", [&](Table& t) { t.pack(); }},
      {"change in flight", [&](Table& t) {
         t.index()->beginChange(false);
         expectHeadersKept(before, path("t.cdx"), true);
         t.index()->endChange(true);
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    {
      auto t = Table::open(path("t.dbf"), {.exclusive = true});
      step.run(*t);
      expectHeadersKept(before, path("t.cdx"));
      expectTagsMatchRows(*t);
    }
    auto again = Table::open(path("t.dbf"), {});
    expectTagsMatchRows(*again);
  }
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
  TagHeader file = r.header(0);
  EXPECT_EQ(file.options, 0xE0u);
  EXPECT_EQ(file.keyLength, 10u);
  EXPECT_EQ(file.signature, 1u);
  EXPECT_TRUE(file.reservedClear);
  // A change in flight is counted where no reader looks, not in the reserved bytes.
  t->index()->beginChange(false);
  EXPECT_TRUE(CdxReader(path("t.cdx")).header(0).reservedClear);
  t->index()->endChange(true);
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
      {"IDC", 4, 0x61, 0, "ID", "", {1, 2, 3, 4, 5, 6}},  // a unique tag to other engines
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.name);
    TagHeader h = r.header(tags.at(w.name));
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

// A record appended the way another engine appends it: the bytes after the last record, then
// the count. Fields are text, in order.
void appendRaw(const std::string& dbf, const std::vector<std::string>& fields) {
  Bytes b = readFile(dbf);
  uint32_t count = get32(b, 4), headerLength = get16(b, 8), recordLength = get16(b, 10);
  std::string rec = " ";
  for (auto& f : fields) rec += f;
  rec.push_back('\x1A');
  ASSERT_EQ(rec.size(), recordLength + 1);
  std::fstream f(dbf, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(headerLength + count * recordLength);
  f.write(rec.data(), std::streamsize(rec.size()));
  put32(b, 4, count + 1);
  f.seekp(4);
  f.write(reinterpret_cast<const char*>(&b[4]), 4);
}

std::string padded(std::string s, size_t n) {
  s.resize(n, ' ');
  return s;
}

TEST_F(CdxLayoutTest, CandidateTagIsAUniqueTagToOtherEnginesAndACandidateToUs) {
  Table::create(path("c.dbf"), {{"CODE", 'C', 6}, {"NAME", 'C', 10}});
  {
    auto t = Table::open(path("c.dbf"), {});
    for (const char* code : {"B2", "A1", "C3"}) t->append({{0, Value::text(code)}, {1, Value::text("ours")}});
    t->createTag("CODE", "CODE", "", false, false, true);
  }
  CdxReader r(path("c.cdx"));
  EXPECT_EQ(r.header(r.directory().at("CODE")).options, 0x61u);  // unique, compact, compound
  EXPECT_EQ(r.tag("CODE", ' '), (Entries{{"A1    ", 2}, {"B2    ", 1}, {"C3    ", 3}}));

  // The other engine appends rows and keeps the tag as a unique tag: a key it holds is left out.
  struct Appended {
    const char* code;
    bool keyed;
  };
  const Appended theirs[] = {{"D4", true}, {"A1", false}, {"E5", true}};
  uint32_t recno = 3;
  for (const Appended& a : theirs) {
    SCOPED_TRACE(a.code);
    appendRaw(path("c.dbf"), {padded(a.code, 6), padded("theirs", 10)});
    EXPECT_EQ(insertUnique(path("c.cdx"), "CODE", padded(a.code, 6), ++recno, ' '), a.keyed);
  }

  auto t = Table::open(path("c.dbf"), {});
  ASSERT_EQ(t->recordCount(), 6u);
  std::string rec;
  ASSERT_TRUE(t->read(5, rec));
  EXPECT_EQ(t->value(rec, 0).asText(), padded("A1", 6));
  EXPECT_TRUE(t->tagDef("CODE")->candidate);
  EXPECT_FALSE(t->tagDef("CODE")->unique);
  auto walk = [&] {
    Entries out;
    auto c = t->index()->cursor("CODE");
    for (bool ok = c.first(); ok; ok = c.next()) out.emplace_back(std::string(c.key()), c.recno());
    return out;
  };
  const Entries kept{{"A1    ", 2}, {"B2    ", 1}, {"C3    ", 3}, {"D4    ", 4}, {"E5    ", 6}};
  EXPECT_EQ(walk(), kept);
  t->index()->validate();
  // Their row under a key the tag holds stays out of it through a reindex and a pack.
  t->reindex();
  EXPECT_EQ(walk(), kept);
  t.reset();
  t = Table::open(path("c.dbf"), {.exclusive = true});
  t->pack();
  EXPECT_EQ(walk(), kept);
  EXPECT_TRUE(t->tagDef("CODE")->candidate);

  // Ours refuses a duplicate, and what it adds the other engine reads.
  try {
    t->append({{0, Value::text("E5")}});
    ADD_FAILURE() << "a duplicate key was taken";
  } catch (const XbaseError& e) {
    EXPECT_EQ(e.code(), 1884);
  }
  t->append({{0, Value::text("F6")}});
  Entries want = kept;
  want.emplace_back("F6    ", 7);
  EXPECT_EQ(CdxReader(path("c.cdx")).tag("CODE", ' '), want);
  EXPECT_EQ(CdxReader(path("c.cdx")).header(r.directory().at("CODE")).options, 0x61u);
}

}  // namespace
}  // namespace vy::table
