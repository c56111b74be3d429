// The SQL coil check against a real coil inventory, with a scripted controller.
#include <deque>

#include "fixture.h"

namespace vy::sql {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// A controller that answers from a script and records what it was sent.
class ScriptedSite : public CoilSite {
 public:
  // Records the call either way, but lock_ok decides only whether the lock is granted; a release
  // succeeds regardless. A refused lock is therefore scripted without touching the unlock.
  bool lock(bool on) override {
    sent.push_back(on ? "CL+" : "CL-");
    return on ? lock_ok : true;
  }
  // "CL" is answered from current_reply and takes nothing from the queue. Each other command uses
  // up one scripted reply from the front, and an empty queue returns nullopt, which stands for a
  // link that gave no answer.
  std::optional<std::string> transmit(const std::string& command) override {
    sent.push_back(command);
    if (command == "CL") return current_reply;
    if (replies.empty()) return std::nullopt;
    auto r = replies.front();
    replies.pop_front();
    return r;
  }
  bool offline() const override { return false; }
  bool in_use_elsewhere(const std::string& coil) override { return coil == in_use; }
  bool substitute(const std::string& c, const std::string& o) override { return c == "ALU" && o == "STEEL"; }
  // Differs from the 1.25 stored for C-100, so a weight taken from here instead of the inventory
  // row would show in the CV command.
  double material_lbft(const std::string&) override { return 2.5; }
  std::pair<double, double> lengths(const std::string&) override { return {1200, 300}; }

