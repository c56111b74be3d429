// Production records of a simulated controller through the upload and the export queue into
// the SQL export table: every column the queue row has arrives with its value.
#include <gmock/gmock.h>

#include "fixture.h"
#include "production/processor.h"
#include "production/upload_fixture.h"
#include "sql/sqljobs.h"

namespace vy::sql {
namespace {

using test_support::SqlServers;

// The upload fixture supplies the engine, the store and the jobs; the parameter is the data source
// name, so each test runs once per source.
class UploadToSql : public production::testing::UploadTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    // The skip returns from SetUp at once, so `c` stays empty and no table is made.
    if (std::string why; !fresh_source(GetParam(), why)) GTEST_SKIP() << why;
    // If connect returns its other alternative, std::get throws and the test ends here instead of
    // going on without a connection.
    c.emplace(std::get<Connection>(Connection::connect(GetParam(), pg() ? SqlServers::kPgUser : "", "")));
    // The demo's export table.
    ASSERT_TRUE(std::holds_alternative<long>(c->run(
        "CREATE TABLE prodout (type VARCHAR(1), reason VARCHAR(3), date_ DATE, time_ VARCHAR(8), proddate DATE, "
        "shift VARCHAR(1), machine INTEGER, order_ VARCHAR(20), material VARCHAR(20), pcode VARCHAR(20), "
        "bundle INTEGER, qty INTEGER, length NUMERIC(9,3), option_ VARCHAR(1), totlength NUMERIC(11,3), "
        "footage NUMERIC(11,3), invcoil VARCHAR(11), code_type VARCHAR(1), code_val INTEGER, code_desc VARCHAR(30), "
        "code_exmpt VARCHAR(1), duration NUMERIC(8,2), employ_id INTEGER, name VARCHAR(30), item_id VARCHAR(22), "
        "plantname VARCHAR(60), sqlstatus VARCHAR(1), webstatus VARCHAR(1), qelrecno INTEGER)")));
  }
  bool pg() const { return GetParam() == SqlServers::kPostgres; }
  std::optional<Connection> c;
};

// Follows two records from the store through the upload and the export job, then reads them back
// over the fixture's own connection `c`.
TEST_P(UploadToSql, ProductionRowsArriveWithTheirShiftAndTheirOwnId) {
  ini("[VyCommon]\r\nExportSQLServer=T\r\n[SQL Setup]\r\nExportSystemDSN=" + GetParam() + "\r\nExportUserID=" +
      (pg() ? SqlServers::kPgUser : "") + "\r\nExportProdOut=prodout\r\n");
  processing = std::make_shared<production::RecordProcessor>();
  start(3.0, {{"shift", Value::text("1")}, {"shft_date", Value::date(Date::fromYmd(2026, 3, 10))}});
  engine->track.Export = true;
  register_sql_jobs(jobs);
  engine->load_configuration(true);
  // Stops here with the engine's last message if the export set-up was refused; otherwise the
  // failure would only show later, at the job or the row count.
  ASSERT_TRUE(engine->sqlexpverified) << link::testing::last_message(*engine);
  store->add(production("07:30:00", "ORD1", 2));
  store->add(production("07:31:00", "ORD1", 3));
  upload();
  ASSERT_TRUE(jobs.run(*engine, "exportsql", {"F"}));

  auto result = c->execute("SELECT order_, qty, proddate, shift, qelrecno FROM prodout ORDER BY qelrecno");
  ASSERT_TRUE(std::holds_alternative<Rows>(result));
  const Rows& got = std::get<Rows>(result);
  ASSERT_EQ(got.rows.size(), 2u);
  // The rows come back in qelrecno order. Row 0 must hold quantity 2 and id 1, row 1 quantity 3
  // and id 2, so swapped or repeated records are noticed.
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(got.rows[i][0], "ORD1");
    EXPECT_EQ(got.rows[i][1], std::to_string(i + 2));
    // Only the ten characters of the date are compared, so a time part after it does not matter. A
    // NULL becomes text that fails the comparison instead of throwing.
    EXPECT_EQ(got.rows[i][2].value_or("NULL").substr(0, 10), "2026-03-10");
    EXPECT_EQ(got.rows[i][3], "1");
    EXPECT_EQ(got.rows[i][4], std::to_string(i + 1));
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, UploadToSql, ::testing::Values(SqlServers::kSqlite, SqlServers::kPostgres),
                         source_name);

}  // namespace
}  // namespace vy::sql
