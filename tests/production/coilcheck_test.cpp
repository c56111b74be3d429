#include "production/coilcheck.h"

#include <gmock/gmock.h>

#include "controller-sim/coil_memory.h"
#include "link/fakeport.h"
#include "production/processor.h"
#include "production/production_fixture.h"

namespace vy::production::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

Value T(const std::string& s) { return Value::text(s); }
Value N(double n) { return Value::number(n); }

class CoilCheck : public ProductionTest {
 protected:
  // Machine 1 at `level`; the coil C100 of STEEL (200 ft, 300 lb) in the inventory.
  void line(double level, const std::string& status = "P") {
    controller(1, true, {{"uart_ver", N(level)}, {"machdesc", T("Line 1")}});
    controller(2, true, {{"uart_ver", N(3.29)}, {"machdesc", T("Line 2")}, {"invcoil", T(other_coil)}});
    row("coils", {{"invcoil", T("C100")}, {"material", T("STEEL")}, {"l_start", N(200)}, {"l_used", N(50)},
                  {"weight", N(300)}, {"status", T(status)}});
    row("matloptn", {{"material", T("STEEL")}, {"optnmatl", T("IRON")}});
    row("schedule", {{"ordid", N(1)}, {"order", T("A")}, {"material", T("STEEL")}, {"machine", N(1)},
                     {"status", T("MACHINE")}, {"footage", N(120)}, {"foots_used", N(20)}});
    row("schedule", {{"ordid", N(2)}, {"order", T("B")}, {"material", T("STEEL")}, {"machine", N(1)},
                     {"status", T("SCHED")}, {"footage", N(40)}});
    started();
    fake_port();
  }
  // The engine's port answers as the simulated coil area of unit 1.
  void fake_port() {
    auto* port = new link::testing::FakePort;
    port->respond = [this](const std::string& command) -> std::optional<std::string> {
      if (command.starts_with("8")) return std::string("T80");
      const std::string a = coils.answer("01", command);
      if (a.empty()) return std::nullopt;
      return a;
    };
    engine->Rs485.reset(port);
    engine->Std_Timeout = 100;
    engine->comm_run_type = "HIDDEN";
    for (link::PollRow& r : engine->aPoll) r.Err_Count = 0;
  }
  table::WorkArea& poll_at(double machine) {
    table::WorkArea& poll = session.find("poll") ? session.select("poll") : session.use(data_ + "/poll.dbf");
    poll.setOrder("machine");
    poll.seek(N(machine));
    return poll;
  }
  int check(const std::string& coil, const std::string& material = "STEEL") {
    poll_at(1);
    return check_coil(*engine, coil, material);
  }
  std::string pending() { return text::trim(poll_at(1).field("checkcoil").asText()); }

  sim::CoilMemory coils;
  std::string other_coil = "C7";
};

struct Answered {
  const char* what;
  std::string running, status;
  double level;
  std::string coil;
  int code;
  std::vector<std::string> commands;
  std::string message;  // part of the last message listed; "" none
};

class FromLevel207 : public CoilCheck, public ::testing::WithParamInterface<Answered> {};

TEST_P(FromLevel207, TheControllerIsAskedUnderItsLockAndAnswered) {
  const Answered& c = GetParam();
  const link::testing::DeliveredMessages texts(data_);
  line(c.level, c.status);
  coils.load("01", c.running, "STEEL");
  const size_t before = link::testing::messages_listed(*engine);
  EXPECT_EQ(check(c.coil), c.code);
  EXPECT_EQ(coils.commands("01"), c.commands);
  EXPECT_FALSE(coils.locked("01"));
  EXPECT_EQ(pending(), "");
  if (c.message.empty())
    EXPECT_EQ(link::testing::messages_listed(*engine), before);
  else
    EXPECT_THAT(link::testing::last_message(*engine), HasSubstr(c.message));
}

INSTANTIATE_TEST_SUITE_P(
    Coils, FromLevel207,
    ::testing::Values(
        Answered{"may run", "C100", "P", 3.29, "C100", 0, {"CL+", "CL", "CVSTEEL$1.500$", "CL-"},
                 "150.000 ft remain, 100.000 ft to run, 40.000 ft scheduled"},
        Answered{"no weight below 3.18", "C100", "P", 3.10, "C100", 0, {"CL+", "CL", "CVSTEEL$", "CL-"}, "may be run"},
        Answered{"complete", "C100", "C", 3.29, "C100", 4, {"CL+", "CL", "CI", "CL-"}, "is complete"},
        Answered{"not in the inventory", "C9", "P", 3.29, "C9", 2, {"CL+", "CL", "CI", "CL-"}, "Coil C9 was not found."},
        Answered{"not the current coil", "C55", "P", 3.29, "C100", 5, {"CL+", "CL", "CL-"}, ""}),
    [](const ::testing::TestParamInfo<Answered>& i) {
      std::string n;
      for (char ch : std::string(i.param.what))
        if (std::isalnum(static_cast<unsigned char>(ch))) n += ch;
      return n;
    });

