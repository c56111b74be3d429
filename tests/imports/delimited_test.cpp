// The delimited reader and writer on real files: the column rules, the first-line codes and
// what becomes of the file, the writer's bytes, and renames that never replace.
#include "imports/delimited.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>

#include "frame/program.h"
#include "imports/importfiles.h"
#include "platform/clock/clock.h"
#include "platform/nolink/nolink.h"
#include "platform/text/text.h"
#include "settings/datadict.h"
#include "support/tempdir.h"

namespace vy::imports {
namespace {

namespace fs = std::filesystem;

// The result of read_file is dropped, so a failed read shows up only as a mismatch in the caller's
// comparison.
std::string slurp(const std::string& path) {
  std::string s;
  read_file(path, s);
  return s;
}

// Binary mode keeps every \r\n and \n as given, which the byte comparisons need; a file of that
// name is overwritten.
void spit(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The types string holds one letter per table field, and columns may come out shorter than it when
// the line ends early.
struct ColumnCase {
  const char* line;
  const char* types;
  std::vector<std::string> columns;
};

// The splitter works from the field types as well as the text. In "PANEL 5"",A",1 the doubled
// quote stands for one quote and the comma after it is still data, so the first column runs on to
// the quote before ,1 and gives PANEL 5",A.
TEST(Columns, FollowTheFileRules) {
  const ColumnCase cases[] = {
      {R"("100","M1",3,12.5)", "CCNN", {"100", "M1", "3", "12.5"}},
      {R"("a, b","c")", "CC", {"a, b", "c"}},            // a comma and blank inside quotes
      {R"('x',"y")", "CC", {"x", "y"}},                   // single quotes
      {R"(",lead","z")", "CC", {",lead", "z"}},           // a value that begins with a comma
      {R"("last col")", "C", {"last col"}},               // closing quote dropped at the end
      {R"("abc)", "C", {"ab"}},                           // the line's last character goes
      {R"("a",")", "CC", {"a", ""}},                      // a lone opening quote at the end
      {R"(bare,text)", "CC", {"bare", "text"}},           // unquoted text
      {R"(" keep ",x)", "CC", {" keep ", "x"}},           // nothing trimmed
      {R"("a",1)", "CCNN", {"a", "1"}},                   // fewer columns than fields
      {R"("a",,)", "CNN", {"a", "", ""}},                 // empty columns
      {R"(5,"q")", "NC", {"5", "q"}},                     // quotes only matter for text
      {R"("03/05/2026",T)", "DL", {"03/05/2026", "T"}},
      {R"("PANEL 5"",A",1)", "CN", {"PANEL 5\",A", "1"}},         // a doubled quote before a comma
      {R"("TRIM 12""","3"" X 4""")", "CC", {"TRIM 12\"", "3\" X 4\""}},
      {R"("ACME "West"","T9")", "CC", {"ACME \"West\"", "T9"}},  // lone quotes, as other programs write
      {R"("TRIM 12"",5)", "CN", {"TRIM 12\"", "5"}},
      {R"('it''s',x)", "CC", {"it''s", "x"}},                    // single quotes are never paired
  };
  for (const ColumnCase& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(split_columns(c.line, c.types), c.columns);
  }
}

// The 5003 x's come back as a piece of 5000 and one of 3, which makes five lines in all; the
// newline at the end of the text adds no empty sixth one.
TEST(Lines, AcceptLfAndCrLfAndSplitLongLines) {
  const std::string text = "one\r\ntwo\nthree\r\n" + std::string(5003, 'x') + "\n";
  // The views point into text, so it has to outlive them.
  const std::vector<std::string_view> lines = split_lines(text);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "one");
  EXPECT_EQ(lines[1], "two");
  EXPECT_EQ(lines[2], "three");
  EXPECT_EQ(lines[3].size(), 5000u);
  EXPECT_EQ(lines[4], "xxx");
}

