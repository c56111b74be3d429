/*
 * Checks the tidying of the data folder, which moves label pictures to a subfolder and deletes
 * stray pictures, icons and cursors, and a file lookup in the current folder. The tidying runs
 * under a lock on the folder and writes to the log. Its tests cover a normal run, a target folder
 * that is a link, and a lock already held.
 */
#include "frame/syscomponents.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "frame/markers.h"
#include "frame_fixture.h"

namespace vy::frame {
namespace {

namespace fs = std::filesystem;

TEST(SysComponents, DataFolderTidyMovesLabelPicturesAndDropsStrayOnes) {
  testing::TempFolder t;
  // Each file holds its own name as text, so the read from labelBMPs proves that the picture
  // arrived with its content.
  for (const char* f : {"LABEL10.BMP", "logo.bmp", "qel6.ico", "Vy100.ico", "other.ico", "arrow.cur", "poll.dbf"})
    t.write(f, f);
  fs::permissions(t.dir() + "logo.bmp", fs::perms::owner_read);  // read-only: made writable first
  Program p;
  p.datadir = t.dir();
  movesysfiles(p, ErrorLog(t.dir()), {});
  EXPECT_EQ(t.read("labelBMPs/LABEL10.BMP"), "LABEL10.BMP");
  for (const char* gone : {"LABEL10.BMP", "logo.bmp", "other.ico", "arrow.cur"}) EXPECT_FALSE(fs::exists(t.dir() + gone)) << gone;
  for (const char* kept : {"qel6.ico", "Vy100.ico", "poll.dbf"}) EXPECT_TRUE(fs::exists(t.dir() + kept)) << kept;
  EXPECT_NE(t.read("Error.txt").find("Component copy to the system folder"), std::string::npos);
  EXPECT_TRUE(OkToRun(t.dir()));  // the lock is released
}

TEST(SysComponents, APictureNeverGoesIntoAFolderALinkStandsFor) {
  testing::TempFolder t;
  test_support::TempDir outside{"vy-outside"};
  fs::create_directory_symlink(outside.path(), t.dir() + "labelBMPs");
  t.write("LABEL10.BMP", "LABEL10.BMP");
  Program p;
  p.datadir = t.dir();
  movesysfiles(p, ErrorLog(t.dir()), {});
  EXPECT_EQ(t.read("LABEL10.BMP"), "LABEL10.BMP");  // stays where it was
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

TEST(SysComponents, DataFolderTidyWaitsForTheSystemLock) {
  testing::TempFolder t;
  t.write("logo.bmp", "x");
  // Held until the end of the test, so the call finds the folder locked: it must leave the picture
  // and write no log.
  auto lock = StopRunOn(t.dir());
  ASSERT_TRUE(lock);
  Program p;
  p.datadir = t.dir();
  movesysfiles(p, ErrorLog(t.dir()), {});
  EXPECT_TRUE(fs::exists(t.dir() + "logo.bmp"));
  EXPECT_FALSE(fs::exists(t.dir() + "Error.txt"));
}

TEST(SysComponents, WindowsFolderFileIsLookedForFromTheCurrentFolder) {
  testing::TempFolder t;
  t.write("mscomctl.ocx", "");
  EXPECT_TRUE(WFExists("mscomctl.ocx"));
  EXPECT_FALSE(WFExists("AbaleZip.dll"));
}

}  // namespace
}  // namespace vy::frame
