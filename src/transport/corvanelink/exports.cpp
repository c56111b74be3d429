// The exported C functions: id checks and the port table's life cycle; the work is
// in the units behind them.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "transport/corvanelink/corvanelink.h"
#include "transport/corvanelink/flash.h"
#include "transport/corvanelink/ports.h"
#include "transport/corvanelink/reccount.h"
#include "transport/corvanelink/serial.h"
#include "transport/corvanelink/tcp.h"
#include "transport/corvanelink/transmit.h"

using namespace vy::link;

namespace {

// The caller holds lock_table.
int32_t close_port(PortRecord& port)
{
    // Linux releases the descriptor even when close reports an error, so the slot is
    // freed either way; the error is still returned.
    end_dump(port);
    int32_t result = port.is_serial() ? serial_close(port.serial_fd) : tcp_close(port.socket_fd);
    port = PortRecord{};
    return result;
}

}  // namespace

extern "C" {

int32_t OpenComm(const char* name)
{
    if (!name || strnlen(name, CL_NAME_MAX) >= CL_NAME_MAX)
        return CL_NO_PORT;
    int32_t id;
    PortRecord* taken;
    {
        auto held = lock_table();
        while (int32_t same = first_port_named(name))
            close_port(slot(same));
        try {
            id = take_slot(name);
        } catch (const std::bad_alloc&) {
            return CL_NO_PORT;
        }
        taken = &slot(id);
    }
    PortRecord& port = *taken;
    int fd = -1;
    int32_t result;
    if (name[0] == 'C') {
        result = serial_open(name, fd);
        port.serial_fd = fd;
        port.echo = true;
    } else {
        result = tcp_connect(name, fd);
        port.socket_fd = fd;
    }
    auto held = lock_table();
    if (result != 0) {
        port = PortRecord{};
        return result;
    }
    port.in_use = true;
    return id;
}

int32_t CloseComm(int32_t id)
{
    auto held = lock_table();
    PortRecord* port = open_port(id);
    return port ? close_port(*port) : CL_NO_PORT;
}

int32_t ConfigComm(int32_t id, const char* settings)
{
    PortRecord* port = find_port(id);
    if (!port)
        return CL_NO_PORT;
    if (!port->is_serial())
        return CL_NOT_SERIAL;
    return serial_configure(port->serial_fd, settings ? settings : "", port->baud);
}

int32_t GetInBuffCnt(int32_t id)
{
    PortRecord* port = find_port(id);
    if (!port)
        return CL_NO_PORT;
    if (port->is_serial())
        return serial_queue(port->serial_fd);
    bool readable = false;
    int32_t result = tcp_wait_readable(port->socket_fd, 1, readable);
    return result != 0 ? result : readable;
}

int32_t ReadComm(int32_t id, char* buffer, int32_t n)
{
    PortRecord* port = find_port(id);
    if (!port)
        return CL_NO_PORT;
    if (!buffer || n < 0)
        return -EINVAL;
    int32_t got = port->is_serial() ? serial_read(port->serial_fd, buffer, n)
                                    : tcp_receive(port->socket_fd, buffer, n);
    if (got < 0)
        return port->is_serial() ? got : -got;
    buffer[got] = '\0';
    return got;
}

int32_t WriteComm(int32_t id, const char* data, int32_t n)
{
    PortRecord* port = find_port(id);
    if (!port)
        return CL_NO_PORT;
    if (!data || n < 0)
        return -EINVAL;
    return port->is_serial() ? serial_write(port->serial_fd, data, n) : tcp_send(port->socket_fd, data, n);
}

void SleepDll(int32_t ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int32_t SetCheckSum(int32_t id, int32_t mode)
{
    PortRecord* port = find_port(id);
    if (!port)
        return CL_NO_PORT;
    if (mode >= -1 && mode <= 1)
        port->checksum_mode = static_cast<int8_t>(mode);
    return 0;
}

int32_t SetTestEcho(int32_t id, int32_t value)
{
    PortRecord* port = find_port(id);
    if (!port)
        return CL_NO_PORT;
    if (!port->is_serial())
        return CL_NOT_SERIAL;
    if (value == 0 || value == 1)
        port->echo = value == 1;
    return 0;
}

int32_t Transmit(int32_t id, const char* unit, const char* message, char* answer, uint32_t timeout_ms)
{
    PortRecord* port = find_port(id);
    return port ? transmit(*port, unit, message, answer, timeout_ms) : CL_NO_PORT;
}

int32_t CheckRecCount(int32_t, const char* table_file) { return check_rec_count(table_file); }

int32_t ProgramFlash(int32_t id, const char* mode, const char* hex_file)
{
    PortRecord* port = find_port(id);
    return port ? program_flash(*port, mode, hex_file) : CL_NO_PORT;
}

int32_t DumpRamMemory(int32_t id, const char* mode, const char* output_file)
{
    PortRecord* port = find_port(id);
    return port ? dump_ram_memory(*port, mode, output_file) : -1;
}

}  // extern "C"
