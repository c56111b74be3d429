// The import pull into the work tables and its completion, on real SQLite and PostgreSQL tables.
#include <cstring>
#include <fstream>
#include <functional>

#include "fixture.h"
#include "support/failingsync.h"

namespace vy::sql {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class Pull : public BothSources {
 protected:
  void SetUp() override {
    BothSources::SetUp();
    if (IsSkipped()) return;
    host.config.importsql.systemdsn = dsn();
    host.config.importsql.userid = user();
    c.emplace(connect(dsn()));
    exec(*c, {"CREATE TABLE ordin (order_ VARCHAR(20), material VARCHAR(20), pcode VARCHAR(20), qty INTEGER, "
              "length NUMERIC(9,3), option_ VARCHAR(1), item_id VARCHAR(22), action_ VARCHAR(1), sqlseqnce INTEGER, "
              "schedule DATE, sqlstatus VARCHAR(1), sqlplant VARCHAR(10))",
              "CREATE TABLE matlin (action_ VARCHAR(1), material VARCHAR(20), descrip VARCHAR(30), sqlstatus VARCHAR(1), "
              "sqlplant VARCHAR(10))"});
  }

  void order(const std::string& order, const std::string& material, int seq, const std::string& status,
             const std::string& plant) {
    auto r = c->run("INSERT INTO ordin (order_, material, pcode, qty, length, action_, sqlseqnce, schedule, sqlstatus, "
                    "sqlplant) VALUES (?, ?, 'PC', 2, 120.5, 'A', ?, ?, ?, ?)",
                    {order, material, static_cast<double>(seq), Date::fromYmd(2026, 5, 6), status, plant});
    ASSERT_TRUE(std::holds_alternative<long>(r));
  }

  std::vector<std::string> statuses(const std::string& plant) {
    std::vector<std::string> out;
    for (const auto& row : query(*c, "SELECT sqlstatus FROM ordin WHERE sqlplant = ? ORDER BY order_, material, sqlseqnce", {plant}).rows)
      out.push_back(row[0].value_or("NULL"));
    return out;
  }

  // The work table's rows: one text per row of the named fields.
  std::vector<std::string> work(const std::string& table, const std::vector<std::string>& fields) {
    auto t = table::Table::open(path(table + ".dbf"), {});
    std::vector<std::string> out;
    std::string rec;
    for (uint32_t r = 1; t->read(r, rec); ++r) {
      std::string line;
      for (const std::string& f : fields) {
        const Value v = t->value(rec, t->fieldIndex(f));
        std::string s = v.type() == 'N'   ? std::to_string(static_cast<long>(v.asNumber()))
                        : v.type() == 'D' ? (v.asDate().empty() ? "{}" : std::to_string(v.asDate().jd))
                        : v.type() == 'L' ? (v.asLogical() ? ".T." : ".F.")
                                          : text::trim(v.asText());
        line += (line.empty() ? "" : "|") + s;
      }
      out.push_back(line);
    }
    return out;
  }

