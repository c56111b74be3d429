// The exchange wired into a real engine through its jobs.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "link/engine_fixture.h"
#include "platform/ini/ini.h"
#include "sql/odbc.h"
#include "sql/servers.h"
#include "sql/sqljobs.h"

namespace vy::sql {
namespace {

using test_support::SqlServers;

// The trailing underscores keep names such as date_ and order_ clear of SQL keywords. The export
// check passes with this set of columns, although it has no status or qelrecno column.
const char* kExportTable =
    "CREATE TABLE prodout (type VARCHAR(1), reason VARCHAR(3), date_ DATE, time_ VARCHAR(8), proddate DATE, "
    "shift VARCHAR(1), machine INTEGER, order_ VARCHAR(20), material VARCHAR(20), pcode VARCHAR(20), "
    "bundle INTEGER, qty INTEGER, length NUMERIC(9,3), option_ VARCHAR(1), totlength NUMERIC(11,3), "
    "footage NUMERIC(11,3), invcoil VARCHAR(11), code_type VARCHAR(1), code_val INTEGER, "
    "code_desc VARCHAR(30), code_exmpt VARCHAR(1), duration NUMERIC(8,2), employ_id INTEGER, name VARCHAR(30), "
    "item_id VARCHAR(22), plantname VARCHAR(60))";

class EngineSql : public link::testing::EngineTest {
 protected:
  // The test framework builds a new fixture object for each test, so each one starts with an empty
  // SQLite source.
  EngineSql() { SqlServers::get().fresh_sqlite(); }
  // The ini file is written before the engine is made, and the jobs are registered before Load and
  // Init so that the start-up checks can run through them. Pass a data source name; the table name
  // is fixed to prodout.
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
  // The folder of this data source does not exist yet, so the connection fails at start and the
  // role stays off.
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
    // A statement that succeeds and returns no rows gives a long, so this also proves that the
    // table was created.
    ASSERT_TRUE(std::holds_alternative<long>(std::get<Connection>(c).run(kExportTable)));
  }
  // The first tick has already used the retry of its half hour. At 8:10 the next mark, 8:30, is
  // still ahead, so the tick does nothing for the role; at 8:31 it has passed and the check runs
  // again.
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
  // The table exists and would pass by itself. It is the shared name that turns off both roles,
  // with message 15207 instead of the 15206 of an unreachable source.
  EXPECT_FALSE(e.sqlexpverified);
  EXPECT_FALSE(e.websqlexpverified);
  EXPECT_THAT(link::testing::last_message(e), ::testing::HasSubstr("15207"));

