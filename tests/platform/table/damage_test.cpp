// Damaged tables, memo files and indexes: refused with an xBase error naming the file before
// anything is written to them.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/table/table.h"
#include "table_fixture.h"

namespace vy::table {
namespace {

using DamageTest = testing::TempDir;

std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void spit(const std::string& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

uint32_t le32(const std::string& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
void putLe32(std::string& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// Runs f and expects error `code` naming `item`; then every file of the folder as it was.
void expectRefused(const std::function<void()>& f, int code, const std::string& item,
                   const std::vector<std::string>& files) {
  std::vector<std::string> before;
  for (auto& p : files) before.push_back(slurp(p));
  try {
    f();
    ADD_FAILURE() << "no error";
  } catch (const XbaseError& e) {
    EXPECT_EQ(e.code(), code) << e.what();
    EXPECT_NE(std::string(e.what()).find(item), std::string::npos) << e.what();
  }
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(slurp(files[i]), before[i]) << files[i];
}

TEST_F(DamageTest, FieldWidthsTheirTypeCannotHaveAreRefused) {
  std::vector<FieldDef> defs{{"C", 'C', 5}, {"I", 'I'}, {"B", 'B'}, {"Y", 'Y'}, {"T", 'T'}, {"D", 'D'},
                             {"L", 'L'},    {"N", 'N', 5}, {"M", 'M'}};
  for (int i = 0; i < 9; ++i) defs.push_back({"X" + std::to_string(i), 'N', 3, 0, true});
  Table::create(path("good.dbf"), defs);
  Table::open(path("good.dbf"), {})->append({{0, Value::text("row")}, {8, Value::memo("memo")}});
  const std::string good = slurp(path("good.dbf"));
  // A descriptor's width, with the record length following it so that only the width is wrong.
  auto withWidth = [&](const std::string& field, int width) {
    std::string b = good;
    for (size_t at = 32; b[at] != '\r'; at += 32) {
      if (std::string(b.data() + at) != field) continue;
      int delta = width - uint8_t(b[at + 16]);
      b[at + 16] = char(width);
      uint16_t len;
      std::memcpy(&len, b.data() + 10, 2);
      len = uint16_t(len + delta);
      std::memcpy(b.data() + 10, &len, 2);
    }
    return b;
  };
  struct Case {
    const char* field;
    int width;
  };
  const Case cases[] = {{"I", 1},  {"I", 8},  {"B", 4},  {"Y", 2},  {"T", 4},         {"D", 1},
                        {"L", 2},  {"N", 60}, {"M", 20}, {"M", 2},  {"_NullFlags", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + std::to_string(c.width));
    std::string name = path("bad.dbf");
    spit(name, withWidth(c.field, c.width));
    expectRefused([&] { Table::open(name, {}); }, 15, name, {name});
  }
}

TEST_F(DamageTest, MemoNextFreePointerBeyondTheFileIsRefused) {
  struct Case {
    TableFormat format;
    const char* memo;
    std::string pointer;  // as the header stores it
  };
  const Case cases[] = {{TableFormat::DBase3, "t.dbt", std::string("\xFF\xFF\xFF\x7F", 4)},
                        {TableFormat::VisualFoxPro, "t.fpt", std::string("\x7F\xFF\xFF\xFF", 4)},
                        {TableFormat::VisualFoxPro, "t.fpt", std::string("\x00\x00\x01\x00", 4)}};
  for (const Case& c : cases) {
    Table::create(path("t.dbf"), {{"NOTE", 'M'}}, {c.format}, true);
    Table::open(path("t.dbf"), {})->append({{0, Value::memo("kept")}});
    std::string m = slurp(path(c.memo));
    m.replace(0, 4, c.pointer);
    spit(path(c.memo), m);
    auto t = Table::open(path("t.dbf"), {});
    expectRefused([&] { t->append({{0, Value::memo("more")}}); }, 41, c.memo,
                  {path("t.dbf"), path(c.memo)});
    std::string rec;
    t->read(1, rec);
    EXPECT_EQ(t->value(rec, 0).asText(), "kept");
  }
}

// Block numbers are 32 bits: a file of 1-byte blocks near 4 GB (sparse here) is full; the next
// value must not wrap around onto the header.
TEST_F(DamageTest, MemoFileAtTheEndOfItsBlockNumbersIsFullNotWrapped) {
  Table::create(path("t.dbf"), {{"NOTE", 'M'}});
  const uint32_t next = 0xFFFFFFF0;
  std::string head = slurp(path("t.fpt")).substr(0, 512);
  head.replace(0, 4, {char(next >> 24), char(next >> 16), char(next >> 8), char(next)});
  head[6] = 0;  // block size 1
  head[7] = 1;
  spit(path("t.fpt"), head);
  ASSERT_EQ(::truncate(path("t.fpt").c_str(), off_t(next)), 0);
  auto t = Table::open(path("t.dbf"), {});
  expectRefused([&] { t->append({{0, Value::memo(std::string(100, 'm'))}}); }, 56, "t.fpt", {path("t.dbf")});
  std::ifstream in(path("t.fpt"), std::ios::binary);
  std::string after(512, '\0');
  in.read(after.data(), 512);
  EXPECT_EQ(after, head);
  EXPECT_EQ(std::filesystem::file_size(path("t.fpt")), next);
  EXPECT_EQ(t->recordCount(), 0u);
}

TEST_F(DamageTest, MemoBlockRunningPastItsNeighboursHarmsNoOtherValue) {
  Table::create(path("t.dbf"), {{"NOTE", 'M'}});
  auto t = Table::open(path("t.dbf"), {});
  t->append({{0, Value::memo("first")}});
  t->append({{0, Value::memo("second")}});
  std::string rec;
  t->read(1, rec);
  const uint32_t first = le32(rec, 1);
  t->read(2, rec);
  const uint32_t second = le32(rec, 1);
  auto setLength = [&](uint32_t block, char length) {
    std::string m = slurp(path("t.fpt"));
    m[block * 64 + 7] = length;  // low byte of the big-endian length
    spit(path("t.fpt"), m);
  };
  // Into the next value: a replace of the first must not write over the second.
  setLength(first, 100);
  t->replace(1, {{0, Value::memo(std::string(100, 'r'))}});
  t->read(2, rec);
  EXPECT_EQ(t->value(rec, 0).asText(), "second");
  // Past the used blocks, into bytes a dead writer left beyond the next-free pointer.
  spit(path("t.fpt"), slurp(path("t.fpt")) + std::string(512, 'z'));
  setLength(second, char(250));
  expectRefused([&] { t->value(rec, 0); }, 41, "t.fpt", {path("t.fpt")});
}

TEST_F(DamageTest, IndexPageSharedByTwoTagsIsRefused) {
  Table::create(path("t.dbf"), {{"A", 'C', 10}, {"B", 'C', 20}});
  {
    auto t = Table::open(path("t.dbf"), {});
    for (int i = 0; i < 500; ++i)
      t->append({{0, Value::text("a" + std::to_string(i))}, {1, Value::text("b" + std::to_string(i))}});
    t->createTag("A", "A");
    t->createTag("B", "B");
  }
  const std::string good = slurp(path("t.cdx"));
  // Find each tag's header: the page whose expression pool holds its key expression.
  auto headerOf = [&](const std::string& expr) -> uint32_t {
    for (uint32_t off = 1024; off + 1024 <= good.size(); off += 512)
      if (good.compare(off + 512, expr.size() + 1, std::string(expr) + '\0') == 0 && uint8_t(good[off + 14]) & 0x40)
        return off;
    return 0;
  };
  uint32_t a = headerOf("A"), b = headerOf("B");
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  std::string shared = good;
  putLe32(shared, b, le32(good, a));  // B's root is A's root
  spit(path("t.cdx"), shared);
  expectRefused([&] { Table::open(path("t.dbf"), {}); }, 114, "t.cdx", {path("t.dbf"), path("t.cdx")});
}

}  // namespace
}  // namespace vy::table
