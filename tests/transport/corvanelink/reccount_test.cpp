#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "link_library.h"
#include "platform/table/table.h"

namespace vy::test {
namespace {

namespace fs = std::filesystem;

class RecCount : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("reccount-" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A table file of size bytes whose header says count records of record_length after a
    // header of header_length bytes.
    std::string table(const char* name, size_t size, uint16_t record_length, uint32_t count = 0,
                      uint16_t header_length = 0x41)
    {
        std::string bytes(size, '\0');
        if (size > 0)
            bytes[0] = 0x03;
        if (size >= 12) {
            for (int i = 0; i < 4; ++i)
                bytes[4 + i] = static_cast<char>((count >> (8 * i)) & 0xFF);
            bytes[8] = static_cast<char>(header_length & 0xFF);
            bytes[9] = static_cast<char>(header_length >> 8);
            bytes[10] = static_cast<char>(record_length & 0xFF);
            bytes[11] = static_cast<char>(record_length >> 8);
        }
        fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    LinkLibrary link;
    fs::path dir_;
};

// The published results, 0 to 3 only: the record count is read, never judged.
TEST_F(RecCount, JudgesTheHeaderAsPublished)
{
    struct Case {
        const char* name;
        size_t size;
        uint16_t record_length;
        uint32_t count;
        uint16_t header_length;
        mode_t mode;
        int32_t result;
    } cases[] = {
        {"sound.dbf", 65 + 7 * 12 + 1, 12, 7, 65, 0644, 0},
        {"noheader.dbf", 32, 0x0100, 0, 32, 0644, 0},           // high byte of the length alone counts
        {"onemore.dbf", 65 + 7 * 12, 12, 8, 65, 0644, 0},       // a count the size disagrees with
        {"hugecount.dbf", 4000, 0xFFFF, 0xFFFFFFFF, 65, 0644, 0},
        {"headerbeyond.dbf", 40, 12, 0, 0x0400, 0644, 0},
        {"short.dbf", 31, 12, 0, 65, 0644, 2},
        {"empty.dbf", 0, 0, 0, 65, 0644, 2},
        {"nolength.dbf", 32, 0, 7, 65, 0644, 3},
        {"readonly.dbf", 65 + 3 * 12, 12, 3, 65, 0444, 1},      // opened for writing too
        {"readonly-short.dbf", 10, 12, 0, 65, 0444, 1},
    };
    for (const Case& c : cases) {
        std::string path = table(c.name, c.size, c.record_length, c.count, c.header_length);
        ::chmod(path.c_str(), c.mode);
        int32_t count = 77;
        EXPECT_EQ(link.CheckRecCount(count, path.c_str()), c.result) << c.name;
        EXPECT_EQ(count, 77) << c.name;
    }
    EXPECT_EQ(link.CheckRecCount(0, (dir_ / "missing.dbf").c_str()), 1);
    EXPECT_EQ(link.CheckRecCount(0, dir_.c_str()), 1);  // a folder is no table
    EXPECT_EQ(link.CheckRecCount(0, nullptr), 1);
}

TEST_F(RecCount, NeverWritesTheFile)
{
    std::string path = table("good.dbf", 100, 12);
    auto before = fs::last_write_time(path);
    std::string bytes_before;
    std::getline(std::ifstream(path, std::ios::binary), bytes_before, '\x7f');
    ASSERT_EQ(link.CheckRecCount(12345, path.c_str()), 0);
    std::string bytes_after;
    std::getline(std::ifstream(path, std::ios::binary), bytes_after, '\x7f');
    EXPECT_EQ(bytes_after, bytes_before);
    EXPECT_EQ(fs::last_write_time(path), before);
}

// A table another program uses exclusively cannot be shared: 1, and 0 again once it is let go.
TEST_F(RecCount, TableHeldExclusivelyCannotBeOpened)
{
    const std::string path = (dir_ / "held.dbf").string();
    table::Table::create(path, {{"NAME", 'C', 10}});
    {
        auto held = table::Table::open(path, {.exclusive = true});
        EXPECT_EQ(link.CheckRecCount(0, path.c_str()), 1);
    }
    {
        auto shared = table::Table::open(path, {});
        EXPECT_EQ(link.CheckRecCount(0, path.c_str()), 0);
    }
    EXPECT_EQ(link.CheckRecCount(0, path.c_str()), 0);
}

TEST_F(RecCount, UnreadableFileCannotBeOpened)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads files without read permission";
    std::string path = table("unreadable.dbf", 64, 12);
    chmod(path.c_str(), 0);
    EXPECT_EQ(link.CheckRecCount(0, path.c_str()), 1);
}

}  // namespace
}  // namespace vy::test