  ini(std::string("[VyCommon]\nExportSQLServer=T\n[SQL Setup]\nExportSystemDSN=") + SqlServers::kSqlite +
      "\nExportProdOut=prodout\n");
  // The argument true runs the checks again, now with the web target gone from the file. With
  // false nothing is checked: the flag survives the same names and falls when the table name
  // changes to "other".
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
  // Unit 2 already holds C-7, which later brings the in-use message 10330 for the check of unit 1.
  controller(2, true, {{"invcoil", Value::text("C-7")}});
  ini(std::string("[VyCommon]\nCoilSQLServer=T\n[SQL Setup]\nCoilSystemDSN=") + SqlServers::kSqlite +
      "\nCoilData=coils\n");
  link::vycomm& e = make_engine();
  // The exchange is kept here because the test calls its coil check directly instead of going
  // through a job.
  auto exchange = register_sql_jobs(jobs);
  ASSERT_TRUE(e.Load());
  e.Init();
  EXPECT_TRUE(e.sqlcoilverified);
  ASSERT_NE(e.poll_row(1), nullptr);
  // A level of 3.18 makes the check use the lock. At a level below 2.07 it would only compare the
  // materials and never reach the missing port.
  e.poll_row(1)->UART_Ver = 3.18;
  // The engine has no port: the lock is never confirmed.
  const CoilOutcome r = exchange->check_coil_sql(e, 1, "C-7", "");
  // Result 3 is that of a refused lock. The coil then stays pending in three places: the retry
  // flag, the poll row in memory and the poll table on disk.
  EXPECT_EQ(r.result, 3);
  EXPECT_TRUE(e.pending.retrycheckcoil);
  EXPECT_EQ(e.poll_row(1)->checkcoil, "C-7");
  // A separate session opens poll.dbf itself, so the value comes from the table and not from the
  // engine's own row. The field is trimmed because it is padded to its width.
  table::Session s;
  auto& poll = s.use(program.datadir + "poll.dbf");
  poll.goTop();
  EXPECT_EQ(text::trim(poll.field("checkcoil").asText()), "C-7");
  // Held by unit 2 too.
  EXPECT_THAT(link::testing::last_message(e), ::testing::HasSubstr("10330"));
}

// Every file under `folder` whose bytes hold `text`.
std::vector<std::string> files_holding(const std::string& folder, const std::string& text) {
  std::vector<std::string> out;
  for (const auto& f : std::filesystem::recursive_directory_iterator(folder)) {
    if (!f.is_regular_file()) continue;
    std::ifstream in(f.path(), std::ios::binary);
    // The file is read whole and in binary mode, so a match is found across line ends and in table
    // files too. Text stored in an encoded form is not found.
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    if (bytes.find(text) != std::string::npos) out.push_back(f.path().string());
  }
  return out;
}

TEST_F(EngineSql, AStoredPasswordIsReadBackAndReachesOnlyTheConnection) {
  std::string why;
  if (!SqlServers::get().postgres(&why)) GTEST_SKIP() << why;
  SqlServers& pg = SqlServers::get();
  // The server outlives a single test, so the schema is dropped to clear tables that others
  // created.
  pg.psql("DROP SCHEMA public CASCADE; CREATE SCHEMA public;");
  pg.psql(std::string(kExportTable) + ";");
  const std::string secret = "Kx9-plant-Secret";
  pg.password_role("vysecret", secret);
  // The server lets the role in only with its password once it has read its new rules.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::holds_alternative<Connection>(Connection::connect(SqlServers::kPostgres, "vysecret", "wrong")) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The wait above can also end at its deadline. The test must stop then, because a server that
  // accepts a wrong password would let the login below pass whatever was stored.
  ASSERT_FALSE(std::holds_alternative<Connection>(Connection::connect(SqlServers::kPostgres, "vysecret", "wrong")));

  const std::string setup = std::string("[VyCommon]\r\nExportSQLServer=T\r\n[SQL Setup]\r\nExportSystemDSN=") +
                            SqlServers::kPostgres + "\r\nExportUserID=vysecret\r\nExportProdOut=prodout\r\n";
  ini(setup);
  // The password goes in through the suite's command, from its input.
  const std::string command = std::string(VY_BINARY_DIR "/tools/sqlpassword/sqlpassword -f ") + data_ +
                              "/vywin.ini ExportPassword 2>/dev/null";
  // Opened for writing, the pipe is the tool's standard input, so the password never appears in
  // its command line.
  FILE* tool = ::popen(command.c_str(), "w");
  ASSERT_NE(tool, nullptr);
  std::fputs((secret + "\n").c_str(), tool);
  // pclose waits for the tool to end and returns its status, so the ini file is read only after
  // the tool has finished with it.
  ASSERT_EQ(::pclose(tool), 0);
  const std::string stored = ini::read(data_ + "/vywin.ini", "SQL Setup", "ExportPassword").value_or("");
  EXPECT_EQ(stored.rfind("CVS1:", 0), 0u) << stored;
  // Looks for each run of four characters of the password, from "Kx9-" to "cret", so a partly
  // readable value fails too.
  for (size_t i = 0; i + 4 <= secret.size(); ++i) EXPECT_EQ(stored.find(secret.substr(i, 4)), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat((tmp_.path() + "/machine/sqlpassword.key").c_str(), &st), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  link::vycomm& e = make_engine();
  register_sql_jobs(jobs);
  ASSERT_TRUE(e.Load());
  e.Init();
  EXPECT_TRUE(e.sqlexpverified) << link::testing::last_message(e);
  EXPECT_EQ(e.cfg.exportsql.password, secret);
  // The tables are closed before the search, so that their contents are in the files that are
  // searched.
  e.session.closeAll();
  EXPECT_THAT(files_holding(tmp_.path(), secret), ::testing::IsEmpty());
  for (const std::string& line : e.lstErrors()) EXPECT_EQ(line.find(secret), std::string::npos);

  // A plain value is refused with how to store it, and the role cannot log in.
  ini(setup + "ExportPassword=" + secret + "\r\n");
  // The reload runs the checks with the plain value in the file. The value is dropped, not used,
  // so the login has no password and the role goes off.
  e.load_configuration(true);
  EXPECT_FALSE(e.sqlexpverified);
  EXPECT_TRUE(e.cfg.exportsql.password.empty());
  std::string all;
  // Cuts the first five characters of each line and joins the rest, so a phrase wrapped over two
  // lines is still found. The min keeps substr from throwing on a shorter line.
  for (const std::string& line : e.lstErrors()) all += line.substr(std::min<size_t>(5, line.size())) + " ";
  EXPECT_THAT(all, ::testing::HasSubstr("ExportPassword"));
  EXPECT_THAT(all, ::testing::HasSubstr("plain text"));
  EXPECT_THAT(all, ::testing::HasSubstr("\"sqlpassword ExportPassword\""));
}

TEST_F(EngineSql, PullRunsOnlyInCommGroupZero) {
  link::vycomm& e = engine_with_sql(SqlServers::kSqlite);
  e.commgroup = "2";
  // The job reports false in group 2 and true in group 0, with the same engine and set-up.
  EXPECT_FALSE(jobs.run(e, "getsqlimportdata"));
  e.commgroup = "0";
  EXPECT_TRUE(jobs.run(e, "getsqlimportdata"));
}

}  // namespace
}  // namespace vy::sql
