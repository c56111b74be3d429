#include "frame/links.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "frame/errorlog.h"
#include "frame/markers.h"
#include "frame_fixture.h"
#include "support/tempdir.h"

namespace vy::frame {
namespace {

namespace fs = std::filesystem;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class PlantedLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    p.datadir = folder.dir();
    std::ofstream(secret, std::ios::binary) << "export PATH=/usr/bin\n";
    watch_links(p, [this](const std::string& text) { notices.push_back(text); });
  }
  void TearDown() override { nolink::watch({}); }
  std::string plant(const std::string& name) {
    fs::create_symlink(secret, folder.dir() + name);
    return folder.dir() + name;
  }

  testing::TempFolder folder;
  test_support::TempDir outside{"vy-outside"};
  const std::string secret = outside.path() + "/.profile";
  Program p;
  std::vector<std::string> notices;
};

TEST_F(PlantedLinks, TheLogAndTheMarkersNeverGoThroughALink) {
  const std::string log = plant("Error.txt");
  const ErrorLog errors(p.datadir);
  EXPECT_FALSE(errors.append({"Starting CORVANE-COMM  01/05/2026 at 08:00:00"}));
  EXPECT_EQ(errors.trim(Date::fromYmd(2026, 1, 5), "1.0.0"), ErrorLog::TrimResult::Failed);
  const std::string marker = plant("VYCOMM.RUN");
  EXPECT_FALSE(create_held(p.datadir, "VYCOMM.RUN").has_value());
  EXPECT_EQ(slurp(secret), "export PATH=/usr/bin\n");
  EXPECT_TRUE(fs::is_symlink(log));
  EXPECT_TRUE(fs::is_symlink(marker));
  // Each link is told once, by its path, however often it is met.
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0], link_text(p, log, nolink::Met::Refused));
  EXPECT_NE(notices[0].find(log), std::string::npos);
  EXPECT_EQ(take_link_notes(p), notices);
  EXPECT_TRUE(take_link_notes(p).empty());
}

}  // namespace
}  // namespace vy::frame
