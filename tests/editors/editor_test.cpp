// The editor engine over real tables: new rows kept in the buffer, the save checks against
// another user's changes, duplicate keys, the revert, the close with pending changes, the
// buttons of the restrictions and the clean-up after a save.
#include <fstream>

#include "editor_fixture.h"
#include "settings/settings.h"

namespace vy::editors {
namespace {

using testing::EditorFolder;
using testing::EditorTest;
using testing::OtherUser;

// Drives the editor against real table files and compares three views of the result: what is still
// pending in the editor, which messages or dialogs came up, and what the second session reads from
// disk. Edits wait in the buffer until a save, revert, close or destroy settles them. Answers are
// scripted in the prompt and the reviewer, and have to be in place before the call that asks for
// them. Tests that loop over cases either rebuild the tables, restore the values they changed, or
// move on to another record, so that one case does not decide the next.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(EditorTest, NewRowsStayInTheBufferUntilSaveAndARevertLeavesNothing) {
  Editor& e = open(config());
  // A row that exists only in the buffer has a negative number; zero is kept for an add that did
  // not happen.
  const long id = e.add();
  ASSERT_LT(id, 0);
  parts().replace("CODE", Value::text("F"));
  EXPECT_EQ(other.parts().recordCount(), 5u);  // nobody else sees the new row
  EXPECT_TRUE(e.enable_buttons().save);
  EXPECT_TRUE(e.revert());
  EXPECT_EQ(other.parts().recordCount(), 5u);
  EXPECT_FALSE(e.pending());

