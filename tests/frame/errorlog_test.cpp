/*
 * Checks what goes into Error.txt and what is later cut from it. Blocks for start, stop, errors
 * and error conditions are built as lists of lines from a Program with set values and a given
 * time, so their text can be compared exactly, and ErrorLog appends them to the file. Further
 * tests cover trimming by age and build, appends from two processes at once, the list of other
 * running programs taken from held markers, and the place of the log without a data folder.
 */
#include "frame/errorlog.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "frame/folder.h"
#include "frame/markers.h"
#include "frame/syscomponents.h"
#include "frame/timeutil.h"
#include "frame_fixture.h"

namespace vy::frame {
namespace {

// Builds a DateTime from a day number and the milliseconds since midnight: 14:07:09 is 50829
// seconds, so 50829000.
DateTime at(int y, int m, int d, int hh, int mm, int ss) {
  return {Date::fromYmd(y, m, d).jd, ((hh * 60 + mm) * 60 + ss) * 1000};
}

// Customer version and variant are left unset, which the blocks print as Standard and as nothing.
// Group 0 is labelled CORVANE-COMM and group 3 CORVANE-COMM#3.
Program program(const std::string& group) {
  Program p;
  p.mstdver = "4.2.015";
  p.mstddate = "01/02/2024 10:11:12";
  p.identity = "ST1 # joe";
  p.commgroup = group;
  return p;
}

// Ends each line with CR LF as the log file does, so a block can be compared as one string.
std::string joined(const Lines& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  return s;
}

TEST(ErrorLog, StartAndStopBlocksOfGroupZeroAndThree) {
  testing::TempFolder t;
  ErrorLog log(t.dir());
  const DateTime now = at(2024, 3, 5, 14, 7, 9);
  ASSERT_TRUE(log.append(start_block(program("0"), now)));
  ASSERT_TRUE(log.append(stop_block(program("3"), now)));
  EXPECT_EQ(t.read("Error.txt"),
            "Starting CORVANE-COMM  03/05/2024 at 14:07:09\r\n"
            "STD Ver 4.2.015, Cust Ver Standard, Var. Ver , EXE Date 01/02/2024 10:11:12\r\n"
            "User ID: ST1 # joe\r\n"
            "--------------------\r\n"
            " \r\n"
            "Stopping CORVANE-COMM#3  03/05/2024 at 14:07:09\r\n"
            "STD Ver 4.2.015, Cust Ver Standard, Var. Ver , EXE Date 01/02/2024 10:11:12\r\n"
            "User ID: ST1 # joe\r\n"
            "--------------------\r\n"
            " \r\n");
}

// The stack is printed innermost first and without the failing routine, which has its own line: of
// the three entries pushed, VYCOMM_PRG and then VYCOMM remain. The table is shown without its
// folder, and the closing line holds two blanks where start and stop blocks have one.
TEST(ErrorLog, ErrorBlockByteForByte) {
  Program p = program("0");
  p.datadir = "/data/";
  p.errcount = 2;
  p.stack.push("VYCOMM");
  p.stack.push("VYCOMM_PRG");
  p.stack.push("VYCOMM.GETPRODREC");
  ErrorReport r;
  r.program_with_error = "VYCOMM.GETPRODREC";
  r.line_number = "12";
  r.error_number = "9";
  r.error_message = "Data type mismatch.";
  r.alias = "POLL";
  r.table_file = "/data/poll.dbf";
  r.order = "MACHINE";
  r.os_name = "Linux";
  r.current_folder = "/data";
  EXPECT_EQ(joined(error_block(p, r, at(2024, 3, 5, 1, 2, 3))),
            "CORVANE-COMM Error\r\n"
            "This Error Occurred on 03/05/2024 at 01:02:03  Error Count: 2\r\n"
            "CORVANE-COMM STD Ver 4.2.015, Cust Ver Standard, Var. Ver , EXE Date 01/02/2024 10:11:12\r\n"
            "User ID: ST1 # joe\r\n"
            "Windows Ver: Linux\r\n"
            "Startup - Current Folder: /data/    /data\r\n"
            "Current Alias - Table: POLL  -  poll.dbf\r\n"
            "Current Order: MACHINE\r\n"
            "Program with error: VYCOMM.GETPRODREC\r\n"
            "Line number: 12\r\n"
            "Error number: 9\r\n"
            "Error message: Data type mismatch.\r\n"
            "Program stack: VYCOMM_PRG\r\n"
            "               VYCOMM\r\n"
            "--------------------\r\n"
            "  \r\n");
}

// Nothing is on the stack and no line number is given, so those two lines are left out altogether,
// while the alias and order lines stay with nothing after the colon.
TEST(ErrorLog, ErrorBlockWithoutTableAndOptionalLines) {
  Program p = program("0");
  ErrorReport r;
  r.program_with_error = "PACKDBF";
  r.error_message = "x";
  r.alias = "";
  const Lines lines = error_block(p, r, at(2024, 1, 1, 0, 0, 0));
  EXPECT_EQ(lines[0], "Unknown System Name Error");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Current Alias - Table: "), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Current Order: "), lines.end());
  for (const auto& l : lines) {
    EXPECT_FALSE(l.starts_with("Line number")) << l;
    EXPECT_FALSE(l.starts_with("Program stack")) << l;
  }
}

