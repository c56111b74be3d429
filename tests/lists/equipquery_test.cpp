// The equipment queries against a simulated controller: the chains of lists that hand a set,
// group or reason on, and what a choice at the end of a chain does to the equipment.
#include <gtest/gtest.h>

#include "lists/queries.h"
#include "query_fixture.h"

namespace vy::lists::testing {

namespace {

// Runs the equipment queries end to end: a test fills the equipment, reason and menu tables, opens
// a query, picks rows from the list it stores, and reads the inventory and history tables back.
// Menu rows form a chain through nextlist, and a choice either opens the following list with what
// was picked so far or, at the end, changes the equipment. The tests call plant() first, then add
// their rows, then up(), then process_query_item(). choose() stands for the operator's pick, and a
// finished chain is opened again from its first list.
class PmQuery : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    // Set after the base set-up, so that cannot overwrite it.
    net = "127.51.";
  }
  // Group DIES; set SET1 in service on machine 1 with members M1 and M2; set SET2 out of
  // service with member M3; LOOSE out of service in no set; reasons of no work group.
  void equipment(const std::string& pcode_change = "PRODUCT CODE CHNGE") {
    // The two limits of this group reappear in the history rows as 5000 and 90000.
    row("eqip_grp", {{"grpcode", T("DIES")}, {"descr", T("Punch dies")}, {"hits2pm", N(5000)}, {"feet2life", N(90000)}});
    row("eqip_grp", {{"grpcode", T("ROLLS")}, {"descr", T("Forming rolls")}});
    // Machine 1 means in service there and 0 out of service. A set and its members are separate
    // rows, tied by the members' set_id.
    item("SET1", "First set", true, "", 1);
    item("M1", "Die one", false, "SET1", 1);
    item("M2", "Die two", false, "SET1", 1);
    item("SET2", "Second set", true, "", 0);
    item("M3", "Die three", false, "SET2", 0);
    item("LOOSE", "Spare die", false, "", 0);
    row("maintrsn", {{"maint_code", N(4)}, {"maintreasn", T("WORN")}});
    row("maintrsn", {{"maint_code", N(9)}, {"maintreasn", T(pcode_change)}});
  }
  // Items start with 700 hits and 1200 feet, so a cleared use shows as 0 and a kept one as 700.
  // The message type is "P" just for items on a machine.
  void item(const std::string& id, const std::string& descr, bool set, const std::string& set_id, double machine) {
    row("eqip_inv", {{"equip_id", T(id)}, {"descr", T(descr)}, {"grpcode", T("DIES")}, {"equipset", L(set)},
                     {"set_id", T(set_id)}, {"machine", N(machine)}, {"acthits", N(700)}, {"actfeet", N(1200)},
                     {"msgtype", T(machine ? "P" : "")}});
  }
  // `nextlist` is the id of the menu row opened by a choice, and 0 ends the chain. `fields` lists
  // the columns to show, each closed by a colon, which is also how the expected rows are written.
  void menu(double id, const std::string& type, const std::string& fields, double nextlist = 0,
            const std::string& nexttype = "") {
    row("querymnu", {{"id", N(id)}, {"text", T("Equipment")}, {"level", N(1)}, {"permanent", L(true)},
                     {"list", T("PM")}, {"listtype", T(type)}, {"nextlist", N(nextlist)}, {"nexttype", T(nexttype)},
                     {"flds2send", T(fields)}, {"statusfilt", T("PM")}});
  }
  // The row of `querylst` whose value text begins with `value`: its id.
  double id_of(const std::string& value) {
    // The first row with the prefix wins, so `value` has to be long enough to be unique in the
    // list.
    for (const Stored& s : stored(1))
      if (s.valstring.starts_with(value)) return s.id;
    // Records a failure without stopping, so choose() goes on with id 0.
    ADD_FAILURE() << "no row " << value;
    return 0;
  }
  // ASSERT leaves this helper only; the test continues with its next step.
  void choose(const std::string& value) { ASSERT_TRUE(process_query_row(*engine, id_of(value), 1, true)); }
  std::vector<std::string> values() {
    std::vector<std::string> out;
    for (const Stored& s : stored(1)) out.push_back(s.valstring);
    return out;
  }
  // The items by id, each as "machine [set_id] hits msgtype".
  std::map<std::string, std::string> items() {
    std::map<std::string, std::string> out;
    frame::TableUse a(program, session, "eqip_inv");
    // The closing rtrim removes the blank left when the message type is empty, so a spare item
    // reads "0 [] 700".
    for (a->goTop(); !a->eof(); a->skip())
      out[text::trim(a->field("equip_id").asText())] = text::rtrim(
          expr::numberText(a->field("machine").asNumber()) + " [" + text::trim(a->field("set_id").asText()) + "] " +
          expr::numberText(a->field("acthits").asNumber()) + " " + text::trim(a->field("msgtype").asText()));
    return out;
  }
  Value item_field(const std::string& id, const std::string& field) {
    frame::TableUse a(program, session, "eqip_inv");
    for (a->goTop(); !a->eof(); a->skip())
      if (text::trim(a->field("equip_id").asText()) == id) return a->field(field);
    // An unknown id gives an empty value, which fails a comparison with a real time but would pass
    // a check for an empty one.
    return {};
  }
  // The history rows as "id machine reason code hits2pm feet2life hits".
  std::vector<std::string> history() {
    // Rows come in table order, so the comparison also checks the order in which they were
    // written.
    std::vector<std::string> out;
    frame::TableUse h(program, session, "eqip_hst");
    for (h->goTop(); !h->eof(); h->skip())
      out.push_back(text::trim(h->field("equip_id").asText()) + " " + expr::numberText(h->field("machine").asNumber()) +
                    " " + text::trim(h->field("maintreasn").asText()) + " " +
                    expr::numberText(h->field("maint_code").asNumber()) + " " +
                    expr::numberText(h->field("hits2pm").asNumber()) + " " +
                    expr::numberText(h->field("feet2life").asNumber()) + " " +
                    expr::numberText(h->field("acthits").asNumber()));
    return out;
  }
};

