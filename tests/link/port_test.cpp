// The port classes through the real transport library against simulated controllers.
#include <gtest/gtest.h>
#include <unistd.h>

#include "link/port_fixture.h"
#include "frame/texts.h"
#include "platform/expr/error.h"
#include "support/freeport.h"

namespace vy::link::testing {
namespace {

using sim::ControllerSim;
using sim::Fault;

// Runs EnginePort through the transport library, with simulated controllers on loopback TCP or a
// pseudo-terminal at the other end. A test writes ini text and commport rows, starts the simulator
// if it needs one, and then calls start(), which fills the port array from those settings. Results
// are checked in four places that must agree: return values, Last_Error, the portlist table and
// the communication log. PortList tests leave the ping at its usual setting unless their ini says
// otherwise, while Ports tests open without one.
class PortList : public PortTest {};

TEST_F(PortList, RowsFromTheSetUpAndTheConfiguredPortsWithoutDoubles) {
  // COM1 is also a commport row, so it is not added again; COM5 and COM6 are new and follow the
  // table's rows as "Default Coil" and "Default Sample".
  ini("[Vy_Comm]\r\nCommPort=COM1\r\n[CoilLabelSettings]\r\nCommPort=COM5\r\n[PrintSettings]\r\nCommPort=COM6\r\n");
  commport("B line", "", "COM1", true, true);
  commport("A coil", "", "COM4", true, false, "C");
  // This row and the next two drop out: one names no port, one is inactive, one belongs to group 1
  // while the engine runs group 0.
  commport("No port", "", "NONE", true);
  commport("Off", "", "COM7", true, false, "0", false);
  commport("Other group", "127.0.15.9", "", false, false, "1");
  vycomm& e = start();
  std::vector<std::string> names, commnames, groups;
  for (const PortRow& r : e.Rs485->aports) {
    names.push_back(r.name);
    commnames.push_back(r.commname);
    groups.push_back(r.group);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"COM4", "COM1", "COM5", "COM6"}));
  EXPECT_EQ(commnames, (std::vector<std::string>{"A coil", "B line", "Default Coil", "Default Sample"}));
  EXPECT_EQ(groups, (std::vector<std::string>{"C", "0", "C", "S"}));
  // port() counts from 1, so port 2 is names[1], the COM1 row. Its switches are kept as the texts
  // "T" and "F".
  EXPECT_EQ(e.Rs485->port(2).echo, "T");
  EXPECT_EQ(e.Rs485->port(2).configure, "T");
  // The port list mirrors the array.
  table::WorkArea& list = session.select("portlist");
  EXPECT_EQ(list.recordCount(), 4u);
  list.goTop();
  EXPECT_EQ(text::rtrim(list.field("portname").asText()), "COM4");
}

TEST_F(PortList, CoilPortsInEveryGroupAndTheDefaultAloneIsRowOne) {
  // A coil port carries group C instead of a number and is listed for group 1 too.
  commport("Coil", "", "COM4", true, false, "C");
  commport("Group one", "127.0.15.9", "", false, false, "1");
  // Group 1 has its own settings, marked by the digit at the end of the key. CommNoConfig1=TRUE
  // becomes configure "F".
  ini("[Vy_Comm]\r\nCommPort1=COM2\r\nCommNoConfig1=TRUE\r\n");
  vycomm& e = start("1");
  ASSERT_EQ(e.Rs485->port_count(), 3);
  EXPECT_EQ(e.Rs485->port(1).name, "COM4");
  EXPECT_EQ(e.Rs485->port(2).name, "127.0.15.9");
  EXPECT_EQ(e.Rs485->port(3).commname, "Default");
  EXPECT_EQ(e.Rs485->port(3).configure, "F");
  EXPECT_EQ(e.Rs485->port(3).group, "1");

}

TEST_F(PortList, WithoutSetUpRowsTheDefaultPortIsRowOne) {
  ini("[Vy_Comm]\r\nCommPort=COM3\r\n");
  vycomm& e = start();
  ASSERT_EQ(e.Rs485->port_count(), 1);
  EXPECT_EQ(e.Rs485->port(1).name, "COM3");
  EXPECT_EQ(e.Rs485->port(1).commname, "Default");
}

class Ports : public PortTest {
 protected:
  // With this wait an open goes straight to the port, without a "Ping Port" row in the log. A test
  // that writes its own ini text has to repeat the setting.
  void SetUp() override { ini("[Vy_Comm]\r\nPing_Wait=99999\r\n"); }
};

