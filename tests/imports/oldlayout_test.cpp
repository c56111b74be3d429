// Order files without action letters: each group of rows is an order's or a kit's whole cut
// list, replaced or appended by OverWrite, rewritten first by the restricted field expressions
// of OrdMacro.ini.
#include <gtest/gtest.h>

#include <filesystem>

#include "imports/importfiles.h"
#include "order_fixture.h"

namespace vy::imports::testing {
namespace {

namespace fs = std::filesystem;

Value T(const char* s) { return Value::text(s); }
Value N(double d) { return Value::number(d); }

// The base data is one machine row for P1 and one scheduled order at sequence 6 on machine 1.
// Tests that count schedule rows or expect a sequence have to allow for that order.
class OldLayout : public OrderImportTest {
 protected:
  void SetUp() override {
    controller(1, true, {{"uart_ver", N(3.29)}});
    row("machine", {{"machine", N(1)}, {"pcode", T("P1")}, {"machid", N(1)}});
    row("schedule", {{"order", T("OTHER")}, {"material", T("M1")}, {"pcode", T("P1")}, {"ordid", N(500)},
                     {"status", T("SCHED")}, {"machine", N(1)}, {"sequence", N(6)}});
  }
  void settings(const std::string& overwrite) { ini("[VyCommon]\r\nOverWrite=" + overwrite + "\r\n"); }
  void macros(const std::string& text) const { std::ofstream(data_ + "/OrdMacro.ini", std::ios::binary) << text; }
  static std::string item(const char* order, const char* qty, const char* length,
                          std::map<std::string, std::string> more = {}) {
    // insert() does not replace keys that are present, so what the caller passed in more wins over
    // these defaults. A test can thus give its own pcode or bundle.
    more.insert({{"order_", order}, {"material", "M1"}, {"pcode", "P1"}, {"bundle", "1"}, {"qty", qty},
                 {"length", length}});
    return line(more);
  }
  // Drops the text as OrderIn.Del and calls the import directly instead of through a tick. One
  // call is expected to finish such a short file.
  void import_file(link::vycomm& e, const std::string& text) {
    order_file(text);
    import->parse_orderin_file(e, "");
  }
  // The pointer goes into orders_, which the next call fills anew. Use one result up before asking
  // for another order.
  const Row* order(const char* name) {
    orders_ = table("schedule");
    for (const Row& r : orders_)
      if (trimmed(r, "order") == name) return &r;
    return nullptr;
  }
  // "qty x length @ sequence" of an order's items, in sequence.
  std::vector<std::string> items_of(const Row* o) {
    std::vector<std::string> out;
    // A missing order gives an empty list, so a comparison fails with a readable difference
    // instead of a crash on null.
    if (!o) return out;
    // The ord_seq index gives the items in sequence; the filter on ordid then picks those of this
    // order.
    for (const Row& r : table("items", "ord_seq"))
      if (r.at("ordid").asNumber() == o->at("ordid").asNumber())
        out.push_back(std::to_string(static_cast<int>(r.at("qty").asNumber())) + "x" +
                      std::to_string(static_cast<int>(r.at("length").asNumber())) + "@" +
                      std::to_string(static_cast<int>(r.at("sequence").asNumber())));
    return out;
  }
  std::vector<Row> orders_;
};

TEST_F(OldLayout, OverWriteFReplacesTheCutListAndTAppendsToIt) {
  struct Case {
    const char* overwrite;
    std::vector<std::string> items;
    double footage;
  };
  // Footage is quantity times length over 12. F keeps just the second file's row, 3 x 24 / 12 = 6.
  // T and Y keep all three, 10 + 10 + 6 = 26, and the new row continues the sequence at 3.
  const Case cases[] = {{"F", {"3x24@1"}, 6}, {"T", {"1x120@1", "2x60@2", "3x24@3"}, 26}, {"Y", {"1x120@1", "2x60@2", "3x24@3"}, 26}};
  link::vycomm& e = engine_on();
  for (const Case& c : cases) {
    settings(c.overwrite);
    // Each setting has its own order name, so no case finds the rows of the one before.
    const std::string name = std::string("A-") + c.overwrite;
    // The two rows of the first file form one group and make the order. The second file then meets
    // an order that exists, which is where OverWrite matters.
    import_file(e, item(name.c_str(), "1", "120") + item(name.c_str(), "2", "60"));
    import_file(e, item(name.c_str(), "3", "24"));
    const Row* o = order(name.c_str());
    ASSERT_TRUE(o) << c.overwrite;
    EXPECT_EQ(trimmed(*o, "status"), "UNSCHED") << c.overwrite;
    EXPECT_EQ(items_of(o), c.items) << c.overwrite;
    EXPECT_DOUBLE_EQ(o->at("footage").asNumber(), c.footage) << c.overwrite;
    EXPECT_FALSE(fs::exists(data_ + "/Error.del")) << "the old layout writes no error rows";
  }
}

TEST_F(OldLayout, AnOrderInAControllerStaysAsItIsUnlessRowsAreAppended) {
  const link::testing::DeliveredMessages messages(data_);
  link::vycomm& e = engine_on();
  // Counts up to 701 and 702, and the item ids follow as 7010 and 7020, so the two rounds never
  // share a key.
  double ordid = 700;
  for (const char* overwrite : {"F", "T"}) {
    settings(overwrite);
    const std::string name = std::string("M-") + overwrite;
    row("schedule", {{"order", T(name.c_str())}, {"material", T("M1")}, {"pcode", T("P1")}, {"ordid", N(++ordid)},
                     {"status", T("MACHINE")}, {"machine", N(1)}, {"footage", N(10)}});
    row("items", {{"ordid", N(ordid)}, {"qty", N(1)}, {"length", N(120)}, {"sequence", N(1)}, {"itmid", N(ordid * 10)}});
    import_file(e, item(name.c_str(), "2", "60"));
    const Row* o = order(name.c_str());
    ASSERT_TRUE(o);
    // With F the new row would have to replace the cut list of an order in status MACHINE. It is
    // refused: the old item stays and the message names the order and its controller. With T the
    // row is added behind the old one and the status does not change.
    if (std::string(overwrite) == "F") {
      EXPECT_EQ(items_of(o), (std::vector<std::string>{"1x120@1"}));
      EXPECT_NE(link::testing::last_message(e).find(name), std::string::npos) << link::testing::last_message(e);
      EXPECT_NE(link::testing::last_message(e).find("is already in controller 1"), std::string::npos)
          << link::testing::last_message(e);
    } else {
      EXPECT_EQ(items_of(o), (std::vector<std::string>{"1x120@1", "2x60@2"}));
      EXPECT_EQ(trimmed(*o, "status"), "MACHINE");
    }
  }
}

TEST_F(OldLayout, AKitIsAlwaysReplaced) {
  // T would append for an order. A kit ignores it, so the second file's single row is all that
  // remains, with its sequence starting again at 1.
  settings("T");
  link::vycomm& e = engine_on();
  import_file(e, item("", "1", "120", {{"kit", "KIT1"}}) + item("", "2", "60", {{"kit", "KIT1"}}));
  import_file(e, item("", "5", "12", {{"kit", "KIT1"}}));
  const std::vector<Row> kits = table("korders");
  ASSERT_EQ(kits.size(), 1u);
  const std::vector<Row> items = table("kitems");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].at("qty").asNumber(), 5);
  EXPECT_EQ(items[0].at("sequence").asNumber(), 1);
  // 5 x 12 / 12 = 5 feet; the 20 feet of the first file's rows are gone with them.
  EXPECT_DOUBLE_EQ(kits[0].at("footage").asNumber(), 5);
  // The one row is the order from SetUp.
  EXPECT_TRUE(table("schedule").size() == 1u) << "no order made of kit rows";
}