// Quotes, two commas in a row or a units= line are each enough to pass, while single commas
// between bare values are not. The XML check accepts blanks around the equals sign but not a
// declaration that also names an encoding.
TEST(FirstLine, PassesOnlyWithDelimiters) {
  EXPECT_TRUE(first_line_passes(R"("100","M1")"));
  EXPECT_TRUE(first_line_passes("'a','b'"));
  EXPECT_TRUE(first_line_passes("100,,3"));
  EXPECT_TRUE(first_line_passes("units=25.4"));
  EXPECT_FALSE(first_line_passes("100,M1,P1,1,2"));
  EXPECT_TRUE(is_xml_declaration(R"(<?xml version = "1.0" ?>)"));
  EXPECT_FALSE(is_xml_declaration(R"(<?xml version="1.0" encoding="UTF-8"?>)"));
}

// Gives each test its own data folder, temporary folder, fixed clock and table session, so that
// file names, log times and leftovers can be checked exactly.
class Reader : public ::testing::Test {
 protected:
  Reader() {
    program.datadir = tmp.path() + "/";
    program.clock = &clock;
    // Eight hours in milliseconds, 28,800,000, set the clock to 08:00:00 on 03/10/2026, the stamp
    // the log test looks for.
    clock.set({Date::fromYmd(2026, 3, 10).jd, 8 * 3'600'000});
    // The environment belongs to the whole process, so the old value is kept for the destructor to
    // put back.
    if (const char* t = ::getenv("TMPDIR")) old_tmpdir = t;
    ::setenv("TMPDIR", (tmp.path() + "/tmp").c_str(), 1);
    fs::create_directories(tmp.path() + "/tmp");
  }
  ~Reader() override {
    // An empty old_tmpdir means there was nothing to restore; a TMPDIR that had been set to an
    // empty string therefore ends up unset.
    if (old_tmpdir.empty())
      ::unsetenv("TMPDIR");
    else
      ::setenv("TMPDIR", old_tmpdir.c_str(), 1);
  }
  // Columns are matched to these fields by position, so the lines in the tests follow this order.
  // The widths matter too: six characters for NAME and three digits for QTY are what the cutting
  // and overflow checks rely on.
  table::WorkArea& work() {
    return session.createCursor("work", {{"NAME", 'C', 6}, {"QTY", 'N', 3}, {"LEN", 'N', 6, 2}, {"OK", 'L', 1},
                                         {"DAY", 'D', 8}});
  }
  std::string file(const std::string& name) const { return tmp.path() + "/" + name; }
  // The files of the folder, by name.
  std::vector<std::string> names() const {
    std::vector<std::string> n;
    // The tmp subfolder is skipped because it is not a regular file, and the sort is needed
    // because a directory iterator gives no fixed order.
    for (const auto& e : fs::directory_iterator(tmp.path()))
      if (e.is_regular_file()) n.push_back(e.path().filename().string());
    std::sort(n.begin(), n.end());
    return n;
  }

  // Declared first and so destroyed last, after the session whose tables may still be using files
  // in it.
  test_support::TempDir tmp{"vy-delim"};
  std::string old_tmpdir;
  frame::Program program;
  FakeClock clock;
  table::Session session;
};

TEST_F(Reader, ReadsEveryLineIntoTheTable) {
  // The empty line and the line of blanks add no record, so four lines give two rows. The second
  // row leaves its number and date columns empty, which are read as 0 and as an empty date.
  spit(file("OrderIn.Del"), "\"widget-long\",3,12.5,T,03/05/26\r\n\r\n   \n'b',,,F,\n");
  table::WorkArea& w = work();
  std::string name = file("OrderIn.Del");
  // The call changes name to the temporary name the file was read under, so the checks below
  // follow the file through that variable.
  EXPECT_EQ(del2tabl(program, w, name, true, false), kRead);
  EXPECT_TRUE(std::regex_match(name, std::regex(".*/O[0-9]{7}\\.tmp"))) << name;
  EXPECT_TRUE(fs::exists(name));  // kept for the caller
  ASSERT_EQ(w.recordCount(), 2u);
  w.goTop();
  EXPECT_EQ(w.field("NAME").asText(), "widget");  // cut to the field's width
  EXPECT_EQ(w.field("QTY").asNumber(), 3);
  EXPECT_EQ(w.field("LEN").asNumber(), 12.5);
  EXPECT_TRUE(w.field("OK").asLogical());
  EXPECT_EQ(w.field("DAY").asDate(), Date::fromYmd(2026, 3, 5));
  w.skip();
  EXPECT_EQ(w.field("NAME").asText(), "b     ");
  EXPECT_EQ(w.field("QTY").asNumber(), 0);
  EXPECT_TRUE(w.field("DAY").asDate().empty());
}