// Lines that add to the length of the log but are no start of a program, so a cut cannot fall on
// them.
std::string filler(int lines) {
  std::string s;
  for (int i = 0; i < lines; ++i) s += "line " + std::to_string(i) + "\r\n";
  return s;
}

// The first two lines of a start block. They count as two towards the length, so with filler(48)
// they make 50.
std::string start_line(Date d, const std::string& label, const std::string& version) {
  return "Starting " + label + "  " + dateText(d) + " at 10:00:00\r\nSTD Ver " + version + ", Cust Ver Standard\r\n";
}

// A log of up to 50 lines is left alone. Above that, the start about a month back is the cut point
// if its build is more than 5 below the current 15: build 9 is 6 below and cuts, build 10 does not
// and the search moves on to the start 62 days back. In the fourth row the start 31 days back is
// nearer to a month than the one at 33; its build 14 is too close, so nothing is cut.
TEST(ErrorLog, TrimCases) {
  const Date today = Date::fromYmd(2024, 6, 30);
  const Date d33{today.jd - 33}, d31{today.jd - 31}, d62{today.jd - 62};
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> begins;  // what the kept text starts with
  };
  const std::string old33 = start_line(d33, "CORVANE-COMM", "4.2.009");
  const std::string old62 = start_line(d62, "CORVANE-COMM", "4.2.014");
  const Case cases[] = {
      {"50 lines are kept", old33 + filler(48), std::nullopt},
      {"51 lines cut at 33 days", "head\r\n" + old33 + filler(48), old33},
      {"build 5 below: two-month step", "head\r\n" + old62 + start_line(d33, "CORVANE-COMM", "4.2.010") + filler(48), old62},
      {"nearest day decides", "head\r\n" + start_line(d31, "CORVANE-COMM", "4.2.014") + old33 + filler(48), std::nullopt},
      {"group lines are no cut points", "head\r\n" + start_line(d33, "CORVANE-COMM#2", "4.2.001") + filler(48), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto cut = trim_cut(c.text, today, "4.2.015");
    // Stops here if one side has a value and the other has none, so both can be dereferenced
    // below.
    ASSERT_EQ(cut.has_value(), c.begins.has_value()) << c.name;
    if (cut) {
      EXPECT_TRUE(c.text.substr(*cut).starts_with(*c.begins)) << c.name;
    }
  }
}

// A line longer than 250 characters counts once for each piece: 600 make 250, 250 and 100, so 3.
// The CR LF at the end of the text adds no empty line to the count.
TEST(ErrorLog, LongLinesCountByWrappedPieces) {
  EXPECT_EQ(count_lines_250("a\r\nb\r\n"), 2);
  EXPECT_EQ(count_lines_250(std::string(600, 'x') + "\r\n"), 3);
  EXPECT_EQ(count_lines_250(std::string(200, 'x') + " " + std::string(100, 'y') + "\r\n"), 2);
}

// The file has 63 lines and its start is of build 1, far enough below 15. What stands before that
// start is dropped, and the rest must stay byte for byte.
TEST(ErrorLog, TrimRewritesTheFileUnderItsLock) {
  testing::TempFolder t;
  const Date today = Date::fromYmd(2024, 6, 30);
  const std::string keep = start_line(Date{today.jd - 33}, "CORVANE-COMM", "4.2.001") + filler(60);
  t.write("Error.txt", "old\r\n" + keep);
  EXPECT_EQ(ErrorLog(t.dir()).trim(today, "4.2.015"), ErrorLog::TrimResult::Cut);
  EXPECT_EQ(t.read("Error.txt"), keep);
}

// Two processes append blocks at once: every block arrives whole.
TEST(ErrorLog, ConcurrentAppendsLoseNoLine) {
  testing::TempFolder t;
  constexpr int kBlocks = 300;
  std::vector<pid_t> kids;
  for (char who : {'a', 'b'}) {
    const pid_t pid = ::fork();
    // The child leaves through _exit, so it does not go on to run the remaining tests or the
    // parent's cleanup.
    if (pid == 0) {
      ErrorLog log(t.dir());
      for (int i = 0; i < kBlocks; ++i) {
        Lines block;
        for (int l = 0; l < 5; ++l) block.push_back(std::string(1, who) + std::to_string(i) + ":" + std::to_string(l));
        log.append(block);
      }
      ::_exit(0);
    }
    kids.push_back(pid);
  }
  // Both children must have ended before the file is read, or the count would come out short.
  for (pid_t k : kids) ::waitpid(k, nullptr, 0);
  std::istringstream in(t.read("Error.txt"));
  int lines = 0;
  std::string line, last;
  for (int l = 0; std::getline(in, line); ++lines) {
    // Lines of one block follow each other.
    const std::string tag = line.substr(0, line.find(':'));
    // A block has five lines, so line numbers divisible by 5 start a new one and the other four
    // must carry the tag of the line before, such as a12 from a12:3.
    if (lines % 5) {
      EXPECT_EQ(tag, last);
    }
    last = tag;
    (void)l;
  }
  // Two writers with 300 blocks of 5 lines make 3000.
  EXPECT_EQ(lines, 2 * kBlocks * 5);
}

