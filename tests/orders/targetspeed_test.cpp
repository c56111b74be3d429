/*
 * Checks the speed gettargetspeed derives from the length rows of one machid. The fixture builds
 * the tables from the dictionary in a temporary folder; each case then empties pcdelnth, writes
 * its own rows plus one of another machid, and compares the result.
 */
#include "orders/targetspeed.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "settings/datadict.h"
#include "support/tempdir.h"

namespace vy::orders::testing {
namespace {

namespace fs = std::filesystem;

// The delivered dictionary's speed table in a folder of its own.
class TargetSpeed : public ::testing::Test {
 protected:
  TargetSpeed() {
    fs::copy_file(VY_BINARY_DIR "/data/std_win.dbf", fs::path(data_) / "std_win.dbf");
    if (fs::exists(VY_BINARY_DIR "/data/std_win.fpt"))
      fs::copy_file(VY_BINARY_DIR "/data/std_win.fpt", fs::path(data_) / "std_win.fpt");
    settings::datadict({"MAKE", (fs::path(data_) / "std_win.dbf").string(), ""}, {.dataDir = data_});
  }
  // Must stay ahead of data_, which is initialised from it.
  test_support::TempDir tmp_;
  const std::string data_ = tmp_.path();
};

struct SpeedCase {
  const char* name;
  std::vector<std::pair<double, double>> rows;  // length, feet per minute
  double length, speed;
};

// Between rows the speed follows a straight line: 120 of 240 gives 100 + 100 / 2 = 150. Without a
// base row the line starts at zero, so 60 of 120 gives 50. A high row with speed 0 is ignored and
// the lower row's 100 stands.
const SpeedCase kSpeedCases[] = {
    {"only the base row, short", {{0, 100}}, 10, 100},
    {"only the base row, long", {{0, 100}}, 5000, 100},
    {"between two rows", {{0, 100}, {240, 200}}, 120, 150},
    {"above the longest", {{0, 100}, {240, 200}}, 300, 200},
    {"on a row", {{0, 100}, {240, 200}}, 240, 200},
    {"below the shortest, no base row", {{120, 100}, {240, 200}}, 60, 50},
    {"base row at speed 0", {{0, 0}, {240, 200}}, 120, 100},
    {"high row without speed", {{0, 100}, {240, 0}}, 120, 100},
    {"no rows", {}, 120, 0},
};

TEST_F(TargetSpeed, TableOfCases) {
  table::Session s;
  // Opened exclusively because zap empties the table for each case.
  table::WorkArea& t = s.use(fs::path(data_) / "pcdelnth.dbf", {.exclusive = true});
  for (const SpeedCase& c : kSpeedCases) {
    t.zap();
    for (const auto& [length, speed] : c.rows)
      t.append({{"machid", Value::number(7)}, {"length", Value::number(length)}, {"ft_minutes", Value::number(speed)}});
    // Another code's rows never count.
    t.append({{"machid", Value::number(8)}, {"length", Value::number(100)}, {"ft_minutes", Value::number(999)}});
    EXPECT_NEAR(gettargetspeed(t, 7, c.length), c.speed, 1e-9) << c.name;
  }
}

}  // namespace
}  // namespace vy::orders::testing