struct FirstLineCase {
  const char* text;
  int code;
  bool kept_under_temp_name;
};

// The code depends on the first line alone, and the file leaves its drop name in every case, even
// when nothing could be read from it.
TEST_F(Reader, FirstLineCodesAndWhatBecomesOfTheFile) {
  const FirstLineCase cases[] = {
      {"\"a\",1\r\n", kRead, true},
      {"UNITS=25.4\r\n\"a\",1\r\n", kRead, true},
      {"a,1,2\r\n", kNoDelimiters, true},
      {"\r\n\"a\",1\r\n", kEmptyFirstLine, true},  // the data below the blank line is not lost
      {"", kEmptyFirstLine, true},
      {"<?xml version=\"1.0\"?>\r\n<ORDERS>\r\n", kXmlFile, false},
  };
  for (const FirstLineCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Each case creates the work cursor afresh and starts in a folder emptied of files, so a
    // leftover from the case before cannot satisfy a check. The loop removes files while going
    // through a list made beforehand, not a live directory iterator.
    session.closeAll();
    for (const std::string& n : names()) fs::remove(file(n));
    spit(file("ORDERIN.DEL"), c.text);
    std::string name = file("ORDERIN.DEL");
    EXPECT_EQ(del2tabl(program, work(), name, true, false), c.code);
    EXPECT_FALSE(fs::exists(file("ORDERIN.DEL")));
    // ORDERIN.DEL is already known to be gone here, so a file existing under name shows that name
    // was changed to the temporary one.
    EXPECT_EQ(fs::exists(name), c.kept_under_temp_name);
    if (c.kept_under_temp_name) {
      EXPECT_EQ(slurp(name), c.text);
    }
  }
  // The XML file went to the private temporary folder.
  bool xml = false;
  // The search goes through subfolders as well, so it does not depend on how deep below TMPDIR the
  // private folder lies.
  for (const auto& e : fs::recursive_directory_iterator(tmp.path() + "/tmp"))
    xml |= std::regex_match(e.path().filename().string(), std::regex("X[0-9]{7}\\.XML"));
  EXPECT_TRUE(xml);
}

TEST_F(Reader, MissingDelimitersAreLoggedWithBothNames) {
  spit(file("OrderIn.Del"), "a,1\r\n");
  std::string name = file("OrderIn.Del");
  ASSERT_EQ(del2tabl(program, work(), name, true, false), kNoDelimiters);
  const std::string log = slurp(file("Error.txt"));
  EXPECT_NE(log.find("Date of import error = 03/10/2026 at 08:00:00\r\n"), std::string::npos) << log;
  // The name the user gave the file first, then the temporary one it was read under.
  EXPECT_NE(log.find("Import file " + file("OrderIn.Del") + " (taken as " + std::filesystem::path(name).filename().string() +
                     ") is missing field delimiters.\r\n"
                     "--------------------\r\n \r\n"),
            std::string::npos)
      << log;
}

// QTY holds three digits, so 1234 on the third line ends the read with its own code. The rows a
// and b stay, the fourth line is not stored although its number would fit, and the file remains
// for the caller.
TEST_F(Reader, ANumberTooLargeStopsTheReadKeepingTheRowsBefore) {
  spit(file("in.del"), "\"a\",1\r\n\"b\",2\r\n\"c\",1234\r\n\"d\",4\r\n");
  table::WorkArea& w = work();
  std::string name = file("in.del");
  EXPECT_EQ(del2tabl(program, w, name, true, false), kNumberTooLarge);
  EXPECT_EQ(w.recordCount(), 2u);
  EXPECT_TRUE(fs::exists(name));
}

