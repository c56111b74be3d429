#include "transport/corvanelink/bootloader.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include "transport/corvanelink/frame.h"
#include "transport/corvanelink/serial.h"
#include "transport/corvanelink/tcp.h"

namespace vy::link {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr size_t answer_max = 256;
constexpr uint32_t probe_ms = 100;
constexpr uint16_t boot_page = 0x3FF;
constexpr uint16_t pointer_page = 0x3FD;
constexpr uint16_t header_page_of_kind = 0x3F8;  // headers of a kind other than 0 live here
constexpr int connect_tries = 3;

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

int32_t send_record(const PortRecord& port, const std::string& record)
{
    std::string frame = stx + record + etx;
    int32_t n = static_cast<int32_t>(frame.size());
    if (!port.is_serial())
        return tcp_send(port.socket_fd, frame.data(), n);
    if (int32_t r = serial_purge(port.serial_fd); r != 0)
        return r;
    return serial_write(port.serial_fd, frame.data(), n);
}

// Gathers bytes until the answer's ETX; an STX starts the frame afresh, and with an
// echo on the line the first ETX only ends the echo. Quiet for timeout + 10 ms ends it.
int32_t serial_answer(PortRecord& port, bool expect_echo, uint32_t timeout_ms)
{
    const auto quiet_limit = milliseconds(timeout_ms + 10);
    auto last_arrival = Clock::now();
    for (;;) {
        int32_t waiting;
        while ((waiting = serial_queue(port.serial_fd)) > 0) {
            char chunk[128];
            int32_t got = serial_read(port.serial_fd, chunk, sizeof chunk);
            if (got < 0)
                return got;
            if (got > 0)
                last_arrival = Clock::now();
            for (int32_t i = 0; i < got; ++i) {
                if (chunk[i] == stx && !port.boot_answer.empty())
                    port.boot_answer.clear();
                port.boot_answer += chunk[i];
                if (port.boot_answer.size() > answer_max) {
                    port.boot_answer.clear();
                    return CL_MALFORMED;
                }
                if (chunk[i] != etx)
                    continue;
                if (!expect_echo)
                    return 0;
                expect_echo = port.echo_pending = false;
            }
        }
        if (waiting < 0)
            return waiting;
        if (Clock::now() - last_arrival >= quiet_limit)
            return expect_echo ? CL_ECHO_DIFFERS : CL_NO_ANSWER;
        std::this_thread::sleep_for(milliseconds(1));
    }
}

bool probe(PortRecord& port)
{
    return send_flash_command(port, flash_record(2, 0, record_page, boot_page), probe_ms) == 0 && acknowledged(port);
}

// The boot loader may still listen at 9600 baud: tell it the working speed there.
int32_t switch_loader_speed(PortRecord& port)
{
    if (!port.is_serial())
        return -ENOTTY;  // a network link has no line speed
    uint32_t working = 0;
    if (int32_t r = serial_speed(port.serial_fd, working); r != 0)
        return r;
    if (int32_t r = serial_set_speed(port.serial_fd, 9600); r != 0)
        return r;
    send_flash_command(port, flash_record(4, 0, record_baud, working), probe_ms);
    return serial_set_speed(port.serial_fd, working);
}

}  // namespace

std::string flash_record(uint8_t length, uint16_t offset, uint8_t type, uint32_t data)
{
    char text[32];
    unsigned sum = length + (offset >> 8) + (offset & 0xFF) + type;
    for (int i = 0; i < length; ++i)
        sum += (data >> (8 * i)) & 0xFF;
    int n = std::snprintf(text, sizeof text, "FP:%02X%04X%02X", length, offset, type);
    if (length > 0)
        n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "%0*X", 2 * length, data);
    std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "%02X", (256 - (sum & 0xFF)) & 0xFF);
    return text;
}

int32_t send_flash_command(PortRecord& port, const std::string& record, uint32_t timeout_ms)
{
    bool expect_echo = port.echo && (!record.empty() || port.echo_pending);
    if (!record.empty()) {
        port.boot_answer.clear();
        if (int32_t r = send_record(port, record); r != 0)
            return r;
        port.echo_pending = port.echo;
    }
    if (timeout_ms == 0)
        return 0;
    if (port.is_serial())
        return serial_answer(port, expect_echo, timeout_ms);
    port.boot_answer.clear();
    return tcp_receive_frame(port.socket_fd, static_cast<int>(timeout_ms), port.boot_answer);
}

bool acknowledged(const PortRecord& port) { return port.boot_answer.size() > 3 && port.boot_answer[3] == '0'; }

