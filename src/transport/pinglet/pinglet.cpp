#include "transport/pinglet/pinglet.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>
#include <strings.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t default_timeout_ms = 1000;
constexpr size_t data_bytes = 32;

// Names under "invalid" never exist (special-use domain): no resolver is asked.
bool is_special_invalid(std::string_view host)
{
    if (!host.empty() && host.back() == '.')
        host.remove_suffix(1);
    constexpr std::string_view label = "invalid";
    if (host.size() < label.size())
        return false;
    size_t at = host.size() - label.size();
    return (at == 0 || host[at - 1] == '.') && strncasecmp(host.data() + at, label.data(), label.size()) == 0;
}

// Host name first, then the dotted address the text may be.
std::optional<in_addr> resolve(const char* host)
{
    if (is_special_invalid(host))
        return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) == 0 && found) {
        in_addr address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
        freeaddrinfo(found);
        return address;
    }
    in_addr address{};
    if (inet_aton(host, &address))
        return address;
    return std::nullopt;
}

uint16_t internet_checksum(const unsigned char* bytes, size_t n)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < n; i += 2)
        sum += static_cast<uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    if (n % 2)
        sum += static_cast<uint32_t>(bytes[n - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return htons(static_cast<uint16_t>(~sum));
}

struct IcmpSocket {
    int fd = -1;
    bool raw = false;  // raw sockets see the IP header and every ICMP message
    ~IcmpSocket()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// The unprivileged datagram kind where the system allows it, else a raw socket.
bool open_icmp(IcmpSocket& s)
{
    s.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (s.fd < 0) {
        s.fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        s.raw = true;
    }
    return s.fd >= 0;
}

// What tells one call's reply from every other: a raw socket sees the replies of all
// pings on the machine, those of other threads and processes among them.
struct Echo {
    in_addr target;
    uint16_t id;
    uint16_t sequence;
};

uint32_t random_start()
{
    uint32_t value;
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value))
        return value;
    return static_cast<uint32_t>(getpid()) << 16 ^ static_cast<uint32_t>(Clock::now().time_since_epoch().count());
}

// Every call takes the next id and sequence of a counter that starts at a random point
// in each process.
Echo next_echo(in_addr target)
{
    static std::atomic<uint32_t> counter{random_start()};
    uint32_t n = counter.fetch_add(1, std::memory_order_relaxed);
    return {target, static_cast<uint16_t>(n >> 16), static_cast<uint16_t>(n)};
}

bool send_echo(const IcmpSocket& s, const Echo& echo)
{
    unsigned char packet[sizeof(icmphdr) + data_bytes] = {};
    icmphdr header{};
    header.type = ICMP_ECHO;
    header.un.echo.id = htons(echo.id);
    header.un.echo.sequence = htons(echo.sequence);
    std::memcpy(packet, &header, sizeof header);
    for (size_t i = 0; i < data_bytes; ++i)
        packet[sizeof header + i] = static_cast<unsigned char>('a' + i % 23);
    uint16_t sum = internet_checksum(packet, sizeof packet);
    std::memcpy(packet + offsetof(icmphdr, checksum), &sum, sizeof sum);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = echo.target;
    return ::sendto(s.fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(sizeof packet);
}

bool is_our_reply(const IcmpSocket& s, const unsigned char* bytes, ssize_t n, const sockaddr_in& from,
                  const Echo& echo)
{
    size_t skip = s.raw && n > 0 ? static_cast<size_t>(bytes[0] & 0x0F) * 4 : 0;
    if (n < 0 || static_cast<size_t>(n) < skip + sizeof(icmphdr))
        return false;
    icmphdr header;
    std::memcpy(&header, bytes + skip, sizeof header);
    // The kernel sets the id of datagram sockets itself and hands back only their replies.
    return header.type == ICMP_ECHOREPLY && from.sin_addr.s_addr == echo.target.s_addr &&
           ntohs(header.un.echo.sequence) == echo.sequence && (!s.raw || ntohs(header.un.echo.id) == echo.id);
}

int32_t await_reply(const IcmpSocket& s, int32_t timeout_ms, const Echo& echo)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{s.fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left > 0 ? left : 0));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return 0;
        unsigned char reply[288];
        sockaddr_in from{};
        socklen_t from_size = sizeof from;
        ssize_t n = ::recvfrom(s.fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), &from_size);
        if (is_our_reply(s, reply, n, from, echo))
            return 1;
    }
}

constexpr PingletFunction functions[] = {
    {"PING", 2, "C,.I", PING},
    {nullptr, 0, nullptr, nullptr},
};

}  // namespace

extern "C" int32_t PING(const char* host, const int32_t* timeout_ms)
{
    int32_t timeout = timeout_ms ? *timeout_ms : default_timeout_ms;
    if (!host || strnlen(host, PINGLET_HOST_MAX + 1) > PINGLET_HOST_MAX)
        return -1;
    std::optional<in_addr> target = resolve(host);
    IcmpSocket s;
    if (!target || !open_icmp(s))
        return -1;
    const Echo echo = next_echo(*target);
    if (!send_echo(s, echo))
        return 0;
    return await_reply(s, timeout < 0 ? 0 : timeout, echo);
}

extern "C" const PingletFunction* pinglet_functions(void) { return functions; }