TEST_F(OldLayout, NewOrdersArePlacedByDateActionAndTheirProductCodesMachines) {
  // P2 exists on machine 2 only, so the row NOROW, which asks for machine 1 with P2, finds no
  // match and stays unscheduled.
  row("machine", {{"machine", N(2)}, {"pcode", T("P2")}, {"machid", N(2)}});
  link::vycomm& e = engine_on();
  import_file(e, item("D1", "1", "12", {{"schedule", "01/05/2026"}, {"machine", "1"}}) +
                     item("Q1", "1", "12", {{"action_", "Q"}, {"machine", "1"}}) +
                     item("NOROW", "1", "12", {{"schedule", "01/05/2026"}, {"machine", "1"}, {"pcode", "P2"}}) +
                     item("PLAIN", "1", "12") + item("LETTER", "1", "12", {{"action_", "A"}}));
  struct Expect {
    const char* order;
    const char* status;
    double machine, sequence;
  };
  // D1 has a date and becomes SCHED, Q1 has the letter Q and becomes SEQD. Both go behind the
  // highest sequence on machine 1, which is 6, and so get 7 and 8. PLAIN has neither a date nor a
  // letter and waits as UNSCHED without a machine.
  const Expect expected[] = {{"D1", "SCHED", 1, 7}, {"Q1", "SEQD", 1, 8}, {"NOROW", "UNSCHED", 0, 0}, {"PLAIN", "UNSCHED", 0, 0}};
  for (const Expect& x : expected) {
    const Row* o = order(x.order);
    ASSERT_TRUE(o) << x.order;
    EXPECT_EQ(trimmed(*o, "status"), x.status) << x.order;
    EXPECT_EQ(o->at("machine").asNumber(), x.machine) << x.order;
    EXPECT_EQ(o->at("sequence").asNumber(), x.sequence) << x.order;
    EXPECT_EQ(trimmed(*o, "action"), "*") << x.order;
    EXPECT_EQ(items_of(o).size(), 1u) << x.order;
  }
  EXPECT_FALSE(order("LETTER")) << "an action letter without a date makes no order";
  // Five rows came in, and the four orders checked above hold one item each.
  EXPECT_EQ(table("items").size(), 4u) << "its item is not kept";
  EXPECT_TRUE(e.pending.Schedule_To_Process);
}

