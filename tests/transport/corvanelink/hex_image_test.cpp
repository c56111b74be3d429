// The HEX reader alone: the identity search works on the image before any controller
// is involved.
#include <gtest/gtest.h>

#include "firmware.h"
#include "transport/corvanelink/hexfile.h"

namespace vy::link {
namespace {

using test::Firmware;

// A line that fails to parse is reported with its text and left out, so the search still runs on
// the rest. ASSERT_TRUE cannot stand here, because it returns without a value.
std::vector<HexLine> parsed(const std::vector<std::string>& texts)
{
    std::vector<HexLine> lines;
    for (const std::string& t : texts) {
        auto line = parse_hex_line(t);
        EXPECT_TRUE(line) << t;
        if (line)
            lines.push_back(*line);
    }
    return lines;
}

TEST(HexLine, ChecksumMakesTheSumZero)
{
    // 01 + 00 + 00 + 00 + FF is 0x100, whose low byte is zero; ending in FE the sum is 0xFF and
    // the line is refused.
    auto good = parse_hex_line(":0100000000FF");
    ASSERT_TRUE(good);
    EXPECT_EQ(good->length, 1);
    EXPECT_EQ(good->data, std::vector<uint8_t>{0});
    EXPECT_FALSE(parse_hex_line(":0100000000FE"));
    EXPECT_FALSE(parse_hex_line("0100000000FF"));
    EXPECT_FALSE(parse_hex_line(":0200000000FF"));  // shorter than its length says
    EXPECT_FALSE(parse_hex_line(":01000000G0FF"));
    // Lower-case digits count too: 02 + 00 + 00 + 04 + 03 + FF + F8 is 0x200, again zero in its
    // low byte.
    auto upper = parse_hex_line(":02000004" "03ff" "f8");
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper->type, 0x04);
    // A colon and two digits each for 4 leading bytes, 120 data bytes and the checksum make 1 + 2
    // * 125 = 251; one more data byte makes 253, which is refused.
    std::string longest = Firmware::line(0, 0, std::vector<uint8_t>(120, 0xAA));  // 251 characters
    EXPECT_TRUE(parse_hex_line(longest));
    EXPECT_FALSE(parse_hex_line(Firmware::line(0, 0, std::vector<uint8_t>(121, 0xAA))));
}

TEST(HexImage, IdentityFoundThroughBootBlockAndPointer)
{
    auto found = scan_image_header(parsed(Firmware{"VY-200", "03.29"}.hex_lines()));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->b, "VY-200");
    EXPECT_EQ(found->c, "03.29");
}

TEST(HexImage, PointerBehindAJumpWithHighDisplacement)
{
    Firmware image{"VY-230", "03.10"};
    // The displacement is stored low byte first and counts from the end of the three-byte jump:
    // 0xFFF3 + 0x8080 wraps within 16 bits to 0x8073, and the pointer sits 16 bytes below that.
    image.put(Firmware::at(0x3FF, 0xFFF0), {0xE9, 0x80, 0x80});                // pointer block at 0x8063
    image.put(Firmware::at(0x3FF, 0x8063), {0x00, 0x02, 0xC0, 0x03});          // header at 0x3C0:0200
    image.put(Firmware::at(0x3FD, 0xFFF0), {0x00, 0x01, 0xC0, 0x03});          // not looked at
    std::vector<uint8_t> header(64, 0);
    // Bytes 13 to 15 are the lengths of three strings packed from byte 16 on: 1 skips "A", 3 gives
    // "XYZ" for b and 2 gives "42" for c.
    header[13] = 1;
    header[14] = 3;
    header[15] = 2;
    std::string strings = "AXYZ42";
    std::copy(strings.begin(), strings.end(), header.begin() + 16);
    image.put(Firmware::at(0x3C0, 0x0200), header);
    auto found = scan_image_header(parsed(image.hex_lines()));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->b, "XYZ");
    EXPECT_EQ(found->c, "42");
}

TEST(HexImage, SearchFailures)
{
    // Each image breaks one link of the chain: the jump opcode, the pointer's offset with its page
    // left intact, or the length byte of b's string.
    Firmware no_jump{"VY-200", "03.29"};
    no_jump.put(Firmware::at(0x3FF, 0xFFF0), {0xEA});
    Firmware erased_pointer{"VY-200", "03.29"};
    erased_pointer.put(Firmware::at(0x3FD, 0xFFF0), {0xFF, 0xFF, 0xC0, 0x03});
    Firmware long_string{"VY-200", "03.29"};
    long_string.put(Firmware::at(0x3C0, 0x0100 + 14), {17});
    for (const Firmware* f : {&no_jump, &erased_pointer, &long_string})
        EXPECT_FALSE(scan_image_header(parsed(f->hex_lines())));

    std::vector<std::string> lines = Firmware{"VY-200", "03.29"}.hex_lines();
    std::erase_if(lines, [](const std::string& l) { return l == Firmware::line(0, 0x04, {0x03, 0xFF}); });
    EXPECT_FALSE(scan_image_header(parsed(lines)));  // no boot page at all
}

// The flash has 1024 pages: an image that addresses a page beyond them before its boot
// block is no image of this controller. Once the boot block is found the pages after it
// are not judged.
TEST(HexImage, PagesBeyondTheFlashFailTheSearch)
{
    const std::vector<std::string> image = Firmware{"VY-200", "03.29"}.hex_lines();
    struct Case {
        const char* name;
        uint16_t page;
        bool before_boot_block;
        bool found;
    };
    const Case cases[] = {
        {"first page beyond", 0x0400, true, false},
        {"last page there is", 0x03FF, true, true},
        {"highest page", 0xFFFF, true, false},
        {"beyond, after the boot block", 0x0400, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines = image;
        // The page number goes high byte first, so 0x0400 becomes 04 00. The four data bytes at
        // offset 0 stay clear of the boot block's jump at 0xFFF0, even on page 0x03FF.
        std::vector<std::string> extra = {
            Firmware::line(0, 0x04, {static_cast<uint8_t>(c.page >> 8), static_cast<uint8_t>(c.page)}),
            Firmware::line(0x0000, 0x00, {1, 2, 3, 4}),
        };
        lines.insert(c.before_boot_block ? lines.begin() : lines.end() - 1, extra.begin(), extra.end());
        EXPECT_EQ(scan_image_header(parsed(lines)).has_value(), c.found);
    }
}

TEST(HexImage, SegmentAddressedImageHoldsItsHeaderAtOffsetZero)
{
    std::vector<uint8_t> header(32, 0);
    header[13] = 0;
    header[14] = 4;
    header[15] = 3;
    std::string strings = "SEG11.0";
    std::copy(strings.begin(), strings.end(), header.begin() + 16);
    // The lengths end the first data record and the strings fill the second, so the header must be
    // joined from both. A first length of 0 lets b start right at byte 16.
    std::vector<std::string> lines = {
        Firmware::line(0, 0x02, {0x10, 0x00}),
        Firmware::line(0x0000, 0x00, std::vector<uint8_t>(header.begin(), header.begin() + 16)),
        Firmware::line(0x0010, 0x00, std::vector<uint8_t>(header.begin() + 16, header.end())),
        ":00000001FF",
    };
    auto found = scan_image_header(parsed(lines));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->b, "SEG1");
    EXPECT_EQ(found->c, "1.0");
}

}  // namespace
}  // namespace vy::link