// A long file read a few lines a step (each step past its deadline) gives what one read gives:
// the same rows, the same refused lines, and the file removed only once it is done.
TEST_F(Reader, ReadInStepsGivesWhatOneReadGives) {
  std::string text;
  for (int n = 1; n <= 300; ++n)
    text += n == 150 ? "\"bad\",1,1,T,31/31/26\r\n" : n == 250 ? "\"wide\",1234\r\n" : "\"r" + std::to_string(n) + "\"," + std::to_string(n % 900) + "\r\n";
  // Each row is turned back into a delimited line, so one comparison of strings covers every field
  // and the order of the rows.
  const auto rows = [](table::WorkArea& w) {
    std::vector<std::string> out;
    for (w.goTop(); !w.eof(); w.skip()) out.push_back(delimited_line(w));
    return out;
  };
  const auto lines = [](const LineCheck& c) {
    std::vector<size_t> out;
    for (const BadLine& b : c.refused) out.push_back(b.line);
    return out;
  };
  spit(file("once.del"), text);
  table::WorkArea& once = session.createCursor("once", {{"NAME", 'C', 6}, {"QTY", 'N', 3}, {"LEN", 'N', 6, 2}, {"OK", 'L', 1}, {"DAY", 'D', 8}});
  std::string name = file("once.del");
  LineCheck once_check;
  ASSERT_EQ(del2tabl(program, once, name, true, true, {}, &once_check), kRead);

  spit(file("steps.del"), text);
  table::WorkArea& steps = work();
  LineCheck steps_check;
  DelRead read(program, steps, file("steps.del"), false, false, {}, &steps_check);
  // The code is already set before the first step, so a caller can tell whether the file is
  // readable before it starts stepping.
  ASSERT_EQ(read.code(), kRead);
  int calls = 1;
  // The deadline has passed by the time step looks at it, so each call does as little as it can
  // before returning false. The count starts at 1 to include the last call, the one that returns
  // true.
  while (!read.step(steps, std::chrono::steady_clock::now())) {
    EXPECT_TRUE(fs::exists(read.file()));
    ++calls;
  }
  EXPECT_GT(calls, 3);
  EXPECT_EQ(read.code(), kRead);
  EXPECT_FALSE(fs::exists(read.file()));
  EXPECT_EQ(rows(steps), rows(once));
  EXPECT_EQ(steps.recordCount(), 298u);
  EXPECT_EQ(lines(steps_check), (std::vector<size_t>{150, 250}));
  EXPECT_EQ(lines(steps_check), lines(once_check));
}

// The two failures are told apart: del2tabl answers a missing file with a code, while RenameFile
// returns an empty name and writes the reason to the log.
TEST_F(Reader, MissingFileAndMissingFolder) {
  std::string name = file("none.del");
  EXPECT_EQ(del2tabl(program, work(), name, true, false), kNoFile);
  EXPECT_EQ(RenameFile(program, tmp.path() + "/nofolder/x.del"), "");
  const std::string log = slurp(file("Error.txt"));
  EXPECT_NE(log.find("Unable to rename import file " + tmp.path() + "/nofolder/x.del to temporary name "),
            std::string::npos);
  EXPECT_NE(log.find("\r\nError number = 9999\r\nError message = \r\n"), std::string::npos) << log;
}

TEST_F(Reader, ARenameNeverReplacesAFile) {
  spit(file("a"), "new");
  spit(file("b"), "old");
  // The result is an errno value, with 0 for success. On EEXIST both files must keep their
  // contents, so a caller can try another name without losing either.
  EXPECT_EQ(rename_noreplace(file("a"), file("b")), EEXIST);
  EXPECT_EQ(slurp(file("a")), "new");
  EXPECT_EQ(slurp(file("b")), "old");
  EXPECT_EQ(rename_noreplace(file("a"), file("c")), 0);
  EXPECT_EQ(slurp(file("c")), "new");
}