  std::optional<Connection> c;
};

TEST_P(Pull, ThisPlantsRowsArePulledSortedAndCompleted) {
  order("B-2", "STEEL", 2, "N", "P1");
  order("A-1", "STEEL", 2, "N", "P1");
  order("A-1", "STEEL", 1, "P", "P1");  // claimed by an earlier pull, never completed
  order("A-1", "ALU", 1, "C", "P1");
  order("A-9", "STEEL", 1, "N", "P2");
  host.config.orderinfile = "ordin";
  host.config.importsqlplant = "P1";
  methods.getsqlimportdata();
  EXPECT_EQ(work("imp_ord", {"ORDER_", "MATERIAL"}), (std::vector<std::string>{"A-1|STEEL", "A-1|STEEL", "B-2|STEEL"}));
  EXPECT_EQ(statuses("P1"), (std::vector<std::string>{"C", "P", "P", "P"}));
  EXPECT_EQ(statuses("P2"), (std::vector<std::string>{"N"}));
  EXPECT_EQ(host.activities.at(0), "Connecting to SQL Server data source " + dsn() + " for import data");
  EXPECT_EQ(host.line, "idle");

  EXPECT_TRUE(methods.setsqlimportdata("Order"));
  EXPECT_EQ(statuses("P1"), (std::vector<std::string>{"C", "C", "C", "C"}));
  EXPECT_EQ(statuses("P2"), (std::vector<std::string>{"N"}));
  EXPECT_EQ(host.activities.back(), "Connecting to SQL Server data source " + dsn() + " to complete Order import");

  // The next pull empties the work table and finds nothing new.
  methods.getsqlimportdata();
  EXPECT_TRUE(work("imp_ord", {"ORDER_"}).empty());
}

TEST_P(Pull, WithoutPlantCodeEveryNewRowIsTaken) {
  order("A-1", "STEEL", 1, "N", "P1");
  order("A-2", "STEEL", 1, "N", "P2");
  host.config.orderinfile = "ordin";
  methods.getsqlimportdata();
  EXPECT_EQ(work("imp_ord", {"ORDER_"}).size(), 2u);
}

TEST_P(Pull, NullsArriveAsTheBlankOfTheFieldType) {
  exec(*c, {"INSERT INTO ordin (order_, sqlstatus) VALUES ('N-1', 'N')"});
  host.config.orderinfile = "ordin";
  methods.getsqlimportdata();
  EXPECT_EQ(work("imp_ord", {"ORDER_", "MATERIAL", "QTY", "LENGTH", "SCHEDULE"}),
            (std::vector<std::string>{"N-1||0|0|{}"}));
  EXPECT_EQ(work("imp_ord", {"SCHEDULE"}), (std::vector<std::string>{"{}"}));
}

TEST_P(Pull, DatesAndNumbersArriveAsStored) {
  order("A-1", "STEEL", 1, "N", "P1");
  host.config.orderinfile = "ordin";
  methods.getsqlimportdata();
  EXPECT_EQ(work("imp_ord", {"QTY", "LENGTH", "SCHEDULE"}),
            (std::vector<std::string>{"2|120|" + std::to_string(Date::fromYmd(2026, 5, 6).jd)}));
}

TEST_P(Pull, UnverifiedRoleOnlyEmptiesTheWorkTables) {
  {
    auto t = table::Table::open(path("imp_matl.dbf"), {});
    t->append({{t->fieldIndex("MATERIAL"), Value::text("OLD")}});
  }
  order("A-1", "STEEL", 1, "N", "P1");
  host.config.orderinfile = "ordin";
  host.verified(Role::Import) = false;
  methods.getsqlimportdata();
  EXPECT_TRUE(work("imp_matl", {"MATERIAL"}).empty());
  EXPECT_TRUE(work("imp_ord", {"ORDER_"}).empty());
  EXPECT_EQ(statuses("P1"), (std::vector<std::string>{"N"}));
  EXPECT_FALSE(methods.setsqlimportdata("Order"));
}

TEST_P(Pull, FailedCompletionLeavesTheRowsWithoutRepeatingThem) {
  order("A-1", "STEEL", 1, "N", "P1");
  host.config.orderinfile = "ordin";
  host.config.importsqlplant = "P1";
  methods.getsqlimportdata();
  EXPECT_EQ(work("imp_ord", {"ORDER_"}).size(), 1u);
  // The data source goes away between the pull and the completion.
  host.config.importsql.systemdsn = "gone";
  EXPECT_FALSE(methods.setsqlimportdata("Order"));
  EXPECT_THAT(host.numbers(), ElementsAre(15219));
  EXPECT_EQ(statuses("P1"), (std::vector<std::string>{"P"}));

  // Back again: the owed completion closes the imported rows first; only new rows come.
  host.config.importsql.systemdsn = dsn();
  order("A-2", "STEEL", 1, "N", "P1");
  methods.getsqlimportdata();
  EXPECT_EQ(work("imp_ord", {"ORDER_"}), (std::vector<std::string>{"A-2"}));
  EXPECT_EQ(statuses("P1"), (std::vector<std::string>{"C", "P"}));
}

// The lists the completion keeps, cut off by a full disk (told only at the sync, as on a
// network folder): no list write is passed over. A set-aside row off the list that could not
// be written would be closed with the batch; an owed completion not written would let the
// next pull fetch the imported rows again. Either stops as a full disk, and nothing is closed.
TEST_P(Pull, AListTheDiskCannotTakeStopsTheCompletionAndClosesNothing) {
  order("A-1", "STEEL", 1, "N", "P1");
  order("A-2", "STEEL", 1, "N", "P1");
  host.config.orderinfile = "ordin";
  methods.getsqlimportdata();
  ASSERT_EQ(work("imp_ord", {"ORDER_"}), (std::vector<std::string>{"A-1", "A-2"}));
  const auto stops_as_full = [](const std::function<void()>& step) {
    try {
      const test_support::FailingSync full(ENOSPC);
      step();
    } catch (const XbaseError& e) {
      return e.code() == err::kDiskFull && std::string(e.what()).find(std::strerror(ENOSPC)) != std::string::npos;
    }
    return false;
  };
  // A-2 was held by another user's lock: it stays claimed for the next pull.
  EXPECT_TRUE(stops_as_full([&] { methods.setsqlimportdata("Order", {2}); }));
  EXPECT_EQ(statuses("P1"), (std::vector<std::string>{"P", "P"}));
  host.config.importsql.systemdsn = "gone";
  EXPECT_TRUE(stops_as_full([&] { methods.setsqlimportdata("Order", {}); }));
  EXPECT_EQ(statuses("P1"), (std::vector<std::string>{"P", "P"}));

  // With room, the batch's processor ends it again: only A-1 is closed.
  host.config.importsql.systemdsn = dsn();
  EXPECT_TRUE(methods.setsqlimportdata("Order", {2}));
  EXPECT_EQ(statuses("P1"), (std::vector<std::string>{"C", "P"}));
}

// The pull's lists beside the work tables, planted as links to files outside the folder: they
// are written under their own names, and what the links led to is never read or written.
TEST_P(Pull, ItsListsNeverGoThroughALinkPlantedUnderTheirNames) {
  const std::string outside = path("outside");
  std::filesystem::create_directory(outside);
  for (const char* name : {"imp_ord.sqlkeys", "sqlimport.owed"}) {
    std::ofstream(outside + "/" + name) << "Order\n";
    std::filesystem::create_symlink(outside + "/" + name, path(name));
  }
  order("A-1", "STEEL", 1, "N", "P1");
  host.config.orderinfile = "ordin";
  methods.getsqlimportdata();  // the claimed rows' list written
  host.config.importsql.systemdsn = "gone";
  EXPECT_FALSE(methods.setsqlimportdata("Order"));  // the completion owed written
  for (const char* name : {"imp_ord.sqlkeys", "sqlimport.owed"}) {
    std::ifstream in(outside + "/" + name);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "Order\n") << name;
    EXPECT_FALSE(std::filesystem::is_symlink(path(name))) << name;
  }
}

