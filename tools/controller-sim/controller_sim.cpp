#include "controller-sim/controller_sim.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace vy::sim {
namespace {

constexpr char stx = 0x02;
constexpr char etx = 0x03;

constexpr std::pair<std::string_view, Fault> fault_names[] = {
    {"none", Fault::none},
    {"no-answer", Fault::no_answer},
    {"dead-line", Fault::dead_line},
    {"bad-echo", Fault::bad_echo},
    {"wrong-unit", Fault::wrong_unit},
    {"bad-checksum", Fault::bad_checksum},
    {"lower-checksum", Fault::lower_checksum},
    {"no-data", Fault::no_data},
    {"noise", Fault::noise},
    {"split-answer", Fault::split_answer},
    {"oversize", Fault::oversize},
    {"disconnect", Fault::disconnect},
    {"reset", Fault::reset},
    {"junk-flood", Fault::junk_flood},
};

[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error("controller-sim: " + what + ": " + std::strerror(errno));
}

std::string sum_digits(std::string_view bytes, int mode)
{
    if (mode == 0)
        return {};
    int sum = 0;
    for (unsigned char c : bytes)
        sum = (sum + c) % 256;
    if (mode < 0)
        sum = (256 - sum) % 256;
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", sum);
    return digits;
}

void make_raw(int fd)
{
    termios tio{};
    if (tcgetattr(fd, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(fd, TCSANOW, &tio);
    }
}

}  // namespace

std::optional<Fault> fault_named(std::string_view name)
{
    for (const auto& [text, fault] : fault_names)
        if (text == name)
            return fault;
    return std::nullopt;
}

std::string frame_of(std::string_view unit, std::string_view data, int checksum_mode)
{
    std::string body = std::string(unit) + std::string(data);
    return stx + body + sum_digits(body, checksum_mode) + etx;
}

ControllerSim::ControllerSim(SimOptions options) : options_(std::move(options)), checksum_mode_(options_.checksum_mode)
{
    if (pipe2(wake_, O_CLOEXEC) != 0)
        fail("pipe");
}

ControllerSim::~ControllerSim()
{
    stop();
    for (Client& c : clients_)
        if (c.fd != pty_master_)
            ::close(c.fd);
    for (int fd : {listen_fd_, pty_master_, pty_slave_, wake_[0], wake_[1]})
        if (fd >= 0)
            ::close(fd);
}

void ControllerSim::on(std::string prefix, Handler handler)
{
    std::lock_guard lock(mutex_);
    handlers_[std::move(prefix)] = std::move(handler);
}

void ControllerSim::set_frame_handler(FrameHandler handler)
{
    std::lock_guard lock(mutex_);
    frame_handler_ = std::move(handler);
}

void ControllerSim::set_quiet(std::function<bool(std::string_view unit)> quiet)
{
    std::lock_guard lock(mutex_);
    quiet_ = std::move(quiet);
}

void ControllerSim::set_fault(Fault fault) { fault_ = fault; }

void ControllerSim::set_checksum_mode(int mode) { checksum_mode_ = mode; }

uint16_t ControllerSim::listen_tcp(const std::string& address, uint16_t port)
{
    close_listener();
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0)
        fail("socket");
    int on = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &at.sin_addr) != 1 || (ntohl(at.sin_addr.s_addr) >> 24) != 127) {
        errno = EINVAL;
        fail("not a loopback address: " + address);
    }
    socklen_t size = sizeof at;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&at), size) != 0 || ::listen(listen_fd_, 8) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&at), &size) != 0)
        fail("listen on " + address);
    return ntohs(at.sin_port);
}

uint16_t ControllerSim::listen_tcp_together(const std::vector<std::pair<ControllerSim*, std::string>>& links,
                                            uint16_t port)
{
    for (int attempt = 1;; ++attempt) {
        uint16_t at = port;
        size_t bound = 0;
        try {
            for (; bound < links.size(); ++bound)
                at = links[bound].first->listen_tcp(links[bound].second, at);
            return at;
        } catch (const std::runtime_error&) {
            for (size_t i = 0; i <= bound && i < links.size(); ++i)
                links[i].first->close_listener();
            if (port != 0 || bound == 0 || attempt == 50)
                throw;
        }
    }
}

void ControllerSim::close_listener()
{
    if (listen_fd_ >= 0)
        ::close(listen_fd_);
    listen_fd_ = -1;
}

std::string ControllerSim::open_pty()
{
    pty_master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty_master_ < 0 || grantpt(pty_master_) != 0 || unlockpt(pty_master_) != 0)
        fail("pseudo-terminal");
    std::string path = ptsname(pty_master_);
    pty_slave_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty_slave_ < 0)
        fail("open " + path);
    make_raw(pty_slave_);
    std::lock_guard lock(mutex_);
    clients_.push_back({pty_master_, {}});
    return path;
}

void ControllerSim::start()
{
    thread_ = std::thread([this] { run(); });
}

void ControllerSim::stop()
{
    if (wake_[1] >= 0) {
        char c = 0;
        [[maybe_unused]] ssize_t n = ::write(wake_[1], &c, 1);
    }
    if (thread_.joinable())
        thread_.join();
}

