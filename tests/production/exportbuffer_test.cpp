// Two engines' processes (comm groups 0 and 1) append to one ProdOut.buf at once for a minute
// and move it away now and then: every line arrives once and whole. A line a full disk does
// not take leaves nothing of itself.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "link/exportbuffer.h"
#include "support/smalldisk.h"
#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;

// Starts the export_writer program in a child whose standard output is `out`, so that what it
// prints lands in the file finished() reads. Status 98 means the exec itself failed; _exit ends
// the child there, before it could run on into the test's own code.
pid_t writer(const std::string& folder, const std::string& group, const std::string& seconds, int out) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out, 1);
    const std::string program = VY_BINARY_DIR "/tests/production/export_writer";
    ::execl(program.c_str(), program.c_str(), folder.c_str(), group.c_str(), seconds.c_str(), nullptr);
    ::_exit(98);
  }
  return pid;
}

// Waits for the child before it opens the file, so the number is read only after the writer has
// ended. An empty output leaves n at -1, which the caller's ASSERT_GT turns down.
long finished(pid_t pid, const std::string& output) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ifstream in(output);
  long n = -1;
  in >> n;
  return n;
}

TEST(SharedExportBuffer, TwoEnginesForAMinuteLoseSplitAndDoubleNothing) {
  vy::test_support::TempDir tmp("vy-prodout");
  const std::string folder = tmp.path();
  const std::string out0 = folder + "/written.0", out1 = folder + "/written.1";
  const int fd0 = ::open(out0.c_str(), O_WRONLY | O_CREAT, 0644), fd1 = ::open(out1.c_str(), O_WRONLY | O_CREAT, 0644);
  // Both children are started before either is waited for, so that their appends overlap.
  const pid_t g0 = writer(folder, "0", "60", fd0), g1 = writer(folder, "1", "60", fd1);
  ::close(fd0);
  ::close(fd1);
  const long written0 = finished(g0, out0), written1 = finished(g1, out1);
  ASSERT_GT(written0, 0);
  ASSERT_GT(written1, 0);

  std::map<std::string, std::set<long>> seen;
  long lines = 0, moved_files = 0;
  const std::string filler(180, 'x');
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // Moved files keep the "ProdOut." prefix and are read too; the written.0 and written.1 outputs
    // and the lock files are passed over.
    if (name.rfind("ProdOut.", 0) != 0 || name.ends_with(".lck")) continue;
    moved_files += name != "ProdOut.buf";
    std::ifstream in(entry.path(), std::ios::binary);
    for (std::string line; std::getline(in, line);) {
      ++lines;
      ASSERT_TRUE(line.size() > 1 && line.back() == '\r') << name << ": " << line.substr(0, 40);
      line.pop_back();
      const size_t comma = line.find(','), second = line.find(',', comma + 1);
      ASSERT_TRUE(comma != std::string::npos && second != std::string::npos) << line.substr(0, 40);
      const std::string group = line.substr(0, comma);
      ASSERT_TRUE(group == "\"G0\"" || group == "\"G1\"") << line.substr(0, 40);
      // The rest of the line must equal all 180 filler characters, so a piece of another line
      // inside it, or a lost tail, shows here.
      ASSERT_EQ(line.substr(second + 1), filler) << "a split line";
      EXPECT_TRUE(seen[group].insert(std::stol(line.substr(comma + 1, second - comma - 1))).second) << "doubled";
    }
  }
  EXPECT_GT(moved_files, 2);
  EXPECT_EQ(lines, written0 + written1);
  EXPECT_EQ(static_cast<long>(seen["\"G0\""].size()), written0);
  EXPECT_EQ(static_cast<long>(seen["\"G1\""].size()), written1);
  // Together with the set's size this finds gaps: the numbers 1, 2, 4 are three, but the highest
  // is 4.
  EXPECT_EQ(*seen["\"G0\""].rbegin(), written0);
  EXPECT_EQ(*seen["\"G1\""].rbegin(), written1);
}

// A line a full disk does not take is told as one and leaves no part of itself: the lines
// after it follow the whole ones before.
TEST(ExportBufferOnAFullDisk, ALineWithNoRoomIsToldAsAFullDiskAndLeavesNothing) {
  vy::test_support::SmallDisk disk(1024);
  ASSERT_TRUE(disk.ok()) << disk.error();
  const std::string path = disk.path() + "/ProdOut.buf";
  const int handle = vy::link::open_export_buffer(path);
  ASSERT_GT(handle, 0);
  ASSERT_EQ(vy::link::append_export_line(handle, "first"), 0);
  ASSERT_TRUE(disk.fill());
  // A short line might still fit in the block that "first" has begun; 12288 bytes cannot fit in
  // one block of 4096.
  EXPECT_EQ(vy::link::append_export_line(handle, std::string(3 * 4096, 'x')), ENOSPC);
  disk.make_room();
  // The handle is used again after the refused line, without being reopened.
  EXPECT_EQ(vy::link::append_export_line(handle, "second"), 0);
  EXPECT_EQ(vy::link::close_export_buffer(handle), 0);
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "first\r\nsecond\r\n");
}

}  // namespace
