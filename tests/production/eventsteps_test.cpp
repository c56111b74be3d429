#include "production/eventsteps.h"

#include <gmock/gmock.h>
#include <sys/stat.h>

#include "production/production_fixture.h"

namespace vy::production::testing {
namespace {

using ::testing::HasSubstr;

Value T(const std::string& s) { return Value::text(s); }
Value N(double n) { return Value::number(n); }

class Events : public ProductionTest {
 protected:
  void SetUp() override {
    make_engine();
    // The order, employee and coil here are what the events are completed with when their row
    // lacks them. The downtime starts at 10 so that a test can tell adding from overwriting.
    controller(205, true, {{"uart_ver", N(3.29)}, {"wrkgroup", T("ROLL")}, {"machdesc", T("Line 5")},
                           {"curorder", T("ORD9")}, {"material", T("MAT")}, {"employ_id", N(17)},
                           {"name", T("ANNA")}, {"invcoil", T("C1")}, {"min_nexdwn", N(10)}});
    // Code 4 belongs to work group ROLL and is exempt; code 5 below has an empty group and is
    // still found for a ROLL machine. Code 7 has no row, which gives the "NOT FOUND 7" text.
    row("delay", {{"del_code", N(4)}, {"del_reason", T("TOOL CHANGE")}, {"wrkgroup", T("ROLL")},
                  {"exempt", Value::logical(true)}, {"resptype", T("2")}});
    row("delay", {{"del_code", N(5)}, {"del_reason", T("NO COIL")}, {"wrkgroup", T("")}});
    // QC1 carries the QC flag and PLAIN does not. That decides whether an answer is stored as a QC
    // result or passed to the list job.
    row("clists", {{"list", T("QC1")}, {"qclist", Value::logical(true)}});
    row("clists", {{"list", T("PLAIN")}});
    // Adds one menu element. The choices of a list question each end with a dollar sign, and an
    // answer is the position in them counted from 0.
    const auto element = [this](double id, const std::string& list, const std::string& text,
                                const std::string& type, const std::string& choices) {
      row("custmenu", {{"id", N(id)}, {"list", T(list)}, {"text", T(text)}, {"retvtype", T(type)},
                       {"retvstring", T(choices)}, {"parent_id", N(1)}});
    };
    element(11, "QC1", "FINISH", "L", "LOW$OK$HIGH$");
    element(12, "QC1", "WIDTH", "N", "");
    element(13, "QC1", "ENTRY COMPLETE", "", "");
    element(14, "PLAIN", "SHIFT LEAD", "", "");
    engine->aPoll.push_back({});
    engine->aPoll.back().Machine = 205;
    engine->aMachine[5] = 1;
  }
  // One row of `type` processed; its fields afterwards.
  std::string process(const std::string& type, Values v, const std::vector<std::string>& names,
                      const RecordServices& services = {}) {
    // The common fields of an event come first and the test's own values are added behind them.
    Values base = {{"type", T(type)}, {"date", Value::date(Date::fromYmd(2026, 3, 10))}, {"time", T("08:15:30")},
                   {"machine", N(205)}, {"wrkgroup", T("ROLL")}};
    base.insert(base.end(), v.begin(), v.end());
    history_row(base);
    // process_record gets no machine number, so poll has to stand on controller 205 before the
    // call.
    table::WorkArea& poll = session.use(data_ + "/poll.dbf");
    poll.setOrder("machine");
    poll.seek(N(205));
    process_record(*engine, services);
    session.closeAll();
    return last(names);
  }
  // Returns the row at the end of the shift file. That need not be the row process() wrote, since
  // a step may append rows of its own.
  std::string last(const std::vector<std::string>& names) { return rows("HISTORY/PRD202603101.DBF", names).back(); }
  std::string poll(const std::vector<std::string>& names) { return rows("poll.dbf", names).front(); }
};

TEST_F(Events, DelayTextsAndTheirDowntime) {
  struct Case {
    std::string type, reason;
    double code;
    std::string expect;  // code_type|code_desc|code_exmpt|runtime|downtime|exemptime|machstatus
  };
  // The three minutes go to downtime for normal delays, to exempt time for code 4 and to run time
  // for the end of shift with reason S.
  const std::vector<Case> cases = {
      {"3", "", 0, "D|SHORT STOPS|N|0|3|0|H"},
      {"7", "", 7, "D|NOT FOUND 7|N|0|3|0|H"},
      {"7", "", 4, "D|TOOL CHANGE|E|0|0|3|H"},
      {"7", "", 5, "D|NO COIL|N|0|3|0|H"},
      {"E", "R", 0, "D|END OF SHIFT|N|0|3|0|H"},
      {"E", "S", 0, "|RUNTIME||3|0|0|H"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(process(c.type, {{"reason", T(c.reason)}, {"code_val", N(c.code)}, {"duration", N(3)}},
                      {"code_type", "code_desc", "code_exmpt", "runtime", "downtime", "exemptime", "machstatus"}),
              c.expect)
        << c.type << " " << c.code;
  // Four of the six cases are normal delays of 3 minutes, so downtime goes from 10 to 22; the
  // exempt one gives 3. Code and text come from the last case, which was run time.
  EXPECT_EQ(poll({"del_code", "del_reason", "min_nexdwn", "min_exdwn"}), "0|RUNTIME|22|3");
}

TEST_F(Events, RunModeWithoutAnEmployeeClearsTheNameAndThePendingDownloads) {
  engine->aPoll[0].SetSend = engine->aPoll[0].UserSend = engine->aPoll[0].PLCMSend = true;
  EXPECT_EQ(process("3", {{"duration", N(1)}}, {"name"}), "");
  EXPECT_EQ(poll({"name"}), "");
  EXPECT_FALSE(engine->aPoll[0].SetSend);
  EXPECT_FALSE(engine->aPoll[0].UserSend);
  EXPECT_TRUE(engine->aPoll[0].PLCMSend) << "PLC messages are not among the flags run mode clears";
}

TEST_F(Events, QcAnswersAreStoredConverted) {
  // Choices count from 0, so "2" picks the third, HIGH. An answer beyond the list comes back
  // unchanged. With the flag set, 12.6 becomes a whole number with its sign turned, -13.
  EXPECT_EQ(converted_answer("2", "L", false, "$LOW$OK$HIGH$"), "HIGH");
  EXPECT_EQ(converted_answer("0", "L", false, "$LOW$OK$HIGH$"), "LOW");
  EXPECT_EQ(converted_answer("7", "L", false, "$LOW$OK$HIGH$"), "7") << "no such choice";
  EXPECT_EQ(converted_answer("12.6", "F", true, "$"), "-13");
  EXPECT_EQ(converted_answer("12.6", "F", false, "$"), "12.6");

  // The row arrives with reason C and a bare choice number. As element 11 is in a QC list, the
  // reason becomes Q, the text replaces the number, and order and employee are filled in from the
  // controller.
  EXPECT_EQ(process("8", {{"reason", T("C")}, {"listid", T("11")}, {"code_desc", T("2")}},
                    {"code_desc", "code_type", "reason", "listtext", "order", "employ_id", "name"}),
            "HIGH|Q|Q|FINISH|ORD9|17|ANNA");
  EXPECT_EQ(rows("qcresult.dbf", {"machine", "id", "lastvalue", "noresp", "list", "parent_id"}),
            std::vector<std::string>{"205|11|HIGH|.F.|QC1|1"});
}

TEST_F(Events, EntryCompleteCarriesTheUnansweredQuestionsThenCopiesItself) {
  // Questions 11 and 15 are marked as unanswered and 12 as answered, so the first two have to be
  // carried into the history with their last values.
  row("qcresult", {{"machine", N(205)}, {"id", N(11)}, {"text", T("FINISH")}, {"lastvalue", T("OK")},
                   {"noresp", Value::logical(true)}, {"list", T("QC1")}, {"parent_id", N(1)}});
  row("qcresult", {{"machine", N(205)}, {"id", N(12)}, {"text", T("WIDTH")}, {"lastvalue", T("36.25")},
                   {"noresp", Value::logical(false)}, {"list", T("QC1")}, {"parent_id", N(1)}});
  row("qcresult", {{"machine", N(205)}, {"id", N(15)}, {"text", T("SPEED")}, {"lastvalue", T("FAST")},
                   {"noresp", Value::logical(true)}, {"list", T("QC1")}, {"parent_id", N(1)}});
  int exported = 0;
  RecordServices s;
  // Counts the exports the step asks for itself; the last row of the file is not among them.
  s.export_last = [&] { ++exported; };
  process("8", {{"reason", T("C")}, {"listid", T("13")}}, {"listid"}, s);
  // A carried answer is padded to 15 characters and marked with " @". The helper needs answers of
  // at most 15 characters, as the subtraction is unsigned.
  const auto carried = [](const std::string& answer) { return answer + std::string(15 - answer.size(), ' ') + " @"; };
  // One incoming row becomes three: the two carried questions, then the entry complete row, which
  // moves to the end. Afterwards all questions are marked unanswered again for the next entry.
  EXPECT_EQ(rows("HISTORY/PRD202603101.DBF", {"listid", "listtext", "code_desc"}),
            (std::vector<std::string>{"11|FINISH|" + carried("OK"), "15|SPEED|" + carried("FAST"), "13|ENTRY COMPLETE|"}));
  EXPECT_EQ(exported, 2) << "each row written before the last";
  EXPECT_EQ(rows("qcresult.dbf", {"noresp"}), (std::vector<std::string>{".T.", ".T.", ".T."}));

  {
    table::Session own;
    table::WorkArea& qc = own.use(data_ + "/qcresult.dbf");
    // Marks all questions as answered, so the next entry complete has nothing to carry and adds
    // just its own row, the fourth.
    for (qc.goTop(); !qc.eof(); qc.skip()) qc.replace("noresp", Value::logical(false));
  }
  exported = 0;
  process("8", {{"reason", T("C")}, {"listid", T("13")}}, {"listid"}, s);
  EXPECT_EQ(rows("HISTORY/PRD202603101.DBF", {"listid"}).size(), 4u) << "nothing unanswered: no extra row, no copy";
  EXPECT_EQ(exported, 0);
}

TEST_F(Events, SelectionsOutsideQcListsGoToTheListJob) {
  std::vector<std::string> seen;
  // Stands in for the list job and notes its three arguments: reason, list id and machine. Id 99
  // is in no list, yet the job is still called, with the list text left empty.
  jobs.add("process_type8", [&](link::vycomm&, const link::JobArgs& a) {
    seen.push_back(a.at(0) + "," + a.at(1) + "," + a.at(2));
    return true;
  });
  EXPECT_EQ(process("8", {{"reason", T("C")}, {"listid", T("14")}}, {"listtext", "employ_id"}), "SHIFT LEAD|17");
  EXPECT_EQ(process("8", {{"reason", T("C")}, {"listid", T("99")}}, {"listtext"}), "");
  process("8", {{"reason", T("P")}, {"listid", T("3")}}, {"listtext"});
  EXPECT_EQ(seen, (std::vector<std::string>{"C,14,205", "C,99,205", "P,3,205"}));
}

TEST_F(Events, AQueryCountFromTheControllerIsClamped) {
  const link::testing::DeliveredMessages texts(data_);
  double left = 0;
  RecordServices s;
  // The step writes the number of query rows still expected through this pointer. The variable
  // must outlive the process() calls, and it keeps its value between them.
  s.querys2procs = &left;
  // The controller asks for 999999 rows. The count is held to kMaxQueryRows, and one less than
  // that remains after this record.
  process("8", {{"reason", T("Q")}, {"listid", T("1001")}, {"code_desc", T("999999")}}, {"listid"}, s);
  EXPECT_EQ(left, kMaxQueryRows - 1);
  process("8", {{"reason", T("Q")}, {"listid", T("5")}}, {"listid"}, s);
  EXPECT_EQ(left, 0);
  EXPECT_THAT(link::testing::last_message(*engine), HasSubstr("The query item was not found."));
}

TEST_F(Events, MessagesClearedAndMemoryLost) {
  const link::testing::DeliveredMessages texts(data_);
  // The field holds the count up to the dollar sign, then two date and time pairs of fixed width
  // without separators.
  EXPECT_EQ(process("F", {{"listvalid", T("12$03/09/2607:01:0203/10/2606:59:58")}}, {"listvalid"}),
            "12 messages deleted, from 03/09/26 07:01:02 to 03/10/26 06:59:58");
  EXPECT_THAT(link::testing::last_message(*engine), HasSubstr("Messages of Line 5 were deleted: 12, from 03/09/26 07:01:02"));

  struct Case {
    double level;
    std::string model;
    std::string expect;  // Set Tool Print Axis Pcode User PLCM Kerf
  };
  // No job is registered here, so every send of the reset stays owed: the PLC messages too,
  // which the reset sends from 3.16 whatever the model.
  const std::vector<Case> cases = {
      {1.99, "VY100", "TTFFFFFF"}, {2.50, "VY100", "TTTFFFFF"}, {3.11, "VY100", "TTTFFTFF"},
      {3.16, "VY230", "TTTTTTTF"}, {3.16, "VY270XI", "TTTTTTTF"}, {3.29, "VY270X", "TTTTTTTT"},
  };
  for (const Case& c : cases) {
    // Clears the flags of the case before, then sets a pending print. The first flag string shows
    // that print dropped at level 1.99; from 2.50 on it is set.
    link::PollRow& r = engine->aPoll[0];
    r = {};
    r.Machine = 205;
    r.PrintSend = true;
    table::Session s;
    table::WorkArea& p = s.use(data_ + "/poll.dbf");
    // The record of this loop has no count of its own, so the text "4 messages deleted" comes from
    // messleft in poll.
    p.replace({{"uart_ver", N(c.level)}, {"model", T(c.model)}, {"messleft", N(4)}});
    s.closeAll();
    EXPECT_EQ(process("6", {}, {"listvalid"}), "4 messages deleted");
    std::string flags;
    for (bool f : {r.SetSend, r.ToolSend, r.PrintSend, r.AxisSend, r.PcodeSend, r.UserSend, r.PLCMSend, r.kerfsend})
      flags += f ? "T" : "F";
    EXPECT_EQ(flags, c.expect) << c.level << " " << c.model;
  }
}

TEST_F(Events, ACoilRemovedGetsItsLabelAndTheAddInAndRunModeTheStartAddIn) {
  const auto addin = [this](const std::string& name, int code) {
    const std::string path = data_ + "/" + name;
    // The script appends its arguments, each followed by a bar, to ran.txt beside it and exits
    // with the given code. The temporary stream closes at the end of the statement, so the file is
    // complete before it is made executable and run.
    std::ofstream(path) << "#!/bin/sh\nprintf '%s|' \"$@\" >> \"$(dirname \"$0\")/ran.txt\"\nexit " << code << "\n";
    ::chmod(path.c_str(), 0755);
  };
  addin("coillbl", 0);
  addin("startrep", 1);
  std::vector<std::string> labels;
  jobs.add("cmdprintcoil_click", [&](link::vycomm&, const link::JobArgs& a) {
    labels.push_back(a.at(0) + "," + a.at(1));
    return true;
  });
  // The label job and the add-in have separate switches, and both are on. The add-in is configured
  // as coillbl.exe, but the script that runs is named coillbl.
  engine->cfg.printcoillabel = true;
  engine->coillabelfile = "COILLBL";
  engine->printwhencoilunload = true;
  engine->printcoilfile = "coillbl.exe";
  EXPECT_EQ(process("2", {{"reason", T("R")}, {"invcoil", T("C9")}}, {"machstatus"}), "H");
  EXPECT_EQ(labels, std::vector<std::string>{"C9,205"});
  EXPECT_EQ(read(data_ + "/ran.txt"), "C9|205|");

  // The run mode record below names the same order, material and profile code, which leads to this
  // order and its id 31 for the add-in's first argument.
  row("schedule", {{"ordid", N(31)}, {"order", T("ORD9")}, {"material", T("MAT")}, {"pcode", T("PC")}, {"machine", N(205)}});
  row("items", {{"ordid", N(31)}, {"itmid", N(311)}});
  engine->printwhenstart = true;
  engine->printstartfile = "startrep.exe";
  // ran.txt is appended to, so the coil's arguments still stand in front of the new ones: order
  // id, machine, order and T. The script exits with 1, and the schedule row then has the machine
  // number in user6.
  process("3", {{"order", T("ORD9")}, {"material", T("MAT")}, {"pcode", T("PC")}}, {"type"});
  EXPECT_EQ(read(data_ + "/ran.txt"), "C9|205|31|205|ORD9|T|");
  EXPECT_EQ(rows("schedule.dbf", {"user6"}), std::vector<std::string>{"205"}) << "the add-in answered false";
}

}  // namespace
}  // namespace vy::production::testing
