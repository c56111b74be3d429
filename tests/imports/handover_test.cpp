// The import-file hand-over on a real data folder: the file contents for each answer, the
// pause of a running communications program around the write, and the failures; of a table's
// rows and of a file a user chose.
#include "imports/handover.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "frame/markers.h"
#include "frame/prompt.h"
#include "imports/delimited.h"
#include "platform/nolink/nolink.h"
#include "platform/text/text.h"
#include "settings/datadict.h"
#include "support/tempdir.h"

namespace vy::imports {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary data folder, a fixed clock and a scripted prompt. The two
// callbacks record what the hand-over sends to the communications program and what it warns of, so
// a test can check the files, the questions asked and the order of steps together.
class HandOverTest : public ::testing::Test {
 protected:
  HandOverTest() {
    fs::copy_file(VY_BINARY_DIR "/data/std_win.dbf", dir() + "std_win.dbf");
    fs::copy_file(VY_BINARY_DIR "/data/std_win.fpt", dir() + "std_win.fpt");
    // IMP_ORD is built from the copied dictionary because order rows go out in its layout, not in
    // that of the caller's table.
    settings::makeDbfs(dir() + "std_win.dbf", "IMP_ORD", "", {.dataDir = dir()});
    program.datadir = dir();
    program.identity = "SHOP1 # ann";
    program.clock = &clock;
    // The time is in milliseconds: 9 * 3'600'000 is 09:00:00, which the error block prints after
    // 03/10/2026.
    clock.set({Date::fromYmd(2026, 3, 10).jd, 9 * 3'600'000});
    // Each command is noted with the files that exist at that moment, so the traffic shows on
    // which side of the write and the rename it was sent. The returned answer decides whether a
    // pause is granted.
    h.control = [this](const std::string& c) {
      traffic.push_back(c + (fs::exists(dir() + "orderin.buf") ? " (buffer)" : "") +
                        (fs::exists(dir() + "ORDERIN.DEL") ? " (target)" : ""));
      return answer;
    };
    h.warn = [this](const std::string& t) { warnings.push_back(t); };
    h.wait = std::chrono::milliseconds(0);
  }
  std::string dir() const { return tmp.path() + "/"; }
  // A file that does not exist reads as an empty string, so a check for text in it fails without a
  // separate test for its existence.
  std::string read(const std::string& name) const {
    std::ifstream in(dir() + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(dir() + name, std::ios::binary) << text;
  }
  // A caller's table of orders: its own layout, with fields of imp_ord's names among others.
  table::WorkArea& orders(std::initializer_list<const char*> numbers) {
    // The fields stand in another order than in the import file, and EXTRA has no place there, so
    // a copy by position would show up at once.
    table::WorkArea& a = session.createCursor(
        "myorders", {{"EXTRA", 'C', 5}, {"ORDER_", 'C', 20}, {"QTY", 'N', 5}, {"ACTION_", 'C', 1}, {"ITEM_ID", 'C', 22}});
    for (const char* n : numbers)
      a.append({{"EXTRA", Value::text("zz")}, {"ORDER_", Value::text(n)}, {"QTY", Value::number(2)},
                {"ACTION_", Value::text("A")}, {"ITEM_ID", Value::text("1")}});
    return a;
  }
  // The line that a row of orders() must become: QTY is fifth, ITEM_ID twelfth and ACTION_
  // thirteenth. Columns the caller's table lacks go out as empty quotes, as nothing between
  // commas, or as F, and the "zz" of EXTRA is dropped.
  static std::string row(const std::string& order) {
    return "\"" + order + "\",\"\",\"\",,2,,\"\",\"\",\"\",\"\",\"\",\"1\",\"A\",,,\"\",\"\",,,\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",F,\r\n";
  }

  // Declared first so that it is destroyed last: the session goes, with its tables, before the
  // folder is removed.
  test_support::TempDir tmp{"vy-handover"};
  FakeClock clock;
  frame::Program program;
  Settings settings;
  table::Session session;
  HandOver h{program, settings, session, {}, {}};
  std::string answer = "T";
  std::vector<std::string> traffic, warnings;
  frame::ScriptedPrompt prompt;
  // The scope is bound to the prompt object above. Tests script answers by assigning to that
  // object, which keeps the binding and starts the list of questions afresh.
  frame::PromptScope scope{prompt};
};

TEST_F(HandOverTest, WithoutATargetTheBufferBecomesIt) {
  EXPECT_EQ(exporttocomm(h, "orderin", orders({"100"}), "VyLink", false), 0);
  EXPECT_EQ(read("ORDERIN.DEL"), row("100"));
  EXPECT_FALSE(fs::exists(dir() + "orderin.buf"));
  EXPECT_TRUE(prompt.asked.empty());
  EXPECT_TRUE(traffic.empty());  // nothing runs: no pause
}

struct AnswerCase {
  int button;  // 1 Append, 2 Replace, 3 Cancel
  std::string expected;
};

// The buttons count from 1 in the order shown. Append puts the new rows after the old ones, and
// Cancel drops the new rows.
TEST_F(HandOverTest, AnExistingTargetIsAppendedToReplacedOrKept) {
  const AnswerCase cases[] = {{1, row("OLD") + row("100")}, {2, row("100")}, {3, row("OLD")}};
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.button);
    // orders() creates "myorders" anew in each round, so the previous cursor is closed first.
    session.closeAll();
    write("ORDERIN.DEL", row("OLD"));
    prompt = frame::ScriptedPrompt({c.button});
    // Cancel also gives 0 here, so the result does not tell a caller whether the rows went out.
    // handfiletocomm differs and returns kCancelled.
    EXPECT_EQ(exporttocomm(h, "ORDERIN", orders({"100"}), "VyLink", false), 0);
    EXPECT_EQ(read("ORDERIN.DEL"), c.expected);
    ASSERT_EQ(prompt.asked.size(), 1u);
    EXPECT_EQ(prompt.asked[0].number(), 12105);
    EXPECT_EQ(prompt.asked[0].buttons, (std::vector<std::string>{"Append", "Replace", "Cancel"}));
    EXPECT_FALSE(fs::exists(dir() + "orderin.buf"));
  }
}

