// Unique ids (also across processes), temporary names, fingerprints, path checks and the two
// display readers.
#include "frame/ids.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <set>

#include "frame/prompt.h"
#include "frame_fixture.h"

namespace vy::frame {
namespace {

using table::Session;
using table::Table;
using table::WorkArea;

Value N(double d) { return Value::number(d); }
DateTime day(int y, int m, int d) { return {Date::fromYmd(y, m, d).jd, 0}; }

TEST(Hash, ExamplesAndNumberForms) {
  struct Case {
    double count, x, y, tool, xref, yref;
    const char* want;
  } cases[] = {
      {12, 192.5, 0, 0, 0, 0, "  12 192.500   0.000"},
      {3, 10, 2.25, 7, 3, 1.5, "   3  20.000   3.750"},  // tools and reference codes join the sums
      {0, 0, 0, 0, 0, 0, "   0   0.000   0.000"},
      {5, -12.3456, 0.0005, 0, 0, 0, "   5 -12.346   0.001"},  // rounded half away from zero
      {1, 123456.789, 0, 0, 0, 0, "   1123456.8   0.000"},    // fewer decimals when wide
      {1, 123456789, 0, 0, 0, 0, "   1********   0.000"},     // whole part too wide
      {12345, 1, 1, 0, 0, 0, "****   1.000   1.000"},
  };
  for (const Case& c : cases) {
    std::string h = hash(c.count, c.x, c.y, c.tool, c.xref, c.yref);
    EXPECT_EQ(h, c.want) << c.count << " " << c.x;
    EXPECT_EQ(h.size(), 20u);
  }
  EXPECT_EQ(hash(12, 192.5, 0), "  12 192.500   0.000");  // the other sums default to 0
}

class IdsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program.datadir = tmp.dir();
    program.clock = &clock;
    clock.set(day(2006, 3, 5));
    ::setenv("TMPDIR", tmp.dir().c_str(), 1);
    // Messages come back as "number:parameters".
    set_text_provider({[](int n, const std::vector<std::string>& params) {
                         std::string text = std::to_string(n) + ":";
                         for (const std::string& p : params) text += p;
                         return text;
                       },
                       {}});
  }
  void TearDown() override {
    ::unsetenv("TMPDIR");
    set_text_provider({});
  }

  // A table with an N(7) id field and its tag, and `rows` blank rows.
  void make(const std::string& name, const std::string& field, uint32_t rows = 0) {
    Table::create(tmp.dir() + name + ".dbf", {{"NAME", 'C', 4}, {upper(field), 'N', 7}});
    Session s;
    WorkArea& a = s.use(tmp.dir() + name + ".dbf");
    for (uint32_t i = 0; i < rows; ++i) a.appendBlank();
    a.table().createTag(upper(field), upper(field));
  }
  // Runs `body` (given its number) in `children` child processes that all start together,
  // and waits for each to end well.
  void at_once(int children, const std::function<void(int)>& body) {
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> kids;
    for (int k = 0; k < children; ++k) {
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(go[1]);
        char c;
        const bool ok = ::read(go[0], &c, 1) == 0;  // the parent closes: all start together
        body(k);
        ::_exit(ok ? 0 : 1);
      }
      kids.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);
    for (pid_t pid : kids) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
  }
  static std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }

  testing::TempFolder tmp;
  FakeClock clock;
  Program program;
  Session session;
  ScriptedPrompt prompt;
  PromptScope scope{prompt};
};

TEST_F(IdsTest, IdIsDateAndRecordAndIsWrittenIntoTheRow) {
  make("schedule", "ordid");
  WorkArea& s = session.use(tmp.dir() + "schedule.dbf");
  s.appendBlank();
  EXPECT_EQ(uniqueidno(program, session, "O"), 2311001);  // 5 March 2006, record 1
  EXPECT_EQ(s.field("ordid").asNumber(), 2311001);
  s.appendBlank();
  EXPECT_EQ(uniqueidno(program, session, "schedule"), 2311002);
  EXPECT_EQ(s.order(), "");  // its order and record are put back
  EXPECT_EQ(s.recno(), 2u);
}

TEST_F(IdsTest, TypeCodesAndNames) {
  make("schedule", "ordid", 1);
  make("pcdelnth", "pcdeid", 1);
  WorkArea& sched = session.use(tmp.dir() + "schedule.dbf");
  WorkArea& pc = session.use(tmp.dir() + "pcdelnth.dbf");
  sched.go(1);
  pc.go(1);
  session.select("schedule");
  uniqueidno(program, session, " S ");  // the letter S is pcdelnth
  EXPECT_NE(pc.field("pcdeid").asNumber(), 0);
  EXPECT_EQ(sched.field("ordid").asNumber(), 0);
  EXPECT_EQ(session.current(), &sched);  // the caller's table is selected again
  uniqueidno(program, session, "schedule");  // a name in any case
  EXPECT_NE(sched.field("ordid").asNumber(), 0);
  auto code = [this](const char* type) {
    try {
      uniqueidno(program, session, type);
    } catch (const XbaseError& e) {
      return e.code();
    }
    return 0;
  };
  EXPECT_EQ(code("s"), 11);  // letter codes count case
  EXPECT_EQ(code("K"), 52);  // korders is not open
}

