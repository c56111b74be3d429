/*
 * Checks reading, writing and listing of ini files, using real files in a temporary folder. A
 * typical test puts exact bytes on disk, calls the functions on `path_` and compares the whole
 * file afterwards, so a change to a comment, a line end or another section shows. Lookups ignore
 * case and take the first match, and a write must find the same line that a read would. Later
 * tests cover refused names, failed syncs and several processes writing at once.
 */
#include "platform/ini/ini.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include "support/failingsync.h"
#include "support/tempdir.h"

namespace vy::ini {
namespace {

namespace fs = std::filesystem;

class IniFile : public ::testing::Test {
 protected:

  // The stream is a temporary that closes at the end of the statement, so the bytes are in the
  // file before the next call reads it.
  void put(const std::string& text, const std::string& name = "vywin.ini") {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
  }
  std::string contents(const std::string& name = "vywin.ini") {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  test_support::TempDir tmp_{"vy-ini"};
  // Members are initialised in the order of declaration: `dir_` needs `tmp_`, and `path_` needs
  // `dir_`.
  std::string dir_ = tmp_.path(), path_ = dir_ + "/vywin.ini";
};

TEST_F(IniFile, ReadsWithoutRegardToCaseTrimmedAndUnquoted) {
  // The '#' belongs to the value and starts no comment, the blank before the line end is dropped,
  // and "Empty=" gives an empty text where a missing key gives nullopt.
  put("[User]\r\nMaster = ST1 # JOE \r\n[Length_Units]\r\nunittype=\"FFI\"\r\nEmpty=\r\n");
  struct Case {
    const char* section;
    const char* key;
    std::optional<std::string> want;
  } cases[] = {
      {"user", "MASTER", "ST1 # JOE"}, {"LENGTH_UNITS", "UnitType", "FFI"},
      {"Length_Units", "Empty", ""},   {"Length_Units", "Missing", std::nullopt},
      {"Nowhere", "Master", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read(path_, c.section, c.key), c.want) << c.key;
}

TEST_F(IniFile, FirstMatchingSectionAndKeyWin) {
  put("[A]\nk=1\nk=2\n[a]\nk=3\n");
  // Neither the repeated key (2) nor the repeated section (3) is reached.
  EXPECT_EQ(read(path_, "A", "K"), "1");
}

TEST_F(IniFile, MissingFileReadsAsEmpty) {
  EXPECT_EQ(read(path_, "A", "k"), std::nullopt);
  EXPECT_TRUE(sectionNames(path_).empty());
  // A missing file counts as readable, unlike a folder in its place, because a write may create
  // it.
  EXPECT_TRUE(readable(path_));
}

TEST_F(IniFile, WriteKeepsCommentsOrderAndOtherSections) {
  const std::string before =
      "; plant settings\r\n"
      "[VyComm]\r\n"
      "Started=T\r\n"
      "this line does not parse\r\n"
      "\r\n"
      "; units follow\r\n"
      "[Length_Units]\r\n"
      "Length_Units=I\r\n";
  put(before);
  ASSERT_TRUE(write(path_, "vycomm", "started", "F"));
  // A new key goes after the last line of its section that parses as a key, so it lands before the
  // unparsed line and the blank line, not at the section's end.
  ASSERT_TRUE(write(path_, "VyComm", "Show Stats", "TRUE"));
  ASSERT_TRUE(write(path_, "New", "Key", "v"));
  EXPECT_EQ(contents(),
            "; plant settings\r\n"
            "[VyComm]\r\n"
            "started=F\r\n"
            "Show Stats=TRUE\r\n"
            "this line does not parse\r\n"
            "\r\n"
            "; units follow\r\n"
            "[Length_Units]\r\n"
            "Length_Units=I\r\n"
            "[New]\r\n"
            "Key=v\r\n");
}

TEST_F(IniFile, KeepsUnixLineEndsAndAMissingFinalNewline) {
  put("[A]\nx=1");
  ASSERT_TRUE(write(path_, "A", "y", "2"));
  // The old last line first gets the line end used by the file, "\n"; otherwise the new key would
  // be joined to it as "x=1y=2".
  EXPECT_EQ(contents(), "[A]\nx=1\ny=2\n");
}

// Each line keeps its own line end, even a stray carriage return, so a write changes only its
// own line and a repeated write changes nothing.
TEST_F(IniFile, OtherLinesKeepTheirBytes) {
  put("a=1\r\r\n[A]\nx=1\r");
  ASSERT_TRUE(write(path_, "A", "y", "2"));
  const std::string once = contents();
  // "x=1\r" has no newline, so it keeps its stray "\r" and gains the file's "\r\n" before the new
  // line follows.
  EXPECT_EQ(once, "a=1\r\r\n[A]\nx=1\r\r\ny=2\r\n");
  ASSERT_TRUE(write(path_, "A", "y", "2"));
  EXPECT_EQ(contents(), once);
  // Writing x itself replaces its whole line, so its stray "\r" goes, while the first line still
  // keeps both of its own.
  ASSERT_TRUE(write(path_, "A", "x", "3"));
  EXPECT_EQ(contents(), "a=1\r\r\n[A]\nx=3\r\ny=2\r\n");
}

TEST_F(IniFile, NewFileIsCreated) {
  ASSERT_TRUE(write(path_, "VyCommon", "Language", "ENGLISH"));
  EXPECT_EQ(read(path_, "vycommon", "language"), "ENGLISH");
}

TEST_F(IniFile, FileNameResolvesWithoutRegardToCase) {
  put("[A]\r\nx=1\r\n", "VYWIN.INI");
  EXPECT_EQ(read(path_, "A", "x"), "1");
  ASSERT_TRUE(write(path_, "A", "x", "2"));
  EXPECT_EQ(contents("VYWIN.INI"), "[A]\r\nx=2\r\n");
  // The write went to the existing file under its own spelling and made no second file beside it.
  EXPECT_FALSE(fs::exists(dir_ + "/vywin.ini"));
}

TEST_F(IniFile, RefusesTextsThatWouldBreakTheFile) {
  put("[A]\nx=1\n");
  // A newline in a value would start a new line, ']' would end the header early, '=' would split
  // the key, and a leading '[' would look like a header. Blanks at either end of a name are
  // trimmed on reading, so such a name would never be matched again.
  struct Case {
    const char *section, *key, *value;
  } cases[] = {{"A", "x", "1\n[Evil]\ny=2"}, {"A", "x\r", "1"},    {"A]", "x", "1"},
               {"A", "x=y", "1"},            {"A", "[x", "1"},     {"A", " x", "1"},
               {" A", "x", "2"},             {"A ", "x", "2"},     {"B\t", "x", "2"}};
  for (const Case& c : cases) EXPECT_FALSE(write(path_, c.section, c.key, c.value)) << c.key;
  EXPECT_FALSE(addSection(path_, " B"));
  EXPECT_EQ(contents(), "[A]\nx=1\n");
}

// A section written once is the one found again: a second write changes its line in place.
TEST_F(IniFile, WritingTwiceKeepsOneSection) {
  put("[ A ]\nx=1\n");
  ASSERT_TRUE(write(path_, "A", "x", "2"));
  ASSERT_TRUE(write(path_, "A", "x", "2"));
  // The header matches "A" with its inner blanks ignored, yet its own bytes stay as they were.
  EXPECT_EQ(contents(), "[ A ]\nx=2\n");
  EXPECT_EQ(read(path_, "A", "x"), "2");
}

TEST_F(IniFile, UnreadableFileIsNeverReplaced) {
  // A folder in the file's place cannot be read as a file.
  fs::create_directory(path_);
  EXPECT_FALSE(readable(path_));
  EXPECT_FALSE(write(path_, "A", "x", "1"));
  EXPECT_TRUE(fs::is_directory(path_));
}

// A write that cannot reach the disk (a sync that fails, as a network folder tells of a full
// disk or a quota) keeps the old file, and errno says why, as it does for a refused name.
TEST_F(IniFile, AFailedWriteKeepsTheFileAndErrnoSaysWhy) {
  put("[User]\r\nMaster=A\r\n");
  for (const int error : {ENOSPC, EDQUOT, EIO}) {
    // The failure lasts only for this pass of the loop, so each error number is tried alone.
    test_support::FailingSync failing(error);
    // errno is cleared first, so a value left from an earlier call cannot satisfy the check.
    errno = 0;
    EXPECT_FALSE(write(path_, "User", "Master", "B"));
    EXPECT_EQ(errno, error);
  }
  EXPECT_EQ(contents(), "[User]\r\nMaster=A\r\n");
  errno = 0;
  EXPECT_FALSE(write(path_, "User", "Ma=ster", "B"));
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(IniFile, WritesLeaveNoTemporaryFilesAndKeepTheMode) {
  put("[A]\nx=1\n");
  ::chmod(path_.c_str(), 0640);
  ASSERT_TRUE(write(path_, "A", "x", "2"));
  // Counts names that go on after "vywin.ini."; the file itself has no such trailing dot and is
  // not counted.
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir_))
    if (e.path().filename().string().find("vywin.ini.") == 0) ++files;
  EXPECT_EQ(files, 0);
  struct stat st;
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(IniFile, ConcurrentWritersFromSeveralProcessesLoseNothing) {
  constexpr int kProcs = 4, kKeys = 25;
  pid_t pids[kProcs];
  for (int p = 0; p < kProcs; ++p) {
    pids[p] = ::fork();
    ASSERT_GE(pids[p], 0);
    // The child leaves through _exit and never returns into the test, where the fixture would
    // remove the folder its siblings still use.
    if (pids[p] == 0) {
      bool ok = true;
      // The write stands before `&& ok`, so it is still called after an earlier one has failed,
      // and one failure is enough for exit status 1.
      for (int k = 0; k < kKeys; ++k)
        ok = write(path_, "S", "p" + std::to_string(p) + "k" + std::to_string(k), "v") && ok;
      ::_exit(ok ? 0 : 1);
    }
  }
  for (pid_t pid : pids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // The keys differ in process and number, so 4 * 25 = 100 lines must be there; a writer working
  // from an old copy would drop some.
  EXPECT_EQ(sectionLines(path_, "s").size(), size_t{kProcs * kKeys});
}

TEST_F(IniFile, ListsSectionsAndTheirLines) {
  put("[One]\na = 1\n; note\nb=\"2\"\n[Two]\n[Three]\nc=3\n");
  EXPECT_EQ(sectionNames(path_), (std::vector<std::string>{"One", "Two", "Three"}));
  // Lines come back as key=value without the blanks around '=' and without quotes, and the comment
  // line is left out.
  EXPECT_EQ(sectionLines(path_, "one"), (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_TRUE(sectionLines(path_, "Two").empty());
  ASSERT_TRUE(addSection(path_, "Four"));
  // Adding a section that exists under another case succeeds and changes nothing, so four names
  // remain.
  ASSERT_TRUE(addSection(path_, "four"));
  EXPECT_EQ(sectionNames(path_).size(), 4u);
}

}  // namespace
}  // namespace vy::ini