bool select_flash_page(PortRecord& port, uint16_t page)
{
    port.step = send_flash_command(port, flash_record(2, 0, record_page, page), boot_wait_ms);
    if (port.step == 0 && !acknowledged(port))
        port.step = CL_BOOT_REFUSED;
    return port.step == 0;
}

std::optional<std::array<uint8_t, 16>> read_flash_block(PortRecord& port, uint16_t offset)
{
    port.step = send_flash_command(port, flash_record(1, offset, record_read, 16), boot_wait_ms);
    if (port.step != 0)
        return std::nullopt;
    std::array<uint8_t, 16> block;
    const std::string& a = port.boot_answer;
    for (size_t i = 0; i < block.size(); ++i) {
        int high = a.size() > 13 + 2 * i ? hex_digit(a[12 + 2 * i]) : -1;
        int low = a.size() > 13 + 2 * i ? hex_digit(a[13 + 2 * i]) : -1;
        if (high < 0 || low < 0) {
            port.step = CL_MALFORMED;
            return std::nullopt;
        }
        block[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return block;
}

int32_t connect_boot_loader(PortRecord& port)
{
    bool answered = false;
    for (int i = 0; i < connect_tries && !answered; ++i)
        answered = probe(port);
    for (int i = 0; i < connect_tries && !answered; ++i) {
        if (int32_t r = switch_loader_speed(port); r != 0)
            return port.step = r;
        answered = probe(port);
    }
    port.step = send_flash_command(port, flash_record(2, 0, record_page, boot_page), probe_ms);
    if (port.step == 0 && !acknowledged(port))
        port.step = CL_BOOT_REFUSED;
    return port.step;
}

BootInfo read_boot_info(PortRecord& port)
{
    BootInfo info;
    if (!select_flash_page(port, boot_page))
        return info;
    auto kind_block = read_flash_block(port, 0xFFE0);
    if (!kind_block)
        return info;
    info.type = static_cast<char>((*kind_block)[14]);
    auto jump = read_flash_block(port, 0xFFF0);
    if (!jump || (*jump)[0] != 0xE9)
        return info;
    info.pointer_offset = static_cast<uint16_t>(((*jump)[1] | (*jump)[2] << 8) - 29);
    for (uint16_t offset : {0xFFD0, 0xFFC0, 0xFFB0})
        if (!read_flash_block(port, offset))
            break;
    return info;
}

std::optional<ControllerHeader> read_app_header(PortRecord& port, const BootInfo& info)
{
    ControllerHeader header;
    if (!select_flash_page(port, boot_page))
        return std::nullopt;
    auto pointer = read_flash_block(port, info.pointer_offset);
    if (!pointer)
        return std::nullopt;
    header.kind = static_cast<int8_t>((*pointer)[4]);
    int32_t address = -1;  // only type "C" boot loaders tell where their header is
    if (info.type == 'C') {
        if (!select_flash_page(port, pointer_page) || !(pointer = read_flash_block(port, 0xFFF0)))
            return std::nullopt;
        address = static_cast<int32_t>(static_cast<uint32_t>((*pointer)[0]) | (*pointer)[1] << 8 | (*pointer)[2] << 16 |
                                       static_cast<uint32_t>((*pointer)[3]) << 24);
        header.kind = static_cast<int8_t>((*pointer)[4]);
    }
    uint16_t page = static_cast<uint16_t>(static_cast<uint32_t>(address) >> 16);
    uint16_t offset = static_cast<uint16_t>(address & 0xFFFF);
    bool in_range = header.kind == 0 ? page >= 0x3C0 && page <= 0x3FF : address < 0 && address <= -0x4000;
    if (header.kind != 0) {
        page = header_page_of_kind;
        offset = 0;
    }
    if (!in_range) {
        port.step = CL_WRONG_FIRMWARE;
        return std::nullopt;
    }
    if (!select_flash_page(port, page))
        return std::nullopt;
    auto lengths = read_flash_block(port, offset);
    if (!lengths)
        return std::nullopt;
    size_t a = (*lengths)[13], b = (*lengths)[14], c = (*lengths)[15];
    if (a > 16 || b > 16 || c > 16) {
        port.step = CL_WRONG_FIRMWARE;
        return std::nullopt;
    }
    std::string* strings[] = {nullptr, &header.strings.b, &header.strings.c};
    size_t sizes[] = {a, b, c};
    uint16_t at = static_cast<uint16_t>(offset + 16);
    for (int i = 0; i < 3; ++i) {
        auto block = read_flash_block(port, at);
        if (!block)
            return std::nullopt;
        if (strings[i])
            strings[i]->assign(block->begin(), block->begin() + static_cast<std::ptrdiff_t>(sizes[i]));
        at = static_cast<uint16_t>(at + sizes[i]);
    }
    return header;
}

}  // namespace vy::link