TEST_F(PmQuery, AReasonThenASetTakesTheSetOutOfServiceWithAHistoryRowPerMemberAndTheUseCleared) {
  plant(10, 1);
  equipment();
  menu(30, "M", "MAINTREASN:", 31, "R");
  menu(31, "R", "EQUIP_ID:STATUS:");
  up();
  // The clock is fixed before the query runs, so the out-of-service time can be compared exactly.
  clock.set(link::testing::at(2026, 3, 10, 9, 30));
  ASSERT_TRUE(process_query_item(*engine, 30, 1));
  EXPECT_EQ(values(), (std::vector<std::string>{"PRODUCT CODE CHNGE:", "WORN:"}));
  EXPECT_EQ(results[0].header(), "010") << "one reason is chosen";
  choose("WORN");
  // Just what is in service on this machine is offered: M3 and LOOSE, both on machine 0, are
  // missing.
  EXPECT_EQ(values(), (std::vector<std::string>{"M1:IN :", "M2:IN :", "SET1:IN :"})) << listed();
  choose("M1");  // a member alone stays in service
  EXPECT_EQ(items().at("M1"), "1 [SET1] 700 P");

  // The choice above ended the chain, so it is opened from the reason list again.
  ASSERT_TRUE(process_query_item(*engine, 30, 1));
  choose("WORN");
  choose("SET1");
  for (const char* id : {"SET1", "M1", "M2"}) {
    SCOPED_TRACE(id);
    // Members keep the id of their set when they go out of service, and the set has none, so the
    // expected text depends on the first letter. Hits are back to 0 and the message type is gone.
    EXPECT_EQ(items().at(id), std::string("0 [") + (id[0] == 'M' ? "SET1" : "") + "] 0");
    EXPECT_EQ(item_field(id, "outservice").asDateTime(), link::testing::at(2026, 3, 10, 9, 30));
  }
  // The set comes first, then its members. The rows hold 700 hits, the use before it was cleared,
  // so the history has to be taken before the reset.
  EXPECT_EQ(history(), (std::vector<std::string>{"SET1 1 WORN 4 5000 90000 700", "M1 1 WORN 4 5000 90000 700",
                                                 "M2 1 WORN 4 5000 90000 700"}));
  EXPECT_EQ(items().at("LOOSE"), "0 [] 700");
}

// "PRODUCT CODE CHNGE" however it is stored: out of service, use kept, no history.
class PcodeChange : public PmQuery, public ::testing::WithParamInterface<std::string> {};

TEST_P(PcodeChange, KeepsTheUseAndWritesNoHistory) {
  // The two parameter values use different plant numbers, as do the other tests here.
  plant(GetParam() == "PRODUCT CODE CHNGE" ? 11 : 12, 1);
  equipment(GetParam());
  menu(30, "M", "MAINTREASN:", 31, "R");
  menu(31, "R", "EQUIP_ID:");
  up();
  ASSERT_TRUE(process_query_item(*engine, 30, 1));
  // The list shows the reason without its leading blank, so the stored text has to be trimmed to
  // find the row.
  choose(text::trim(GetParam()));
  choose("SET1");
  for (const char* id : {"SET1", "M1", "M2"}) EXPECT_EQ(items().at(id).substr(0, 2), "0 ") << id;
  EXPECT_EQ(items().at("M1"), "0 [SET1] 700");
  EXPECT_TRUE(item_field("SET1", "outservice").asDateTime().empty());
  EXPECT_TRUE(history().empty());
}

// The second value differs by a leading blank and lower case and must be treated as the same
// reason.
INSTANTIATE_TEST_SUITE_P(Stored, PcodeChange, ::testing::Values("PRODUCT CODE CHNGE", " product code chnge"));

