#include "transport/corvanelink/tcp.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "transport/corvanelink/corvanelink.h"
#include "transport/corvanelink/frame.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vy::link {
namespace {

constexpr uint16_t default_port = 4000;
// Linux may try an unreachable host for minutes; the engine's retries and time-outs
// expect a connect to give up within about 20 s.
constexpr int connect_wait_ms = 20000;
constexpr int32_t other_socket_error = 10107;  // system call failure

struct ErrorNumber {
    int error;
    int32_t wsa;
};

constexpr ErrorNumber error_numbers[] = {
    {EINTR, 10004},        {EBADF, 10009},        {EACCES, 10013},          {EFAULT, 10014},
    {EINVAL, 10022},       {EMFILE, 10024},       {EWOULDBLOCK, 10035},     {EINPROGRESS, 10036},
    {EALREADY, 10037},     {ENOTSOCK, 10038},     {EDESTADDRREQ, 10039},    {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},   {ENOPROTOOPT, 10042},  {EPROTONOSUPPORT, 10043}, {EOPNOTSUPP, 10045},
    {EAFNOSUPPORT, 10047}, {EADDRINUSE, 10048},   {EADDRNOTAVAIL, 10049},   {ENETDOWN, 10050},
    {ENETUNREACH, 10051},  {ENETRESET, 10052},    {ECONNABORTED, 10053},    {EPIPE, 10053},
    {ECONNRESET, 10054},   {ENOBUFS, 10055},      {EISCONN, 10056},         {ENOTCONN, 10057},
    {ESHUTDOWN, 10058},    {ETIMEDOUT, 10060},    {ECONNREFUSED, 10061},    {EHOSTDOWN, 10064},
    {EHOSTUNREACH, 10065},
};

uint16_t controller_port()
{
    const char* text = std::getenv("CORVANE_TCP_PORT");
    if (!text)
        return default_port;
    char* end = nullptr;
    long port = std::strtol(text, &end, 10);
    return (*end == '\0' && port > 0 && port < 65536) ? static_cast<uint16_t>(port) : default_port;
}

int32_t connect_bounded(int fd, const sockaddr_in& target)
{
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0)
        return 0;
    if (errno != EINPROGRESS)
        return socket_error(errno);
    pollfd p{fd, POLLOUT, 0};
    int ready = ::poll(&p, 1, connect_wait_ms);
    if (ready < 0)
        return socket_error(errno);
    if (ready == 0)
        return socket_error(ETIMEDOUT);
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        return socket_error(errno);
    return error == 0 ? 0 : socket_error(error);
}

}  // namespace

int32_t socket_error(int error)
{
    for (const ErrorNumber& e : error_numbers)
        if (e.error == error)
            return e.wsa;
    return other_socket_error;
}

int32_t tcp_connect(const char* address, int& fd)
{
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(controller_port());
    // Only an address is taken, never a host name: the controller link does no lookups.
    if (inet_aton(address, &target.sin_addr) == 0)
        return socket_error(EADDRNOTAVAIL);
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return socket_error(errno);
    int32_t result = connect_bounded(fd, target);
    int on = 1;
    if (result == 0 && (fcntl(fd, F_SETFL, 0) != 0 ||
                        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0))
        result = socket_error(errno);
    if (result != 0) {
        ::close(fd);
        fd = -1;
    }
    return result;
}

int32_t tcp_close(int fd) { return ::close(fd) == 0 ? 0 : socket_error(errno); }

int32_t tcp_wait_readable(int fd, int ms, bool& readable)
{
    pollfd p{fd, POLLIN, 0};
    int ready;
    while ((ready = ::poll(&p, 1, ms)) < 0 && errno == EINTR) {
    }
    if (ready < 0)
        return socket_error(errno);
    readable = ready > 0;
    return 0;
}

int32_t tcp_receive(int fd, char* buffer, int32_t n)
{
    ssize_t got;
    while ((got = ::recv(fd, buffer, static_cast<size_t>(n), 0)) < 0 && errno == EINTR) {
    }
    return got < 0 ? -socket_error(errno) : static_cast<int32_t>(got);
}

int32_t tcp_receive_frame(int fd, int wait_ms, std::string& received)
{
    constexpr size_t receive_max = 256;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
    while (!holds_frame(received) && received.size() < receive_max) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        bool readable = false;
        if (int32_t r = tcp_wait_readable(fd, static_cast<int>(std::max<int64_t>(left, 0)), readable))
            return r;
        if (!readable)
            break;
        char chunk[receive_max];
        int32_t got = tcp_receive(fd, chunk, static_cast<int32_t>(receive_max - received.size()));
        if (got < 0)
            return -got;
        if (got == 0)
            break;
        received.append(chunk, static_cast<size_t>(got));
    }
    return received.empty() ? CL_NO_ANSWER : 0;
}

int32_t tcp_send(int fd, const char* data, int32_t n)
{
    ssize_t put;
    while ((put = ::send(fd, data, static_cast<size_t>(n), MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    if (put < 0)
        return socket_error(errno);
    return put == n ? 0 : socket_error(EMSGSIZE);
}

}  // namespace vy::link
