/*
 * Runs exportupdate on history rows and checks where each row ends up: the standard buffer
 * ProdOut.buf, the extended buffer ExpProdOut.buf, the queue table exptfile, or several of these.
 * The engine's settings choose the targets, so a test sets them first, then makes a history row
 * and passes it on with a buffer handle, or 0 under SQL export. Other tests cover failures: a
 * number too wide, a buffer that cannot be opened and a queue id that cannot be synced. The last
 * test follows both buffers through move_export_files to their destinations.
 */
#include "production/exportupdate.h"

#include <cerrno>
#include <cstring>

#include "platform/expr/error.h"
#include "production/exportqueue.h"
#include "production/production_fixture.h"
#include "support/failingsync.h"

namespace vy::production::testing {
namespace {

// The order of the entries matters: the last test changes the order name through index 4. The
// address and chguser columns are there to show that the queue table does not take them over.
Values production() {
  return {{"type", Value::text("1")},         {"date", Value::date(Date::fromYmd(2026, 3, 10))},
          {"time", Value::text("08:15:30")},  {"machine", Value::number(205)},
          {"order", Value::text("ORD1")},     {"material", Value::text("MAT")},
          {"qty", Value::number(10)},         {"length", Value::number(120)},
          {"option", Value::text("R")},       {"address", Value::text("00012")},
          {"chguser", Value::text("someone")}, {"footage", Value::number(1200)}};
}

class Export : public ProductionTest {
 protected:
  link::vycomm& engine_with(const std::string& vycomm_keys) {
    ini("[VyComm]\r\n" + vycomm_keys);
    return make_engine();
  }
  std::string buffer(const char* name) { return fs::exists(data_ + "/" + name) ? read(data_ + "/" + name) : "<none>"; }
};

TEST_F(Export, WhichFileReceivesWhat) {
  struct Case {
    bool sql;
    const char *ext, *dual;
    int prodout_fields;  // 0: no file
    int expprodout_fields;
  };
  // With the extended format on, ProdOut.buf gets the 54-field line and the dual setting adds
  // nothing. With it off, ProdOut.buf gets the 33-field line, and the dual setting adds the
  // extended one in ExpProdOut.buf. SQL export writes neither, whatever the two settings are.
  for (const Case& c : {Case{false, "F", "F", 33, 0}, Case{false, "F", "T", 33, 54}, Case{false, "T", "F", 54, 0},
                        Case{false, "T", "T", 54, 0}, Case{true, "T", "T", 0, 0}, Case{true, "F", "F", 0, 0}}) {
    // Lines are appended, so a file left by the case before would add its commas to this count.
    fs::remove(data_ + "/ProdOut.buf");
    fs::remove(data_ + "/ExpProdOut.buf");
    link::vycomm& e = engine_with(std::string("OutputExpHistFormat=") + c.ext + "\r\nDualHistFormat=" + c.dual + "\r\n");
    e.cfg.sqlexport = c.sql;
    const int fd = c.sql ? 0 : prodout();
    ASSERT_TRUE(exportupdate(e, row_of(history_row(production())), fd));
    // Counts fields as commas plus one, which holds because the file has a single line and no text
    // in this row contains a comma: 32 commas are 33 fields.
    const auto count = [&](const char* name) {
      const std::string s = buffer(name);
      return s == "<none>" || s.empty() ? 0 : static_cast<int>(std::count(s.begin(), s.end(), ',')) + 1;
    };
    const std::string label = std::string(c.sql ? "sql " : "") + c.ext + c.dual;
    EXPECT_EQ(count("ProdOut.buf"), c.prodout_fields) << label;
    EXPECT_EQ(count("ExpProdOut.buf"), c.expprodout_fields) << label;
    if (c.sql) {
      EXPECT_FALSE(fs::exists(data_ + "/ProdOut.buf")) << "no buffer file is touched under SQL export";
      EXPECT_FALSE(fs::exists(data_ + "/ExpProdOut.buf"));
    }
  }
}

TEST_F(Export, SqlExportQueuesTheRowNewForEveryConsumer) {
  ini("[SQL Setup]\r\nExportProdOut=PRODTABLE\r\n");
  link::vycomm& e = make_engine();
  e.cfg.sqlexport = true;
  e.cfg.exportfile = "PRODTABLE";
  ASSERT_FALSE(fs::exists(data_ + "/exptfile.dbf"));
  ASSERT_TRUE(exportupdate(e, row_of(history_row(production())), 0));
  EXPECT_FALSE(fs::exists(data_ + "/ProdOut.buf"));
  session.close("exptfile");
  // The names ending in an underscore carry the row's date, time, order and option, and the three
  // status columns start as N.
  EXPECT_EQ(rows("exptfile", {"type", "order", "date_", "time_", "order_", "option_", "sqlstatus", "webstatus",
                              "qelstatus", "qty"}),
            std::vector<std::string>{"1|ORD1|03/10/2026|08:15:30|ORD1|R|N|N|N|10"});
  table::Session s;
  table::WorkArea& q = s.use(data_ + "/exptfile.dbf");
  EXPECT_LT(q.table().fieldIndex("address"), 0);
  EXPECT_LT(q.table().fieldIndex("chguser"), 0);
  for (const char* f : {"date_", "qelstatus", "qelrecno", "startlngth", "oth_adjst", "histdate"})
    EXPECT_GE(q.table().fieldIndex(f), 0) << f;
}

TEST_F(Export, NoQueueRowWhenBothTargetsAreNone) {
  link::vycomm& e = make_engine();
  e.cfg.sqlexport = true;
  e.cfg.exportfile = "NONE";
  e.cfg.webexportfile = "NONE";
  ASSERT_TRUE(exportupdate(e, row_of(history_row(production())), 0));
  EXPECT_FALSE(fs::exists(data_ + "/exptfile.dbf"));
}

TEST_F(Export, WebExportAloneQueuesBesideTheFileLines) {
  link::vycomm& e = make_engine();
  // Unlike sqlexport, websqlexport does not replace the buffer lines: the row gets its line in
  // ProdOut.buf and a queue row as well.
  e.cfg.websqlexport = true;
  e.cfg.exportfile = data_ + "/prod.txt";  // a path, not "NONE"
  ASSERT_TRUE(exportupdate(e, row_of(history_row(production())), prodout()));
  EXPECT_NE(buffer("ProdOut.buf").find("\"ORD1\""), std::string::npos);
  session.close("exptfile");
  EXPECT_EQ(rows("exptfile", {"order", "webstatus"}), std::vector<std::string>{"ORD1|N"});
}

TEST_F(Export, ATooWideNumberIsLoggedOnce) {
  link::vycomm& e = make_engine();
  session.use(data_ + "/proclog.dbf");
  Values v = production();
  v.emplace_back("code_type", Value::text("D"));
  // Three digits in two places give the two asterisks looked for below, and the log entry keeps
  // the real value.
  v.emplace_back("code_val", Value::number(123));  // a delay code is written STR 2
  ASSERT_TRUE(exportupdate(e, row_of(history_row(v)), prodout()));
  EXPECT_NE(buffer("ProdOut.buf").find(",**,"), std::string::npos);
  const auto logged = rows("proclog", {"message"});
  EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                          [](const std::string& r) { return r.find("code_val=123 STR 2") != std::string::npos; }),
            1);
}

