// The reply field check and the reading of a field that passed it.
#include <gtest/gtest.h>

#include "link/supervision.h"
#include "platform/expr/format.h"

namespace vy::machinedata {
namespace {

// Runs one table of field texts through link::num_string and, where the text is accepted, through
// expr::valText, so the check and the reading are held to the same cases.
struct FieldCase {
  const char* field;
  bool accepted;
  double value;  // read when accepted
};

TEST(ReplyFieldCheck, FollowsItsTableOfCases) {
  // Acceptance does not mean the whole text is a number. Reading stops where the number ends, so
  // "3-" gives 3 and "4+2" gives 4, while blanks or stars alone give 0. An exponent passes with a
  // capital E but not with a small one.
  const FieldCase cases[] = {
      {"", true, 0},           {"   ", true, 0},        {"*", true, 0},          {"*****", true, 0},
      {"*12", false, 0},       {"12*", false, 0},       {"**.5", false, 0},      {"00042", true, 42},
      {"   42", true, 42},     {"-3.500", true, -3.5},  {"+7", true, 7},         {"1.5E+03", true, 1500},
      {"1.2.3", false, 0},     {"12 34", false, 0},     {"1e5", false, 0},       {"12A", false, 0},
      {"3-", true, 3},         {"E", true, 0},          {".", true, 0},          {"-", true, 0},
      {" 42 ", true, 42},      {"4+2", true, 4},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.field + "\"");
    EXPECT_EQ(link::num_string(c.field), c.accepted);
    if (c.accepted) {
      EXPECT_DOUBLE_EQ(expr::valText(c.field), c.value);
    }
  }
}

}  // namespace
}  // namespace vy::machinedata
