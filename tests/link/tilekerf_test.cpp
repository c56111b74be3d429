// The tile-kerf create step over a scripted port: a lost answer is settled by the read-back.
#include <gtest/gtest.h>

#include "link/engine_fixture.h"
#include "link/fakeport.h"

namespace vy::link::testing {
namespace {

// Runs create_tile_kerf for machine 3 against a scripted port instead of a line. The constructor
// starts the engine, puts the fake port in its Rs485 slot, feeds the port's callbacks back into
// the engine's error count and leaves the poll table on row 3. A test then scripts replies by
// command, RC for the create and RL for the read-back, calls create() and checks the code, the
// sends or the error count.
class TileKerf : public EngineTest {
 protected:
  TileKerf() {
    controller(3, true, {{"uart_ver", Value::number(3.29)}});
    started();
    auto fake = std::make_unique<FakePort>();
    // Taken before the move below hands ownership to the engine; the tests script and inspect the
    // port through this pointer.
    port = fake.get();
    port->TimeOut_Error_Proc_Var = [this](int u) { engine->timeout_error(u); };
    port->Good_Xmit_Proc_Var = [this](int u) { engine->good_xmit(u); };
    engine->Rs485 = std::move(fake);
    engine->poll_row(3)->Err_Count = 0;
    table::WorkArea& poll = session.use(data_ + "/poll");
    poll.setOrder("machine");
    poll.seek(Value::number(3));
  }
  std::string create() {
    std::string result = "?";
    const std::string code = engine->create_tile_kerf("+", "ALU ", "PC7", "1.5", "2.25", 3.29, result);
    EXPECT_EQ(code, result);
    return code;
  }
  size_t sent(const std::string& prefix) {
    return static_cast<size_t>(std::count_if(port->sent.begin(), port->sent.end(),
                                             [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }));
  }
  FakePort* port = nullptr;
};

TEST_F(TileKerf, AGoodCreateReturnsItsCodeWithoutReadBack) {
  port->replies = {{"RC", "0000126"}};
  EXPECT_EQ(create(), "6");
  EXPECT_EQ(port->sent, std::vector<std::string>{"RC+ALU$PC7$1.5$2.25$"});
}

TEST_F(TileKerf, ALostAnswerWhoseRowArrivedIsNotSentTwice) {
  port->replies = {{"RC", "\x01"}, {"RL", "ALU$PC7$1.5$2.25$0"}};
  EXPECT_EQ(create(), "0");
  EXPECT_EQ(sent("RC"), 1u);
  EXPECT_EQ(sent("RL"), 1u);
}

TEST_F(TileKerf, AnotherRowReadBackCreatesAgainAndEndsBounded) {
  port->replies = {{"RC", "\x01"}, {"RL", "STEEL$PC1$1$1$0"}};
  // The row read back is STEEL, not ALU, so the create counts as not arrived and is sent again, up
  // to ten times.
  EXPECT_EQ(create(), "");
  EXPECT_EQ(sent("RC"), 10u) << "each good read-back resets the count; the creates are bounded";
}

TEST_F(TileKerf, ASilentControllerEndsEmptyOnceOffLine) {
  port->replies = {};
  EXPECT_EQ(create(), "");
  EXPECT_GE(engine->poll_row(3)->Err_Count, engine->Max_Err_Count);
  // One create and three read-backs: four unanswered sends bring the count to the limit.
  EXPECT_EQ(sent("RC"), 1u);
  EXPECT_EQ(sent("RL"), 3u);
}

TEST_F(TileKerf, AMalformedCreateReplyTakesTheControllerOffLine) {
  // Letters stand where the good reply 0000126 has digits, so the final 0 is not taken as a code.
  port->replies = {{"RC", "0AB1230"}};
  EXPECT_EQ(create(), "");
  EXPECT_GE(engine->poll_row(3)->Err_Count, engine->Max_Err_Count);
}

}  // namespace
}  // namespace vy::link::testing
