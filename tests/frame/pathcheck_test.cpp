/*
 * Checks how paths are split, tested for existence and created on request, and how an invalid-path
 * error is reported. Scripted prompts supply the answers and record the questions, so the tests
 * compare the result code, the prompt numbers and the folders on disk. In the results, 2 means the
 * path can be used and 0 that it cannot.
 */
#include "frame/pathcheck.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "frame/prompt.h"
#include "frame_fixture.h"

namespace vy::frame {
namespace {

TEST(PathCheck, DriveAndFolderParts) {
  const struct {
    const char* path;
    const char* drive;
    const char* folder;
  } cases[] = {
      {"/srv/data/orders.txt", "/srv/", "/srv/data/orders.txt"},
      {"/srv", "/srv/", "/srv"},
      {"/srv/data/", "/srv/", "/srv/data"},
      {"/", "", "/"},
      {"//host/share/x", "//host/", "//host/share/x"},
      {"//host", "//host/", "//host"},
      {"data/x", "", ""},
      {"C:\\data\\", "", ""},
      {"", "", ""},
  };
  // The drive part is the first folder of an absolute path with its slashes, so /srv/data/ gives
  // /srv/ and //host/share/x gives //host/. The folder part loses a trailing slash, except for the
  // root itself. Relative and backslash paths give empty text for both.
  for (const auto& c : cases) {
    EXPECT_EQ(drive_part(c.path), c.drive) << c.path;
    EXPECT_EQ(folder_part(c.path), c.folder) << c.path;
  }
}

TEST(PathCheck, DriveCheck) {
  testing::TempFolder t;
  Program p;
  p.progdir = "/opt/corvane/";
  p.datadir = t.dir();
  ScriptedPrompt prompt;
  PromptScope scope(prompt);
  EXPECT_EQ(DRVEXIST(p, t.dir() + "missing/x.txt"), 2);  // an existing top folder
  EXPECT_EQ(DRVEXIST(p, "/opt/elsewhere/x"), 2);          // named in the program folder
  EXPECT_TRUE(prompt.asked.empty());
  EXPECT_EQ(DRVEXIST(p, "/nosuchtop-h11/x"), 0);
  EXPECT_EQ(DRVEXIST(p, "relative/x"), 0);
  EXPECT_EQ(DRVEXIST(p, "/OPT-not-there/x", true), 0);  // the case counts; quiet
  // Three checks failed but the last was quiet, so only two prompts were shown: 708 for the
  // unknown top folder, 707 for the relative path.
  ASSERT_EQ(prompt.asked.size(), 2u);
  EXPECT_EQ(prompt.asked[0].number(), 708);
  EXPECT_EQ(prompt.asked[1].number(), 707);
  EXPECT_EQ(prompt.asked[1].icon, "exclaim");
}

TEST(PathCheck, FolderCheckAsksBeforeCreating) {
  testing::TempFolder t;
  const std::string missing = t.dir() + "HISTORY";
  // For a missing folder, may_create picks the prompt: 710 without it, 711 with it, where answer 1
  // creates the folder and 2 does not. A quiet call shows nothing and creates nothing, even with
  // may_create set.
  const struct {
    const char* name;
    std::string path;
    bool may_create, quiet;
    std::deque<int> answers;
    int result;
    std::vector<int> asked;
    bool created;
  } cases[] = {
      {"existing", t.dir(), false, false, {}, 2, {}, false},
      {"missing", missing, false, false, {}, 0, {710}, false},
      {"missing, quiet", missing, true, true, {}, 0, {}, false},
      {"missing, No", missing + "/", true, false, {2}, 0, {711}, false},
      {"missing, Yes creates it", missing + "/", true, false, {1}, 2, {711}, true},
      {"Yes with a missing parent fails", t.dir() + "a/b", true, false, {1}, 0, {711}, false},
      {"not a path", "HISTORY", true, false, {}, 0, {709}, false},
  };
  for (const auto& c : cases) {
    // The Yes case creates this folder, so it is removed before each case to give all of them the
    // same start.
    std::filesystem::remove_all(missing);
    ScriptedPrompt prompt(c.answers);
    PromptScope scope(prompt);
    EXPECT_EQ(PATHXIST(c.path, c.may_create, c.quiet), c.result) << c.name;
    std::vector<int> asked;
    for (const auto& q : prompt.asked) asked.push_back(q.number());
    EXPECT_EQ(asked, c.asked) << c.name;
    EXPECT_EQ(std::filesystem::is_directory(missing), c.created) << c.name;
  }
}

TEST(PathCheck, HistoryFolderIsMadeWhenMissing) {
  testing::TempFolder t;
  Program p;
  p.datadir = t.dir();
  CheckAddHistDir(p);
  EXPECT_TRUE(std::filesystem::is_directory(t.dir() + "HISTORY"));
  t.write("HISTORY/LOG.DBF", "x");
  CheckAddHistDir(p);  // an existing one is left as it is
  EXPECT_EQ(t.read("HISTORY/LOG.DBF"), "x");
}

TEST(PathCheck, OutProdErrActsOnInvalidPathsOnly) {
  Program p;
  ScriptedPrompt prompt;
  PromptScope scope(prompt);
  // The flag is tied to p under its name; OutProdErr receives only p and the error number, and
  // reaches it that way.
  ErrorFlag gdirexist(p, "gdirexist", 1);
  OutProdErr(p, 1705);
  EXPECT_EQ(gdirexist.value(), 1);
  EXPECT_TRUE(prompt.asked.empty());
  OutProdErr(p, 202);
  EXPECT_EQ(gdirexist.value(), 0);
  ASSERT_EQ(prompt.asked.size(), 1u);
  EXPECT_EQ(prompt.asked[0].number(), 10008);
  EXPECT_EQ(prompt.asked[0].title, "CORVANE-COMM Warning");
  EXPECT_EQ(prompt.asked[0].icon, "stop");
}

}  // namespace
}  // namespace vy::frame
