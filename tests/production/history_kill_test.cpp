// A general-history row with its export (a coil movement, a notice, a returned order) whose writer
// (a process of its own) is killed with SIGKILL inside it, held there by a lock the next write
// waits for: the engine's next start finishes it, so the general history, the export buffers and
// the export queue hold it once each, and a returned order is deleted once.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "frame/tables.h"
#include "platform/nolink/nolink.h"
#include "platform/table/files.h"
#include "production/exportqueue.h"
#include "production/newtable.h"
#include "production/processor.h"
#include "production/production_fixture.h"
#include "production/returns.h"

namespace vy::production::testing {
namespace {

class HistoryKill : public ProductionTest {
 protected:
  void start(const std::string& ini_text) {
    ini(ini_text);
    engine_ = &make_engine();
    engine_->cfg.websqlexport = true;
    engine_->cfg.webexportfile = "WEBPROD";
    register_production_work(jobs);
  }

  // Holds the lock a line to the buffer waits for, or the one the queue row waits for (its id).
  int hold_buffer(const char* buffer = "ProdOut.buf") {
    const int fd = ::open((data_ + "/" + buffer + ".lck").c_str(), O_RDWR | O_CREAT, 0644);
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

  // `write` run by a forked process that waits at the held lock; killed once `reached` holds,
  // then the lock is let go.
  void killed_inside(int held, const std::function<bool()>& reached, const std::function<void()>& write) {
    const pid_t writer = ::fork();
    if (writer == 0) {
      write();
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

  // The general history holds a row.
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
  bool line_written(const char* buffer = "ProdOut.buf") {
    std::error_code ec;
    return fs::file_size(data_ + "/" + buffer, ec) > 0 && !ec;
  }
  size_t lines(const char* buffer = "ProdOut.buf") {
    if (!fs::exists(data_ + "/" + buffer)) return 0;
    const std::string s = read(data_ + "/" + buffer);
    return static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
  }
  size_t queued() { return fs::exists(data_ + "/exptfile.dbf") ? rows("exptfile", {"reason", "invcoil"}).size() : 0; }
  void expect_once(const char* when) {
    EXPECT_EQ(count_rows(), 1u) << when;
    EXPECT_EQ(lines(), 1u) << when;
    EXPECT_EQ(queued(), 1u) << when;
  }
  // The journal of comm group 0: GENOUT (coil movements, notices) or RETURN.
  std::string journal(const char* name) const { return data_ + "/HISTORY/" + name + "0.TXT"; }
  // The engine starting again.
  void restart() {
    session.closeAll();
    jobs.run(*engine_, "initshifttime");
    session.closeAll();
  }

  link::vycomm* engine_ = nullptr;
};

class CoilMoveKill : public HistoryKill {
 protected:
  void SetUp() override { start("[VyComm]\r\nOutputExpHistFormat=T\r\n"); }

  static CoilMove move() {
    return {.export_wanted = true, .date = Date::fromYmd(2026, 3, 10), .time = "07:59:58", .invcoil = "C77",
            .coilmatl = "STEEL", .matlwidth = 36, .lb_ft = 1.5, .cost_lb = 0.4, .oth_adjst = -6,
            .startlngth = 24000, .status = "C", .used = 300, .order = "ORD"};
  }
  void killed_inside(int held, const std::function<bool()>& reached) {
    HistoryKill::killed_inside(held, reached, [&] { coil_history(*engine_, move()); });
  }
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
  const std::string journal = HistoryKill::journal("GENOUT");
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

// Where a writer is held and killed: the lock it waits for (a buffer's, "queue" for the queue
// row's id, "history" for the general history's header, where the row waits), and the file it
// wrote by then (a buffer, its journal; "" the row).
struct KillPoint {
  const char* name;
  const char* lock;
  const char* written;
  bool sql = false;  // SQL export: no lines, only the queue row
};
std::ostream& operator<<(std::ostream& o, const KillPoint& k) { return o << k.name; }

class PointKill : public HistoryKill {
 protected:
  void order(double ordid, const std::string& name, const std::string& action) {
    row("schedule", {{"ordid", Value::number(ordid)},  {"order", Value::text(name)},
                     {"material", Value::text("MAT")}, {"pcode", Value::text("PC")},
                     {"machine", Value::number(205)},  {"action", Value::text(action)},
                     {"foots_used", Value::number(125.5)}});
    for (int i = 1; i <= 2; ++i)
      row("items", {{"ordid", Value::number(ordid)}, {"itmid", Value::number(ordid * 10 + i)}, {"qty", Value::number(1)}});
    row("bundles", {{"ordid", Value::number(ordid)}, {"bundle", Value::number(1)}});
  }
  // The header lock of the day's general history (made first), which an append waits for under
  // the session's lock policy.
  int hold_history() {
    const std::string path = general_history_path(*engine_, Date::fromYmd(2026, 3, 10));
    fs::create_directories(data_ + "/HISTORY");
    const auto fields = template_fields(*engine_, "genlhist");
    EXPECT_TRUE(fields && create_whole(path, *fields));
    session.closeAll();
    engine_->session.setLockPolicy(table::LockPolicy::forSeconds(60));
    const int fd = ::open(path.c_str(), O_RDWR);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = table::kLockBase;
    fl.l_len = 1;
    EXPECT_EQ(::fcntl(fd, F_OFD_SETLK, &fl), 0);
    return fd;
  }
  // The journal `name` has gone on to the row's lines, as it does after the row, before any line.
  bool exports_journaled(const char* name) {
    std::string text;
    return nolink::read(journal(name), text) == 0 && text.rfind("out\n", 0) == 0;
  }
  void killed_at(const KillPoint& k, const char* name, const std::function<void()>& write) {
    const std::string lock = k.lock;
    const int held = lock == "queue" ? hold_queue() : lock == "history" ? hold_history() : hold_buffer(k.lock);
    const auto reached = [&] {
      if (lock == "history") return line_written(k.written);
      return (*k.written ? line_written(k.written) : row_written()) && exports_journaled(name);
    };
    killed_inside(held, reached, write);
    ASSERT_EQ(history().size(), lock == "history" ? 0u : 1u) << "the writer was held where it should be";
  }
  // `notice` run on order 12, current in the engine's `schedule`.
  void on_order(const std::function<void()>& notice) {
    frame::TableUse schedule(engine_->program, engine_->session, "schedule", std::string("ordid"));
    ASSERT_TRUE(schedule.ok() && schedule->seek(Value::number(12)));
    notice();
  }
  // The journal a kill left is put back once all is done, as a kill after the last step and
  // before the journal went leaves it; not one from before the row, which the lines' journal
  // replaces before any line is written.
  static bool replayed(const KillPoint& k) { return std::string(k.lock) != "history"; }
  std::vector<std::string> history() {
    return rows("HISTORY/GEN202603100.DBF",
                {"type", "reason", "date", "time", "machine", "order", "material", "pcode", "good", "proddate", "shift"});
  }
  // The row as every writer of the notice or return writes it.
  static std::string history_row(const std::string& reason, const char* order, const char* time) {
    return "G|" + reason + "|03/10/2026|" + time + "|205|" + order + "|MAT|PC|125.5|03/10/2026|0";
  }
  std::vector<std::string> queue() {
    return fs::exists(data_ + "/exptfile.dbf") ? rows("exptfile", {"reason", "order_"}) : std::vector<std::string>{};
  }
};

class ReturnKill : public PointKill, public ::testing::WithParamInterface<KillPoint> {
 protected:
  void SetUp() override {
    start("[VyComm]\r\nDualHistFormat=T\r\n");
    engine_->cfg.sqlexport = GetParam().sql;
    engine_->cfg.exportfile = "PRODTABLE";
    order(11, "KEEP", "*");
    order(12, "BACK", "R");
  }
  // The order returned once: its row, lines and queue row once each, it and its items and
  // bundles gone, the other order kept.
  void expect_returned_once(const char* when) {
    const size_t line = GetParam().sql ? 0 : 1;
    EXPECT_EQ(history(), std::vector<std::string>{history_row("R", "BACK", "08:00:00")}) << when;
    EXPECT_EQ(lines(), line) << when;
    EXPECT_EQ(lines("ExpProdOut.buf"), line) << when;
    EXPECT_EQ(queue(), std::vector<std::string>{"R|BACK"}) << when;
    EXPECT_EQ(rows("schedule", {"order"}), std::vector<std::string>{"KEEP"}) << when;
    EXPECT_EQ(rows("items", {"ordid"}), (std::vector<std::string>{"11", "11"})) << when;
    EXPECT_EQ(rows("bundles", {"ordid"}), std::vector<std::string>{"11"}) << when;
  }
  // The engine's start and then its next pass of the returns.
  void start_and_return() {
    restart();
    jobs.run(*engine_, "return_orders");
    session.closeAll();
  }
};

TEST_P(ReturnKill, TheOrderIsReturnedOnceAfterTheStart) {
  killed_at(GetParam(), "RETURN", [&] { jobs.run(*engine_, "return_orders"); });
  std::string left;
  EXPECT_EQ(nolink::read(journal("RETURN"), left), 0) << "the return is left for the next start";
  start_and_return();
  expect_returned_once("after the start");
  if (!replayed(GetParam())) return;
  ASSERT_FALSE(left.empty());
  ASSERT_EQ(nolink::replace(journal("RETURN"), left), 0);
  start_and_return();
  expect_returned_once("after a start that finds everything done");
}

INSTANTIATE_TEST_SUITE_P(Points, ReturnKill,
                         ::testing::Values(KillPoint{"BeforeTheRow", "history", "HISTORY/RETURN0.TXT"},
                                           KillPoint{"AfterTheRowBeforeTheQueueRow", "queue", "", true},
                                           KillPoint{"BetweenTheTwoLines", "ExpProdOut.buf", "ProdOut.buf"},
                                           KillPoint{"AfterTheLinesBeforeTheQueueRow", "queue", "ExpProdOut.buf"}),
                         [](const ::testing::TestParamInfo<KillPoint>& p) { return std::string(p.param.name); });

// A notice of another subsystem (through the job, by order id), or of the record upload or an
// import (on the current order, at the record's or the order's date and time).
struct Notice {
  const char* reason;
  bool by_job;
  KillPoint at;
};
std::ostream& operator<<(std::ostream& o, const Notice& n) { return o << n.reason << " " << n.at; }

class NoticeKill : public PointKill, public ::testing::WithParamInterface<Notice> {
 protected:
  void SetUp() override {
    start("");
    engine_->cfg.sqlexport = GetParam().at.sql;
    engine_->cfg.exportfile = "PRODTABLE";
    order(12, "ORD", "*");
  }
  void notify() {
    const Notice& n = GetParam();
    if (n.by_job) {
      jobs.run(*engine_, "return_notify", {n.reason, "12"});
      return;
    }
    on_order([&] { return_notify(*engine_, n.reason, Date::fromYmd(2026, 3, 10), "07:59:58"); });
  }
  void expect_once(const char* when) {
    const Notice& n = GetParam();
    EXPECT_EQ(history(), std::vector<std::string>{history_row(n.reason, "ORD", n.by_job ? "08:00:00" : "07:59:58")})
        << when;
    EXPECT_EQ(lines(), n.at.sql ? 0u : 1u) << when;
    EXPECT_EQ(queue(), std::vector<std::string>{std::string(n.reason) + "|ORD"}) << when;
    EXPECT_EQ(rows("schedule", {"order"}), std::vector<std::string>{"ORD"}) << when;
  }
};

TEST_P(NoticeKill, TheNoticeHasItsRowLineAndQueueRowOnceAfterTheStart) {
  killed_at(GetParam().at, "GENOUT", [&] { notify(); });
  std::string left;
  EXPECT_EQ(nolink::read(journal("GENOUT"), left), 0) << "the notice is left for the next start";
  restart();
  expect_once("after the start");
  if (!replayed(GetParam().at)) return;
  ASSERT_FALSE(left.empty());
  ASSERT_EQ(nolink::replace(journal("GENOUT"), left), 0);
  restart();
  expect_once("after a start that finds everything done");
}

INSTANTIATE_TEST_SUITE_P(Points, NoticeKill,
                         ::testing::Values(Notice{"M", true, {"PlacedBeforeTheRow", "history", "HISTORY/GENOUT0.TXT"}},
                                           Notice{"M", true, {"PlacedAfterTheRow", "ProdOut.buf", ""}},
                                           Notice{"U", true, {"UnscheduledAfterTheLine", "queue", "ProdOut.buf"}},
                                           Notice{"D", false, {"DoneBeforeTheRow", "history", "HISTORY/GENOUT0.TXT"}},
                                           Notice{"D", false, {"DoneAfterTheRow", "ProdOut.buf", ""}},
                                           Notice{"S", false, {"StartedAfterTheLine", "queue", "ProdOut.buf"}},
                                           Notice{"I", false, {"ImportedAfterTheRowBeforeTheQueueRow", "queue", "", true}}),
                         [](const ::testing::TestParamInfo<Notice>& p) { return std::string(p.param.at.name); });

// An import that finds its created order's "I" row (as a group it finishes after a kill asks)
// finishes what the kill left of that row first, so it neither writes the row again nor loses
// its queue row.
class ImportedKill : public PointKill {
 protected:
  void SetUp() override {
    start("");
    engine_->cfg.sqlexport = true;
    engine_->cfg.exportfile = "PRODTABLE";
    order(12, "ORD", "*");
  }
};

TEST_F(ImportedKill, TheImportFindsTheRowWithItsQueueRow) {
  const Date made = Date::fromYmd(2026, 3, 10);
  killed_at({"AfterTheRowBeforeTheQueueRow", "queue", "", true}, "GENOUT",
            [&] { on_order([&] { return_notify(*engine_, "I", made, "07:59:58"); }); });
  ASSERT_TRUE(queue().empty());
  bool held = false;
  on_order([&] { held = notice_held(*engine_, "I", made, "07:59:58"); });
  EXPECT_TRUE(held);
  session.closeAll();
  EXPECT_EQ(history(), std::vector<std::string>{history_row("I", "ORD", "07:59:58")});
  EXPECT_EQ(queue(), std::vector<std::string>{"I|ORD"});
  EXPECT_FALSE(fs::exists(journal("GENOUT")));
}

// A journal that cannot be written (a folder stands where it goes, as a full disk refuses it too):
// the row waits, nothing of it written and the order not returned, told once while it lasts;
// once the journal can be written the row comes once.
class JournalRefused : public PointKill {
 protected:
  void SetUp() override {
    start("[VyComm]\r\nDualHistFormat=T\r\n");
    engine_->cfg.exportfile = "PRODTABLE";
  }
  void run(const std::string& job, const link::JobArgs& args = {}) {
    jobs.run(*engine_, job, args);
    session.closeAll();
  }
  void expect_nothing_written() {
    EXPECT_TRUE(!fs::exists(data_ + "/HISTORY/GEN202603100.DBF") || history().empty());
    EXPECT_EQ(lines(), 0u);
    EXPECT_EQ(lines("ExpProdOut.buf"), 0u);
    EXPECT_TRUE(queue().empty());
  }
  // The message list, its wrapped lines joined.
  std::string listed() {
    std::string all;
    for (const std::string& l : engine_->lstErrors()) all += text::trim(l) + " ";
    return all;
  }
  // How often the warning stands in the message list.
  size_t warned() {
    const std::string all = listed(), warning = "); general-history rows and returns wait until it can.";
    size_t n = 0;
    for (size_t at = all.find(warning); at != std::string::npos; at = all.find(warning, at + 1)) ++n;
    return n;
  }
};

TEST_F(JournalRefused, AReturnWaitsUntilItsJournalCanBeWrittenAndComesOnce) {
  order(11, "KEEP", "*");
  order(12, "BACK", "R");
  fs::create_directories(journal("RETURN"));
  run("return_orders");
  run("return_orders");
  expect_nothing_written();
  EXPECT_EQ(rows("schedule", {"order", "action"}), (std::vector<std::string>{"KEEP|*", "BACK|R"}));
  EXPECT_EQ(rows("items", {"ordid"}).size(), 4u);
  EXPECT_EQ(warned(), 1u);
  EXPECT_NE(listed().find(journal("RETURN") + " cannot be written (Is a directory)"), std::string::npos) << listed();

  fs::remove(journal("RETURN"));
  run("return_orders");
  EXPECT_EQ(history(), std::vector<std::string>{history_row("R", "BACK", "08:00:00")});
  EXPECT_EQ(lines(), 1u);
  EXPECT_EQ(lines("ExpProdOut.buf"), 1u);
  EXPECT_EQ(queue(), std::vector<std::string>{"R|BACK"});
  EXPECT_EQ(rows("schedule", {"order"}), std::vector<std::string>{"KEEP"});
  EXPECT_EQ(rows("items", {"ordid"}), (std::vector<std::string>{"11", "11"}));
}

TEST_F(JournalRefused, ANoticeIsNotWrittenWithoutItsJournal) {
  order(12, "ORD", "*");
  fs::create_directories(journal("GENOUT"));
  run("return_notify", {"M", "12"});
  run("return_notify", {"U", "12"});
  expect_nothing_written();
  EXPECT_EQ(warned(), 1u);

  fs::remove(journal("GENOUT"));
  run("return_notify", {"M", "12"});
  EXPECT_EQ(history(), std::vector<std::string>{history_row("M", "ORD", "08:00:00")});
  EXPECT_EQ(lines(), 1u);
  EXPECT_EQ(queue(), std::vector<std::string>{"M|ORD"});
}

}  // namespace
}  // namespace vy::production::testing
