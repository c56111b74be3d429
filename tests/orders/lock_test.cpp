/*
 * Checks how a lock, unlock or status request for a named area becomes a command, and how the
 * reply is read. lock_command maps option, area and level to text, or to nothing for an area it
 * does not know. parse_lock_reply chooses a form by length, level and area, then fills in success,
 * backup, count and address. Both tests are table driven and keep no state between cases.
 */
#include "orders/lock.h"

#include <gtest/gtest.h>

namespace vy::orders {
namespace {

struct CommandCase {
  const char* option;
  const char* area;
  double level;
  const char* sent;
};

class LockCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(LockCommand, Sends) {
  const CommandCase& c = GetParam();
  EXPECT_EQ(lock_command(c.option, c.area, c.level).value_or("<none>"), c.sent)
      << c.option << " " << c.area << " " << c.level;
}

// Option and area ignore case. Lock adds "+", UnLock "-", and an unknown option such as Hold
// leaves the command without a sign. Status usually drops the L as well, but the list areas keep
// it, as in LKL. LOCKS shares the letter T with TOOLS until 3.27, when it gets K. A sub-setup's
// two digits move into the command: SUBSETUPS07 gives X07DL. Area names must match in full, so
// QUERYLS is refused.
INSTANTIATE_TEST_SUITE_P(
    Areas, LockCommand,
    ::testing::Values(
        CommandCase{"Lock", "orders", 0, "OL+"}, CommandCase{"UnLock", "ORDERS", 0, "OL-"},
        CommandCase{"Status", "ORDERS", 0, "OL"}, CommandCase{"lock", "ORDERS", 3.0, "oL+"},
        CommandCase{"Lock", "PATTERNS", 0, "PL+"}, CommandCase{"Status", "PATTERNS", 0, "PL"},
        CommandCase{"Status", "setups", 0, "M"}, CommandCase{"Lock", "setups", 0, "ML+"},
        CommandCase{"Status", "COILS", 0, "C"}, CommandCase{"UNLOCK", "COILS", 0, "CL-"},
        CommandCase{"Status", "TOOLS", 0, "T"}, CommandCase{"Lock", "LOCKS", 3.26, "TL+"},
        CommandCase{"Lock", "LOCKS", 3.27, "KL+"}, CommandCase{"Status", "LOCKS", 3.27, "K"},
        CommandCase{"Status", "LOCKS", 0, "T"}, CommandCase{"Lock", "DELAY", 0, "LDL+"},
        CommandCase{"Lock", "EMPLOYEE", 0, "LEL+"}, CommandCase{"Lock", "SCRAP", 0, "LSL+"},
        CommandCase{"Lock", "CUSTOM", 0, "LCL+"}, CommandCase{"Lock", "QUERY", 0, "LQL+"},
        CommandCase{"Lock", "QUERYLST", 0, "QL+"}, CommandCase{"Lock", "SETLIST", 0, "LPL+"},
        CommandCase{"Lock", "SETTOOL", 0, "LTL+"}, CommandCase{"Lock", "SETLOCK", 0, "LTL+"},
        CommandCase{"Status", "SETLOCK", 3.27, "LKL"},
        CommandCase{"Lock", "SUBSETUPS07", 0, "X07DL+"},
        CommandCase{"Status", "subsetups12", 0, "X12DL"},
        CommandCase{"Lock", "MATERIALS", 0, "NL+"}, CommandCase{"Status", "MATERIALS", 0, "N"},
        CommandCase{"Lock", "PCODES", 0, "BL+"}, CommandCase{"Status", "AXIS", 0, "G"},
        CommandCase{"Status", "PLCMESSG", 0, "I"}, CommandCase{"Status", "TILEKERF", 0, "R"},
        CommandCase{"Lock", "TILEKERF", 0, "RL+"}, CommandCase{"Hold", "TOOLS", 0, "TL"},
        CommandCase{"Lock", "QUERYLS", 0, "<none>"}, CommandCase{"Lock", "", 0, "<none>"}));

struct ReplyCase {
  const char* name;
  const char* reply;
  const char* area;
  double level;
  bool wellFormed, success, backup;
  int count;
  const char* address;
};

class LockReplies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(LockReplies, Read) {
  const ReplyCase& c = GetParam();
  const LockReply r = parse_lock_reply(c.reply, c.area, c.level);
  EXPECT_EQ(r.wellFormed, c.wellFormed);
  EXPECT_EQ(r.success, c.success);
  EXPECT_EQ(r.backup, c.backup);
  EXPECT_EQ(r.count, c.count);
  EXPECT_EQ(r.address, c.address);
}

// "01S000120" reads as 01, S for backup, count 00012 and result 0, which means success; result 1
// in "01 000031" is a refusal. The longer forms put a four- or five-character address before the
// S, and level 3.0 divides them, while the nine-character form is accepted on both sides. A count
// of stars is well formed but reads as 0. The five-character form is read for a sub-setup area
// only: "01031" gives count 3 and result 1, and backup is true although it has no S.
INSTANTIATE_TEST_SUITE_P(
    Forms, LockReplies,
    ::testing::Values(
        ReplyCase{"nine", "01S000120", "ORDERS", 0, true, true, true, 12, ""},
        ReplyCase{"nineRefused", "01 000031", "ORDERS", 0, true, false, false, 3, ""},
        ReplyCase{"nineAtLevelThree", "01S000120", "ORDERS", 3.0, true, true, true, 12, ""},
        ReplyCase{"nineResultLetter", "01S00012A", "ORDERS", 0, false, false, false, 0, ""},
        ReplyCase{"nineCountLetter", "01S0X0120", "ORDERS", 0, false, false, false, 0, ""},
        ReplyCase{"nineOverflowCount", "01S*****0", "ORDERS", 0, true, true, true, 0, ""},
        ReplyCase{"thirteen", "011234S000070", "ORDERS", 2.5, true, true, true, 7, "1234"},
        ReplyCase{"thirteenNeedsLevel", "011234S000070", "ORDERS", 0, false, false, false, 0,
                  ""},
        ReplyCase{"thirteenNotAtThree", "011234S000070", "ORDERS", 3.0, false, false, false,
                  0, ""},
        ReplyCase{"fourteen", "0112345 000090", "ORDERS", 3.0, true, true, false, 9, "12345"},
        ReplyCase{"fourteenNotBelowThree", "0112345 000090", "ORDERS", 2.9, false, false,
                  false, 0, ""},
        ReplyCase{"five", "01031", "SUBSETUPS07", 0, true, false, true, 3, ""},
        ReplyCase{"fiveOnlySubSetups", "01031", "SETUPS", 0, false, false, false, 0, ""},
        ReplyCase{"eleven", "01S00012000", "ORDERS", 3.0, false, false, false, 0, ""},
        ReplyCase{"empty", "", "ORDERS", 0, false, false, false, 0, ""}),
    [](const auto& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace vy::orders
