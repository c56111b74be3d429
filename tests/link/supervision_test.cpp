// The echo test of the command numbering over a scripted port.
#include <gtest/gtest.h>

#include "link/engine_fixture.h"
#include "link/fakeport.h"

namespace vy::link::testing {
namespace {

// Starts an engine with one controller, unit 5, and swaps its serial port for a scripted one, so
// each test decides the echo and reads back what was sent.
class EchoTest : public EngineTest {
 protected:
  vycomm& engine_at(double level) {
    controller(5, true, {{"uart_ver", Value::number(level)}, {"commname", Value::text("Line")}});
    row("commport", {{"name", Value::text("Line")}, {"ip_address", Value::text("127.0.0.9")},
                     {"commgrp", Value::text("0")}, {"active", Value::logical(true)}});
    ini("[Vy_Comm]\r\nCommandResponseTest=5\r\n");
    vycomm& e = started();
    auto fake = std::make_unique<FakePort>();
    // The raw pointer is taken before the move, as the engine owns the port afterwards; it is
    // valid only while Rs485 holds this port.
    port = fake.get();
    e.Rs485 = std::move(fake);
    e.initportarray();
    // Cleared so that the tests count the errors of the echo test alone.
    e.poll_row(5)->Err_Count = 0;
    e.comm_run_type = "HIDDEN";
    return e;
  }
  FakePort* port = nullptr;
};

TEST_F(EchoTest, AGoodEchoSends65NumbersAndCountsNothing) {
  vycomm& e = engine_at(3.29);
  // Starting two short of 999999 makes the run cross the wrap: 999998 goes out first, then 1.
  e.echonumber = 999997;
  port->respond = [](const std::string& c) { return std::optional<std::string>(c.substr(1) + "$"); };
  e.echoresponsetest();
  EXPECT_EQ(port->sent.size(), 65u);
  EXPECT_EQ(port->sent[0], "~999998");
  EXPECT_EQ(port->sent[1], "~1") << "999999 is never sent";
  EXPECT_EQ(e.poll_row(5)->Err_Count, 0);
}

TEST_F(EchoTest, BadEchoesTakeTheControllerOffLineWithTheNumbers) {
  vycomm& e = engine_at(3.29);
  // No number sent is ever 0, so each echo is wrong: eight of them at 0.5 add up to 4.
  port->respond = [](const std::string&) { return std::optional<std::string>("0$"); };
  e.echoresponsetest();
  EXPECT_EQ(port->sent.size(), 8u) << "0.5 a bad echo up to the limit";
  EXPECT_GE(e.poll_row(5)->Err_Count, e.Max_Err_Count);
  EXPECT_EQ(last_message(e), "Command response error - sent 8  recieved 0");
}

TEST_F(EchoTest, BelowLevel325NothingIsSent) {
  vycomm& e = engine_at(3.24);
  // The port would echo correctly, so an empty sent list can only come from the level check.
  port->respond = [](const std::string& c) { return std::optional<std::string>(c.substr(1) + "$"); };
  e.echoresponsetest();
  EXPECT_TRUE(port->sent.empty());
}

}  // namespace
}  // namespace vy::link::testing