TEST_P(Pull, FailedFetchWritesOneBlockPerRun) {
  host.config.orderinfile = "ordin";
  host.config.materialinfile = "matlin";
  host.config.importsqlplant = "P1";
  // The plant column is missing: the statement cannot run.
  exec(*c, {"DROP TABLE matlin", "CREATE TABLE matlin (action_ VARCHAR(1), material VARCHAR(20), sqlstatus VARCHAR(1))"});
  methods.getsqlimportdata();
  methods.getsqlimportdata();
  const std::string log = error_txt();
  EXPECT_THAT(log, HasSubstr("The select for import data was not successful\r\ntbresult = -1\r\nSQL error = \r\n"));
  EXPECT_EQ(log.find("This Error Occurred"), log.rfind("This Error Occurred"));
  EXPECT_TRUE(methods.importsqlerror);
}

TEST_P(Pull, CoilSourceWaitsWhileCoilsComeFromTheInventory) {
  exec(*c, {"CREATE TABLE coilsrc (action_ VARCHAR(1), invcoil VARCHAR(11), sqlstatus VARCHAR(1))",
            "INSERT INTO coilsrc VALUES ('A', 'C1', 'N')"});
  host.config.coilinfile = "coilsrc";
  host.config.sqlcoildata = true;
  methods.getsqlimportdata();
  EXPECT_TRUE(work("coilin", {"INVCOIL"}).empty());
  EXPECT_EQ(query(*c, "SELECT sqlstatus FROM coilsrc").rows[0][0], "N");
  host.config.sqlcoildata = false;
  methods.getsqlimportdata();
  EXPECT_EQ(work("coilin", {"INVCOIL"}), (std::vector<std::string>{"C1"}));
}