TEST_F(Export, ALostLineIsReportedAndGivesFalse) {
  link::vycomm& e = engine_with("DualHistFormat=T\r\n");
  fs::create_directories(data_ + "/ExpProdOut.buf");  // a folder in its place: cannot be opened
  EXPECT_FALSE(exportupdate(e, row_of(history_row(production())), prodout()));
  EXPECT_EQ(link::testing::messages_listed(e), 1u);
  // The two lines are independent: failing to open the extended buffer makes the result false but
  // does not hold back the standard line.
  EXPECT_NE(buffer("ProdOut.buf").find("\"ORD1\""), std::string::npos) << "the standard line is still written";
}

// A line the buffer does not take has its cause in the activity log, beside message 10198.
TEST_F(Export, ALineNotWrittenHasItsCauseLogged) {
  link::vycomm& e = engine_with("DualHistFormat=T\r\n");
  session.use(data_ + "/proclog.dbf");
  fs::create_directories(data_ + "/ExpProdOut.buf");  // a folder in its place
  EXPECT_FALSE(exportupdate(e, row_of(history_row(production())), prodout()));
  const auto logged = rows("proclog", {"message"});
  EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const std::string& r) {
    return r.find("ExpProdOut.buf cannot be written: Is a directory") != std::string::npos;
  })) << ::testing::PrintToString(logged);
}

