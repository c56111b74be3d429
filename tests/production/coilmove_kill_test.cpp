// An exported coil movement whose writer (a process of its own) is killed with SIGKILL inside
// it, held there by a lock the next write waits for: the engine's next start finishes it, so the
// general history, ProdOut.buf and the export queue hold the movement once each.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/nolink/nolink.h"
#include "production/exportqueue.h"
#include "production/processor.h"
#include "production/production_fixture.h"
#include "production/returns.h"

namespace vy::production::testing {
namespace {

class CoilMoveKill : public ProductionTest {
 protected:
  void SetUp() override {
    ini("[VyComm]\r\nOutputExpHistFormat=T\r\n");
    engine_ = &make_engine();
    engine_->cfg.websqlexport = true;
    engine_->cfg.webexportfile = "WEBPROD";
    register_production_work(jobs);
  }

  static CoilMove move() {
    return {.export_wanted = true, .date = Date::fromYmd(2026, 3, 10), .time = "07:59:58", .invcoil = "C77",
            .coilmatl = "STEEL", .matlwidth = 36, .lb_ft = 1.5, .cost_lb = 0.4, .oth_adjst = -6,
            .startlngth = 24000, .status = "C", .used = 300, .order = "ORD"};
  }

  // Holds the lock the line waits for (the buffer's) or the one the queue row waits for (its id).
  int hold_buffer() {
    const int fd = ::open((data_ + "/ProdOut.buf.lck").c_str(), O_RDWR | O_CREAT, 0644);
    EXPECT_EQ(::flock(fd, LOCK_EX), 0);
    return fd;
  }
  int hold_queue() {
    EXPECT_TRUE(create_export_file(*engine_));
    const int fd = ::open((data_ + "/exptfile.id").c_str(), O_RDWR | O_CREAT, 0644);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    EXPECT_EQ(::fcntl(fd, F_OFD_SETLK, &fl), 0);
    return fd;
  }

  // The movement recorded by a forked process that waits at the held lock; killed once `reached`
  // holds, then the lock is let go.
  void killed_inside(int held, const std::function<bool()>& reached) {
    const pid_t writer = ::fork();
    if (writer == 0) {
      coil_history(*engine_, move());
      ::_exit(0);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!reached() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::kill(writer, SIGKILL);
    int status = 0;
    ::waitpid(writer, &status, 0);
    ::close(held);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer did not wait at the lock";
  }

  // The general history holds the movement's row.
  bool row_written() {
    try {
      return count_rows() > 0;
    } catch (const std::exception&) {
      return false;  // being written
    }
  }
  size_t count_rows() {
    if (!fs::exists(data_ + "/HISTORY/GEN202603100.DBF")) return 0;
    return rows("HISTORY/GEN202603100.DBF", {"reason", "invcoil"}).size();
  }
  bool line_written() {
    std::error_code ec;
    return fs::file_size(data_ + "/ProdOut.buf", ec) > 0 && !ec;
  }
  size_t lines() {
    if (!fs::exists(data_ + "/ProdOut.buf")) return 0;
    const std::string s = read(data_ + "/ProdOut.buf");
    return static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
  }
  size_t queued() { return fs::exists(data_ + "/exptfile.dbf") ? rows("exptfile", {"reason", "invcoil"}).size() : 0; }
  void expect_once(const char* when) {
    EXPECT_EQ(count_rows(), 1u) << when;
    EXPECT_EQ(lines(), 1u) << when;
    EXPECT_EQ(queued(), 1u) << when;
  }
  // The engine starting again.
  void restart() {
    session.closeAll();
    jobs.run(*engine_, "initshifttime");
    session.closeAll();
  }

  link::vycomm* engine_ = nullptr;
};

TEST_F(CoilMoveKill, AKillAfterTheHistoryRowLosesNeitherTheLineNorTheQueueRow) {
  killed_inside(hold_buffer(), [&] { return row_written(); });
  EXPECT_EQ(lines(), 0u);
  restart();
  expect_once("after the start");
  restart();
  expect_once("after a second start");
}

TEST_F(CoilMoveKill, AKillAfterTheLineWritesItNotAgain) {
  killed_inside(hold_queue(), [&] { return line_written(); });
  ASSERT_EQ(lines(), 1u);
  EXPECT_EQ(queued(), 0u);
  const std::string journal = data_ + "/HISTORY/CMOVE0.TXT";
  std::string left;
  ASSERT_EQ(nolink::read(journal, left), 0) << "the movement is left for the next start";
  restart();
  expect_once("after the start");

  // The same journal again, as a kill after the queue row and before the journal went leaves it.
  ASSERT_EQ(nolink::replace(journal, left), 0);
  restart();
  expect_once("after a start that finds everything done");
  EXPECT_FALSE(fs::exists(journal));
}

}  // namespace
}  // namespace vy::production::testing