TEST_F(Ports, OpenTransmitAndCloseOverTcp) {
  ControllerSim sim;
  sim.on("?", answer("STATUS"));
  vy::test_support::serve_tcp(sim, "127.0.15.2");
  sim.start();
  commport("Line", "127.0.15.2", "", false);
  unit_on(1, "Line");
  vycomm& e = start();
  EnginePort& p = port();
  // No open call comes first: transmit opens the port itself. It puts the unit number before the
  // command, so "?" goes out as "01?" and the answer comes back as "01STATUS".
  const std::string reply = p.transmit(1, "?", 1000);
  EXPECT_EQ(p.Last_Error, 0);
  EXPECT_EQ(reply, "01STATUS");
  EXPECT_GT(p.port(1).handle, 0);
  EXPECT_EQ(sim.requests(), (std::vector<std::string>{"01?"}));
  table::WorkArea& list = session.select("portlist");
  list.goTop();
  EXPECT_EQ(list.field("porthandle").asNumber(), p.port(1).handle);
  EXPECT_FALSE(list.field("portclosed").asLogical());

  EXPECT_EQ(p.close_port(1, "test"), 0);
  // The table is positioned again before reading, because the engine works through the same
  // session and may have moved it.
  list.goTop();
  EXPECT_EQ(list.field("porthandle").asNumber(), 0);
  EXPECT_TRUE(list.field("portclosed").asLogical());
  const auto rows = log_rows();
  // Stops the test before the fixed indexes below could run past the end.
  ASSERT_GE(rows.size(), 4u);
  EXPECT_EQ(rows[0].output, "Started Logging");
  EXPECT_EQ(rows[1].output, "Open Port  [127.0.15.2]");
  EXPECT_EQ(rows[2].output, "01?");
  EXPECT_EQ(rows[2].input, "01STATUS");
  EXPECT_EQ(rows[2].errtext, "No Error  0");
  EXPECT_EQ(rows[3].output, "Close Port [test] [127.0.15.2]");
  (void)e;
}

TEST_F(Ports, PseudoTerminalWithEchoIsConfiguredAndAnswers) {
  // The simulator sends each request back before its answer. The port is set up with echo as well,
  // so the echoed "01?" must not show up in the reply.
  ControllerSim sim({.echo = true});
  sim.on("?", answer("READY"));
  const std::string tty = sim.open_pty();
  sim.start();
  map_serial("COM7", tty);
  commport("Serial", "", "COM7", true, true);
  unit_on(1, "Serial");
  start();
  EnginePort& p = port();
  EXPECT_EQ(p.open_port(1), p.port(1).handle);
  EXPECT_EQ(p.Last_Error, 0);
  EXPECT_EQ(p.transmit(1, "?", 1000), "01READY");
  EXPECT_EQ(p.Last_Error, 0);
  EXPECT_EQ(p.close_port(1, "test"), 0);
  // Closing this serial port leaves it disabled, not just closed, so a plain open_port will not
  // bring it back.
  EXPECT_TRUE(p.port(1).disabled);
}

TEST_F(Ports, ConfiguringANetworkPortDisablesIt) {
  ControllerSim sim;
  vy::test_support::serve_tcp(sim, "127.0.15.3");
  sim.start();
  commport("Line", "127.0.15.3", "", true);
  start();
  EnginePort& p = port();
  // The set-up row asks for serial configuration on a network address. The library refuses, its
  // code is the return value, and the port keeps no handle.
  EXPECT_EQ(p.open_port(1), CL_NOT_SERIAL);
  EXPECT_EQ(p.Last_Error, ETConfig_Port);
  EXPECT_TRUE(p.port(1).disabled);
  EXPECT_EQ(p.port(1).handle, 0);
  EXPECT_EQ(p.get_error_text(p.Last_Error), "Unknown error configuring port  19999");
}

TEST_F(PortList, AFailedPingDisablesThePortAndLogsOnlyThePing) {
  // Names under .invalid are reserved and never resolve, so the ping fails on every machine.
  commport("Nowhere", "a.b.c.invalid", "", false);
  start();
  EnginePort& p = port();
  const size_t before = log_rows().size();
  EXPECT_EQ(p.open_port(1), 0);
  EXPECT_EQ(p.Last_Error, kPingFailed);
  EXPECT_TRUE(p.port(1).disabled);
  // There is no "Open Port" row: after a failed ping the open is not even tried.
  EXPECT_EQ(outputs_after(before), (std::vector<std::string>{"Ping Port  [a.b.c.invalid]"}));
  EXPECT_EQ(log_rows().back().input, "Ping result =     -1");
  EXPECT_EQ(p.get_error_text(p.Last_Error), "Ping not successful   888881");
}