  // The same row again, this time saved: it takes the next free place in the file, record 6, which
  // also shows that the reverted row used none.
  e.add();
  parts().replace("CODE", Value::text("F"));
  EXPECT_TRUE(e.save());
  ASSERT_EQ(other.parts().recordCount(), 6u);
  EXPECT_EQ(other.text(other.parts(), 6, "CODE"), "F");
  EXPECT_FALSE(e.enable_buttons().save);
}

// Another user stored QTY (and maybe DESC) of record 2 while this user edited DESC.
struct Interim {
  const char* name;
  bool they_change_desc;       // the other user changed this user's field too
  // Names of the fields whose box is cleared; an empty set leaves the dialog as it was offered.
  std::set<std::string> clear;  // boxes cleared in the dialog
  const char* desc;            // stored afterwards
  double qty;
};

// Record 2 starts as "part B" with QTY 2. QTY was never edited here, so the other user's 20 stays
// whether its box is kept or cleared. Only for DESC, changed on both sides, does the box choose
// between "mine" and "theirs".
TEST_F(EditorTest, AnotherUsersFieldsAreFlaggedAndNothingTheyStoredIsLost) {
  const Interim cases[] = {
      {"their field, box kept", false, {}, "mine", 20},
      {"their field, box cleared", false, {"QTY"}, "mine", 20},
      {"both changed DESC, box kept", true, {}, "mine", 20},
      {"both changed DESC, DESC cleared", true, {"DESC"}, "theirs", 20},
  };
  for (const Interim& c : cases) {
    SCOPED_TRACE(c.name);
    // New tables for each case, because the case before has already changed record 2.
    EditorFolder fresh;
    OtherUser them(fresh.dir());
    table::Session own;
    ScriptedReviewer r;
    EditorConfig cfg = config();
    // The station works in the fixture's folder, so the pages need full paths to reach this case's
    // own tables.
    for (Page& pg : cfg.pages) pg.database = fresh.dir() + pg.database + ".dbf";
    Editor e(station.p, station.settings, own, cfg, r);
    ASSERT_EQ(e.load(), LoadResult::Open);
    e.area(0).goRow(2);
    e.area(0).replace("DESC", Value::text("mine"));
    // Stored after the edit above has begun, so the values the editor read are out of date by the
    // time it saves.
    them.set(them.parts(), 2, "QTY", Value::number(20));
    if (c.they_change_desc) them.set(them.parts(), 2, "DESC", Value::text("theirs"));
    r.cleared.push_back(c.clear);
    EXPECT_TRUE(e.save());
    ASSERT_EQ(r.shown.size(), 1u);
    EXPECT_EQ(r.shown[0].mode, 'I');
    std::vector<std::string> flagged;
    // The list also carries fields without a conflict; only the rows marked as changed count, and
    // they come in the table's field order, DESC before QTY.
    for (const auto& row : r.shown[0].list)
      if (row.changed) flagged.push_back(row.field);
    EXPECT_EQ(flagged, (c.they_change_desc ? std::vector<std::string>{"DESC", "QTY"} : std::vector<std::string>{"QTY"}));
    EXPECT_EQ(them.text(them.parts(), 2, "DESC"), c.desc);
    EXPECT_EQ(them.number(them.parts(), 2, "QTY"), c.qty);
  }
}

TEST_F(EditorTest, CancelInTheInterimDialogLeavesTheRecordUnsaved) {
  Editor& e = open(config());
  edit(2, "DESC", Value::text("mine"));
  other.set(other.parts(), 2, "QTY", Value::number(20));
  // The scripted reviewer takes the word CANCEL in the place of a field name as the user's cancel.
  reviewer.cleared.push_back({"CANCEL"});
  EXPECT_FALSE(e.save());
  EXPECT_EQ(other.text(other.parts(), 2, "DESC"), "part B");
  EXPECT_EQ(other.number(other.parts(), 2, "QTY"), 20);
  // The edit survives the cancel, so the user can save again or revert.
  EXPECT_TRUE(e.pending());
  EXPECT_TRUE(asked().empty());  // a cancelled save says nothing more
}

TEST_F(EditorTest, ANewConflictAfterTheDialogOpensItAgain) {
  // While the first dialog is open a third user stores USER1.
  struct Third : ScriptedReviewer {
    OtherUser* them = nullptr;
    InterimAnswer interim_changes(const ChangeList& l, std::vector<bool>& o) override {
      // The shown list is still empty during the first dialog, as the base class adds to it only
      // in the call below. The third user therefore writes once, and the second dialog finds
      // nothing newer.
      if (shown.empty()) them->set(them->parts(), 2, "USER1", Value::text("third"));
      return ScriptedReviewer::interim_changes(l, o);
    }
  } third;
  third.them = &other;
  Editor e(station.p, station.settings, session, config(), third);
  ASSERT_EQ(e.load(), LoadResult::Open);
  e.area(0).goRow(2);
  e.area(0).replace("DESC", Value::text("mine"));
  other.set(other.parts(), 2, "QTY", Value::number(20));
  EXPECT_TRUE(e.save());
  // The save compares with the file again after the first answer. Without that second look the
  // write of USER1 would go by unnoticed.
  ASSERT_EQ(third.shown.size(), 2u);
  // QTY is not this user's edit: shown for information, the other user's value stays.
  EXPECT_EQ(flagged_lines(third.shown[0].list),
            std::vector<std::string>{"QTY: 2.00 / 20.00 / 2.00 (not edited here: the other user's value stays)"});
  EXPECT_EQ(flagged_lines(third.shown[1].list).size(), 2u);  // QTY kept flagged, USER1 new
  EXPECT_EQ(other.text(other.parts(), 2, "USER1"), "third");
  EXPECT_EQ(other.text(other.parts(), 2, "DESC"), "mine");
  EXPECT_EQ(other.number(other.parts(), 2, "QTY"), 20);
}

// Another user deleted (and blanked) a record this user edited: the review shows the deletion
// as read, stored and edited, and the user's answer is what gets written.
TEST_F(EditorTest, AnotherUsersDeletionOfAnEditedRecordIsTheUsersToDecide) {
  struct Case {
    const char* name;
    uint32_t recno;
    // The deletion mark has a box like a field, under the name DELETED(); clearing it accepts the
    // other user's deletion.
    std::set<std::string> cleared;
    bool deleted;
    const char* desc;
  } const cases[] = {{"kept", 2, {}, false, "mine"}, {"the deletion taken", 3, {"DELETED()"}, true, ""}};
  // The cases share one set of tables, so each works on a record of its own, 2 and then 3, and
  // only the list of shown dialogs is emptied.
  for (const Case& c : cases) {
    // Read before the deletion blanks it, to compare with what the save puts back.
    const std::string code = other.text(other.parts(), c.recno, "CODE");
    reviewer.shown.clear();
    Editor& e = open(config());
    edit(c.recno, "DESC", Value::text("mine"));
    other.parts().go(c.recno);
    other.parts().deleteRecord();
    other.set(other.parts(), c.recno, "CODE", Value::text(""));  // the deleter's clean-up blanks it
    other.set(other.parts(), c.recno, "DESC", Value::text(""));
    reviewer.cleared.push_back(c.cleared);
    EXPECT_TRUE(e.save()) << c.name;
    ASSERT_EQ(reviewer.shown.size(), 1u) << c.name;
    // The deletion is listed after the fields: not deleted when read, deleted in the file, not
    // deleted in the edit.
    EXPECT_EQ(flagged_lines(reviewer.shown[0].list).back(), "DELETED(): F / T / F") << c.name;
    other.parts().go(c.recno);
    EXPECT_EQ(other.parts().isDeleted(), c.deleted) << c.name;
    EXPECT_EQ(other.text(other.parts(), c.recno, "DESC"), c.desc) << c.name;
    // Keeping the record brings back its CODE as well, although this user never edited that field.
    // Leaving the deleter's blank, as is done for an ordinary unedited field, would give a live
    // record without a key.
    if (!c.deleted) {
      EXPECT_EQ(other.text(other.parts(), c.recno, "CODE"), code) << "kept whole";
    }
  }
}

// With the confirmation off no dialog opens, and the fields are merged silently. Writing the whole
// row would put the QTY read earlier, 2, over the other user's 20.
TEST_F(EditorTest, WithoutConfirmOverwriteOnlyTheChangedFieldsAreWritten) {
  station.settings.set("VyCommon", "ConfirmOverwrite", "F");
  Editor& e = open(config());
  edit(2, "DESC", Value::text("mine"));
  other.set(other.parts(), 2, "QTY", Value::number(20));
  EXPECT_TRUE(e.save());
  EXPECT_TRUE(reviewer.shown.empty());
  EXPECT_EQ(other.text(other.parts(), 2, "DESC"), "mine");
  EXPECT_EQ(other.number(other.parts(), 2, "QTY"), 20);
}

TEST_F(EditorTest, ADuplicateKeyGives4313AndCorrectWritesNothing) {
  Editor& e = open(config());
  // A is the key of record 1, so record 2 can't be stored under it.
  edit(2, "CODE", Value::text("A"));
  edit(2, "DESC", Value::text("renamed"));
  station.prompt = frame::ScriptedPrompt({2}, 1);  // Correct
  EXPECT_FALSE(e.save());
  ASSERT_FALSE(station.prompt.asked.empty());
  EXPECT_EQ(station.prompt.asked[0].number(), 4313);
  EXPECT_EQ(station.prompt.asked[0].buttons, (std::vector<std::string>{"Revert", "Correct"}));
  EXPECT_TRUE(e.cancelsave);
  EXPECT_EQ(other.text(other.parts(), 2, "CODE"), "B");
  // The change of DESC is valid by itself but is held back with the refused key; a record is not
  // stored in part.
  EXPECT_EQ(other.text(other.parts(), 2, "DESC"), "part B");
  EXPECT_TRUE(e.pending());
  EXPECT_EQ(asked(), std::vector<int>{4313});  // a single walk stopped by Correct: no 1703
}

// The first button depends on the row. A new one has no stored values to return to, so it can be
// deleted; a stored one goes back to what the file holds.
TEST_F(EditorTest, ADuplicateOfANewRowMayBeDeletedAStoredRecordOnlyReverted) {
  Editor& e = open(config());
  e.add();
  parts().replace("CODE", Value::text("C"));
  station.prompt = frame::ScriptedPrompt({1}, 1);  // Delete
  EXPECT_TRUE(e.save());
  EXPECT_EQ(station.prompt.asked.at(0).buttons, (std::vector<std::string>{"Delete", "Correct"}));
  // The deleted row never reached the file, so it leaves no deleted record behind either.
  EXPECT_EQ(other.parts().recordCount(), 5u);
  EXPECT_FALSE(e.pending());

  edit(4, "CODE", Value::text("C"));
  station.prompt = frame::ScriptedPrompt({1}, 1);  // Revert
  EXPECT_TRUE(e.save());
  EXPECT_EQ(other.text(other.parts(), 4, "CODE"), "D");  // neither deleted nor blanked
  other.parts().go(4);
  EXPECT_FALSE(other.parts().isDeleted());
  EXPECT_FALSE(e.pending());
}

TEST_F(EditorTest, YesAllAppliesToTheCurrentAndLaterRecordsOnly) {
  Editor& e = open(config());
  for (long id : {1, 2, 3}) edit(id, "DESC", Value::text("new " + std::to_string(id)));
  // No holds back record 1, and YesAll on record 2 also covers record 3, so two dialogs serve
  // three records.
  reviewer.answers = {Answer::No, Answer::YesAll};
  // One record left pending is enough for the save to report failure, though the other two were
  // written.
  EXPECT_FALSE(e.save());
  EXPECT_EQ(reviewer.shown.size(), 2u);
  EXPECT_EQ(other.text(other.parts(), 1, "DESC"), "part A");  // answered No: kept pending
  EXPECT_EQ(other.text(other.parts(), 2, "DESC"), "new 2");
  EXPECT_EQ(other.text(other.parts(), 3, "DESC"), "new 3");
  EXPECT_EQ(parts().modifiedRows(), std::vector<long>{1});
  EXPECT_EQ(asked(), std::vector<int>{1703});
}

// Cancel ends the whole walk, where No only passes over one record. It also leaves out the closing
// message 1703 that follows a No.
TEST_F(EditorTest, CancelOnTheFirstOfSeveralRecordsWritesNothing) {
  Editor& e = open(config());
  for (long id : {1, 2, 3}) edit(id, "DESC", Value::text("new"));
  reviewer.answers = {Answer::Cancel};
  EXPECT_FALSE(e.save());
  // The stored texts all begin with "part", so the first four characters tell them from the edited
  // "new".
  for (uint32_t r : {1u, 2u, 3u}) EXPECT_EQ(other.text(other.parts(), r, "DESC").substr(0, 4), "part");
  EXPECT_TRUE(e.enable_buttons().save);
  EXPECT_TRUE(asked().empty());
}

TEST_F(EditorTest, ARecordLockedElsewhereIsNotWritten) {
  Editor& e = open(config());
  edit(2, "DESC", Value::text("mine"));
  other.parts().go(2);
  // The lock is held by the other session until its unlock below, so the first save meets it and
  // the second does not.
  ASSERT_TRUE(other.parts().lockRecord());
  EXPECT_FALSE(e.save());
  // The first message is for the locked record, the second for the save as a whole.
  EXPECT_EQ(asked(), (std::vector<int>{712, 1703}));
  EXPECT_EQ(other.text(other.parts(), 2, "DESC"), "part B");
  EXPECT_TRUE(e.pending());
  other.parts().unlock();
  // The edit stayed in the buffer, so the retry needs no new input.
  EXPECT_TRUE(e.save());
  EXPECT_EQ(other.text(other.parts(), 2, "DESC"), "mine");
}

TEST_F(EditorTest, TheRecordIsWrittenFirstAndARefusedDetailRowLeavesNothingWritten) {
  Editor& e = open(config(true));
  edit(2, "DESC", Value::text("renamed"));
  table::WorkArea& ops = e.area(1);
  ops.appendBlank();  // a detail row of B whose key repeats row 3's
  ops.replace({{"CODE", Value::text("B")}, {"STEP", Value::number(3)}, {"NOTE", Value::text("again")}});
  station.prompt = frame::ScriptedPrompt({2}, 1);  // Correct
  e.area(0).goRow(2);
  // The change to the record has no fault of its own, but it must not stay in the file when its
  // detail row is refused.
  EXPECT_FALSE(e.save());
  EXPECT_EQ(other.text(other.parts(), 2, "DESC"), "part B");
  EXPECT_EQ(other.ops().recordCount(), 3u);

  // The refused row is still buffered and is the one modified row in the detail area. Step 4 is
  // free for B, so its key is now unique.
  ops.goRow(ops.modifiedRows().front());
  ops.replace("STEP", Value::number(4));
  e.area(0).goRow(2);
  EXPECT_TRUE(e.save());
  EXPECT_EQ(other.text(other.parts(), 2, "DESC"), "renamed");
  ASSERT_EQ(other.ops().recordCount(), 4u);
  EXPECT_EQ(other.text(other.ops(), 4, "NOTE"), "again");
}

// One revert has to undo three things: the edit of the record, the edit of a stored detail row,
// and a detail row that was only appended.
TEST_F(EditorTest, RevertGivesTheStoredValuesBackWithTheDetailRows) {
  Editor& e = open(config(true));
  edit(2, "DESC", Value::text("renamed"));
  table::WorkArea& ops = e.area(1);
  ops.goRow(2);
  ops.replace("NOTE", Value::text("changed"));
  ops.appendBlank();
  ops.replace({{"CODE", Value::text("B")}, {"STEP", Value::number(9)}});
  e.area(0).goRow(2);
  EXPECT_TRUE(e.revert());
  EXPECT_FALSE(e.pending());
  e.area(0).goRow(2);
  EXPECT_EQ(text::rtrim(e.area(0).field("DESC").asText()), "part B");
  ops.goRow(2);
  EXPECT_EQ(text::rtrim(ops.field("NOTE").asText()), "op of B");
  EXPECT_TRUE(ops.modifiedRows().empty());
  EXPECT_EQ(other.ops().recordCount(), 3u);
  EXPECT_FALSE(e.enable_buttons().revert);
}

// No in the revert dialog means the change is kept, and keeping it writes it: record 1 is stored
// as "new" while record 2 goes back to "part B".
TEST_F(EditorTest, RevertAnsweredNoSavesThatRecord) {
  Editor& e = open(config());
  for (long id : {1, 2}) edit(id, "DESC", Value::text("new"));
  reviewer.answers = {Answer::No, Answer::Yes};
  EXPECT_TRUE(e.revert());
  EXPECT_EQ(reviewer.shown.at(0).mode, 'R');
  EXPECT_EQ(other.text(other.parts(), 1, "DESC"), "new");
  EXPECT_EQ(other.text(other.parts(), 2, "DESC"), "part B");
}

// Close with a pending change: the block in Error.txt, then the question and its answers.
TEST_F(EditorTest, CloseWithPendingChangesLogsTheFieldStateBlockAndAsks) {
  const struct {
    // Position of the button pressed, counted from one: Save All, Revert All, Cancel.
    int answer;
    bool closes;
    const char* stored;
    bool pending;
  } cases[] = {{1, true, "new", false}, {2, true, "part C", false}, {3, false, "part C", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    // Removed so that the block found below can only come from this case.
    std::filesystem::remove(folder.dir() + "Error.txt");
    // The first case leaves "new" in the file and the last one leaves a pending edit, so the
    // session is closed and the stored text set back before each opening.
    session.closeAll();
    other.set(other.parts(), 3, "DESC", Value::text("part C"));
    Editor& e = open(config());
    edit(3, "DESC", Value::text("new"));
    station.prompt = frame::ScriptedPrompt({c.answer}, 1);
    EXPECT_EQ(e.close(), c.closes);
    ASSERT_FALSE(station.prompt.asked.empty());
    EXPECT_EQ(station.prompt.asked[0].number(), 1710);
    EXPECT_EQ(station.prompt.asked[0].buttons, (std::vector<std::string>{"Save All", "Revert All", "Cancel"}));
    const std::string log = read_file(folder.dir() + "Error.txt");
    EXPECT_NE(log.find("Date of close with unapplied changes = 12/26/2026 at 10:00:00\r\n"), std::string::npos);
    EXPECT_NE(log.find("User ID: SHOP1 # ann\r\nProgram = PARTS_EDIT\r\n"), std::string::npos);
    // The five field states are the deletion mark followed by CODE, DESC, QTY and USER1. The 2 in
    // third place is the edited DESC; a 1 is unchanged.
    EXPECT_NE(log.find("Table : PARTS  Record Nbr:      3  Fieldstates: 11211\r\nFields Changed: \r\n"
                       "DESC   Current Value: new   Old Value: part C\r\n--------------------\r\n \r\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(other.text(other.parts(), 3, "DESC"), c.stored);
    EXPECT_EQ(e.pending(), c.pending);
  }
}

TEST_F(EditorTest, CloseWithoutPendingChangesAsksNothingAndLogsNothing) {
  Editor& e = open(config());
  EXPECT_TRUE(e.close());
  EXPECT_TRUE(asked().empty());
  EXPECT_FALSE(std::filesystem::exists(folder.dir() + "Error.txt"));
}

TEST_F(EditorTest, ADestroyAfterAFailedSaveNeverForcesTheWrite) {
  Editor& e = open(config());
  edit(2, "CODE", Value::text("A"));  // a duplicate: the checked save refuses it
  // Set by hand to put the editor in the state of a close whose save has failed.
  e.closesaveerror = true;
  station.prompt = frame::ScriptedPrompt({2}, 2);  // Correct
  e.destroy();
  EXPECT_EQ(other.text(other.parts(), 2, "CODE"), "B");
  // The refused edit is dropped rather than written, and the log keeps its old and new values as
  // the only trace.
  EXPECT_FALSE(e.pending());
  EXPECT_NE(read_file(folder.dir() + "Error.txt").find("CODE   Current Value: A   Old Value: B"), std::string::npos);
}

// A blocks adding, D deleting, R recalling, and C all three. Letters combine and may be lower
// case, as "ad" shows.
TEST_F(EditorTest, RestrictionLettersDisableTheirButtons) {
  const struct {
    const char* letters;
    bool add, del, recall;
  } cases[] = {{"", true, true, true}, {"A", false, true, true}, {"D", true, false, true},
               {"R", true, true, false}, {"C", false, false, false}, {"ad", false, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.letters);
    session.closeAll();
    EditorConfig cfg = config();
    cfg.userrestrictions = c.letters;
    Editor& e = open(cfg);
    const Buttons b = e.enable_buttons();
    EXPECT_EQ(b.add, c.add);
    EXPECT_EQ(b.del, c.del);
    EXPECT_EQ(b.recall, c.recall);
    EXPECT_TRUE(b.grid && b.print && b.locate);
    // Nothing has been edited yet, so these two are off whatever the letters say.
    EXPECT_FALSE(b.save || b.revert);
  }
}

TEST_F(EditorTest, AnEmptyTableCanStillBeAddedTo) {
  table::Table::create(folder.dir() + "empty.dbf", {{"CODE", 'C', 10}});
  EditorConfig cfg;
  cfg.pages.push_back({"empty", "CODE"});
  Editor& e = open(cfg);
  const Buttons b = e.enable_buttons();
  // Each of these needs a record to act on; adding does not, or an empty table could never be
  // filled.
  EXPECT_FALSE(b.grid || b.del || b.print || b.locate || b.recall);
  EXPECT_TRUE(b.add);
  cfg.userrestrictions = "C";
  session.closeAll();
  // The restriction still holds when the table is empty.
  EXPECT_FALSE(open(cfg).enable_buttons().add);
}

TEST_F(EditorTest, LoadRefusesWithoutATableAndOverTheLimit) {
  EditorConfig none;
  // A page without a table name, which load answers with message 4202.
  none.pages.push_back({});
  Editor e(station.p, station.settings, session, none, reviewer);
  EXPECT_EQ(e.load(), LoadResult::NoTable);
  EditorConfig small = config();
  // One below the five records in the table, so the editor refuses to open instead of showing a
  // part of them.
  small.maxreccount = 4;
  Editor e2(station.p, station.settings, session, small, reviewer);
  EXPECT_EQ(e2.load(), LoadResult::TooManyRecords);
  EXPECT_EQ(asked(), (std::vector<int>{4202, 1705}));
  EXPECT_EQ(station.prompt.asked[1].params, (std::vector<std::string>{"PARTS", "4"}));
  session.closeAll();
  small.maxreccount = 5;  // exactly at the limit: opens, but nothing can be added
  Editor& e3 = open(small);
  // The limit counts the row about to be added: five are allowed and five exist. Zero is returned,
  // and no row is left in the buffer.
  EXPECT_EQ(e3.add(), 0);
  EXPECT_EQ(asked().back(), 1705);
  EXPECT_FALSE(e3.pending());
}

TEST_F(EditorTest, TheRememberedKeyReopensOnItsRecord) {
  EditorConfig cfg = config();
  cfg.settingsfield = "PartsKey";
  // Stored before the opening, since load looks the key up and goes to its record, here 3.
  station.settings.set("VyCommon", "PartsKey", "C");
  EXPECT_EQ(open(cfg).area(0).recno(), 3u);
  editor->area(0).go(4);
  editor->remember_key();
  EXPECT_EQ(station.settings.get("VyCommon", "PartsKey"), "D");
  session.closeAll();
  // QTY has two decimals in the table, yet the remembered text "2" has to find the record that
  // holds 2.00.
  cfg.settingskey = "QTY";  // a numeric key remembered as its whole-number text
  station.settings.set("VyCommon", "PartsKey", "2");
  EXPECT_EQ(open(cfg).area(0).recno(), 2u);
  session.closeAll();
  station.settings.set("VyCommon", "PartsKey", "99");  // no such record: the first
  EXPECT_EQ(open(cfg).area(0).recno(), 1u);
}

// The selection is asked in record order, 2, 3, 4, not in the order given. Answer 1 deletes, 2
// deletes this and the rest, 3 skips, 4 cancels. So 3 then 2 skips record 2 and deletes 3 and 4.
TEST_F(EditorTest, DeleteAsksPerSelectedRecord) {
  const struct {
    std::deque<int> answers;
    std::vector<uint32_t> deleted;
    size_t remaining;
  } cases[] = {{{3, 2}, {3, 4}, 0}, {{4}, {}, 3}, {{1, 3, 1}, {2, 4}, 0}};
  for (const auto& c : cases) {
    session.closeAll();
    Editor& e = open(config());
    station.prompt = frame::ScriptedPrompt(c.answers, 1);
    const std::vector<long> left = e.delete_records(std::vector<long>{4, 2, 3});
    // Only records not dealt with because of a cancel come back; a skipped one counts as settled.
    EXPECT_EQ(left.size(), c.remaining);
    std::vector<uint32_t> deleted;
    for (uint32_t r = 1; r <= 5; ++r) {
      parts().goRow(r);
      if (parts().isDeleted()) deleted.push_back(r);
    }
    EXPECT_EQ(deleted, c.deleted);
    EXPECT_EQ(other.parts().recordCount(), 5u);
    // The deletion marks are still only buffered; they are dropped here so that the next case
    // starts with five live records.
    e.revert(true, true);
  }
}

TEST_F(EditorTest, DeletingTheLastRecordLeavesTheOneBeforeItCurrent) {
  station.settings.set("VyCommon", "ConfirmDelete", "F");
  Editor& e = open(config());
  parts().goRow(5);
  e.delete_records();
  // No record follows the fifth, so the one before becomes current. After deleting record 2 it is
  // the next one, 3.
  EXPECT_EQ(parts().recno(), 4u);
  parts().goRow(2);
  e.delete_records();
  EXPECT_EQ(parts().recno(), 3u);
  // Records 1, 3 and 4 are left, so three more deletions empty the view and leave no current
  // record.
  for (int i = 0; i < 3; ++i) e.delete_records();
  EXPECT_TRUE(parts().eof());
  EXPECT_FALSE(e.enable_buttons().grid);
  EXPECT_TRUE(e.save());
  other.parts().go(1);
  EXPECT_TRUE(other.parts().isDeleted());
}

TEST_F(EditorTest, TheCleanUpTouchesOnlyThisEditorsRowsAndHasNoCap) {
  // Another workstation has appended a row it is still filling: its key is empty.
  other.parts().appendBlank();
  // The other workstation's row is record 6, so the thirty rows added here will be 7 to 36.
  Editor& e = open(config());
  for (int i = 0; i < 30; ++i) {
    e.add({}, true);
    parts().replace("CODE", Value::text("K" + std::to_string(i)));
  }
  for (int i = 0; i < 3; ++i) e.add({}, true);  // left blank: never written
  EXPECT_TRUE(e.save());
  table::WorkArea& o = other.parts();
  // Five original records, the other workstation's one and thirty with a key; the three blank rows
  // are not stored.
  ASSERT_EQ(o.recordCount(), 36u);
  // This user empties the keys of the thirty rows again.
  for (uint32_t r = 7; r <= 36; ++r) edit(r, "CODE", Value::text(""));
  // Clearing a key hands the record to the clean-up in this save. A clean-up that looked for empty
  // keys in the whole table would take record 6 too.
  EXPECT_TRUE(e.save());
  o.go(6);
  EXPECT_FALSE(o.isDeleted());  // the other workstation's row
  int blanked = 0;
  for (uint32_t r = 7; r <= 36; ++r) {
    o.go(r);
    // A record counts only when it is both marked deleted and without a key.
    blanked += o.isDeleted() && o.field("CODE").isEmpty() ? 1 : 0;
  }
  EXPECT_EQ(blanked, 30);
}

// A new row without the filter's value would fall outside the filter and vanish from the user's
// view at once. The second filter checks that a numeric value is filled in as a number.
TEST_F(EditorTest, ANewRowOnAFilteredTableTakesTheFiltersValue) {
  Editor& e = open(config());
  parts().setFilter("CODE = 'B'");
  e.add({}, true);
  EXPECT_EQ(text::rtrim(parts().field("CODE").asText()), "B");
  parts().setFilter("QTY = 3");
  e.add({}, true);
  EXPECT_EQ(parts().field("QTY").asNumber(), 3);
}

TEST_F(EditorTest, AddAsksAboutCopyingAndCopiesTheHighlightedRecord) {
  Editor& e = open(config());
  parts().goRow(2);
  station.prompt = frame::ScriptedPrompt({1}, 1);  // Yes: a copy
  const long id = e.add();
  EXPECT_EQ(station.prompt.asked.at(0).number(), 1709);
  EXPECT_EQ(station.prompt.asked.at(0).buttons, (std::vector<std::string>{"Yes", "No", "Cancel"}));
  parts().goRow(id);
  EXPECT_EQ(text::rtrim(parts().field("DESC").asText()), "part B");
  station.prompt = frame::ScriptedPrompt({3}, 1);  // Cancel
  EXPECT_EQ(e.add(), 0);
  // The one modified row is the copy made before; the cancelled add left nothing.
  EXPECT_EQ(parts().modifiedRows().size(), 1u);
}

// Positions count from one. For a joined key the first field decides, with or without its alias,
// so "parts.code+desc" finds the code column. An unknown name also gives 1, so that result does
// not prove a match.
TEST(FindColumn, AlignsAliasesAndKeys) {
  const std::vector<std::string> sources = {"parts.qty", "parts.code", "parts.desc"};
  EXPECT_EQ(findcolumnnbr("parts.code+desc", sources), 2);
  EXPECT_EQ(findcolumnnbr("desc", sources), 3);
  EXPECT_EQ(findcolumnnbr("nothing", sources), 1);
  EXPECT_EQ(findcolumnnbr("parts.code+desc", {"qty", "code"}), 2);
}

TEST_F(EditorTest, UserFieldsWithACaptionGetOneColumn) {
  table::Table::create(folder.dir() + "userflds.dbf",
                       {{"DBF_NAME", 'C', 8}, {"FIELD_NAME", 'C', 20}, {"HEAD_NAME", 'C', 30}});
  table::Session s;
  s.use(folder.dir() + "userflds.dbf")
      .append({{"DBF_NAME", Value::text("PARTS")}, {"FIELD_NAME", Value::text("USER1")}, {"HEAD_NAME", Value::text("Colour")}});
  open(config());
  // The columns already in the grid are passed by name. "colCode" does not cover USER1, so it gets
  // a column with its caption; "Column_USER1" below does, and a second one is not made.
  const auto cols = addusercolms(station.p, session, "parts", {"colCode"});
  ASSERT_EQ(cols.size(), 1u);
  EXPECT_EQ(cols[0].field, "USER1");
  EXPECT_EQ(cols[0].caption, "Colour");
  EXPECT_TRUE(addusercolms(station.p, session, "parts", {"Column_USER1"}).empty());
}

}  // namespace
}  // namespace vy::editors