// A metric plant reads the coil's lengths in metres, at the same widths.
TEST_F(CoilCheck, AMetricPlantReadsTheLengthsInMetres) {
  const link::testing::DeliveredMessages texts(data_);
  line(3.29);
  settings.length_units = "MM";
  coils.load("01", "C100", "STEEL");
  EXPECT_EQ(check("C100"), 0);
  EXPECT_THAT(link::testing::last_message(*engine), HasSubstr("45.720 ft remain, 30.480 ft to run, 12.192 ft scheduled"));
}

TEST_F(CoilCheck, BelowLevel207TheOrderMaterialDecidesAndNothingIsSent) {
  const link::testing::DeliveredMessages texts(data_);
  line(2.06);
  struct Case {
    std::string coil, material;
    int code;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{{"C100", "STEEL", 0, ""},
                                         {"C100", "IRON", 6, "is a substitute for the order material IRON"},
                                         {"C100", "BRASS", 1, "not of the order material BRASS"},
                                         {"C9", "STEEL", 2, "Coil C9 was not found."}}) {
    const size_t before = link::testing::messages_listed(*engine);
    EXPECT_EQ(check(c.coil, c.material), c.code) << c.coil << " " << c.material;
    if (c.message.empty())
      EXPECT_EQ(link::testing::messages_listed(*engine), before);
    else
      EXPECT_THAT(link::testing::last_message(*engine), HasSubstr(c.message));
    EXPECT_EQ(text::trim(poll_at(1).field("curmater").asText()), c.coil == "C9" ? "" : "STEEL");
  }
  EXPECT_THAT(coils.units(), IsEmpty());
  EXPECT_EQ(pending(), "");
}

TEST_F(CoilCheck, ARefusedLockLeavesTheCoilPendingAndEachRetryTriesAgain) {
  line(3.29);
  coils.load("01", "C100", "STEEL");
  coils.refuse_locks("01", 2);
  EXPECT_EQ(check("C100"), 3);
  EXPECT_EQ(pending(), "C100");
  EXPECT_EQ(engine->aPoll[0].checkcoil, "C100       ");
  EXPECT_TRUE(engine->pending.retrycheckcoil);

  CoilValidation checks;
  checks.retry(*engine);
  EXPECT_TRUE(engine->pending.retrycheckcoil) << "refused again";
  EXPECT_EQ(pending(), "C100");
  checks.retry(*engine);
  EXPECT_FALSE(engine->pending.retrycheckcoil);
  EXPECT_EQ(pending(), "");
  EXPECT_THAT(coils.commands("01"), ElementsAre("CL+", "CL+", "CL+", "CL", "CVSTEEL$1.500$", "CL-"));
}

TEST_F(CoilCheck, TheSameCoilOnAnotherMachineTurnsAcceptanceIntoCode10Only) {
  const link::testing::DeliveredMessages texts(data_);
  other_coil = "C100";
  line(3.29);
  coils.load("01", "C100", "STEEL");
  EXPECT_EQ(check("C100"), 10);
  EXPECT_THAT(link::testing::last_message(*engine), HasSubstr("Coil C100 is in use on another machine."));
  coils.load("01", "C55", "STEEL");
  EXPECT_EQ(check("C100"), 5) << "a refusal keeps its own code";
}

TEST_F(CoilCheck, AValidationAnsweredNotLockedStaysPendingWithoutAnUnlock) {
  line(3.29);
  coils.load("01", "C100", "STEEL");
  auto* port = static_cast<link::testing::FakePort*>(engine->Rs485.get());
  port->respond = [this](const std::string& command) -> std::optional<std::string> {
    if (command.starts_with("CV")) {
      coils.answer("01", command);
      return std::string("W000011");
    }
    const std::string a = coils.answer("01", command);
    if (a.empty()) return std::nullopt;
    return a;
  };
  EXPECT_EQ(check("C100"), 0);
  EXPECT_EQ(pending(), "C100");
  EXPECT_THAT(coils.commands("01"), ElementsAre("CL+", "CL", "CVSTEEL$1.500$"));
}

TEST_F(CoilCheck, AValidationNeverAnsweredWithALetterEndsAtItsBound) {
  line(3.29);
  auto* port = static_cast<link::testing::FakePort*>(engine->Rs485.get());
  port->respond = [](const std::string&) -> std::optional<std::string> { return std::string("W000013"); };
  EXPECT_EQ(send_coil_validation(*engine, 1, "I"), "3");
  EXPECT_EQ(port->sent.size(), static_cast<size_t>(kValidationSends));
  port->respond = [](const std::string&) -> std::optional<std::string> { return std::string("W0000"); };
  EXPECT_EQ(send_coil_validation(*engine, 1, "I"), "");
  EXPECT_GE(engine->aPoll[0].Err_Count, engine->Max_Err_Count) << "a short reply takes the controller off line";
}