TEST_F(HandOverTest, InsideTheCommunicationsProgramRowsAreAppendedWithoutAQuestion) {
  write("OrderIn.Del", row("OLD"));  // the target's name in another case is the same file
  // The last argument says that the caller is the communications program itself, which has nobody
  // to ask. Rows are therefore added to what waits, in the order of the table.
  EXPECT_EQ(exporttocomm(h, "ORDERIN", orders({"100", "101"}), "DXF", true), 0);
  EXPECT_EQ(read("OrderIn.Del"), row("OLD") + row("100") + row("101"));
  EXPECT_TRUE(prompt.asked.empty());
}

TEST_F(HandOverTest, ARunningProgramIsPausedBeforeTheWriteAndResumedAfterTheRename) {
  // The marker counts as a running program while it is held, so the variable must live until the
  // end of the test.
  auto marker = frame::create_held(dir(), "VYCOMM.RUN");
  ASSERT_TRUE(marker);
  EXPECT_EQ(exporttocomm(h, "ORDERIN", orders({"100"}), "VyLink", false), 0);
  // The first entry has no suffix, so the pause comes before even the buffer exists. The second
  // shows the target alone: the buffer has already been renamed when the program resumes.
  EXPECT_EQ(traffic, (std::vector<std::string>{"THISFORM.exit_tmrStatus('SHOP1 # ann')",
                                               "THISFORM.start_tmrStatus('SHOP1 # ann') (target)"}));
  EXPECT_EQ(read("ORDERIN.DEL"), row("100"));
}