void ControllerSim::run()
{
    for (;;) {
        std::vector<pollfd> polled{{wake_[0], POLLIN, 0}};
        if (listen_fd_ >= 0)
            polled.push_back({listen_fd_, POLLIN, 0});
        size_t first_client = polled.size();
        {
            std::lock_guard lock(mutex_);
            for (const Client& c : clients_)
                polled.push_back({c.fd, POLLIN, 0});
        }
        if (::poll(polled.data(), polled.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            fail("poll");
        }
        if (polled[0].revents)
            return;
        if (listen_fd_ >= 0 && (polled[1].revents & POLLIN)) {
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            int on = 1;
            if (fd >= 0) {
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                std::lock_guard lock(mutex_);
                clients_.push_back({fd, {}});
            }
        }
        for (size_t i = polled.size(); i-- > first_client;) {
            if (!polled[i].revents)
                continue;
            char bytes[512];
            ssize_t got = ::read(polled[i].fd, bytes, sizeof bytes);
            size_t index = i - first_client;
            bool keep = got > 0 ? serve_bytes(clients_[index], std::string_view(bytes, static_cast<size_t>(got)))
                                : polled[i].fd == pty_master_ || (got < 0 && errno == EINTR);
            if (!keep)
                drop_client(index);
        }
    }
}

bool ControllerSim::serve_bytes(Client& client, std::string_view bytes)
{
    client.pending += bytes;
    for (;;) {
        size_t start = client.pending.find(stx);
        if (start == std::string::npos) {
            client.pending.clear();
            return true;
        }
        size_t end = client.pending.find(etx, start);
        if (end == std::string::npos) {
            client.pending.erase(0, start);
            return true;
        }
        std::string frame = client.pending.substr(start, end - start + 1);
        client.pending.erase(0, end + 1);
        if (!answer_frame(client, frame))
            return false;
    }
}

bool ControllerSim::answer_frame(Client& client, std::string_view frame)
{
    const Fault fault = fault_;
    const int mode = checksum_mode_;
    if (options_.pace_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(options_.pace_ms));
    std::string out;
    if (options_.echo && client.fd == pty_master_ && fault != Fault::dead_line) {
        out = frame;
        if (fault == Fault::bad_echo && out.size() > 2)
            out[1] ^= 0x20;
    }

    std::string_view body = frame.substr(1, frame.size() - 2);
    FrameHandler raw;
    {
        std::lock_guard lock(mutex_);
        raw = frame_handler_;
    }
    if (raw) {
        std::optional<std::string> reply = raw(body);
        if (reply && fault != Fault::no_answer && fault != Fault::dead_line)
            out += stx + *reply + etx;
        write_all(client.fd, out);
        return true;
    }
    size_t digits = mode == 0 ? 0 : 2;
    if (body.size() < 2 + digits) {
        write_all(client.fd, out);
        return true;
    }
    std::string_view unit = body.substr(0, 2);
    std::string_view message = body.substr(2, body.size() - 2 - digits);
    bool good_sum = body.substr(body.size() - digits) == sum_digits(body.substr(0, body.size() - digits), mode);
    bool ours = options_.units.empty() ||
                std::find(options_.units.begin(), options_.units.end(), unit) != options_.units.end();
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::string(unit) + std::string(message));
    }
    std::string data = good_sum && ours ? reply_for(unit, message) : std::string();

    if ((fault == Fault::disconnect || fault == Fault::reset) && client.fd != pty_master_) {
        if (fault == Fault::reset) {
            linger hard{1, 0};
            setsockopt(client.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        return false;
    }
    if (data.empty() || fault == Fault::no_answer || fault == Fault::dead_line || fault == Fault::disconnect ||
        fault == Fault::reset) {
        write_all(client.fd, out);
        return true;
    }

    std::string answer_unit(unit);
    if (fault == Fault::wrong_unit)
        answer_unit[1] = answer_unit[1] == '9' ? '0' : static_cast<char>(answer_unit[1] + 1);
    if (fault == Fault::no_data)
        data.clear();
    if (fault == Fault::oversize)
        data.assign(300, 'X');
    std::string answer = frame_of(answer_unit, data, mode);
    if (digits && fault == Fault::bad_checksum)
        answer[answer.size() - 2] = answer[answer.size() - 2] == '0' ? '1' : '0';
    if (digits && fault == Fault::lower_checksum)
        for (size_t i = answer.size() - 3; i < answer.size() - 1; ++i)
            answer[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(answer[i])));
    if (fault == Fault::noise)
        answer = "#noise~" + answer + "tail";
    if (fault == Fault::junk_flood)
        answer.assign(64 * 1024, 'Z');

    if (fault == Fault::split_answer) {
        size_t half = answer.size() / 2;
        write_all(client.fd, out + answer.substr(0, half));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        write_all(client.fd, answer.substr(half));
        return true;
    }
    write_all(client.fd, out + answer);
    return true;
}

std::string ControllerSim::reply_for(std::string_view unit, std::string_view message) const
{
    Handler best;
    std::function<bool(std::string_view)> quiet;
    {
        std::lock_guard lock(mutex_);
        quiet = quiet_;
        size_t best_length = 0;
        for (const auto& [prefix, handler] : handlers_)
            if (message.substr(0, prefix.size()) == prefix && (!best || prefix.size() > best_length)) {
                best = handler;
                best_length = prefix.size();
            }
    }
    if (quiet && quiet(unit))
        return {};
    return best ? best(unit, message) : std::string();
}

void ControllerSim::drop_client(size_t index)
{
    std::lock_guard lock(mutex_);
    ::close(clients_[index].fd);
    clients_[index].fd = -1;
    clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(index));
}

void ControllerSim::write_all(int fd, std::string_view bytes)
{
    while (fd >= 0 && !bytes.empty()) {
        ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return;  // the client went away; its read side will notice
        }
        bytes.remove_prefix(static_cast<size_t>(put));
    }
}

void ControllerSim::inject(std::string_view bytes)
{
    std::lock_guard lock(mutex_);
    for (const Client& c : clients_)
        write_all(c.fd, bytes);
}

std::vector<std::string> ControllerSim::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

size_t ControllerSim::connections() const
{
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(
        std::count_if(clients_.begin(), clients_.end(), [&](const Client& c) { return c.fd != pty_master_; }));
}

}  // namespace vy::sim
