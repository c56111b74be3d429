// The demo as a newcomer runs it (tools/demo/run-demo with VY_DEMO_SQL=1, hidden): its
// controllers make pieces of the scheduled orders, the records come up into the history and
// reach the SQL table within two minutes with their queue id, production date and shift, and
// stopping it, by Ctrl+C or by VyComm ending, leaves no process behind.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "demo_folder.h"
#include "plant_checks.h"

namespace {

namespace fs = std::filesystem;
using vy::e2e::DemoFolder;
using vy::e2e::slurp;
using vy::e2e::eventually;

// The processes of a session, as "pid name".
std::vector<std::string> session_processes(pid_t session) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat;
    try {
      stat = slurp(entry.path().string() + "/stat");
    } catch (const std::exception&) {
      continue;  // the process ended while the list was read
    }
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    long ppid = 0, group = 0, sid = 0;
    rest >> state >> ppid >> group >> sid;
    if (sid == session && state != "Z")
      out.push_back(pid + " " + stat.substr(stat.find('(') + 1, close - stat.find('(') - 1));
  }
  return out;
}

std::string sql(const std::string& db, const std::string& query) {
  std::string out;
  if (FILE* f = ::popen(("sqlite3 " + db + " \"" + query + "\" 2>&1").c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, f)) out += buf;
    ::pclose(f);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class DemoRun : public ::testing::Test {
 protected:
  // The demo folder with its controllers on `net` ("127.36.1." for 127.36.1.2 to .4), so the
  // tests can run side by side.
  void make(const std::string& net) {
    ::setenv("VY_DEMO_SQL", "1", 1);
    demo_ = std::make_unique<DemoFolder>(net, "");
    ::unsetenv("VY_DEMO_SQL");
  }
  ~DemoRun() override {
    if (run_ > 0) {
      ::kill(-run_, SIGKILL);
      ::waitpid(run_, nullptr, 0);
    }
  }

  // run-demo in a session of its own, as from a terminal; its output in run.out.
  void start() {
    ::setenv("VY_DEMO_SQL", "1", 1);
    run_ = vy::e2e::start_run_demo(demo_->dir());
    ::unsetenv("VY_DEMO_SQL");
  }
  bool ticking() const {
    return eventually([&] { return slurp(demo_->dir() + "/Error.txt").find("Starting ") != std::string::npos; });
  }
  // Waits for run-demo to end, then for every process of its session to be gone.
  std::vector<std::string> left_after_stop() {
    int status = 0;
    const bool ended = eventually([&] { return ::waitpid(run_, &status, WNOHANG) == run_; }, 60);
    EXPECT_TRUE(ended) << slurp(demo_->dir() + "/run.out");
    const pid_t session = run_;
    if (ended) run_ = -1;
    eventually([&] { return session_processes(session).empty(); }, 10);
    return session_processes(session);
  }
  pid_t vycomm_pid() const {
    for (const std::string& p : session_processes(run_))
      if (p.find(" vycomm") != std::string::npos) return std::stoi(p);
    return -1;
  }

  int completed_orders() const {
    int n = 0;
    for (const auto& o : demo_->orders()) n += o.status == "DONE";
    return n;
  }
  // Rows of `machine` in a table of the demo folder.
  int rows_of(const std::string& table, double machine) const {
    return vy::e2e::reading([&] {
      vy::table::Session s;
      vy::table::WorkArea& t = s.use(demo_->dir() + "/" + table + ".dbf");
      int n = 0;
      for (t.goTop(); !t.eof(); t.skip()) n += t.field("machine").asNumber() == machine;
      return n;
    });
  }
  double pieces_done() const {
    return vy::e2e::reading([&] {
      vy::table::Session s;
      vy::table::WorkArea& items = s.use(demo_->dir() + "/items.dbf");
      double n = 0;
      for (items.goTop(); !items.eof(); items.skip()) n += items.field("qdone").asNumber();
      return n;
    });
  }

  std::unique_ptr<DemoFolder> demo_;
  pid_t run_ = -1;
};

TEST_F(DemoRun, RecordsOfTheScheduledOrdersReachTheHistoryAndTheSqlTableAndCtrlCStopsAll) {
  make("127.36.1.");
  ASSERT_TRUE(demo_->made());
  const std::string plant = slurp(demo_->dir() + "/plant.txt");
  start();
  ASSERT_TRUE(ticking()) << slurp(demo_->dir() + "/run.out");
  EXPECT_EQ(slurp(demo_->dir() + "/plant.txt"), plant) << "the demo keeps the plant file it finds";

  const std::string db = demo_->dir() + "/exchange.db";
  auto count = [&](const std::string& where) { return std::atoi(sql(db, "select count(*) from prodout " + where).c_str()); };
  const bool rows = eventually([&] { return count("") > 0; });
  // The two shorter orders (five pieces each) are made whole within the two minutes.
  eventually([&] { return completed_orders() >= 2; });
  const int completed = completed_orders();
  const double pieces = pieces_done();
  // Unit 1 reports its materials, product codes, axes and tile kerf as not backed up: the
  // engine uploads them.
  const auto machine_data = [&] {
    return rows_of("ctrlmatl", 1) >= 4 && rows_of("ctrlpcde", 1) == 3 && rows_of("ctrlposn", 1) >= 6 &&
           rows_of("ctrlaxis", 1) == 2 && rows_of("tilekerf", 1) == 2;
  };
  const bool uploaded = eventually(machine_data);
  ::kill(-run_, SIGINT);  // Ctrl+C at the terminal
  EXPECT_EQ(left_after_stop(), std::vector<std::string>{});

  ASSERT_TRUE(rows) << sql(db, "select count(*) from prodout") << "\n" << slurp(demo_->dir() + "/messages.out");
  // The scheduled orders', those unit 1's operator chose from its query menu, and the
  // operator's picks from it (list selections, type 8).
  EXPECT_EQ(count("where order_ like 'DEMO-%' or order_ like 'QRY-%' or type = '8'"), count(""))
      << sql(db, "select type, reason, order_ from prodout");
  EXPECT_GT(count("where type = '1'"), 0) << "production rows, not only shift rows";
  EXPECT_EQ(count("where qelrecno is null or qelrecno <= 0 or proddate is null or proddate = ''"
                  " or shift is null or shift = ''"),
            0)
      << sql(db, "select type, proddate, shift, qelrecno from prodout");
  EXPECT_GE(completed, 2) << "orders completing";
  // run-demo made the folder a second time: the SQL switch is the one line of its one section.
  const std::string ini = slurp(demo_->dir() + "/vywin.ini");
  EXPECT_EQ(ini.find("[VyCommon]"), ini.rfind("[VyCommon]")) << ini;
  EXPECT_EQ(ini.find("ExportSQLServer=T"), ini.rfind("ExportSQLServer=T")) << ini;
  EXPECT_GE(pieces, 10) << "items done";
  EXPECT_TRUE(uploaded) << rows_of("ctrlmatl", 1) << " materials, " << rows_of("ctrlpcde", 1) << " product codes, "
                        << rows_of("ctrlposn", 1) << " positions, " << rows_of("ctrlaxis", 1) << " axes, "
                        << rows_of("tilekerf", 1) << " tile-kerf rows";
  EXPECT_NE(slurp(demo_->dir() + "/label-printer.tty").find("ready"), std::string::npos) << "the coil-label printer ran";
}

TEST_F(DemoRun, WhenVyCommEndsTheDemoStopsItsSimulatorAndToggler) {
  make("127.36.2.");
  ASSERT_TRUE(demo_->made());
  start();
  ASSERT_TRUE(ticking()) << slurp(demo_->dir() + "/run.out");
  const pid_t vycomm = vycomm_pid();
  ASSERT_GT(vycomm, 0);
  EXPECT_GE(session_processes(run_).size(), 4u) << "run-demo, the simulator, the toggler and its pause, VyComm";
  ::kill(vycomm, SIGTERM);  // as File > Exit ends it
  EXPECT_EQ(left_after_stop(), std::vector<std::string>{});
}

}  // namespace
