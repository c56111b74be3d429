// The lookup lists over real tables: the list's rows, the refusal of an undefined code with
// Correct/Add/Revert and the code the definition screen created, the customer lookup that
// copies an address into an order, the states and the machine selection list.
#include <gtest/gtest.h>

#include <filesystem>

#include "editors/lookup.h"
#include "frame/user_fixture.h"
#include "platform/table/session.h"
#include "platform/text/text.h"

namespace vy::editors {
namespace {

using frame::testing::Station;
using frame::testing::TempFolder;

// All three order tables share these fields. In particular wrkorder has the address columns too,
// so when they stay empty there it is because the lookup left them alone, not because they are
// missing.
const std::vector<table::FieldDef> kOrderFields = {
    {"ORDID", 'N', 7},     {"MATERIAL", 'C', 20}, {"PCODE", 'C', 20}, {"CUSTNAME", 'C', 30},  {"CUSTADDR1", 'C', 30},
    {"CUSTADDR2", 'C', 30}, {"CUSTCITY", 'C', 20}, {"CUSTSTATE", 'C', 10}, {"CUSTZIP", 'C', 10},
    {"CUSTCNTRY", 'C', 20}, {"CUSTINSTR", 'C', 60}};

// Each test gets its own folder with three materials, four customers and three empty order tables.
// The tests add whatever else they need, such as machines or groups, before the combo reads it.
class Lookup : public ::testing::Test {
 protected:
  Lookup() {
    table::Table::create(folder.dir() + "material.dbf", {{"MATERIAL", 'C', 20}, {"GAUGE", 'N', 2}});
    table::Table::create(folder.dir() + "custinfo.dbf",
                         {{"CUSTCODE", 'C', 11}, {"NAME", 'C', 30}, {"ADDRESS1", 'C', 30}, {"ADDRESS2", 'C', 30},
                          {"CITY", 'C', 20}, {"STATE", 'C', 10}, {"ZIP", 'C', 10}, {"COUNTRY", 'C', 20},
                          {"SHIPINSTRU", 'C', 60}});
    for (const char* t : {"schedule", "korders", "wrkorder"}) table::Table::create(folder.dir() + t + ".dbf", kOrderFields);
    table::Session s;
    table::WorkArea& m = s.use(folder.dir() + "material.dbf");
    // The codes are appended out of order, so a sorted list can't come from the record order.
    for (auto [code, gauge] : {std::pair{"GALV26", 26}, {"ALUM24", 24}, {"STEEL22", 22}})
      m.append({{"MATERIAL", Value::text(code)}, {"GAUGE", Value::number(gauge)}});
    table::WorkArea& c = s.use(folder.dir() + "custinfo.dbf");
    // The order matters, since the search test expects these record numbers, 1 to 4. The name of
    // BAR01 equals the code of the first customer, and COAST and COLT share the prefix "CO", which
    // makes one value ambiguous.
    const char* customers[][4] = {{"ACME", "Acme Roofing", "1 Mill Rd", "Dayton"},
                                  {"BAR01", "ACME", "2 Bar St", "Akron"},
                                  {"COAST", "Coastal Metals", "3 Shore Ave", "Mobile"},
                                  {"COLT", "Colt Supply", "4 Ridge Rd", "Macon"}};
    for (auto& r : customers)
      c.append({{"CUSTCODE", Value::text(r[0])}, {"NAME", Value::text(r[1])}, {"ADDRESS1", Value::text(r[2])},
                {"CITY", Value::text(r[3])}, {"STATE", Value::text("OH")}, {"ZIP", Value::text("45402")},
                {"COUNTRY", Value::text("USA")}, {"SHIPINSTRU", Value::text(std::string("dock of ") + r[0])}});
  }
  // An order row in a buffered table, as the editors hold it.
  table::WorkArea& order(const char* table, const char* material = "") {
    // The row is appended before buffering starts, so what a test changes afterwards is what the
    // buffer holds. The returned reference belongs to the fixture's session and must not be used
    // once that session closes the table.
    table::WorkArea& a = session.use(folder.dir() + table + ".dbf");
    a.append({{"ORDID", Value::number(1)}, {"MATERIAL", Value::text(material)}});
    a.setBuffering(table::BufferMode::OptimisticTable);
    a.goTop();
    return a;
  }
  // Character fields are padded to their width, so values are trimmed before they are compared.
  std::string text(table::WorkArea& a, const char* field) { return text::rtrim(a.field(field).asText()); }

