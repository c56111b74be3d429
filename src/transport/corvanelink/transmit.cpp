#include "transport/corvanelink/transmit.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "transport/corvanelink/frame.h"
#include "transport/corvanelink/serial.h"
#include "transport/corvanelink/tcp.h"

namespace vy::link {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr size_t receive_max = 256;
constexpr int32_t serial_chunk = 128;
constexpr uint32_t unknown_baud = 9600;  // a port never configured runs at the line default
constexpr int tcp_grace_ms = 250;
constexpr auto stale_drain_bound = milliseconds(250);

int clamp_wait(uint64_t ms) { return static_cast<int>(std::min<uint64_t>(ms, INT32_MAX)); }

void copy_out(char* answer, std::string_view bytes)
{
    size_t n = std::min(bytes.size(), receive_max);
    std::memcpy(answer, bytes.data(), n);
    answer[n] = '\0';
}

int32_t discard_stale_input(const PortRecord& port)
{
    if (port.is_serial()) {
        int32_t waiting;
        while ((waiting = serial_queue(port.serial_fd)) > 0)
            if (int32_t r = serial_purge(port.serial_fd); r != 0)
                return r;
        return waiting;
    }
    // All of a backlog goes, however large (a flood of junk must not outlive the flood), but a
    // line that never stops talking holds the exchange no longer than the bound.
    const auto until = Clock::now() + stale_drain_bound;
    char junk[16384];
    for (;;) {
        bool readable = false;
        if (int32_t r = tcp_wait_readable(port.socket_fd, 1, readable); r != 0 || !readable)
            return r;
        int32_t got = tcp_receive(port.socket_fd, junk, sizeof junk);
        if (got <= 0 || Clock::now() >= until)
            return got < 0 ? -got : 0;
    }
}

int32_t send_frame(const PortRecord& port, const std::string& frame)
{
    int32_t n = static_cast<int32_t>(frame.size());
    return port.is_serial() ? serial_write(port.serial_fd, frame.data(), n)
                            : tcp_send(port.socket_fd, frame.data(), n);
}

// Collects echo and answer until the line has carried the frames it should: two
// delimiters a frame, four with the echo. Bytes still arriving extend the wait.
int32_t serial_wait(const PortRecord& port, uint32_t timeout_ms, std::string& received)
{
    const auto limit = milliseconds(timeout_ms > 0 ? int64_t{timeout_ms} + 10 : 100);  // no 32-bit wrap
    const auto start = Clock::now();
    int32_t result = port.echo ? CL_NO_ECHO : CL_NO_ANSWER;
    int delimiters = 0;
    int32_t waiting = serial_queue(port.serial_fd);
    for (;;) {
        if (waiting < 0)
            return waiting;
        if (waiting > 0) {
            char chunk[serial_chunk];
            int32_t got = serial_read(port.serial_fd, chunk, serial_chunk);
            if (got < 0)
                return got;
            for (int32_t i = 0; i < got; ++i) {
                received += chunk[i];
                delimiters += chunk[i] == stx || chunk[i] == etx;
                if (received.size() > receive_max) {
                    received.clear();
                    return CL_MALFORMED;
                }
            }
            if (delimiters == 4)
                return 0;
            if (delimiters == 2) {
                if (!port.echo || timeout_ms == 0)
                    return 0;
                result = CL_NO_ANSWER;  // that was the echo
            }
        }
        std::this_thread::sleep_for(milliseconds(1));
        waiting = serial_queue(port.serial_fd);
        if (waiting == 0 && Clock::now() - start >= limit)
            return result;
    }
}

}  // namespace

int32_t transmit(PortRecord& port, const char* unit, const char* message, char* answer, uint32_t timeout_ms)
{
    if (answer)
        answer[0] = '\0';
    size_t length = message ? strnlen(message, CL_MESSAGE_MAX + 1) : 0;
    if (!answer || !unit || unit[0] == '\0' || unit[1] == '\0' || length == 0 || length > CL_MESSAGE_MAX)
        return CL_REFUSED;

    if (int32_t r = discard_stale_input(port); r != 0)
        return r;
    const std::string_view unit_id(unit, 2);
    const std::string frame = build_frame(unit_id, std::string_view(message, length), port.checksum_mode);
    if (int32_t r = send_frame(port, frame); r != 0)
        return r;

    std::string received;
    if (port.is_serial()) {
        if (timeout_ms == 0 && !port.echo) {
            // Give the line twice the frame's time at 10 bits a byte.
            uint32_t baud = port.baud ? port.baud : unknown_baud;
            std::this_thread::sleep_for(milliseconds(frame.size() * 20000 / baud));
            return 0;
        }
        if (int32_t r = serial_wait(port, timeout_ms, received); r != 0)
            return r;
    } else {
        if (timeout_ms == 0)
            return 0;
        if (int32_t r = tcp_receive_frame(port.socket_fd, clamp_wait(timeout_ms + uint64_t{tcp_grace_ms}), received); r != 0)
            return r;
    }

    std::string_view rest = received;
    if (port.echo) {
        auto after_echo = strip_echo(received, frame);
        if (!after_echo) {
            copy_out(answer, received);
            return CL_ECHO_DIFFERS;
        }
        rest = *after_echo;
    }
    if (timeout_ms == 0)
        return 0;
    auto body = check_answer(rest, unit_id, port.checksum_mode);
    if (!body) {
        copy_out(answer, rest);
        return CL_MALFORMED;
    }
    copy_out(answer, *body);
    return 0;
}

}  // namespace vy::link