TEST_F(HandOverTest, ARefusedPauseWritesNothing) {
  auto marker = frame::create_held(dir(), "VYCOMM.RUN");
  answer = "F";
  // The pause is asked for before anything is written, so a refusal leaves neither buffer nor
  // target to tidy up.
  EXPECT_EQ(exporttocomm(h, "ORDERIN", orders({"100"}), "VyLink", false), kPauseFailed);
  EXPECT_FALSE(fs::exists(dir() + "ORDERIN.DEL"));
  EXPECT_FALSE(fs::exists(dir() + "orderin.buf"));
  EXPECT_NE(read("Error.txt").find("Error message = Could not lock Corvane-COMM.\r\n"), std::string::npos);
  ASSERT_EQ(prompt.asked.size(), 1u);
  EXPECT_EQ(prompt.asked[0].number(), 12102);
}

TEST_F(HandOverTest, AMissingFolderGives9999AndAnErrorBlock) {
  // The INI entry moves the target out of the data folder, here to a folder that does not exist.
  write("vywin.ini", "[Vy_Comm]\r\nOrderInFile=" + dir() + "nowhere/ORDERIN.DEL\r\n");
  auto marker = frame::create_held(dir(), "VYCOMM.RUN");
  EXPECT_EQ(exporttocomm(h, "ORDERIN", orders({"100"}), "VyLink", false), kNoFolder);
  // A program is running, yet it gets no command: the folder is checked before the pause, so a
  // hand-over that cannot succeed does not interrupt it.
  EXPECT_TRUE(traffic.empty());
  EXPECT_EQ(read("Error.txt"), "Date of ORDERIN error = 03/10/2026 at 09:00:00\r\n"
                               "STD Ver UNKNOWN, Cust Ver Standard, Var. Ver , EXE Date \r\n"
                               "Unable to rename ORDERIN.BUF file      0\r\n"
                               "to file: " + dir() + "nowhere/ORDERIN.DEL\r\n"
                               "Error number = 9999\r\n"
                               "Error message = The path was not found.\r\n"
                               "--------------------\r\n"
                               " \r\n");
  ASSERT_EQ(prompt.asked.size(), 1u);
  EXPECT_EQ(prompt.asked[0].number(), 12104);
  // The message gets the folder alone, with its closing slash, while the error block names the
  // whole target.
  EXPECT_EQ(prompt.asked[0].params, (std::vector<std::string>{dir() + "nowhere/"}));
}

// A buffer that cannot be written is told by its own cause, the orders' buffer and another.
TEST_F(HandOverTest, ABufferThatCannotBeWrittenIsToldByItsCause) {
  table::WorkArea& parts = session.createCursor("parts", {{"PART_NUM", 'C', 30}});
  parts.append({{"PART_NUM", Value::text("P-1")}});
  struct Case {
    const char* kind;
    table::WorkArea& rows;
  };
  // Both cursors are open at once in the session, and the cases hold references to them, so
  // nothing may close them inside the loop.
  const Case cases[] = {{"ORDERIN", orders({"100"})}, {"PARTIN", parts}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string buffer = dir() + text::lower(c.kind) + ".buf";
    // Opening a directory for writing fails with EISDIR whatever the user's rights, whereas a
    // read-only file would not stop a test run as root.
    fs::create_directory(buffer);  // a folder in its place
    EXPECT_EQ(exporttocomm(h, c.kind, c.rows, "VyLink", false), EISDIR);
    EXPECT_NE(read("Error.txt").find("Error message = Is a directory\r\n"), std::string::npos) << read("Error.txt");
    fs::remove(buffer);
    // Removed so that the second kind is checked against its own error block and not the first
    // one's.
    fs::remove(dir() + "Error.txt");
  }
}

