#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "controller-sim/controller_sim.h"
#include "line_settings.h"
#include "link_library.h"
#include "lines.h"

namespace vy::test {
namespace {

class PortTable : public ::testing::Test {
protected:
    // Opens "COM<n>" on a fresh pseudo-terminal.
    int32_t open_com(int n)
    {
        lines_.push_back(std::make_unique<PtyLine>());
        map_com(n, lines_.back()->path());
        return link.OpenComm(("COM" + std::to_string(n)).c_str());
    }

    // Opens a TCP port to a simulated controller on 127.0.0.1.
    int32_t open_tcp()
    {
        sim_ = std::make_unique<sim::ControllerSim>();
        vy::test_support::serve_tcp(*sim_, "127.0.0.1");
        sim_->start();
        return link.OpenComm("127.0.0.1");
    }

    LinkLibrary link;
    std::vector<std::unique_ptr<PtyLine>> lines_;
    std::unique_ptr<sim::ControllerSim> sim_;
};

TEST_F(PortTable, IdsStartAtOneAndTheTableGrowsByFive)
{
    for (int n = 1; n <= 5; ++n)
        EXPECT_EQ(open_com(n), n);
    EXPECT_EQ(link.GetInBuffCnt(6), CL_NO_PORT);
    EXPECT_EQ(open_com(6), 6);
    EXPECT_EQ(link.GetInBuffCnt(1), 0);  // earlier ports keep their ids across growth
    EXPECT_EQ(link.GetInBuffCnt(6), 0);
}

TEST_F(PortTable, ClosedSlotIsReusedFirst)
{
    for (int n = 1; n <= 5; ++n)
        ASSERT_EQ(open_com(n), n);
    EXPECT_EQ(link.CloseComm(2), 0);
    EXPECT_EQ(link.CloseComm(2), CL_NO_PORT);
    EXPECT_EQ(open_com(7), 2);
}

TEST_F(PortTable, ReopeningANameClosesItsOldSlot)
{
    ASSERT_EQ(open_com(5), 1);
    ASSERT_EQ(open_com(6), 2);
    ASSERT_EQ(open_com(1), 3);
    ASSERT_EQ(link.CloseComm(1), 0);
    EXPECT_EQ(link.OpenComm("COM1"), 1);
    EXPECT_EQ(link.GetInBuffCnt(3), CL_NO_PORT);
    EXPECT_EQ(link.GetInBuffCnt(1), 0);
}

TEST_F(PortTable, FailedOpensLeaveTheSlotFree)
{
    map_com(9, "/nonexistent/tty");
    EXPECT_EQ(link.OpenComm("COM9"), -ENOENT);
    // Lower case is no serial name: taken as an address, which it is not.
    EXPECT_EQ(link.OpenComm("com1"), 10049);
    EXPECT_EQ(open_com(1), 1);
}

TEST_F(PortTable, RefusedConnectGivesTheSocketError)
{
    uint16_t port;
    {
        sim::ControllerSim gone;
        port = gone.listen_tcp("127.0.0.1", 0);
    }  // nobody listens there any more
    vy::test_support::use_controller_port(port);
    EXPECT_EQ(link.OpenComm("127.0.0.1"), 10061);
}

TEST_F(PortTable, MappingFileNamesTheDevice)
{
    PtyLine line;
    std::string map = ::testing::TempDir() + "commap-" + std::to_string(getpid());
    {
        std::ofstream out(map);
        out << "# serial ports of this bench\n COM12 = " << line.path() << "  # the test line\nCOM13=/nonexistent\n";
    }
    setenv("CORVANE_COMMAP", map.c_str(), 1);
    unsetenv("CORVANE_COM12");
    EXPECT_EQ(link.OpenComm("COM12"), 1);
    EXPECT_EQ(link.OpenComm("COM13"), -ENOENT);
    EXPECT_EQ(link.WriteComm(1, "ping", 4), 0);
    EXPECT_EQ(line.read_text(4), "ping");
    unsetenv("CORVANE_COMMAP");
    std::remove(map.c_str());
}

// The open-and-close events of one file seen by inotify while it is watched.
class OpenWatch {
public:
    explicit OpenWatch(const std::string& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_MODIFY);
    }
    ~OpenWatch() { close(fd_); }
    // Every event mask seen so far, or'ed together.
    uint32_t seen()
    {
        alignas(inotify_event) char buf[4096];
        ssize_t n;
        while ((n = read(fd_, buf, sizeof buf)) > 0)
            for (char* p = buf; p < buf + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
                mask_ |= reinterpret_cast<inotify_event*>(p)->mask;
        return mask_;
    }

private:
    int fd_;
    uint32_t mask_ = 0;
};

TEST_F(PortTable, WhatIsNoTerminalIsRefusedBeforeItIsOpenedForWriting)
{
    const std::string dir = ::testing::TempDir() + "ports-" + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
    const std::string file = dir + "/disk", fifo = dir + "/fifo";
    std::ofstream(file) << "boot sector";
    mkfifo(fifo.c_str(), 0600);
    struct Case {
        std::string device;
        bool looked_at;  // a character device is opened read-only to ask whether it is a terminal
    };
    for (const Case& c : {Case{file, false}, Case{fifo, false}, Case{"/dev/full", true}}) {
        SCOPED_TRACE(c.device);
        OpenWatch watch(c.device);
        map_com(14, c.device);
        EXPECT_EQ(link.OpenComm("COM14"), -ENOTTY);  // and never waits for a fifo's other end
        const uint32_t seen = watch.seen();
        EXPECT_EQ(seen & (IN_CLOSE_WRITE | IN_MODIFY), 0u);
        EXPECT_EQ((seen & IN_OPEN) != 0, c.looked_at);
    }
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "boot sector");
    unlink(file.c_str());
    unlink(fifo.c_str());
    rmdir(dir.c_str());
    // A terminal is still opened as before.
    EXPECT_EQ(open_com(14), 1);
}

TEST_F(PortTable, SerialDeviceIsOpenedExclusively)
{
    ASSERT_EQ(open_com(1), 1);
    LinkLibrary other;
    EXPECT_EQ(other.OpenComm("COM1"), -EBUSY);
    ASSERT_EQ(link.CloseComm(1), 0);
    EXPECT_EQ(other.OpenComm("COM1"), 1);
}

TEST_F(PortTable, NamesOfTwentyCharactersAreRefused)
{
    EXPECT_EQ(link.OpenComm("127.000.000.001.0000"), CL_NO_PORT);  // 20 characters
    EXPECT_EQ(link.OpenComm("127.000.000.001.000"), 10049);        // 19: taken, not an address
}

TEST_F(PortTable, EveryCallChecksItsId)
{
    ASSERT_EQ(open_com(1), 1);
    ASSERT_EQ(link.CloseComm(1), 0);
    char buffer[CL_ANSWER_SIZE] = "untouched";
    for (int32_t id : {0, -1, 1, 6, 1000}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(link.CloseComm(id), CL_NO_PORT);
        EXPECT_EQ(link.ConfigComm(id, "9600,N,8,1"), CL_NO_PORT);
        EXPECT_EQ(link.GetInBuffCnt(id), CL_NO_PORT);
        EXPECT_EQ(link.ReadComm(id, buffer, 10), CL_NO_PORT);
        EXPECT_EQ(link.WriteComm(id, "x", 1), CL_NO_PORT);
        EXPECT_EQ(link.SetCheckSum(id, 1), CL_NO_PORT);
        EXPECT_EQ(link.SetTestEcho(id, 1), CL_NO_PORT);
        EXPECT_EQ(link.Transmit(id, "01", "?", buffer, 10), CL_NO_PORT);
        EXPECT_EQ(link.ProgramFlash(id, "Y", "x.hex"), CL_NO_PORT);
        EXPECT_EQ(link.DumpRamMemory(id, "I", "x.bin"), -1);
        EXPECT_STREQ(buffer, "untouched");
    }
}

TEST_F(PortTable, SerialOnlyCallsRefuseTcpPorts)
{
    int32_t id = open_tcp();
    ASSERT_EQ(id, 1);
    EXPECT_EQ(link.ConfigComm(id, "9600,E,8,1"), CL_NOT_SERIAL);
    EXPECT_EQ(link.SetTestEcho(id, 1), CL_NOT_SERIAL);
    EXPECT_EQ(link.SetCheckSum(id, 0), 0);
    EXPECT_EQ(link.CloseComm(id), 0);
}

TEST_F(PortTable, TcpInputCountIsAFlag)
{
    int32_t id = open_tcp();
    ASSERT_EQ(id, 1);
    EXPECT_EQ(link.GetInBuffCnt(id), 0);
    ASSERT_TRUE(eventually([&] { return sim_->connections() == 1; }));
    sim_->inject("twelve bytes");
    EXPECT_TRUE(eventually([&] { return link.GetInBuffCnt(id) == 1; }));
    EXPECT_EQ(link.GetInBuffCnt(id), 1);
}

TEST_F(PortTable, ReadWritesOneNulAfterTheBytesRead)
{
    int32_t id = open_com(1);
    lines_[0]->write_text("0123456789ABCDEFGHIJ");
    ASSERT_TRUE(eventually([&] { return link.GetInBuffCnt(id) == 20; }));
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(link.ReadComm(id, buffer, 10), 10);
    EXPECT_EQ(std::string(buffer, 11), std::string("0123456789") + '\0');
    EXPECT_EQ(buffer[11], '#');
    EXPECT_EQ(link.ReadComm(id, buffer, 15), 10);
    EXPECT_STREQ(buffer, "ABCDEFGHIJ");
    EXPECT_EQ(link.ReadComm(id, buffer, 15), 0);  // nothing waiting: back within a moment
    EXPECT_STREQ(buffer, "");
}

TEST_F(PortTable, WriteSendsBytesUnframed)
{
    int32_t id = open_com(1);
    EXPECT_EQ(link.WriteComm(id, "raw\x02text", 8), 0);
    EXPECT_EQ(lines_[0]->read_text(8), "raw\x02text");
}

// A pseudo-terminal keeps the speed and stop bits it is given (it forces 8 bits, no
// parity), so those two show that the device really was set.
TEST_F(PortTable, ModeTextIsAppliedOverTheDeviceSettings)
{
    int32_t id = open_com(1);
    int line = lines_[0]->device();
    struct Case {
        const char* text;
        int32_t result;
        LineSettings after;
    };
    const Case cases[] = {
        {"9600,E ,8, 1", 0, {9600, false, false}},  // the controller port's default, blanks and all
        {"4800,O,7,2", 0, {4800, true, false}},
        {"19200", 0, {19200, true, false}},
        {",n,,1", 0, {19200, false, false}},
        {"96", 0, {9600, false, false}},
        {"28800,N,8,1", 0, {28800, false, true}},  // the port dialog's speeds outside the list
        {"76800", 0, {76800, false, true}},
        {"14400,N,8,2", 0, {14400, true, true}},
        {"2400,Q,8,2", -EINVAL, {14400, true, true}},
        {"115200,N,8,1", 0, {115200, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(link.ConfigComm(id, c.text), c.result);
        EXPECT_EQ(line_settings(line), c.after);
    }
}

// A pseudo-terminal keeps no parity bit: configuring it again must not read that as
// the device refusing the mode.
TEST_F(PortTable, ParityOnAPseudoTerminalIsAcceptedEveryTime)
{
    int32_t id = open_com(1);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(link.ConfigComm(id, "9600,E ,8, 1"), 0);
        EXPECT_EQ(link.ConfigComm(id, "28800,O,7,2"), 0);
        EXPECT_EQ(line_settings(lines_[0]->device()), (LineSettings{28800, true, true}));
    }
}

// Threads that open, use and close ports at the same time (the engine asks its links side by
// side, and two engines may share a process) each get a slot of their own: every answer
// comes from the thread's own controller.
TEST(PortTableThreads, OpensAtOnceNeverShareASlot)
{
    constexpr int lines = 6, rounds = 40;
    std::vector<std::unique_ptr<sim::ControllerSim>> sims;
    for (int n = 1; n <= lines; ++n) {
        sims.push_back(std::make_unique<sim::ControllerSim>(sim::SimOptions{.echo = true}));
        const std::string own = "LINE" + std::to_string(n);
        sims.back()->on("?", [own](std::string_view, std::string_view) { return own; });
        map_com(20 + n, sims.back()->open_pty());
        sims.back()->start();
    }
    LinkLibrary link;
    std::vector<std::string> faults(lines);
    std::vector<std::thread> threads;
    for (int n = 1; n <= lines; ++n)
        threads.emplace_back([&, n] {
            const std::string name = "COM" + std::to_string(20 + n);
            const std::string own = "01LINE" + std::to_string(n);
            for (int round = 0; round < rounds && faults[n - 1].empty(); ++round) {
                const int32_t id = link.OpenComm(name.c_str());
                char answer[CL_ANSWER_SIZE + 8] = {};
                const int32_t sent = id > 0 ? link.Transmit(id, "01", "?", answer, 2000) : id;
                if (sent != 0 || answer != own)
                    faults[n - 1] = name + " round " + std::to_string(round) + ": " + std::to_string(sent) + " " + answer;
                else if (link.CloseComm(id) != 0)
                    faults[n - 1] = name + " round " + std::to_string(round) + ": close";
            }
        });
    for (auto& t : threads)
        t.join();
    for (const auto& fault : faults)
        EXPECT_EQ(fault, "");
}

}  // namespace
}  // namespace vy::test
