// Link error accounting over real sockets: failures that are not time-outs count half, a
// connection reset takes every controller of its port off line with its off-line bit.
#include <gtest/gtest.h>

#include "link/port_fixture.h"
#include "support/freeport.h"

namespace vy::link::testing {
namespace {

using sim::Fault;

class Accounting : public PortTest {
 protected:
  void SetUp() override { ini("[Vy_Comm]\r\nPing_Wait=99999\r\n"); }
  // Each test has an address of its own: ctest runs them side by side.
  void plant(const std::string& address) {
    address_ = address;
    sim.on("?", answer("OK"));
    vy::test_support::serve_tcp(sim, address);
    sim.start();
    commport("Line", address, "", false);
    unit_on(1, "Line");
    unit_on(2, "Line");
    unit_on(3, "Other");
    start();
  }
  double machsoff1() {
    table::WorkArea* list = session.find("portlist");
    for (list->goTop(); !list->eof(); list->skip())
      if (text::trim(list->field("portname").asText()) == address_) return list->field("machsoff1").asNumber();
    return -1;
  }
  sim::ControllerSim sim;
  std::string address_;
};

TEST_F(Accounting, SevenBadFramesLeaveThreeAndAHalfTheEighthTakesItOffLine) {
  plant("127.0.33.60");
  EnginePort& p = port();
  sim.set_fault(Fault::bad_checksum);
  for (int i = 0; i < 7; ++i) {
    p.transmit(1, "?", 300);
    ASSERT_NE(p.Last_Error, 0);
  }
  EXPECT_DOUBLE_EQ(unit(1).Err_Count, 3.5);
  EXPECT_EQ(machsoff1(), 0);
  p.transmit(1, "?", 300);
  EXPECT_DOUBLE_EQ(unit(1).Err_Count, 4);
  EXPECT_EQ(machsoff1(), 2);  // bit 1: unit 1
  EXPECT_EQ(unit(2).Err_Count, 0);
}

TEST_F(Accounting, AResetTakesEveryUnitOfThePortOffLineWithItsBit) {
  plant("127.0.33.61");
  EnginePort& p = port();
  EXPECT_EQ(p.transmit(1, "?", 500), "01OK");
  sim.set_fault(Fault::reset);
  p.transmit(1, "?", 500);
  EXPECT_EQ(p.Last_Error, 10054);
  EXPECT_GE(unit(1).Err_Count, engine->Max_Err_Count);
  EXPECT_GE(unit(2).Err_Count, engine->Max_Err_Count);
  EXPECT_EQ(unit(3).Err_Count, 0);  // another port
  EXPECT_EQ(machsoff1(), 2 + 4);
}

TEST_F(Accounting, UnitsOutsideTheGroupRangeChangeNothing) {
  plant("127.0.33.62");
  engine->Rs485->Last_Error = 7040;
  engine->communications_error(0);
  engine->communications_error(91);
  EXPECT_EQ(unit(1).Err_Count, 0);
}

}  // namespace
}  // namespace vy::link::testing
