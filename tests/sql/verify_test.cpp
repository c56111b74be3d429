// The set-up checks against real tables of SQLite and PostgreSQL.
#include "fixture.h"

namespace vy::sql {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// Everything the order import asks for, including sqlplant, which is needed once a plant code is
// set.
const char* kOrderColumns =
    "order_ VARCHAR(20), material VARCHAR(20), pcode VARCHAR(20), qty INTEGER, length NUMERIC(9,3), "
    "option_ VARCHAR(1), item_id VARCHAR(22), action_ VARCHAR(1), sqlseqnce INTEGER, sqlstatus VARCHAR(1), "
    "sqlplant VARCHAR(10)";

// Points the import, export and coil settings at the source under test, so a test only has to name
// its tables or procedures. The web export settings are left alone, and NoConnectionAndNoTables
// relies on that.
class Verify : public BothSources {
 protected:
  void SetUp() override {
    BothSources::SetUp();
    // A skip in the base SetUp returns only from that function, so without this test the set-up
    // would carry on here.
    if (IsSkipped()) return;
    host.config.importsql.systemdsn = dsn();
    host.config.importsql.userid = user();
    // These are copies, so a test can change the export source without touching the import source.
    host.config.exportsql = host.config.importsql;
    host.config.coilsql = host.config.importsql;
  }
};

TEST_P(Verify, ImportTableWithEveryColumnPasses) {
  auto c = connect(dsn());
  exec(c, {std::string("CREATE TABLE ordin (") + kOrderColumns + ")"});
  host.config.orderinfile = "ordin";
  host.config.importsqlplant = "P1";
  EXPECT_TRUE(methods.verifysqlimpsetup());
  EXPECT_TRUE(host.warnings.empty());
  EXPECT_EQ(host.activities.at(0), "Connecting to SQL Server data source " + dsn() + " for import data");
  EXPECT_EQ(host.line, "idle");
}

TEST_P(Verify, MissingColumnsNameTheFirstOfTheList) {
  auto c = connect(dsn());
  // qty and sqlseqnce are missing; qty comes first in the required list.
  exec(c, {"CREATE TABLE ordin (order_ VARCHAR(20), material VARCHAR(20), pcode VARCHAR(20), length NUMERIC(9,3), "
           "option_ VARCHAR(1), item_id VARCHAR(22), action_ VARCHAR(1), sqlstatus VARCHAR(1))"});
  host.config.orderinfile = "ordin";
  EXPECT_FALSE(methods.verifysqlimpsetup());
  // The single pair also shows that the check reports one column and no more: sqlseqnce is missing
  // too but is not named. The column appears in upper case although the table was made with
  // lower-case names.
  EXPECT_THAT(host.warnings, ElementsAre(Pair(15210, std::vector<std::string>{"QTY", "ordin"})));
}

TEST_P(Verify, PlantCodeAsksForThePlantColumn) {
  auto c = connect(dsn());
  exec(c, {"CREATE TABLE custin (action_ VARCHAR(1), custcode VARCHAR(10), name VARCHAR(30), sqlstatus VARCHAR(1))"});
  host.config.customerinfile = "custin";
  // Without a plant code the same table passes. The list compared at the end covers both calls, so
  // this first one must not have warned either.
  EXPECT_TRUE(methods.verifysqlimpsetup());
  host.config.importsqlplant = "P1";
  EXPECT_FALSE(methods.verifysqlimpsetup());
  EXPECT_THAT(host.warnings, ElementsAre(Pair(15210, std::vector<std::string>{"SQLPLANT", "custin"})));
}

TEST_P(Verify, TableAbsentFromTheCatalog) {
  auto c = connect(dsn());
  // PostgreSQL folds unquoted names to lower case; the quotes keep the capital P in its catalog.
  exec(c, {"CREATE TABLE other (x INTEGER)", "CREATE TABLE \"Prodout\" (x INTEGER)"});
  // Another case than the catalog's, and a schema in front, are not the table.
  for (const std::string name : {"prodout_missing", "PRODOUT", "public.Prodout"}) {
    host.warnings.clear();
    host.config.exportfile = name;
    EXPECT_FALSE(methods.verifysqlexpsetup(false)) << name;
    EXPECT_THAT(host.warnings, ElementsAre(Pair(15211, std::vector<std::string>{name, dsn()}))) << name;
  }
}

TEST_P(Verify, ExportTableChecksTheTwentySixColumns) {
  auto c = connect(dsn());
  // This table has 25 of the 26 columns, all but plantname. The sqlstatus, webstatus and qelrecno
  // columns of the upload test's table are absent here too, and the check passes without them in
  // the end.
  exec(c, {"CREATE TABLE prodout (type VARCHAR(1), reason VARCHAR(3), date_ DATE, time_ VARCHAR(8), proddate DATE, "
           "shift VARCHAR(1), machine INTEGER, order_ VARCHAR(20), material VARCHAR(20), pcode VARCHAR(20), "
           "bundle INTEGER, qty INTEGER, length NUMERIC(9,3), option_ VARCHAR(1), totlength NUMERIC(11,3), "
           "footage NUMERIC(11,3), invcoil VARCHAR(11), code_type VARCHAR(1), code_val INTEGER, "
           "code_desc VARCHAR(30), code_exmpt VARCHAR(1), duration NUMERIC(8,2), employ_id INTEGER, name VARCHAR(30), "
           "item_id VARCHAR(22))"});
  host.config.exportfile = "prodout";
  EXPECT_FALSE(methods.verifysqlexpsetup(false));
  EXPECT_THAT(host.warnings, ElementsAre(Pair(15210, std::vector<std::string>{"PLANTNAME", "prodout"})));
  // The column is added over the test's own connection and the next check must see it, so a column
  // list kept from the earlier call would fail here.
  exec(c, {"ALTER TABLE prodout ADD COLUMN plantname VARCHAR(60)"});
  host.warnings.clear();
  EXPECT_TRUE(methods.verifysqlexpsetup(false));
  EXPECT_TRUE(host.warnings.empty());
}

TEST_P(Verify, NamesUsedTwiceAreWholeNames) {
  auto c = connect(dsn());
  // ORDER is a reserved word, so the statement has to quote it, while the settings below hold the
  // bare name.
  exec(c, {"CREATE TABLE orders (action_ VARCHAR(1), invcoil VARCHAR(11), sqlstatus VARCHAR(1))",
           "CREATE TABLE \"ORDER\" (action_ VARCHAR(1), material VARCHAR(20), sqlstatus VARCHAR(1))"});
  // "ORDER" inside "ORDERS", and "ON" inside "NONE", are other names.
  host.config.coilinfile = "orders";
  host.config.materialinfile = "ORDER";
  host.config.getcustin = "ON";
  host.config.setcustin = "ONSET";
  EXPECT_TRUE(methods.verifysqlimpsetup());
  EXPECT_TRUE(host.warnings.empty());
  // The same table for two kinds: the first kind in the check's order names it.
  host.config.coilinfile = "ORDER";
  // The table ORDER has no invcoil column, yet the repeated name is the only thing reported.
  EXPECT_FALSE(methods.verifysqlimpsetup());
  EXPECT_THAT(host.warnings, ElementsAre(Pair(15207, std::vector<std::string>{"ORDER"})));
}

TEST_P(Verify, ProcedurePairs) {
  auto c = connect(dsn());
  // A source that lists no table fails with a message of its own, as NoConnectionAndNoTables shows
  // for the export; this table keeps that out of the way.
  exec(c, {"CREATE TABLE anything (x INTEGER)"});
  struct Case {
    std::string get, set;
    int message;
    std::string named;
  };
  // A get without a set, a set without a get, and one name for both each have their own message.
  // Message 0 marks the pair that must pass.
  const Case cases[] = {
      {"getord", "NONE", 15213, "getord"},
      {"NONE", "setord", 15215, "setord"},
      {"same", "same", 15214, "same"},
      {"getord", "setord", 0, ""},
  };
  for (const Case& k : cases) {
    host.warnings.clear();
    host.config.getorderin = k.get;
    host.config.setorderin = k.set;
    EXPECT_EQ(methods.verifysqlimpsetup(), k.message == 0) << k.get << "/" << k.set;
    if (k.message) {
      EXPECT_THAT(host.warnings, ElementsAre(Pair(k.message, std::vector<std::string>{k.named})));
    }
  }
}

TEST_P(Verify, NamesThatCouldChangeTheStatementAreRefused) {
  auto c = connect(dsn());
  exec(c, {"CREATE TABLE victim (x INTEGER)", "INSERT INTO victim VALUES (1)"});
  // Each name is tried twice, first as the export table and then as a procedure, and must give the
  // same message in both places.
  for (const std::string name : {"victim; DROP TABLE victim", "vic\"tim", "vic tim", "x'--"}) {
    host.warnings.clear();
    host.config.exportfile = name;
    EXPECT_FALSE(methods.verifysqlexpsetup(false));
    EXPECT_THAT(host.warnings, ElementsAre(Pair(15217, std::vector<std::string>{name})));
    // With the table setting back at NONE, only the procedure name can cause the next refusal.
    host.config.exportfile = "NONE";
    host.config.getprodout = name;
    // A valid partner, so that the refusal cannot come from an incomplete pair.
    host.config.setprodout = "setp";
    host.warnings.clear();
    EXPECT_FALSE(methods.verifysqlexpsetup(false));
    EXPECT_THAT(host.warnings, ElementsAre(Pair(15217, std::vector<std::string>{name})));
    // Clears the pair so that the next round tests its table name alone.
    host.config.getprodout = host.config.setprodout = "NONE";
  }
  // The table still exists and still has its one row, so no part of the names was run as a
  // statement.
  EXPECT_EQ(query(c, "SELECT COUNT(*) FROM victim").rows.at(0).at(0), "1");
}

TEST_P(Verify, CoilInventoryColumnsFromTheSettingsFile) {
  auto c = connect(dsn());
  // The column names differ from the defaults on purpose, so the check can pass only by reading
  // the settings file.
  exec(c, {"CREATE TABLE coils (coilno VARCHAR(11), matl VARCHAR(20), remain NUMERIC(9,1), branch VARCHAR(10))"});
  host.config.coildata = "coils";
  // Without the file the defaults ask for INVCOIL first.
  EXPECT_FALSE(methods.verifysqlcoilsetup(false));
  EXPECT_THAT(host.warnings, ElementsAre(Pair(15210, std::vector<std::string>{"INVCOIL", "coils"})));
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next check reads it.
  std::ofstream(path("coil_verify.ini")) << "[CoilVerify]\nCoil Number Field=coilno\nMaterial Field=matl\n"
                                            "Length Remaining Field=remain\nBranch Field=branch\n";
  host.warnings.clear();
  // A branch column without a branch name fails without a message.
  EXPECT_FALSE(methods.verifysqlcoilsetup(false));
  EXPECT_TRUE(host.warnings.empty());
  // Appending works because CoilVerify is the last section of the file, so the new key falls into
  // it.
  std::ofstream(path("coil_verify.ini"), std::ios::app) << "Branch Name=North\n";
  EXPECT_TRUE(methods.verifysqlcoilsetup(true));
  EXPECT_TRUE(methods.coil_connection.has_value());
  // Neither a table nor a procedure: nothing to ask, so the set-up fails.
  host.config.coildata = "NONE";
  EXPECT_FALSE(methods.verifysqlcoilsetup(false));
  EXPECT_THAT(host.warnings, ElementsAre(Pair(15218, std::vector<std::string>{dsn()})));
  // The passing call left a connection open; after the failed one it must be gone.
  EXPECT_FALSE(methods.coil_connection.has_value());
}

TEST_P(Verify, NoConnectionAndNoTables) {
  host.config.exportsql.systemdsn = "nosuchsource";
  EXPECT_FALSE(methods.verifysqlexpsetup(false));
  EXPECT_THAT(host.warnings, ElementsAre(Pair(15206, std::vector<std::string>{"nosuchsource"})));
  host.warnings.clear();
  // An empty database lists no table.
  EXPECT_FALSE(methods.verifysqlexpsetup(true));
  // The argument true selects the web export settings, which the fixture did not fill, so the
  // message names NONE instead of a source.
  EXPECT_THAT(host.warnings, ElementsAre(Pair(15206, std::vector<std::string>{"NONE"})));
  host.config.webexportsql = host.config.importsql;
  host.warnings.clear();
  EXPECT_FALSE(methods.verifysqlexpsetup(true));
  // Now the connection succeeds, and the empty catalog gives a different message, which names the
  // source.
  EXPECT_THAT(host.warnings, ElementsAre(Pair(15208, std::vector<std::string>{dsn()})));
}

// Provokes two failures with a password set, a refused connection and a broken import, then
// searches the warnings, the activities and Error.txt for it.
TEST_P(Verify, PasswordsReachNoMessageNorLog) {
  host.config.exportsql = {.systemdsn = "nosuchsource", .userid = "plant", .password = "s3cret-pw"};
  host.config.exportfile = "prodout";
  EXPECT_FALSE(methods.verifysqlexpsetup(false));
  auto c = connect(dsn());
  exec(c, {"CREATE TABLE src (x INTEGER)"});
  // The import still connects with this password: SQLite has no accounts, and the test server
  // trusts its local users. That lets it get as far as the failing claim.
  host.config.importsql.password = "s3cret-pw";
  // The table has only the column x, so there are no status columns for the claim to work with.
  host.config.orderinfile = "src";
  methods.getsqlimportdata();  // fails its claim: a block in Error.txt
  EXPECT_TRUE(methods.importsqlerror);
  // The search uses just the front part of the password, so a shortened copy would be found as
  // well.
  for (const auto& [n, params] : host.warnings)
    for (const std::string& p : params) EXPECT_EQ(p.find("s3cret"), std::string::npos);
  for (const std::string& a : host.activities) EXPECT_EQ(a.find("s3cret"), std::string::npos);
  EXPECT_EQ(error_txt().find("s3cret"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Sources, Verify,
                         ::testing::Values(test_support::SqlServers::kSqlite, test_support::SqlServers::kPostgres),
                         source_name);

}  // namespace
}  // namespace vy::sql
