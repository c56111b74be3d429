// The kit query against a simulated controller: the kits of what the controller runs now as
// its result list, and chosen kits made into orders of the controller by the order requests,
// then one scheduling pass.
#include <gtest/gtest.h>

#include "lists/queries.h"
#include "query_fixture.h"

namespace vy::lists::testing {

namespace {

// The text must not be longer than width, because the subtraction is unsigned and would wrap to a
// huge count.
std::string padded(const std::string& s, size_t width) { return s + std::string(width - s.size(), ' '); }

class KitQuery : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    net = "127.51.";
  }
  // Writes one kit as a korders row and a single kitems row, tied together by kitid. Two calls
  // with the same name therefore need different ids.
  void kit(double kitid, const std::string& name, const std::string& material, const std::string& pcode,
           double footage) {
    row("korders", {{"kit", T(name)}, {"material", T(material)}, {"pcode", T(pcode)}, {"kitid", N(kitid)},
                    {"footage", N(footage)}});
    row("kitems", {{"kitid", N(kitid)}, {"bundle", N(1)}, {"qty", N(1)}, {"length", N(120)},
                   {"option", T("R")}, {"sequence", N(1)}});
  }
  // K1 and K2 alone pass both filters, so in a list of these kits row 1001 stands for K1 and row
  // 1002 for K2.
  void kits() {
    kit(7, "K1", "GALV26", "PANEL", 100);
    kit(8, "K2", "GALV26", "PANEL", 50);
    kit(9, "K3", "RED24", "PANEL", 10);   // another material than the coil loaded
    kit(10, "K4", "GALV26", "OTHER", 10);  // another product code than the one running
  }
  // The names in fields, each ended by a colon, give the columns and their order. With nextlist at
  // 0 a choice is acted on at once; any other value names the menu row whose list follows.
  void menu(double id, const std::string& fields, double nextlist = 0) {
    row("querymnu", {{"id", N(id)}, {"text", T("Kits")}, {"level", N(1)}, {"permanent", L(true)}, {"list", T("KITS")},
                     {"listtype", T("K")}, {"nextlist", N(nextlist)}, {"flds2send", T(fields)}});
  }
  // The `schedule` rows as "order:tempord:status".
  std::vector<std::string> schedule() {
    std::vector<std::string> out;
    frame::TableUse s(program, session, "schedule");
    for (s->goTop(); !s->eof(); s->skip())
      out.push_back(text::trim(s->field("order").asText()) + ":" + (s->field("tempord").asLogical() ? "T" : "F") + ":" +
                    text::trim(s->field("status").asText()));
    return out;
  }
  // Takes just the cell texts of result list i, so a whole list can be compared in one
  // expectation.
  std::vector<std::vector<std::string>> shown(int i = 0) {
    std::vector<std::vector<std::string>> out;
    for (const auto& r : results[i].rows()) out.push_back(r.values);
    return out;
  }
};

// K1 has two rows, of 100 and 30, yet is listed once with 100: the footage of the combined row is
// neither added nor shown apart. The row key holds kit, material and product code parted by tabs,
// and it is by such a key, not by the footage, that a kit can be told from its neighbours.
TEST_F(KitQuery, APickListsTheKitsOfTheLoadedMaterialAndRunningProductCodeEachWithItsOwnFootage) {
  plant(1, 1);
  kits();
  kit(11, "K1", "GALV26", "PANEL", 30);  // a second row of K1 combines with the first
  menu(20, "KIT:KFOOTAGE:");
  up();
  ASSERT_TRUE(process_query_item(*engine, 20, 1));
  EXPECT_EQ(results[0].header(), "021") << "two columns, several rows may be chosen";
  EXPECT_EQ(shown(), (std::vector<std::vector<std::string>>{{padded("K1", 20), "   100"}, {padded("K2", 20), "    50"}}));
  const auto kept = stored(1);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].valstring, padded("K1", 20) + ":") << "the footage is cut from the stored text";
  EXPECT_EQ(kept[0].rowkeys, "K1\tGALV26\tPANEL\n");
}

// The footage column first, in the middle and last.
struct FootageCase {
  // Differs for each case and from the blocks the other tests of this suite plant.
  int block;
  const char* fields;
};
class KitFootage : public KitQuery, public ::testing::WithParamInterface<FootageCase> {};

// With the footage cut, the stored text of K2 has to be the same for all three column orders: the
// padded kit, a colon, the padded product code, a colon. Choosing row 1002 afterwards must still
// lead to K2, which shows that cutting a column does not shift the others out of place.
TEST_P(KitFootage, IsCutWhereverItStandsAndTheChoiceStillFindsItsKit) {
  plant(GetParam().block, 1);
  kits();
  menu(20, GetParam().fields);
  up();
  ASSERT_TRUE(process_query_item(*engine, 20, 1));
  ASSERT_EQ(stored(1).size(), 2u);
  EXPECT_EQ(stored(1)[1].valstring, padded("K2", 20) + ":" + padded("PANEL", 20) + ":");
  ASSERT_TRUE(process_query_row(*engine, 1002, 1, true));
  EXPECT_EQ(schedule(), std::vector<std::string>{"K2:T:SENDING"}) << listed();
}

