// The controller's boot loader: its records (the Intel HEX record rules behind "FP"),
// one exchange, page selection, 16-byte block reads, the connect with its fall-back to
// 9600 baud, and the firmware identity the controller holds.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "transport/corvanelink/hexfile.h"
#include "transport/corvanelink/ports.h"

namespace vy::link {

inline constexpr uint8_t record_page = 0x04;
inline constexpr uint8_t record_erase = 0x06;
inline constexpr uint8_t record_read = 0x0B;
inline constexpr uint8_t record_baud = 0x0D;
inline constexpr uint8_t record_ram_size = 0x10;
inline constexpr uint8_t record_ram_read = 0x11;
inline constexpr uint32_t boot_wait_ms = 1000;

// "FP:" length offset type data checksum, data as length bytes, most significant first.
std::string flash_record(uint8_t length, uint16_t offset, uint8_t type, uint32_t data);

// One exchange: sends record (none when empty) and, unless timeout_ms is 0, waits for
// the answer into port.boot_answer. 0, 7016, 8024, 7256 (answer too long) or an error.
int32_t send_flash_command(PortRecord& port, const std::string& record, uint32_t timeout_ms);

// True when the last answer acknowledges ("0" after "FP").
bool acknowledged(const PortRecord& port);

bool select_flash_page(PortRecord& port, uint16_t page);
std::optional<std::array<uint8_t, 16>> read_flash_block(PortRecord& port, uint16_t offset);
// 0, the status of the failing step, or CL_BOOT_REFUSED when the last probe is refused.
int32_t connect_boot_loader(PortRecord& port);

struct BootInfo {
    char type = 0;
    uint16_t pointer_offset = 0;
};
BootInfo read_boot_info(PortRecord& port);

struct ControllerHeader {
    IdentityStrings strings;
    int8_t kind = 0;
};
// The controller's firmware identity; nothing when a step failed (port.step says why:
// the exchange's status, CL_BOOT_REFUSED, or CL_WRONG_FIRMWARE for a header out of range).
std::optional<ControllerHeader> read_app_header(PortRecord& port, const BootInfo& info);

}  // namespace vy::link
