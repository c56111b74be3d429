// The demo's coil label end to end: the simulator's unit 1 makes its order and reports its coil
// DEMO-C1 taken off,
// the running VyComm prints that coil's label on the fake Zebra printer (its own process, on
// a pseudo-terminal that VyComm opens as COM8).
#include <gtest/gtest.h>

#include "demo_folder.h"
#include "plant_checks.h"

namespace {

using vy::e2e::DemoFolder;

TEST(DemoData, ACoilTakenOffPrintsItsLabelOnTheCoilPrinter) {
  // The demo's loopback addresses 127.0.0.2 .. 4 become 127.47.0.12 .. 14.
  DemoFolder demo("127.47.0.1", "Poll_Interval=1000\r\n");
  ASSERT_TRUE(demo.made());
  demo.edit_plant("trickle=10,", "trickle=1,");  // a piece a second on unit 1, its first line
  ASSERT_TRUE(demo.start_printer());
  ASSERT_TRUE(demo.start_simulator());
  demo.start_vycomm();
  vy::e2e::eventually([&] { return demo.printed().find("^XZ\r") != std::string::npos; });
  EXPECT_EQ(demo.printed(),
            "~HI\r^XA\r^POI\r"
            "^FT0810,0205^ACI,18,10^FDCORVANE DEMO^FS\r"
            "^FT0748,0205^ACI,18,10^FDDEMO-C1^FS\r"
            "^FT0687,0205^ACI,18,10^FDGALV26^FS\r"
            "^XZ\r")
      << vy::e2e::slurp(demo.dir() + "/messages.out") << vy::e2e::slurp(demo.dir() + "/Error.txt");
}

}  // namespace
