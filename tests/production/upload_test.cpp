// The record upload loop against a simulated record store: fetch by level, the parts of a
// record, the acknowledge, repeats, held list selections and the fetch limit.
#include <gtest/gtest.h>

#include <algorithm>

#include "production/upload_fixture.h"

namespace vy::production::testing {
namespace {

// Runs the upload against a scripted controller and checks what was stored, what was acknowledged
// and what is still waiting. A test starts the fixture, adds record texts to the store and calls
// upload(), which sets the waiting count and makes one pass for machine 1; the history table, the
// poll row and the store's command list then show the result. Settings and replacement processing
// have to be in place before start(), which builds the upload from them.
size_t count_of(const std::vector<std::string>& all, const std::string& what) {
  return static_cast<size_t>(std::count(all.begin(), all.end(), what));
}

TEST_F(UploadTest, RecordsAreStoredThenAcknowledgedAndTheStoreEmpties) {
  start();
  store->add(production("08:00:01", "A1"));
  store->add(production("08:00:02", "A2"));
  upload();
  const auto rows = history();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].order, "A1");
  EXPECT_EQ(rows[1].order, "A2");
  EXPECT_EQ(store->size(), 0u);
  EXPECT_EQ(poll_number("messleft"), 0);
  // The poll row keeps the record's text as it was added, without the count of records left that
  // the store puts in front.
  EXPECT_EQ(poll_text("last_prod"), production("08:00:02", "A2"));
  EXPECT_EQ(count_of(store->commands(), "A1"), 2u);  // from 3.04 the acknowledge is "A1"
}

TEST_F(UploadTest, BelowLevel304TheAcknowledgeIsSentWithoutWaiting) {
  start(3.03);
  store->add(production("08:00:01"));
  upload();
  const auto a = std::find(port->sent.begin(), port->sent.end(), "A");
  ASSERT_NE(a, port->sent.end());
  // The port's timeouts run parallel to its sent commands, so the position of "A" finds its own
  // timeout; 0 means no wait for a reply.
  EXPECT_EQ(port->timeouts[static_cast<size_t>(a - port->sent.begin())], 0);
  EXPECT_EQ(store->size(), 0u);
}

class InParts : public UploadTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(InParts, ARecordInPartsIsJoinedWithEveryMarkerRemoved) {
  const size_t parts = GetParam();
  start();
  store->split_parts(parts);
  store->add(production("08:00:01", "JOINED"));
  upload();
  const auto rows = history();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].order, "JOINED");
  EXPECT_EQ(rows[0].qty, 1);
  EXPECT_EQ(poll_text("last_prod"), production("08:00:01", "JOINED"));
  const auto sent = store->commands();
  // The record is 61 characters long before the store's additions: 40 a part needs one further
  // fetch (D1), 30 needs two (D1 and D2), and 0 leaves it whole.
  EXPECT_EQ(count_of(sent, "D1"), parts ? 1u : 0u);
  EXPECT_EQ(count_of(sent, "D2"), parts == 30 ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(OneTwoOrThree, InParts, ::testing::Values(0u, 40u, 30u));

TEST_F(UploadTest, ARepeatIsAcknowledgedNotStoredAgainAndCountsAsAFailure) {
  start();
  store->add(production("08:00:01"));
  upload();
  store->add(production("08:00:01"));  // the acknowledge was lost: the same record again
  upload();
  EXPECT_EQ(history().size(), 1u);
  EXPECT_EQ(store->size(), 0u);
  EXPECT_EQ(engine->aPoll[0].Err_Count, engine->aPoll[0].L_err_count + 1);
}

// With 60 records waiting, the first pass stops after 51 fetches and leaves 9, which the second
// pass stores.
TEST_F(UploadTest, AFetchAnsweredOnlyOnceTheLimitIs51FetchesAPass) {
  start();
  store->add_production(60);
  upload();
  EXPECT_EQ(up->fetches, 51);
  EXPECT_EQ(history().size(), 51u);
  EXPECT_EQ(store->size(), 9u);
  upload();
  EXPECT_EQ(history().size(), 60u);
}

TEST_F(UploadTest, AReplyWithoutADateTakesTheControllerOffLine) {
  start();
  // A record type with nothing after it, so there is no date to read.
  store->add("1");
  upload();
  EXPECT_GE(engine->aPoll[0].Err_Count, engine->Max_Err_Count);
  EXPECT_TRUE(history().empty());
  EXPECT_EQ(store->size(), 1u);  // not acknowledged
}

// A type 8 record whose id follows the time without a separator: ("08:00:01", 1) gives
// "803/10/2608:00:011$CN1$".
std::string selection(const std::string& time, int id) {
  return "803/10/26" + time + std::to_string(id) + "$CN" + std::to_string(id) + "$";
}

TEST_F(UploadTest, HeldListSelectionsWithTheNextRecordsKeyAreDropped) {
  start(3.02);
  store->add(selection("08:00:01", 1));
  store->add(selection("08:00:01", 2));
  // Same date and time as the two selections before it, so only this record gets a row.
  store->add(production("08:00:01"));
  upload();
  auto rows = history();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].type, "1");

  store->add(selection("08:00:02", 3));
  store->add(selection("08:00:02", 4));
  // One second later than the held selections, so they are kept: 1 row from before, 2 selections
  // and this record make 4.
  store->add(production("08:00:03"));
  upload();
  rows = history();
  ASSERT_EQ(rows.size(), 4u);  // the held ones first
  EXPECT_EQ(rows[1].type, "8");
  EXPECT_EQ(rows[2].type, "8");
  EXPECT_EQ(rows[3].type, "1");
}

