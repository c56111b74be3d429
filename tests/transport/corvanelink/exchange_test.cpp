#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "controller-sim/controller_sim.h"
#include "link_library.h"
#include "lines.h"

namespace vy::test {
namespace {

using sim::Fault;

enum class Line { pty_echo, pty_plain, tcp };

std::string line_name(const ::testing::TestParamInfo<Line>& info)
{
    constexpr const char* names[] = {"PtyWithEcho", "PtyWithoutEcho", "Tcp"};
    return names[static_cast<int>(info.param)];
}

constexpr char canary = '#';
constexpr uint32_t wait_ms = 200;
const std::string reply = "OKAY";  // its checksum digits hold a letter: 6B negated

// One link library and one simulated controller on the line under test.
class Exchange : public ::testing::TestWithParam<Line> {
protected:
    void SetUp() override
    {
        sim_ = std::make_unique<sim::ControllerSim>(sim::SimOptions{.echo = GetParam() == Line::pty_echo});
        sim_->on("?", [](std::string_view, std::string_view) { return reply; });
        sim_->on("A", [](std::string_view, std::string_view) { return std::string("LONG"); });
        if (GetParam() == Line::tcp) {
            vy::test_support::serve_tcp(*sim_, "127.0.0.1");
            sim_->start();
            id_ = link.OpenComm("127.0.0.1");
            ASSERT_TRUE(eventually([&] { return sim_->connections() == 1; }));
        } else {
            map_com(4, sim_->open_pty());
            sim_->start();
            id_ = link.OpenComm("COM4");
            if (GetParam() == Line::pty_plain) {
                ASSERT_EQ(link.SetTestEcho(id_, 0), 0);
            }
        }
        ASSERT_EQ(id_, 1);
        std::memset(buffer_, canary, sizeof buffer_);
    }

    bool serial() const { return GetParam() != Line::tcp; }

    int32_t transmit(const char* message, uint32_t timeout = wait_ms, const char* unit = "01")
    {
        return link.Transmit(id_, unit, message, buffer_, timeout);
    }

    std::string answer() const { return buffer_; }

    // Nothing written past the buffer the caller is told to give.
    bool within_bounds() const { return std::strlen(buffer_) < CL_ANSWER_SIZE && buffer_[CL_ANSWER_SIZE] == canary; }

