// The push of the export queue into real SQLite and PostgreSQL tables.
#include <thread>

#include "fixture.h"

namespace vy::sql {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class Export : public BothSources {
 protected:
  // The table takes only some of the queue's columns, and it carries qelrecno, by which a push
  // recognizes a row that has already arrived. The connection stays open for the whole test.
  void SetUp() override {
    BothSources::SetUp();
    if (IsSkipped()) return;
    c.emplace(connect(dsn()));
    exec(*c, {"CREATE TABLE prodout (type VARCHAR(1), reason VARCHAR(3), date_ DATE, time_ VARCHAR(8), "
              "machine INTEGER, order_ VARCHAR(20), material VARCHAR(20), length NUMERIC(9,3), proddate DATE, "
              "code_desc VARCHAR(30), sqlstatus VARCHAR(1), webstatus VARCHAR(1), qelrecno INTEGER, "
              "histdate TIMESTAMP)"});
  }

  // Appends a queue row; the status columns start "N".
  uint32_t queue(std::vector<std::pair<std::string, Value>> values) {
    // The queue is opened for this one append and closed on return, so a push finds the row in the
    // file. The record number returned is what status() and PushResult::stuck refer to.
    auto t = table::Table::open(path("exptfile.dbf"), {});
    values.emplace_back("SQLSTATUS", Value::text("N"));
    values.emplace_back("WEBSTATUS", Value::text("N"));
    // Ids count up from 1 within a test, and next_id_ afterwards holds the id of the row queued
    // last.
    values.emplace_back("QELRECNO", Value::number(++next_id_));
    std::vector<std::pair<int, Value>> v;
    for (const auto& [f, val] : values) v.emplace_back(t->fieldIndex(f), val);
    return t->append(v);
  }
  // Fills the date and time under both spellings, with and without the underscore. PRODDATE is
  // left empty, which the test of empty dates relies on.
  uint32_t row(double machine, const std::string& time = "10:00:00", const std::string& desc = "") {
    return queue({{"TYPE", Value::text("S")}, {"REASON", Value::text("END")},
                  {"DATE", Value::date(Date::fromYmd(2026, 3, 4))}, {"DATE_", Value::date(Date::fromYmd(2026, 3, 4))},
                  {"TIME", Value::text(time)}, {"TIME_", Value::text(time)}, {"MACHINE", Value::number(machine)},
                  {"ORDER_", Value::text("A-100")}, {"CODE_DESC", Value::text(desc)}});
  }

  // Opens the queue afresh at each call, so it reads the marks that the push has written to the
  // file.
  std::string status(uint32_t recno, const char* column = "SQLSTATUS") {
    auto t = table::Table::open(path("exptfile.dbf"), {});
    std::string rec;
    t->read(recno, rec);
    return t->value(rec, t->fieldIndex(column)).asText();
  }

  // The web flag selects WEBSTATUS instead of SQLSTATUS as the column that picks the rows and
  // receives the marks.
  PushResult push(bool web = false) { return methods.exportsql(*c, "prodout", path("exptfile.dbf"), web); }

