/*
 * Checks the commands that find, create, read and print on orders, and the parsing of what comes
 * back. An OrderKey names an order, and the level decides how much of it is sent and compared:
 * order alone at 1.11, material as well at higher levels, product code from 2.02. parse_o_reply
 * turns a reply into an OrderReply, which is_order matches against the key. The index walk then
 * steps towards a wanted position until a result ends it.
 */
#include "orders/order.h"

#include <gtest/gtest.h>

namespace vy::orders {
namespace {

// The blanks around the names are deliberate: the commands below must come out trimmed.
const OrderKey kOrder{" A100 ", "GALV26 ", ""};
const OrderKey kWithPcode{"A100", "GALV26", "PC7"};

TEST(OrderCommands, SearchByName) {
  EXPECT_EQ(ost_command(kOrder, 2.02), "OSTA100$GALV26$");
  EXPECT_EQ(ost_command(kWithPcode, 2.02), "OSTA100$GALV26$PC7$");
  EXPECT_EQ(ost_command(kWithPcode, 2.0), "OSTA100$GALV26$");
  EXPECT_EQ(ost_command(kWithPcode, 1.11), "OSTA100$");
  // The last argument raises the level from which the product code is sent, so 3.0 is too low when
  // it is 3.1.
  EXPECT_EQ(ost_command(kWithPcode, 3.0, 3.1), "OSTA100$GALV26$");  // a later PcodeVer
}

// Unlike ost_command, this one keeps the product code's place even when it is empty, hence the
// double dollar. At 1.11 it drops the material but still sends the code.
TEST(OrderCommands, ContinuedSearchAlwaysEndsWithTheProductCode) {
  EXPECT_EQ(osd_command(kOrder, 2.0), "OSDA100$GALV26$$");
  EXPECT_EQ(osd_command(kWithPcode, 1.5), "OSDA100$GALV26$PC7$");
  EXPECT_EQ(osd_command(kWithPcode, 1.11), "OSDA100$PC7$");
}

TEST(OrderCommands, SearchByAddressSendsItAsStored) {
  EXPECT_EQ(osa_command("01234"), "OSA01234");
}

// An empty product code still gets its dollar at 2.02, where the search by name leaves it out. The
// command letter is small from 2.0, while the search commands stay in capitals.
TEST(OrderCommands, Create) {
  EXPECT_EQ(oc_command("+", kWithPcode, 3.0), "oC+A100$GALV26$PC7$");
  EXPECT_EQ(oc_command("+", kOrder, 2.02), "oC+A100$GALV26$$");
  EXPECT_EQ(oc_command("+", kWithPcode, 2.0), "oC+A100$GALV26$");
  EXPECT_EQ(oc_command("+", kWithPcode, 1.5), "OC+A100$GALV26$");
  EXPECT_EQ(oc_command("+", kWithPcode, 1.11), "OC+A100$");
}

TEST(OrderCommands, ReadsStepsAndDeletes) {
  EXPECT_EQ(o_command(""), "O");
  EXPECT_EQ(o_command("", 2.0), "o");
  EXPECT_EQ(o_command("+"), "O+");
  EXPECT_EQ(o_command("-", 1.99), "O-");
  EXPECT_EQ(od_command(), "OD");
  EXPECT_EQ(ox_command(), "OX");
}

// 120 characters go out as 50, 50 and 20, the first marked C and the rest A. For a bundle, B
// replaces P and the number is padded to three places, so 5 becomes "  5"; without one the field
// is 000. Empty text sends nothing.
TEST(OrderPrintMessage, GoesInFiftyCharacterChunks) {
  const std::string msg = std::string(50, 'a') + std::string(50, 'b') + std::string(20, 'c');
  EXPECT_EQ(op_commands(msg, 1.5), (std::vector<std::string>{"OPC" + std::string(50, 'a'),
                                                              "OPA" + std::string(50, 'b'),
                                                              "OPA" + std::string(20, 'c')}));
  const auto bundle = op_commands(std::string(60, 'x'), 2.0, "bundle", 5);
  ASSERT_EQ(bundle.size(), 2u);
  EXPECT_EQ(bundle[0], "OBC  5" + std::string(50, 'x'));
  EXPECT_EQ(bundle[1], "OBA  5" + std::string(10, 'x'));
  EXPECT_EQ(op_commands("hi", 2.0)[0], "OPC000hi");
  EXPECT_TRUE(op_commands("", 2.0).empty());
}

TEST(OrderPrintMessage, EndsOnResultsOneToSeven) {
  for (const char* r : {"1", "3", "7"}) EXPECT_TRUE(ends_print_message(r)) << r;
  for (const char* r : {"0", "8", "9", "", "A"}) EXPECT_FALSE(ends_print_message(r)) << r;
}

// The address is the number plus 39, so 3 becomes 42 and 10 becomes 49; number 0 has no command. A
// reply with nothing after its three-character head comes back whole.
TEST(Peripheral, IsAddressedFromForty) {
  EXPECT_EQ(peripheral_command(3).value_or(""), "42V");
  EXPECT_EQ(peripheral_command(10).value_or(""), "49V");
  EXPECT_FALSE(peripheral_command(0));
  EXPECT_EQ(parse_peripheral_reply("42V  ready "), "ready");
  EXPECT_EQ(parse_peripheral_reply("42V"), "42V");
  EXPECT_EQ(parse_peripheral_reply(""), "");
}

struct ReplyCase {
  const char* name;
  const char* reply;
  double controllerLevel, passedLevel;
  bool wellFormed;
  const char *order, *material, *pcode, *address, *state;
  bool backup;
  int itemCount, index;
  const char* result;
};

class OrderReplies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(OrderReplies, Read) {
  const ReplyCase& c = GetParam();
  const OrderReply r = parse_o_reply(c.reply, c.controllerLevel, c.passedLevel);
  EXPECT_EQ(r.wellFormed, c.wellFormed);
  EXPECT_EQ(r.order, c.order);
  EXPECT_EQ(r.material, c.material);
  EXPECT_EQ(r.pcode, c.pcode);
  EXPECT_EQ(r.address, c.address);
  EXPECT_EQ(r.state, c.state);
  EXPECT_EQ(r.backup, c.backup);
  EXPECT_EQ(r.itemCount, c.itemCount);
  EXPECT_EQ(r.index, c.index);
  EXPECT_EQ(r.result, c.result);
}

// A passed level of 0 selects the form with names, any other in this table the one with an
// address. "WS00004000020" is state W, backup S, count 00004, index 00002 and result 0, and a
// product code may follow the result. One dollar is enough only at 1.11. With an address the
// length must fit the level: 19 characters at 2.5, where 20 are refused, and 20 at 3.0.
INSTANTIATE_TEST_SUITE_P(
    Forms, OrderReplies,
    ::testing::Values(
        ReplyCase{"upper", "01A100$GALV26$WS00004000020", 2.0, 0, true, "A100", "GALV26", "",
                  "", "W", true, 4, 2, "0"},
        ReplyCase{"upperWithPcode", "01A100$GALV26$R 00012000038PC7$", 3.0, 0, true, "A100",
                  "GALV26", "PC7", "", "R", false, 12, 3, "8"},
        ReplyCase{"firmwareOneDollar", "01A100$W 00004000020", 1.11, 0, true, "A100", "", "",
                  "", "W", false, 4, 2, "0"},
        ReplyCase{"oneDollarElsewhere", "01A100$W 00004000020", 2.0, 0, false, "", "", "", "",
                  "", false, 0, 0, ""},
        ReplyCase{"noDollar", "01A100", 1.5, 0, false, "", "", "", "", "", false, 0, 0, ""},
        ReplyCase{"countNotNumeric", "01A100$GALV26$W 0A004000020", 2.0, 0, false, "", "", "",
                  "", "", false, 0, 0, ""},
        ReplyCase{"lowerBelowThree", "011234WS000040000200", 2.5, 2.5, false, "", "", "", "",
                  "", false, 0, 0, ""},
        ReplyCase{"lowerNineteen", "011234WS00004000020", 2.5, 2.5, true, "", "", "", "1234",
                  "W", true, 4, 2, "0"},
        ReplyCase{"lowerTwenty", "0112345R 00007000104", 3.0, 3.0, true, "", "", "", "12345",
                  "R", false, 7, 10, "4"},
        ReplyCase{"lowerIndexLetter", "0112345R 00007000X04", 3.0, 3.0, false, "", "", "", "",
                  "", false, 0, 0, ""}),
    [](const auto& c) { return std::string(c.param.name); });

// Parts of the name below their level are ignored: another product code passes at 2.0 and another
// material at 1.11. Trailing blanks in the reply do not count as a difference.
TEST(IsOrder, ComparesWhatTheLevelNames) {
  OrderReply r;
  r.order = "A100";
  r.material = "GALV26";
  r.pcode = "PC8";
  EXPECT_TRUE(is_order(r, kWithPcode, 2.0));   // product code not yet part of the name
  EXPECT_FALSE(is_order(r, kWithPcode, 2.02));
  r.pcode = "PC7  ";
  EXPECT_TRUE(is_order(r, kWithPcode, 2.02));
  r.material = "OTHER";
  EXPECT_FALSE(is_order(r, kWithPcode, 2.02));
  EXPECT_TRUE(is_order(r, kWithPcode, 1.11));
  r.order = "A101";
  EXPECT_FALSE(is_order(r, kWithPcode, 1.11));
}

// The wanted index comes first and the current one second: wanting 4 while at 1 steps "+". An
// empty step means the position is reached, and results 1 to 3 end the walk early.
TEST(IndexWalk, StepsOneAtATimeTowardsTheWantedIndex) {
  EXPECT_EQ(index_step(4, 1), "+");
  EXPECT_EQ(index_step(1, 3), "-");
  EXPECT_EQ(index_step(2, 2), "");
  for (const char* r : {"1", "2", "3"}) EXPECT_TRUE(ends_index_walk(r));
  for (const char* r : {"0", "4", "5", ""}) EXPECT_FALSE(ends_index_walk(r));
}

}  // namespace
}  // namespace vy::orders