TEST_F(HandOverTest, PartRowsGoAsTheyStandAndAFailureInsideIsAWarning) {
  table::WorkArea& parts = session.createCursor("parts", {{"PART_NUM", 'C', 30}, {"LENGTH", 'N', 9, 3}});
  parts.append({{"PART_NUM", Value::text("P-1")}, {"LENGTH", Value::number(12.5)}});
  EXPECT_EQ(exporttocomm(h, "PartIn", parts, "DXF", true), 0);
  // Parts keep the layout of the caller's table. The text loses its padding, and the number takes
  // the field's three decimals: 12.5 becomes 12.500.
  EXPECT_EQ(read("PARTIN.DEL"), "\"P-1\",12.500\r\n");
  write("vywin.ini", "[Vy_Comm]\r\nPartInFile=/no/such/folder/PARTIN.DEL\r\n");
  // Inside the communications program the failure goes to the warn callback and no box is shown.
  // The result still tells the caller the cause.
  EXPECT_EQ(exporttocomm(h, "PARTIN", parts, "DXF", true), kNoFolder);
  EXPECT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(prompt.asked.empty());
}

// A drawing's file name becomes a part number; quotes in it (inch marks) survive the hand-over
// file, and the columns after it stay in place.
TEST_F(HandOverTest, APartNumberHoldingQuotesComesBackFromTheImportFileAsItWas) {
  const std::vector<table::FieldDef> fields{{"PART_NUM", 'C', 30}, {"LENGTH", 'N', 9, 3}, {"OPTION", 'C', 1}};
  // The hard cases: a quote followed by a comma looks like the end of the field, as in PANEL 5",A,
  // and a doubled quote could be folded into one on reading.
  const std::vector<std::string> numbers{"PANEL 5\",A", "TRIM 12\"", "\"Q\"-1", "3\" X 4\" PLATE", "A\"\"B"};
  table::WorkArea& parts = session.createCursor("parts", fields);
  for (const std::string& n : numbers)
    parts.append({{"PART_NUM", Value::text(n)}, {"LENGTH", Value::number(12.5)}, {"OPTION", Value::text("B")}});
  ASSERT_EQ(exporttocomm(h, "PARTIN", parts, "DXF", true), 0);
  table::WorkArea& back = session.createCursor("back", fields);
  std::string target = dir() + "PARTIN.DEL";
  ASSERT_EQ(del2tabl(program, back, target, true, true), kRead);
  std::vector<std::string> read_back;
  for (back.goTop(); !back.eof(); back.skip()) {
    read_back.push_back(text::trim(back.field("PART_NUM").asText()));
    // The checks on LENGTH and OPTION catch a part number that was split at its comma, which would
    // push the later columns along.
    EXPECT_EQ(back.field("LENGTH").asNumber(), 12.5);
    EXPECT_EQ(back.field("OPTION").asText(), "B");
  }
  EXPECT_EQ(read_back, numbers);
}

// Links planted under the buffer's name or the import file's: nothing outside is written.
TEST_F(HandOverTest, ALinkUnderTheBufferIsReplacedAndOneUnderTheTargetRefused) {
  test_support::TempDir outside{"vy-outside"};
  const std::string secret = outside.path() + "/secret";
  std::ofstream(secret, std::ios::binary) << "SECRET1\n";
  // The first link lies where the buffer is written. The run succeeds because the link gives way
  // to a new file, which then becomes the target.
  fs::create_symlink(secret, dir() + "orderin.buf");
  EXPECT_EQ(exporttocomm(h, "ORDERIN", orders({"100"}), "DXF", true), 0);
  EXPECT_EQ(read("ORDERIN.DEL"), row("100"));
  fs::remove(dir() + "ORDERIN.DEL");
  fs::create_symlink(secret, dir() + "ORDERIN.DEL");
  session.closeAll();
  // A link in the target's place is refused, not followed or replaced, and the error block names
  // the target.
  EXPECT_EQ(exporttocomm(h, "ORDERIN", orders({"101"}), "DXF", true), nolink::kLink);
  EXPECT_TRUE(fs::is_symlink(dir() + "ORDERIN.DEL"));
  std::ifstream in(secret, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "SECRET1\n");
  EXPECT_NE(read("Error.txt").find("to file: " + dir() + "ORDERIN.DEL\r\n"), std::string::npos);
}

