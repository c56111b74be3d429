/*
 * Checks that the DBF driver is found and that the data sources are registered, rewritten or left
 * alone. A helper points the ODBC environment variables at a temporary folder, so it has to be
 * created before the set-up is called. The tests write a driver list, run the set-up with scripted
 * prompts and read the ini files back as text. With a DBF driver the sources are written without a
 * prompt; without one a prompt appears and the log tells why.
 */
#include "frame/odbcsetup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "frame/prompt.h"
#include "frame_fixture.h"

namespace vy::frame {
namespace {

// The installer's files in the test folder: nothing under /etc or the home folder is read.
class OdbcFiles {
 public:
  explicit OdbcFiles(const testing::TempFolder& t) : t_(t) {
    std::filesystem::create_directory(t.dir() + "odbc");
    ::setenv("ODBCSYSINI", (t.dir() + "odbc").c_str(), 1);
    ::setenv("ODBCINI", (t.dir() + "odbc/user.ini").c_str(), 1);
  }
  // The variables belong to the whole process, so they are removed to keep later tests in the same
  // run away from this folder.
  ~OdbcFiles() {
    ::unsetenv("ODBCSYSINI");
    ::unsetenv("ODBCINI");
  }
  // Each comma-separated name becomes a section with the same Driver line, so only the section
  // name can tell the drivers apart.
  void drivers(const std::string& names) const {
    std::string text;
    for (size_t at = 0, end; at < names.size(); at = end + 1) {
      end = names.find(',', at);
      if (end == std::string::npos) end = names.size();
      text += "[" + names.substr(at, end - at) + "]\nDriver=libsqlite3odbc.so\n\n";
    }
    t_.write("odbc/odbcinst.ini", text);
  }
  std::string system() const { return t_.read("odbc/odbc.ini"); }
  std::string user() const { return t_.read("odbc/user.ini"); }

 private:
  // Held by reference, so the TempFolder must be declared first and outlive this object.
  const testing::TempFolder& t_;
};

TEST(OdbcSetup, FolderTextsLoseTheirTrailingSlash) {
  EXPECT_EQ(source_folder("/srv/data/"), "/srv/data");
  EXPECT_EQ(source_folder("/"), "/");
}

TEST(OdbcSetup, AddsBothSourcesThenLeavesThemOrRewritesTheMovedOne) {
  testing::TempFolder t;
  OdbcFiles files(t);
  files.drivers("SQLite3,Corvane DBF Driver");
  EXPECT_EQ(dbf_driver(), "Corvane DBF Driver");
  ScriptedPrompt prompt;
  PromptScope scope(prompt);
  const ErrorLog log(t.dir());
  OdbcSources r{t.dir() + "data/", t.dir() + "tmp/"};
  Program p;
  ASSERT_TRUE(checkodbcsetup(p, r, log, {}));
  EXPECT_TRUE(p.odbcinstalld);
  const std::string sys = files.system();
  EXPECT_NE(sys.find("[Corvane Tables]"), std::string::npos) << sys;
  EXPECT_NE(sys.find("Driver=Corvane DBF Driver"), std::string::npos) << sys;
  // The line break in the searched text proves that the slash was dropped: datadir ends in data/,
  // the entry must end in data.
  EXPECT_NE(sys.find("SourceDB=" + t.dir() + "data\n"), std::string::npos) << sys;
  for (const char* a : {"Description=Corvane Tables DSN", "SourceType=DBF", "BackgroundFetch=Yes", "Exclusive=No",
                        "Collate=Machine", "SetNoCountOn=No"})
    EXPECT_NE(sys.find(a), std::string::npos) << a;
  EXPECT_EQ(sys.find("Corvane TMP Tables"), std::string::npos);
  EXPECT_NE(files.user().find("[Corvane TMP Tables]"), std::string::npos);
  EXPECT_NE(files.user().find("SourceDB=" + t.dir() + "tmp\n"), std::string::npos);

  ASSERT_TRUE(checkodbcsetup(p, r, log, {}));
  EXPECT_EQ(files.system(), sys);  // already right: untouched

  r.datadir = t.dir() + "moved/";
  r.system = true;  // only the system source is asked
  // Emptied so that a user source written by the next call would show.
  t.write("odbc/user.ini", "");
  ASSERT_TRUE(checkodbcsetup(p, r, log, {}));
  EXPECT_NE(files.system().find("SourceDB=" + t.dir() + "moved\n"), std::string::npos);
  EXPECT_EQ(files.system().find("SourceDB=" + t.dir() + "data\n"), std::string::npos);
  EXPECT_EQ(files.user(), "");
  EXPECT_TRUE(prompt.asked.empty());
}

TEST(OdbcSetup, WithoutADbfDriverNothingIsRegisteredAndTheReasonIsLogged) {
  testing::TempFolder t;
  OdbcFiles files(t);
  files.drivers("SQLite3,PostgreSQL Unicode");
  ScriptedPrompt prompt;
  PromptScope scope(prompt);
  const ErrorLog log(t.dir());
  Program p;
  // Set beforehand, so that the false found below can only come from the call.
  p.odbcinstalld = true;
  EXPECT_FALSE(checkodbcsetup(p, {t.dir(), t.dir()}, log, {}));
  EXPECT_FALSE(p.odbcinstalld);
  EXPECT_EQ(files.system(), "");
  EXPECT_EQ(files.user(), "");
  ASSERT_EQ(prompt.asked.size(), 1u);
  EXPECT_EQ(prompt.asked[0].number(), 14504);
  EXPECT_NE(t.read("Error.txt").find("No ODBC driver for DBF tables is installed"), std::string::npos);
}

}  // namespace
}  // namespace vy::frame
