// The custom menu: which controllers a list names, the trigger descriptors by interface level,
// the tree download against a simulated controller and what `qcresult` keeps.
#include "lists/customlists.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "frame/texts.h"
#include "list_fixture.h"

namespace vy::lists {
namespace {

// Three ten-digit numbers: units 61-90, 31-60, 1-30.
std::string bitmap(unsigned long long high, unsigned long long mid, unsigned long long low) {
  // The result is 30 characters plus the closing null. Zero padding keeps each number at ten
  // places, so the three can be told apart by position.
  char out[40];
  std::snprintf(out, sizeof out, "%010llu%010llu%010llu", high, mid, low);
  return out;
}

TEST(CustomLists, TheBitmapNamesUnits) {
  // A unit's bit within its block is 2 to the power of its place, counted from 1. Unit 35 is place
  // 5 of the middle block, so 32; unit 30 is place 30 of the low block, 1073741824, which still
  // fits ten digits. Bit 0 is unused, so a low number of 1 does not name unit 1. An empty or blank
  // map names nobody.
  struct Case {
    std::string map;
    int unit;
    bool named;
  } cases[] = {
      {bitmap(0, 32, 0), 35, true},          {bitmap(0, 32, 0), 5, false},
      {bitmap(0, 0, 2), 1, true},            {bitmap(0, 0, 1073741824), 30, true},
      {bitmap(0, 0, 1), 1, false},           {bitmap(2, 0, 0), 61, true},
      {bitmap(0, 0, 0), 0, false},           {"", 1, false},
      {std::string(30, ' '), 1, false},      {bitmap(0, 2, 0), 31, true},
  };
  for (const Case& c : cases) EXPECT_EQ(bitmap_has_unit(c.map, c.unit), c.named) << c.map << " " << c.unit;
}

// Sets the type alone, so the other parts of the descriptor come from an untouched row.
CustomRow trigger(const char* type) {
  CustomRow r;
  r.value.trigtype = type;
  return r;
}

TEST(CustomLists, TriggersByInterfaceLevel) {
  CustomRow p = trigger("P");
  // These give "25", the T and the 1 after it in the descriptor. The three shorter cases for this
  // row show the trailing fields dropping off at 3.13 and 3.00, and no descriptor at all at 2.99.
  p.trignbr = 25, p.trigprevnt = true, p.trigstop = 1;
  CustomRow t = trigger("T");
  // The colons are dropped and the interval is appended to the two times: 08:00, 16:30 and 30
  // become 0800163030.
  t.trigstrt = "08:00", t.trigend = "16:30", t.trigintvl = 30, t.trigover = true;
  CustomRow u = trigger("U");
  // With a user the descriptor starts with 10, without one with 9. Both need level 3.22; at 3.21
  // the result is empty.
  u.triguser = "I3";
  CustomRow q = trigger("O");
  // The text loses its outer blanks and its colon, leaving "Gauge 22". A colon or blank kept here
  // would change the last field of the descriptor.
  q.trigqual = "O4", q.trigtext = " Gauge: 22 ";
  // `row` is a reference. Brace initialisation of the array keeps the temporaries made by
  // trigger() alive as long as the array itself.
  struct Case {
    const CustomRow& row;
    double level;
    const char* descriptor;
  } cases[] = {
      {p, 3.14, "0$25$T1$0$0$0$0$$"},
      {p, 3.13, "0$25$T1$0$0"},
      {p, 3.00, "0$25$T1$0$"},
      {p, 2.99, ""},
      {trigger("I"), 3.11, ""},
      {trigger("I"), 3.12, "8$F0$0$"},
      {u, 3.21, ""},
      {u, 3.22, "10$2$F0$0$0$0$0$$"},
      {trigger("U"), 3.22, "9$0$F0$0$0$0$0$$"},
      {t, 3.29, "6$0800163030$F0$0$1$0$0$$"},
      {q, 3.14, "2$F0$0$0$1$3$Gauge 22$"},
      {trigger("Z"), 3.29, ""},
      {trigger(""), 3.29, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(format_custom_trigger(c.row, c.level), c.descriptor) << c.row.value.trigtype << " " << c.level;
}

class CustomMenu : public testing::ListTest {
 protected:
  // `field` is the column the bitmap goes into, such as machine1 for comm group 1, so a test can
  // name units of another group.
  void clist(const std::string& name, const std::string& field, const std::string& map, const std::string& type = "") {
    row("clists", {{"list", Value::text(name)}, {"listtype", Value::text(type)}, {field, Value::text(map)}});
  }
  void element(const std::string& list, int sequence, double id, const std::string& text, int level,
               std::vector<std::pair<std::string, Value>> more = {}) {
    // The common columns go in front of the caller's extra ones; `more` is a copy, so the caller's
    // list does not change.
    more.insert(more.begin(), {{"list", Value::text(list)},
                               {"sequence", Value::number(sequence)},
                               {"id", Value::number(id)},
                               {"text", Value::text(text)},
                               {"level", Value::number(level)}});
    row("custmenu", more);
  }
  struct Qc {
    double machine, id;
    std::string text, lastvalue;
    bool noresp, deleted;
  };
  // Reads the table through a session of its own and copies the rows out, so the result stays
  // valid once the session closes. Each row carries its deletion mark, and callers have to filter
  // on it.
  std::vector<Qc> qcresult() {
    std::vector<Qc> out;
    table::Session s;
    table::WorkArea& qc = s.use(data_ + "/qcresult.dbf");
    for (qc.goTop(); !qc.eof(); qc.skip())
      out.push_back({qc.field("machine").asNumber(), qc.field("id").asNumber(), text::rtrim(qc.field("text").asText()),
                     text::rtrim(qc.field("lastvalue").asText()), qc.field("noresp").asLogical(), qc.isDeleted()});
    return out;
  }
  void qc(double machine, double id, const std::string& text, const std::string& last) {
    row("qcresult", {{"machine", Value::number(machine)}, {"id", Value::number(id)}, {"text", Value::text(text)},
                     {"lastvalue", Value::text(last)}, {"noresp", Value::logical(false)}});
  }
  // Unit 35 of comm group 1 in the bitmap of group 1; a tree of levels 1, 2, 2, 1.
  void menu() {
    clist("QUERIES", "machine1", bitmap(0, 32, 0), "Q");  // a query list is not a custom list
    // Number 32 in the middle block is the bit of unit 35, which is machine 135 in the tests
    // below.
    clist("MENU", "machine1", bitmap(0, 32, 0));
    element("MENU", 1, 10, "Quality", 1);
    element("MENU", 2, 11, "Width", 2,
            {{"retvtype", Value::text("F")}, {"retvlen", Value::number(6)}, {"retvdec", Value::number(2)},
             {"retvunit", Value::text("in")}, {"retvstring", Value::text("12.50$")},
             {"trigtype", Value::text("P")}, {"trignbr", Value::number(25)}});
    element("MENU", 3, 12, "Finish", 2,
            {{"retvtype", Value::text("L")}, {"retvlen", Value::number(8)}, {"retvstring", Value::text("Matte$Gloss$")}});
    element("MENU", 4, 20, "Supervisor", 1);
    element("OTHER", 1, 99, "Elsewhere", 1);
  }
};

TEST_F(CustomMenu, TheTreeGoesDownAndUpInTheSimulatorsList) {
  menu();
  plant(21, {""}, 3.14, 135, "1");
  EXPECT_EQ(reset_custom_list(*engine), "T");
  std::vector<std::string> sent;
  // Level changes show up as separate commands: going from level 1 to 2 sends a down before the
  // create, and going back to 1 sends an up.
  for (const std::string& c : memories[0].commands())
    if (c.starts_with("LCC+")) sent.push_back("create");
    else if (c == "LCD") sent.push_back("down");
    else if (c == "LCU") sent.push_back("up");
  EXPECT_EQ(sent, (std::vector<std::string>{"create", "down", "create", "create", "up", "create"}));
  const auto elements = memories[0].elements('C');
  ASSERT_EQ(elements.size(), 4u);
  // The controller counts levels from 0, so table level 2 arrives as 1.
  EXPECT_EQ(elements[1].level, 1);
  // After "AF" come the length 6 and the 2 decimals, then the unit padded to ten places, then the
  // default with its closing $.
  EXPECT_EQ(elements[1].value, "AF 62in        12.50$");
  EXPECT_EQ(elements[1].triggers, std::vector<std::string>{"0$25$F0$0$0$0$0$$"});
  // This element sets no retvdec, so the 2 after the length does not come from there; the element
  // has two choices, Matte and Gloss.
  EXPECT_EQ(elements[2].value, "AL 82Matte$Gloss$");
  EXPECT_EQ(elements[3].text, "Supervisor");
  EXPECT_EQ(elements[3].level, 0);
  // The list must be unlocked again once the download ends.
  EXPECT_FALSE(memories[0].locked('C'));
}

TEST_F(CustomMenu, QcresultKeepsTheLastValueOnlyForUnchangedText) {
  menu();
  // 13.00 differs from the menu's default of 12.50, so the check below can tell a kept value from
  // a fresh one.
  qc(135, 11, "Width", "13.00");   // unchanged text: kept
  qc(135, 12, "Surface", "Gloss");  // the text changed: starts again from the default
  qc(135, 10, "Quality", "x");      // no value any more: goes
  qc(7, 11, "Width", "9.00");       // another machine's row is left alone
  plant(22, {""}, 3.14, 135, "1");
  EXPECT_EQ(reset_custom_list(*engine, 135), "T");
  std::map<std::pair<double, double>, Qc> by;
  // Rows marked as deleted are left out, which is how the vanished Quality row is recognised.
  for (const Qc& q : qcresult())
    if (!q.deleted) by[std::pair(q.machine, q.id)] = q;
  // The size is checked before the lookups because operator[] adds an empty row for a missing key.
  ASSERT_EQ(by.size(), 3u);
  const Qc &width = by[std::pair(135.0, 11.0)], &finish = by[std::pair(135.0, 12.0)];
  EXPECT_EQ(width.lastvalue, "13.00");
  // The value survives, but the row is marked as having no response, although it was stored with
  // false.
  EXPECT_TRUE(width.noresp);
  // The default of a choice list is its first choice, here Matte out of "Matte$Gloss$".
  EXPECT_EQ(finish.lastvalue, "Matte");
  EXPECT_EQ(finish.text, "Finish");
  EXPECT_EQ(by[std::pair(7.0, 11.0)].lastvalue, "9.00");
}

TEST_F(CustomMenu, AFailedSendLeavesQcresultAsItWas) {
  menu();
  qc(135, 11, "Width", "13.00");
  plant(23, {""}, 3.14, 135, "1");
  // Makes creates fail on the controller, so the download ends with message 10151. The stored row
  // must then be untouched, and no row for Finish may appear: qcresult may change only after the
  // send has succeeded.
  memories[0].refuse_creates('4', 10);
  EXPECT_EQ(reset_custom_list(*engine), frame::translatemessage(10151));
  const auto rows = qcresult();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].deleted);
  EXPECT_EQ(rows[0].lastvalue, "13.00");
  EXPECT_FALSE(rows[0].noresp);
}

TEST_F(CustomMenu, AZapLeavingElementsSendsNothing) {
  menu();
  plant(24, {""}, 3.14, 135, "1");
  memories[0].fill('C', 30);
  // The zap leaves 20 of the 30 elements. New elements must not be added to such a remainder, so
  // the count has to stay at 20.
  memories[0].zap_takes('C', 1);
  // The count is taken before the call, so the check below proves that exactly one message was
  // added.
  const size_t before = link::testing::messages_listed(*engine);
  EXPECT_EQ(reset_custom_list(*engine), frame::translatemessage(10151));
  EXPECT_EQ(memories[0].elements('C').size(), 20u);
  EXPECT_EQ(link::testing::messages_listed(*engine), before + 1);
  EXPECT_NE(link::testing::last_message(*engine).find(frame::translatemessage(11705, {"Line 1"})), std::string::npos);
}

TEST_F(CustomMenu, AUnitNoListNamesGetsAnEmptyMenu) {
  menu();
  // Machine 136 is unit 36, whose bit is not set in the bitmap. The two elements already there are
  // still cleared, and that counts as success.
  plant(25, {""}, 3.14, 136, "1");
  memories[0].fill('C', 2);
  EXPECT_EQ(reset_custom_list(*engine), "T");
  EXPECT_TRUE(memories[0].elements('C').empty());
}

TEST_F(CustomMenu, BelowLevel3ElementsGoWithoutTriggers) {
  menu();
  plant(26, {""}, 2.5, 135, "1");
  EXPECT_EQ(reset_custom_list(*engine), "T");
  const auto elements = memories[0].elements('C');
  ASSERT_EQ(elements.size(), 4u);
  // Width has a P trigger in the table, but at level 2.5 it is left out, while the value is the
  // same as at 3.14.
  EXPECT_TRUE(elements[1].triggers.empty());
  EXPECT_EQ(elements[1].value, "AF 62in        12.50$");
}

}  // namespace
}  // namespace vy::lists