    LinkLibrary link;
    std::unique_ptr<sim::ControllerSim> sim_;
    int32_t id_ = 0;
    char buffer_[CL_ANSWER_SIZE + 8];
};

struct FaultCase {
    const char* name;
    Fault fault;
    int32_t pty_echo, pty_plain, tcp;  // results; -1 = not a case on that line
    std::string answer;                // "*" = judged apart
};

const std::string good_frame = sim::frame_of("01", reply, -1);
const std::string request_echo = sim::frame_of("01", "?", -1);

const FaultCase fault_cases[] = {
    {"good", Fault::none, 0, 0, 0, "01OKAY"},
    {"noise around the frame", Fault::noise, 0, 0, 0, "01OKAY"},
    {"answer in two writes", Fault::split_answer, 0, 0, 0, "01OKAY"},
    {"wrong unit id", Fault::wrong_unit, 7256, 7256, 7256, sim::frame_of("02", reply, -1)},
    {"bad checksum", Fault::bad_checksum, 7256, 7256, 7256, "\x02" "01OKAY60\x03"},
    {"lower-case checksum", Fault::lower_checksum, 7256, 7256, 7256, "\x02" "01OKAY6b\x03"},
    {"no data byte", Fault::no_data, 7256, 7256, 7256, sim::frame_of("01", "", -1)},
    {"no answer", Fault::no_answer, 8024, 8024, 8024, ""},
    {"nothing at all", Fault::dead_line, 7032, 8024, 8024, ""},
    {"echo differs", Fault::bad_echo, 7016, -1, -1, "\x02\x10" "1?60\x03" + good_frame},
    {"over 256 bytes", Fault::oversize, 7256, 7256, 7256, "*"},
    {"connection closed", Fault::disconnect, -1, -1, 8024, ""},
    {"connection reset", Fault::reset, -1, -1, 10054, ""},
};

TEST_P(Exchange, AnswersAndFaults)
{
    for (const FaultCase& c : fault_cases) {
        int32_t expected = GetParam() == Line::pty_echo ? c.pty_echo : GetParam() == Line::pty_plain ? c.pty_plain : c.tcp;
        if (expected == -1)
            continue;
        SCOPED_TRACE(c.name);
        sim_->set_fault(c.fault);
        EXPECT_EQ(transmit("?"), expected);
        if (c.answer != "*")
            EXPECT_EQ(answer(), c.answer);
        else if (serial())
            EXPECT_EQ(answer(), "");  // an overflowing line keeps nothing
        else
            EXPECT_EQ(answer(), std::string(256, 'X').replace(0, 3, "\x02" "01"));  // one full buffer
        EXPECT_TRUE(within_bounds());
        if (c.fault == Fault::disconnect || c.fault == Fault::reset)
            break;  // the link is gone
    }
}

TEST_P(Exchange, ChecksumModesMustAgree)
{
    for (int mode : {-1, 0, 1}) {
        SCOPED_TRACE(mode);
        sim_->set_checksum_mode(mode);
        ASSERT_EQ(link.SetCheckSum(id_, mode), 0);
        EXPECT_EQ(transmit("?"), 0);
        EXPECT_EQ(answer(), "01OKAY");
    }
    sim_->set_checksum_mode(-1);  // the controller drops requests whose sum is wrong
    EXPECT_EQ(transmit("?"), CL_NO_ANSWER);
    EXPECT_EQ(answer(), "");
}

TEST_P(Exchange, StaleInputIsThrownAway)
{
    sim_->inject(sim::frame_of("01", "STALE", -1));
    ASSERT_TRUE(eventually([&] { return link.GetInBuffCnt(id_) > 0; }));
    EXPECT_EQ(transmit("?"), 0);
    EXPECT_EQ(answer(), "01OKAY");
}

// A flood of junk (no frame in it) far beyond one read: all of it goes before the request, so
// the first exchange after the flood gets its own answer.
TEST(StaleInput, AFloodOfJunkIsDrainedWhole)
{
    sim::ControllerSim sim;
    sim.on("?", [](std::string_view, std::string_view) { return reply; });
    vy::test_support::serve_tcp(sim, "127.38.3.1");
    sim.start();
    LinkLibrary link;
    const int32_t id = link.OpenComm("127.38.3.1");
    ASSERT_TRUE(eventually([&] { return sim.connections() == 1; }));
    for (int burst = 0; burst < 4; ++burst)
        sim.inject(std::string(16 * 1024, 'j'));
    ASSERT_TRUE(eventually([&] { return link.GetInBuffCnt(id) > 0; }));
    char buffer[CL_ANSWER_SIZE + 8];
    EXPECT_EQ(link.Transmit(id, "01", "?", buffer, wait_ms), 0);
    EXPECT_EQ(std::string(buffer), "01OKAY");
}

TEST_P(Exchange, MessagesOutsideOneTo249BytesAreRefused)
{
    EXPECT_EQ(transmit(""), CL_REFUSED);
    EXPECT_EQ(answer(), "");
    EXPECT_EQ(transmit(std::string(250, 'A').c_str()), CL_REFUSED);
    EXPECT_EQ(transmit("?", wait_ms, "0"), CL_REFUSED);
    EXPECT_EQ(link.Transmit(id_, "01", "?", nullptr, wait_ms), CL_REFUSED);
    EXPECT_TRUE(sim_->requests().empty());
    if (GetParam() == Line::pty_echo) {
        // Echo and answer share the 256 bytes of the receive side.
        EXPECT_EQ(transmit(std::string(240, 'A').c_str()), 0);
        EXPECT_EQ(transmit(std::string(241, 'A').c_str()), CL_MALFORMED);
        EXPECT_EQ(answer(), "");
        return;
    }
    EXPECT_EQ(transmit(std::string(249, 'A').c_str()), 0);
    EXPECT_EQ(answer(), "01LONG");
    EXPECT_EQ(sim_->requests().at(0), "01" + std::string(249, 'A'));
}

TEST_P(Exchange, SendOnlyReturnsOnceSent)
{
    EXPECT_EQ(transmit("?", 0), 0);
    EXPECT_EQ(answer(), "");
    EXPECT_TRUE(eventually([&] { return sim_->requests().size() == 1; }));
    if (GetParam() != Line::pty_echo)
        return;
    // With the line's echo the call still waits for the echo alone.
    sim_->set_fault(Fault::bad_echo);
    EXPECT_EQ(transmit("?", 0), 7016);
    EXPECT_EQ(answer().substr(0, 6), "\x02\x10" "1?60");
    sim_->set_fault(Fault::dead_line);
    EXPECT_EQ(transmit("?", 0), 7032);
    EXPECT_EQ(answer(), "");
}

INSTANTIATE_TEST_SUITE_P(Lines, Exchange, ::testing::Values(Line::pty_echo, Line::pty_plain, Line::tcp), line_name);

// The bytes on the wire, read straight off the line.
TEST(Frame, ChecksumDigitsOfTheWorkedExample)
{
    LinkLibrary link;
    PtyLine line;
    map_com(2, line.path());
    int32_t id = link.OpenComm("COM2");
    ASSERT_EQ(link.SetTestEcho(id, 0), 0);
    char answer[CL_ANSWER_SIZE];
    struct Case {
        int32_t mode;
        std::string frame;
    };
    const Case cases[] = {
        {-1, "\x02" "01?60\x03"},
        {1, "\x02" "01?A0\x03"},
        {2, "\x02" "01?A0\x03"},  // not a mode: the last one stays
        {0, "\x02" "01?\x03"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(link.SetCheckSum(id, c.mode), 0);
        EXPECT_EQ(link.Transmit(id, "01", "?", answer, 0), 0);
        EXPECT_EQ(line.read_text(c.frame.size()), c.frame);
    }
}

// The longest time-outs still wait for the answer: their limit must not wrap to a few
// milliseconds.
TEST(Frame, LongestTimeOutsWaitForTheAnswer)
{
    LinkLibrary link;
    PtyLine line;
    map_com(2, line.path());
    int32_t id = link.OpenComm("COM2");
    ASSERT_EQ(link.SetTestEcho(id, 0), 0);
    const std::string request = sim::frame_of("01", "?", -1);
    for (uint32_t timeout : {0xFFFFFFF6u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(timeout);
        std::thread controller([&] {
            if (line.read_text(request.size()) != request)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            line.write_text(sim::frame_of("01", reply, -1));
        });
        char answer[CL_ANSWER_SIZE];
        EXPECT_EQ(link.Transmit(id, "01", "?", answer, timeout), 0);
        EXPECT_STREQ(answer, "01OKAY");
        controller.join();
    }
}

}  // namespace
}  // namespace vy::test