TEST_F(PortList, WithoutThePingLibraryEveryNetworkPortFailsUnlessPingsAreOff) {
  fs::remove(prog_ + "/libpinglet.so");
  commport("Line", "127.0.15.4", "", false);
  start();
  // Without the library there is no ping result at all: the error is a different one and the log's
  // input stays empty, where a failed ping logs -1.
  EXPECT_EQ(port().open_port(1), 0);
  EXPECT_EQ(port().Last_Error, kAddressNotFound);
  EXPECT_EQ(log_rows().back().input, "");
}

TEST_F(PortList, PingWaitBelowASecondIsASecond) {
  // 500 is below the lower limit and is raised to 1000.
  ini("[Vy_Comm]\r\nPing_Wait=500\r\nLog Size=50\r\n");
  start();
  EXPECT_EQ(port().pingwait, 1000);
  EXPECT_EQ(port().Log_File_Num, 50);
}

TEST_F(PortList, AMissingLibraryIsTheErrorHandlersMessageNeverACrash) {
  fs::remove(prog_ + "/libcorvanelink.so");
  program.commgroup = "0";
  // Built by hand, because start() would run Init outside the try block. Load still succeeds
  // without the library; Init is the step that throws.
  engine = std::make_unique<vycomm>(EngineEnv{program, settings, session, jobs},
                                    [](vycomm& e) { return std::make_unique<EnginePort>(e); });
  ASSERT_TRUE(engine->Load());
  try {
    engine->Init();
    FAIL() << "the engine started without its library";
  } catch (const XbaseError& x) {
    EXPECT_EQ(x.code(), 1753);
    EXPECT_EQ(x.item(), prog_ + "/libcorvanelink.so");
  }
}

TEST_F(PortList, AnIncompleteLibraryIsRefusedAtLoad) {
  fs::remove(prog_ + "/libcorvanelink.so");
  // The ping library takes the other's name: a file that loads but lacks the expected functions.
  // That gives 1754, where a missing file gives 1753.
  fs::copy_file(prog_ + "/libpinglet.so", prog_ + "/libcorvanelink.so");
  try {
    CorvaneLink lib(prog_ + "/libcorvanelink.so");
    FAIL();
  } catch (const XbaseError& x) {
    EXPECT_EQ(x.code(), 1754);
  }
}

TEST_F(Ports, RawReadAndWriteOnASerialLine) {
  ControllerSim sim;
  const std::string tty = sim.open_pty();
  sim.start();
  map_serial("COM7", tty);
  commport("Printer", "", "COM7", true, false, "C");
  start();
  EnginePort& p = port();
  ASSERT_GT(p.open_port(1), 0);
  // A marker value: the empty write must leave it alone, and the real write then replaces it with
  // 0.
  p.Last_Error = 12345;
  EXPECT_EQ(p.write("", 1), 0);
  EXPECT_EQ(p.Last_Error, 12345);  // nothing written, nothing changed
  EXPECT_EQ(p.write("^XA", 1), 0);
  EXPECT_EQ(p.Last_Error, 0);
  sim.inject("LABEL OK");
  std::string got;
  // The text arrives through the pseudo-terminal with some delay, so an empty read is repeated, up
  // to 100 times 10 ms or about a second.
  for (int i = 0; i < 100 && got.empty(); ++i) {
    got = p.read(1);
    if (got.empty()) usleep(10000);
  }
  EXPECT_EQ(got, "LABEL OK");
  const auto rows = log_rows();
  ASSERT_GE(rows.size(), 2u);
  // A read first asks how many bytes wait and then fetches them, which makes two log rows. "LABEL
  // OK" has 8 characters, padded here to a width of five.
  EXPECT_EQ(rows[rows.size() - 2].output, "Get Input Buffer Count  [COM7]");
  EXPECT_EQ(rows[rows.size() - 2].input, "    8");
  EXPECT_EQ(rows.back().output, "Read  [COM7]");
  EXPECT_EQ(rows.back().input, "LABEL OK");
}

