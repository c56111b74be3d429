// Optimistic row and table buffering: edits wait in the buffer, an update refuses rows another
// process changed since they were read (unless forced), a revert throws edits away, and the
// tags agree with the table afterwards.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "platform/table/session.h"
#include "table_fixture.h"

namespace vy::table {
namespace {

const char* const kTags[][2] = {{"NAME", "UPPER(NAME)"}, {"QTY", "QTY"}, {"LIVE", "ID"}};

class BufferTest : public testing::TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    file = path("t.dbf");
    Table::create(file, {{"ID", 'N', 6}, {"NAME", 'C', 10}, {"QTY", 'N', 8, 2}, {"NOTE", 'M'}});
    Session s;
    WorkArea& a = s.use(file, {.exclusive = true});
    for (auto& [name, key] : kTags) a.table().createTag(name, key, name == std::string("LIVE") ? "!DELETED()" : "");
    a.append({{"ID", Value::number(1)}, {"NAME", Value::text("apple")}, {"QTY", Value::number(1)},
              {"NOTE", Value::memo("first note")}});
    a.append({{"ID", Value::number(2)}, {"NAME", Value::text("pear")}, {"QTY", Value::number(2)}});
  }


  // Another process edits row 1 with buffering and stores QTY = 7 and NOTE.
  bool otherProcessStoresRow1() {
    return inChild([&] {
      Session s;
      WorkArea& a = s.use(file);
      a.setBuffering(BufferMode::OptimisticTable);
      a.go(1);
      a.replace({{"QTY", Value::number(7)}, {"NOTE", Value::memo("theirs")}});
      return a.tableUpdate() == 1;
    });
  }

  // What a fresh open sees: one line per row, deleted mark first.
  std::string rows() {
    Session s;
    s.settings().deletedHidden = false;
    WorkArea& a = s.use(file);
    std::string out;
    char buf[64];
    for (a.goTop(); !a.eof(); a.skip()) {
      std::string name = a.field("NAME").asText();
      name.erase(name.find_last_not_of(' ') + 1);
      std::snprintf(buf, sizeof buf, "%s%g %s %g ", a.isDeleted() ? "*" : "", a.field("ID").asNumber(),
                    name.c_str(), a.field("QTY").asNumber());
      out += buf + a.field("NOTE").asText() + "\n";
    }
    return out;
  }

  // Every tag walks the rows its key and FOR expression give, in key order; the index is sound.
  void expectTagsAgree() {
    Session s;
    s.settings().deletedHidden = false;
    WorkArea& a = s.use(file);
    for (auto& [name, keyText] : kTags) {
      expr::Expression key = expr::Expression::compile(keyText, a);
      const TagDef* def = a.table().tagDef(name);
      std::vector<std::pair<std::string, uint32_t>> expected;
      for (uint32_t r = 1; r <= a.recordCount(); ++r) {
        a.go(r);
        if (name == std::string("LIVE") && a.isDeleted()) continue;
        expected.emplace_back(encodeKey(key.evaluate(a), def->keyType, def->keyLength), r);
      }
      std::sort(expected.begin(), expected.end());
      std::vector<uint32_t> want, walk;
      for (auto& [k, r] : expected) want.push_back(r);
      a.setOrder(name);
      for (a.goTop(); !a.eof(); a.skip()) walk.push_back(a.recno());
      a.setOrder("");
      EXPECT_EQ(walk, want) << name;
    }
    a.table().index()->validate();
  }

  std::string file;
};

int errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const XbaseError& e) {
    return e.code();
  }
  return 0;
}

// Row 1 edited here in the buffer (NAME, QTY) while another process stores its own change.
struct ConflictCase : BufferTest {
  void editRow1AndLoseTheRace() {
    a = &s.use(file);
    a->setBuffering(BufferMode::OptimisticTable);
    a->go(1);
    a->replace({{"NAME", Value::text("plum")}, {"QTY", Value::number(5.004)}});
    ASSERT_TRUE(otherProcessStoresRow1());
    try {
      a->tableUpdate();
      FAIL() << "the update went through";
    } catch (const XbaseError& e) {
      EXPECT_EQ(e.code(), err::kUpdateConflict);
      EXPECT_EQ(e.item(), a->table().path());
    }
  }
  Session s;
  WorkArea* a = nullptr;
};