  // Members are destroyed in reverse order, so the session goes first and the folder last. The
  // folder must also come before the station, which is built from its path.
  TempFolder folder;
  Station station{folder.dir()};
  table::Session session;
};

// COPPER is not in material.dbf, yet the list must be able to show what the record holds. It is
// therefore added after the sorted codes, marked Current, and reported by notinlist. The
// description of a material is its gauge, and the add row has an empty code.
TEST_F(Lookup, TheListHoldsTheCodesThenTheRecordsOwnValueThenTheAddRow) {
  table::WorkArea& o = order("schedule", "COPPER");
  LookupCombo combo(station.p, LookupKind::Material, {});
  combo.refreshitemlist(o, true);
  const std::vector<LookupRow> want = {{"ALUM24", "24", LookupRow::Code},
                                       {"GALV26", "26", LookupRow::Code},
                                       {"STEEL22", "22", LookupRow::Code},
                                       {"COPPER", "", LookupRow::Current},
                                       {"", "Add A New Material", LookupRow::Add}};
  EXPECT_EQ(combo.rows(), want);
  EXPECT_EQ(combo.notinlist(), "COPPER");
  // Picking the record's own value still asks: it is not defined.
  EXPECT_EQ(combo.valid(o, "COPPER"), LookupCombo::Verdict::Refused);
  EXPECT_EQ(station.messages(), std::vector<int>{4304});
}

// Correct leaves the typed ZINC in the record and refuses it, so the user stays on the field. Add
// stores the code the definition screen returned, here ZINC28 and not the typed text. Revert
// writes back GALV26, the value at entry. Only Add makes Save and Revert live.
TEST_F(Lookup, AnUndefinedCodeOffersCorrectAddRevertAndAddFillsTheNewCode) {
  const struct {
    int answer;
    LookupCombo::Verdict verdict;
    const char* material;  // in the record afterwards
    bool save;             // Save and Revert became live
  } cases[] = {{1, LookupCombo::Verdict::Refused, "ZINC", false},
               {2, LookupCombo::Verdict::Added, "ZINC28", true},
               {3, LookupCombo::Verdict::Reverted, "GALV26", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    // The session still has schedule.dbf open from the previous case, so it is closed before the
    // file is removed and made again.
    session.closeAll();
    std::filesystem::remove(folder.dir() + "schedule.dbf");
    table::Table::create(folder.dir() + "schedule.dbf", kOrderFields);
    station.prompt.asked.clear();
    // A new prompt holds just this case's answer, so exactly one question can be served by the
    // script.
    station.prompt = frame::ScriptedPrompt({c.answer});
    table::WorkArea& o = order("schedule", "GALV26");
    std::string proposed;
    // The definition screen: the user defines a code of their own and it hands that back, so
    // another user's code added meanwhile is never taken for it.
    LookupCombo combo(station.p, LookupKind::Material, [&](const LookupSource& s, const std::string& typed) {
      EXPECT_STREQ(s.screen, "Material_Definitions");
      proposed = typed;
      // A session of its own writes the new rows, as a separate screen would, so the combo can
      // learn of them only by reading the table again.
      table::Session other;
      table::WorkArea& m = other.use(folder.dir() + "material.dbf");
      m.append({{"MATERIAL", Value::text("AAA-OTHER")}});  // another user's, sorting first
      m.append({{"MATERIAL", Value::text("ZINC28")}});
      return std::optional<std::string>("ZINC28");
    });
    bool save = false;
    combo.enable_save = [&] { save = true; };
    // This must run before the field changes, because it remembers the value at entry. Called
    // after the replace, it would remember ZINC and Revert would have nothing to go back to.
    combo.when(o);
    o.replace("MATERIAL", Value::text("ZINC"));
    EXPECT_EQ(combo.valid(o, "ZINC"), c.verdict);
    // Asserted, not just expected, because the next line reads the first question by index.
    ASSERT_EQ(station.messages(), std::vector<int>{4304});
    EXPECT_EQ(station.prompt.asked[0].buttons, (std::vector<std::string>{"Correct", "Add", "Revert"}));
    EXPECT_EQ(text(o, "MATERIAL"), c.material);
    EXPECT_EQ(save, c.save);
    if (c.answer == 2) {
      EXPECT_EQ(proposed, "ZINC");
      // The list was rebuilt as part of the add, so the new code is now an ordinary defined row.
      EXPECT_TRUE(std::any_of(combo.rows().begin(), combo.rows().end(),
                              [](const LookupRow& r) { return r.code == "ZINC28" && r.kind == LookupRow::Code; }));
    }
    // Undo the definitions of this case.
    std::filesystem::remove(folder.dir() + "material.dbf");
    // GALV26 alone is enough for the next case: it is the value at entry, while ZINC and ZINC28
    // have to be undefined again.
    table::Table::create(folder.dir() + "material.dbf", {{"MATERIAL", 'C', 20}, {"GAUGE", 'N', 2}});
    table::Session s;
    table::WorkArea& m = s.use(folder.dir() + "material.dbf");
    m.append({{"MATERIAL", Value::text("GALV26")}});
  }
}

// Choosing the add row puts its caption in the field, so valid has to recognise that text as a
// request and not as an unknown code. That is why no message appears.
TEST_F(Lookup, TheAddRowStartsAnAddAndNothingCreatedPutsTheEntryValueBack) {
  table::WorkArea& o = order("schedule", "GALV26");
  int opened = 0;
  LookupCombo combo(station.p, LookupKind::Material, [&](const LookupSource&, const std::string& proposed) {
    ++opened;
    // The screen is offered the value at entry, not the caption of the add row that the field
    // holds by now.
    EXPECT_EQ(proposed, "GALV26");
    return std::optional<std::string>();
  });
  combo.when(o);
  o.replace("MATERIAL", Value::text("Add A New Material"));
  // The callback returned no value, so the verdict is Refused and the caption is replaced by
  // GALV26 again.
  EXPECT_EQ(combo.valid(o, "Add A New Material"), LookupCombo::Verdict::Refused);
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(text(o, "MATERIAL"), "GALV26");
  EXPECT_TRUE(station.messages().empty());
  // A real product code "ADD" cannot be picked: it starts an add.
  table::Table::create(folder.dir() + "machine.dbf", {{"MACHINE", 'N', 3}, {"PCODE", 'C', 20}, {"DESC", 'C', 30}});
  LookupCombo pcode(station.p, LookupKind::ProductCode, [&](const LookupSource&, const std::string&) {
    ++opened;
    return std::optional<std::string>();
  });
  // The word matches in any case, here in lower case, and the screen opens without a question
  // first. The shared counter goes from 1 to 2.
  EXPECT_EQ(pcode.valid(o, "add"), LookupCombo::Verdict::Refused);
  EXPECT_EQ(opened, 2);
}

TEST_F(Lookup, AnEmptyValueStandsButAnEmptyProductCodeOnlyWhenItWasEmpty) {
  table::Table::create(folder.dir() + "machine.dbf", {{"MACHINE", 'N', 3}, {"PCODE", 'C', 20}, {"DESC", 'C', 30}});
  table::WorkArea& o = order("schedule", "GALV26");
  LookupCombo material(station.p, LookupKind::Material, {});
  material.when(o);
  // The material was GALV26 at entry, and clearing it is still accepted without a message.
  EXPECT_EQ(material.valid(o, ""), LookupCombo::Verdict::Accepted);
  LookupCombo pcode(station.p, LookupKind::ProductCode, {});
  pcode.when(o);  // the record's product code is empty at entry
  // The order row was appended without a PCODE, so the empty value is the one noted at entry and
  // may stand.
  EXPECT_EQ(pcode.valid(o, ""), LookupCombo::Verdict::Accepted);
  EXPECT_TRUE(station.messages().empty());
}

// The rules run in a fixed order and the first one that matches decides. "acme" is the code of
// record 1 and the name of record 2, and the code wins. Case is ignored throughout. A prefix gives
// a record only if a single customer fits; with several there is no record number and the
// candidates are returned instead.
TEST_F(Lookup, TheCustomerIsFoundByExactCodeThenExactNameThenPrefix) {
  table::Session s;
  table::WorkArea& c = s.use(folder.dir() + "custinfo.dbf", {.readOnly = true});
  const struct {
    const char* value;
    std::optional<uint32_t> recno;
    // How many candidates are returned for the user to choose from; 0 both for a clear match and
    // for no match at all.
    size_t ambiguous;
  } cases[] = {
      {"acme", 1, 0},            // a code, though another customer is named ACME
      {"Coastal Metals", 3, 0},  // an exact name
      {"colt s", 4, 0},          // the only name beginning so
      {"CO", std::nullopt, 2},   // COAST and COLT: ask
      {"nobody", std::nullopt, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.value);
    const CustomerMatch m = find_customer(c, k.value);
    EXPECT_EQ(m.recno, k.recno);
    EXPECT_EQ(m.ambiguous.size(), k.ambiguous);
  }
}

// An exact name is settled without asking, so the chooser must not have run by then. In schedule
// and korders the address and shipping instructions follow the name, while wrkorder takes the name
// only.
TEST_F(Lookup, TheCustomerPickCopiesTheAddressIntoScheduleAndKorders) {
  for (const char* t : {"schedule", "korders", "wrkorder"}) {
    SCOPED_TRACE(t);
    table::WorkArea& o = order(t);
    LookupCombo combo(station.p, LookupKind::Customer, {});
    std::vector<std::string> offered;
    // The answer is an index counted from 0, so 1 means the second name offered. The offered list
    // is kept to show whether the question was asked and what it contained.
    combo.choose_customer = [&](const std::vector<std::string>& names) {
      offered = names;
      return 1;
    };
    combo.when(o);
    o.replace("CUSTNAME", Value::text("Coastal Metals"));
    EXPECT_EQ(combo.valid(o, "Coastal Metals"), LookupCombo::Verdict::Accepted);
    EXPECT_TRUE(offered.empty());
    const bool full = std::string(t) != "wrkorder";
    EXPECT_EQ(text(o, "CUSTNAME"), "Coastal Metals");
    EXPECT_EQ(text(o, "CUSTADDR1"), full ? "3 Shore Ave" : "");
    EXPECT_EQ(text(o, "CUSTCITY"), full ? "Mobile" : "");
    EXPECT_EQ(text(o, "CUSTINSTR"), full ? "dock of COAST" : "");
    // Several customers named by the value: the user picks one.
    EXPECT_TRUE(pick_customer(folder.dir(), o, "co", combo.choose_customer));
    // Each choice is shown as code, hyphen and name, in table order. Index 1 is therefore COLT,
    // and the record's name changes from Coastal Metals to Colt Supply.
    EXPECT_EQ(offered, (std::vector<std::string>{"COAST - Coastal Metals", "COLT - Colt Supply"}));
    EXPECT_EQ(text(o, "CUSTNAME"), "Colt Supply");
    session.closeAll();
  }
}

// Orders store the code, so a code must stay even where a newer postal code exists: NF and PQ
// remain although NL and QC are the current ones. Only the names may be corrected freely.
TEST(States, StoredCodesStayAndTheNamesAreThePlacesOwn) {
  const std::vector<StateRow>& rows = state_rows();
  ASSERT_EQ(rows.size(), 61u);
  // With 61 rows in all, ten are left for places outside the USA.
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const StateRow& r) { return std::string(r.country) == "USA"; }), 51);
  // An unknown code gives an empty string, so a row that went missing shows up as a failed
  // comparison.
  auto name_of = [&](const std::string& code) {
    for (const StateRow& r : rows)
      if (code == r.code) return std::string(r.name);
    return std::string();
  };
  EXPECT_EQ(name_of("MS"), "MISSISSIPPI");
  EXPECT_EQ(name_of("NF"), "NEWFOUNDLAND AND LABRADOR");
  EXPECT_EQ(name_of("PQ"), "QUEBEC");
  EXPECT_EQ(name_of("PE"), "PRINCE EDWARD ISLAND");
  EXPECT_EQ(std::string(rows.back().code), "SK");
}