TEST_F(IdsTest, TakenBaseDescendsInThousandsThenClimbsFromTheNextDay) {
  make("schedule", "ordid");
  WorkArea& s = session.use(tmp.dir() + "schedule.dbf");
  s.appendBlank();  // record 1: base 2311001
  s.setOrder("ORDID");
  for (double taken : {2311001.0, 2310001.0}) s.append({{"ORDID", N(taken)}});
  s.go(1);
  EXPECT_EQ(uniqueidno(program, session, "O"), 2309001);
  s.setOrder("");

  // Every step down taken: the climb from the next day's base skips what is taken.
  make("korders", "kitid", 1);
  WorkArea& k = session.use(tmp.dir() + "korders.dbf");
  for (double v = 2311001; v > 0; v -= 1000) k.append({{"KITID", N(v)}});  // down to 1
  k.append({{"KITID", N(2312001)}});
  k.go(1);
  EXPECT_EQ(uniqueidno(program, session, "K"), 2312002);
}

TEST_F(IdsTest, AnAppendTakesTheIdUniqueidnoWouldGiveItInTheSameWrite) {
  make("schedule", "ordid");
  WorkArea& s = session.use(tmp.dir() + "schedule.dbf");
  s.appendBlank();
  EXPECT_EQ(uniqueidno(program, session, "O"), 2311001);
  s.append({{"ORDID", N(2311003)}});  // record 3's base is taken: it steps down a thousand
  s.go(1);
  EXPECT_EQ(append_with_id(program, session, "O", {{"NAME", Value::text("B")}}), 2310003);
  EXPECT_EQ(s.recno(), 3u);
  EXPECT_EQ(s.field("NAME").asText(), "B   ");
  EXPECT_EQ(s.field("ordid").asNumber(), 2310003);
  EXPECT_EQ(s.order(), "");
  s.setOrder("ORDID");
  ASSERT_TRUE(s.seek(N(2310003)));
  EXPECT_EQ(s.recno(), 3u);
}

// Children append rows with ids at once, each under its own hold of the id lock: no id twice.
TEST_F(IdsTest, IdsGivenUnderAHoldStayUniqueAcrossProcesses) {
  make("schedule", "ordid");
  const int kChildren = 4, kRows = 40;
  at_once(kChildren, [&](int) {
    Session cs;
    WorkArea& a = cs.use(tmp.dir() + "schedule.dbf");
    for (int n = 0; n < kRows; n += 10) {
      IdHold hold(a.table().path());
      for (int i = 0; i < 10; ++i) append_with_id(program, cs, "O", {});
    }
  });
  WorkArea& s = session.use(tmp.dir() + "schedule.dbf");
  std::set<double> ids;
  for (s.goTop(); !s.eof(); s.skip()) ids.insert(s.field("ordid").asNumber());
  EXPECT_EQ(s.recordCount(), static_cast<uint32_t>(kChildren * kRows));
  EXPECT_EQ(ids.size(), static_cast<size_t>(kChildren * kRows));
}

// Children ask for ids at once, each on its own row and day, all with the same base.
TEST_F(IdsTest, StaysUniqueAcrossProcesses) {
  make("schedule", "ordid", 3001);
  const int kChildren = 4;
  at_once(kChildren, [&](int k) {
    FakeClock child_clock(day(2006, 3, 20 - k));
    Program child;
    child.clock = &child_clock;
    Session s;
    s.use(tmp.dir() + "schedule.dbf").go(static_cast<uint32_t>(1 + 1000 * k));
    uniqueidno(child, s, "O");
  });
  WorkArea& s = session.use(tmp.dir() + "schedule.dbf");
  std::set<double> ids;
  for (int k = 0; k < kChildren; ++k) {
    s.go(static_cast<uint32_t>(1 + 1000 * k));
    ids.insert(s.field("ordid").asNumber());
  }
  const double base = 2006 * 1000 + 3 * 100000 + 20 * 1000 + 1;
  EXPECT_EQ(ids, (std::set<double>{base, base - 1000, base - 2000, base - 3000}));
}

