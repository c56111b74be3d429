#include "transport/corvanelink/flash.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "transport/corvanelink/bootloader.h"
#include "transport/corvanelink/frame.h"

namespace vy::link {
namespace {

constexpr int32_t erase_poll_max = 600;
constexpr int line_repeat_max = 25;  // a line goes out at most 27 times
constexpr size_t identity_compared = 15;

bool same_identity(const std::string& a, const std::string& b)
{
    char fa[16] = {}, fb[16] = {};
    std::memcpy(fa, a.data(), std::min(a.size(), sizeof fa));
    std::memcpy(fb, b.data(), std::min(b.size(), sizeof fb));
    return std::memcmp(fa, fb, identity_compared) == 0;
}

int32_t end_flash(PortRecord& port, int32_t result)
{
    port.flashing = false;
    port.hex_lines.clear();
    return port.step = result;
}

std::string line_frame_record(const PortRecord& port) { return "FP" + port.hex_lines[port.hex_current].text; }

// Checks the firmware in the file is the kind the controller runs.
int32_t check_identity(PortRecord& port, const BootInfo& info)
{
    auto controller = read_app_header(port, info);
    if (!controller)
        return port.step != 0 ? port.step : CL_BOOT_REFUSED;
    if (controller->kind != 0)
        return 0;  // such headers carry nothing to compare
    auto file = scan_image_header(port.hex_lines);
    if (!file || !same_identity(file->b, controller->strings.b) || !same_identity(file->c, controller->strings.c))
        return CL_WRONG_FIRMWARE;
    return 0;
}

int32_t start_flash(PortRecord& port, const char* mode, const char* hex_file)
{
    end_flash(port, 0);
    // The whole file is read and checked before anything is erased.
    auto lines = read_hex_file(hex_file, port.hex_size);
    if (!lines)
        return end_flash(port, CL_FILE_FAILED);
    port.hex_lines = std::move(*lines);
    if (int32_t r = connect_boot_loader(port); r != 0)
        return end_flash(port, r);
    BootInfo info = read_boot_info(port);
    if (mode[0] == 'Y')
        if (int32_t r = check_identity(port, info); r != 0)
            return end_flash(port, r);
    if (send_flash_command(port, flash_record(0, 0, record_erase, 0), 0) != 0)
        return end_flash(port, 1);
    port.flashing = true;
    port.erase_polls = 0;
    port.last_percent = 0;
    port.hex_current = 0;
    return port.step = 0;
}

int32_t poll_erase(PortRecord& port)
{
    int32_t status = send_flash_command(port, "", boot_wait_ms);
    if (status != 0)
        return ++port.erase_polls > erase_poll_max ? end_flash(port, CL_BOOT_REFUSED) : 0;
    if (!acknowledged(port))
        return end_flash(port, CL_BOOT_REFUSED);
    port.step = 1;
    return 0;
}

// Sends lines until the percentage moves; a line not acknowledged goes out again.
int32_t program_slice(PortRecord& port)
{
    int percent = port.last_percent;
    int retries = 0;
    bool last_answered = false;
    do {
        if (int32_t r = send_flash_command(port, line_frame_record(port), 0); r != 0)
            return end_flash(port, r);
        bool last = port.hex_current + 1 == port.hex_lines.size();
        percent = last ? 100
                       : static_cast<int>(int64_t{port.hex_lines[port.hex_current].end_position} * 100 / port.hex_size);
        int32_t status = send_flash_command(port, "", boot_wait_ms);
        if (status == 0 && acknowledged(port)) {
            retries = 0;
            last_answered = last;
            if (!last)
                ++port.hex_current;
        } else if (retries++ > line_repeat_max) {
            return end_flash(port, status != 0 ? status : CL_BOOT_REFUSED);
        }
    } while (!last_answered && (percent == port.last_percent || retries > 0));
    port.last_percent = percent;
    if (last_answered)
        end_flash(port, 100);
    return port.step = percent;
}

int32_t end_dump_with(PortRecord& port, int32_t result)
{
    end_dump(port);
    return port.step = result;
}

int32_t exchange_failure(int32_t status) { return CL_DUMP_FAILED + status; }

bool parse_hex(const std::string& text, size_t at, size_t digits, uint32_t& value)
{
    if (at + digits > text.size())
        return false;
    value = 0;
    for (size_t i = 0; i < digits; ++i) {
        char c = text[at + i];
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
        value = value << 4 | static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10);
    }
    return true;
}

// Selects the page the dump address has reached.
int32_t follow_page(PortRecord& port)
{
    uint16_t page = static_cast<uint16_t>(port.dump_address >> 16);
    if (page == port.dump_page)
        return 0;
    if (!select_flash_page(port, page))
        return port.step == CL_BOOT_REFUSED ? CL_DUMP_FAILED : exchange_failure(port.step);
    port.dump_page = page;
    return 0;
}

// One answer to the RAM read: n bytes in hex after ":", or a fill value after ".".
int32_t take_ram_answer(PortRecord& port)
{
    const std::string& a = port.boot_answer;
    uint32_t n;
    size_t marker = a.find_first_of(":.", 5);
    size_t end = a.find(etx);
    uint32_t left = port.dump_size - port.dump_address;
    if (!parse_hex(a, 3, 8, n) || n == 0 || n > left || marker == std::string::npos || end == std::string::npos ||
        end < marker)
        return exchange_failure(CL_MALFORMED);
    if (a[marker] == ':') {
        std::string bytes;
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t byte;
            if (!parse_hex(a, marker + 1 + 2 * i, 2, byte) || marker + 3 + 2 * i > end)
                return exchange_failure(CL_MALFORMED);
            bytes += static_cast<char>(byte);
        }
        std::fwrite(bytes.data(), 1, bytes.size(), port.dump_file);
        port.dump_address += n;
        return 0;
    }
    size_t k = (end - marker - 1) / 2;
    uint32_t fill;
    if (k == 0 || k > 4 || !parse_hex(a, marker + 1, 2 * k, fill))
        return exchange_failure(CL_MALFORMED);
    for (uint32_t written = 0; written < n; written += static_cast<uint32_t>(k)) {
        for (size_t i = 0; i < k; ++i)
            std::fputc(static_cast<int>((fill >> (8 * i)) & 0xFF), port.dump_file);
        port.dump_address += static_cast<uint32_t>(k);
        if (int32_t r = follow_page(port); r != 0)
            return r;
    }
    return 0;
}