INSTANTIATE_TEST_SUITE_P(Columns, KitFootage,
                         ::testing::Values(FootageCase{2, "KFOOTAGE:KIT:KPCODE:"}, FootageCase{3, "KIT:KFOOTAGE:KPCODE:"},
                                           FootageCase{4, "KIT:KPCODE:KFOOTAGE:"}));

// K3 is the one kit on file and its material is RED24, so the filter leaves nothing. The query
// still returns true: an empty outcome is reported by message 10306, not by the return value.
TEST_F(KitQuery, NoKitOfTheCurrentMaterialAndProductCodeWarns10306AndSendsNothing) {
  plant(5, 1);
  kit(9, "K3", "RED24", "PANEL", 10);
  menu(20, "KIT:");
  up();
  ASSERT_TRUE(process_query_item(*engine, 20, 1));
  EXPECT_NE(listed().find(frame::translatemessage(10306)), std::string::npos) << listed();
  EXPECT_TRUE(results[0].rows().empty());
  EXPECT_TRUE(stored(1).empty());
}

// DUE was not chosen and starts as SEQD. Its change to SENDING shows that the pass after the
// choice works through the whole schedule and not just the new order. K1 carries T because its row
// was made from the kit, whereas DUE keeps F.
TEST_F(KitQuery, APickedKitBecomesATemporaryOrderAndOneSchedulingPassTakesUpEveryDueOrder) {
  plant(6, 1);
  kits();
  order(1, "DUE", "SEQD", 1, 40, {{"date", Value::date(Date::fromYmd(2026, 1, 2))}});
  menu(20, "KIT:");
  up();
  ASSERT_TRUE(process_query_item(*engine, 20, 1));
  ASSERT_TRUE(process_query_row(*engine, 1001, 1, true));
  EXPECT_EQ(schedule(), (std::vector<std::string>{"DUE:F:SENDING", "K1:T:SENDING"})) << listed();
}

// The list is built while K1 exists, and the kit is deleted before its row is chosen. DUE staying
// at SEQD is the proof that no scheduling pass ran, since the same order turns to SENDING when one
// does.
TEST_F(KitQuery, AChoiceWhoseKitIsGoneRequestsNothingAndRunsNoPass) {
  plant(7, 1);
  kits();
  order(1, "DUE", "SEQD", 1, 40, {{"date", Value::date(Date::fromYmd(2026, 1, 2))}});
  menu(20, "KIT:");
  up();
  ASSERT_TRUE(process_query_item(*engine, 20, 1));
  {
    // The inner block ends this use of korders before the choice is processed.
    frame::TableUse k(program, session, "korders");
    for (k->goTop(); !k->eof(); k->skip())
      if (text::trim(k->field("kit").asText()) == "K1") k->deleteRecord();
  }
  ASSERT_TRUE(process_query_row(*engine, 1001, 1, true));
  EXPECT_EQ(schedule(), std::vector<std::string>{"DUE:F:SEQD"});
}

// K1 is in the schedule already as UNSCHED with sequence 0. The choice has to move that row to
// SENDING; a second row, or a T in the middle, would mean the kit had been ordered twice.
TEST_F(KitQuery, AKitThatIsAnOrderOfTheControllerAlreadyIsScheduledWithoutATemporaryOrder) {
  plant(8, 1);
  kits();
  order(1, "K1", "UNSCHED", 0, 40, {{"sequence", N(0)}});
  menu(20, "KIT:");
  up();
  ASSERT_TRUE(process_query_item(*engine, 20, 1));
  ASSERT_TRUE(process_query_row(*engine, 1001, 1, true));
  EXPECT_EQ(schedule(), std::vector<std::string>{"K1:F:SENDING"}) << listed();
}

// Menu row 20 leads on to 21, so choosing K2 refills the same result list with K2 alone and leaves
// the schedule empty. Menu row 22 names 99, which no menu row has, and the choice then ends in
// message 10300 while still returning true.
TEST_F(KitQuery, AFollowingListShowsOnlyTheChosenKitsAndAMissingOneWarns10300) {
  plant(9, 1);
  kits();
  menu(20, "KIT:", 21);
  menu(21, "KIT:KFOOTAGE:");
  menu(22, "KIT:", 99);
  up();
  ASSERT_TRUE(process_query_item(*engine, 20, 1));
  ASSERT_TRUE(process_query_row(*engine, 1002, 1, true));  // K2
  EXPECT_EQ(shown(), (std::vector<std::vector<std::string>>{{padded("K2", 20), "    50"}}));
  EXPECT_TRUE(schedule().empty()) << "a chained choice requests nothing";
  ASSERT_TRUE(process_query_item(*engine, 22, 1));
  ASSERT_TRUE(process_query_row(*engine, 1001, 1, true));
  EXPECT_NE(listed().find(frame::translatemessage(10300)), std::string::npos) << listed();
}

}  // namespace

}  // namespace vy::lists::testing