TEST_F(ConflictCase, SecondUpdateIsRefusedAndReportsThreeValuesPerField) {
  editRow1AndLoseTheRace();
  struct Expect {
    const char* field;
    Value old, current, buffered;
    FieldState state;
  };
  const Expect cases[] = {
      {"ID", Value::number(1), Value::number(1), Value::number(1), FieldState::Unchanged},
      {"NAME", Value::text("apple     "), Value::text("apple     "), Value::text("plum      "), FieldState::Changed},
      {"QTY", Value::number(1), Value::number(7), Value::number(5), FieldState::Changed},  // rounded as stored
      {"NOTE", Value::memo("first note"), Value::memo("theirs"), Value::memo("first note"), FieldState::Unchanged},
  };
  for (const Expect& c : cases) {
    EXPECT_EQ(a->oldValue(c.field), c.old) << c.field;
    EXPECT_EQ(a->currentValue(c.field), c.current) << c.field;
    EXPECT_EQ(a->field(c.field), c.buffered) << c.field;
    EXPECT_EQ(a->fieldState(c.field), c.state) << c.field;
  }
  EXPECT_FALSE(a->oldDeleted());
  EXPECT_FALSE(a->currentDeleted());
  EXPECT_EQ(a->deletedState(), FieldState::Unchanged);
  EXPECT_EQ(a->modifiedRows(), std::vector<long>{1});  // still buffered
  EXPECT_EQ(rows(), "1 apple 7 theirs\n2 pear 2 \n");
}

TEST_F(ConflictCase, ForcedUpdateWritesTheBufferedFieldsOverTheOtherUsers) {
  editRow1AndLoseTheRace();
  EXPECT_EQ(a->tableUpdate(false, true), 1);
  EXPECT_TRUE(a->modifiedRows().empty());
  EXPECT_EQ(a->oldValue("QTY"), Value::number(5));  // no longer buffered: the row as read now
  // The field this user left alone keeps the other user's value.
  EXPECT_EQ(rows(), "1 plum 5 theirs\n2 pear 2 \n");
  expectTagsAgree();
}

TEST_F(ConflictCase, RevertShowsWhatIsStoredNow) {
  editRow1AndLoseTheRace();
  EXPECT_EQ(a->tableRevert(), 1);
  EXPECT_EQ(a->field("NAME"), Value::text("apple     "));
  EXPECT_EQ(a->field("QTY"), Value::number(7));
  EXPECT_EQ(a->fieldState("NAME"), FieldState::Unchanged);
  EXPECT_EQ(a->tableRevert(), 0);
  EXPECT_EQ(rows(), "1 apple 7 theirs\n2 pear 2 \n");
  expectTagsAgree();
}

TEST_F(BufferTest, ADeletionByAnotherUserIsAConflictToo) {
  Session s;
  WorkArea& a = s.use(file);
  a.setBuffering(BufferMode::OptimisticTable);
  a.go(1);
  a.replace("QTY", Value::number(3));
  ASSERT_TRUE(inChild([&] {
    Session cs;
    WorkArea& c = cs.use(file);
    c.go(1);
    c.deleteRecord();
    return true;
  }));
  EXPECT_EQ(errorOf([&] { a.tableUpdate(); }), err::kUpdateConflict);
  EXPECT_FALSE(a.oldDeleted());
  EXPECT_TRUE(a.currentDeleted());
  EXPECT_FALSE(a.isDeleted());  // the buffer's mark
  EXPECT_EQ(a.deletedState(), FieldState::Unchanged);
  // Forced: what this user changed is written; the mark this user left alone stays as stored.
  EXPECT_EQ(a.tableUpdate(false, true), 1);
  EXPECT_EQ(rows(), "*1 apple 3 first note\n2 pear 2 \n");
  expectTagsAgree();
}

TEST_F(BufferTest, ChangesToOtherRowsAreNoConflict) {
  Session s;
  WorkArea& a = s.use(file);
  a.setBuffering(BufferMode::OptimisticTable);
  a.go(1);
  a.replace("NAME", Value::text("fig"));
  a.go(2);
  a.deleteRecord();
  EXPECT_EQ(a.deletedState(), FieldState::Changed);
  ASSERT_TRUE(inChild([&] {
    Session cs;
    WorkArea& c = cs.use(file);
    c.append({{"ID", Value::number(3)}, {"NAME", Value::text("lime")}});
    return true;
  }));
  EXPECT_EQ(rows(), "1 apple 1 first note\n2 pear 2 \n3 lime 0 \n");  // nothing written yet
  EXPECT_EQ(a.modifiedRows(), (std::vector<long>{1, 2}));
  EXPECT_EQ(a.tableUpdate(true), 2);
  EXPECT_EQ(rows(), "1 fig 1 first note\n*2 pear 2 \n3 lime 0 \n");
  expectTagsAgree();
}

