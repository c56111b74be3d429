// The simulated controller as a process of its own, as end-to-end tests start it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "link_library.h"
#include "lines.h"

namespace vy::test {
namespace {

class SimProcess {
public:
    explicit SimProcess(std::vector<std::string> args)
    {
        int out[2];
        if (pipe(out) != 0)
            throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            std::vector<char*> argv;
            std::string program = VY_BINARY_DIR "/tools/controller-sim/controller-sim";
            argv.push_back(program.data());
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        output_ = fdopen(out[0], "r");
        char line[256] = {};
        if (!std::fgets(line, sizeof line, output_))
            throw std::runtime_error("controller-sim did not start");
        first_line_ = line;
    }
    ~SimProcess()
    {
        if (pid_ > 0 && status_ < 0)
            stop();
        std::fclose(output_);
    }

    // Stops it as a test harness does; its exit status.
    int stop()
    {
        kill(pid_, SIGTERM);
        waitpid(pid_, &status_, 0);
        return status_;
    }

    const std::string& first_line() const { return first_line_; }

private:
    pid_t pid_ = -1;
    int status_ = -1;
    FILE* output_ = nullptr;
    std::string first_line_;
};

TEST(SimProcess, AnswersOverTcpUntilStopped)
{
    SimProcess sim({"--tcp", "127.0.0.1:0", "--reply", "M=OK00000", "--units", "07"});
    ASSERT_EQ(sim.first_line().rfind("tcp 127.0.0.1:", 0), 0u) << sim.first_line();
    ASSERT_NE(vy::test_support::use_reported_port(sim.first_line()), 0);
    LinkLibrary link;
    int32_t id = link.OpenComm("127.0.0.1");
    ASSERT_EQ(id, 1);
    char answer[CL_ANSWER_SIZE];
    EXPECT_EQ(link.Transmit(id, "07", "M", answer, 200), 0);
    EXPECT_STREQ(answer, "07OK00000");
    EXPECT_EQ(link.Transmit(id, "08", "M", answer, 20), CL_NO_ANSWER);  // not one of its units
    int status = sim.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(SimProcess, AnswersOnAPseudoTerminalWithEcho)
{
    SimProcess sim({"--pty", "--echo", "--checksum", "1", "--reply", "?=READY"});
    ASSERT_EQ(sim.first_line().rfind("pty /dev/", 0), 0u) << sim.first_line();
    std::string device = sim.first_line().substr(4);
    device.pop_back();  // the newline
    map_com(3, device);
    LinkLibrary link;
    int32_t id = link.OpenComm("COM3");
    ASSERT_EQ(id, 1);
    ASSERT_EQ(link.SetCheckSum(id, 1), 0);
    char answer[CL_ANSWER_SIZE];
    EXPECT_EQ(link.Transmit(id, "01", "?", answer, 200), 0);
    EXPECT_STREQ(answer, "01READY");
}

}  // namespace
}  // namespace vy::test
