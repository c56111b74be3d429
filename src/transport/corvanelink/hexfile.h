// Intel HEX firmware images: the lines of a file, checked, and the search for the
// firmware's identity header inside the image.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vy::link {

struct HexLine {
    std::string text;            // the line as in the file, from its ":"
    uint8_t length = 0;
    uint16_t offset = 0;
    uint8_t type = 0;
    std::vector<uint8_t> data;
    long end_position = 0;       // file position after the line
};

// Longest line: STX, "FP", the line and ETX fit a 256-byte buffer with its NUL.
inline constexpr size_t hex_line_max = 251;

// A line that starts with ":" and whose bytes sum to 0, or nothing.
std::optional<HexLine> parse_hex_line(const std::string& text);

// Every line of a HEX file; nothing when it cannot be read, holds no line, or holds a
// line that is bad (no ":", too long, bad digits or checksum).
std::optional<std::vector<HexLine>> read_hex_file(const char* path, long& size);

struct IdentityStrings {
    std::string b, c;  // the strings that name the firmware
};

// The header strings of the firmware image, found through its boot block and pointer
// block as the controller finds its own; nothing when the image does not show them.
std::optional<IdentityStrings> scan_image_header(const std::vector<HexLine>& lines);

}  // namespace vy::link