TEST_F(BufferTest, RowBufferingWritesTheRowWhenThePointerMoves) {
  Session s, other;
  WorkArea& a = s.use(file);
  WorkArea& o = other.use(file);
  a.setBuffering(BufferMode::OptimisticRow);
  a.setOrder("NAME");
  a.goTop();
  a.replace("NAME", Value::text("zebra"));
  o.go(1);
  EXPECT_EQ(o.field("NAME"), Value::text("apple     "));
  EXPECT_EQ(a.field("NAME"), Value::text("zebra     "));
  a.skip();  // written first, so the skip starts from the new key "ZEBRA", the last one
  EXPECT_TRUE(a.eof());
  EXPECT_TRUE(a.modifiedRows().empty());
  o.refresh();
  EXPECT_EQ(o.field("NAME"), Value::text("zebra     "));
  a.goTop();
  EXPECT_EQ(a.recno(), 2u);  // the tag follows the written key
  expectTagsAgree();
}

TEST_F(BufferTest, RowBufferingConflictStopsTheMove) {
  Session s, other;
  WorkArea& a = s.use(file);
  WorkArea& o = other.use(file);
  a.setBuffering(BufferMode::OptimisticRow);
  a.go(1);
  a.replace("QTY", Value::number(9));
  o.go(1);
  o.replace("QTY", Value::number(4));
  EXPECT_EQ(errorOf([&] { a.skip(); }), err::kUpdateConflict);
  EXPECT_EQ(a.recno(), 1u);
  EXPECT_EQ(a.field("QTY"), Value::number(9));
  EXPECT_EQ(a.currentValue("QTY"), Value::number(4));
  a.tableRevert();
  a.skip();
  EXPECT_EQ(a.recno(), 2u);
  EXPECT_EQ(rows(), "1 apple 4 first note\n2 pear 2 \n");
}

TEST_F(BufferTest, RowBufferingWritesAnAppendedRowOnTheNextMove) {
  Session s;
  WorkArea& a = s.use(file);
  a.setBuffering(BufferMode::OptimisticRow);
  a.append({{"ID", Value::number(3)}, {"NAME", Value::text("kiwi")}});
  EXPECT_EQ(a.rowId(), -1);
  EXPECT_EQ(a.recordCount(), 2u);
  a.goTop();
  EXPECT_EQ(a.recordCount(), 3u);
  EXPECT_EQ(rows(), "1 apple 1 first note\n2 pear 2 \n3 kiwi 0 \n");
  expectTagsAgree();
}

TEST_F(BufferTest, TableBufferingAppendsGetRecordNumbersAtUpdate) {
  Session s;
  WorkArea& a = s.use(file);
  a.setBuffering(BufferMode::OptimisticTable);
  a.appendBlank();
  a.replace({{"ID", Value::number(3)}, {"NAME", Value::text("kiwi")}, {"NOTE", Value::memo("new")}});
  EXPECT_EQ(a.rowId(), -1);
  EXPECT_EQ(a.fieldState("NAME"), FieldState::AppendedChanged);
  EXPECT_EQ(a.fieldState("QTY"), FieldState::AppendedUnchanged);
  a.append({{"ID", Value::number(4)}, {"NAME", Value::text("fig")}});
  a.deleteRecord();
  EXPECT_EQ(a.deletedState(), FieldState::AppendedChanged);
  a.go(2);
  a.replace("QTY", Value::number(20));
  EXPECT_EQ(a.modifiedRows(), (std::vector<long>{2, -1, -2}));
  a.goRow(-1);
  EXPECT_EQ(a.field("NAME"), Value::text("kiwi      "));
  EXPECT_EQ(a.currentValue("NAME"), Value::text("          "));
  EXPECT_EQ(rows(), "1 apple 1 first note\n2 pear 2 \n");  // nothing written yet
  EXPECT_EQ(a.tableUpdate(true), 3);
  EXPECT_EQ(a.recno(), 3u);  // the current appended row got its record number
  EXPECT_TRUE(a.modifiedRows().empty());
  EXPECT_EQ(rows(), "1 apple 1 first note\n2 pear 20 \n3 kiwi 0 new\n*4 fig 0 \n");
  expectTagsAgree();
}

