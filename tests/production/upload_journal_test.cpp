// The upload's crash journal for every record kind that stores a row: a record fetched again
// after a stop, with more records made meanwhile, is stored once; a record whose journal cannot
// be written stays in the controller; an error record stopped anywhere around its row or message
// is stored once.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "production/upload_fixture.h"

namespace vy::production::testing {
namespace {

// A record kind and where its rows are counted.
struct Kind {
  const char* name;
  std::string record;
  std::string table, field, holds;  // the data folder's table, a field of its rows and what it holds
};

// A record of each kind at 08:00:01 of 10 March 2026, and how its row is found.
const std::vector<Kind>& kinds() {
  static const std::vector<Kind> all{
      {"production", "103/10/2608:00:01" "00100ONCE$MAT1$PC1$1$1$120$7$NC1$120$0$M$$", "HISTORY/PRD202603101.DBF",
       "order", "ONCE"},
      {"coil change", "203/10/2608:00:01COIL7$ORD1$MAT1$PC1$100$x$L", "HISTORY/PRD202603101.DBF", "invcoil", "COIL7"},
      {"query pick", "803/10/2608:00:0110$QN$", "HISTORY/PRD202603101.DBF", "type", "8"},
      {"SPC sample", "903/10/2608:00:01AD001X72.5$1$1$S$1$1$", "HISTORY/SPC202603101.DBF", "address", "AD001"},
      {"task error", "E03/10/2608:00:01T$Axis fault$", "error.dbf", "desc", "Axis fault"},
      {"error message", "E03/10/2608:00:01E$Axis fault$", "mesglog.dbf", "message", "Axis fault"},
  };
  return all;
}

class UploadJournal : public UploadTest {
 protected:
  void start_kinds() {
    start();
    engine->track.TrackSPC = true;
    session.use(data_ + "/mesglog.dbf", {.alias = "mesglog"});
  }
  // The rows of `k`'s table that hold its record.
  int stored(const Kind& k) {
    table::Session s;
    try {
      table::WorkArea& t = s.use(frame::resolve(data_ + "/", k.table), {.readOnly = true});
      int n = 0;
      for (t.goTop(); !t.eof(); t.skip()) n += t.field(k.field).asText().find(k.holds) != std::string::npos;
      return n;
    } catch (const std::exception&) {
      return 0;
    }
  }
  // The engine started again after a stop: its tables closed, the controller's last record as
  // the poll row kept it.
  void restart() {
    session.closeAll();
    up = std::make_unique<Production>(*engine, processing);
    up->initshifttime();
    engine->aPoll[0].Last_Prod = poll_text("last_prod");
    engine->track.TrackSPC = true;
    session.use(data_ + "/mesglog.dbf", {.alias = "mesglog"});
  }
  // The acknowledges the controller was sent.
  long acknowledges() const {
    const std::vector<std::string> sent = store->commands();
    return std::count(sent.begin(), sent.end(), "A1");
  }
  // The controller's last record, in its poll row and in the engine's hand.
  void set_last(const std::string& last) {
    {
      table::Session s;
      table::WorkArea& a = s.use(data_ + "/poll.dbf");
      a.setOrder("machine");
      a.seek(Value::number(1));
      a.replace("last_prod", Value::text(last));
    }
    engine->aPoll[0].Last_Prod = last;
  }
};

// The stop came after the record's row, before the poll row took it as the last record (its
// processing writes more after the row); the line made another record meanwhile, so the
// controller's count of records left is higher when the record is fetched again.
TEST_F(UploadJournal, ARecordStoredBeforeAStopIsKnownByItsOwnTextThoughMoreWereMadeMeanwhile) {
  start_kinds();
  int n = 0;
  for (const Kind& k : kinds()) {
    SCOPED_TRACE(k.name);
    const std::string before = poll_text("last_prod");
    store->add(k.record);
    upload();
    ASSERT_EQ(stored(k), 1);
    ASSERT_EQ(store->size(), 0u);
    set_last(before);
    store->add(k.record);  // never acknowledged
    ++n;
    const std::string next = production("09:00:0" + std::to_string(n), "NEXT" + std::to_string(n));
    store->add(next);
    restart();
    upload();
    EXPECT_EQ(stored(k), 1);
    EXPECT_EQ(store->size(), 0u);
    EXPECT_EQ(poll_text("last_prod"), next);
  }
}

// An acknowledge lost on the wire: the controller answers the record again, with a higher
// count, to an engine that runs on; the repeat is taken as such.
TEST_F(UploadJournal, ARecordWhoseAcknowledgeWasLostIsNotStoredAgain) {
  start_kinds();
  for (const Kind& k : kinds()) {
    SCOPED_TRACE(k.name);
    store->add(k.record);
    upload();
    store->add(k.record);
    store->add(production("09:00:00", "AFTER"));
    upload();
    EXPECT_EQ(stored(k), 1);
    EXPECT_EQ(store->size(), 0u);
    store->add(production("09:00:01", "CLEAR"));  // the next kind's record is no repeat
    upload();
  }
}

// A journal that cannot be written (a folder in its place): nothing is stored or acknowledged;
// once it can, the record is stored once.
TEST_F(UploadJournal, ARecordWhoseJournalCannotBeWrittenStaysInTheController) {
  start_kinds();
  const std::string journal = data_ + "/HISTORY/PEND001.TXT";
  for (const Kind& k : kinds()) {
    SCOPED_TRACE(k.name);
    std::filesystem::remove(journal);
    std::filesystem::create_directories(journal);
    store->add(k.record);
    const long acknowledged = acknowledges();
    upload();
    EXPECT_EQ(stored(k), 0);
    EXPECT_EQ(store->size(), 1u);
    EXPECT_EQ(acknowledges(), acknowledged);
    std::filesystem::remove(journal);
    upload();
    EXPECT_EQ(stored(k), 1);
    EXPECT_EQ(store->size(), 0u);
  }
  EXPECT_TRUE(listed("upload journal"));
}

// An error record stopped by a failed write, at its row or message or at the controller's last
// record after it, is neither lost nor doubled when it is fetched again.
TEST_F(UploadJournal, AnErrorRecordStoppedAroundItsRowIsStoredOnce) {
  start_kinds();
  const std::vector<Kind> errors{kinds()[4], kinds()[5]};
  int n = 0;
  for (const Kind& k : errors) {
    int made = 0;
    for (const char* stopped : {"row", "last record"}) {
      SCOPED_TRACE(std::string(k.name) + ", stopped at the " + stopped);
      ++n;
      const std::string record = k.record.substr(0, 9) + "08:00:0" + std::to_string(n) + k.record.substr(17);
      store->add(record);
      // The table written at that point, open in the engine but not writable.
      const std::string table = stopped == std::string("row") ? k.table.substr(0, k.table.find('.')) : "poll";
      if (session.isUsed(table)) session.close(table);
      session.use(data_ + "/" + table + ".dbf", {.alias = table, .readOnly = true});
      EXPECT_ANY_THROW(upload());
      EXPECT_EQ(store->size(), 1u);
      restart();
      // The line's next record, in the same second: an earlier stamp than the last is a bad date.
      store->add(production("08:00:0" + std::to_string(n), "NEXT" + std::to_string(n)));
      upload();
      EXPECT_EQ(stored(k), ++made) << "each record of the kind once";
      EXPECT_EQ(store->size(), 0u);
    }
  }
}

}  // namespace
}  // namespace vy::production::testing
