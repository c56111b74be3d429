// The SQL coil check through the engine's real port object against a simulated controller on
// loopback TCP, with the coil inventory in SQLite.
#include <gmock/gmock.h>

#include <atomic>

#include "controller-sim/controller_sim.h"
#include "link/port_fixture.h"
#include "sql/odbc.h"
#include "sql/servers.h"
#include "sql/sqljobs.h"
#include "support/freeport.h"

namespace vy::sql {
namespace {

using test_support::SqlServers;
using ::testing::ElementsAre;

// Each test on an address of its own: ctest runs them side by side.
class CoilOnTheWire : public link::testing::PortTest {
 protected:
  void line(const std::string& address) {
    SqlServers::get().fresh_sqlite();
    auto c = Connection::connect(SqlServers::kSqlite, "", "");
    ASSERT_TRUE(std::holds_alternative<Connection>(c));
    for (const char* s : {"CREATE TABLE coils (invcoil VARCHAR(11), material VARCHAR(20), lbft NUMERIC(9,3))",
                          "INSERT INTO coils VALUES ('C-100', 'STEEL', 1.5)"})
      ASSERT_TRUE(std::holds_alternative<long>(std::get<Connection>(c).run(s)));
    std::ofstream(data_ + "/coil_verify.ini") << "[CoilVerify]\nLb per Ft Field=lbft\n";
    ini(std::string("[Vy_Comm]\r\nPing_Wait=99999\r\n[VyCommon]\r\nCoilSQLServer=T\r\n[SQL Setup]\r\nCoilSystemDSN=") +
        SqlServers::kSqlite + "\r\nCoilData=coils\r\n");
    // The coil area's lock and current coil, and the validation answers.
    sim.on("CL", [this](std::string_view, std::string_view m) -> std::string {
      if (m == "CL") return silent_ ? "" : "C-100$STEEL$";
      return std::string(" 00000") + (m.back() == '+' && refuse_lock_ ? "1" : "0");
    });
    sim.on("CV", [](std::string_view, std::string_view) { return std::string("0"); });
    sim.on("CI", [](std::string_view, std::string_view) { return std::string("0"); });
    vy::test_support::serve_tcp(sim, address);
    sim.start();
    commport("Line", address, "", false);
    unit_on(1, "Line", 3.18);
    start();
    engine->Std_Timeout = 100;
    exchange = register_sql_jobs(jobs);
  }
  // The coil-area requests, without their unit id (the messages' own commands left out).
  std::vector<std::string> coil_requests() const {
    std::vector<std::string> out;
    for (const std::string& q : sim.requests())
      if (q.size() > 2 && (q.compare(2, 2, "CL") == 0 || q.compare(2, 2, "CV") == 0 || q.compare(2, 2, "CI") == 0))
        out.push_back(q.substr(2));
    return out;
  }
  CoilOutcome check(bool retry = false) { return exchange->check_coil_sql(*engine, 1, "C-100", "", retry); }

  sim::ControllerSim sim;
  std::shared_ptr<SqlExchange> exchange;
  std::atomic<bool> silent_{false}, refuse_lock_{false};
};

TEST_F(CoilOnTheWire, AnswersTheCoilAndReleasesTheLock) {
  line("127.0.40.1");
  const CoilOutcome r = check();
  EXPECT_EQ(r.result, 0);
  EXPECT_THAT(coil_requests(), ElementsAre("CL+", "CL", "CVSTEEL$1.5000$", "CL-"));
  EXPECT_EQ(unit(1).checkcoil, "");
}

TEST_F(CoilOnTheWire, ALinkErrorLeavesTheCoilPendingAndTheRetryFinishesIt) {
  line("127.0.40.2");
  silent_ = true;
  CoilOutcome r = check();
  EXPECT_TRUE(r.pending);
  EXPECT_EQ(unit(1).checkcoil, "C-100");
  EXPECT_TRUE(engine->pending.retrycheckcoil);
  EXPECT_EQ(coil_requests().back(), "CL-");
  silent_ = false;
  unit(1).Err_Count = 0;
  r = check(true);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(unit(1).checkcoil, "");
  EXPECT_EQ(coil_requests().back(), "CL-");
}

TEST_F(CoilOnTheWire, RefusedLockSendsNoUnlock) {
  line("127.0.40.3");
  refuse_lock_ = true;
  const CoilOutcome r = check();
  EXPECT_EQ(r.result, 3);
  EXPECT_TRUE(r.pending);
  EXPECT_THAT(coil_requests(), ElementsAre("CL+"));
}

}  // namespace
}  // namespace vy::sql