  bool lock_ok = true;
  std::optional<std::string> current_reply = "01C-100$STEEL$";
  std::deque<std::optional<std::string>> replies = {"010"};
  std::string in_use;
  std::vector<std::string> sent;
};

class Coil : public BothSources {
 protected:
  // The base's skip returns only from the base's own SetUp, so IsSkipped must be asked here before
  // connecting to a source that may not be there.
  void SetUp() override {
    BothSources::SetUp();
    if (IsSkipped()) return;
    host.config.coilsql.systemdsn = dsn();
    host.config.coilsql.userid = user();
    host.config.coildata = "coils";
    auto c = connect(dsn());
    // C-100 is the ordinary coil. C-200 has no length left and a weight above the 999.999 limit,
    // and c-300 is spelled in lower case.
    exec(c, {"CREATE TABLE coils (invcoil VARCHAR(11), material VARCHAR(20), remain NUMERIC(9,1), status VARCHAR(1), "
             "lbft NUMERIC(9,3), heat VARCHAR(20))",
             "INSERT INTO coils VALUES ('C-100', 'STEEL', 500, 'I', 1.25, 'H1')",
             "INSERT INTO coils VALUES ('C-200', 'STEEL', 0, 'I', 1250, 'H2')",
             "INSERT INTO coils VALUES ('c-300', 'ALU', 10, 'C', 0, 'H3')"});
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a check reads it. Only the fields whose columns have other names are mapped; invcoil and
    // material are found without an entry.
    std::ofstream(path("coil_verify.ini")) << "[CoilVerify]\nLength Remaining Field=remain\nLb per Ft Field=lbft\n"
                                              "Heat Number=heat\n";
  }
  // The default level of 3.18 gets the weight into the answer; tests pass a lower one to lose the
  // weight (3.10) or the whole exchange with the controller (2.0).
  CoilOutcome check(const std::string& coil, double level = 3.18, const std::string& order_material = "") {
    return methods.check_coil_sql(site, {.coil = coil, .order_material = order_material, .level = level});
  }
  ScriptedSite site;
};

TEST_P(Coil, CoilMayRunAnswersMaterialAndWeight) {
  host.verified(Role::Coil) = false;  // the check verifies the set-up first
  const CoilOutcome r = check("C-100");
  EXPECT_EQ(r.result, 0);
  EXPECT_TRUE(host.verified(Role::Coil));
  // The lock encloses the exchange. The CV command closes material and weight each with a dollar
  // sign, and the weight 1.25 goes out with four decimals.
  EXPECT_THAT(site.sent, ElementsAre("CL+", "CL", "CVSTEEL$1.2500$", "CL-"));
  EXPECT_TRUE(r.cleared);
  EXPECT_FALSE(r.pending);
  EXPECT_EQ(r.curmater, "STEEL");
  // The remaining length is padded to nine characters, while the two lengths from the site come
  // without padding.
  EXPECT_THAT(r.messages,
              ElementsAre(Pair(10199, std::vector<std::string>{"C-100", "STEEL", "  500.000", "1200.000", "300.000"})));
  ASSERT_TRUE(r.history);
  EXPECT_EQ(r.history->heatnbr, "H1");
  EXPECT_EQ(r.history->lb_ft, 1.25);
  EXPECT_EQ(host.activities.back(), "Querying SQL Server data source " + dsn() + " for coil C-100");
}

TEST_P(Coil, AMetricPlantReadsTheLengthsInMetres) {
  // The stored and scripted lengths are in feet and are multiplied by 0.3048: 500 becomes 152.400,
  // 1200 becomes 365.760 and 300 becomes 91.440.
  host.own_settings().length_units = "MM";
  const CoilOutcome r = check("C-100");
  EXPECT_THAT(r.messages,
              ElementsAre(Pair(10199, std::vector<std::string>{"C-100", "STEEL", "  152.400", "365.760", "91.440"})));
}

TEST_P(Coil, BelowLevel318OnlyTheMaterial) {
  check("C-100", 3.10);
  EXPECT_THAT(site.sent, ElementsAre("CL+", "CL", "CVSTEEL$", "CL-"));
}

TEST_P(Coil, NoLengthLeftAnswersComplete) {
  // The controller has to name the same coil, or the check would end with result 5 before it
  // judges the length.
  site.current_reply = "01C-200$STEEL$";
  const CoilOutcome r = check("C-200");
  EXPECT_EQ(r.result, 4);
  EXPECT_THAT(site.sent, ElementsAre("CL+", "CL", "CI", "CL-"));
  EXPECT_EQ(r.messages.at(0).first, 10200);
  EXPECT_EQ(r.history->lb_ft, 999.999);
}

TEST_P(Coil, WeightOfAThousandOrMoreGoesAsTheLimit) {
  {
    auto c = connect(dsn());
    // With the fixture's length of 0 the check would answer CI and never send a weight, so C-200
    // first gets some length.
    exec(c, {"UPDATE coils SET remain = 5 WHERE invcoil = 'C-200'"});
  }
  site.current_reply = "01C-200$STEEL$";
  check("C-200");
  // Index 2 is the command after CL+ and CL. The stored 1250 is cut to 999.999 and then written
  // with four decimals.
  EXPECT_EQ(site.sent.at(2), "CVSTEEL$999.9990$");
}

TEST_P(Coil, RowOfAnotherSpellingIsNotFound) {
  // An inventory whose coil column matches without regard to case returns "c-300" for "C-300".
  {
    auto c = connect(dsn());
    // PostgreSQL needs the citext extension for such a column, while SQLite takes a NOCASE
    // collation; SELECT 1 only fills the first place in the list there.
    exec(c, {pg() ? "CREATE EXTENSION IF NOT EXISTS citext" : "SELECT 1",
             std::string("CREATE TABLE coilsci (invcoil ") + (pg() ? "CITEXT" : "VARCHAR(11) COLLATE NOCASE") +
                 ", material VARCHAR(20), remain NUMERIC(9,1), lbft NUMERIC(9,3), heat VARCHAR(20))",
             "INSERT INTO coilsci VALUES ('c-300', 'ALU', 10, 2, 'H3')"});
  }
  host.config.coildata = "coilsci";
  site.current_reply = "01C-300$ALU$";
  const CoilOutcome r = check("C-300");
  EXPECT_EQ(r.result, 2);
  EXPECT_THAT(site.sent, ElementsAre("CL+", "CL", "CI", "CL-"));
  EXPECT_THAT(r.messages, ElementsAre(Pair(10109, std::vector<std::string>{"C-300", "SQL"})));
  // Nothing of the other coil's row reaches the history row.
  EXPECT_EQ(r.history->coilmatl, "");
  EXPECT_EQ(r.history->heatnbr, "");
  EXPECT_EQ(r.history->lb_ft, 0);
  EXPECT_EQ(r.curmater, "ALU");
}

TEST_P(Coil, NotTheCurrentCoilSendsNothing) {
  // The controller runs C-999 while C-100 is asked for. Neither CV nor CI goes out, but the lock
  // was taken and must still be released, and the request counts as dealt with.
  site.current_reply = "01C-999$STEEL$";
  const CoilOutcome r = check("C-100");
  EXPECT_EQ(r.result, 5);
  EXPECT_THAT(site.sent, ElementsAre("CL+", "CL", "CL-"));
  EXPECT_TRUE(r.messages.empty());
  EXPECT_TRUE(r.cleared);
  EXPECT_EQ(r.curmater, "STEEL");
}

TEST_P(Coil, LockRefusedLeavesThePendingCoil) {
  site.lock_ok = false;
  const CoilOutcome r = check("C-100");
  EXPECT_EQ(r.result, 3);
  EXPECT_TRUE(r.pending);
  // No CL- follows, because a lock that was not granted must not be released.
  EXPECT_THAT(site.sent, ElementsAre("CL+"));
}

TEST_P(Coil, LinkErrorLeavesItPendingAndTheRetryFinishesIt) {
  site.current_reply = std::nullopt;
  CoilOutcome r = check("C-100");
  EXPECT_TRUE(r.pending);
  // The lock was already held when CL got no answer, so the release goes out even though the check
  // failed.
  EXPECT_THAT(site.sent, ElementsAre("CL+", "CL", "CL-"));
  site.current_reply = "01C-100$STEEL$";
  // The site keeps recording across checks. The scripted "010" is still in the queue, since the
  // first check got no further than CL, and it answers the CV of the retry.
  site.sent.clear();
  r = methods.check_coil_sql(site, {.coil = "C-100", .retry = true, .level = 3.18});
  EXPECT_EQ(r.result, 0);
  EXPECT_TRUE(r.cleared);
  // The retry passes without returning a history row.
  EXPECT_FALSE(r.history);
  EXPECT_THAT(site.sent, ElementsAre("CL+", "CL", "CVSTEEL$1.2500$", "CL-"));
}

TEST_P(Coil, ControllerWithoutItsLockGetsNoUnlock) {
  // Compared with the default "010", this reply still gives result 0, but the coil stays pending
  // and no CL- is sent.
  site.replies = {"011"};
  const CoilOutcome r = check("C-100");
  EXPECT_EQ(r.result, 0);
  EXPECT_TRUE(r.pending);
  EXPECT_THAT(site.sent, ElementsAre("CL+", "CL", "CVSTEEL$1.2500$"));
}

TEST_P(Coil, ValidationRepeatsABoundedNumberOfTimes) {
  // The script holds more replies than the check may use, so the repetition ends at
  // kValidationTries and not because the replies ran out.
  site.replies = {"01X", "01X", "01X", "01X", "01X", "01X", "01X"};
  const CoilOutcome r = check("C-100");
  EXPECT_TRUE(r.pending);
  EXPECT_EQ(std::count(site.sent.begin(), site.sent.end(), "CVSTEEL$1.2500$"), kValidationTries);
  EXPECT_EQ(site.sent.back(), "CL-");
}

TEST_P(Coil, InUseElsewhereTurnsZeroIntoTen) {
  site.in_use = "C-100";
  EXPECT_EQ(check("C-100").result, 10);
  // Other results stay, also without a connection.
  host.config.coilsql.systemdsn = "nosuchsource";
  // The failed connection keeps its result 7 instead of becoming 10, yet message 10330 about the
  // coil in use is still given.
  const CoilOutcome r = check("C-100");
  EXPECT_EQ(r.result, 7);
  EXPECT_THAT(r.messages, ElementsAre(Pair(10297, std::vector<std::string>{"C-100"}),
                                      Pair(10330, std::vector<std::string>{"C-100"})));
}

TEST_P(Coil, LookupFailureAndUnverifiedSetUpSendNothing) {
  // Opening without append replaces the whole file. The set-up still counts as verified, so the
  // unknown column is met only by the select and gives 8; once the flag is off, the verification
  // meets it first and gives 9.
  std::ofstream(path("coil_verify.ini")) << "[CoilVerify]\nCoil Number Field=nosuch\n";
  CoilOutcome r = check("C-100");
  EXPECT_EQ(r.result, 8);
  EXPECT_TRUE(site.sent.empty());
  EXPECT_THAT(error_txt(), ::testing::HasSubstr("The select for a coil record was not successful\r\n"));
  host.verified(Role::Coil) = false;
  r = check("C-100");
  EXPECT_EQ(r.result, 9);
  EXPECT_TRUE(site.sent.empty());
}

TEST_P(Coil, NumberMacroIsAnExpressionOverTheCoilNumberOnly) {
  // Appending keeps the field names of the fixture, which the heat number needs. For "x-c-100",
  // SUBSTR from position 3 gives "c-100" and UPPER gives "C-100", the stored spelling.
  std::ofstream(path("coil_verify.ini"), std::ios::app) << "CoilNumberMacro=UPPER(SUBSTR(COILNUMBER, 3))\n";
  site.current_reply = "01x-C-100$STEEL$";
  EXPECT_EQ(check("x-c-100").history->heatnbr, "H1");
  // A macro that names a table field or gives no text looks nothing up.
  std::ofstream(path("coil_verify.ini")) << "[CoilVerify]\nCoilNumberMacro=coils.invcoil\n";
  EXPECT_EQ(check("C-100").result, 8);
  // Only the restricted language: nothing that reads the clock or the files.
  for (const char* macro : {"DTOC(DATE())", "IIF(FILE('coil_verify.ini'), COILNUMBER, '')"}) {
    std::ofstream(path("coil_verify.ini")) << "[CoilVerify]\nCoilNumberMacro=" << macro << "\n";
    EXPECT_EQ(check("C-100").result, 8) << macro;
  }
}

TEST_P(Coil, BelowLevel207OnlyTheMaterialsAreCompared) {
  EXPECT_EQ(check("C-100", 2.0, "STEEL").result, 0);
  // The row holds STEEL. The site accepts ALU in place of STEEL but not the reverse, so an order
  // for ALU is a mismatch.
  EXPECT_EQ(check("C-100", 2.0, "ALU").result, 1);
  EXPECT_TRUE(site.sent.empty());
}

INSTANTIATE_TEST_SUITE_P(Sources, Coil,
                         ::testing::Values(test_support::SqlServers::kSqlite, test_support::SqlServers::kPostgres),
                         source_name);

}  // namespace
}  // namespace vy::sql
