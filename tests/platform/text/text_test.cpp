#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <string>

namespace vy::text {
namespace {

struct CaseRow {
  std::string in, up, low;
};

TEST(Text, UpperAndLowerChangeOnlyLetters) {
  const CaseRow rows[] = {
      {"", "", ""},
      {"abc", "ABC", "abc"},
      {"MiXeD 12_z", "MIXED 12_Z", "mixed 12_z"},
      {"a@[`{z", "A@[`{Z", "a@[`{z"},  // neighbours of the letter ranges stay
      {"\xe9t\xe9", "\xe9T\xe9", "\xe9t\xe9"},  // bytes above 127 stay
      {std::string("a\0b", 3), std::string("A\0B", 3), std::string("a\0b", 3)},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(upper(r.in), r.up) << r.in;
    EXPECT_EQ(lower(r.in), r.low) << r.in;
  }
}

struct TrimRow {
  std::string in, chars, out;
};

TEST(Text, TrimCutsOnlyTheGivenCharactersAtBothEnds) {
  const TrimRow rows[] = {
      {"", " ", ""},
      {"   ", " ", ""},
      {"x", " ", "x"},
      {"  a b  ", " ", "a b"},
      {"\ta\t", " ", "\ta\t"},  // blanks only: tabs stay
      {" \ta b\t ", " \t", "a b"},
      {" \t\r", " \t", "\r"},
      {"a\r\n", " \t\r", "a\r\n"},  // new lines stay
      {"\r a \t\r", " \t\r", "a"},
      {" \t\r", " \t\r", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(trim(r.in, r.chars), r.out) << '[' << r.in << ']';
}

TEST(Text, TrimDefaultsToBlanks) {
  EXPECT_EQ(trim("  a\t "), "a\t");
  EXPECT_EQ(trim(" "), "");
}

TEST(Text, RtrimCutsTrailingBlanksOnly) {
  const TrimRow rows[] = {
      {"", "", ""},
      {"    ", "", ""},
      {"  a  ", "", "  a"},
      {"a\t", "", "a\t"},
      {"a \t ", "", "a \t"},
  };
  for (const auto& r : rows) EXPECT_EQ(rtrim(r.in), r.out) << '[' << r.in << ']';
}

}  // namespace
}  // namespace vy::text
