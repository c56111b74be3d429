// Transmit through the engine's port object: answer checks, the callbacks and their counts,
// transmit ids, skipped exchanges and a connection reset, against simulated controllers.
#include <gtest/gtest.h>
#include <unistd.h>

#include "link/port_fixture.h"
#include "support/freeport.h"

namespace vy::link::testing {
namespace {

using sim::ControllerSim;
using sim::Fault;

// Checks the answer-buffer rules on their own, then drives transmit over TCP against a simulated
// controller. The line() helper serves the simulator, configures one port with units 1 and 2,
// starts the engine and wraps the port's three callbacks so that each call is logged and still
// reaches the engine. Tests choose a simulator fault, transmit, and compare the answer,
// Last_Error, the callback log and the unit's Err_Count. Those counts carry over from one exchange
// to the next within a test, so the order of faults matters.
TEST(AnswerBuffer, ChecksInOrder) {
  // The buffers are built with explicit lengths because a plain literal would end at its first
  // NUL. An answer needs exactly one NUL: none gives kNoNul, a second gives kManyNul. The
  // no_response flag excuses a NUL in first place, but not a second one, as the last case shows.
  struct Case {
    std::string buffer;
    bool no_response;
    long expected;
  } cases[] = {
      {std::string("01OK\0  ", 7), false, 0},
      {std::string("\0   ", 4), false, kNoResponse},
      {std::string("\0   ", 4), true, 0},
      {"01OK    ", false, kNoNul},
      {std::string("01O\0K\0 ", 7), false, kManyNul},
      {std::string("01\x02OK\0", 6), false, kStxFound},
      {std::string("\0\0", 2), true, kManyNul},
  };
  for (const Case& c : cases) EXPECT_EQ(check_answer(c.buffer, c.no_response), c.expected) << c.buffer;
}

class Transmit : public PortTest {
 protected:
  void SetUp() override { ini("[Vy_Comm]\r\nPing_Wait=99999\r\n"); }

  // Controllers 1 and 2 on one simulated line at `address`, callbacks counted.
  void line(const std::string& address, double level = 3.29) {
    vy::test_support::serve_tcp(sim, address);
    sim.start();
    commport("Line", address, "", false);
    unit_on(1, "Line", level);
    unit_on(2, "Line", level);
    start();
    EnginePort& p = port();
    // Takes the current callback by value, so the wrapper keeps the engine's own handler after the
    // member is overwritten. Without the inner call the log would fill but Err_Count would never
    // move. It has to run after start(), when the port and its handlers exist.
    auto counted = [&](PortObject::Callback inner, std::vector<std::string>& log, const char* name) {
      return [inner, &log, name](int u) {
        log.push_back(std::string(name) + std::to_string(u));
        inner(u);
      };
    };
    p.TimeOut_Error_Proc_Var = counted(p.TimeOut_Error_Proc_Var, callbacks, "timeout ");
    p.Good_Xmit_Proc_Var = counted(p.Good_Xmit_Proc_Var, callbacks, "good ");
    p.Bad_Xmit_Proc_Var = counted(p.Bad_Xmit_Proc_Var, callbacks, "bad ");
  }