// The title line follows the program name in the command line: vyoptions gets none, VYLINK.EXE is
// recognised behind a Windows path, and multivy and nesting have titles of their own. The rest of
// the block is the same with and without the title.
TEST(ErrorLog, ConditionBlockHeaderComesFromTheCommandLine) {
  const DateTime now = at(2024, 3, 5, 14, 7, 9);
  Program p = program("0");
  p.mcommandline = "/opt/corvane/vyoptions";
  const std::string body =
      "This Error Condition on 03/05/2024 at 14:07:09\r\n"
      "CORVANE STD Ver 4.2.015, Cust Ver Standard, Var. Ver , EXE Date 01/02/2024 10:11:12\r\n"
      "Error found when checking table headers: \r\n"
      "Current directory: /srv/data\r\n"
      "Table with error: /srv/data/poll.dbf\r\n"
      "Error message: Not a table.\r\n"
      "--------------------\r\n"
      " \r\n";
  EXPECT_EQ(joined(condition_block(p, "/srv/data/poll.dbf", "Not a table.", kHeaderCheck, "/srv/data", now)), body);
  p.mcommandline = "C:\\CORVANE\\VYLINK.EXE";
  EXPECT_EQ(joined(condition_block(p, "/srv/data/poll.dbf", "Not a table.", kHeaderCheck, "/srv/data", now)),
            "CORVANE Error\r\n" + body);
  p.mcommandline = "multivy";
  EXPECT_EQ(condition_block(p, "t", "e", "p", "/", now)[0], "MULTIVY Error");
  p.mcommandline = "nesting";
  EXPECT_EQ(condition_block(p, "t", "e", "p", "/", now)[0], "CORVANE-NESTING Error");

  testing::TempFolder t;
  // notifyerror is given no time or folder, so just the fixed text between them is searched for.
  ASSERT_TRUE(notifyerror(p, ErrorLog(t.dir()), "parts.dbf", "Damaged header", "Checking: "));
  EXPECT_NE(t.read("Error.txt").find("\r\nChecking: \r\nCurrent directory: "), std::string::npos);
}

TEST(ErrorLog, RunningAppsAreTheOtherHeldMarkers) {
  testing::TempFolder t;
  Program p = program("3");
  p.datadir = t.dir();
  const ErrorLog log(t.dir());
  EXPECT_EQ(listrunapps(p, log), 0);  // this program holds no marker: nothing
  EXPECT_FALSE(file_exists(t.dir(), "Error.txt"));

  // The markers count while they are held, so these variables must live until running_apps has
  // read them. VYCOMM3.RUN belongs to group 3, the caller's own, and is left out of the list.
  auto own = create_held(t.dir(), "VYCOMM3.RUN");
  auto group0 = create_held(t.dir(), "VYCOMM.RUN");
  auto link = create_held(t.dir(), "VYLINK.RUN");
  ASSERT_TRUE(own && group0 && link);
  const Lines lines = running_apps(p);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "  ");
  EXPECT_EQ(lines[1], "Other running apps: ");
  // Fixed columns: the label is filled to 74 characters, two blanks follow, and the program name
  // is filled to 199, which gives the 275 checked below.
  EXPECT_EQ(lines[2], std::string("CORVANE-COMM") + std::string(62, ' ') + "  VYCOMM" + std::string(193, ' '));
  EXPECT_EQ(lines[3].substr(0, 86), "CORVANE" + std::string(67, ' ') + "  VYLINK    ");
  EXPECT_EQ(lines[3].size(), 275u);
}

// Registration is not carried out; the call writes a block saying so and returns 1.
TEST(ErrorLog, SkippedComponentWorkIsLogged) {
  testing::TempFolder t;
  const ErrorLog log(t.dir());
  EXPECT_EQ(check4regprog(log, "mscomctl.ocx", at(2024, 3, 5, 1, 2, 3)), 1);
  const std::string text = t.read("Error.txt");
  EXPECT_TRUE(text.starts_with("Skipped on this system = 03/05/2024 at 01:02:03\r\nComponent registration of mscomctl.ocx"))
      << text;
  EXPECT_TRUE(text.ends_with("--------------------\r\n \r\n"));
}

TEST(ErrorLog, WithoutADataFolderTheLogIsInTheCurrentFolder) {
  testing::TempFolder t;  // the current folder
  ASSERT_TRUE(ErrorLog("").append({"line"}));
  EXPECT_EQ(t.read("Error.txt"), "line\r\n");
  EXPECT_EQ(ErrorLog("").path(), "Error.txt");
}

}  // namespace
}  // namespace vy::frame
