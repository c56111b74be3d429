// A simulated controller boot loader: flash memory and RAM behind the "FP" records,
// for tests of flash programming and RAM dumps. Attach it to a ControllerSim, which then
// hands it every frame instead of answering commands.
//
//   vy::sim::BootLoader loader;
//   loader.write_flash(0x3FFFFF0, {0xE9, 0x0D, 0xE0});
//   loader.attach(sim);
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller-sim/controller_sim.h"

namespace vy::sim {

class BootLoader {
public:
    static constexpr uint8_t data_line = 0x00;
    static constexpr uint8_t select_page = 0x04;
    static constexpr uint8_t erase = 0x06;
    static constexpr uint8_t ram_size = 0x10;
    static constexpr uint8_t ram_read = 0x11;

    void attach(ControllerSim& sim);

    // Flash bytes by linear address (page << 16 | offset); unwritten bytes read 0xFF.
    void write_flash(uint32_t address, const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> read_flash(uint32_t address, size_t n) const;
    void set_ram(std::vector<uint8_t> ram);

    // The next times records of a type are refused ("FP1") or left unanswered; -1 always.
    void refuse(uint8_t type, int times = -1);
    void ignore(uint8_t type, int times = -1);

    // The records received, as sent between STX and ETX.
    std::vector<std::string> records() const;
    bool erased() const;

    // The answer to one record, nothing for silence.
    std::optional<std::string> answer(std::string_view record);

private:
    bool take(std::map<uint8_t, int>& counts, uint8_t type);
    std::string ram_answer(uint32_t address) const;

    mutable std::mutex mutex_;
    std::map<uint32_t, uint8_t> flash_;
    std::vector<uint8_t> ram_;
    std::map<uint8_t, int> refused_, ignored_;
    std::vector<std::string> records_;
    uint16_t page_ = 0;
    bool erased_ = false;
};

}  // namespace vy::sim
