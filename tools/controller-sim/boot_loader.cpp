#include "controller-sim/boot_loader.h"

#include <cstdio>

namespace vy::sim {
namespace {

constexpr size_t ram_chunk = 64;

std::string hex(uint32_t value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// The bytes of an Intel HEX style record after its "FP" and ":", checked.
std::optional<std::vector<uint8_t>> record_bytes(std::string_view text)
{
    if (text.size() < 13 || text.substr(0, 3) != "FP:" || text.size() % 2 == 0)
        return std::nullopt;
    std::vector<uint8_t> bytes;
    unsigned sum = 0;
    for (size_t i = 3; i + 1 < text.size(); i += 2) {
        unsigned value;
        if (std::sscanf(std::string(text.substr(i, 2)).c_str(), "%2X", &value) != 1)
            return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(value));
        sum += value;
    }
    if ((sum & 0xFF) != 0 || bytes.size() != size_t{bytes[0]} + 5)
        return std::nullopt;
    return bytes;
}

}  // namespace

void BootLoader::attach(ControllerSim& sim)
{
    sim.set_frame_handler([this](std::string_view record) { return answer(record); });
}

void BootLoader::write_flash(uint32_t address, const std::vector<uint8_t>& bytes)
{
    std::lock_guard lock(mutex_);
    for (uint8_t b : bytes)
        flash_[address++] = b;
}

std::vector<uint8_t> BootLoader::read_flash(uint32_t address, size_t n) const
{
    std::lock_guard lock(mutex_);
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < n; ++i) {
        auto at = flash_.find(address + static_cast<uint32_t>(i));
        bytes.push_back(at == flash_.end() ? 0xFF : at->second);
    }
    return bytes;
}

void BootLoader::set_ram(std::vector<uint8_t> ram)
{
    std::lock_guard lock(mutex_);
    ram_ = std::move(ram);
}

void BootLoader::refuse(uint8_t type, int times)
{
    std::lock_guard lock(mutex_);
    refused_[type] = times;
}

void BootLoader::ignore(uint8_t type, int times)
{
    std::lock_guard lock(mutex_);
    ignored_[type] = times;
}

std::vector<std::string> BootLoader::records() const
{
    std::lock_guard lock(mutex_);
    return records_;
}

bool BootLoader::erased() const
{
    std::lock_guard lock(mutex_);
    return erased_;
}

bool BootLoader::take(std::map<uint8_t, int>& counts, uint8_t type)
{
    auto at = counts.find(type);
    if (at == counts.end() || at->second == 0)
        return false;
    if (at->second > 0)
        --at->second;
    return true;
}

// n bytes after ":", or a fill value after "." when the chunk repeats one or two bytes.
std::string BootLoader::ram_answer(uint32_t address) const
{
    size_t n = address < ram_.size() ? std::min(ram_chunk, ram_.size() - address) : 0;
    auto repeats = [&](size_t k) {
        for (size_t i = k; i < n; ++i)
            if (ram_[address + i] != ram_[address + i % k])
                return false;
        return n % k == 0 && n > 0;
    };
    std::string text = "FP" + hex(static_cast<uint32_t>(n), 8);
    if (repeats(1))
        return text + "." + hex(ram_[address], 2);
    if (repeats(2))
        return text + "." + hex(static_cast<uint32_t>(ram_[address + 1] << 8 | ram_[address]), 4);
    text += ":";
    for (size_t i = 0; i < n; ++i)
        text += hex(ram_[address + i], 2);
    return text;
}

std::optional<std::string> BootLoader::answer(std::string_view record)
{
    std::lock_guard lock(mutex_);
    records_.emplace_back(record);
    auto bytes = record_bytes(record);
    if (!bytes)
        return "FP1";
    const uint8_t length = (*bytes)[0], type = (*bytes)[3];
    const uint16_t offset = static_cast<uint16_t>((*bytes)[1] << 8 | (*bytes)[2]);
    const uint8_t* data = bytes->data() + 4;
    const uint32_t address = uint32_t{page_} << 16 | offset;
    if (take(ignored_, type) || type == 0x0D)
        return std::nullopt;  // a baud switch is never answered
    if (take(refused_, type))
        return "FP1";
    switch (type) {
    case select_page:
        page_ = static_cast<uint16_t>(data[0] << 8 | data[1]);
        return "FP0";
    case erase:
        flash_.clear();
        erased_ = true;
        return "FP0";
    case data_line:
        for (uint8_t i = 0; i < length; ++i)
            flash_[address + i] = data[i];
        return "FP0";
    case 0x0B: {
        std::string text = "FP0" + std::string(8, '0');
        for (uint32_t i = 0; i < 16; ++i) {
            auto at = flash_.find(address + i);
            text += hex(at == flash_.end() ? 0xFF : at->second, 2);
        }
        return text;
    }
    case ram_size:
        return "FP0" + std::string(17, '0') + hex(static_cast<uint32_t>(ram_.size()), 8);
    case ram_read:
        return ram_answer(address);
    default:
        return "FP0";
    }
}

}  // namespace vy::sim
