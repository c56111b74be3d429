// TCP links to controllers: a stream connection to a dotted IPv4 address on the
// controller port (CORVANE_TCP_PORT, default 4000). Failures are reported in Windows
// Sockets numbering, which the engine tests (10053 aborted, 10054 reset ...).
#pragma once

#include <cstdint>
#include <string>

namespace vy::link {

// The Windows Sockets number of an errno value.
int32_t socket_error(int error);

int32_t tcp_connect(const char* address, int& fd);
int32_t tcp_close(int fd);
// Waits up to ms for data (or the peer's close); readable tells which.
int32_t tcp_wait_readable(int fd, int ms, bool& readable);
// One receive of up to n bytes: the count (0 = closed), or minus the socket error.
int32_t tcp_receive(int fd, char* buffer, int32_t n);
// A stream may split a frame: receives until an STX ... ETX is held, wait_ms have
// passed, the peer closed, or 256 bytes came. 0 when anything came (the frame check
// judges it), 8024 when nothing did, or the socket error.
int32_t tcp_receive_frame(int fd, int wait_ms, std::string& received);
// One send of all n bytes; a short send is an error.
int32_t tcp_send(int fd, const char* data, int32_t n);

}  // namespace vy::link