TEST_P(Pull, AHeldWorkTableClaimsNothingAndOnlyTheRowsItHoldsComplete) {
  order("A-1", "STEEL", 1, "N", "P1");
  host.config.orderinfile = "ordin";
  methods.getsqlimportdata();
  ASSERT_EQ(work("imp_ord", {"ORDER_"}), (std::vector<std::string>{"A-1"}));
  {
    // The order import holds its work table for a batch that spans ticks.
    table::Session processor;
    processor.use(path("imp_ord.dbf"), {.exclusive = true});
    order("A-2", "STEEL", 1, "N", "P1");
    methods.getsqlimportdata();
    EXPECT_EQ(statuses("P1"), (std::vector<std::string>{"P", "N"}));
    // A row some other pull claimed but never fetched.
    order("A-3", "STEEL", 1, "P", "P1");
    EXPECT_TRUE(methods.setsqlimportdata("Order"));
    EXPECT_EQ(statuses("P1"), (std::vector<std::string>{"C", "N", "P"}));
  }
  methods.getsqlimportdata();
  EXPECT_EQ(work("imp_ord", {"ORDER_"}), (std::vector<std::string>{"A-2", "A-3"}));
  EXPECT_TRUE(methods.setsqlimportdata("Order"));
  EXPECT_EQ(statuses("P1"), (std::vector<std::string>{"C", "C", "C"}));
}

// A batch whose processor was cut short (a kill) keeps its work table, rows and journal: the
// processor finishes it; only once it is complete does the next pull empty the table.
TEST_P(Pull, AListedBatchIsLeftForItsProcessorUntilItIsComplete) {
  order("A-1", "STEEL", 1, "N", "P1");
  host.config.orderinfile = "ordin";
  methods.getsqlimportdata();
  ASSERT_EQ(work("imp_ord", {"ORDER_"}), (std::vector<std::string>{"A-1"}));
  std::ofstream(path("imp_ord.sqlrun")) << "+\t0\t0\t\n";
  order("A-2", "STEEL", 1, "N", "P1");
  methods.getsqlimportdata();
  EXPECT_EQ(work("imp_ord", {"ORDER_"}), (std::vector<std::string>{"A-1"}));
  EXPECT_EQ(statuses("P1"), (std::vector<std::string>{"P", "N"}));
  EXPECT_TRUE(std::filesystem::exists(path("imp_ord.sqlrun")));
  EXPECT_TRUE(methods.setsqlimportdata("Order"));
  methods.getsqlimportdata();
  EXPECT_EQ(work("imp_ord", {"ORDER_"}), (std::vector<std::string>{"A-2"}));
  EXPECT_FALSE(std::filesystem::exists(path("imp_ord.sqlrun"))) << "the journal of the batch before is gone";
  EXPECT_EQ(statuses("P1"), (std::vector<std::string>{"C", "P"}));
}

TEST_P(Pull, ARowTheWorkTableCannotHoldStaysClaimedAndIsToldOnce) {
  exec(*c, {"ALTER TABLE ordin ADD COLUMN part_num VARCHAR(40)"});
  order("A-1", "STEEL", 1, "N", "P1");
  order("A-2", "STEEL", 1, "N", "P1");
  order("A-3", "STEEL", 1, "N", "P1");
  // A text longer than its field, and a number too large for its field.
  exec(*c, {"UPDATE ordin SET part_num = '" + std::string(31, 'X') + "' WHERE order_ = 'A-2'",
            "UPDATE ordin SET qty = 1000000 WHERE order_ = 'A-3'"});
  host.config.orderinfile = "ordin";
  methods.getsqlimportdata();
  EXPECT_EQ(work("imp_ord", {"ORDER_"}), (std::vector<std::string>{"A-1"}));
  ASSERT_EQ(host.texts.size(), 2u);
  EXPECT_THAT(host.texts[0], HasSubstr("ORDER_ 'A-2'"));
  EXPECT_THAT(host.texts[0], HasSubstr("PART_NUM is wider than 30"));
  EXPECT_THAT(host.texts[1], HasSubstr("ORDER_ 'A-3'"));
  EXPECT_TRUE(methods.setsqlimportdata("Order"));
  EXPECT_EQ(statuses("P1"), (std::vector<std::string>{"C", "P", "P"}));
  // Pulled again and refused again, without a second word.
  methods.getsqlimportdata();
  EXPECT_TRUE(work("imp_ord", {"ORDER_"}).empty());
  EXPECT_EQ(host.texts.size(), 2u);
  EXPECT_EQ(statuses("P1"), (std::vector<std::string>{"C", "P", "P"}));
}

