/*
 * Runs table files through their whole life on disk: a table is created, opened, written by append
 * or replace, then checked both as decoded values and as raw bytes. Tests of damage take the bytes
 * of a sound file, alter or cut them, write them under a new name and expect a precise error or
 * status. In several tests an inner scope drops the table before its bytes are taken or it is
 * opened again. The last two tests leave the temporary directory fixture: one decodes a record
 * built in memory, the other creates a table on a small full disk.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/expr/fake_context.h"
#include "platform/table/dbf.h"
#include "platform/table/table.h"
#include "support/smalldisk.h"
#include "table_fixture.h"

namespace vy::table {
namespace {

using testing::TempDir;
using DbfTest = TempDir;

// Binary mode keeps bytes such as 0x1A and line ends as stored. A file that cannot be opened gives
// an empty string, not an error.
std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// The temporary stream is destroyed at the end of the statement, so the bytes are flushed before
// the caller opens the file.
void spit(const std::string& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

TEST_F(DbfTest, NewTableHeaderIsConsistent) {
  Table::create(path("t.dbf"), {{"NAME", 'C', 10}, {"QTY", 'N', 5, 1}, {"NOTE", 'M'}});
  std::string b = slurp(path("t.dbf"));
  Layout l = parseLayout(b, "t");
  EXPECT_EQ(l.header.version, 0x30);
  EXPECT_EQ(l.header.codePage, 0x03);
  // 32 fixed bytes, three 32-byte field descriptors, one terminator and a 263-byte block give 392.
  EXPECT_EQ(l.header.headerLength, 32 + 3 * 32 + 1 + 263);
  // One deletion flag byte, then 10 for NAME, 5 for QTY (its decimal lies inside the width) and 4
  // for the memo reference: 20.
  EXPECT_EQ(l.header.recordLength, 1 + 10 + 5 + 4);
  // With no records, the end mark 0x1A follows the header at once, so the file is 393 bytes.
  EXPECT_EQ(b.size(), l.header.headerLength + 1u);
  EXPECT_EQ(b.back(), '\x1A');
  EXPECT_EQ(checkHeader(path("t.dbf")).status, HeaderCheck::Ok);
}

TEST_F(DbfTest, FieldValuesRoundTrip) {
  Table::create(path("t.dbf"), {{"C", 'C', 6},  {"N", 'N', 8, 2}, {"D", 'D'}, {"L", 'L'}, {"I", 'I'},
                                {"B", 'B', 8, 3}, {"Y", 'Y'},    {"T", 'T'}, {"V", 'V', 10}, {"X", 'N', 4, 0, true}});
  auto t = Table::open(path("t.dbf"), {});
  std::vector<std::pair<int, Value>> vals = {
      {t->fieldIndex("C"), Value::text("ab")},
      {t->fieldIndex("N"), Value::number(-12.345)},
      {t->fieldIndex("D"), Value::date(Date::fromYmd(2024, 2, 29))},
      {t->fieldIndex("L"), Value::logical(true)},
      {t->fieldIndex("I"), Value::number(-70000)},
      {t->fieldIndex("B"), Value::number(1.5e300)},
      {t->fieldIndex("Y"), Value::currency(123456789)},
      {t->fieldIndex("T"), Value::dateTime({2460000, 3723000})},
      {t->fieldIndex("V"), Value::text("hi ")},
      {t->fieldIndex("X"), Value::null('N')},
  };
  uint32_t r = t->append(vals);
  std::string rec;
  ASSERT_TRUE(t->read(r, rec));
  // A C field comes back padded to its width of 6, whereas the V field below must return "hi "
  // with its own trailing blank and nothing added.
  EXPECT_EQ(t->value(rec, t->fieldIndex("C")), Value::text("ab    "));
  // Two decimals are kept, and the half is rounded away from zero: -12.345 becomes -12.35.
  EXPECT_EQ(t->value(rec, t->fieldIndex("N")).asNumber(), -12.35);
  EXPECT_EQ(t->value(rec, t->fieldIndex("D")), Value::date(Date::fromYmd(2024, 2, 29)));
  EXPECT_TRUE(t->value(rec, t->fieldIndex("L")).asLogical());
  EXPECT_EQ(t->value(rec, t->fieldIndex("I")).asNumber(), -70000);
  EXPECT_EQ(t->value(rec, t->fieldIndex("B")).asNumber(), 1.5e300);
  EXPECT_EQ(t->value(rec, t->fieldIndex("Y")).asCurrency(), 123456789);
  EXPECT_EQ(t->value(rec, t->fieldIndex("T")).asDateTime(), (DateTime{2460000, 3723000}));
  EXPECT_EQ(t->value(rec, t->fieldIndex("V")), Value::text("hi "));
  EXPECT_TRUE(t->value(rec, t->fieldIndex("X")).isNull());
}

TEST_F(DbfTest, NumberThatDoesNotFitIsRefusedAndNothingWritten) {
  Table::create(path("t.dbf"), {{"N", 'N', 4, 1}, {"NN", 'N', 3}});
  auto t = Table::open(path("t.dbf"), {});
  uint32_t r = t->append({{0, Value::number(12.5)}});
  // Taken after the accepted append, while the table is still open, so the later comparison covers
  // the header, the record and the end mark.
  std::string before = slurp(path("t.dbf"));
  // The field is 4 wide with 1 decimal, so 12.5 just fits, but "100.0" and "-10.0" both need 5
  // characters.
  for (double bad : {100.0, -10.0, 1e30}) {
    try {
      t->replace(r, {{0, Value::number(bad)}});
      // ADD_FAILURE records the failure without returning, so the remaining values are still
      // tried.
      ADD_FAILURE() << bad;
    } catch (const XbaseError& e) {
      EXPECT_EQ(e.code(), 39);
      EXPECT_EQ(e.item(), "N");
    }
  }
  EXPECT_THROW(t->replace(r, {{1, Value::text("x")}}), XbaseError);
  EXPECT_EQ(slurp(path("t.dbf")), before);
}

// Stored fields and STR() round alike: halves away from zero on the number's decimal text
// (so 2.675 and 1.005, held just below the half in binary, go up as written), never "-0".
TEST_F(DbfTest, NumbersAreStoredAsStrWritesThem) {
  struct Case {
    const char* literal;
    int width, decimals;
    const char* stored;
  } cases[] = {
      {"0.5", 5, 0, "1"},        {"2.5", 5, 0, "3"},          {"-2.5", 5, 0, "-3"},
      {"1234.5", 6, 0, "1235"},  {"0.125", 10, 2, "0.13"},    {"0.0625", 8, 3, "0.063"},
      {"-0.4", 5, 0, "0"},       {"-0.004", 10, 2, "0.00"},   {"-0.0625", 8, 3, "-0.063"},
      {"2.675", 10, 2, "2.68"},  {"1.005", 10, 2, "1.01"},    {"-1.005", 10, 2, "-1.01"},
      {"0.49999", 5, 0, "0"},    {"99.995", 6, 2, "100.00"},  {"-0", 4, 1, "0.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal);
    // Numbers are right-justified: "0.13" in width 10 gets six blanks. The stored text must not be
    // longer than the width, or the unsigned subtraction wraps to a huge count; "100.00" in width
    // 6 is the limit, with no blanks.
    std::string want = std::string(c.width - std::strlen(c.stored), ' ') + c.stored;
    // The cases share one file name, so each starts without the previous table.
    std::remove(path("t.dbf").c_str());
    Table::create(path("t.dbf"), {{"N", 'N', c.width, c.decimals}});
    auto t = Table::open(path("t.dbf"), {});
    // strtod turns "-0" into a negative zero, which is how that case reaches the sign handling.
    t->append({{0, Value::number(std::strtod(c.literal, nullptr))}});
    std::string rec;
    ASSERT_TRUE(t->read(1, rec));
    // Compares raw record bytes, since a decoded number would hide the padding and the number of
    // decimals.
    EXPECT_EQ(rec.substr(t->layout().fields[0].offset, c.width), want);

    expr::testing::FakeContext ctx;
    std::string str = "STR(" + std::string(c.literal) + ", " + std::to_string(c.width) + ", " +
                      std::to_string(c.decimals) + ")";
    EXPECT_EQ(expr::testing::run(str, ctx), "C:" + want);
  }
}

TEST_F(DbfTest, NullIntoNotNullFieldIsRefused) {
  Table::create(path("t.dbf"), {{"N", 'N', 4}});
  auto t = Table::open(path("t.dbf"), {});
  try {
    t->append({{0, Value::null('N')}});
    FAIL();
  } catch (const XbaseError& e) {
    EXPECT_EQ(e.code(), err::kNullNotAllowed);
  }
  // The refusal must come before the record is counted.
  EXPECT_EQ(t->recordCount(), 0u);
}

TEST_F(DbfTest, DamagedFilesGiveClearErrorsAndStayUntouched) {
  Table::create(path("good.dbf"), {{"NAME", 'C', 10}, {"QTY", 'N', 5}}, {TableFormat::FoxPro2});
  {
    auto t = Table::open(path("good.dbf"), {});
    for (int i = 0; i < 3; ++i) t->append({{0, Value::text("row")}});
  }
  std::string good = slurp(path("good.dbf"));
  struct Case {
    const char* name;
    std::string bytes;
    int code;
  };
  std::string badCount = good;
  // Byte 4 is the low byte of the little-endian record count; the file really holds 3.
  badCount[4] = 50;  // header claims 50 records
  std::string badField = good;
  // The first descriptor starts at 32 and keeps its type letter at offset 11.
  badField[32 + 11] = '?';  // unknown field type
  // 64 bytes hold the fixed header and the NAME descriptor, so the QTY descriptor and the
  // terminator are gone.
  std::string noTerminator = good.substr(0, 64);
  std::string badLength = good;
  // The fields add up to 1 + 10 + 5 = 16 bytes.
  badLength[10] = 99;  // record length disagrees with the fields
  const Case cases[] = {
      {"short.dbf", good.substr(0, 20), 15},       {"count.dbf", badCount, 15},
      {"field.dbf", badField, 15},                 {"noterm.dbf", noTerminator, 15},
      {"reclen.dbf", badLength, 15},               {"version.dbf", "\x07" + good.substr(1), 15},
  };
  for (const Case& c : cases) {
    spit(path(c.name), c.bytes);
    try {
      Table::open(path(c.name), {});
      ADD_FAILURE() << c.name;
    } catch (const XbaseError& e) {
      EXPECT_EQ(e.code(), c.code) << c.name;
      EXPECT_NE(std::string(e.what()).find(c.name), std::string::npos) << e.what();
    }
    // A refused open must not repair or otherwise rewrite the file.
    EXPECT_EQ(slurp(path(c.name)), c.bytes) << c.name;
  }
}

TEST_F(DbfTest, HeaderCheckClassifiesDamage) {
  Table::create(path("t.dbf"), {{"NAME", 'C', 10}});
  {
    auto t = Table::open(path("t.dbf"), {});
    for (int i = 0; i < 4; ++i) t->appendBlank();
  }
  std::string good = slurp(path("t.dbf"));
  std::string zeroLen = good;
  // The record length takes two bytes, so both are cleared.
  zeroLen[10] = zeroLen[11] = 0;
  std::string count = good;
  count[4] = 2;
  spit(path("small.dbf"), good.substr(0, 10));
  spit(path("zero.dbf"), zeroLen);
  spit(path("count.dbf"), count);
  EXPECT_EQ(checkHeader(path("t.dbf")).status, HeaderCheck::Ok);
  EXPECT_EQ(checkHeader(path("missing.dbf")).status, HeaderCheck::CannotOpen);
  EXPECT_EQ(checkHeader(path("small.dbf")).status, HeaderCheck::TooSmall);
  EXPECT_EQ(checkHeader(path("zero.dbf")).status, HeaderCheck::ZeroRecordLength);
  HeaderCheck c = checkHeader(path("count.dbf"));
  EXPECT_EQ(c.status, HeaderCheck::CountMismatch);
  // The difference is records found minus records claimed: 4 - 2 = 2.
  EXPECT_EQ(c.countDifference, 2);
  EXPECT_EQ(slurp(path("count.dbf")), count);
}

TEST_F(DbfTest, MissingMemoFileIsError41) {
  Table::create(path("t.dbf"), {{"NOTE", 'M'}});
  ::unlink(path("t.fpt").c_str());
  try {
    // The open itself must fail, before any memo is read.
    Table::open(path("t.dbf"), {});
    FAIL();
  } catch (const XbaseError& e) {
    EXPECT_EQ(e.code(), 41);
    EXPECT_NE(e.item().find("t.fpt"), std::string::npos);
  }
}

TEST_F(DbfTest, MemoValuesSurviveGrowthAndReuse) {
  for (TableFormat f : {TableFormat::VisualFoxPro, TableFormat::FoxPro2, TableFormat::DBase3}) {
    // The format's number goes into the name, so the three rounds do not share files.
    std::string p = path("m" + std::to_string(static_cast<int>(f)) + ".dbf");
    Table::create(p, {{"ID", 'N', 3}, {"NOTE", 'M'}}, {f});
    auto t = Table::open(p, {});
    std::string big(5000, 'x');
    uint32_t a = t->append({{0, Value::number(1)}, {1, Value::memo("short")}});
    uint32_t b = t->append({{0, Value::number(2)}, {1, Value::memo(big)}});
    t->replace(a, {{1, Value::memo("tiny")}});
    // The text doubles from 5000 to 10000 bytes, so it outgrows its old place. Both records are
    // read after both replacements, so a memo written over its neighbour would show.
    t->replace(b, {{1, Value::memo(big + big)}});
    std::string rec;
    t->read(a, rec);
    EXPECT_EQ(t->value(rec, 1).asText(), "tiny");
    t->read(b, rec);
    EXPECT_EQ(t->value(rec, 1).asText(), big + big);
    t->replace(a, {{1, Value::memo("")}});
    t->read(a, rec);
    EXPECT_EQ(t->value(rec, 1).asText(), "");
  }
}

TEST_F(DbfTest, NamesResolveWithoutRegardToCase) {
  Table::create(path("Parts.DBF"), {{"NOTE", 'M'}});
  // The memo file's extension follows the upper case of the table's.
  EXPECT_TRUE(fileExists(path("Parts.FPT")));
  auto t = Table::open(path("parts.dbf"), {});
  // The path reported is the name on disk, not the spelling asked for.
  EXPECT_EQ(t->path(), path("Parts.DBF"));
  t->append({{0, Value::memo("m")}});
}

TEST_F(DbfTest, InterruptedAppendLeavesHeaderConsistent) {
  // A record written past the count (a crash before the header update) is not counted, and
  // the table still opens and appends over it.
  Table::create(path("t.dbf"), {{"NAME", 'C', 4}});
  {
    auto t = Table::open(path("t.dbf"), {});
    t->append({{0, Value::text("one")}});
  }
  std::string b = slurp(path("t.dbf"));
  // The old end mark becomes the blank deletion flag of a second record; "half" then fills its
  // 4-byte field and a new end mark follows.
  b.back() = ' ';
  spit(path("t.dbf"), b + "half\x1A");
  auto t = Table::open(path("t.dbf"), {});
  EXPECT_EQ(t->recordCount(), 1u);
  t->append({{0, Value::text("two")}});
  EXPECT_EQ(t->recordCount(), 2u);
  // The header check passes when count and file size agree, so the second append must have
  // replaced the stray record rather than followed it.
  EXPECT_EQ(checkHeader(path("t.dbf")).status, HeaderCheck::Ok);
}

TEST_F(DbfTest, VarcharBlobAndGeneralValuesStayIntact) {
  Table::create(path("t.dbf"), {{"V", 'V', 6, 0, true}, {"W", 'W'}, {"G", 'G'}, {"N", 'N', 3}});
  // The explicit length is needed because the text begins with a zero byte. It counts the 11
  // characters written plus the literal's closing zero, so the blob ends in one too.
  std::string blob("\0\1\x1A\xFF binary", 12);
  {
    auto t = Table::open(path("t.dbf"), {});
    EXPECT_EQ(t->layout().header.version, 0x32);
    t->append({{0, Value::text("ab")}, {1, Value::memo(blob)}, {2, Value::memo("ole")}});
    t->append({{0, Value::text("sixsix")}});
    t->append({{0, Value::null('C')}});
    // Changing N alone must leave the record's varchar length and its memo references as they
    // were.
    t->replace(1, {{3, Value::number(5)}});
  }
  auto t = Table::open(path("t.dbf"), {.readOnly = true});
  std::string rec;
  t->read(1, rec);
  EXPECT_EQ(t->value(rec, 0), Value::text("ab"));
  EXPECT_EQ(t->value(rec, 1).asText(), blob);
  EXPECT_EQ(t->value(rec, 2).asText(), "ole");
  t->read(2, rec);
  // This value fills all 6 bytes of the field, while "ab" above must come back without padding.
  EXPECT_EQ(t->value(rec, 0), Value::text("sixsix"));
  t->read(3, rec);
  EXPECT_TRUE(t->value(rec, 0).isNull());
}

}  // namespace
}  // namespace vy::table

namespace vy::table {
namespace {

TEST(DbfNumbers, FieldTextReadsAsStrtodReadsIt) {
  const Layout l = newLayout({{"N", 'N', 20, 6}}, TableFormat::VisualFoxPro, 0x03);
  const Field& f = l.fields.at(0);
  const char* texts[] = {"0",         "-0.000",   "42",      "-17.25",   "0.1",   "123456.789012", "999999999999999",
                         "1234567890123456", "0.000001", "-.5",     "1.",       "1e5",   "+3",            "*****",
                         "1.2.3",     "-",        "7.0000005", "2.675",  ".",     "00012.50"};
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    std::string rec(l.header.recordLength, ' ');
    std::string text(t);
    // Right-justifies the text in the field, as a stored number would be. Each text must be at
    // most 20 characters, or the start position falls before the field.
    rec.replace(f.offset + f.def.width - text.size(), text.size(), text);
    const double got = decodeField(l, rec, f).asNumber();
    // strtod sets the rule for odd texts too: "1.2.3" reads as 1.2, and "*****", "-" and "." read
    // as 0.
    const double want = std::strtod(t, nullptr);
    // Comparing bytes tells -0.0 from 0.0, which == would treat as equal, and allows no difference
    // in the last bit.
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << got << " against " << want;
  }
}

// A new table the disk cannot take whole is not left under its name: no file cut short before
// its header was whole, with its memo file neither.
TEST(DbfFullDisk, ATableTheDiskCannotTakeIsNotLeftCutShort) {
  test_support::SmallDisk disk(256);
  ASSERT_TRUE(disk.ok()) << disk.error();
  std::vector<FieldDef> fields;
  // With NOTE there are 201 descriptors of 32 bytes, so they alone take 6432 bytes of header.
  for (int i = 0; i < 200; ++i) fields.push_back({"F" + std::to_string(i), 'C', 10});
  fields.push_back({"NOTE", 'M'});
  ASSERT_TRUE(disk.fill(0));
  const std::string path = disk.path() + "/wide.dbf";
  try {
    Table::create(path, fields);
    ADD_FAILURE() << "made on a full disk";
  } catch (const XbaseError& e) {
    EXPECT_EQ(e.code(), vy::err::kDiskFull) << e.what();
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(disk.path() + "/wide.fpt"));
  disk.make_room();
  // Creating under the same path must now succeed, so the failed attempt may leave nothing that
  // blocks it.
  Table::create(path, fields);
  EXPECT_FALSE(headerCutShort(path));
}

}  // namespace
}  // namespace vy::table
