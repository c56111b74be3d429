#include "frame/handlerenv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include "frame_fixture.h"

namespace vy::frame {
namespace {

struct Fixture {
  testing::TempFolder folder;
  Program p;
  Settings settings;
  table::Session session;
  ErrorLog log{folder.dir()};
  SystemEnv env{p, settings, session, log};
  Fixture() { p.datadir = folder.dir(); }
};

bool writable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR);
}

TEST(SystemEnv, MasterStationComesFromTheSettingsFile) {
  Fixture f;
  f.folder.write("vywin.ini", "[User]\r\nMaster=ST1 # JOE\r\n");
  f.p.identity = "st1 # ann";
  EXPECT_TRUE(f.env.master_station());
  f.p.identity = "st2 # ann";
  EXPECT_FALSE(f.env.master_station());
}

TEST(SystemEnv, FreeSpaceIsTheFileSystemsInKb) {
  Fixture f;
  struct statvfs st {};
  ASSERT_EQ(::statvfs(f.folder.dir().c_str(), &st), 0);
  const auto kb = f.env.free_kb(f.folder.dir());
  ASSERT_TRUE(kb);
  const long double expected = static_cast<long double>(st.f_bavail) * st.f_frsize / 1024;
  EXPECT_NEAR(static_cast<double>(*kb), static_cast<double>(expected), 1024.0 * 64);  // others write meanwhile
  EXPECT_FALSE(f.env.free_kb(f.folder.dir() + "missing/"));
}

TEST(SystemEnv, ReadOnlyRepairClearsTheTableItsMemoAndItsIndex) {
  Fixture f;
  for (const char* name : {"STD_WIN.DBF", "STD_WIN.FPT", "other.dbf"}) {
    f.folder.write(name, "x");
    ::chmod((f.folder.dir() + name).c_str(), 0444);
  }
  f.env.undoreadonly("STD_WIN");
  EXPECT_TRUE(writable(f.folder.dir() + "STD_WIN.DBF"));
  EXPECT_TRUE(writable(f.folder.dir() + "STD_WIN.FPT"));
  EXPECT_FALSE(writable(f.folder.dir() + "other.dbf"));
}

}  // namespace
}  // namespace vy::frame