TEST_F(OldLayout, AFoundOrderWithAnEmptyDateAndActionAIsMarkedForTheScheduler) {
  row("schedule", {{"order", T("OLD")}, {"material", T("M1")}, {"pcode", T("P1")}, {"ordid", N(800)},
                   {"status", T("UNSCHED")}, {"action", T("A")}});
  link::vycomm& e = engine_on();
  // Cleared after the start, so that the flag checked below can only come from this import.
  e.pending.Schedule_To_Process = false;
  import_file(e, item("OLD", "4", "48"));
  const Row* o = order("OLD");
  ASSERT_TRUE(o);
  EXPECT_EQ(trimmed(*o, "action"), "*");
  EXPECT_TRUE(o->at("completed").asLogical());
  EXPECT_TRUE(e.pending.Schedule_To_Process);
  EXPECT_EQ(items_of(o), (std::vector<std::string>{"4x48@1"}));
}

TEST_F(OldLayout, AnOrderExpressionRegroupsTheRowsAndKeepsItsLiterals) {
  // ORDER is the field ORDER_; "order" inside the literal and WORKORDER-like names stay.
  macros("[OrderinMacro]\r\nOrder=ALLTRIM(order) + \"-order\" + ALLTRIM(STR(bundle))\r\n"
         "Message=IIF(qty > 1, \"many\", message)\r\n");
  link::vycomm& e = engine_on();
  // All three rows name order A. The expression adds the bundle, which splits them into A-order1
  // with two rows and A-order2 with one, each numbered from 1.
  import_file(e, item("A", "1", "12", {{"bundle", "1"}}) + item("A", "2", "12", {{"bundle", "1"}}) +
                     item("A", "3", "12", {{"bundle", "2"}, {"message", "keep"}}));
  ASSERT_FALSE(order("A"));
  EXPECT_EQ(items_of(order("A-order1")), (std::vector<std::string>{"1x12@1", "2x12@2"}));
  EXPECT_EQ(items_of(order("A-order2")), (std::vector<std::string>{"3x12@1"}));
  std::vector<std::string> messages;
  for (const Row& r : table("items", "ord_seq")) messages.push_back(trimmed(r, "msg_text"));
  // The first row has quantity 1 and keeps its empty message. The other two have more than 1, so
  // the third row's own text "keep" is overwritten.
  EXPECT_EQ(messages, (std::vector<std::string>{"", "many", "many"}));
}

