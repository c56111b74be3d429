// The order import against other processes: a file another process is still writing is left
// alone until it is complete, and an import killed half way loses neither the file nor rows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "order_fixture.h"

namespace vy::imports::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string order_line(int n) {
  return line({{"order_", std::to_string(n)}, {"material", "M1"}, {"pcode", "P1"}, {"qty", "1"}, {"length", "12"},
               {"item_id", "1"}, {"action_", "A"}});
}

// A child process writing `lines` order lines one at a time, `gap` apart, holding a write
// lock on the file while it writes when asked. Returns its pid once it has begun.
pid_t slow_writer(const std::string& path, int lines, std::chrono::milliseconds gap, bool lock) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (lock) {
      struct flock l {};
      l.l_type = F_WRLCK;
      l.l_whence = SEEK_SET;
      ::fcntl(fd, F_SETLKW, &l);
    }
    for (int n = 1; n <= lines; ++n) {
      const std::string text = order_line(n);
      (void)!::write(fd, text.data(), text.size());
      if (n == 1) (void)!::write(ready[1], "x", 1);
      std::this_thread::sleep_for(gap);
    }
    ::close(fd);
    ::_exit(0);
  }
  ::close(ready[1]);
  char c;
  (void)!::read(ready[0], &c, 1);
  ::close(ready[0]);
  return pid;
}

class Producers : public OrderImportTest {
 protected:
  void SetUp() override { row("machine", {{"machine", Value::number(1)}, {"pcode", Value::text("P1")}}); }
  // Runs the import again and again while the writer lives; true when no run took a part of
  // the file (the writer may finish just before a run, which then takes all of it).
  bool never_partly_read(link::vycomm& e, pid_t writer) {
    bool whole = true;
    while (::waitpid(writer, nullptr, WNOHANG) == 0) {
      import->parse_orderin_file(e, "");
      const size_t rows = table("schedule").size();
      whole = whole && (rows == 0 || rows == 5);
      std::this_thread::sleep_for(20ms);
    }
    return whole;
  }
};

TEST_F(Producers, AFileLockedByItsWriterIsTakenOnlyOnceComplete) {
  link::vycomm& e = engine_on();
  const pid_t writer = slow_writer(data_ + "/OrderIn.Del", 5, 80ms, true);
  ASSERT_GT(writer, 0);
  EXPECT_TRUE(never_partly_read(e, writer));
  import->parse_orderin_file(e, "");
  EXPECT_EQ(table("schedule").size(), 5u);
  EXPECT_FALSE(fs::exists(data_ + "/OrderIn.Del"));
}

TEST_F(Producers, AFileStillGrowingIsTakenOnlyOnceSettled) {
  import->settle = 1000ms;
  link::vycomm& e = engine_on();
  const pid_t writer = slow_writer(data_ + "/OrderIn.Del", 5, 60ms, false);
  ASSERT_GT(writer, 0);
  EXPECT_TRUE(never_partly_read(e, writer));
  std::this_thread::sleep_for(1100ms);
  import->parse_orderin_file(e, "");
  EXPECT_EQ(table("schedule").size(), 5u);
}

TEST_F(Producers, AnImportKilledHalfWayIsTakenUpByTheNextRun) {
  link::vycomm& e = engine_on();
  std::string text;
  for (int n = 1; n <= 6; ++n) text += order_line(n);
  order_file(text);
  const pid_t child = ::fork();
  if (child == 0) {
    import->on_row = [](size_t row, size_t) {
      if (row == 2) ::raise(SIGKILL);
    };
    import->parse_orderin_file(e, "");
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  // The rows applied so far are there, and the file is still there under its temporary name.
  EXPECT_EQ(table("schedule").size(), 3u);
  EXPECT_FALSE(fs::exists(data_ + "/OrderIn.Del"));
  std::string taken = read(data_ + "/" + kTakenList);
  ASSERT_FALSE(taken.empty());
  const std::string temporary = taken.substr(0, taken.find('\t'));
  EXPECT_EQ(read(temporary), text);

  import->parse_orderin_file(e, "");
  const std::vector<Row> schedule = table("schedule");
  ASSERT_EQ(schedule.size(), 6u);  // each order once
  EXPECT_EQ(table("items").size(), 6u);
  EXPECT_FALSE(fs::exists(temporary));
  EXPECT_FALSE(fs::exists(data_ + "/" + kTakenList));
}

// Killed while its long file is still being read (over several slices): nothing applied, the
// file kept; the next run reads it whole and applies each order once.
TEST_F(Producers, AnImportKilledWhileReadingIsTakenUpByTheNextRun) {
  link::vycomm& e = engine_on();
  std::string text;
  for (int n = 1; n <= 300; ++n) text += order_line(n);
  order_file(text);
  const pid_t child = ::fork();
  if (child == 0) {
    import->slice = 0ms;  // a few lines a slice
    import->parse_orderin_file(e, "");
    if (import->running()) ::raise(SIGKILL);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(table("schedule").empty());
  const std::string taken = read(data_ + "/" + kTakenList);
  ASSERT_FALSE(taken.empty());
  const std::string temporary = taken.substr(0, taken.find('\t'));
  EXPECT_EQ(read(temporary), text);

  for (int n = 0; n < 100 && (n == 0 || import->running()); ++n) import->parse_orderin_file(e, "");
  EXPECT_FALSE(import->running());
  EXPECT_EQ(table("schedule").size(), 300u);  // each order once
  EXPECT_EQ(table("items").size(), 300u);
  EXPECT_FALSE(fs::exists(temporary));
  EXPECT_FALSE(fs::exists(data_ + "/" + kTakenList));
}

// Anyone may write the list of taken files: a line naming a file outside the import's folders,
// a file that no take named, or a link is passed over, and nothing of it is read or removed.
TEST_F(Producers, APlantedTakenListTakesNothingButTheImportsOwnTakes) {
  link::vycomm& e = engine_on();
  const std::string outside = data_ + "-outside";
  fs::create_directory(outside);
  std::ofstream(outside + "/O1234567.tmp", std::ios::binary) << order_line(1);
  fs::create_symlink(outside + "/O1234567.tmp", data_ + "/O7654321.tmp");
  std::ofstream(data_ + "/" + kTakenList, std::ios::binary)
      << outside + "/O1234567.tmp\t" + outside + "/OrderIn.Del\n" << data_ + "/poll.dbf\t" + data_ + "/OrderIn.Del\n"
      << data_ + "/O7654321.tmp\t" + data_ + "/OrderIn.Del\n";
  import->parse_orderin_file(e, "");
  EXPECT_TRUE(table("schedule").empty());
  EXPECT_EQ(read(outside + "/O1234567.tmp"), order_line(1));
  EXPECT_TRUE(fs::exists(data_ + "/poll.dbf"));
  EXPECT_TRUE(fs::is_symlink(data_ + "/O7654321.tmp"));
  fs::remove_all(outside);
}

}  // namespace
}  // namespace vy::imports::testing
