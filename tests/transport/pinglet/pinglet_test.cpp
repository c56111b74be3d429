#include <gtest/gtest.h>

#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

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

}  // namespace
}  // namespace vy::test
