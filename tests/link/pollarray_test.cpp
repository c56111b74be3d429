// The poll array: the group's controllers in machine order, the unit map, a refresh.
#include <cstdio>
#include <fstream>

#include "engine_fixture.h"
#include "frame/timeutil.h"

namespace vy::link::testing {
namespace {

// Checks how the engine builds its poll array from the tables and what the fill derives from them.
// A test adds rows for controllers, ports or orders first, because started() reads them while the
// engine comes up, and then looks at aPoll, the aMachine map and the pending flags. Where a test
// needs a second engine, it drops the first and closes the shared session before starting again.
// This helper reduces the array to its machine numbers, so that content and order are compared in
// one step.
std::vector<double> machines(const vycomm& e) {
  std::vector<double> out;
  for (const PollRow& r : e.aPoll) out.push_back(r.Machine);
  return out;
}

TEST_F(EngineTest, TheFillTakesExactlyTheGroupsActiveControllersInMachineOrder) {
  // Added out of order on purpose. The hundreds give the group and the rest the unit: 105 is unit
  // 5 of group 1, 205 is unit 5 of group 2.
  for (double m : {12.0, 3.0, 105.0, 7.0, 205.0}) controller(m);
  controller(9, false);
  controller(10);
  {
    table::Session s;
    table::WorkArea& poll = s.use(data_ + "/poll.dbf");
    // Controller 10 was added last, so the bottom row is its row. Once marked deleted it must be
    // left out, like the inactive controller 9.
    poll.goBottom();
    poll.deleteRecord();
  }
  {
    vycomm& e = started("0");
    EXPECT_EQ(machines(e), (std::vector<double>{3, 7, 12}));
    // Map rows count from 1, which leaves 0 free for "no controller": machine 7 is second in 3, 7,
    // 12.
    EXPECT_EQ(e.aMachine.row(7), 2);
    EXPECT_EQ(e.aMachine.row(5), 0) << "a unit without a row maps to none";
    EXPECT_EQ(e.poll_row(5), nullptr);
    EXPECT_EQ(e.poll_row(12)->Machine, 12);
    for (const PollRow& r : e.aPoll) EXPECT_EQ(r.Err_Count, e.Max_Err_Count) << "every controller starts off line";
  }
  engine.reset();
  session.closeAll();
  vycomm& g2 = started("2");
  EXPECT_EQ(machines(g2), (std::vector<double>{205}));
  EXPECT_EQ(g2.aMachine.row(5), 1);
  EXPECT_EQ(g2.poll_row(205)->Machine, 205);
  // The lookup goes by unit, not by full machine number: 105 becomes unit 5, the map gives row 1,
  // and that row is machine 205.
  EXPECT_EQ(g2.poll_row(105), &g2.aPoll[0]) << "unit 5 of this group";
}

TEST_F(EngineTest, AGroupWithoutControllersHasAnEmptyArray) {
  // Machine 105 belongs to group 1, so the table is not empty but group 0 finds nothing in it.
  controller(105);
  vycomm& e = started("0");
  EXPECT_TRUE(e.aPoll.empty());
  for (int u = 1; u <= 90; ++u) EXPECT_EQ(e.aMachine.row(u), 0);
}

TEST_F(EngineTest, TheFillReadsColumnsAndSetsThePendingWork) {
  // Controller 3 fills the columns under test; controller 4 leaves most of them empty to show the
  // defaults.
  controller(3, true, {{"vy_ident", Value::number(17)}, {"sendorders", Value::number(120)},
                       {"shft_date", Value::date(Date::fromYmd(2026, 3, 9))}, {"start1", Value::text("06:00:00")},
                       {"lastshdate", Value::date(Date::fromYmd(2026, 3, 9))}, {"last_shift", Value::text("2")},
                       {"uart_ver", Value::number(3.29)}});
  controller(4, true, {{"checkcoil", Value::text("C1234")}, {"uart_ver", Value::number(2.5)}});
  vycomm& e = started();
  ASSERT_EQ(e.aPoll.size(), 2u);
  const PollRow& a = e.aPoll[0];
  const PollRow& b = e.aPoll[1];
  EXPECT_EQ(a.vy_ident, 17);
  EXPECT_EQ(b.vy_ident, 4) << "no link identity: the machine number";
  // 06:00 is 360 minutes, and the fill adds 720, which gives 1080.
  EXPECT_EQ(a.Start1, 6 * 60 + 720);
  // The name joins lastshdate and last_shift: 20260309 followed by 2.
  EXPECT_EQ(a.HName, "HISTORY\\PRD202603092.DBF");
  EXPECT_EQ(b.HName, "HISTORY\\PRD202603091.DBF") << "yesterday and shift 1 when empty";
  EXPECT_EQ(b.Shft_Date, Date::fromYmd(2026, 3, 3)) << "seven days back when empty";
  EXPECT_TRUE(b.BadDate);
  EXPECT_EQ(a.portname, "NONE") << "the default port when commport names none";
  // The order request comes from sendorders 120 on controller 3, the coil retry from checkcoil on
  // controller 4; one controller is enough to set a flag for the whole engine.
  EXPECT_TRUE(e.pending.openorderrequests);
  EXPECT_TRUE(e.pending.retrycheckcoil);
  EXPECT_FALSE(e.oldvy100s);
  table::Session s;
  table::WorkArea& poll = s.use(data_ + "/poll.dbf");
  // The fill also stamps the rows of the table with the engine's time in whole minutes.
  for (poll.goTop(); !poll.eof(); poll.skip()) EXPECT_EQ(poll.field("time_s").asNumber(), std::floor(e.now_minutes()));
}

TEST_F(EngineTest, PortNamesResolveThroughTheCommportTable) {
  row("commport", {{"name", Value::text("LINE1")}, {"ip_address", Value::text("127.0.0.5")}, {"active", Value::logical(true)}});
  row("commport", {{"name", Value::text("LINE2")}, {"port", Value::text("COM3")}, {"active", Value::logical(true)}});
  row("commport", {{"name", Value::text("LINE3")}, {"port", Value::text("COM4")}, {"active", Value::logical(false)}});
  // A bare number in the ini becomes a serial name, so 7 gives COM7.
  ini("[Vy_Comm]\r\nCommPort=7\r\n");
  controller(1, true, {{"commname", Value::text("LINE1")}});
  controller(2, true, {{"commname", Value::text("LINE2")}});
  controller(3, true, {{"commname", Value::text("LINE3")}});
  vycomm& e = started();
  // A row with a network address gives that address as the port name; one with only a serial port
  // gives the serial name.
  EXPECT_EQ(e.aPoll[0].portname, "127.0.0.5");
  EXPECT_EQ(e.aPoll[1].portname, "COM3");
  EXPECT_EQ(e.aPoll[2].portname, "COM7") << "an inactive row gives the default port";
}

TEST_F(EngineTest, ARefreshKeepsTheCountsAndFlagsOfControllersThatStay) {
  controller(3);
  controller(7);
  vycomm& e = started();
  // These values are set in memory only, so after the refresh they can have come from nowhere but
  // the old array.
  e.aPoll[0].Err_Count = 1.5;
  e.aPoll[0].SetSend = true;
  e.aPoll[0].sendorders = 40;
  e.aPoll[1].kerfsend = true;
  // Controller 5 sorts between the two others and moves machine 7 from index 1 to 2. Its flag
  // arrives there only if the old rows are matched by machine and not by position.
  controller(5);
  e.fillpollarray(false);
  ASSERT_EQ(machines(e), (std::vector<double>{3, 5, 7}));
  EXPECT_EQ(e.aPoll[0].Err_Count, 1.5);
  EXPECT_TRUE(e.aPoll[0].SetSend);
  EXPECT_TRUE(e.pending.openorderrequests) << "from the carried-over order request";
  EXPECT_EQ(e.aPoll[1].Err_Count, e.Max_Err_Count) << "a new controller starts off line";
  EXPECT_FALSE(e.aPoll[1].BadDate);
  EXPECT_TRUE(e.aPoll[2].kerfsend);
  EXPECT_EQ(e.aMachine.row(7), 3);
}

// What a controller is owed, in `poll`'s `pendsend`, as another xBase program sees it: it
// reads the letters the engine kept and writes others, which the next fill takes up.
TEST_F(EngineTest, WhatAControllerIsOwedIsKeptWhereAnotherReaderReadsAndWritesIt) {
  controller(3);
  controller(7);
  {
    vycomm& e = started();
    PollRow& r = *e.poll_row(7);
    r.ToolSend = r.QuerySend = true;
    e.keep_owed(r);
  }
  // The engine goes and the tables are closed before another process opens poll.dbf for writing.
  engine.reset();
  session.closeAll();
  const std::string script =
      "import dbf\n"
      "t = dbf.Table(" + ("'" + data_ + "/poll.dbf'") + ")\n"
      "t.open(dbf.READ_WRITE)\n"
      "print(chr(t.field_info('pendsend').field_type), t.field_info('pendsend').length)\n"
      "for r in t:\n"
      "    print(int(r.machine), repr(r.pendsend.strip()))\n"
      "    if int(r.machine) == 3:\n"
      "        dbf.write(r, pendsend='WD')\n"
      "t.close()\n";
  // The stream is a temporary that is destroyed at the end of this statement, so the script is
  // written and closed before Python starts.
  std::ofstream(data_ + "/owed.py") << script;
  // Error output is joined to the normal output, so a Python failure appears in the message of the
  // assertion on pclose.
  FILE* in = popen(("/usr/bin/python3 " + data_ + "/owed.py 2>&1").c_str(), "r");
  ASSERT_TRUE(in);
  std::string seen;
  char buf[256];
  while (fgets(buf, sizeof buf, in)) seen += buf;
  ASSERT_EQ(pclose(in), 0) << seen;
  // The field is 20 characters wide. Controller 3 owes nothing yet, and 7 shows T and Q for
  // ToolSend and QuerySend.
  EXPECT_EQ(seen, "C 20\n3 ''\n7 'TQ'\n");

  vycomm& e = started();
  const PollRow& three = *e.poll_row(3);
  // The letters W and D, written by the script, come back as ResetSend and DelaySend; controller 7
  // still has the flags kept by the first engine.
  EXPECT_TRUE(three.ResetSend && three.DelaySend);
  EXPECT_FALSE(three.ToolSend || three.QuerySend);
  EXPECT_TRUE(e.poll_row(7)->ToolSend && e.poll_row(7)->QuerySend);
}

TEST_F(EngineTest, RecallsWaitingInTheScheduleAreFlagged) {
  controller(3);
  row("schedule", {{"machine", Value::number(103)}, {"action", Value::text("X")}});
  {
    vycomm& e = started();
    EXPECT_FALSE(e.pending.Recalls_To_Process) << "another group's order";
  }
  engine.reset();
  session.closeAll();
  // The row for machine 103 is still in the table, so the flag now set comes from this one.
  row("schedule", {{"machine", Value::number(3)}, {"action", Value::text("Z")}});
  EXPECT_TRUE(started().pending.Recalls_To_Process);
}

TEST_F(EngineTest, ItemsToSendAreFoundOnlyForOpenUsefulItemsOfRunningControllers) {
  const struct {
    const char* name;
    const char* machstat;
    std::vector<std::pair<std::string, Value>> item;
    bool expected;
  } cases[] = {
      {"an open item", "0", {{"qty", Value::number(5)}, {"length", Value::number(120)}}, true},
      {"completed", "0", {{"qty", Value::number(5)}, {"completed", Value::logical(true)}}, false},
      {"empty", "0", {}, false},
      {"a message only", "0", {{"msg_text", Value::text("HELLO")}}, true},
      {"controller status 9", "9", {{"qty", Value::number(5)}}, false},
  };
  for (const auto& c : cases) {
    for (const char* t : {"poll", "schedule", "items"}) {
      table::Session s;
      // Each case starts from empty tables, since the open item of the first would make the later
      // ones true as well. ZAP needs exclusive use, which is why the engine and the session are
      // closed at the end of each round.
      s.use(data_ + "/" + t + ".dbf", {.exclusive = true}).zap();
    }
    controller(3, true, {{"machstat", Value::text(c.machstat)}});
    row("schedule", {{"machine", Value::number(3)}, {"ordid", Value::number(11)}});
    auto item = c.item;
    // The order number ties the item to the schedule row, and the schedule row ties it to
    // controller 3. In the "empty" case it is the item's only field.
    item.push_back({"ordid", Value::number(11)});
    row("items", item);
    vycomm& e = started();
    // The result and the pending flag have to agree in every case.
    EXPECT_EQ(e.chk4items2send(true), c.expected) << c.name;
    EXPECT_EQ(e.pending.Items_To_Update, c.expected) << c.name;
    engine.reset();
    session.closeAll();
  }
}

}  // namespace
}  // namespace vy::link::testing