TEST_F(CoilCheck, APendingCheckMarksItsHistoryRowAndTheRetryGivesItTheResult) {
  line(3.29, "C");
  coils.load("01", "C100", "STEEL");
  coils.refuse_locks("01", 2);
  engine->Check_Coils = true;
  auto processor = std::make_shared<RecordProcessor>();
  register_production_work(jobs, processor);
  history_row({{"type", T("2")}, {"reason", T("L")}, {"machine", N(1)}, {"invcoil", T("C100")},
               {"material", T("STEEL")}, {"date", Value::date(Date::fromYmd(2026, 3, 10))}, {"time", T("08:00:00")}});
  poll_at(1);
  processor->processrecord(*engine, "", "", "");
  const std::string file = "HISTORY/PRD202603101.DBF";
  EXPECT_EQ(rows(file, {"code_type", "code_desc", "machstatus"}).back(), "C|Coil check pending|H");
  session.close("HISTFILE");
  EXPECT_FALSE(jobs.run(*engine, "retry_check_coil")) << "still pending: not done";
  EXPECT_TRUE(engine->pending.retrycheckcoil);
  EXPECT_TRUE(jobs.run(*engine, "retry_check_coil"));
  EXPECT_EQ(rows(file, {"code_type", "code_desc", "machstatus"}).back(), "C|Coil shows complete|H");
}

}  // namespace
}  // namespace vy::production::testing

namespace vy::production::testing {
namespace {

class PendingRows : public CoilCheck {
 protected:
  // A load of `coil` on machine 1 through the record processing; its row's code texts.
  std::string load(const std::string& coil, const std::string& time) {
    auto processor = std::make_shared<RecordProcessor>();
    register_production_work(jobs, processor);
    history_row({{"type", T("2")}, {"reason", T("L")}, {"machine", N(1)}, {"invcoil", T(coil)},
                 {"material", T("STEEL")}, {"date", Value::date(Date::fromYmd(2026, 3, 10))}, {"time", T(time)}});
    poll_at(1);
    processor->processrecord(*engine, "", "", "");
    return coil_rows(kFile).back();
  }
  // machine|coil|code_type|code_desc of the coil loads in a history file.
  std::vector<std::string> coil_rows(const std::string& file) {
    return rows(file, {"machine", "invcoil", "code_type", "code_desc"});
  }
  const std::string kFile = "HISTORY/PRD202603101.DBF";
};

TEST_F(PendingRows, ACheckSettledAfterARestartGivesItsRowTheResult) {
  line(3.29);
  coils.load("01", "C100", "STEEL");
  coils.refuse_locks("01", 1);
  engine->Check_Coils = true;
  EXPECT_EQ(load("C100", "08:00:00"), "1|C100|C|Coil check pending");
  // Rows of other loads that wait as well: another machine's, and another coil of machine 1.
  history_row({{"type", T("2")}, {"reason", T("L")}, {"machine", N(2)}, {"invcoil", T("C100")},
               {"code_type", T("C")}, {"code_desc", T(kCoilCheckPending)}});
  history_row({{"type", T("2")}, {"reason", T("L")}, {"machine", N(1)}, {"invcoil", T("C200")},
               {"code_type", T("C")}, {"code_desc", T(kCoilCheckPending)}});

  // VyComm starts again in the next shift: nothing of the check is left in memory, and the
  // upload has the next shift's file open.
  session.closeAll();
  engine.reset();
  clock.set(at(2026, 3, 10, 15, 30));
  started();
  fake_port();
  EXPECT_TRUE(engine->pending.retrycheckcoil) << "the pending coil from poll.checkcoil";
  fs::copy_file(data_ + "/producti.dbf", data_ + "/HISTORY/PRD202603102.DBF");
  table::WorkArea& next = session.use(data_ + "/HISTORY/PRD202603102.DBF", {.alias = "HISTFILE"});
  next.append({{"type", T("3")}, {"machine", N(1)}});
  next.goBottom();
  register_production_work(jobs, std::make_shared<RecordProcessor>());
  EXPECT_TRUE(jobs.run(*engine, "retry_check_coil"));

  EXPECT_EQ(pending(), "");
  EXPECT_EQ(coil_rows(kFile), (std::vector<std::string>{"1|C100||", "2|C100|C|Coil check pending",
                                                          "1|C200|C|Coil check pending"}));
  EXPECT_EQ(session.find("histfile")->recno(), 1u) << "the upload's file keeps its place";
  EXPECT_THAT(coils.commands("01"), ElementsAre("CL+", "CL+", "CL", "CVSTEEL$1.500$", "CL-"));
}

TEST_F(PendingRows, TheSameCoilLoadedAgainSettlesTheRowThatWaited) {
  line(3.29, "C");
  coils.load("01", "C100", "STEEL");
  coils.refuse_locks("01", 1);
  engine->Check_Coils = true;
  EXPECT_EQ(load("C100", "08:00:00"), "1|C100|C|Coil check pending");
  EXPECT_EQ(load("C100", "08:05:00"), "1|C100|C|Coil shows complete");
  EXPECT_EQ(coil_rows(kFile), (std::vector<std::string>{"1|C100|C|Coil shows complete", "1|C100|C|Coil shows complete"}));
  EXPECT_EQ(pending(), "");
}

}  // namespace
}  // namespace vy::production::testing