// A queue row whose id cannot reach the disk (its sync fails, as a network folder tells of a
// full disk or a quota) fails as a write of the table engine does, and no row goes without it.
TEST_F(Export, AQueueIdThatCannotReachTheDiskFailsAsATableWriteDoes) {
  ini("[SQL Setup]\r\nExportProdOut=PRODTABLE\r\n");
  link::vycomm& e = make_engine();
  e.cfg.sqlexport = true;
  e.cfg.exportfile = "PRODTABLE";
  // This first call succeeds and takes id 1, so the failures below meet a queue and an id file
  // that already exist.
  ASSERT_TRUE(exportupdate(e, row_of(history_row(production())), 0));  // the queue and its id made
  for (const auto& [error, code] : {std::pair{EDQUOT, int(err::kDiskFull)}, std::pair{EIO, int(err::kReadError)}}) {
    SCOPED_TRACE(std::strerror(error));
    // The history row is made before FailingSync begins, so that the failing sync can only meet
    // the export.
    table::WorkArea& row = history_row(production());
    test_support::FailingSync failing(error);
    try {
      exportupdate(e, row_of(row), 0);
      ADD_FAILURE() << "no error";
    } catch (const XbaseError& x) {
      EXPECT_EQ(x.code(), code) << x.what();
      EXPECT_NE(std::string(x.what()).find("exptfile.id: " + std::string(std::strerror(error))), std::string::npos)
          << x.what();
    }
  }
  session.close("exptfile");
  // Only the row of the first call is there; neither failed attempt added one.
  EXPECT_EQ(rows("exptfile", {"qelrecno"}), std::vector<std::string>{"1"});
}

TEST_F(Export, DualBuffersMoveOnlyWhenTheirDestinationsAreGone) {
  fs::create_directories(data_ + "/out");
  // Only the standard file's destination is named; the extended buffer goes to ExpProdOut.del in
  // the same folder.
  ini("[VyComm]\r\nDualHistFormat=T\r\n[Vy_Comm]\r\nOutPutProd=TRUE\r\nProdOutFile=" + data_ + "/out/prod.txt\r\n");
  link::vycomm& e = make_engine();
  ASSERT_TRUE(e.Load());
  e.Init();
  ASSERT_TRUE(exportupdate(e, row_of(history_row(production())), prodout()));
  e.move_export_files();
  const std::string first = read(data_ + "/out/prod.txt"), first_ext = read(data_ + "/out/ExpProdOut.del");
  // One line each: 32 commas for the 33 standard fields, 53 for the 54 extended ones.
  EXPECT_EQ(std::count(first.begin(), first.end(), ','), 32);
  EXPECT_EQ(std::count(first_ext.begin(), first_ext.end(), ','), 53);

  Values second = production();
  second[4].second = Value::text("ORD2");
  ASSERT_TRUE(exportupdate(e, row_of(history_row(second)), prodout()));
  e.move_export_files();
  EXPECT_EQ(read(data_ + "/out/prod.txt"), first) << "an uncollected export file is never replaced";
  EXPECT_EQ(read(data_ + "/out/ExpProdOut.del"), first_ext);
  EXPECT_NE(buffer("ProdOut.buf").find("ORD2"), std::string::npos) << "the buffer waits";

  // With both destinations gone, the next move delivers the waiting ORD2 lines, and ProdOut.buf no
  // longer exists afterwards.
  fs::remove(data_ + "/out/prod.txt");
  fs::remove(data_ + "/out/ExpProdOut.del");
  e.move_export_files();
  EXPECT_NE(read(data_ + "/out/prod.txt").find("ORD2"), std::string::npos);
  EXPECT_NE(read(data_ + "/out/ExpProdOut.del").find("ORD2"), std::string::npos);
  EXPECT_FALSE(fs::exists(data_ + "/ProdOut.buf"));
}

}  // namespace
}  // namespace vy::production::testing