TEST_F(UploadTest, AThirdHeldSelectionProcessesTheFirstTwoAndHeldOnesEndWithTheController) {
  start(3.02);
  // The third selection pushes out the first two; no record follows it, so it is stored when the
  // controller runs empty.
  for (int i = 1; i <= 3; ++i) store->add(selection("08:00:0" + std::to_string(i), i));
  upload();
  EXPECT_EQ(history().size(), 3u);
}

TEST_F(UploadTest, AMachineNotInPollReadsNothing) {
  start();
  store->add(production("08:00:01"));
  engine->updatevalue("Before");
  // Called directly because upload() asks for machine 1, the only one start() sets up. The
  // unchanged activity text shows that the pass ended before reporting anything.
  up->get_msgs(7);
  EXPECT_TRUE(port->sent.empty());
  EXPECT_EQ(engine->activity(), "Before");
}

TEST_F(UploadTest, AnErrorTableOf2000RowsIsTrimmedOnce) {
  start();
  {
    table::Session s;
    table::WorkArea& e = s.use(data_ + "/error.dbf");
    for (int i = 0; i < 2500; ++i) e.append({{"error", Value::text("X")}});
  }
  upload();
  table::Session s;
  table::WorkArea& e = s.use(data_ + "/error.dbf");
  int deleted = 0;
  // Deleting only marks a row, so the rows are visited by record number and the marks counted:
  // 1000 after one pass.
  for (uint32_t n = 1; n <= e.recordCount(); ++n) {
    e.go(n);
    deleted += e.isDeleted();
  }
  EXPECT_EQ(deleted, 1000);
}

// An export buffer that cannot be opened keeps the record in the controller.
TEST_F(UploadTest, AnExportBufferThatCannotBeOpenedKeepsTheRecord) {
  ini("[Vy_Comm]\r\nOutPutProd=TRUE\r\n");
  start();
  engine->track.Export = true;
  std::filesystem::create_directory(data_ + "/ProdOut.buf");  // a folder in its place
  store->add(production("08:00:01"));
  upload();
  // No row may exist at this point: the record stays in the controller and is fetched again, so a
  // row written now would be doubled by the second pass.
  EXPECT_TRUE(history().empty());
  EXPECT_EQ(store->size(), 1u);
  EXPECT_EQ(count_of(store->commands(), "A1"), 0u);
  EXPECT_TRUE(listed("ProdOut.buf"));
  std::filesystem::remove(data_ + "/ProdOut.buf");
  upload();
  EXPECT_EQ(history().size(), 1u);
  EXPECT_EQ(store->size(), 0u);
}

