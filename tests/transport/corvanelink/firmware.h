// Test firmware: a flash image holding a boot block, the header pointer of a type "C"
// boot loader and the firmware's identity header, written out as an Intel HEX file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace vy::test {

class Firmware {
public:
    // Linear addresses: page << 16 | offset.
    static constexpr uint32_t at(uint32_t page, uint32_t offset) { return page << 16 | offset; }

    Firmware(const std::string& model, const std::string& version)
    {
        put(at(0x3FF, 0xFFE0 + 14), {'C'});                    // boot loader type
        put(at(0x3FF, 0xFFF0), {0xE9, 0x0D, 0xE0});            // jump: pointer block at 0xDFF0
        put(at(0x3FD, 0xFFF0), {0x00, 0x01, 0xC0, 0x03, 0x00});  // header at 0x3C0:0100, kind 0
        std::vector<uint8_t> header(64, 0);
        std::string a = "CORVANE";
        header[13] = static_cast<uint8_t>(a.size());
        header[14] = static_cast<uint8_t>(model.size());
        header[15] = static_cast<uint8_t>(version.size());
        std::string strings = a + model + version;
        std::copy(strings.begin(), strings.end(), header.begin() + 16);
        put(at(0x3C0, 0x0100), header);
        std::vector<uint8_t> code;
        for (int i = 0; i < 700; ++i)
            code.push_back(static_cast<uint8_t>(i * 7 + 3));
        put(at(0, 0x0000), code);
    }

    void put(uint32_t address, const std::vector<uint8_t>& bytes)
    {
        for (uint8_t b : bytes)
            bytes_[address++] = b;
    }

    const std::map<uint32_t, uint8_t>& bytes() const { return bytes_; }

    // Address records per page, then lines of up to 16 bytes, then the end record.
    std::vector<std::string> hex_lines() const
    {
        std::vector<std::string> lines;
        int page = -1;
        for (auto it = bytes_.begin(); it != bytes_.end();) {
            uint32_t start = it->first;
            if (static_cast<int>(start >> 16) != page) {
                page = static_cast<int>(start >> 16);
                lines.push_back(line(0, 0x04, {static_cast<uint8_t>(page >> 8), static_cast<uint8_t>(page)}));
            }
            std::vector<uint8_t> data;
            while (it != bytes_.end() && it->first == start + data.size() && data.size() < 16 &&
                   (it->first >> 16) == static_cast<uint32_t>(page))
                data.push_back((it++)->second);
            lines.push_back(line(static_cast<uint16_t>(start), 0x00, data));
        }
        lines.push_back(":00000001FF");
        return lines;
    }

    void write_hex(const std::string& path) const
    {
        std::ofstream out(path, std::ios::binary);
        for (const std::string& l : hex_lines())
            out << l << "\r\n";
    }

    static std::string line(uint16_t offset, uint8_t type, const std::vector<uint8_t>& data)
    {
        std::vector<uint8_t> bytes = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(offset >> 8),
                                      static_cast<uint8_t>(offset), type};
        bytes.insert(bytes.end(), data.begin(), data.end());
        unsigned sum = 0;
        std::string text = ":";
        char digits[3];
        for (uint8_t b : bytes) {
            std::snprintf(digits, sizeof digits, "%02X", b);
            text += digits;
            sum += b;
        }
        std::snprintf(digits, sizeof digits, "%02X", (256 - (sum & 0xFF)) & 0xFF);
        return text + digits;
    }

private:
    std::map<uint32_t, uint8_t> bytes_;
};

}  // namespace vy::test
