// Production records from a simulated controller's store through the upload, the history row,
// matching, bookings, the export and the general history.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "production/processor.h"
#include "production/upload_fixture.h"
#include "support/otherprocess.h"

namespace vy::production::testing {
namespace {

namespace fs = std::filesystem;

// Runs whole uploads against a simulated controller. A test chooses its processor, starts the
// engine at a controller level, puts raw records into the store and calls upload(), then reads
// back the tables and the export buffer the engine wrote. Several tests upload more than once, so
// later expectations include what the earlier records left behind.
class EndToEnd : public UploadTest {
 protected:
  // The order as its download leaves it: in the controller, its items at their addresses.
  void downloaded_order() {
    row("machine", {{"machine", Value::number(1)}, {"pcode", Value::text("PC1")}});
    // The 20 ft of the order are its two items of one 120 inch piece, 10 ft apiece, so the second
    // piece is the one that finishes it.
    row("schedule", {{"ordid", Value::number(7)},          {"order", Value::text("ORD1")},
                     {"material", Value::text("MAT1")},    {"pcode", Value::text("PC1")},
                     {"machine", Value::number(1)},        {"status", Value::text("MACHINE")},
                     {"incontrlr", Value::logical(true)},  {"completed", Value::logical(true)},
                     {"footage", Value::number(20)}});
    // The loop gives items 71 and 72 at addresses 00100 and 00101. The field completed set here is
    // not the field complete that the tests read: item 72 still shows complete as .F. after the
    // first piece.
    for (int i = 0; i < 2; ++i)
      row("items", {{"ordid", Value::number(7)},
                    {"itmid", Value::number(71 + i)},
                    {"item_id", Value::text("P" + std::to_string(i + 1))},
                    {"bundle", Value::number(1)},
                    {"qty", Value::number(1)},
                    {"length", Value::number(120)},
                    {"pattern", Value::number(7)},
                    {"option", Value::text("N")},
                    {"address", Value::text(i == 0 ? "00100" : "00101")},
                    {"completed", Value::logical(true)}});
  }
  // Points a raw record at another item by overwriting the first "00100" in it. The new address
  // must have five characters too, or the text behind it shifts. A record without "00100" makes
  // replace throw std::out_of_range, as find then returns npos.
  static std::string at_address(std::string record, const std::string& address) {
    return record.replace(record.find("00100"), 5, address);
  }
  // Reads a table through a session of its own and gives one string for each record, the trimmed
  // values joined by bars. An empty value leaves nothing between its bars, as in "|3330|0". No
  // order is selected, so tests can take back() as the row appended last.
  std::vector<std::string> table_rows(const std::string& name, const std::vector<std::string>& fields) {
    std::vector<std::string> out;
    table::Session s;
    table::WorkArea& a = s.use(data_ + "/" + name);
    for (a.goTop(); !a.eof(); a.skip()) {
      std::string r;
      for (size_t i = 0; i < fields.size(); ++i) r += (i ? "|" : "") + text::trim(expr::valueText(a.field(fields[i])));
      out.push_back(r);
    }
    return out;
  }
};

TEST_F(EndToEnd, ARecordBooksItsDownloadedItemAndTheLastCompletesTheOrder) {
  processing = std::make_shared<RecordProcessor>();
  start(3.0, {{"shift", Value::text("1")}, {"shft_date", Value::date(Date::fromYmd(2026, 3, 10))}});
  engine->track.Export = engine->track.returnorders = true;
  downloaded_order();
  // The record already has address 00100, so it books item 71: 120 inches, or 10 ft, half of the
  // order. The rate expected below is 10 ft over 60 minutes, 0.1667, stored as 0.17.
  store->add(at_address(production("07:30:00", "ORD1", 1, "M", 120), "00100"));
  upload();
  EXPECT_EQ(table_rows("items", {"itmid", "qdone", "complete"}), (std::vector<std::string>{"71|1|.T.", "72|0|.F."}));
  EXPECT_EQ(table_rows("schedule", {"status", "foots_used"}), std::vector<std::string>{"MACHINE|10"});
  EXPECT_EQ(table_rows("poll", {"shftft", "av_rate"}), std::vector<std::string>{"10|0.17"})
      << "10 ft in the hour since the status shift began at 07:00";

  // The second piece goes to item 72 and brings the order to 20 ft. With both items complete the
  // order turns from MACHINE to DONE and gets the record's date as its completion date.
  store->add(at_address(production("07:45:00", "ORD1", 1, "M", 120), "00101"));
  upload();
  EXPECT_EQ(table_rows("items", {"itmid", "qdone", "complete"}), (std::vector<std::string>{"71|1|.T.", "72|1|.T."}));
  EXPECT_EQ(table_rows("schedule", {"status", "comp_date", "foots_used"}),
            std::vector<std::string>{"DONE|03/10/2026|20"});
  EXPECT_EQ(table_rows("poll", {"shftft", "av_rate"}), std::vector<std::string>{"20|0.33"});
  EXPECT_EQ(table_rows("HISTORY/GEN202603100.DBF", {"type", "reason", "date", "time", "machine", "order", "good"}),
            (std::vector<std::string>{"G|S|03/10/2026|07:30:00|1|ORD1|10", "G|D|03/10/2026|07:45:00|1|ORD1|20"}))
      << "the start and the end of the order in today's general history";
  // Both kinds of row share the buffer: two production records and the order's start and end make
  // four lines. The end line carries the record's own time, 07:45:00, and the 20 ft total.
  const std::string out = read(data_ + "/ProdOut.buf");
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 4) << out;
  EXPECT_NE(out.find("\"G\",\"03/10/2026\",1,\"07:45:00\",\"ORD1\",,,,,,,20.000,\"D\""), std::string::npos) << out;
  EXPECT_EQ(table_rows("error", {"error"}), std::vector<std::string>{});
}

// Lengths like 10.1 are not exact in binary: pieces whose footage equals their total are no
// scrap, in the history row and in its export line (the scrap code after the material).
TEST_F(EndToEnd, FootageEqualToTheTotalLengthIsNeverScrap) {
  processing = std::make_shared<RecordProcessor>();
  start(3.29, {{"shift", Value::text("1")}, {"shft_date", Value::date(Date::fromYmd(2026, 3, 10))}});
  engine->track.Export = true;
  // One record of qty pieces of the given length. The footage is passed as text, so the reported
  // figure reaches the upload exactly as written here, while the total has to be calculated from
  // length and quantity.
  struct Case {
    double length;
    int qty;
    std::string footage;
    std::string row;  // code_type|code_desc|totlength|good|scrap
  };
  // Scrap is the footage less the total length. In the first six cases both are equal in decimal,
  // though 3 x 10.1 in binary gives 30.299999999999997. The last three differ for real: 31.3 -
  // 30.3 = 1, 0.71 - 0.7 = 0.01 and 233 - 233.1 = -0.1, so a shortfall gets the scrap code as
  // well.
  const Case cases[] = {
      {10.1, 3, "30.3", "||30.3|30.3|0"},
      {10.1, 7, "70.7", "||70.7|70.7|0"},
      {0.1, 3, "0.3", "||0.3|0.3|0"},
      {0.1, 7, "0.7", "||0.7|0.7|0"},
      {33.3, 3, "99.9", "||99.9|99.9|0"},
      {33.3, 7, "233.1", "||233.1|233.1|0"},
      {10.1, 3, "31.3", "S|MANUAL SHEAR DEFAULT|30.3|30.3|1"},
      {0.1, 7, "0.71", "S|MANUAL SHEAR DEFAULT|0.7|0.7|0.01"},
      {33.3, 7, "233", "S|MANUAL SHEAR DEFAULT|233.1|233.1|-0.1"},
  };
  // The minute counter gives the nine records rising times from 07:10 to 07:18, so no two cases
  // share a time.
  int minute = 0;
  for (const Case& c : cases) {
    char time[16];
    std::snprintf(time, sizeof time, "07:%02d:00", 10 + minute++);
    store->add(production(time, "ORD1", c.qty, "M", c.length, c.footage));
    upload();
    const std::string what = std::to_string(c.qty) + " x " + expr::numberText(c.length) + " in " + c.footage;
    EXPECT_EQ(table_rows("HISTORY/PRD202603101.DBF", {"code_type", "code_desc", "totlength", "good", "scrap"}).back(),
              c.row)
        << what;
    // The buffer grows over the cases, so the search runs from its end to find the latest
    // production line, which starts with type "1". The line is then cut at its carriage return.
    const std::string out = read(data_ + "/ProdOut.buf");
    const size_t last = out.rfind("\"1\",");
    ASSERT_NE(last, std::string::npos) << out;
    // The split goes by commas alone and ignores quotes, so the index 15 holds as long as no
    // earlier text field contains a comma. The size check comes first because a short line would
    // make the index read past the vector.
    std::vector<std::string> fields;
    std::stringstream line(out.substr(last, out.find('\r', last) - last));
    for (std::string f; std::getline(line, f, ',');) fields.push_back(f);
    ASSERT_GT(fields.size(), 15u) << out;
    // The scrap code is an unquoted 0 when the history row has code type S, and an empty field
    // when there is no scrap.
    EXPECT_EQ(fields[15], c.row.starts_with("S") ? "0" : "") << what;
  }
}

// A piece past its life by age warns with every record of its machine while its last PM
// warning has not been sent; once it has, no more.
TEST_F(EndToEnd, APieceTooOldWarnsWithEveryRecordUntilItsLastPmWarningIsOut) {
  const link::testing::DeliveredMessages texts(data_);
  processing = std::make_shared<RecordProcessor>();
  start(3.29, {{"shift", Value::text("1")}, {"shft_date", Value::date(Date::fromYmd(2026, 3, 10))}});
  engine->track.PMTracking = true;
  // The group has a life by time and no limits in feet, so the warnings can come from age alone.
  // The piece below was installed on 1 March, nine days before the records.
  row("eqip_grp", {{"grpcode", Value::text("AGED")}, {"firstmsg", Value::number(50)}, {"lastmsg", Value::number(90)},
                   {"time2life", Value::number(24)}});
  row("eqip_inv", {{"equip_id", Value::text("A1")}, {"machine", Value::number(1)}, {"grpcode", Value::text("AGED")},
                   {"init_date", Value::dateTime(link::testing::at(2026, 3, 1, 8, 0))}});
  // Counts over the whole error list, which keeps earlier lines: three records give 3, and a count
  // that stays at 3 after the fourth record means no new warning.
  const auto warned = [&] {
    int n = 0;
    for (const std::string& line : engine->lstErrors()) n += line.find("reached the end of its life") != std::string::npos;
    return n;
  };
  for (const char* time : {"07:30:00", "07:31:00", "07:32:00"}) {
    store->add(production(time));
    upload();
  }
  EXPECT_EQ(warned(), 3);
  {
    // Sets the flag by hand, as no PM limit in feet exists here that could set it. The block ends
    // this session before the next upload opens the table.
    table::Session s;
    table::WorkArea& inv = s.use(data_ + "/eqip_inv.dbf");
    inv.goTop();
    inv.replace("lastmsent", Value::logical(true));
  }
  store->add(production("07:33:00"));
  upload();
  EXPECT_EQ(warned(), 3);
}

// Below level 3.03 the total is cut to whole inches, after it is taken to the stored precision.
TEST_F(EndToEnd, AWholeTotalOfAnOldControllerIsNotCutShortByOneInch) {
  processing = std::make_shared<RecordProcessor>();
  start(3.02, {{"shift", Value::text("1")}, {"shft_date", Value::date(Date::fromYmd(2026, 3, 10))}});
  // 100 x 33.3 in binary is 3329.9999999999995. Cut at once, it would give 3329 and an inch of
  // scrap against the reported 3330; rounded to the stored precision first, it stays 3330 with
  // scrap 0.
  store->add(production("07:10:00", "ORD1", 100, "M", 33.3, "3330"));
  upload();
  EXPECT_EQ(table_rows("HISTORY/PRD202603101.DBF", {"code_type", "totlength", "scrap"}).back(), "|3330|0");
}

// A memory loss that unschedules the controller's orders tells the source system of each one,
// a recalled order among them, while the record's export file is open.
TEST_F(EndToEnd, AMemoryLossUnschedulingItsOrdersNoticesEachOneRecallsIncluded) {
  ini("[VyComm]\r\nReschedOrders=F\r\n");
  // The typed pointer is kept because the same processor must serve the upload and the registered
  // jobs.
  auto processor = std::make_shared<RecordProcessor>();
  processing = processor;
  start(3.29, {{"shift", Value::text("1")}, {"shft_date", Value::date(Date::fromYmd(2026, 3, 10))}});
  register_production_work(jobs, processor);
  engine->track.Export = engine->track.returnorders = true;
  struct Order {
    double ordid, machine;
    const char *name, *status;
  };
  // Two orders of machine 1 are to be unscheduled, SENDING and RECALL. The DONE order of the same
  // machine and the order of machine 2 are the counterexamples: they must keep status and machine
  // and cause no notice.
  for (const Order& o : {Order{1, 1, "SENT", "SENDING"}, Order{2, 1, "RECALLED", "RECALL"}, Order{3, 1, "FINISHED", "DONE"},
                         Order{4, 2, "ELSEWHERE", "MACHINE"}})
    row("schedule", {{"ordid", Value::number(o.ordid)}, {"order", Value::text(o.name)},
                     {"machine", Value::number(o.machine)}, {"status", Value::text(o.status)}});
  // A raw type 6 record, the memory loss: the type, the date and the time follow one another
  // without separators.
  store->add("603/10/2607:40:000$");
  upload();
  EXPECT_EQ(table_rows("schedule", {"order", "status", "machine"}),
            (std::vector<std::string>{"SENT|UNSCHED|0", "RECALLED|UNSCHED|0", "FINISHED|DONE|1", "ELSEWHERE|MACHINE|2"}));
  EXPECT_EQ(table_rows("HISTORY/GEN202603100.DBF", {"type", "reason", "machine", "order"}),
            (std::vector<std::string>{"G|U|1|SENT", "G|U|1|RECALLED"}));
  const std::string out = read(data_ + "/ProdOut.buf");
  // The exported notices carry the time 08:00:00, not the 07:40:00 of the record that caused them,
  // and a footage of 0.000.
  for (const char* name : {"SENT", "RECALLED"})
    EXPECT_NE(out.find(",1,\"08:00:00\",\"" + std::string(name) + "\",,,,,,,0.000,\"U\""), std::string::npos) << name << "\n" << out;
}

// The other stations' engines write the same shift file: a row that one of their processes
// appends while this engine is between storing its row and completing it stays as that station
// wrote it, and this engine completes and exports its own.
struct AnotherStationAppendsFirst : RecordProcessor {
  // Puts the other station's append exactly between the storing of this engine's row and its
  // completion, then goes on with the normal processing. An empty file name switches the append
  // off.
  double processrecord(link::vycomm& e, const std::string& length, const std::string& height,
                       const std::string& width) override {
    if (!file.empty()) {
      // The foreign row lands behind this engine's row and becomes the last of the file.
      // Completing whichever row is last would therefore change machine 101's record instead of
      // the engine's own.
      appended = test_support::in_another_process([&] {
        table::Session station;
        station.use(file).append({{"type", Value::text("1")},         {"date", Value::date(Date::fromYmd(2026, 3, 10))},
                                  {"time", Value::text("07:30:01")},  {"machine", Value::number(101)},
                                  {"machdesc", Value::text("Line 101")}, {"order", Value::text("OTHER")},
                                  {"material", Value::text("MAT9")},  {"pcode", Value::text("PC9")},
                                  {"qty", Value::number(2)},          {"length", Value::number(60)},
                                  {"footage", Value::number(120)},    {"invcoil", Value::text("C9")}});
      });
      // Clearing the name limits the append to the first call, so further records would be
      // processed without another foreign row.
      file.clear();
    }
    return RecordProcessor::processrecord(e, length, height, width);
  }
  std::string file;
  bool appended = false;
};

TEST_F(EndToEnd, ARowAnotherStationAppendsMeanwhileIsLeftToThatStation) {
  auto processor = std::make_shared<AnotherStationAppendsFirst>();
  processing = processor;
  start(3.29, {{"shift", Value::text("1")}, {"shft_date", Value::date(Date::fromYmd(2026, 3, 10))}});
  engine->track.Export = true;
  // The path must be set before the upload, and it names the shift file of 10 March, shift 1,
  // which the record goes to.
  processor->file = data_ + "/HISTORY/PRD202603101.DBF";
  store->add(production("07:30:00", "ORD1", 1, "M", 120));
  upload();
  ASSERT_TRUE(processor->appended);
  // The zero total and good length and the empty coil material of the second row show that nothing
  // was completed in it, while the first row has its own totals and coil result.
  EXPECT_EQ(table_rows("HISTORY/PRD202603101.DBF", {"machine", "order", "totlength", "good", "coilmatl", "matlchg"}),
            (std::vector<std::string>{"1|ORD1|120|120|NO COIL MATCH|0", "101|OTHER|0|0||0"}));
  const std::string out = read(data_ + "/ProdOut.buf");
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  EXPECT_NE(out.find("\"ORD1\""), std::string::npos) << out;
  EXPECT_EQ(out.find("OTHER"), std::string::npos) << out;
}

TEST_F(EndToEnd, UnderSqlExportNoBufferIsMadeAndTheRowsAreQueuedNew) {
  processing = std::make_shared<RecordProcessor>();
  start(3.0, {{"shift", Value::text("1")}, {"shft_date", Value::date(Date::fromYmd(2026, 3, 10))}});
  engine->track.Export = engine->track.returnorders = true;
  // The switch has to be on before the upload: the rows then go to the exptfile table and neither
  // buffer file may appear.
  engine->cfg.sqlexport = true;
  engine->cfg.exportfile = "PRODTABLE";
  downloaded_order();
  store->add(at_address(production("07:30:00", "ORD1", 1, "M", 120), "00100"));
  upload();
  EXPECT_FALSE(fs::exists(data_ + "/ProdOut.buf"));
  EXPECT_FALSE(fs::exists(data_ + "/ExpProdOut.buf"));
  // Closes the engine's tables before table_rows opens the queue in a session of its own.
  engine->session.closeAll();
  EXPECT_EQ(table_rows("exptfile", {"type", "reason", "order", "qty", "sqlstatus", "webstatus", "qelstatus"}),
            (std::vector<std::string>{"1|M|ORD1|1|N|N|N", "G|S|ORD1|0|N|N|N"}))
      << "the production row, then the order's start";
  // Each row carries its production date and shift (the day's general history has shift 0) and
  // its own id, by which a target knows it again.
  EXPECT_EQ(table_rows("exptfile", {"proddate", "shift", "qelrecno"}),
            (std::vector<std::string>{"03/10/2026|1|1", "03/10/2026|0|2"}));
  // The second piece finishes the order and queues further rows, so the check covers ids given in
  // two separate uploads.
  store->add(at_address(production("07:45:00", "ORD1", 1, "M", 120), "00101"));
  upload();
  engine->session.closeAll();
  const std::vector<std::string> ids = table_rows("exptfile", {"qelrecno"});
  // A set drops duplicates, so it has as many members as the list just when no id was used twice.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
}

}  // namespace
}  // namespace vy::production::testing
