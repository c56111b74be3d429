// An SQL part import in a real engine: the pull, the part import that applies the pulled rows
// (over several ticks when they are many) and the completion, against SQLite and the private
// PostgreSQL server; the part file of the drawing conversion is read beside them.
#include <gmock/gmock.h>

#include <filesystem>

#include "engine_import.h"
#include "frame/editlock.h"
#include "frame/user_fixture.h"
#include "imports/order_fixture.h"
#include "imports/partimport.h"
#include "sql/odbc.h"
#include "sql/servers.h"
#include "sql/sqljobs.h"

namespace vy::sql {
namespace {

namespace fs = std::filesystem;
using test_support::SqlServers;

// Runs the part import inside an engine against a source table partin. The tests judge a pass from
// three sides: the status letters left at the source, the rows in the parts table, and the job
// calls recorded in calls.
class SqlParts : public EngineImport {
 protected:
  void SetUp() override {
    EngineImport::SetUp();
    // A skip in the base SetUp returns only from there, so it has to be asked for before the table
    // is made.
    if (IsSkipped()) return;
    // OFFSET is a reserved word in PostgreSQL, hence the quotes around that column here and in the
    // insert.
    ASSERT_TRUE(std::holds_alternative<long>(
        c->run("CREATE TABLE partin (part_num VARCHAR(30), length NUMERIC(9,3), option_ VARCHAR(1), tool INTEGER, "
               "reference INTEGER, \"offset\" NUMERIC(9,3), permanent_ VARCHAR(1), macro VARCHAR(20), "
               "y_offset NUMERIC(8,3), y_ref INTEGER, seq INTEGER, sqlstatus VARCHAR(1))")));
  }

  // One operation of a part at the source, new.
  void source_row(const std::string& part, double length, int tool, double x) {
    // seq rises by one with each insert, across all parts, which gives statuses() a stable order
    // to read the rows back in.
    auto r = c->run("INSERT INTO partin (part_num, length, option_, tool, reference, \"offset\", permanent_, macro, "
                    "y_offset, y_ref, seq, sqlstatus) VALUES (?, ?, '', ?, 1, ?, 'F', '', 0, 0, ?, 'N')",
                    {part, length, static_cast<double>(tool), x, static_cast<double>(++seq_)});
    ASSERT_TRUE(std::holds_alternative<long>(r));
  }
  // part -> the statuses of its rows, in the order they were written.
  std::map<std::string, std::string> statuses() {
    std::map<std::string, std::string> out;
    auto r = c->execute("SELECT part_num, sqlstatus FROM partin ORDER BY seq");
    // The letters of a part's rows are joined: two completed operations read "CC", one claimed row
    // reads "P". A null status shows as "NULL" so that it cannot pass for an empty one.
    for (const auto& row : std::get<Rows>(r).rows) out[*row[0]] += row[1].value_or("NULL");
    return out;
  }
  std::set<std::string> stored_parts() {
    // A set, so a part stored with several rows counts once.
    std::set<std::string> out;
    for (const imports::testing::Row& r : table("parts")) out.insert(imports::testing::trimmed(r, "part_num"));
    return out;
  }
  double length_of(const std::string& part) {
    for (const imports::testing::Row& r : table("parts"))
      if (imports::testing::trimmed(r, "part_num") == part) return r.at("length").asNumber();
    // No part in these tests has a negative length, so -1 can only mean that the part is not
    // stored.
    return -1;
  }
  size_t completions() const {
    // Counts by prefix, whatever arguments follow Part. The count runs on from the start of the
    // test unless calls is cleared.
    return static_cast<size_t>(std::count_if(calls.begin(), calls.end(),
                                             [](const std::string& call) { return call.starts_with("setsqlimportdata(Part"); }));
  }

  link::vycomm& sql_engine() {
    ini("[VyCommon]\r\nImportSQLServer=T\r\nSaveImportFiles=T\r\n[SQL Setup]\r\nImportSystemDSN=" + GetParam() +
        "\r\nImportUserID=" + (pg() ? SqlServers::kPgUser : "") +
        "\r\nImportPartin=partin\r\n[Vy_Comm]\r\nPartInFile=DxfParts.Del\r\n[Activity Times]\r\nImport=1\r\n");
    link::vycomm& e = make_engine();
    e.comm_run_type = "HIDDEN";
    // Both sets of jobs are registered before Load and Init run.
    register_sql_jobs(jobs);
    parts->settle = std::chrono::milliseconds(0);
    imports::register_part_jobs(jobs, parts);
    EXPECT_TRUE(e.Load());
    e.Init();
    return e;
  }

