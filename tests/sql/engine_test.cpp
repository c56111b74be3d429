// The exchange wired into a real engine through its jobs.
#include <gmock/gmock.h>

#include "link/engine_fixture.h"
#include "sql/odbc.h"
#include "sql/servers.h"
#include "sql/sqljobs.h"

namespace vy::sql {
namespace {

using test_support::SqlServers;

const char* kExportTable =
    "CREATE TABLE prodout (type VARCHAR(1), reason VARCHAR(3), date_ DATE, time_ VARCHAR(8), proddate DATE, "
    "shift VARCHAR(1), machine INTEGER, order_ VARCHAR(20), material VARCHAR(20), pcode VARCHAR(20), "
    "bundle INTEGER, qty INTEGER, length NUMERIC(9,3), option_ VARCHAR(1), totlength NUMERIC(11,3), "
    "footage NUMERIC(11,3), invcoil VARCHAR(11), code_type VARCHAR(1), code_val INTEGER, "
    "code_desc VARCHAR(30), code_exmpt VARCHAR(1), duration NUMERIC(8,2), employ_id INTEGER, name VARCHAR(30), "
    "item_id VARCHAR(22), plantname VARCHAR(60))";

class EngineSql : public link::testing::EngineTest {
 protected:
  EngineSql() { SqlServers::get().fresh_sqlite(); }
  link::vycomm& engine_with_sql(const std::string& dsn) {
    ini("[VyCommon]\nExportSQLServer=T\n[SQL Setup]\nExportSystemDSN=" + dsn + "\nExportProdOut=prodout\n");
    link::vycomm& e = make_engine();
    register_sql_jobs(jobs);
    EXPECT_TRUE(e.Load());
    e.Init();
    return e;
  }
};

TEST_F(EngineSql, FailedRoleStaysOffAndPassesAtTheNextHalfHour) {
  link::vycomm& e = engine_with_sql(SqlServers::kLater);
  EXPECT_FALSE(e.sqlexpverified);
  EXPECT_THAT(link::testing::last_message(e), ::testing::HasSubstr("15206"));
  // The first tick's half-hour retry still fails.
  e.tick();
  EXPECT_FALSE(e.sqlexpverified);

  // The data source comes up with its table.
  std::filesystem::create_directories(SqlServers::get().later_folder());
  {
    auto c = Connection::connect(SqlServers::kLater, "", "");
    ASSERT_TRUE(std::holds_alternative<Connection>(c));
    ASSERT_TRUE(std::holds_alternative<long>(std::get<Connection>(c).run(kExportTable)));
  }
  clock.set(link::testing::at(2026, 3, 10, 8, 10));
  e.tick();
  EXPECT_FALSE(e.sqlexpverified);  // not before the half-hour mark
  clock.set(link::testing::at(2026, 3, 10, 8, 31));
  e.tick();
  EXPECT_TRUE(e.sqlexpverified);
}

TEST_F(EngineSql, StartChecksSeeEveryRoleAndChangedNamesCheckAgain) {
  {
    auto c = Connection::connect(SqlServers::kSqlite, "", "");
    ASSERT_TRUE(std::holds_alternative<long>(std::get<Connection>(c).run(kExportTable)));
  }
  // The web target, loaded after the export role, names the same table.
  ini(std::string("[VyCommon]\nExportSQLServer=T\nWebSQLServer=T\nWebSQLTransmit=T\n[SQL Setup]\nExportSystemDSN=") +
      SqlServers::kSqlite + "\nExportProdOut=prodout\nWebSystemDSN=" + SqlServers::kSqlite + "\nWebProdOut=prodout\n");
  link::vycomm& e = make_engine();
  register_sql_jobs(jobs);
  ASSERT_TRUE(e.Load());
  e.Init();
  EXPECT_FALSE(e.sqlexpverified);
  EXPECT_FALSE(e.websqlexpverified);
  EXPECT_THAT(link::testing::last_message(e), ::testing::HasSubstr("15207"));

  ini(std::string("[VyCommon]\nExportSQLServer=T\n[SQL Setup]\nExportSystemDSN=") + SqlServers::kSqlite +
      "\nExportProdOut=prodout\n");
  e.load_configuration(true);
  EXPECT_TRUE(e.sqlexpverified);
  // A reload without the checks keeps the flag only while the names stay.
  e.load_configuration(false);
  EXPECT_TRUE(e.sqlexpverified);
  ini(std::string("[VyCommon]\nExportSQLServer=T\n[SQL Setup]\nExportSystemDSN=") + SqlServers::kSqlite +
      "\nExportProdOut=other\n");
  e.load_configuration(false);
  EXPECT_FALSE(e.sqlexpverified);
}

TEST_F(EngineSql, CoilCheckWithoutALinkLeavesTheCoilPending) {
  {
    auto c = Connection::connect(SqlServers::kSqlite, "", "");
    ASSERT_TRUE(std::holds_alternative<long>(std::get<Connection>(c).run(
        "CREATE TABLE coils (invcoil VARCHAR(11), material VARCHAR(20))")));
  }
  controller(1);
  controller(2, true, {{"invcoil", Value::text("C-7")}});
  ini(std::string("[VyCommon]\nCoilSQLServer=T\n[SQL Setup]\nCoilSystemDSN=") + SqlServers::kSqlite +
      "\nCoilData=coils\n");
  link::vycomm& e = make_engine();
  auto exchange = register_sql_jobs(jobs);
  ASSERT_TRUE(e.Load());
  e.Init();
  EXPECT_TRUE(e.sqlcoilverified);
  ASSERT_NE(e.poll_row(1), nullptr);
  e.poll_row(1)->UART_Ver = 3.18;
  // The engine has no port: the lock is never confirmed.
  const CoilOutcome r = exchange->check_coil_sql(e, 1, "C-7", "");
  EXPECT_EQ(r.result, 3);
  EXPECT_TRUE(e.pending.retrycheckcoil);
  EXPECT_EQ(e.poll_row(1)->checkcoil, "C-7");
  table::Session s;
  auto& poll = s.use(program.datadir + "poll.dbf");
  poll.goTop();
  EXPECT_EQ(text::trim(poll.field("checkcoil").asText()), "C-7");
  // Held by unit 2 too.
  EXPECT_THAT(link::testing::last_message(e), ::testing::HasSubstr("10330"));
}

TEST_F(EngineSql, PullRunsOnlyInCommGroupZero) {
  link::vycomm& e = engine_with_sql(SqlServers::kSqlite);
  e.commgroup = "2";
  EXPECT_FALSE(jobs.run(e, "getsqlimportdata"));
  e.commgroup = "0";
  EXPECT_TRUE(jobs.run(e, "getsqlimportdata"));
}

}  // namespace
}  // namespace vy::sql
