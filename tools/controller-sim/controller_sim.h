// A simulated controller for tests: it speaks the link frame over loopback TCP or the
// far end of a pseudo-terminal (with the line's echo when asked), answers requests from
// a table of command handlers, and misbehaves on request.
//
//   vy::sim::ControllerSim sim({.checksum_mode = -1, .echo = true});
//   sim.on("?", [](auto unit, auto msg) { return std::string("0$1$..."); });
//   std::string tty = sim.open_pty();        // or sim.listen_tcp("127.0.0.9", 0)
//   sim.start();                             // serves on its own thread until stop()
//
// Its frame code is written apart from the link library's on purpose: a test oracle
// that shared the library's checksum could not catch the library's mistakes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vy::sim {

enum class Fault {
    none,
    no_answer,       // the line still echoes, the controller stays quiet
    dead_line,       // nothing comes back at all
    bad_echo,        // the echo differs from the request in one byte
    wrong_unit,      // answers under another unit id
    bad_checksum,    // checksum digits off by one
    lower_checksum,  // checksum digits in lower case
    no_data,         // STX, unit id, [checksum], ETX
    noise,           // bytes before the STX and after the ETX
    split_answer,    // the answer in two writes, 30 ms apart
    oversize,        // an answer of 300 data bytes
    disconnect,      // TCP: close instead of answering
    reset,           // TCP: reset the connection instead of answering
    junk_flood,      // 64 KiB of junk without STX or ETX in place of each answer
};

// Fault names as the command line spells them ("no-answer", "split-answer" ...).
std::optional<Fault> fault_named(std::string_view name);

struct SimOptions {
    int checksum_mode = -1;          // -1 negated sum, 1 plain sum, 0 none
    bool echo = false;               // pty: write every request back before the answer
    std::vector<std::string> units;  // unit ids answered; empty answers every unit
    int pace_ms = 0;                 // a wait before each answer, as a slow line has
};

// handler(unit, message) -> the answer's data bytes (after the unit id); an empty text
// means no answer.
using Handler = std::function<std::string(std::string_view unit, std::string_view message)>;

// handler(frame) -> the answer between STX and ETX, for links that speak no unit ids
// (a boot loader); nothing means no answer.
using FrameHandler = std::function<std::optional<std::string>(std::string_view frame)>;

// The frame of data under mode: STX unit data [checksum] ETX.
std::string frame_of(std::string_view unit, std::string_view data, int checksum_mode);

class ControllerSim {
public:
    explicit ControllerSim(SimOptions options = {});
    ~ControllerSim();
    ControllerSim(const ControllerSim&) = delete;
    ControllerSim& operator=(const ControllerSim&) = delete;

    // Registers a handler; the longest matching command prefix answers.
    void on(std::string prefix, Handler handler);
    // Hands every frame to handler instead of the command table.
    void set_frame_handler(FrameHandler handler);
    // Units for which `quiet` holds answer nothing at all, whatever handler a command reaches.
    void set_quiet(std::function<bool(std::string_view unit)> quiet);
    void set_fault(Fault fault);
    void set_checksum_mode(int mode);

    // Listens on address (any 127.x.y.z) and port, 0 for any; returns the bound port.
    uint16_t listen_tcp(const std::string& address, uint16_t port);
    // Listens each simulator on its address at one port: `port`, or with 0 one the system
    // finds free on every address (sought again while another program holds it on one of
    // them). The link library reaches every TCP controller of a process at one port. Returns
    // the port.
    static uint16_t listen_tcp_together(const std::vector<std::pair<ControllerSim*, std::string>>& links,
                                        uint16_t port = 0);
    // Opens a pseudo-terminal and returns the device path of the side a client opens.
    std::string open_pty();

    void start();  // serve on a thread of its own
    void run();    // serve on the calling thread until stop()
    void stop();

    // Writes bytes to every connected client at once, as a line carrying stale data.
    void inject(std::string_view bytes);
    // Requests received so far, as unit id + message.
    std::vector<std::string> requests() const;
    // TCP clients connected now.
    size_t connections() const;

private:
    struct Client {
        int fd;
        std::string pending;
    };

    // Both false when the client is to be dropped.
    bool serve_bytes(Client& client, std::string_view bytes);
    bool answer_frame(Client& client, std::string_view frame);
    std::string reply_for(std::string_view unit, std::string_view message) const;
    void drop_client(size_t index);
    void close_listener();
    void write_all(int fd, std::string_view bytes);

    SimOptions options_;
    std::map<std::string, Handler> handlers_;
    FrameHandler frame_handler_;
    std::function<bool(std::string_view unit)> quiet_;
    std::atomic<Fault> fault_{Fault::none};
    std::atomic<int> checksum_mode_;
    int listen_fd_ = -1;
    int pty_master_ = -1;
    int pty_slave_ = -1;  // held open so the line never hangs up between clients
    int wake_[2] = {-1, -1};
    std::vector<Client> clients_;
    mutable std::mutex mutex_;  // clients_ writes, requests_, handlers_
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace vy::sim