TEST_F(IdsTest, TempFilenameIsPrivateReservedAndOfItsForm) {
  std::string name = tempfilename(program, "TXT");
  std::string folder = tempfolder();
  EXPECT_EQ(folder.rfind(tmp.dir() + "corvane-", 0), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(std::regex_match(name, std::regex(folder + "D[0-9]{7}\\.TXT"))) << name;
  EXPECT_TRUE(std::filesystem::exists(name));  // reserved: made exclusively

  std::set<std::string> names;
  for (int i = 0; i < 200; ++i) names.insert(tempfilename(program));
  EXPECT_EQ(names.size(), 200u);
  for (const std::string& n : names) EXPECT_EQ(n.substr(n.size() - 4), ".tmp");

  std::string in_data = tempfilename(program, "dbfx", "X", true, "/X1");
  EXPECT_TRUE(std::regex_match(in_data, std::regex(tmp.dir() + "X[0-9]{7}\\.dbf"))) << in_data;
  EXPECT_EQ(in_data.find("/X1"), std::string::npos);

  // A folder another user could reach is refused.
  ::chmod(folder.c_str(), 0755);
  EXPECT_THROW(tempfolder(), XbaseError);
  ::chmod(folder.c_str(), 0700);
  // A text to avoid that every name holds ends the search with an error.
  EXPECT_THROW(tempfilename(program, "tmp", "D", false, "D"), XbaseError);
}

// A temporary file that cannot be made says why (a full disk would be the disk-full error).
TEST_F(IdsTest, ATempFileThatCannotBeMadeNamesTheCause) {
  program.datadir = tmp.dir() + "gone/";
  try {
    tempfilename(program, "dbf", "X", true);
    ADD_FAILURE() << "no error";
  } catch (const XbaseError& e) {
    EXPECT_EQ(e.code(), err::kCannotCreate);
    EXPECT_EQ(std::string(e.what()), "Cannot create a temporary file in " + program.datadir + ": No such file or directory");
  }
}

TEST_F(IdsTest, ValidFilename) {
  std::filesystem::create_directory(tmp.dir() + "hist");
  tmp.write("hist/a.txt", "x");
  struct Case {
    std::string name;
    FilenameCheck check;
    std::deque<int> answers;
    bool want;
    std::string asked;  // the message asked, "" none
  } cases[] = {
      {"hist", {.quiet = true, .folder_only = true}, {}, true, ""},
      {tmp.dir() + "hist/", {.folder_only = true}, {}, true, ""},
      {"nosuch/x.txt", {.folder_only = true}, {}, false, "1602:" + tmp.dir() + "nosuch"},
      {"nosuch/x.txt", {.quiet = true}, {}, false, ""},
      {"hist\\a.txt", {}, {}, true, ""},
      {" hist/b.txt ", {}, {}, false, "1603:" + tmp.dir() + "hist/b.txt"},
      {"hist/b.txt", {.new_file = true}, {}, true, ""},
      {"hist/a.txt", {.new_file = true}, {1}, true, "1604:" + tmp.dir() + "hist/a.txt"},
      {"hist/a.txt", {.quiet = true, .new_file = true}, {2}, false, "1604:" + tmp.dir() + "hist/a.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPrompt p(c.answers);
    PromptScope use(p);
    EXPECT_EQ(valid_filename(program, c.name, c.check), c.want);
    ASSERT_EQ(p.asked.size(), c.asked.empty() ? 0u : 1u);
    if (!c.asked.empty()) {
      EXPECT_EQ(p.asked[0].text(), c.asked);
    }
  }
}

TEST_F(IdsTest, ConvertMachineAndMemo) {
  Table::create(tmp.dir() + "poll.dbf", {{"MACHINE", 'N', 3}, {"MACHDESC", 'C', 12}, {"NOTE", 'M'}});
  {
    Session s;
    WorkArea& p = s.use(tmp.dir() + "poll.dbf");
    p.append({{"MACHINE", N(7)}, {"MACHDESC", Value::text("Slitter 7")}, {"NOTE", Value::memo("  first line \r\nsecond")}});
    p.table().createTag("MACHINE", "MACHINE");
  }
  EXPECT_EQ(convertmachine(program, session, 7), "Slitter 7");
  EXPECT_EQ(convertmachine(program, session, 8), "");
  EXPECT_EQ(session.find("poll"), nullptr);  // opened and closed again

  WorkArea& p = session.use(tmp.dir() + "poll.dbf");
  EXPECT_EQ(convertmachine(program, session, 7), "Slitter 7");
  EXPECT_EQ(p.order(), "");  // its order is put back
  p.go(1);
  EXPECT_EQ(convertmemo(session, "note"), "first line");
  EXPECT_EQ(convertmemo(session, "machdesc", "poll"), "Slitter 7");
  EXPECT_EQ(convertmemo(session, "nosuch"), "");
  EXPECT_EQ(convertmemo(session, ""), "");
}

}  // namespace
}  // namespace vy::frame