  // Shared with the registered jobs, so a test that sets slice or asks running() reaches the very
  // object the engine's ticks work on.
  std::shared_ptr<imports::PartImport> parts = std::make_shared<imports::PartImport>();
  int seq_ = 0;
};

TEST_P(SqlParts, PulledPartsAreCompletedALockedOneStaysClaimedAndTheDrawingFileIsRead) {
  source_row("P-1", 20, 5, 1);
  source_row("P-1", 20, 6, 2);
  source_row("LOCKED", 9, 7, 3);
  source_row("P-2", 8, 5, 4);
  // LOCKED is already stored with length 5 while the source row says 9, so its length tells
  // whether the source row was applied.
  row("parts", {{"part_num", Value::text("LOCKED")}, {"length", Value::number(5)}});
  frame::testing::SignedOnElsewhere bob(data_ + "/", "SHOP9 # bob", 'L');
  ASSERT_TRUE(bob.signed_on());
  {
    // The lock outlasts the Station that took it: bob stays signed on, and the first pass still
    // finds the part held.
    frame::testing::Station station(data_ + "/", "SHOP9 # bob");
    ASSERT_TRUE(frame::editon(station.p, station.session, "PART", "LOCKED", "C"));
  }
  const std::string drawing_parts = "\"DXF-1\",30,\"\",9,0,5,F,\"\",0,0\r\n";
  order_file(drawing_parts, "DxfParts.Del");
  link::vycomm& e = sql_engine();
  ASSERT_TRUE(e.sqlimpverified);
  // The import pass as the tick makes it: the pull, the pulled rows, the drawing file.
  const auto pass = [&] {
    // The pull has to come first, since the next job applies the rows it fetched. An ASSERT that
    // fails in here leaves only the lambda, not the test.
    ASSERT_TRUE(jobs.run(e, "getsqlimportdata"));
    ASSERT_TRUE(jobs.run(e, "parse_partin_file", {e.cfg.partinfile, "F"}));
    EXPECT_EQ(completions(), 1u);
    ASSERT_TRUE(jobs.run(e, "parse_partin_file", {e.cfg.DXFPartInFile, "T"}));
    EXPECT_EQ(completions(), 1u) << "the drawing file's call marks nothing";
    // Cleared so that the next pass again expects exactly one completion.
    calls.clear();
  };
  pass();

  // LOCKED is listed because of the row planted above, not because it was imported; its length is
  // checked separately below.
  EXPECT_EQ(stored_parts(), (std::set<std::string>{"P-1", "P-2", "LOCKED", "DXF-1"}));
  EXPECT_EQ(statuses(), (std::map<std::string, std::string>{{"P-1", "CC"}, {"LOCKED", "P"}, {"P-2", "C"}}));
  EXPECT_FALSE(fs::exists(data_ + "/DxfParts.Del"));
  EXPECT_FALSE(fs::exists(data_ + "/" + imports::kPartRetryFile)) << "the source keeps it, not a file";
  EXPECT_DOUBLE_EQ(length_of("LOCKED"), 5);
  // Saved: the pulled rows as a table, the drawing file as it was.
  size_t tables = 0, files = 0;
  // Both kinds of copy end in .PRT and are told apart by content: a copy equal to the drawing text
  // is the file, anything else must be the table of pulled rows. That table has 4 rows, 2 for P-1
  // and one each for LOCKED and P-2, so the locked row is saved too.
  for (const auto& f : fs::recursive_directory_iterator(tmp_.path() + "/tmp")) {
    if (f.path().extension() != ".PRT") continue;
    if (read(f.path().string()) == drawing_parts) {
      ++files;
    } else {
      ++tables;
      EXPECT_EQ(imports::testing::rows_of(f.path().string()).size(), 4u);
    }
  }
  EXPECT_EQ(tables, 1u);
  EXPECT_EQ(files, 1u);

  {
    frame::testing::Station station(data_ + "/", "SHOP9 # bob");
    frame::editoff(station.p, station.session, "PART", "LOCKED", "C");
  }
  // The first pass removed the drawing file, so its job now runs with none present.
  pass();  // the claimed row comes again with the next pull
  EXPECT_EQ(statuses(), (std::map<std::string, std::string>{{"P-1", "CC"}, {"LOCKED", "C"}, {"P-2", "C"}}));
  EXPECT_DOUBLE_EQ(length_of("LOCKED"), 9);
}

TEST_P(SqlParts, RowsArrivingWhileABatchIsAppliedWaitForTheNextPull) {
  // NEW belongs to the parts expected at the end, 21 in all, though its row is inserted only after
  // the first tick.
  std::set<std::string> batch{"NEW"};
  for (int i = 0; i < 20; ++i) {
    batch.insert("B-" + std::to_string(i));
    source_row("B-" + std::to_string(i), 10, 5, i);
  }
  parts->slice = std::chrono::milliseconds(0);  // a part a slice: the batch spans ticks
  link::vycomm& e = sql_engine();
  ASSERT_TRUE(e.sqlimpverified);
  e.cmdImport_click();
  bool held_back = false, claimed_early = false;
  // The limit ends the loop if the rows never settle; the checks after it then fail instead of the
  // test hanging.
  for (int tick = 0; tick < 40; ++tick) {
    e.tick();
    if (tick == 0) {
      ASSERT_TRUE(parts->running()) << "the batch is applied over several ticks";
      source_row("NEW", 12, 6, 1);
    } else if (parts->running()) {
      (statuses()["NEW"] == "N" ? held_back : claimed_early) = true;
    }
    // NEW is inserted on tick 0 before this reading, so the loop cannot end while that row is
    // still waiting.
    const auto st = statuses();
    if (std::all_of(st.begin(), st.end(), [](const auto& s) { return s.second == "C"; }) && !parts->running()) break;
    // Asked for only when no batch is running, so NEW is fetched by a pull of its own.
    if (!parts->running()) e.cmdImport_click();  // the next import pass
  }
  EXPECT_TRUE(held_back);
  EXPECT_FALSE(claimed_early);
  EXPECT_FALSE(parts->running());
  EXPECT_EQ(stored_parts(), batch);
  for (const auto& [part, status] : statuses()) EXPECT_EQ(status, "C") << part;
  // One completion for the twenty parts of the first batch and one for NEW; calls is not cleared
  // in this test.
  EXPECT_EQ(completions(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Sources, SqlParts, ::testing::Values(SqlServers::kSqlite, SqlServers::kPostgres), source_name);

}  // namespace
}  // namespace vy::sql