// A file a user chose goes as its bytes stand: the order import reads it as it reads a file
// dropped into the folder (an old layout, a line it will refuse, all as they were).
TEST_F(HandOverTest, AChosenFileBecomesTheImportFileByteForByte) {
  // An old short layout, a broken line and a last line with no ending: a pass through the table
  // layout would change each of them.
  const std::string chosen = "\"200\",\"\",,3\r\n\"201\",broken line\r\n\"202\"";
  write("mine.csv", chosen);
  auto marker = frame::create_held(dir(), "VYCOMM.RUN");
  EXPECT_EQ(handfiletocomm(h, "ORDERIN", dir() + "mine.csv"), 0);
  // The one addition is the missing line end, so that rows appended later start on a line of their
  // own.
  EXPECT_EQ(read("ORDERIN.DEL"), chosen + "\r\n");
  EXPECT_EQ(read("mine.csv"), chosen);  // the user's file stays
  EXPECT_FALSE(fs::exists(dir() + "orderin.buf"));
  EXPECT_EQ(traffic, (std::vector<std::string>{"THISFORM.exit_tmrStatus('SHOP1 # ann')",
                                               "THISFORM.start_tmrStatus('SHOP1 # ann') (target)"}));
  EXPECT_TRUE(prompt.asked.empty());
}

struct FileAnswerCase {
  int button;  // 1 Append, 2 Replace, 3 Cancel, 0 the box closed by itself
  int result;
  std::string expected;
};

TEST_F(HandOverTest, AChosenFileIsAppendedToTheWaitingOneReplacesItOrLeavesIt) {
  // Appending has to end this line first. Without the added \r\n, the new order would run on from
  // "OLD",1 and spoil both rows.
  const std::string waiting = "\"OLD\",1";  // its last line unended
  const FileAnswerCase cases[] = {{1, 0, waiting + "\r\n" + row("100")},
                                  {2, 0, row("100")},
                                  {3, kCancelled, waiting},
                                  {0, kCancelled, waiting}};
  write("mine.del", row("100"));
  for (const FileAnswerCase& c : cases) {
    SCOPED_TRACE(c.button);
    write("ORDERIN.DEL", waiting);
    prompt = frame::ScriptedPrompt({c.button});
    EXPECT_EQ(handfiletocomm(h, "ORDERIN", dir() + "mine.del"), c.result);
    EXPECT_EQ(read("ORDERIN.DEL"), c.expected);
    ASSERT_EQ(prompt.asked.size(), 1u);
    EXPECT_EQ(prompt.asked[0].number(), 12105);
    EXPECT_FALSE(fs::exists(dir() + "orderin.buf"));
  }
  EXPECT_FALSE(fs::exists(dir() + "Error.txt"));  // keeping the waiting file is no error
}

TEST_F(HandOverTest, AFileThatCannotBeReadHandsOverNothing) {
  EXPECT_EQ(handfiletocomm(h, "ORDERIN", dir() + "missing.del"), kUnreadable);
  EXPECT_FALSE(fs::exists(dir() + "ORDERIN.DEL"));
  EXPECT_FALSE(fs::exists(dir() + "orderin.buf"));
  EXPECT_TRUE(traffic.empty());
}

TEST_F(HandOverTest, AnotherKindDoesNothing) {
  EXPECT_EQ(exporttocomm(h, "BUNDLEIN", orders({"100"}), "VyLink", false), 0);
  EXPECT_FALSE(fs::exists(dir() + "BUNDLEIN.DEL"));
}

}  // namespace
}  // namespace vy::imports