// A delay row in a buffered table: its machine and its groups.
table::WorkArea& delay_row(table::Session& session, const std::string& dir, double machine) {
  std::filesystem::remove(dir + "delay.dbf");  // the caller has closed an earlier one
  table::Table::create(dir + "delay.dbf", {{"MACHINE", 'N', 3}, {"GROUP", 'C', 10}, {"WRKGROUP", 'C', 10}});
  table::WorkArea& a = session.use(dir + "delay.dbf");
  // Only the machine is filled in. GROUP and WRKGROUP stay blank, and the group test relies on
  // this for its empty Current row.
  a.append({{"MACHINE", Value::number(machine)}});
  a.setBuffering(table::BufferMode::OptimisticTable);
  a.goTop();
  return a;
}

TEST_F(Lookup, TheMachineListIsBuiltOnlyWhileTheMainWindowIsOpen) {
  table::Table::create(folder.dir() + "poll.dbf", {{"MACHINE", 'N', 3}, {"MACHDESC", 'C', 30}});
  {
    table::Session s;
    table::WorkArea& p = s.use(folder.dir() + "poll.dbf");
    // Machine 0 is in the table but must not be listed, and 2 is stored before 1 to show that the
    // list is sorted.
    for (auto [m, d] : {std::pair{2, "Roller B"}, {1, "Punch A"}, {0, "Spare"}})
      p.append({{"MACHINE", Value::number(m)}, {"MACHDESC", Value::text(d)}});
  }
  // Number 7 is not in poll.dbf, so it can appear only as the record's own value.
  table::WorkArea& d = delay_row(session, folder.dir(), 7);
  bool open = false;
  LookupCombo combo(station.p, LookupKind::Machine, [](const LookupSource& s, const std::string&) {
    EXPECT_STREQ(s.screen, "machine_definitions");
    return std::optional<std::string>("3");
  });
  // The callback captures the flag by reference and is asked again at a refresh, so changing the
  // flag later takes effect on the same combo.
  combo.main_window = [&open] { return open; };
  combo.refreshitemlist(d, true);
  EXPECT_TRUE(combo.rows().empty());  // no main window: nothing is built
  open = true;
  combo.refreshitemlist(d, true);
  // Unlike the material list, this one begins with the record's own value. Its add row has the
  // code "-1" instead of an empty one, and that code is what valid recognises further down.
  const std::vector<LookupRow> want = {{"7", "", LookupRow::Current},
                                       {"1", "Punch A", LookupRow::Code},
                                       {"2", "Roller B", LookupRow::Code},
                                       {"-1", "Add A New Machine", LookupRow::Add}};
  EXPECT_EQ(combo.rows(), want);
  EXPECT_EQ(combo.notinlist(), "7");
  // The main window gone, the list keeps what it had, a new machine or not.
  open = false;
  {
    table::Session s;
    // Machine 4 really is in the table when the list is refreshed, so the unchanged rows show that
    // the refresh was skipped and not that there was nothing new.
    s.use(folder.dir() + "poll.dbf").append({{"MACHINE", Value::number(4)}, {"MACHDESC", Value::text("Shear")}});
  }
  combo.refreshitemlist(d);
  EXPECT_EQ(combo.rows(), want);
  open = true;
  // The record's own number is not a machine: 4303; a listed one stands; the add row adds.
  combo.when(d);
  station.prompt = frame::ScriptedPrompt({1});
  // Being in the list is not enough: 7 is there as a Current row, and only Code rows count as
  // defined.
  EXPECT_EQ(combo.valid(d, "7"), LookupCombo::Verdict::Refused);
  EXPECT_EQ(station.messages(), std::vector<int>{4303});
  EXPECT_EQ(combo.valid(d, "2"), LookupCombo::Verdict::Accepted);
  // The screen returns "3" without adding it to poll.dbf. The returned code is taken as it is and
  // stored in the numeric field as 3.
  EXPECT_EQ(combo.valid(d, "-1"), LookupCombo::Verdict::Added);
  EXPECT_EQ(d.field("MACHINE").asNumber(), 3);
  // Still the one message from the refusal above: neither the listed machine nor the add row asks
  // anything.
  EXPECT_EQ(station.messages(), std::vector<int>{4303});
  // No machine table: the record's number and the add row.
  session.close("DELAY");
  std::filesystem::remove(folder.dir() + "poll.dbf");
  table::WorkArea& again = delay_row(session, folder.dir(), 5);
  combo.refreshitemlist(again, true);
  // A missing poll.dbf is no error. The list shrinks to its first and last rows, with 5 from the
  // new record.
  EXPECT_EQ(combo.rows(), (std::vector<LookupRow>{{"5", "", LookupRow::Current}, want.back()}));
}

