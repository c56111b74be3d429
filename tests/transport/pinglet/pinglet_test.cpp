#include <gtest/gtest.h>

#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "private_network.h"
#include "transport/pinglet/pinglet.h"

namespace vy::test {
namespace {

class Pinglet : public ::testing::Test {
protected:
    void SetUp() override
    {
        handle_ = dlopen(VY_BINARY_DIR "/src/transport/pinglet/libpinglet.so", RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
        ping_ = reinterpret_cast<decltype(&::PING)>(dlsym(handle_, "PING"));
        functions_ = reinterpret_cast<decltype(&::pinglet_functions)>(dlsym(handle_, "pinglet_functions"));
        ASSERT_NE(ping_, nullptr);
        ASSERT_NE(functions_, nullptr);
    }
    void TearDown() override
    {
        if (handle_)
            dlclose(handle_);
    }

    static bool icmp_allowed()
    {
        for (int type : {SOCK_DGRAM, SOCK_RAW}) {
            int fd = socket(AF_INET, type, IPPROTO_ICMP);
            if (fd >= 0) {
                close(fd);
                return true;
            }
        }
        return false;
    }

    void* handle_ = nullptr;
    decltype(&::PING) ping_ = nullptr;
    decltype(&::pinglet_functions) functions_ = nullptr;
};

TEST_F(Pinglet, RegistersOnePingFunction)
{
    const PingletFunction* f = functions_();
    EXPECT_STREQ(f[0].name, "PING");
    EXPECT_EQ(f[0].parameters, 2);
    EXPECT_STREQ(f[0].description, "C,.I");
    EXPECT_EQ(f[0].function, ping_);
    EXPECT_EQ(f[1].name, nullptr);
}

TEST_F(Pinglet, LoopbackAnswers)
{
    if (!icmp_allowed())
        GTEST_SKIP() << "this system opens no ICMP socket";
    EXPECT_EQ(ping_("127.0.0.1", nullptr), 1);
    int32_t wait = 500;
    EXPECT_EQ(ping_("127.0.0.1", &wait), 1);
}

TEST_F(Pinglet, UnresolvableHostsGiveMinusOne)
{
    int32_t wait = 100;
    for (const char* host : {"controller.invalid", "CONTROLLER.INVALID.", "invalid", "", "300.1.2.3.invalid"}) {
        SCOPED_TRACE(host);
        EXPECT_EQ(ping_(host, &wait), -1);
    }
    EXPECT_EQ(ping_(std::string(PINGLET_HOST_MAX + 1, 'a').c_str(), &wait), -1);
    EXPECT_EQ(ping_(nullptr, &wait), -1);
}

// Silent pings beside answered ones, in a network of the test's own: every ICMP socket
// of the kind under test may see the replies meant for the others.
class PingletBeside : public Pinglet, public ::testing::WithParamInterface<IcmpKind> {
protected:
    struct Pings {
        const char* host;
        int times;
        int32_t wait_ms;
        int32_t replies;  // expected of each
    };
    static constexpr Pings silent{silent_address, 1, 400, 0};
    static constexpr Pings loopback{"127.0.0.1", 4, 2000, 1};

    // The pings that gave another result than expected, or, unanswered, returned before
    // their time-out: they did not listen. Silent and answered pings take one code path,
    // so nothing but the library tells their echoes apart.
    int faults_of(const Pings& p) const
    {
        int faults = 0;
        for (int i = 0; i < p.times; ++i) {
            int32_t wait = p.wait_ms;
            auto start = std::chrono::steady_clock::now();
            int32_t replies = ping_(p.host, &wait);
            bool listened = replies > 0 || std::chrono::steady_clock::now() - start >=
                                               std::chrono::milliseconds(p.wait_ms - 50);
            if (replies != p.replies || !listened) {
                std::fprintf(stderr, "%s: %d replies, listened %s\n", p.host, replies, listened ? "fully" : "briefly");
                ++faults;
            }
        }
        return faults;
    }

    void expect_no_faults(int result)
    {
        if (result == no_private_network)
            GTEST_SKIP() << "no network namespace of the kind under test can be made here";
        EXPECT_EQ(result, 0);
    }
};

TEST_P(PingletBeside, ThreadsCountOnlyTheirOwnReplies)
{
    expect_no_faults(in_private_network(GetParam(), [&] {
        std::atomic<int> faults{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 32; ++i)
            threads.emplace_back([&, i] { faults += faults_of(i < 16 ? silent : loopback); });
        for (std::thread& t : threads)
            t.join();
        return faults.load();
    }));
}

TEST_P(PingletBeside, ProcessesCountOnlyTheirOwnReplies)
{
    expect_no_faults(in_private_network(GetParam(), [&] {
        auto child = [](auto body) {
            pid_t pid = fork();
            if (pid == 0)
                _exit(body());
            return pid;
        };
        pid_t quiet = child([&] { return faults_of({silent_address, 4, 400, 0}); });
        pid_t loud = child([&] { return faults_of({"127.0.0.1", 60, 2000, 1}); });
        int faults = 0;
        for (pid_t pid : {quiet, loud}) {
            int status = 0;
            faults += pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : 1;
        }
        return faults;
    }));
}

std::string kind_name(const ::testing::TestParamInfo<IcmpKind>& kind)
{
    return kind.param == IcmpKind::raw ? "Raw" : "Datagram";
}

INSTANTIATE_TEST_SUITE_P(Sockets, PingletBeside, ::testing::Values(IcmpKind::raw, IcmpKind::datagram), kind_name);

}  // namespace
}  // namespace vy::test