TEST_F(Reader, AnUnreadableFileGivesThreeAndIsLogged) {
  // Permission bits do not stop root, so the chmod below would have no effect and the open would
  // succeed.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  spit(file("in.del"), "\"a\",1\r\n");
  std::string name = file("in.del");
  ::chmod(name.c_str(), 0);
  EXPECT_EQ(del2tabl(program, work(), name, true, false), kCannotOpen);
  EXPECT_NE(slurp(file("Error.txt")).find("Unable to open import file " + name), std::string::npos);
}

// Text is trimmed on both sides and stays quoted even when empty, while a zero and an empty date
// are written as nothing between the commas. The first row thus becomes "abc",,2.50,T, with LEN
// padded to its two decimals.
TEST_F(Reader, CopyToDelimitedWritesTheExactBytes) {
  table::WorkArea& w = session.createCursor(
      "out", {{"NAME", 'C', 10}, {"ZERO", 'N', 5}, {"LEN", 'N', 6, 2}, {"OK", 'L', 1}, {"DAY", 'D', 8}});
  w.append({{"NAME", Value::text("  abc   ")}, {"ZERO", Value::number(0)}, {"LEN", Value::number(2.5)},
            {"OK", Value::logical(true)}, {"DAY", Value::date({})}});
  w.append({{"NAME", Value::text("")}, {"ZERO", Value::number(7)}, {"LEN", Value::number(-1)},
            {"OK", Value::logical(false)}, {"DAY", Value::date(Date::fromYmd(2026, 3, 5))}});
  w.append({{"NAME", Value::text("gone")}});
  // The append leaves the new record current, so this marks "gone" as deleted, and the expected
  // bytes show that the writer leaves it out.
  w.deleteRecord();
  ASSERT_EQ(copy2del(w, file("out.del")), 0);
  EXPECT_EQ(slurp(file("out.del")), "\"abc\",,2.50,T,\r\n\"\",7,-1.00,F,03/05/2026\r\n");
  // What the writer wrote, the reader reads back.
  table::WorkArea& back = session.createCursor(
      "back", {{"NAME", 'C', 10}, {"ZERO", 'N', 5}, {"LEN", 'N', 6, 2}, {"OK", 'L', 1}, {"DAY", 'D', 8}});
  std::string name = file("out.del");
  ASSERT_EQ(del2tabl(program, back, name, true, true), kRead);
  back.goBottom();
  EXPECT_EQ(back.field("LEN").asNumber(), -1);
  EXPECT_EQ(back.field("DAY").asDate(), Date::fromYmd(2026, 3, 5));
}