// The three kinds differ in table, code field and definition screen but follow the same rules, so
// one loop runs the whole sequence for each. The delay and scrap kinds even share the field name
// GROUP, and only the table tells them apart.
TEST_F(Lookup, EachGroupKindListsItsOwnTableAndMatchesWithoutCaseOrBlanks) {
  const struct {
    LookupKind kind;
    const char* table;
    const char* code;
    const char* screen;
  } kinds[] = {{LookupKind::DelayGroup, "group", "GROUP", "Group_Code"},
               {LookupKind::ScrapGroup, "scrgroup", "GROUP", "Scrap_Groups"},
               {LookupKind::WorkGroup, "wrkgroup", "WRKGROUP", "Work_Groups"}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.table);
    // This also closes the delay table of the previous kind, as delay_row requires.
    session.closeAll();
    station.prompt = frame::ScriptedPrompt({1});
    station.prompt.asked.clear();
    table::Table::create(folder.dir() + k.table + ".dbf", {{k.code, 'C', 10}, {"GR_DESC", 'C', 30}});
    {
      table::Session s;
      table::WorkArea& g = s.use(folder.dir() + k.table + ".dbf");
      // The row without a code must not turn up among the codes, although it has a description.
      // Descriptions start with the table's name, so a list read from the wrong table fails the
      // comparison.
      for (auto [c, d] : {std::pair{"G2", "Second"}, {"G1", "First"}, {"", "No code"}})
        g.append({{k.code, Value::text(c)}, {"GR_DESC", Value::text(std::string(k.table) + " " + d)}});
    }
    table::WorkArea& d = delay_row(session, folder.dir(), 1);
    std::string screen;
    LookupCombo combo(station.p, k.kind, [&screen](const LookupSource& s, const std::string&) {
      screen = s.screen;
      return std::optional<std::string>();
    });
    // Entering the field already builds the list, so no separate refresh is needed before the rows
    // are read.
    combo.when(d);
    // The record's empty value comes first, then the codes, then the add row.
    const std::vector<LookupRow> want = {{"", "", LookupRow::Current},
                                         {"G1", std::string(k.table) + " First", LookupRow::Code},
                                         {"G2", std::string(k.table) + " Second", LookupRow::Code},
                                         {"-1", "Add A Group Code", LookupRow::Add}};
    EXPECT_EQ(combo.rows(), want);
    // The value is trimmed and compared without case, so " g1 " finds G1.
    EXPECT_EQ(combo.valid(d, " g1 "), LookupCombo::Verdict::Accepted);
    EXPECT_TRUE(station.messages().empty());
    EXPECT_EQ(combo.valid(d, "G9"), LookupCombo::Verdict::Refused);  // Correct
    EXPECT_EQ(station.messages(), std::vector<int>{4302});
    // The screen did open, as its recorded name shows next, but it returned no value, so the add
    // row counts as refused.
    EXPECT_EQ(combo.valid(d, "-1"), LookupCombo::Verdict::Refused);  // nothing created
    EXPECT_EQ(screen, k.screen);
    // Without the add row the list ends with the codes.
    LookupCombo plain(station.p, k.kind, {});
    // Set before the field is entered, since that is when the list is built.
    plain.noaddgrp = true;
    plain.when(d);
    EXPECT_EQ(plain.rows().back().kind, LookupRow::Code);
    std::filesystem::remove(folder.dir() + std::string(k.table) + ".dbf");
  }
}