  ControllerSim sim;
  std::vector<std::string> callbacks;
};

TEST_F(Transmit, CallbacksAdjustTheErrorCountOneEach) {
  sim.on("?", answer("OK"));
  line("127.0.15.10");
  EnginePort& p = port();
  sim.set_fault(Fault::no_answer);
  p.transmit(1, "?", 200);
  EXPECT_EQ(p.Last_Error, EXTimeOut);
  sim.set_fault(Fault::bad_checksum);
  EXPECT_EQ(p.transmit(1, "?", 200), "");
  EXPECT_EQ(p.Last_Error, EXBadCheckSum);
  // The time-out added 1 and the bad checksum 0.5.
  EXPECT_DOUBLE_EQ(unit(1).Err_Count, 1.5);
  sim.set_fault(Fault::none);
  EXPECT_EQ(p.transmit(1, "?", 500), "01OK");
  EXPECT_EQ(callbacks, (std::vector<std::string>{"timeout 1", "bad 1", "good 1"}));
  EXPECT_DOUBLE_EQ(unit(1).Err_Count, 0);
  // The good exchange cleared Err_Count and left the former 1.5 here.
  EXPECT_DOUBLE_EQ(unit(1).L_err_count, 1.5);
}

TEST_F(Transmit, TwoTimeOutsAndThreeFailuresStayOnLineTheNextTimeOutDoesNot) {
  sim.on("?", answer("OK"));
  line("127.0.15.11");
  EnginePort& p = port();
  sim.set_fault(Fault::no_answer);
  for (int i = 0; i < 2; ++i) p.transmit(1, "?", 100);
  sim.set_fault(Fault::bad_checksum);
  for (int i = 0; i < 3; ++i) p.transmit(1, "?", 100);
  // Two time-outs at 1 and three bad checksums at 0.5 make 3.5, still under the limit; one more
  // time-out makes 4.5 and crosses it.
  EXPECT_DOUBLE_EQ(unit(1).Err_Count, 3.5);
  EXPECT_LT(unit(1).Err_Count, engine->Max_Err_Count);
  sim.set_fault(Fault::no_answer);
  p.transmit(1, "?", 100);
  EXPECT_GE(unit(1).Err_Count, engine->Max_Err_Count);
}

TEST_F(Transmit, LastErrorSurvivesACallbackThatTransmits) {
  sim.on("?", answer("OK"));
  line("127.0.15.12");
  EnginePort& p = port();
  sim.set_fault(Fault::no_answer);
  PortObject::Callback inner = p.TimeOut_Error_Proc_Var;
  // The nested exchange with unit 2 succeeds and sets Last_Error to 0 while the outer one is still
  // in its callback. The outer transmit must put its own time-out code back afterwards, or its
  // caller would see an empty answer with no error.
  p.TimeOut_Error_Proc_Var = [&](int u) {
    inner(u);
    sim.set_fault(Fault::none);
    EXPECT_EQ(p.transmit(2, "?", 500), "02OK");
    EXPECT_EQ(p.Last_Error, 0);
  };
  EXPECT_EQ(p.transmit(1, "?", 100), "");
  EXPECT_EQ(p.Last_Error, EXTimeOut);
  EXPECT_EQ(p.last_error_return, EXTimeOut);
}

// A process killed while it waits for an answer writes nothing more: the log must already
// show what went out. The answer completes the same row.
TEST_F(Transmit, TheLogRowIsOnDiskBeforeTheAnswerComes) {
  std::vector<std::string> seen;
  // This handler runs while transmit waits for its answer, so what it reads is what the log holds
  // at that moment. It opens the table through its own read-only session rather than the engine's
  // work area.
  sim.on("?", [&](std::string_view, std::string_view) {
    table::Session s;
    table::WorkArea& log = s.use(data_ + "/commlog.dbf", {.readOnly = true});
    for (log.goTop(); !log.eof(); log.skip()) seen.push_back(text::rtrim(log.field("output").asText()));
    return std::string("OK");
  });
  line("127.38.5.1");
  EXPECT_EQ(port().transmit(1, "?", 1000), "01OK");  // the port opens
  // Drops what the first exchange recorded, so the rows seen below come from the second one, made
  // on a port already open.
  seen.clear();
  const size_t before = log_rows().size();
  EXPECT_EQ(port().transmit(1, "?", 1000), "01OK");
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().substr(0, 2), "01");
  EXPECT_NE(seen.back().find('?'), std::string::npos) << seen.back();
  const auto rows = log_rows();
  ASSERT_EQ(rows.size(), before + 1) << "one row for the exchange";
  EXPECT_EQ(rows.back().output, seen.back());
  EXPECT_EQ(rows.back().input, "01OK");
}

TEST_F(Transmit, SendOnlyIsSentOnceAndRunsNoCallback) {
  line("127.0.15.13", 10.0);
  EnginePort& p = port();
  // Above level 9.99 too: there is no answer to carry a transmit id back.
  EXPECT_EQ(p.transmit(1, "8Hello", 0, true), "");
  EXPECT_EQ(p.Last_Error, 0);
  EXPECT_TRUE(callbacks.empty());
  // Without "no response" the empty answer is a failure, not an empty success.
  unit(1).UART_Ver = 3.29;
  EXPECT_EQ(p.transmit(1, "8Hello", 0), "");
  EXPECT_EQ(p.Last_Error, kNoResponse);
  EXPECT_EQ(callbacks, (std::vector<std::string>{"bad 1"}));
  EXPECT_EQ(p.get_error_text(p.Last_Error), "No response value Unknown transmit error  888889");
  // A send without an answer to wait for can return before the simulator has read it, so this
  // polls for up to 100 times 10 ms.
  for (int i = 0; i < 100 && sim.requests().size() < 2; ++i) usleep(10000);
  EXPECT_EQ(sim.requests().size(), 2u);
}

TEST_F(Transmit, TransmitIdsAboveLevelNineNinetyNine) {
  // The controller sends the id back as the answer's first data byte.
  sim.on("", [](std::string_view, std::string_view msg) { return std::string(1, msg[0]) + "DATA"; });
  line("127.0.15.14", 10.0);
  EnginePort& p = port();
  EXPECT_EQ(p.transmit(1, "?", 500), "01DATA");
  ASSERT_EQ(sim.requests().size(), 1u);
  // The id goes between the address and the message with its high bit set: '1' is 0x31 and is sent
  // as 0xB1.
  EXPECT_EQ(sim.requests()[0], std::string("01") + static_cast<char>('1' | 0x80) + "?");
  // The ids run 1 to 9 and then A to Z, 35 in all. The first exchange used '1', so this loop ends
  // on 'Z' at request index 34, and the next exchange wraps to '1'.
  for (int i = 2; i <= 35; ++i) p.transmit(1, "?", 500);
  EXPECT_EQ(static_cast<unsigned char>(sim.requests()[34][2]), static_cast<unsigned char>('Z' | 0x80));
  p.transmit(1, "?", 500);
  EXPECT_EQ(static_cast<unsigned char>(sim.requests()[35][2]), static_cast<unsigned char>('1' | 0x80));
  // Asked without an id, the message goes unchanged.
  EXPECT_EQ(p.transmit(1, "?", 500, false, nullptr, true), std::string("01?DATA"));
}

TEST_F(Transmit, LevelNineNinetyNineGetsNoId) {
  sim.on("?", answer("X"));
  line("127.0.15.15", 9.99);
  // The limit is exclusive: 9.99 itself still sends the bare message, and 10.0 in the tests above
  // gets an id.
  EXPECT_EQ(port().transmit(1, "?", 500), "01X");
  EXPECT_EQ(sim.requests(), (std::vector<std::string>{"01?"}));
}

TEST_F(Transmit, ASilentControllerAboveNineNinetyNineGetsFourTriesAndGoesOffLine) {
  line("127.0.15.16", 10.0);
  sim.set_fault(Fault::no_answer);
  EnginePort& p = port();
  EXPECT_EQ(p.transmit(1, "?", 100), "");
  // One transmit call makes all four tries. Each takes the next id and runs the time-out callback,
  // so the count rises by 1 four times and reaches the limit.
  EXPECT_EQ(callbacks.size(), 4u);
  ASSERT_EQ(sim.requests().size(), 4u);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(static_cast<unsigned char>(sim.requests()[static_cast<size_t>(i)][2]),
              static_cast<unsigned char>(EnginePort::kTransmitIds[static_cast<size_t>(i)] | 0x80));
  EXPECT_GE(unit(1).Err_Count, engine->Max_Err_Count);
}

TEST_F(Transmit, ADisabledSerialPortSkipsTheExchange) {
  commport("Serial", "", "COM9", true);
  unit_on(1, "Serial");
  start();
  EnginePort& p = port();
  // The port is marked closed both in the port list row and in the port object.
  session.select("portlist").replace("portclosed", Value::logical(true));
  p.port(1).disabled = true;
  std::vector<int> timeouts;
  p.TimeOut_Error_Proc_Var = [&](int u) { timeouts.push_back(u); };
  EXPECT_EQ(p.transmit(1, "?", 100), "");
  EXPECT_EQ(p.Last_Error, kSkipped);
  EXPECT_EQ(timeouts, std::vector<int>{1});
  // The skipped exchange still leaves its output in the log.
  EXPECT_EQ(log_rows().back().output, "01?");
}

TEST_F(Transmit, NoPortRowIsAFailureWithTheTimeOutCallback) {
  unit_on(1, "Unknown line");
  start();
  EnginePort& p = port();
  // Cleared so that a nonzero value afterwards must come from this call.
  p.Last_Error = 0;
  std::vector<int> timeouts;
  p.TimeOut_Error_Proc_Var = [&](int u) { timeouts.push_back(u); };
  EXPECT_EQ(p.transmit(1, "?", 100), "");
  EXPECT_NE(p.Last_Error, 0);
  EXPECT_EQ(timeouts, std::vector<int>{1});
  // Also with the port list gone.
  session.close("portlist");
  p.Last_Error = 0;
  EXPECT_EQ(p.transmit(1, "?", 100), "");
  EXPECT_NE(p.Last_Error, 0);
  EXPECT_EQ(timeouts.size(), 2u);
}

TEST_F(Transmit, ASocketResetClosesThePortAndTakesItsControllersOffLine) {
  sim.on("?", answer("OK"));
  line("127.0.15.17");
  EnginePort& p = port();
  EXPECT_EQ(p.transmit(1, "?", 500), "01OK");
  sim.set_fault(Fault::reset);
  long seen = 0;
  PortObject::Callback inner = p.Bad_Xmit_Proc_Var;
  p.Bad_Xmit_Proc_Var = [&](int u) {
    // Last_Error must already hold the reset code when the callback runs, not just when transmit
    // returns.
    seen = p.Last_Error;
    inner(u);
  };
  EXPECT_EQ(p.transmit(1, "?", 500), "");
  EXPECT_EQ(p.Last_Error, 10054);
  EXPECT_EQ(seen, 10054);
  EXPECT_EQ(p.port(1).handle, 0);
  EXPECT_TRUE(p.port(1).disabled);
  EXPECT_GE(unit(1).Err_Count, engine->Max_Err_Count);
  // Unit 2 never transmitted; it goes off line because it shares the closed port.
  EXPECT_GE(unit(2).Err_Count, engine->Max_Err_Count);
  EXPECT_EQ(p.get_error_text(p.Last_Error), "Connection closed Unknown transmit error  10054");
  // The next exchange reopens the network port.
  sim.set_fault(Fault::none);
  EXPECT_EQ(p.transmit(2, "?", 500), "02OK");
}

TEST_F(Transmit, MachineNumbersOfAGroupUseTheirUnit) {
  sim.on("?", answer("OK"));
  vy::test_support::serve_tcp(sim, "127.0.15.18");
  sim.start();
  commport("Line", "127.0.15.18", "", false, false, "2");
  unit_on(205, "Line");
  start("2");
  EnginePort& p = port();
  p.ErrStatEn = true;
  std::vector<int> good;
  p.Good_Xmit_Proc_Var = [&](int u) { good.push_back(u); };
  // In group 2, machine 205 is unit 5: the address sent is 05, the callback receives 5 and the
  // statistics use row 5.
  EXPECT_EQ(p.transmit(205, "?", 500), "05OK");
  EXPECT_EQ(good, std::vector<int>{5});
  EXPECT_EQ(p.aErrStat[5][0], 1);
}

}  // namespace
}  // namespace vy::link::testing
