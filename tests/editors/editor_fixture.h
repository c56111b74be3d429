// A data folder with a parts table and its detail table, an editor over them in a session of
// its own, and another user who writes the same tables from a session of theirs.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "editors/editor.h"
#include "frame/user_fixture.h"
#include "platform/table/session.h"
#include "platform/text/text.h"

namespace vy::editors::testing {

// Puts a small parts table and its detail table on disk, opens an editor over them in one session,
// and keeps a second session on the same files to act as another user. A test adjusts the result
// of config, hands it to open, changes rows in the editor's buffer, and reads what really reached
// the files through other. The folder is declared first because the station and the other user
// take its path, and the editor is declared after the session and reviewer it is given, so it is
// destroyed before them.
class EditorFolder : public frame::testing::TempFolder {
 public:
  EditorFolder() {
    table::Table::create(dir() + "parts.dbf",
                         {{"CODE", 'C', 10}, {"DESC", 'C', 20}, {"QTY", 'N', 8, 2}, {"USER1", 'C', 10}});
    table::Table::create(dir() + "partops.dbf", {{"CODE", 'C', 10}, {"STEP", 'N', 3}, {"NOTE", 'C', 20}});
    table::Session s;
    table::WorkArea& parts = s.use(dir() + "parts.dbf");
    int qty = 1;
    // Record numbers follow the letters: A is record 1 with QTY 1, B is record 2 with QTY 2, up to
    // E. The tests rely on these positions.
    for (const char* c : {"A", "B", "C", "D", "E"})
      parts.append({{"CODE", Value::text(c)}, {"DESC", Value::text(std::string("part ") + c)},
                    {"QTY", Value::number(qty++)}});
    parts.table().createTag("CODE", "CODE");
    table::WorkArea& ops = s.use(dir() + "partops.dbf");
    // STEP is the count before the append plus one, so A gets step 1 and the two B rows get steps
    // 2 and 3.
    for (const char* c : {"A", "B", "B"})
      ops.append({{"CODE", Value::text(c)}, {"STEP", Value::number(ops.recordCount() + 1)},
                  {"NOTE", Value::text(std::string("op of ") + c)}});
    ops.table().createTag("CODE", "CODE");
    ops.table().createTag("CODESTEP", "CODE+STR(STEP,3)");
  }
};

// The tables as another user sees them: each read comes from the file.
struct OtherUser {
  // Deleted records stay reachable here, so a test can go to one and check its mark.
  explicit OtherUser(const std::string& dir) : dir_(dir) { s.settings().deletedHidden = false; }
  table::WorkArea& parts() { return s.find("PARTS") ? *s.find("PARTS") : s.use(dir_ + "parts.dbf"); }
  table::WorkArea& ops() { return s.find("PARTOPS") ? *s.find("PARTOPS") : s.use(dir_ + "partops.dbf"); }
  std::string text(table::WorkArea& a, uint32_t recno, const char* field) {
    a.go(recno);
    return text::rtrim(a.field(field).asText());
  }
  double number(table::WorkArea& a, uint32_t recno, const char* field) {
    a.go(recno);
    return a.field(field).asNumber();
  }
  void set(table::WorkArea& a, uint32_t recno, const char* field, const Value& v) {
    a.go(recno);
    a.replace(field, v);
  }
  table::Session s;
  std::string dir_;
};

class EditorTest : public ::testing::Test {
 protected:
  EditorConfig config(bool details = false) {
    EditorConfig c;
    c.name = "PARTS_EDIT";
    c.pages.push_back({"parts", "CODE", "CODE", "CODE"});
    if (details) c.pages.push_back({"partops", "CODE", "CODESTEP", "CODE+STR(STEP,3)"});
    return c;
  }
  Editor& open(EditorConfig c) {
    // A second call replaces the editor, so a reference returned by an earlier call must not be
    // used afterwards.
    editor = std::make_unique<Editor>(station.p, station.settings, session, std::move(c), reviewer);
    EXPECT_EQ(editor->load(), LoadResult::Open);
    return *editor;
  }
  table::WorkArea& parts() { return editor->area(0); }
  void edit(long id, const char* field, const Value& v) {
    parts().goRow(id);
    parts().replace(field, v);
  }
  std::vector<int> asked() const { return station.messages(); }

  EditorFolder folder;
  frame::testing::Station station{folder.dir()};
  table::Session session;
  ScriptedReviewer reviewer;
  std::unique_ptr<Editor> editor;
  OtherUser other{folder.dir()};
};

}  // namespace vy::editors::testing
