// Work areas: navigation with orders, filters and hidden deleted rows; seek; locate; writes
// kept in step with the index; sessions and their settings.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "platform/table/session.h"
#include "table_fixture.h"

namespace vy::table {
namespace {

class SessionTest : public testing::TempDir {
 protected:
  // parts: 6 rows, names in mixed order, row 3 deleted; tags NAME (upper(name)) and QTY.
  void SetUp() override {
    TempDir::SetUp();
    Table::create(path("parts.dbf"), {{"NAME", 'C', 8}, {"QTY", 'N', 4}, {"NOTE", 'M'}});
    WorkArea& a = s.use(path("parts.dbf"));
    const char* names[] = {"pear", "Apple", "fig", "apple", "kiwi", "date"};
    int qty = 60;
    for (const char* n : names) {
      a.appendBlank();
      a.replace({{"NAME", Value::text(n)}, {"QTY", Value::number(qty -= 10)}});
    }
    a.go(3);
    a.deleteRecord();
    a.table().createTag("NAME", "UPPER(NAME)");
    a.table().createTag("QTY", "QTY", "", true);
    a.table().createTag("LIVE", "NAME", "!DELETED()");
  }
  std::vector<uint32_t> walk(WorkArea& a) {
    std::vector<uint32_t> out;
    for (a.goTop(); !a.eof(); a.skip()) out.push_back(a.recno());
    return out;
  }
  std::vector<uint32_t> walkBack(WorkArea& a) {
    std::vector<uint32_t> out;
    for (a.goBottom(); !a.bof(); a.skip(-1)) out.push_back(a.recno());
    return out;
  }
  Session s;
};

using V = std::vector<uint32_t>;

TEST_F(SessionTest, WalksHonourOrderFilterAndDeleted) {
  WorkArea& a = s.select("PARTS");
  EXPECT_EQ(walk(a), (V{1, 2, 4, 5, 6}));
  s.settings().deletedHidden = false;
  EXPECT_EQ(walk(a), (V{1, 2, 3, 4, 5, 6}));
  s.settings().deletedHidden = true;
  a.setOrder("name");
  EXPECT_EQ(a.order(), "NAME");
  EXPECT_EQ(walk(a), (V{2, 4, 6, 5, 1}));
  EXPECT_EQ(walkBack(a), (V{1, 5, 6, 4, 2}));
  a.setOrder("QTY");  // descending
  EXPECT_EQ(walk(a), (V{1, 2, 4, 5, 6}));
  a.setFilter("QTY < 45 .AND. QTY > 5");
  EXPECT_EQ(walk(a), (V{2, 4, 5}));
  a.setOrder("");
  EXPECT_EQ(walkBack(a), (V{5, 4, 2}));
}

TEST_F(SessionTest, DescendingOrderWalksTheTagBackwards) {
  WorkArea& a = s.select("PARTS");
  a.setOrder("NAME", true);
  EXPECT_TRUE(a.descending());
  EXPECT_EQ(walk(a), (V{1, 5, 6, 4, 2}));
  EXPECT_EQ(walkBack(a), (V{2, 4, 6, 5, 1}));
  a.goTop();
  a.skip(2);
  EXPECT_EQ(a.recno(), 6u);
  a.setOrder("NAME");  // a new order starts ascending
  EXPECT_FALSE(a.descending());
  EXPECT_EQ(walk(a), (V{2, 4, 6, 5, 1}));
  a.setOrder("NAME", true);
  a.setOrder("");
  EXPECT_FALSE(a.descending());
}

TEST_F(SessionTest, BofAndEofAsXbaseHasThem) {
  WorkArea& a = s.select("PARTS");
  a.goTop();
  a.skip(-1);
  EXPECT_TRUE(a.bof());
  EXPECT_EQ(a.recno(), 1u);
  a.goBottom();
  a.skip();
  EXPECT_TRUE(a.eof());
  EXPECT_EQ(a.recno(), 7u);  // RECCOUNT() + 1
  EXPECT_EQ(a.field("NAME"), Value::text("        "));
  a.skip(-1);
  EXPECT_EQ(a.recno(), 6u);
  a.setFilter("QTY > 1000");
  a.goTop();
  EXPECT_TRUE(a.eof());
  EXPECT_TRUE(a.bof());
  EXPECT_THROW(a.go(99), XbaseError);
  try {
    a.replace("QTY", Value::number(1));
    FAIL();
  } catch (const XbaseError& e) {
    EXPECT_EQ(e.code(), 5);
  }
}

TEST_F(SessionTest, SeekExactPartialAndNear) {
  WorkArea& a = s.select("PARTS");
  EXPECT_THROW(a.seek(Value::text("X")), XbaseError);  // no order: 26
  a.setOrder("NAME");
  EXPECT_TRUE(a.seek(Value::text("APPLE")));
  EXPECT_EQ(a.recno(), 2u);
  EXPECT_TRUE(a.found());
  a.skip();
  EXPECT_EQ(a.recno(), 4u);
  EXPECT_TRUE(a.seek(Value::text("KI")));  // SET EXACT OFF: prefix
  EXPECT_EQ(a.recno(), 5u);
  EXPECT_FALSE(a.seek(Value::text("FIG")));  // deleted and hidden
  EXPECT_TRUE(a.eof());
  s.settings().exact = true;
  EXPECT_FALSE(a.seek(Value::text("KI")));
  EXPECT_TRUE(a.seek(Value::text("KIWI")));
  s.settings().nearSeek = true;
  EXPECT_FALSE(a.seek(Value::text("E")));
  EXPECT_FALSE(a.found());
  EXPECT_EQ(a.recno(), 5u);  // the next key, KIWI
  EXPECT_THROW(a.seek(Value::number(3)), XbaseError);
}

TEST_F(SessionTest, WritesKeepEveryTagInStep) {
  WorkArea& a = s.select("PARTS");
  a.setOrder("NAME");
  ASSERT_TRUE(a.seek(Value::text("PEAR")));
  a.replace("NAME", Value::text("banana"));
  EXPECT_FALSE(a.seek(Value::text("PEAR")));
  EXPECT_TRUE(a.seek(Value::text("BANANA")));
  EXPECT_EQ(a.recno(), 1u);
  // A skip after a key change goes from the row's new place in the order.
  ASSERT_TRUE(a.seek(Value::text("APPLE")));
  a.replace("NAME", Value::text("zebra"));
  a.skip(-1);
  EXPECT_EQ(a.field("NAME").asText(), "kiwi    ");
  a.skip(2);
  EXPECT_TRUE(a.eof());
  a.go(2);
  a.replace("NAME", Value::text("Apple"));
  a.setOrder("LIVE");
  s.settings().deletedHidden = false;
  EXPECT_EQ(walk(a), (V{2, 4, 1, 6, 5}));  // fig (deleted) is left out by the FOR expression
  a.go(3);
  a.recall();
  EXPECT_EQ(walk(a), (V{2, 4, 1, 6, 3, 5}));
  a.go(2);
  a.deleteRecord();
  EXPECT_EQ(walk(a), (V{4, 1, 6, 3, 5}));
  a.table().reindex();
  EXPECT_EQ(walk(a), (V{4, 1, 6, 3, 5}));
}

TEST_F(SessionTest, LocateAndContinue) {
  WorkArea& a = s.select("PARTS");
  EXPECT_TRUE(a.locate("UPPER(NAME) = 'APPLE'"));
  EXPECT_EQ(a.recno(), 2u);
  EXPECT_TRUE(a.continueLocate());
  EXPECT_EQ(a.recno(), 4u);
  EXPECT_FALSE(a.continueLocate());
  EXPECT_TRUE(a.eof());
  EXPECT_FALSE(a.found());
}

TEST_F(SessionTest, AliasFieldsAndSecondUse) {
  Table::create(path("Stock.DBF"), {{"NAME", 'C', 8}, {"ONHAND", 'N', 5}});
  WorkArea& st = s.use(path("stock"));  // no extension, other case
  EXPECT_EQ(st.alias(), "STOCK");
  st.appendBlank();
  st.replace({{"NAME", Value::text("kiwi")}, {"ONHAND", Value::number(7)}});
  WorkArea& p = s.select("PARTS");
  p.setFilter("STOCK.ONHAND > 5 .AND. NAME = 'kiwi'");
  EXPECT_EQ(walk(p), (V{5}));
  EXPECT_THROW(s.use(path("parts.dbf")), XbaseError);  // already open, no second use asked
  WorkArea& again = s.use(path("parts.dbf"), {.alias = "p2", .again = true});
  EXPECT_EQ(again.alias(), "P2");
  again.go(6);
  again.replace("QTY", Value::number(99));
  p.go(6);
  EXPECT_EQ(p.field("QTY").asNumber(), 99);
  EXPECT_THROW(s.select("nothere"), XbaseError);
}

TEST_F(SessionTest, SessionsKeepTheirOwnSettings) {
  Session other;
  other.settings().deletedHidden = false;
  WorkArea& o = other.use(path("parts.dbf"), {.again = true});
  EXPECT_EQ(walk(o), (V{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(walk(s.select("PARTS")), (V{1, 2, 4, 5, 6}));
}

TEST_F(SessionTest, PackAndZapNeedExclusiveUse) {
  WorkArea& a = s.select("PARTS");
  EXPECT_THROW(a.pack(), XbaseError);
  s.close("PARTS");
  WorkArea& x = s.use(path("parts.dbf"), {.exclusive = true});
  x.pack();
  EXPECT_EQ(x.recordCount(), 5u);
  x.setOrder("NAME");
  EXPECT_TRUE(x.seek(Value::text("KIWI")));
  EXPECT_EQ(x.recno(), 4u);
  x.zap();
  EXPECT_EQ(x.recordCount(), 0u);
  EXPECT_TRUE(x.eof());
  x.appendBlank();
  EXPECT_EQ(x.recno(), 1u);
}

TEST_F(SessionTest, StructuralIndexMissing) {
  s.closeAll();
  ASSERT_EQ(::unlink(path("parts.cdx").c_str()), 0);
  try {
    s.use(path("parts.dbf"));
    FAIL();
  } catch (const XbaseError& e) {
    EXPECT_EQ(e.code(), 1707);
  }
  WorkArea& a = s.use(path("parts.dbf"), {.exclusive = true, .withoutIndex = true});
  EXPECT_THROW(a.setOrder("NAME"), XbaseError);
  a.table().createTag("NAME", "UPPER(NAME)");  // rebuilds the structural index
  a.setOrder("NAME");
  EXPECT_EQ(walk(a), (V{2, 4, 6, 5, 1}));
}

TEST_F(SessionTest, DeleteIndexFileAndTags) {
  WorkArea& a = s.select("PARTS");
  a.table().deleteTag("QTY");
  EXPECT_EQ(a.table().tags().size(), 2u);
  EXPECT_THROW(a.setOrder("QTY"), XbaseError);
  EXPECT_THROW(a.table().deleteIndexFile(), XbaseError);  // shared
  s.close("PARTS");
  WorkArea& x = s.use(path("parts.dbf"), {.exclusive = true});
  x.table().deleteIndexFile();
  EXPECT_FALSE(fileExists(path("parts.cdx")));
  s.close("PARTS");
  EXPECT_NO_THROW(s.use(path("parts.dbf")));  // header no longer asks for the index
}

TEST_F(SessionTest, CursorsVanishWhenClosed) {
  WorkArea& c = s.createCursor("tmp", {{"K", 'C', 4}, {"M", 'M'}});
  c.appendBlank();
  c.replace("M", Value::memo("x"));
  std::string file = c.table().path();
  EXPECT_TRUE(fileExists(file));
  s.close("TMP");
  EXPECT_FALSE(fileExists(file));
}

TEST_F(SessionTest, CopyStructureAndFieldList) {
  WorkArea& a = s.select("PARTS");
  a.copyStructure(path("empty.dbf"), true);
  WorkArea& e = s.use(path("empty.dbf"));
  EXPECT_EQ(e.table().fields(), a.table().fields());
  EXPECT_EQ(e.recordCount(), 0u);
  EXPECT_EQ(e.table().tags().size(), 3u);
  EXPECT_EQ(e.table().codePage(), 0x03);
}

}  // namespace
}  // namespace vy::table

namespace vy::table {
namespace {

int codeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const XbaseError& e) {
    return e.code();
  }
  return 0;
}

TEST_F(SessionTest, ReadOnlyUseRefusesEveryWrite) {
  s.closeAll();
  WorkArea& a = s.use(path("parts.dbf"), {.readOnly = true});
  a.go(1);
  EXPECT_EQ(codeOf([&] { a.replace("QTY", Value::number(1)); }), 111);
  EXPECT_EQ(codeOf([&] { a.appendBlank(); }), 111);
  EXPECT_EQ(codeOf([&] { a.deleteRecord(); }), 111);
  EXPECT_EQ(codeOf([&] { a.table().createTag("X", "QTY"); }), 111);
}

TEST_F(SessionTest, UnknownNamesAndFunctionsOfTheRecord) {
  WorkArea& a = s.select("PARTS");
  a.go(2);
  EXPECT_EQ(codeOf([&] { a.field("NOSUCH"); }), 1806);
  EXPECT_EQ(codeOf([&] { a.replace("NOSUCH", Value::number(1)); }), 1806);
  EXPECT_EQ(codeOf([&] { a.setOrder("NOSUCH"); }), 1683);
  s.settings().deletedHidden = false;
  a.setFilter("RECNO() > 2 .AND. !DELETED()");
  EXPECT_EQ(walk(a), (V{4, 5, 6}));
}

TEST_F(SessionTest, FilterOnAClosedAreaIsAnErrorNotACrash) {
  Table::create(path("other.dbf"), {{"X", 'N', 2}});
  s.use(path("other.dbf")).appendBlank();
  WorkArea& a = s.select("PARTS");
  a.setFilter("OTHER.X = 0");
  EXPECT_EQ(walk(a).size(), 5u);
  s.close("OTHER");
  EXPECT_EQ(codeOf([&] { a.goTop(); }), 52);
}

TEST_F(SessionTest, CodePageByteIsKept) {
  WorkArea& a = s.select("PARTS");
  a.table().setCodePage(0xC9);
  s.closeAll();
  EXPECT_EQ(s.use(path("parts.dbf")).table().codePage(), 0xC9);
}

TEST_F(SessionTest, IndexOfAnotherTableIsRefused) {
  s.closeAll();
  Table::create(path("other.dbf"), {{"CODE", 'C', 4}});
  std::filesystem::copy_file(path("parts.cdx"), path("other.cdx"));
  {
    // Mark the other table as having a structural index.
    FILE* f = std::fopen(path("other.dbf").c_str(), "r+b");
    std::fseek(f, 28, SEEK_SET);
    std::fputc(1, f);
    std::fclose(f);
  }
  try {
    s.use(path("other.dbf"));
    FAIL();
  } catch (const XbaseError& e) {
    EXPECT_EQ(e.code(), 114);
    EXPECT_NE(e.item().find("other.cdx"), std::string::npos);
  }
}

TEST_F(SessionTest, DbfcatPrintsInTagOrderAndRefusesDamagedFiles) {
  s.closeAll();
  std::string dbfcat = std::string(VY_BINARY_DIR) + "/tools/dbfcat/dbfcat ";
  auto run = [](const std::string& cmd, int& rc) {
    std::string out;
    FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    rc = WEXITSTATUS(::pclose(p));
    return out;
  };
  int rc = 0;
  EXPECT_EQ(run(dbfcat + "-o NAME -f \"QTY >= 20\" " + path("parts.dbf"), rc),
            " \tApple\t40\t\n"
            " \tapple\t20\t\n"
            "*\tfig\t30\t\n"
            " \tpear\t50\t\n");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(run(dbfcat + "-s " + path("parts.dbf"), rc), "NAME\tC\t8\t0\t\nQTY\tN\t4\t0\t\nNOTE\tM\t4\t0\t\nrecords\t6\n");
  std::filesystem::resize_file(path("parts.dbf"), 400);
  std::string msg = run(dbfcat + path("parts.dbf"), rc);
  EXPECT_EQ(rc, 2);
  EXPECT_NE(msg.find("parts.dbf"), std::string::npos) << msg;
  run(dbfcat + "--help", rc);
  EXPECT_EQ(rc, 0);
  run(dbfcat, rc);
  EXPECT_EQ(rc, 1);
}

}  // namespace
}  // namespace vy::table
