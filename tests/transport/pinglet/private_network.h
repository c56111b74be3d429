// A child process in a network namespace of its own that holds nothing but its loopback
// device: 127.0.0.1 answers echo requests, every other 127.x.y.z address is routed out
// through the loopback and dropped unanswered. No packet leaves the machine.
#pragma once

#include <fcntl.h>
#include <arpa/inet.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

namespace vy::test {

inline constexpr const char* silent_address = "127.0.0.9";
inline constexpr int no_private_network = 77;  // exit code: no namespace could be made

enum class IcmpKind { raw, datagram };

namespace private_network_detail {

inline bool write_file(const char* path, const std::string& text)
{
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool good = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && good;
}

inline bool enter_namespace()
{
    if (geteuid() == 0)
        return unshare(CLONE_NEWNET) == 0;
    uid_t uid = getuid();
    gid_t gid = getgid();
    return unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0 && write_file("/proc/self/setgroups", "deny") &&
           write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
           write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

inline sockaddr ipv4(const char* dotted)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, dotted, &a.sin_addr);
    sockaddr s;
    std::memcpy(&s, &a, sizeof a);
    return s;
}

// lo up and holding 127.0.0.1 alone; the rest of 127/8 routed through it.
inline bool set_up_loopback()
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq lo{};
    std::strcpy(lo.ifr_name, "lo");
    bool good = ioctl(fd, SIOCGIFFLAGS, &lo) == 0;
    lo.ifr_flags |= IFF_UP;
    good = good && ioctl(fd, SIOCSIFFLAGS, &lo) == 0;
    lo.ifr_netmask = ipv4("255.255.255.255");
    good = good && ioctl(fd, SIOCSIFNETMASK, &lo) == 0;
    rtentry route{};
    char device[] = "lo";
    route.rt_dst = ipv4("127.0.0.0");
    route.rt_genmask = ipv4("255.0.0.0");
    route.rt_flags = RTF_UP;
    route.rt_dev = device;
    good = good && ioctl(fd, SIOCADDRT, &route) == 0;
    close(fd);
    return good;
}

// Which ICMP sockets the namespace allows: none of the datagram kind forces raw ones.
inline bool allow(IcmpKind kind)
{
    const char* groups = kind == IcmpKind::raw ? "1 0" : "0 2147483647";
    if (!write_file("/proc/sys/net/ipv4/ping_group_range", groups))
        return false;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd >= 0)
        close(fd);
    return (fd >= 0) == (kind == IcmpKind::datagram);
}

}  // namespace private_network_detail

// Runs body in such a child and returns its exit code (body's result), or
// no_private_network.
inline int in_private_network(IcmpKind kind, const std::function<int()>& body)
{
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        namespace d = private_network_detail;
        if (!d::enter_namespace() || !d::set_up_loopback() || !d::allow(kind))
            _exit(no_private_network);
        _exit(body());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

}  // namespace vy::test
