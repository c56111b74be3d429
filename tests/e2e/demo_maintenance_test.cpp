// VyOptions rebuilding the demo folder while the demo's VyComm runs and a controller streams
// its store of production records: VyComm is paused for the rebuild and its history
// conversion (an old-layout shift file among the files), and every record it stores before,
// during and after is in the history once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <regex>

#include "demo_folder.h"
#include "platform/table/table.h"
#include "sim_process.h"

namespace {

using namespace vy::e2e;
using namespace std::chrono;
const std::string kOptions = VY_BINARY_DIR "/src/programs/vyoptions/vyoptions";
constexpr int kRecords = 300;

bool wait_until(const std::function<bool()>& ready, int seconds) {
  const auto end = steady_clock::now() + std::chrono::seconds(seconds);
  while (steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(milliseconds(100));
  }
  return ready();
}

// The records of unit 1's store in the history, each order "R<n>" once per record.
int store_records(const std::string& dir) {
  int n = 0;
  for (const auto& [order, count] : stored_orders(dir, 1)) n += order.rfind("R", 0) == 0 ? count : 0;
  return n;
}

int records_left(const std::string& dir, double machine) {
  try {
    vy::table::Session s;
    auto& poll = s.use(dir + "/poll.dbf", {.readOnly = true});
    for (poll.goTop(); !poll.eof(); poll.skip())
      if (poll.field("machine").asNumber() == machine) return static_cast<int>(poll.field("messleft").asNumber());
  } catch (const std::exception&) {
  }
  return -1;
}

// VyOptions run hidden with `args` in the demo folder, reaching VyComm's local service there.
int run_vyoptions(const std::string& dir, const std::vector<std::string>& args) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(99);
    const int fd = ::open((dir + "/vyoptions.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::vector<char*> argv{const_cast<char*>(kOptions.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(kOptions.c_str(), argv.data());
    ::_exit(98);
  }
  int status = 0;
  if (!wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 180)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(DemoMaintenance, ARebuildBesideTheRunningDemoLosesNoRecordTheEngineStores) {
  DemoFolder demo("127.53.1.", "");
  ASSERT_TRUE(demo.made());
  const std::string dir = demo.dir();
  // Unit 1 also holds a store of records, uploaded while the maintenance comes and goes.
  std::string plant = slurp(dir + "/plant.txt");
  plant = std::regex_replace(plant, std::regex("(unit=01,[^\\n]*)"), "$1,store=" + std::to_string(kRecords));
  std::ofstream(dir + "/plant.txt", std::ios::binary) << plant;
  // Unit 3 sends no records: its last shift date stays on an old-layout shift file.
  const vy::Date old_day = vy::Date::fromYmd(2026, 12, 1);
  {
    vy::table::Session s;
    auto& poll = s.use(dir + "/poll.dbf");
    for (poll.goTop(); !poll.eof(); poll.skip())
      if (poll.field("machine").asNumber() == 3) poll.replace("lastshdate", vy::Value::date(old_day));
  }
  const std::string old_file = dir + "/HISTORY/PRD202612011.DBF";
  std::filesystem::create_directories(dir + "/HISTORY");
  vy::table::Table::create(old_file, {{"TYPE", 'C', 1}, {"DATE", 'D', 8}, {"TIME", 'C', 8}, {"REASON", 'C', 3},
                                      {"MACHINE", 'N', 3}, {"DEL_CODE", 'N', 2}, {"DEL_REASON", 'C', 30},
                                      {"DOWNTIME", 'N', 8, 2}, {"ORDER", 'C', 20}});
  {
    vy::table::Session s;
    auto& f = s.use(old_file);
    f.append({{"type", vy::Value::text("3")}, {"date", vy::Value::date(old_day)}, {"time", vy::Value::text("7:05:00")},
              {"machine", vy::Value::number(3)}, {"downtime", vy::Value::number(4)}});
  }

  ASSERT_TRUE(demo.start_simulator()) << slurp(dir + "/controller-sim.out");
  demo.start_vycomm();
  ASSERT_TRUE(wait_until([&] { return store_records(dir) > 0; }, 120)) << slurp(dir + "/messages.out");
  const int before = store_records(dir);

  EXPECT_EQ(run_vyoptions(dir, {"--rebuild"}), 2) << slurp(dir + "/vyoptions.out");
  const std::string said = slurp(dir + "/vyoptions.out");
  EXPECT_NE(said.find("VYOPTIONS-RESULT rebuild: Rebuilt indexes except: "), std::string::npos) << said;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(said, m, std::regex("VYOPTIONS-RESULT history: (\\d+) converted, (\\d+) skipped")))
      << said;
  std::printf("%s; %d of the store's records were stored before\n", m[0].str().c_str(), before);
  EXPECT_GE(std::stoi(m[1]), 2) << said;  // the old file and today's
  EXPECT_EQ(m[2], "0") << said << slurp(dir + "/Error.txt");

  // VyComm goes on: the rest of the store comes up, each record once.
  EXPECT_TRUE(wait_until([&] { return store_records(dir) >= kRecords && records_left(dir, 1) == 0; }, 240))
      << store_records(dir) << " stored, " << records_left(dir, 1) << " left\n"
      << slurp(dir + "/messages.out");
  const std::map<std::string, int> orders = stored_orders(dir, 1);
  int store = 0;
  for (int n = 1; n <= kRecords; ++n) {
    const auto it = orders.find("R" + std::to_string(n));
    store += it != orders.end();
    EXPECT_TRUE(it != orders.end() && it->second == 1) << "R" << n << " stored " << (it == orders.end() ? 0 : it->second);
  }
  EXPECT_EQ(store, kRecords);
  EXPECT_LT(before, kRecords) << "the maintenance ran while the store was still coming up";

  // The old shift file is in the current layout, its row expanded.
  vy::table::Session s;
  auto& old = s.use(old_file, {.readOnly = true});
  old.goTop();
  ASSERT_FALSE(old.eof());
  EXPECT_EQ(vy::text::trim(old.field("code_type").asText()), "D");
  EXPECT_EQ(vy::text::trim(old.field("code_desc").asText()), "Short Stops");
  EXPECT_EQ(vy::text::trim(old.field("time").asText()), "07:05:00");
  EXPECT_EQ(old.field("proddate").asDate().jd, old_day.jd);
}

}  // namespace
