// Serial port names and their devices: the environment, the mapping file, the defaults.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/serialmap/serialmap.h"
#include "support/tempdir.h"

namespace vy::serialmap {
namespace {

class SerialMap : public testing::Test {
 protected:
  void TearDown() override {
    unsetenv("CORVANE_COMMAP");
    unsetenv("CORVANE_COM7");
  }
  void map_file(const std::string& text) {
    const std::string file = dir.path() + "/map";
    std::ofstream(file) << text;
    setenv("CORVANE_COMMAP", file.c_str(), 1);
  }
  test_support::TempDir dir;
};

TEST_F(SerialMap, DevicesOfNames) {
  map_file("# ports\nCOM7 = /dev/ttyUSB0\nCOM8=\nPLC = /dev/ttyACM0 # the press\n");
  EXPECT_EQ(device_path("COM7"), "/dev/ttyUSB0");
  EXPECT_EQ(device_path("COM8"), "/dev/ttyS7");  // an empty line value keeps the default
  EXPECT_EQ(device_path("PLC"), "/dev/ttyACM0");
  EXPECT_EQ(device_path("COM1"), "/dev/ttyS0");
  EXPECT_EQ(device_path("Cport"), "/dev/Cport");
  EXPECT_EQ(device_path("../x/y"), "");
  EXPECT_EQ(device_path(""), "");
  setenv("CORVANE_COM7", "/dev/ttyUSB3", 1);
  EXPECT_EQ(device_path("COM7"), "/dev/ttyUSB3");  // the environment wins
}

TEST_F(SerialMap, ConfiguredComPortsFromBothPlaces) {
  map_file("COM7=/dev/ttyUSB0\nCOM9=/dev/ttyACM1\nPLC=/dev/ttyACM0\nCOM0=/dev/null\n");
  std::string com7 = "CORVANE_COM7=/dev/ttyUSB5", other = "CORVANE_TCP_PORT=4000";
  std::vector<char*> env{com7.data(), other.data(), nullptr};
  using P = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(configured_ports(env.data()), (P{{"COM7", "/dev/ttyUSB5"}, {"COM9", "/dev/ttyACM1"}}));
}

}  // namespace
}  // namespace vy::serialmap