TEST_F(PmQuery, AGroupThenAnAvailableSetPutsTheSetAndItsMembersInServiceHere) {
  plant(13, 1);
  equipment();
  menu(40, "G", "GRPCODE:DESCR:", 41, "I");
  menu(41, "I", "EQUIP_ID:DESCR:EQUIPSET:");
  up();
  clock.set(link::testing::at(2026, 3, 11, 7, 0));
  ASSERT_TRUE(process_query_item(*engine, 40, 1));
  EXPECT_EQ(values(), (std::vector<std::string>{"DIES:Punch dies:", "ROLLS:Forming rolls:"}));
  choose("DIES");
  // The group's list named DESCR: each item shows its own description.
  EXPECT_EQ(values(), (std::vector<std::string>{"LOOSE:Spare die:   :", "SET2:Second set:YES:"}));
  choose("SET2");
  EXPECT_EQ(items().at("SET2"), "1 [] 700");
  // The member follows its set onto machine 1 and keeps both its set id and its 700 hits.
  EXPECT_EQ(items().at("M3"), "1 [SET2] 700");
  EXPECT_EQ(item_field("M3", "inservice").asDateTime(), link::testing::at(2026, 3, 11, 7, 0));
}

TEST_F(PmQuery, AnItemAddedToASetInServiceEntersServiceWithIt) {
  plant(14, 1);
  equipment();
  menu(50, "D", "EQUIP_ID:", 51, "G");
  // No next type is given here; the third list takes its type, A, from its own row.
  menu(51, "G", "GRPCODE:", 52);
  menu(52, "A", "EQUIP_ID:");
  up();
  ASSERT_TRUE(process_query_item(*engine, 50, 1));
  EXPECT_EQ(values(), (std::vector<std::string>{"SET1:", "SET2:"}));
  choose("SET1");
  EXPECT_EQ(values(), (std::vector<std::string>{"DIES:", "ROLLS:"}));
  choose("DIES");
  EXPECT_EQ(values(), std::vector<std::string>{"LOOSE:"}) << "no sets among the addable";
  choose("LOOSE");
  // LOOSE starts at 0 hits when it joins a set in service, whereas SET2 and M3 above kept their
  // 700.
  EXPECT_EQ(items().at("LOOSE"), "1 [SET1] 0");
  EXPECT_FALSE(item_field("LOOSE", "inservice").asDateTime().empty());
}

TEST_F(PmQuery, MembersLeaveASetOnlyWhileItIsOutOfService) {
  plant(15, 1);
  equipment();
  menu(60, "D", "EQUIP_ID:", 61, "U");
  menu(61, "U", "EQUIP_ID:");
  up();
  ASSERT_TRUE(process_query_item(*engine, 60, 1));
  // The refusal is a listed message, and M1 is unchanged; the query is then started afresh for the
  // second set.
  choose("SET1");  // in service: its members are not releasable
  EXPECT_NE(listed().find(frame::translatemessage(10285)), std::string::npos) << listed();
  EXPECT_EQ(items().at("M1"), "1 [SET1] 700 P");
  ASSERT_TRUE(process_query_item(*engine, 60, 1));
  choose("SET2");
  EXPECT_EQ(values(), std::vector<std::string>{"M3:"});
  choose("M3");
  // Leaving a set clears the set id and nothing else shown here: the machine was already 0 and the
  // hits stay at 700.
  EXPECT_EQ(items().at("M3"), "0 [] 700");
}

TEST_F(PmQuery, EmptyListsWarnByTypeAndAReasonListWithoutAnRListIsNotSetUp) {
  plant(16, 1);
  // The reason belongs to a work group other than the controller's, so the reason list counts as
  // empty.
  row("maintrsn", {{"maint_code", N(4)}, {"maintreasn", T("WORN")}, {"wrkgroup", T("NIGHT")}});
  menu(70, "R", "EQUIP_ID:");
  menu(71, "M", "MAINTREASN:", 72, "I");
  menu(72, "I", "EQUIP_ID:");
  up();
  // There are no equipment rows in this test, so the list of items in service is empty and warns
  // with its own number, 10288.
  ASSERT_TRUE(process_query_item(*engine, 70, 1));
  EXPECT_NE(listed().find(frame::translatemessage(10288)), std::string::npos) << listed();
  // No reason of the controller's work group, none of no work group: 10293.
  ASSERT_TRUE(process_query_item(*engine, 71, 1));
  EXPECT_NE(listed().find(frame::translatemessage(10293)), std::string::npos) << listed();
  // A reason without a work group is open to this controller. It is found by the next query
  // without bringing the plant up again.
  row("maintrsn", {{"maint_code", N(5)}, {"maintreasn", T("BROKEN")}});
  ASSERT_TRUE(process_query_item(*engine, 71, 1));
  EXPECT_EQ(values(), std::vector<std::string>{"BROKEN:"});
  choose("BROKEN");
  EXPECT_NE(listed().find(frame::translatemessage(10286, {"PM"})), std::string::npos) << listed();
}

}  // namespace

}  // namespace vy::lists::testing