TEST_F(OldLayout, ExpressionsThatReachOutsideTheRowAreRefusedAndNothingRuns) {
  const link::testing::DeliveredMessages messages(data_);
  struct Case {
    const char* key;
    const char* expression;
    const char* why;  // in Error.txt
  };
  // The cases reach out by file access, a procedure call, the environment, the date and a system
  // function. In three of them the call stands beside a field or inside a larger expression, so
  // looking at the start of the text would not find it.
  const Case cases[] = {
      {"Order", "FOPEN(\"/etc/passwd\")", "FOPEN"},
      {"Message", "MYPROC(message)", "MYPROC"},
      {"Qty", "qty * VAL(GETENV(\"HOME\"))", "GETENV"},
      {"Length", "DATE() - DATE()", "DATE"},
      {"Order", "ORDER + SYS(2000)", "SYS"},
  };
  link::vycomm& e = engine_on();
  // Each refused file is added to the folder of kept files, so the count must grow by exactly one
  // a round. A file lost or kept twice shows at once.
  size_t kept = 0;
  for (const Case& c : cases) {
    macros(std::string("[OrderinMacro]\r\n") + c.key + "=" + c.expression + "\r\n");
    import_file(e, item("A", "1", "12"));
    EXPECT_FALSE(order("A")) << c.expression;
    EXPECT_EQ(table("items").size(), 0u) << c.expression;
    EXPECT_NE(link::testing::last_message(e).find("field expressions"), std::string::npos) << link::testing::last_message(e);
    const std::string log = read(data_ + "/Error.txt");
    EXPECT_NE(log.find(std::string("The expression of ") + c.key), std::string::npos) << log;
    EXPECT_NE(log.find(c.why), std::string::npos) << log;
    EXPECT_EQ(matching_files(data_ + "/ImportErrors/OrderIn.Del*", data_).size(), ++kept) << "the file is kept";
  }
}

TEST_F(OldLayout, ImportOrderSortsTheRowsBeforeTheyGroup) {
  // Without the sort the two B rows would be two groups and the second would replace the first.
  link::vycomm& e = engine_on();
  // Groups are runs of neighbouring rows, so this file has three: B, A and B again.
  import_file(e, item("B", "1", "12") + item("A", "2", "12") + item("B", "3", "12"));
  EXPECT_EQ(items_of(order("B")), (std::vector<std::string>{"3x12@1"}));
  macros("[OrderinMacro]\r\nImportOrder=order\r\n");
  import_file(e, item("D", "1", "12") + item("C", "2", "12") + item("D", "3", "12"));
  // Sorted by order the rows come as C, D, D. The two D rows are now one group, and they keep
  // their order in the file: quantity 1 first, then 3.
  EXPECT_EQ(items_of(order("D")), (std::vector<std::string>{"1x12@1", "3x12@2"}));
  EXPECT_EQ(items_of(order("C")), (std::vector<std::string>{"2x12@1"}));
}

}  // namespace
}  // namespace vy::imports::testing