int32_t dump_slice(PortRecord& port)
{
    int percent;
    do {
        int32_t status = send_flash_command(port, flash_record(0, static_cast<uint16_t>(port.dump_address), record_ram_read, 0),
                                            boot_wait_ms);
        if (status != 0)
            return end_dump_with(port, exchange_failure(status));
        if (int32_t r = take_ram_answer(port); r != 0)
            return end_dump_with(port, r);
        if (int32_t r = follow_page(port); r != 0)
            return end_dump_with(port, r);
        percent = static_cast<int>(std::min<uint64_t>(uint64_t{port.dump_address} * 100 / port.dump_size, 100));
    } while (percent == port.last_percent);
    port.last_percent = percent;
    if (percent >= 100)
        return end_dump_with(port, 100);
    return port.step = std::max(percent, 1);
}

int32_t start_dump(PortRecord& port, const char* output_file)
{
    end_dump(port);
    port.dump_file = output_file ? std::fopen(output_file, "wb") : nullptr;
    if (!port.dump_file)
        return port.step = CL_FILE_FAILED;
    port.dumping = true;
    if (int32_t r = connect_boot_loader(port); r != 0)
        return end_dump_with(port, r);
    port.dump_address = 0;
    int32_t status = send_flash_command(port, flash_record(0, 0, record_ram_size, 0), boot_wait_ms);
    if (status != 0)
        return end_dump_with(port, exchange_failure(status));
    if (!acknowledged(port))
        return end_dump_with(port, CL_DUMP_FAILED);
    if (!parse_hex(port.boot_answer, 21, 8, port.dump_size) || port.dump_size == 0)
        return end_dump_with(port, exchange_failure(CL_MALFORMED));
    port.dump_page = 0;
    if (!select_flash_page(port, 0))
        return end_dump_with(port, port.step == CL_BOOT_REFUSED ? CL_DUMP_FAILED : exchange_failure(port.step));
    port.last_percent = 0;
    return dump_slice(port);
}

}  // namespace

int32_t program_flash(PortRecord& port, const char* mode, const char* hex_file)
{
    if (mode && (mode[0] == 'Y' || mode[0] == 'N'))
        return start_flash(port, mode, hex_file);
    if (!port.flashing)
        return CL_RUN_ENDED;
    return port.step == 0 ? poll_erase(port) : program_slice(port);
}

int32_t dump_ram_memory(PortRecord& port, const char* mode, const char* output_file)
{
    if (mode && mode[0] == 'I')
        return start_dump(port, output_file);
    return port.dumping ? dump_slice(port) : CL_RUN_ENDED;
}

void end_dump(PortRecord& port)
{
    if (port.dump_file)
        std::fclose(port.dump_file);
    port.dump_file = nullptr;
    port.dumping = false;
}

}  // namespace vy::link