TEST_F(Ports, ResetOpensEveryPortAndReportsTheOnesThatFail) {
  ControllerSim sim;
  vy::test_support::serve_tcp(sim, "127.0.15.5");
  sim.start();
  commport("Line", "127.0.15.5", "", false);
  ini("[Vy_Comm]\r\nPing_Wait=99999\r\nCommPort=COM9\r\n");
  // COM9 comes only from the ini and points to a path that does not exist, so its open fails with
  // the system's own error text.
  map_serial("COM9", data_ + "/no-such-device");
  vycomm& e = start();
  // One failing port does not stop the others: the first port is open afterwards, and the returned
  // text names only COM9.
  EXPECT_EQ(e.reset_comm_port(),
            frame::translatemessage(10237, {"COM9"}) + " " + data_ + "/no-such-device: No such file or directory.");
  EXPECT_GT(port().port(1).handle, 0);
  EXPECT_EQ(port().port(2).handle, 0);
  ASSERT_FALSE(e.lstErrors().empty());
  // The reason names the device and says what is wrong with it.
  EXPECT_EQ(last_message(e), frame::translatemessage(10236, {"COM9", "Unknown error opening port  -2 (" + data_ +
                                                                          "/no-such-device: No such file or directory)"}));
}

TEST_F(Ports, APortCheckReopensADisabledSerialPortByForce) {
  ControllerSim sim({.echo = true});
  sim.on("?", answer("OK"));
  const std::string tty = sim.open_pty();
  sim.start();
  map_serial("COM7", tty);
  commport("Serial", "", "COM7", true, true);
  unit_on(1, "Serial");
  vycomm& e = start();
  EnginePort& p = port();
  ASSERT_GT(p.open_port(1), 0);
  p.close_port(1, "test");
  EXPECT_EQ(p.open_port(1), -1);  // disabled: only by force
  EXPECT_EQ(p.transmit(1, "?", 500), "");
  // For a disabled port nothing is sent; the empty reply is told apart from a silent controller by
  // this code.
  EXPECT_EQ(p.Last_Error, kSkipped);
  // The port check opens by force, which clears the way for normal traffic again.
  e.check_closed_ports();
  EXPECT_GT(p.port(1).handle, 0);
  EXPECT_EQ(p.transmit(1, "?", 500), "01OK");
}

TEST_F(Ports, APortThatEndsDisabledRunsTheSitesReportProgram) {
  ControllerSim sim;
  vy::test_support::serve_tcp(sim, "127.0.15.6");
  sim.start();
  // Configuration on a network address is refused, which is a sure way to end with a disabled
  // port.
  commport("Line six", "127.0.15.6", "", true);
  std::ofstream(data_ + "/win_print.ini") << "[PrintDoneOrders]\r\nReport COMM Error=report.sh\r\n";
  {
    // The inner block closes the script before it is run; an unfinished or still open file could
    // not be executed reliably.
    std::ofstream script(data_ + "/report.sh");
    script << "#!/bin/sh\necho \"$1\" > \"" << data_ << "/reported\"\n";
  }
  fs::permissions(data_ + "/report.sh", fs::perms::owner_all);
  vycomm& e = start();
  // Switched on before the port fails, so that the report program is wanted at that moment.
  e.printwhendone = true;
  port().open_port(1);
  // The program gets the port's set-up name as its argument, not its address. Reading the result
  // at once works because the open returns after the script has finished.
  EXPECT_EQ(read(data_ + "/reported"), "Line six\n");
  EXPECT_EQ(log_rows().back().output, "Report COMM Error  [127.0.15.6]");

  // A program outside the data folder is never run.
  std::ofstream(data_ + "/win_print.ini") << "[PrintDoneOrders]\r\nReport COMM Error=../report.sh\r\n";
  // The row is marked open again so that the second failure takes the report path once more.
  session.select("portlist").replace("portclosed", Value::logical(false));
  port().open_port(1);
  EXPECT_EQ(last_message(e), "Custom bundle label COMM error program file is missing.");
}

TEST_F(PortList, NoPortAtAllIsMessage10267) {
  vycomm& e = start();
  EXPECT_EQ(e.reset_comm_port(), frame::translatemessage(10267));
}

TEST_F(PortList, CheckValues) {
  start();
  EnginePort& p = port();
  // The character codes add up to 30+31+3F = A0 in hex. The default polarity gives the complement,
  // 100-A0 = 60; "+" gives the sum itself, and an empty polarity gives no check value.
  EXPECT_EQ(p.checksum("01?"), "60");
  p.checksum_polarity = "+";
  EXPECT_EQ(p.checksum("01?"), "A0");
  p.checksum_polarity.clear();
  EXPECT_EQ(p.checksum("01?"), "");
}

}  // namespace
}  // namespace vy::link::testing