// Drop files, the retry file read back and the error folder as someone else may have planted
// them: links to what lies outside.
TEST_F(Reader, LinksAmongTheDropFilesAreRefusedAndLeftWhereTheyAre) {
  test_support::TempDir outside{"vy-outside"};
  const std::string secret = outside.path() + "/orders";
  spit(secret, "\"SECRET1\",1,2.5,T,\r\n");
  std::vector<std::string> told;
  // Collects the path of each link met, in order, for the comparison at the end of the test.
  nolink::watch([&](const std::string& path, nolink::Met) { told.push_back(path); });
  fs::create_symlink(secret, file("OrderIn.Del"));
  fs::create_hard_link(secret, file("Ord2.del"));
  spit(file("Ord3.del"), "\"mine\",1,,,\r\n");
  EXPECT_EQ(matching_files(tmp.path() + "/ord*.del", program.datadir), std::vector<std::string>{file("Ord3.del")});
  std::string linked = file("OrderIn.Del");
  EXPECT_EQ(del2tabl(program, work(), linked, true, true), kCannotOpen);  // read as given: refused too
  // The error folder's name now leads outside, so a move that followed it would take Ord3.del out
  // of the data folder. The move has to fail with an empty name instead.
  fs::create_directory_symlink(outside.path(), file("ImportErrors"));
  EXPECT_EQ(move_to_error_folder(file("Ord3.del"), "Ord3.del", clock.now()), "");
  // The callback holds a reference to the local told, so it must be taken off before the test
  // returns.
  nolink::watch({});
  EXPECT_EQ(slurp(file("Ord3.del")), "\"mine\",1,,,\r\n");  // stays where it was
  EXPECT_TRUE(fs::is_symlink(file("OrderIn.Del")));
  std::ifstream in(secret, std::ios::binary);  // a hard link shares it: read it plainly
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "\"SECRET1\",1,2.5,T,\r\n");
  // Still a single entry outside: nothing was moved or written there through the folder link.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator()), 1);
  // OrderIn.Del appears twice because it was met once while matching names and again when del2tabl
  // was given it directly.
  EXPECT_EQ(told, (std::vector<std::string>{file("Ord2.del"), file("OrderIn.Del"), file("OrderIn.Del"), file("ImportErrors")}));
}

// A bare name is looked up in the data folder, while a pattern with a path brings its own. The
// results carry the case found on disk, and ORDERIN.DEL comes before Ord2.del because a capital R
// sorts before a small one.
TEST_F(Reader, NamesMatchWithoutRegardToCase) {
  spit(file("ORDERIN.DEL"), "x");
  spit(file("Ord2.del"), "x");
  spit(file("other.txt"), "x");
  EXPECT_EQ(matching_files("OrderIn.Del", program.datadir), std::vector<std::string>{file("ORDERIN.DEL")});
  EXPECT_EQ(matching_files(tmp.path() + "/ord*.DEL", program.datadir),
            (std::vector<std::string>{file("ORDERIN.DEL"), file("Ord2.del")}));
}

}  // namespace
}  // namespace vy::imports

namespace vy::imports {
namespace {

// The documented columns of the order file are the fields of the built work table.
TEST(ImportFilesText, ListsTheOrderFileColumnsAsTheDictionaryHasThem) {
  std::string doc;
  ASSERT_TRUE(read_file(VY_SOURCE_DIR "/data/importfiles.txt", doc));
  const size_t from = doc.find("## OrderIn.Del");
  ASSERT_NE(from, std::string::npos);
  std::vector<std::string> listed;
  for (std::string_view l : split_lines(std::string_view(doc).substr(from))) {
    // The text starts at the section's own heading, so the loop may stop at a heading only once a
    // column has been listed.
    if (l.rfind("## ", 0) == 0 && !listed.empty()) break;
    // A column line has a digit at index 2 and its name from index 5 up to the next blank. The
    // length test comes first so that neither the index nor the substr goes past the end of a
    // short line.
    if (l.size() > 5 && l[2] >= '0' && l[2] <= '9') {
      std::string name(l.substr(5));
      listed.push_back(name.substr(0, name.find(' ')));
    }
  }
  test_support::TempDir tmp{"vy-doc"};
  fs::copy_file(VY_BINARY_DIR "/data/std_win.dbf", tmp.path() + "/std_win.dbf");
  fs::copy_file(VY_BINARY_DIR "/data/std_win.fpt", tmp.path() + "/std_win.fpt");
  // The table is built from a copy of the dictionary, so the files it makes land in the temporary
  // folder and not in the build tree.
  settings::makeDbfs(tmp.path() + "/std_win.dbf", "IMP_ORD", "", {.dataDir = tmp.path() + "/"});
  table::Session s;
  std::vector<std::string> fields;
  for (const table::FieldDef& f : s.use(tmp.path() + "/imp_ord.dbf").table().fields()) fields.push_back(text::lower(f.name));
  // Comparing the vectors checks the order as well as the names, since columns are matched to
  // fields by position.
  EXPECT_EQ(listed, fields);
}

}  // namespace
}  // namespace vy::imports
