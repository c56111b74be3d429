#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "link_library.h"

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

    // A table file of size bytes whose header says record_length.
    std::string table(const char* name, size_t size, uint16_t record_length)
    {
        std::string bytes(size, '\0');
        bytes[0] = 0x03;
        if (size >= 12) {
            bytes[4] = 7;     // record count, which nothing checks against the size
            bytes[8] = 0x41;  // header length 65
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

TEST_F(RecCount, JudgesTheHeader)
{
    EXPECT_EQ(link.CheckRecCount(0, table("good.dbf", 32, 0x0100).c_str()), 0);  // high byte alone counts
    EXPECT_EQ(link.CheckRecCount(0, table("long.dbf", 4000, 12).c_str()), 0);
    EXPECT_EQ(link.CheckRecCount(0, table("short.dbf", 31, 12).c_str()), 2);
    EXPECT_EQ(link.CheckRecCount(0, table("empty.dbf", 0, 0).c_str()), 2);
    EXPECT_EQ(link.CheckRecCount(0, table("nolength.dbf", 32, 0).c_str()), 3);
    EXPECT_EQ(link.CheckRecCount(0, (dir_ / "missing.dbf").c_str()), 1);
    EXPECT_EQ(link.CheckRecCount(0, dir_.c_str()), 1);  // a folder is no table
    EXPECT_EQ(link.CheckRecCount(0, nullptr), 1);
}

TEST_F(RecCount, NeverWritesTheFile)
{
    std::string path = table("good.dbf", 64, 12);
    auto before = fs::last_write_time(path);
    std::string bytes_before;
    std::getline(std::ifstream(path, std::ios::binary), bytes_before, '\x7f');
    ASSERT_EQ(link.CheckRecCount(12345, path.c_str()), 0);
    std::string bytes_after;
    std::getline(std::ifstream(path, std::ios::binary), bytes_after, '\x7f');
    EXPECT_EQ(bytes_after, bytes_before);
    EXPECT_EQ(fs::last_write_time(path), before);
}

TEST_F(RecCount, ReadOnlyFileCannotBeOpened)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root opens read-only files for writing";
    std::string path = table("readonly.dbf", 64, 12);
    chmod(path.c_str(), 0444);
    EXPECT_EQ(link.CheckRecCount(0, path.c_str()), 1);
}

}  // namespace
}  // namespace vy::test