TEST_P(Pull, RowsWhoseListCannotBeWrittenAreNotImported) {
  order("A-1", "STEEL", 1, "N", "P1");
  host.config.orderinfile = "ordin";
  std::filesystem::create_directory(path("imp_ord.sqlkeys"));  // a folder in its place: the list cannot be made
  methods.getsqlimportdata();
  table::Session s;
  table::WorkArea& w = s.use(path("imp_ord.dbf"));
  w.goTop();
  EXPECT_TRUE(w.eof()) << "the import processor finds nothing";
  ASSERT_EQ(host.texts.size(), 1u);
  EXPECT_THAT(host.texts[0], HasSubstr("cannot be written"));
  EXPECT_TRUE(methods.setsqlimportdata("Order"));
  EXPECT_EQ(statuses("P1"), (std::vector<std::string>{"P"}));
}

TEST_P(Pull, RowsCompleteByTheirKeyWhateverTheirColumnTypes) {
  exec(*c, {"ALTER TABLE ordin ADD COLUMN kit CHAR(10)", "ALTER TABLE ordin ADD COLUMN nestscrap REAL",
            "ALTER TABLE ordin ADD COLUMN stamp TIMESTAMP",
            "INSERT INTO ordin (order_, sqlstatus) VALUES ('N-1', 'N')",
            "INSERT INTO ordin (order_, length, kit, nestscrap, stamp, sqlstatus) "
            "VALUES ('N-2', 0.1, 'K1', 0.1, '2026-05-06 07:08:09.123', 'N')"});
  order("A-1", "STEEL", 1, "N", "P1");
  host.config.orderinfile = "ordin";
  methods.getsqlimportdata();
  EXPECT_EQ(work("imp_ord", {"ORDER_"}).size(), 3u);
  EXPECT_TRUE(methods.setsqlimportdata("Order"));
  for (const auto& row : query(*c, "SELECT order_, sqlstatus FROM ordin").rows) EXPECT_EQ(row[1], "C") << *row[0];
}

INSTANTIATE_TEST_SUITE_P(Sources, Pull,
                         ::testing::Values(test_support::SqlServers::kSqlite, test_support::SqlServers::kPostgres),
                         source_name);

// Procedure mode works through the call escape on PostgreSQL's set-returning functions.
TEST_F(PostgresTest, ProcedureModeThroughTheCallEscape) {
  Servers::get().psql(
      "CREATE TABLE src (order_ VARCHAR(20), material VARCHAR(20), qty INTEGER, done BOOLEAN DEFAULT false);"
      "INSERT INTO src VALUES ('P-1', 'STEEL', 3), ('P-2', NULL, NULL);"
      "CREATE FUNCTION getorders() RETURNS TABLE (order_ VARCHAR, material VARCHAR, qty INTEGER) "
      "  LANGUAGE sql AS $$ SELECT order_, material, qty FROM src WHERE NOT done ORDER BY order_ $$;"
      "CREATE FUNCTION setorders() RETURNS INTEGER LANGUAGE sql AS $$ UPDATE src SET done = true; SELECT 1 $$;");
  host.config.importsql.systemdsn = Servers::kPostgres;
  host.config.importsql.userid = Servers::kPgUser;
  host.config.getorderin = "getorders";
  host.config.setorderin = "setorders";
  methods.getsqlimportdata();
  {
    auto t = table::Table::open(path("imp_ord.dbf"), {});
    std::string rec;
    ASSERT_TRUE(t->read(2, rec));
    EXPECT_EQ(text::trim(t->value(rec, t->fieldIndex("ORDER_")).asText()), "P-2");
    EXPECT_EQ(t->value(rec, t->fieldIndex("QTY")).asNumber(), 0);
  }
  EXPECT_TRUE(methods.setsqlimportdata("ORDER"));
  EXPECT_EQ(Servers::get().psql("SELECT COUNT(*) FROM src WHERE done;"), "2\n");
  EXPECT_FALSE(methods.importsqlerror);

  // A procedure name the catalog does not list is never called.
  host.config.getorderin = "getorders; DROP TABLE src";
  methods.getsqlimportdata();
  EXPECT_EQ(Servers::get().psql("SELECT COUNT(*) FROM src;"), "2\n");
  EXPECT_TRUE(methods.importsqlerror);
}

}  // namespace
}  // namespace vy::sql
