#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "controller-sim/boot_loader.h"
#include "controller-sim/controller_sim.h"
#include "firmware.h"
#include "link_library.h"
#include "lines.h"

namespace vy::test {
namespace {

namespace fs = std::filesystem;
using sim::BootLoader;

enum class Line { pty_echo, tcp };

std::string line_name(const ::testing::TestParamInfo<Line>& info)
{
    return info.param == Line::tcp ? "Tcp" : "PtyWithEcho";
}

// A controller in its boot loader, running the firmware "VY-200" "03.29".
class BootRun : public ::testing::TestWithParam<Line> {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("bootrun-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        for (const auto& [address, byte] : installed_.bytes())
            loader_.write_flash(address, {byte});
        sim_ = std::make_unique<sim::ControllerSim>(sim::SimOptions{.echo = GetParam() == Line::pty_echo});
        loader_.attach(*sim_);
        if (GetParam() == Line::tcp) {
            vy::test_support::serve_tcp(*sim_, "127.0.0.1");
            sim_->start();
            id_ = link.OpenComm("127.0.0.1");
        } else {
            map_com(5, sim_->open_pty());
            sim_->start();
            id_ = link.OpenComm("COM5");
        }
        ASSERT_EQ(id_, 1);
    }
    void TearDown() override
    {
        sim_->stop();
        fs::remove_all(dir_);
    }

    std::string hex_file(const Firmware& firmware)
    {
        std::string path = (dir_ / "firmware.hex").string();
        firmware.write_hex(path);
        return path;
    }

    // Results of a whole run: the start, then continuing calls until it ends.
    template <typename Call>
    static std::vector<int32_t> run(Call call)
    {
        std::vector<int32_t> results{call(true)};
        while (results.back() >= 0 && results.back() < 100 && results.size() < 5000)
            results.push_back(call(false));
        return results;
    }

    std::vector<int32_t> flash(const std::string& path, const char* mode = "Y")
    {
        return run([&](bool start) { return link.ProgramFlash(id_, start ? mode : "", path.c_str()); });
    }

    std::vector<int32_t> dump(const std::string& path)
    {
        return run([&](bool start) { return link.DumpRamMemory(id_, start ? "I" : "", path.c_str()); });
    }

    bool received(const std::string& record) const
    {
        auto all = loader_.records();
        return std::find(all.begin(), all.end(), record) != all.end();
    }

