#include "transport/corvanelink/hexfile.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <map>

namespace vy::link {
namespace {

constexpr uint8_t type_data = 0x00;
constexpr uint8_t type_segment = 0x02;
constexpr uint8_t type_page = 0x04;
constexpr uint16_t page_count = 1024;  // 64-KB pages of the controller's flash
constexpr uint16_t boot_page = 0x3FF;
constexpr uint16_t pointer_page = 0x3FD;  // boot loaders of type "C" keep the pointer here
constexpr uint16_t jump_offset = 0xFFF0;
constexpr size_t header_size = 64;
constexpr size_t string_max = 16;

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

bool hex_byte(const std::string& text, size_t at, uint8_t& value)
{
    if (at + 2 > text.size())
        return false;
    int high = hex_digit(text[at]), low = hex_digit(text[at + 1]);
    value = static_cast<uint8_t>(high << 4 | low);
    return high >= 0 && low >= 0;
}

// The data records of each page's part of the image, in file order.
struct Pages {
    std::map<uint16_t, std::vector<const HexLine*>> records;
    std::optional<std::vector<const HexLine*>> after_segment;  // an image addressed by segments
    bool beyond_flash = false;  // a page the flash does not have came before the boot block
};

bool holds_jump(const HexLine& line)
{
    return line.offset <= jump_offset && line.offset + line.data.size() >= jump_offset + 2u;
}

Pages index_pages(const std::vector<HexLine>& lines)
{
    Pages pages;
    std::vector<const HexLine*>* current = nullptr;
    bool in_boot_page = false, boot_found = false;
    for (const HexLine& line : lines) {
        if (line.type == type_page && line.data.size() == 2) {
            uint16_t page = static_cast<uint16_t>(line.data[0] << 8 | line.data[1]);
            pages.beyond_flash |= page >= page_count && !boot_found && !pages.after_segment;
            current = &pages.records[page];
            in_boot_page = page == boot_page;
        } else if (line.type == type_segment && !pages.records.count(boot_page)) {
            pages.after_segment.emplace();
            current = &*pages.after_segment;
            in_boot_page = false;
        } else if (line.type == type_data && current) {
            current->push_back(&line);
            boot_found |= in_boot_page && holds_jump(line);
        }
    }
    return pages;
}

// The n bytes at offset of a page's records, when one record holds them all.
std::optional<std::vector<uint8_t>> bytes_at(const std::vector<const HexLine*>& records, uint16_t offset, size_t n,
                                             bool skip_erased_words = false)
{
    for (const HexLine* r : records) {
        if (r->offset > offset || r->offset + r->data.size() < offset + n)
            continue;
        std::vector<uint8_t> bytes(r->data.begin() + (offset - r->offset), r->data.begin() + (offset - r->offset + n));
        bool erased = (bytes[0] == 0xFF && bytes[1] == 0xFF) || (n >= 4 && bytes[2] == 0xFF && bytes[3] == 0xFF);
        if (!(skip_erased_words && erased))
            return bytes;
    }
    return std::nullopt;
}

std::optional<IdentityStrings> decode_header(const std::array<uint8_t, header_size>& image)
{
    size_t a = image[13], b = image[14], c = image[15];
    if (a > string_max || b > string_max || c > string_max)
        return std::nullopt;
    auto text = [&](size_t from, size_t n) { return std::string(image.begin() + 16 + from, image.begin() + 16 + from + n); };
    return IdentityStrings{text(a, b), text(a + b, c)};
}

std::array<uint8_t, header_size> copy_header(const std::vector<const HexLine*>& records, uint16_t offset)
{
    std::array<uint8_t, header_size> image;
    image.fill(0xFF);
    for (const HexLine* r : records)
        for (size_t i = 0; i < r->data.size(); ++i) {
            uint32_t at = r->offset + static_cast<uint32_t>(i);
            if (at >= offset && at < offset + header_size)
                image[at - offset] = r->data[i];
        }
    return image;
}

}  // namespace

std::optional<HexLine> parse_hex_line(const std::string& text)
{
    HexLine line;
    line.text = text;
    uint8_t fields[4];
    if (text.size() > hex_line_max || text.empty() || text[0] != ':')
        return std::nullopt;
    for (size_t i = 0; i < 4; ++i)
        if (!hex_byte(text, 1 + 2 * i, fields[i]))
            return std::nullopt;
    line.length = fields[0];
    line.offset = static_cast<uint16_t>(fields[1] << 8 | fields[2]);
    line.type = fields[3];
    if (text.size() != 11 + 2 * size_t{line.length})
        return std::nullopt;
    unsigned sum = fields[0] + fields[1] + fields[2] + fields[3];
    for (size_t i = 0; i <= line.length; ++i) {
        uint8_t byte;
        if (!hex_byte(text, 9 + 2 * i, byte))
            return std::nullopt;
        sum += byte;
        if (i < line.length)
            line.data.push_back(byte);
    }
    if ((sum & 0xFF) != 0)
        return std::nullopt;
    return line;
}

std::optional<std::vector<HexLine>> read_hex_file(const char* path, long& size)
{
    std::FILE* file = path ? std::fopen(path, "rb") : nullptr;
    if (!file)
        return std::nullopt;
    std::vector<HexLine> lines;
    bool good = true;
    std::string text;
    for (int c;;) {
        c = std::fgetc(file);
        if (c == EOF || std::isspace(c)) {
            if (!text.empty()) {
                auto line = parse_hex_line(text);
                good = good && line;
                if (line) {
                    line->end_position = std::ftell(file) - (c == EOF ? 0 : 1);
                    lines.push_back(std::move(*line));
                }
                text.clear();
            }
            if (c == EOF)
                break;
        } else if (text.size() <= hex_line_max) {
            text += static_cast<char>(c);
        }
    }
    size = std::ftell(file);
    std::fclose(file);
    if (!good || lines.empty() || size <= 0)
        return std::nullopt;
    return lines;
}

std::optional<IdentityStrings> scan_image_header(const std::vector<HexLine>& lines)
{
    Pages pages = index_pages(lines);
    if (pages.beyond_flash)
        return std::nullopt;
    if (pages.after_segment)
        return decode_header(copy_header(*pages.after_segment, 0));
    auto boot = pages.records.find(boot_page);
    if (boot == pages.records.end())
        return std::nullopt;
    auto jump = bytes_at(boot->second, jump_offset, 3);
    if (!jump || (*jump)[0] != 0xE9)
        return std::nullopt;
    uint16_t pointer_offset = static_cast<uint16_t>(((*jump)[1] | (*jump)[2] << 8) - 29);
    auto pointer = bytes_at(boot->second, pointer_offset, 4, true);
    if (!pointer) {
        auto other = pages.records.find(pointer_page);
        if (other != pages.records.end())
            pointer = bytes_at(other->second, jump_offset, 4, true);
    }
    if (!pointer)
        return std::nullopt;
    uint16_t header_offset = static_cast<uint16_t>((*pointer)[0] | (*pointer)[1] << 8);
    uint16_t header_page = static_cast<uint16_t>((*pointer)[2] | (*pointer)[3] << 8);
    auto page = pages.records.find(header_page);
    if (page == pages.records.end())
        return std::nullopt;
    return decode_header(copy_header(page->second, header_offset));
}

}  // namespace vy::link
