/*
 * Checks how returned orders and coil moves reach the day's general history file and the exports,
 * and how a returned order then leaves the schedule with its items and bundles. return_orders
 * works through the schedule, return_notify reports on the order that is current in the engine's
 * schedule, and coil_history takes its values from a CoilMove. The last two tests reach the same
 * work through the job registry, by a tick and by name. Settings are put in place before the call
 * under test, and results are read back from the files.
 */
#include "production/returns.h"

#include "production/processor.h"

#include "production/production_fixture.h"

namespace vy::production::testing {
namespace {

class Returns : public ProductionTest {
 protected:
  // Builds an order with two items and one bundle, so a test can see whether the dependent rows go
  // with it. The item ids come from the order id: order 12 gets 121 and 122. Action R marks the
  // order as returned, and * leaves it scheduled.
  void order(double ordid, const std::string& name, const std::string& action, double machine = 205) {
    row("schedule", {{"ordid", Value::number(ordid)},
                     {"order", Value::text(name)},
                     {"material", Value::text("MAT")},
                     {"pcode", Value::text("PC")},
                     {"machine", Value::number(machine)},
                     {"action", Value::text(action)},
                     {"foots_used", Value::number(125.5)},
                     {"custname", Value::text("ACME")},
                     {"workorder", Value::text("WO7")}});
    for (int i = 1; i <= 2; ++i)
      row("items", {{"ordid", Value::number(ordid)}, {"itmid", Value::number(ordid * 10 + i)}, {"qty", Value::number(1)}});
    row("bundles", {{"ordid", Value::number(ordid)}, {"bundle", Value::number(1)}});
  }
  std::string gen() const { return data_ + "/HISTORY/GEN202603100.DBF"; }
  std::vector<std::string> gen_rows(const std::vector<std::string>& names) {
    return rows("HISTORY/GEN202603100.DBF", names);
  }
  // Counts line ends, so a last line without one would not count. A missing file gives 0, the same
  // as an empty one; tests that care about the difference ask for the file itself.
  size_t lines(const char* name) {
    const std::string p = data_ + "/" + name;
    if (!fs::exists(p)) return 0;
    const std::string s = read(p);
    return static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
  }
  // Positions the engine's `schedule` on the order.
  void current_order(double ordid) {
    table::WorkArea& s = session.use(data_ + "/schedule.dbf");
    s.setOrder("ordid");
    // ASSERT_TRUE leaves just this helper when the order is not found; the calling test goes on.
    ASSERT_TRUE(s.seek(Value::number(ordid)));
  }
};

TEST_F(Returns, AReturnedOrderGoesToTheDaysFileAndTheExportThenIsDeleted) {
  ini("[VyComm]\r\nDualHistFormat=T\r\n[VyCommon]\r\nCompanyName=Plant 7\r\n");
  controller(205, true, {{"machdesc", Value::text("Line 5")}, {"wrkgroup", Value::text("ROLL")}});
  order(11, "KEEP", "*");
  order(12, "BACK", "R");
  link::vycomm& e = make_engine();
  // The flag is cleared by return_orders but is not what makes it work: the second call further
  // down returns order 13 without setting it again.
  e.pending.Returns_To_Process = true;
  return_orders(e);
  EXPECT_FALSE(e.pending.Returns_To_Process);
  ASSERT_TRUE(fs::exists(gen()));
  // The 125.5 feet used by the order appear as the good length here and as 125.500 in the export
  // line. KEEP has action * and must produce no row.
  EXPECT_EQ(gen_rows({"type", "reason", "date", "time", "machine", "machdesc", "wrkgroup", "order", "good", "custname",
                      "proddate", "shift", "plantname"}),
            std::vector<std::string>{"G|R|03/10/2026|08:00:00|205|Line 5|ROLL|BACK|125.5|ACME|03/10/2026|0|Plant 7"});
  EXPECT_EQ(read(data_ + "/ProdOut.buf"),
            "\"G\",\"03/10/2026\",205,\"08:00:00\",\"BACK\",,,,,,,125.500,\"R\",,\"MAT\",,,,,,,,,\"PC\",,\"ACME\",\"\",,,"
            "\"WO7\",,,\"\"\r\n");
  // DualHistFormat adds the second export file, so one return writes a line to each of the two.
  EXPECT_EQ(lines("ExpProdOut.buf"), 1u);
  EXPECT_EQ(rows("schedule", {"order"}), std::vector<std::string>{"KEEP"});
  // Both remaining items belong to order 11; the items and the bundle of order 12 were deleted
  // with it.
  EXPECT_EQ(rows("items", {"ordid"}), (std::vector<std::string>{"11", "11"}));
  EXPECT_EQ(rows("bundles", {"ordid"}), std::vector<std::string>{"11"});

  // Machine 0 has no controller row, so the description stays empty, yet the order is still
  // returned.
  order(13, "LATER", "R", 0);  // no controller
  return_orders(e);
  EXPECT_EQ(gen_rows({"order", "machine", "machdesc"}), (std::vector<std::string>{"BACK|205|Line 5", "LATER|0|"}))
      << "the second return of the day appends";
  EXPECT_EQ(lines("ProdOut.buf"), 2u);
}

TEST_F(Returns, OnlyCommGroupZeroReturns) {
  order(12, "BACK", "R");
  link::vycomm& e = make_engine("1");
  // Any group but 0 leaves the order in place and does not even create the day's file.
  e.commgroup = "1";
  return_orders(e);
  EXPECT_EQ(rows("schedule", {"order"}), std::vector<std::string>{"BACK"});
  EXPECT_FALSE(fs::exists(gen()));
}

TEST_F(Returns, WithoutTheOutputFileTheOrdersWait) {
  order(12, "BACK", "R");
  link::vycomm& e = make_engine();
  // A directory under the file's name makes the open fail on any platform, without depending on
  // access rights.
  fs::create_directories(data_ + "/ProdOut.buf");  // cannot be opened as a file
  e.pending.Returns_To_Process = true;
  return_orders(e);
  // The flag is cleared although nothing was returned. The order keeps its action R, so it is not
  // lost, and a single message reports the failure.
  EXPECT_FALSE(e.pending.Returns_To_Process);
  EXPECT_EQ(link::testing::messages_listed(e), 1u);
  EXPECT_NE(link::testing::last_message(e).find("10198"), std::string::npos) << link::testing::last_message(e);
  EXPECT_EQ(rows("schedule", {"order", "action"}), std::vector<std::string>{"BACK|R"});
}

TEST_F(Returns, SqlExportQueuesTheReturnAndWritesNoLine) {
  order(12, "BACK", "R");
  link::vycomm& e = make_engine();
  e.cfg.sqlexport = true;
  e.cfg.exportfile = "PRODTABLE";
  return_orders(e);
  EXPECT_FALSE(fs::exists(data_ + "/ProdOut.buf"));
  // The return is stored as a queue row with its three status fields at N, and the order is still
  // deleted from the schedule.
  EXPECT_EQ(rows("exptfile", {"type", "reason", "order_", "option_", "good", "sqlstatus", "webstatus", "qelstatus"}),
            std::vector<std::string>{"G|R|BACK||125.5|N|N|N"});
  EXPECT_TRUE(rows("schedule", {"order"}).empty());
}

TEST_F(Returns, NoticesByReasonAndExport) {
  struct Case {
    const char* reason;
    bool web;
    size_t file_lines, queue_rows;
  };
  order(12, "ORD", "*");
  for (const Case& c : {Case{"I", true, 0, 0}, Case{"X", true, 0, 1}, Case{"D", false, 1, 0}, Case{"S", true, 1, 1}}) {
    // Both outputs are removed before each reason, so the counts belong to that reason alone. The
    // day's history stays, which is why four rows are expected at the end.
    fs::remove(data_ + "/ProdOut.buf");
    fs::remove(data_ + "/exptfile.dbf");
    link::vycomm& e = make_engine();
    e.cfg.websqlexport = c.web;
    e.cfg.webexportfile = "WEBPROD";
    current_order(12);
    // Date and time are those of the record, a day before the engine's date. The row keeps 9 March
    // but lands in the file of 10 March, and the leading blank of the hour becomes a 0.
    return_notify(e, c.reason, Date::fromYmd(2026, 3, 9), " 7:05:09");
    session.closeAll();
    EXPECT_EQ(lines("ProdOut.buf"), c.file_lines) << c.reason;
    EXPECT_EQ(fs::exists(data_ + "/exptfile.dbf") ? rows("exptfile", {"reason"}).size() : 0u, c.queue_rows) << c.reason;
  }
  EXPECT_EQ(gen_rows({"reason", "date", "time"}),
            (std::vector<std::string>{"I|03/09/2026|07:05:09", "X|03/09/2026|07:05:09", "D|03/09/2026|07:05:09",
                                      "S|03/09/2026|07:05:09"}))
      << "the record's date and time, in today's file";
}

TEST_F(Returns, CoilRowsCarryNoMachineAndExportOnlyWhenAsked) {
  ini("[VyComm]\r\nDualHistFormat=T\r\n");
  link::vycomm& e = make_engine();
  // The used length ends up in the good column, and the row gets machine 0 because a CoilMove
  // names none here.
  CoilMove m{.invcoil = "C77", .coilmatl = "STEEL", .matlwidth = 36, .lb_ft = 1.5, .cost_lb = 0.4,
             .oth_adjst = -6, .startlngth = 24000, .status = "C", .used = 300, .order = "ORD"};
  coil_history(e, m);
  EXPECT_EQ(lines("ExpProdOut.buf"), 0u);
  // The history row is written with or without this switch; it adds the line in the second export
  // file and nothing else.
  m.export_wanted = true;
  coil_history(e, m);
  EXPECT_EQ(lines("ExpProdOut.buf"), 1u);
  EXPECT_FALSE(fs::exists(data_ + "/ProdOut.buf")) << "a coil row has no standard line";
  EXPECT_EQ(gen_rows({"type", "reason", "machine", "invcoil", "good", "oth_adjst", "startlngth", "status"}),
            (std::vector<std::string>{"G|C|0|C77|300|-6|24000|C", "G|C|0|C77|300|-6|24000|C"}));
}

TEST_F(Returns, TheTickReturnsThroughTheRegisteredJob) {
  order(12, "BACK", "R");
  link::vycomm& e = started();
  // The tick finds the work through the job registry, so the jobs have to be registered before it
  // runs.
  register_production_work(jobs);
  e.pending.Returns_To_Process = true;
  e.tick();
  EXPECT_FALSE(e.pending.Returns_To_Process);
  EXPECT_TRUE(rows("schedule", {"order"}).empty());
  EXPECT_EQ(gen_rows({"reason", "order"}), std::vector<std::string>{"R|BACK"});
}

TEST_F(Returns, OtherSubsystemsNotifyThroughTheJobByOrderId) {
  controller(205, true, {{"machdesc", Value::text("Line 5")}});
  order(12, "ORD", "*");
  link::vycomm& e = make_engine();
  register_production_work(jobs);
  // The arguments are the reason and the order id as text. The job finds the order itself, so no
  // test code positions the schedule here.
  EXPECT_TRUE(jobs.run(e, "return_notify", {"M", "12"}));
  // An unknown id returns false and leaves no trace: the checks below still find one history row
  // and one export line.
  EXPECT_FALSE(jobs.run(e, "return_notify", {"M", "99"})) << "no such order";
  session.closeAll();
  EXPECT_EQ(gen_rows({"reason", "order", "machine", "machdesc"}), std::vector<std::string>{"M|ORD|205|Line 5"});
  EXPECT_EQ(lines("ProdOut.buf"), 1u);
}

}  // namespace
}  // namespace vy::production::testing