  std::optional<Connection> c;
  int next_id_ = 0;
};

TEST_P(Export, RowsReachTheTableAndAreMarkedByTheRowSent) {
  // Two machines' shift-end rows with the same type, reason, date and time.
  const uint32_t a = row(1), b = row(2), d = row(3, "11:00:00");
  const PushResult r = push();
  EXPECT_EQ(r.sent, 3);
  EXPECT_EQ(status(a), "C");
  EXPECT_EQ(status(b), "C");
  EXPECT_EQ(status(d), "C");
  EXPECT_EQ(status(a, "WEBSTATUS"), "N");
  const Rows got = query(*c, "SELECT machine, time_, order_, sqlstatus, webstatus FROM prodout ORDER BY machine");
  ASSERT_EQ(got.rows.size(), 3u);
  // Rows 1 and 2 differ only in machine and id. Had the push marked or matched them by type,
  // reason, date and time, one of them could be lost.
  for (int m = 0; m < 3; ++m) EXPECT_EQ(got.rows[m][0], std::to_string(m + 1));
  EXPECT_EQ(got.rows[2][1], "11:00:00");
  EXPECT_EQ(got.rows[0][2], "A-100");
  // Both status columns arrive "N", whichever target.
  EXPECT_EQ(got.rows[0][3], "N");
  EXPECT_EQ(got.rows[0][4], "N");
  // A second push finds nothing to send.
  EXPECT_EQ(push().pending, 0);
  EXPECT_EQ(query(*c, "SELECT COUNT(*) FROM prodout").rows[0][0], "3");
}

TEST_P(Export, WebPushUsesItsOwnStatus) {
  const uint32_t a = row(1);
  EXPECT_EQ(push(true).sent, 1);
  EXPECT_EQ(status(a, "WEBSTATUS"), "C");
  EXPECT_EQ(status(a, "SQLSTATUS"), "N");
}

TEST_P(Export, EmptyDatesArriveAsNullAndTextKeepsItsSlashRule) {
  // A space after a slash is dropped, and one before it only when another follows: "A / B" becomes
  // "A/B", "B/ C" becomes "B/C", and "C /D" stays as it is.
  row(1, "10:00:00", "A / B/ C /D");
  push();
  const Rows got = query(*c, "SELECT date_, proddate, code_desc, histdate FROM prodout");
  ASSERT_EQ(got.rows.size(), 1u);
  // Only the first ten characters are compared, so a time that a source may add to the date does
  // not matter. The "NULL" makes a missing value readable in a failure.
  EXPECT_EQ(got.rows[0][0].value_or("NULL").substr(0, 10), "2026-03-04");
  EXPECT_FALSE(got.rows[0][1].has_value());
  EXPECT_EQ(got.rows[0][2], "A/B/C /D");
  EXPECT_FALSE(got.rows[0][3].has_value());
}

TEST_P(Export, RejectedRowStopsThePushAndIsShownOnce) {
  // PostgreSQL refuses the row through a constraint and SQLite through a trigger. Both act only on
  // code_desc 'BAD', and both can be removed again later in the test.
  exec(*c, {pg() ? "ALTER TABLE prodout ADD CONSTRAINT no_bad CHECK (code_desc <> 'BAD')"
                 : "CREATE TRIGGER no_bad BEFORE INSERT ON prodout WHEN NEW.code_desc = 'BAD' "
                   "BEGIN SELECT RAISE(ABORT, 'bad row'); END"});
  const uint32_t a = row(1), bad = row(2, "10:00:00", "BAD"), after = row(3);
  PushResult r = push();
  EXPECT_EQ(r.sent, 1);
  // stuck is the record number of the refused row in the queue, not its id or its place in the
  // push.
  EXPECT_EQ(r.stuck, bad);
  EXPECT_EQ(status(a), "C");
  EXPECT_EQ(status(bad), "P");
  // This row was marked P with the others before the sending and was never tried after the
  // refusal. P does not mean lost: the next push takes such rows up again.
  EXPECT_EQ(status(after), "P");
  EXPECT_THAT(host.numbers(), ElementsAre(15221, 15220));
  const std::string log = error_txt();
  EXPECT_THAT(log, HasSubstr("This Error Occurred on 03/04/2026 at 13:05:07\r\n"
                             "The insert of export record was not successful\r\ntbresult = -1\r\nSQL error = \r\n"));
  EXPECT_THAT(log, HasSubstr("SQL table setup for \"prodout\"                      Corvane Data\r\n"));
  EXPECT_THAT(log, HasSubstr("\r\ncode_desc      "));
  EXPECT_THAT(log, HasSubstr("C BAD\r\n"));
  // The row that failed is written out value by value, with NULL for the empty dates and its id 2
  // at the end.
  EXPECT_THAT(log, HasSubstr("Field value string = 'S','END',2,NULL,'BAD','',0,NULL,'03/04/2026','10:00:00','A-100','N','N',2\r\n"));
  EXPECT_THAT(log, HasSubstr("\r\n--------------------\r\n\r\n"));

  // Stuck again: no second block nor warning while it is the same row.
  host.warnings.clear();
  // The same row is refused again. The push still reports it as stuck, but the log and the
  // warnings stay as they were, so a lasting fault does not fill them at each push.
  r = push();
  EXPECT_EQ(r.stuck, bad);
  EXPECT_TRUE(host.warnings.empty());
  EXPECT_EQ(error_txt(), log);

  // Once the server takes it, the held rows go in order.
  exec(*c, {pg() ? "ALTER TABLE prodout DROP CONSTRAINT no_bad" : "DROP TRIGGER no_bad"});
  r = push();
  // The two are the refused row and the one held behind it; the first row was marked C and is not
  // sent again.
  EXPECT_EQ(r.sent, 2);
  EXPECT_EQ(status(after), "C");
}

TEST_P(Export, ARowRefusedInsideABatchStopsThePushAtThatRow) {
  exec(*c, {pg() ? "ALTER TABLE prodout ADD CONSTRAINT no_bad CHECK (code_desc <> 'BAD')"
                 : "CREATE TRIGGER no_bad BEFORE INSERT ON prodout WHEN NEW.code_desc = 'BAD' "
                   "BEGIN SELECT RAISE(ABORT, 'bad row'); END"});
  constexpr int kRows = 450, kBad = 317;  // the bad row inside the second batch
  std::vector<uint32_t> recnos;
  // The machine numbers repeat every 90 rows, so many rows are alike except for their id.
  for (int i = 1; i <= kRows; ++i) recnos.push_back(row(i % 90, "10:00:00", i == kBad ? "BAD" : ""));
  PushResult r = push();
  EXPECT_EQ(r.sent, kBad - 1);
  // The list counts from 0, so row 317 is at index 316 and its predecessor, the last one sent, at
  // index 315.
  EXPECT_EQ(r.stuck, recnos[kBad - 1]);
  EXPECT_EQ(status(recnos[kBad - 2]), "C");
  EXPECT_EQ(status(recnos[kBad - 1]), "P");
  EXPECT_EQ(status(recnos[kRows - 1]), "P");
  EXPECT_THAT(host.numbers(), ElementsAre(15221, 15220));
  // Count, distinct count and highest id are all 316. With ids counted from 1, this means exactly
  // rows 1 to 316 arrived: none missing, none twice and none from behind the bad row in its batch.
  EXPECT_EQ(query(*c, "SELECT COUNT(*), COUNT(DISTINCT qelrecno), MAX(qelrecno) FROM prodout").rows[0],
            (std::vector<std::optional<std::string>>{std::to_string(kBad - 1), std::to_string(kBad - 1),
                                                     std::to_string(kBad - 1)}));

  exec(*c, {pg() ? "ALTER TABLE prodout DROP CONSTRAINT no_bad" : "DROP TRIGGER no_bad"});
  r = push();
  // Rows 317 to 450 are left, which makes 134.
  EXPECT_EQ(r.sent, kRows - kBad + 1);
  EXPECT_EQ(status(recnos[kRows - 1]), "C");
  EXPECT_EQ(query(*c, "SELECT COUNT(*), COUNT(DISTINCT qelrecno) FROM prodout").rows[0],
            (std::vector<std::optional<std::string>>{std::to_string(kRows), std::to_string(kRows)}));
}

TEST_P(Export, ProgressInStepsOfTen) {
  // With ten rows each one adds ten percent, so every step from 10% to 100% is reported once.
  for (int i = 0; i < 10; ++i) row(i);
  host.activities.clear();
  push();
  std::vector<std::string> want;
  for (int p = 10; p <= 100; p += 10) want.push_back("Inserting records into prodout table.  " + std::to_string(p) + "%");
  EXPECT_EQ(host.activities, want);
}

TEST_P(Export, ColumnsInCommonOnly) {
  // The quoted names are SQL keywords. The queue row fills DATE too, yet the push does not take
  // this table's date column as a reason to send: it does not run, gives no warning and leaves the
  // row at N.
  exec(*c, {"CREATE TABLE unrelated (foo INTEGER, \"date\" VARCHAR(10), \"order\" VARCHAR(10))"});
  const uint32_t a = row(1);
  const PushResult r = methods.exportsql(*c, "unrelated", path("exptfile.dbf"), false);
  EXPECT_FALSE(r.ran);
  EXPECT_EQ(status(a), "N");
  EXPECT_TRUE(host.warnings.empty());
}

TEST_P(Export, ResendAfterALostReplyIsHarmless) {
  const uint32_t a = row(1);
  push();
  // The row went in but its mark was lost (a reply that never came back).
  {
    auto t = table::Table::open(path("exptfile.dbf"), {});
    // Setting the mark back to P while the row stays on the server gives the state after an insert
    // whose reply was lost.
    t->replace(a, {{t->fieldIndex("SQLSTATUS"), Value::text("P")}});
  }
  const PushResult r = push();
  EXPECT_EQ(r.sent, 0);
  // The push finds the id on the server, counts the row as skipped and marks it C without
  // inserting it again.
  EXPECT_EQ(r.skipped, 1);
  EXPECT_EQ(status(a), "C");
  EXPECT_EQ(query(*c, "SELECT COUNT(*) FROM prodout").rows[0][0], "1");
}

TEST_P(Export, EveryQueueColumnArrivesWithItsValue) {
  exec(*c, {"CREATE TABLE shiftout (type VARCHAR(1), date_ DATE, proddate DATE, shift VARCHAR(1), machine INTEGER, "
            "qelrecno INTEGER)"});
  // The production date is one day before the date, so a value that landed in the wrong column
  // would show.
  queue({{"TYPE", Value::text("S")}, {"DATE_", Value::date(Date::fromYmd(2026, 3, 4))},
         {"PRODDATE", Value::date(Date::fromYmd(2026, 3, 3))}, {"SHIFT", Value::text("3")},
         {"MACHINE", Value::number(7)}});
  EXPECT_EQ(methods.exportsql(*c, "shiftout", path("exptfile.dbf"), false).sent, 1);
  const Rows got = query(*c, "SELECT proddate, shift, machine, qelrecno FROM shiftout");
  ASSERT_EQ(got.rows.size(), 1u);
  EXPECT_EQ(got.rows[0][0].value_or("NULL").substr(0, 10), "2026-03-03");
  EXPECT_EQ(got.rows[0][1], "3");
  EXPECT_EQ(got.rows[0][2], "7");
  EXPECT_EQ(got.rows[0][3], std::to_string(next_id_));
}

TEST_P(Export, ARowWithoutAnIdIsSentAgainNotTakenForSent) {
  const uint32_t a = row(1), b = row(2);
  {
    auto t = table::Table::open(path("exptfile.dbf"), {});
    // An id of 0 means the row has none. Both rows share it, so it cannot tell which of them is
    // already on the server.
    for (uint32_t r : {a, b}) t->replace(r, {{t->fieldIndex("QELRECNO"), Value::number(0)}});
  }
  push();
  {
    auto t = table::Table::open(path("exptfile.dbf"), {});
    t->replace(b, {{t->fieldIndex("SQLSTATUS"), Value::text("P")}});
  }
  // Row a's id 0 is on the server; row b is not, and it goes.
  exec(*c, {"DELETE FROM prodout WHERE machine = 2"});
  // If 0 were looked up like a real id, row a's 0 on the server would make row b count as sent and
  // it would be skipped for good.
  EXPECT_EQ(push().sent, 1);
  EXPECT_EQ(query(*c, "SELECT COUNT(*) FROM prodout WHERE machine = 2").rows[0][0], "1");
}

TEST_P(Export, NamesThatCouldChangeTheStatementAreRefused) {
  row(1);
  // The name is refused before it becomes part of a statement. The count afterwards shows that
  // prodout still exists and is still empty.
  const PushResult r = methods.exportsql(*c, "prodout; DROP TABLE prodout", path("exptfile.dbf"), false);
  EXPECT_FALSE(r.ran);
  EXPECT_EQ(query(*c, "SELECT COUNT(*) FROM prodout").rows[0][0], "0");
}

TEST_P(Export, NoQueueYetSendsNothing) {
  // A missing queue file is a normal state before the first export, so the push reports that it
  // did not run and raises no warning.
  std::filesystem::remove(path("exptfile.dbf"));
  const PushResult r = push();
  EXPECT_FALSE(r.ran);
  EXPECT_TRUE(host.warnings.empty());
}

INSTANTIATE_TEST_SUITE_P(Sources, Export,
                         ::testing::Values(test_support::SqlServers::kSqlite, test_support::SqlServers::kPostgres),
                         source_name);

// Store and forward against the real server.
class StoreAndForward : public PostgresTest {
 protected:
  // The rows are appended through one open table with the field indexes looked up once, since
  // opening it for each of 10000 rows would be slow. Ids run from 1 to kRows.
  void SetUp() override {
    PostgresTest::SetUp();
    if (IsSkipped()) return;
    Servers::get().psql("CREATE TABLE prodout (type VARCHAR(1), reason VARCHAR(3), date_ DATE, machine INTEGER, "
                        "qelrecno INTEGER, sqlstatus VARCHAR(1));");
    auto t = table::Table::open(path("exptfile.dbf"), {});
    const int type = t->fieldIndex("TYPE"), machine = t->fieldIndex("MACHINE"), id = t->fieldIndex("QELRECNO"),
              st = t->fieldIndex("SQLSTATUS"), date = t->fieldIndex("DATE_");
    for (int i = 1; i <= kRows; ++i)
      t->append({{type, Value::text("P")}, {machine, Value::number(i % 90 + 1)}, {id, Value::number(i)},
                 {st, Value::text("N")}, {date, Value::date(Date::fromYmd(2026, 3, 4))}});
  }
  // Checks both ends: the server must hold kRows rows with as many different ids, and each queue
  // row must be marked C. A row sent twice raises the first count, and a lost one lowers it.
  void expect_every_row_once() {
    EXPECT_EQ(Servers::get().psql("SELECT COUNT(*), COUNT(DISTINCT qelrecno) FROM prodout;"),
              std::to_string(kRows) + "|" + std::to_string(kRows) + "\n");
    auto t = table::Table::open(path("exptfile.dbf"), {});
    std::string rec;
    int sent = 0;
    // Record numbers start at 1 and read returns false past the last one, which ends the loop.
    // Each comparison adds 0 or 1.
    for (uint32_t r = 1; t->read(r, rec); ++r) sent += t->value(rec, t->fieldIndex("SQLSTATUS")).asText() == "C";
    EXPECT_EQ(sent, kRows);
  }
  static constexpr int kRows = 10000;
};

TEST_F(StoreAndForward, ServerStoppedInTheMiddleOfAPush) {
  auto c = connect(Servers::kPostgres);
  int rows = 0;
  methods.process_events = [&] {
    // The equality lets the server be stopped once, at the 5000th call of the callback, while the
    // push is under way.
    if (++rows == kRows / 2) Servers::get().stop_postgres();
  };
  const PushResult first = methods.exportsql(c, "prodout", path("exptfile.dbf"), false);
  EXPECT_GT(first.stuck, 0u);
  EXPECT_LT(first.sent, kRows);
  methods.process_events = nullptr;
  Servers::get().start_postgres();
  // The first connection was lost with the server, so the second push needs a new one.
  auto again = connect(Servers::kPostgres);
  const PushResult second = methods.exportsql(again, "prodout", path("exptfile.dbf"), false);
  // Skipped rows are those that had reached the server although the first push could not count
  // them as sent. Together with both sent counts they must cover the queue exactly.
  EXPECT_EQ(first.sent + second.sent + second.skipped, kRows);
  expect_every_row_once();
}

TEST_F(StoreAndForward, TwoEnginesPushingAtOnceSendNoRowTwice) {
  std::vector<PushResult> results(2);
  std::vector<std::thread> engines;
  for (int e = 0; e < 2; ++e)
    engines.emplace_back([&, e] {
      // Each thread has its own host, methods and connection, so the two meet only in the queue
      // file and the server's table, as two separate engines would.
      TestHost own(dir.path() + "/");
      SqlMethods m(own);
      auto conn = Connection::connect(Servers::kPostgres, Servers::kPgUser, "");
      // Each engine pushes until its view of the queue has nothing pending.
      for (int pass = 0; pass < 20; ++pass) {
        const PushResult r = m.exportsql(std::get<Connection>(conn), "prodout", path("exptfile.dbf"), false);
        // Each thread writes only its own element, and the totals are read after the join, so no
        // lock is needed.
        results[e].sent += r.sent;
        // The ran flag is asked as well, so that a push that did not run is not taken for an empty
        // queue. Otherwise the thread waits 50 ms and tries again, up to 20 passes.
        if (r.ran && r.pending == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
  for (auto& t : engines) t.join();
  // A row sent by both engines would be counted twice and push this sum above kRows.
  EXPECT_EQ(results[0].sent + results[1].sent, kRows);
  expect_every_row_once();
}

}  // namespace
}  // namespace vy::sql