TEST_F(UploadTest, ControllerErrorRecords) {
  start(3.12, {{"version", Value::text("4.05")}, {"model", Value::text("ABC")}});
  store->add("E03/10/2608:00:01T$Axis fault$");
  store->add("E03/10/2608:00:02W$Low air$");
  upload();
  const auto rows = errors();
  ASSERT_EQ(rows.size(), 1u);
  // Only the T record makes a row, its text followed by the time stamp and the controller's level,
  // version and model. The W record makes none, yet it is acknowledged too, as the empty store
  // shows.
  EXPECT_EQ(rows[0], "Task Error|Axis fault     03/10/2026 08:00:01     3.12$4.05$ABC");
  EXPECT_EQ(store->size(), 0u);
  EXPECT_TRUE(history().empty());
}

}  // namespace
}  // namespace vy::production::testing

namespace vy::production::testing {
namespace {

// Processing that dies after the record's row is written, as a killed engine would.
struct DiesAfterTheRow : RecordProcessing {
  double processrecord(link::vycomm&, const std::string&, const std::string&, const std::string&) override {
    // Throwing here leaves the row in the history but the record unacknowledged, so the controller
    // offers it again.
    if (die) throw std::runtime_error("killed");
    return 0;
  }
  bool die = true;
};

TEST_F(UploadTest, ARecordStoredBeforeACrashIsNotStoredAgain) {
  // The test keeps its own pointer so that it can switch the failure off after the engine has
  // taken the processing.
  auto dies = std::make_shared<DiesAfterTheRow>();
  processing = dies;
  start();
  store->add(production("08:00:01", "ONCE"));
  EXPECT_THROW(upload(), std::runtime_error);
  EXPECT_EQ(history().size(), 1u);
  EXPECT_EQ(store->size(), 1u);  // never acknowledged
  session.closeAll();
  dies->die = false;
  up = std::make_unique<Production>(*engine, processing);  // the engine started again
  up->initshifttime();
  // The engine object outlives this restart, so its last record is read again from the poll row,
  // as a fresh start would have to.
  engine->aPoll[0].Last_Prod = poll_text("last_prod");
  upload();
  EXPECT_EQ(history().size(), 1u);
  EXPECT_EQ(store->size(), 0u);
  EXPECT_EQ(poll_text("last_prod"), production("08:00:01", "ONCE"));
  // A later record must still get its row, so recovery does not mistake new records for the stored
  // one.
  store->add(production("08:00:02", "NEXT"));
  upload();
  EXPECT_EQ(history().size(), 2u);
}

// Processing that dies once the record is journaled, before its row is written.
struct DiesBeforeTheRow : RecordProcessing {
  void owe(link::vycomm&, char, table::WorkArea&) override {
    if (die) throw std::runtime_error("killed");
  }
  bool die = true;
};

// Two stations share the shift file: rows the other one appends while this engine is down
// are not this record's, which is stored once it is fetched again.
TEST_F(UploadTest, ARecordKilledBeforeItsRowIsStoredThoughAnotherStationAppendedMeanwhile) {
  auto dies = std::make_shared<DiesBeforeTheRow>();
  processing = dies;
  start();
  store->add(production("08:00:01", "LATE"));
  EXPECT_THROW(upload(), std::runtime_error);
  EXPECT_TRUE(history().empty());
  session.closeAll();
  {
    table::Session other;
    // The file grows from 0 to 1 row while LATE is still unstored, so a changed row count cannot
    // prove that this record was written.
    other.use(frame::resolve(data_ + "/HISTORY/", "PRD202603101.DBF"))
        .append({{"type", Value::text("1")}, {"machine", Value::number(101)}, {"order", Value::text("OTHER")}});
  }
  dies->die = false;
  up = std::make_unique<Production>(*engine, processing);
  up->initshifttime();
  upload();
  const auto rows = history();
  ASSERT_EQ(rows.size(), 2u);
  // The other station's row comes first and LATE is appended after it.
  EXPECT_EQ(rows[1].order, "LATE");
  EXPECT_EQ(store->size(), 0u);
}

}  // namespace
}  // namespace vy::production::testing