// The list has one general row, then the groups, then the machines. A group is listed only if an
// active machine belongs to it: RF has Roller B, while PU has only the idle machine 3 and is left
// out together with it.
TEST_F(Lookup, TheMachineListHasAllMachinesTheGroupsInUseThenTheMachines) {
  table::Table::create(folder.dir() + "poll.dbf",
                       {{"MACHINE", 'N', 3}, {"MACHDESC", 'C', 30}, {"WRKGROUP", 'C', 10}, {"ACTIVE", 'L'}});
  table::Table::create(folder.dir() + "wrkgroup.dbf", {{"WRKGROUP", 'C', 10}, {"GR_DESC", 'C', 30}});
  table::Session s;
  table::WorkArea& p = s.use(folder.dir() + "poll.dbf");
  p.append({{"MACHINE", Value::number(2)}, {"MACHDESC", Value::text("Roller B")}, {"WRKGROUP", Value::text("RF")},
            {"ACTIVE", Value::logical(true)}});
  // This machine has no work group, so it appears in the machine part only and adds no group row.
  p.append({{"MACHINE", Value::number(1)}, {"MACHDESC", Value::text("Punch A")}, {"ACTIVE", Value::logical(true)}});
  p.append({{"MACHINE", Value::number(3)}, {"MACHDESC", Value::text("Idle")}, {"WRKGROUP", Value::text("PU")},
            {"ACTIVE", Value::logical(false)}});
  table::WorkArea& w = s.use(folder.dir() + "wrkgroup.dbf");
  w.append({{"WRKGROUP", Value::text("RF")}, {"GR_DESC", Value::text("Roll forming")}});
  // PU has a description, which shows that being defined is not enough for a group to be listed.
  w.append({{"WRKGROUP", Value::text("PU")}, {"GR_DESC", Value::text("Punching")}});
  const auto list = machine_choices(folder.dir());
  // The result is optional and is dereferenced below, so the test stops here if there is none.
  ASSERT_TRUE(list);
  // The last column tells the kinds of row apart: A for all machines, W for a group and M for a
  // machine. Machine numbers are padded with blanks to three characters, so 1 becomes "  1", and
  // machine 1 comes before 2 although it was stored after it.
  const std::vector<MachineChoice> want = {{"All Machines", "   ", "  ", "A"},
                                           {"Roll forming", "RF", "  ", "W"},
                                           {"Punch A", "  1", "", "M"},
                                           {"Roller B", "  2", "RF", "M"}};
  EXPECT_EQ(*list, want);
}

}  // namespace
}  // namespace vy::editors
