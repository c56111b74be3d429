// The engine's scan of the drawing drop folders: sub-folders first, the part import at once
// after a clean conversion, one scan at a time, only folders inside the drawing roots.
#include "imports/dxfscan.h"

#include <gtest/gtest.h>

#include "dxf_fixture.h"

namespace vy::imports::testing {
namespace {

namespace fs = std::filesystem;

class DxfScanTest : public DxfTest {
 protected:
  bool scan_now(link::vycomm& e) { return jobs.run(e, "process_dxf_files"); }
  std::vector<std::string> part_numbers() const {
    std::vector<std::string> out;
    for (const Row& r : table("parts")) out.push_back(trimmed(r, "part_num"));
    return out;
  }
  int imports_run() const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [](const std::string& c) {
      return c.starts_with("parse_partin_file");
    }));
  }
};

TEST_F(DxfScanTest, SubFoldersComeFirstAndACleanRunIsImportedInTheSameCall) {
  link::vycomm& e = dxf_engine();
  panel_type(drop_, {{"assgpart", Value::logical(true)}});
  drawing("panel.dxf", drop_ + "12345678.dxf");
  drawing("panel.dxf", drop_ + "086/ABCDEFGH.DXF");
  drawing("bad_hole.dxf", drop_ + "079/BAD.dxf");
  const std::string before = e.activity();
  ASSERT_TRUE(scan_now(e));
  // The sub-folder with errors is not imported; the clean one is, at once.
  EXPECT_EQ(imports_run(), 1);
  EXPECT_EQ(part_numbers(), (std::vector<std::string>{"086 ABCDE FGH"}));
  EXPECT_TRUE(fs::exists(drop_ + "079/BAD.DXB"));
  EXPECT_TRUE(fs::exists(drop_ + "12345678.dxf"));  // left for a scan that finds no sub-folder drawings
  EXPECT_EQ(e.activity(), before);

  ASSERT_TRUE(scan_now(e));
  EXPECT_FALSE(fs::exists(drop_ + "12345678.dxf"));
  EXPECT_EQ(part_numbers(), (std::vector<std::string>{"086 ABCDE FGH", "dro p1234 567"}));
}

// A kill between the hand-over and the drawing's deletion leaves both the part-in file and
// the drawing: the drawing converted again must not give its part its punches twice.
TEST_F(DxfScanTest, ADrawingHandedOverButNotDeletedBeforeAKillIsNotDoubled) {
  link::vycomm& e = dxf_engine();
  panel_type(drop_);
  drawing("panel.dxf", drop_ + "P.dxf");
  ASSERT_FALSE(convert(e, drop_ + "*.dxf", 2, "PANEL"));  // converted and handed over
  const std::string handed = partin();
  ASSERT_FALSE(handed.empty());
  drawing("panel.dxf", drop_ + "P.dxf");  // as the kill left it: not yet deleted
  parts->settle = std::chrono::milliseconds(60000);  // the file is young when VyComm is back
  jobs.run(e, "parse_partin_file", {"", "F"});
  ASSERT_TRUE(scan_now(e));
  size_t punches = 0;
  for (const Row& r : table("punches")) punches += trimmed(r, "part_num") == "P";
  EXPECT_EQ(punches, 5u);
}

TEST_F(DxfScanTest, ASecondCallDuringAScanReturnsAtOnce) {
  link::vycomm& e = dxf_engine();
  panel_type(drop_);
  drawing("panel.dxf", drop_ + "P.dxf");
  scan->processingdxf = true;
  EXPECT_FALSE(scan_now(e));
  EXPECT_TRUE(scan->processingdxf);
  EXPECT_TRUE(fs::exists(drop_ + "P.dxf"));
  scan->processingdxf = false;
  EXPECT_TRUE(scan_now(e));
  EXPECT_FALSE(scan->processingdxf);
  EXPECT_EQ(part_numbers(), (std::vector<std::string>{"P"}));
}

TEST_F(DxfScanTest, AFolderOutsideTheDrawingRootsIsNotTouched) {
  link::vycomm& e = dxf_engine();
  const std::string outside = tmp_.path() + "/elsewhere/";
  ini("[DXF Files]\r\nDrawing Folders=" + drop_ + "\r\n");
  panel_type(outside);
  drawing("panel.dxf", outside + "P.dxf");
  ASSERT_TRUE(scan_now(e));
  ASSERT_TRUE(scan_now(e));
  EXPECT_TRUE(fs::exists(outside + "P.dxf"));
  const std::string line = "The drawing folder " + outside +
                           " lies outside the drawing folders (key \"Drawing Folders\" of section \"DXF Files\" in vywin.ini;"
                           " the data folder when it is not set) and is not scanned.";
  EXPECT_EQ(log(), "\r\r" + line);  // once
  EXPECT_TRUE(listed("not scanned."));

  EXPECT_TRUE(inside_drawing_roots(drop_ + "086/", drop_, data_ + "/"));
  EXPECT_TRUE(inside_drawing_roots(data_ + "/dxf/", "", data_ + "/"));  // the data folder by default
  EXPECT_FALSE(inside_drawing_roots(drop_ + "../", drop_, data_ + "/"));
  EXPECT_FALSE(inside_drawing_roots(data_ + "/dropped/", drop_, data_ + "/"));
  fs::create_directory_symlink(outside, drop_ + "link");
  EXPECT_FALSE(inside_drawing_roots(drop_ + "link/", drop_, data_ + "/"));
}

TEST_F(DxfScanTest, NothingHappensWithoutPartTypes) {
  link::vycomm& e = dxf_engine();
  e.updatevalue("Before");
  drawing("panel.dxf", drop_ + "P.dxf");
  EXPECT_TRUE(scan_now(e));
  EXPECT_EQ(e.activity(), "Before");
  EXPECT_FALSE(fs::exists(data_ + "/DXFConvert.txt"));
}

TEST_F(DxfScanTest, ADrawingStillBeingWrittenWaitsForALaterTick) {
  link::vycomm& e = dxf_engine();
  panel_type(drop_);
  drawing("panel.dxf", drop_ + "P.dxf");
  scan->settle = std::chrono::hours(1);
  e.pending.LookForFiles = false;
  EXPECT_TRUE(scan_now(e));
  EXPECT_TRUE(fs::exists(drop_ + "P.dxf"));
  EXPECT_TRUE(e.pending.LookForFiles);
}

TEST_F(DxfScanTest, OnlyTheEngineOfGroupZeroScans) {
  link::vycomm& e = dxf_engine();
  panel_type(drop_);
  drawing("panel.dxf", drop_ + "P.dxf");
  e.commgroup = "1";
  EXPECT_TRUE(scan_now(e));
  EXPECT_TRUE(fs::exists(drop_ + "P.dxf"));
}

}  // namespace
}  // namespace vy::imports::testing