TEST_F(BufferTest, TableBufferingRevertDropsAppendsAndEdits) {
  Session s;
  WorkArea& a = s.use(file);
  a.setBuffering(BufferMode::OptimisticTable);
  a.go(1);
  a.deleteRecord();
  a.appendBlank();
  a.replace("NAME", Value::text("kiwi"));
  a.appendBlank();
  EXPECT_EQ(a.tableRevert(), 1);  // the current appended row only
  EXPECT_TRUE(a.eof());
  EXPECT_EQ(a.modifiedRows(), (std::vector<long>{1, -1}));
  EXPECT_EQ(a.tableRevert(true), 2);
  a.goTop();
  EXPECT_EQ(a.recno(), 1u);
  EXPECT_FALSE(a.isDeleted());
  EXPECT_EQ(a.recordCount(), 2u);
  EXPECT_EQ(rows(), "1 apple 1 first note\n2 pear 2 \n");
  expectTagsAgree();
}

TEST_F(BufferTest, BufferedReadsDriveFiltersAndHiddenDeletedRows) {
  Session s;
  WorkArea& a = s.use(file);
  a.setBuffering(BufferMode::OptimisticTable);
  a.go(1);
  a.deleteRecord();
  a.goTop();
  EXPECT_EQ(a.recno(), 2u);  // deleted in the buffer, hidden like a stored deletion
  a.replace("QTY", Value::number(50));
  a.setFilter("QTY > 10");
  a.goTop();
  EXPECT_EQ(a.recno(), 2u);
  EXPECT_TRUE(expr::evaluate("RECNO() = 2 AND QTY = 50", a).asLogical());
}

TEST_F(BufferTest, BadValuesAndPendingChangesAreRefused) {
  Session s;
  WorkArea& a = s.use(file);
  a.setBuffering(BufferMode::OptimisticTable);
  a.go(1);
  // Checked as a write would check them, before anything is kept.
  EXPECT_EQ(errorOf([&] { a.replace({{"NAME", Value::text("x")}, {"QTY", Value::number(1e9)}}); }),
            err::kNumericOverflow);
  EXPECT_EQ(errorOf([&] { a.replace("ID", Value::text("one")); }), err::kTypeMismatch);
  EXPECT_TRUE(a.modifiedRows().empty());
  a.replace("NAME", Value::text("x"));
  EXPECT_EQ(errorOf([&] { a.setBuffering(BufferMode::None); }), err::kUncommittedChanges);
  EXPECT_EQ(errorOf([&] { a.pack(); }), err::kUncommittedChanges);
  a.tableRevert(true);
  a.setBuffering(BufferMode::None);
  a.replace("NAME", Value::text("direct"));
  EXPECT_EQ(rows(), "1 direct 1 first note\n2 pear 2 \n");
}

TEST_F(BufferTest, PythonReadsTheForcedUpdate) {
  Session s;
  WorkArea& a = s.use(file);
  a.setBuffering(BufferMode::OptimisticTable);
  a.go(2);
  a.replace("NAME", Value::text("quince"));
  ASSERT_TRUE(inChild([&] {
    Session cs;
    WorkArea& c = cs.use(file);
    c.go(2);
    c.replace("QTY", Value::number(8));
    return true;
  }));
  EXPECT_EQ(errorOf([&] { a.tableUpdate(true); }), err::kUpdateConflict);
  a.tableUpdate(true, true);
  s.closeAll();
  std::string script = std::string(VY_SOURCE_DIR) + "/tests/platform/table/interop.py";
  FILE* p = ::popen(("/usr/bin/python3 " + script + " dump " + file).c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  EXPECT_EQ(::pclose(p), 0);
  EXPECT_EQ(out, " \t1\tapple\t1\tfirst note\n \t2\tquince\t8\t\n");
}

TEST_F(BufferTest, MemoryValuesReachConditions) {
  Session s;
  WorkArea& a = s.use(file);
  s.setVariable("Limit", Value::number(1));
  a.setFilter("QTY > m.limit");
  a.goTop();
  EXPECT_EQ(a.recno(), 2u);
  s.setVariable("LIMIT", Value::number(5));
  EXPECT_FALSE(expr::evaluate("QTY > limit", a).asLogical());
  EXPECT_EQ(s.variable("limit"), Value::number(5));
  s.clearVariable("limit");
  EXPECT_FALSE(s.variable("LIMIT"));
  EXPECT_EQ(errorOf([&] { expr::evaluate("QTY > m.limit", a); }), err::kVariableNotFound);
}

}  // namespace
}  // namespace vy::table