    LinkLibrary link;
    Firmware installed_{"VY-200", "03.29"};
    BootLoader loader_;
    std::unique_ptr<sim::ControllerSim> sim_;
    int32_t id_ = 0;
    fs::path dir_;
};

// Percentages that only grow, from 1 to 100, after the erase polls' zeros.
void expect_progress(const std::vector<int32_t>& results)
{
    auto first = std::find_if(results.begin(), results.end(), [](int32_t r) { return r != 0; });
    ASSERT_NE(first, results.end());
    EXPECT_GE(*first, 1);
    EXPECT_TRUE(std::is_sorted(first, results.end()) &&
                std::adjacent_find(first, results.end()) == results.end());
    EXPECT_EQ(results.back(), 100);
}

TEST_P(BootRun, ProgramsTheFirmwareAfterTheIdentityCheck)
{
    Firmware update{"VY-200", "03.29"};
    update.put(Firmware::at(1, 0x2000), std::vector<uint8_t>(300, 0x5A));
    std::vector<int32_t> results = flash(hex_file(update));
    EXPECT_EQ(results[0], 0);  // erase started
    expect_progress(results);
    EXPECT_EQ(link.ProgramFlash(id_, "", ""), CL_RUN_ENDED);
    EXPECT_TRUE(loader_.erased());
    for (const auto& [address, byte] : update.bytes())
        ASSERT_EQ(loader_.read_flash(address, 1)[0], byte) << std::hex << address;

    // A second run on the same port counts from the start again.
    std::vector<int32_t> again = flash(hex_file(update), "N");
    expect_progress(again);
}

TEST_P(BootRun, WrongFirmwareIsRefusedBeforeTheErase)
{
    EXPECT_EQ(link.ProgramFlash(id_, "Y", hex_file(Firmware{"VY-270", "03.29"}).c_str()), CL_WRONG_FIRMWARE);
    EXPECT_EQ(link.ProgramFlash(id_, "Y", hex_file(Firmware{"VY-200", "03.30"}).c_str()), CL_WRONG_FIRMWARE);
    EXPECT_FALSE(loader_.erased());
    EXPECT_EQ(link.ProgramFlash(id_, "", ""), CL_RUN_ENDED);
    // Without the check the same file goes in.
    EXPECT_EQ(link.ProgramFlash(id_, "N", hex_file(Firmware{"VY-270", "03.29"}).c_str()), 0);
}

TEST_P(BootRun, RefusedLinesAreSentAgain)
{
    loader_.refuse(BootLoader::data_line, 3);
    expect_progress(flash(hex_file(installed_)));
    size_t sent = 0;
    for (const std::string& r : loader_.records())
        sent += r.rfind("FP:10", 0) == 0 || r.rfind("FP:0C", 0) == 0;  // data lines of 16 and 12 bytes
    size_t lines = 0;
    for (const std::string& l : installed_.hex_lines())
        lines += l.rfind(":10", 0) == 0 || l.rfind(":0C", 0) == 0;
    EXPECT_EQ(sent, lines + 3);

    loader_.refuse(BootLoader::data_line);  // for good: a line goes out 27 times, then the run ends
    std::vector<int32_t> results = flash(hex_file(installed_));
    EXPECT_EQ(results.back(), CL_BOOT_REFUSED);
    EXPECT_EQ(link.ProgramFlash(id_, "", ""), CL_RUN_ENDED);
}

TEST_P(BootRun, RefusedEraseEndsTheRun)
{
    loader_.refuse(BootLoader::erase);
    std::vector<int32_t> results = flash(hex_file(installed_));
    EXPECT_EQ(results.back(), CL_BOOT_REFUSED);
}

TEST_P(BootRun, DumpCopiesTheRamAcrossPages)
{
    std::vector<uint8_t> ram(0x10000 + 0x300);
    for (size_t i = 0; i < ram.size(); ++i)
        ram[i] = static_cast<uint8_t>(i * 13 + i / 256);
    std::fill(ram.begin() + 0x1000, ram.begin() + 0x3000, 0xFF);   // answered by fill values
    for (size_t i = 0x4000; i < 0x5000; i += 2) {                    // the fill value 1234
        ram[i] = 0x34;
        ram[i + 1] = 0x12;
    }
    loader_.set_ram(ram);
    std::string out = (dir_ / "ram.bin").string();
    std::vector<int32_t> results = dump(out);
    expect_progress(results);
    EXPECT_EQ(std::count(results.begin(), results.end(), 0), 0);  // a dump never reports 0
    std::ifstream in(out, std::ios::binary);
    std::vector<uint8_t> copied((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(copied == ram);
    EXPECT_TRUE(received("FP:0200000400" "01F9"));  // page 1 once the address reached 0x10000
    EXPECT_EQ(link.DumpRamMemory(id_, "", out.c_str()), CL_RUN_ENDED);
}

TEST_P(BootRun, DumpFailures)
{
    std::string out = (dir_ / "ram.bin").string();
    loader_.set_ram(std::vector<uint8_t>(1000, 1));
    loader_.refuse(BootLoader::ram_size, 1);
    EXPECT_EQ(link.DumpRamMemory(id_, "I", out.c_str()), CL_DUMP_FAILED);
    loader_.ignore(BootLoader::ram_size, 1);
    EXPECT_EQ(link.DumpRamMemory(id_, "I", out.c_str()), CL_DUMP_FAILED + CL_NO_ANSWER);
    EXPECT_EQ(link.DumpRamMemory(id_, "", out.c_str()), CL_RUN_ENDED);
    loader_.set_ram({});
    EXPECT_EQ(link.DumpRamMemory(id_, "I", out.c_str()), CL_DUMP_FAILED + CL_MALFORMED);  // no RAM to copy
    EXPECT_EQ(link.DumpRamMemory(id_, "I", (dir_ / "no/such/folder").c_str()), CL_FILE_FAILED);
}

INSTANTIATE_TEST_SUITE_P(Lines, BootRun, ::testing::Values(Line::pty_echo, Line::tcp), line_name);

class BootRunOnPty : public BootRun {};

TEST_P(BootRunOnPty, RecordsOnTheWire)
{
    ASSERT_EQ(link.ProgramFlash(id_, "Y", hex_file(installed_).c_str()), 0);
    // The erase goes last and unanswered: the run's next calls wait for its answer.
    ASSERT_TRUE(eventually([&] { return loader_.records().back() == "FP:00000006FA"; }));
    EXPECT_EQ(loader_.records().at(0), "FP:0200000403FFF8");  // the probe selects the boot page
    EXPECT_TRUE(received("FP:01FFE00B1005"));                 // the boot loader's type
    EXPECT_TRUE(received("FP:01DFF00B1015"));                 // the pointer block behind the jump
    loader_.set_ram(std::vector<uint8_t>(10, 0));
    ASSERT_EQ(link.DumpRamMemory(id_, "I", (dir_ / "ram.bin").c_str()), 100);
    EXPECT_TRUE(received("FP:00000010F0"));
}

TEST_P(BootRunOnPty, SilentLoaderIsToldTheLineSpeedAt9600)
{
    ASSERT_EQ(link.ConfigComm(id_, "19200,N,8,1"), 0);
    loader_.ignore(BootLoader::select_page, 3);
    loader_.set_ram(std::vector<uint8_t>(10, 0));
    EXPECT_EQ(link.DumpRamMemory(id_, "I", (dir_ / "ram.bin").c_str()), 100);
    EXPECT_TRUE(received("FP:0400000D00004B00A4"));
}

TEST_P(BootRunOnPty, MissingOrDamagedFilesEraseNothing)
{
    EXPECT_EQ(link.ProgramFlash(id_, "N", (dir_ / "missing.hex").c_str()), CL_FILE_FAILED);
    EXPECT_EQ(link.ProgramFlash(id_, "", ""), CL_RUN_ENDED);
    std::vector<std::string> lines = installed_.hex_lines();
    lines[3].back() = lines[3].back() == '0' ? '1' : '0';  // one checksum off
    std::string path = (dir_ / "damaged.hex").string();
    std::ofstream(path) << lines[0] << '\n' << lines[1] << '\n' << lines[2] << '\n' << lines[3] << '\n';
    EXPECT_EQ(link.ProgramFlash(id_, "N", path.c_str()), CL_FILE_FAILED);
    EXPECT_TRUE(loader_.records().empty());
}

TEST_P(BootRunOnPty, IdentityCheckFailuresStopBeforeTheErase)
{
    std::string path = hex_file(installed_);
    loader_.refuse(0x0B, 100);  // block reads answered without their bytes
    EXPECT_EQ(link.ProgramFlash(id_, "Y", path.c_str()), CL_MALFORMED);
    loader_.refuse(0x0B, 0);
    loader_.write_flash(Firmware::at(0x3FF, 0xFFE0 + 14), {'B'});  // a boot loader that keeps no header pointer
    EXPECT_EQ(link.ProgramFlash(id_, "Y", path.c_str()), CL_WRONG_FIRMWARE);
    EXPECT_FALSE(loader_.erased());
    EXPECT_EQ(link.ProgramFlash(id_, "", ""), CL_RUN_ENDED);
}

INSTANTIATE_TEST_SUITE_P(Line, BootRunOnPty, ::testing::Values(Line::pty_echo), line_name);

}  // namespace
}  // namespace vy::test
