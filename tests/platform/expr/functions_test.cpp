#include <gtest/gtest.h>

#include "fake_context.h"
#include "platform/expr/node.h"

namespace vy::expr {
namespace {

using testing::FakeContext;
using testing::run;

struct Case {
  const char* text;
  const char* expected;
};

void expectAll(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FakeContext ctx;
    EXPECT_EQ(run(c.text, ctx), c.expected);
  }
}

TEST(Functions, Text) {
  expectAll({
      {"UPPER('abc xyz')", "C:ABC XYZ"},
      {"UPPER(name)", "C:SMITH & CO          "},
      {"UPPER(CHR(233))", "C:\xC9"},  // Windows-1252 letters too
      {"LOWER('AbC' + CHR(201))", "C:abc\xE9"},
      {"UPPER(CHR(215))", "C:\xD7"},  // the multiplication sign has no case
      {"ALLTRIM('  a b  ')", "C:a b"},
      {"ALLT(name)", "C:Smith & Co"},
      {"LTRIM('  a ')", "C:a "},
      {"RTRIM('  a ')", "C:  a"},
      {"TRIM('  a ')", "C:  a"},
      {"ALLTRIM('   ')", "C:"},
      {"SUBSTR('abcdef', 2, 3)", "C:bcd"},
      {"SUBS('abcdef', 4)", "C:def"},
      {"SUBSTR('abc', 3, 10)", "C:c"},
      {"SUBSTR('abc', 4)", "C:"},
      {"SUBSTR('abc', 0, 2)", "C:"},
      {"SUBSTR('abc', 2, 0)", "C:"},
      {"LEFT('abc', 2)", "C:ab"},
      {"LEFT('abc', 5)", "C:abc"},
      {"LEFT('abc', -1)", "C:"},
      {"RIGHT('abc', 2)", "C:bc"},
      {"RIGHT('abc', 9)", "C:abc"},
      {"LEN('abc  ')", "N:5"},
      {"LEN('')", "N:0"},
      {"SPACE(3) + 'x'", "C:   x"},
      {"REPLICATE('ab', 3)", "C:ababab"},
      {"REPLICATE('ab', 0)", "C:"},
      {"AT('b', 'abcb')", "N:2"},
      {"AT('b', 'abcb', 2)", "N:4"},
      {"AT('b', 'abcb', 3)", "N:0"},
      {"AT('', 'abc')", "N:0"},
      {"OCCURS('b', 'abcb')", "N:2"},
      {"OCCURS('aa', 'aaaa')", "N:2"},
      {"ASC('ab')", "N:97"},
      {"ASC(CHR(200))", "N:200"},
      {"ASC('')", "N:0"},
      {"STRTRAN('a-b-c', '-', '+')", "C:a+b+c"},
      {"STRTRAN('a-b-c', '-')", "C:abc"},
      {"STRTRAN('a-b-c-d', '-', '+', 2)", "C:a-b+c+d"},
      {"STRTRAN('a-b-c-d', '-', '+', 2, 1)", "C:a-b+c-d"},
      {"STRTRAN('abc', '', 'x')", "C:abc"},
      {"STRTRAN('aaa', 'a', 'aa')", "C:aaaaaa"},
  });
}

TEST(Functions, TextKeepsEveryByte) {
  FakeContext ctx;
  EXPECT_EQ(run("CHR(65) + CHR(0) + 'x'", ctx), std::string("C:A\0x", 5));
  EXPECT_EQ(run("LEN(CHR(0) + CHR(255))", ctx), "N:2");
}

TEST(Functions, Padding) {
  expectAll({
      {"PADL('ab', 5)", "C:   ab"},
      {"PADR('ab', 5, '.')", "C:ab..."},
      {"PADC('ab', 6, '*')", "C:**ab**"},
      {"PADC('ab', 5)", "C: ab  "},
      {"PADL('abcdef', 3)", "C:abc"},
      {"PADR('abcdef', 3)", "C:abc"},
      {"PADL(42, 5, '0')", "C:00042"},
      {"PADL(num, 5, '0') + 'EN'", "C:00042EN"},
      {"PADR(due, 12)", "C:03/01/2024  "},
      {"PADR(.T., 4)", "C:.T. "},
      {"PADL('x', 0)", "C:"},
      {"PADL('x', 3, '')", "C:  x"},
  });
}

TEST(Functions, Numbers) {
  expectAll({
      {"STR(42)", "C:        42"},
      {"STR(num, 6)", "C:    42"},
      {"STR(2.5)", "C:         3"},   // half away from zero
      {"STR(-2.5)", "C:        -3"},
      {"STR(price, 6, 2)", "C:  2.68"},  // 2.675 is not below half in decimal
      {"STR(1.005, 5, 2)", "C: 1.01"},
      {"STR(3.14159, 4, 2)", "C:3.14"},
      {"STR(12.5, 3, 2)", "C: 13"},  // decimals give way before the whole part
      {"STR(123456, 5)", "C:*****"},
      {"STR(-1234, 4)", "C:****"},
      {"STR(-0.4, 3)", "C:  0"},
      {"STR(0.0001, 8, 3)", "C:   0.000"},
      {"STR(1e15, 16)", "C:1000000000000000"},
      {"STR(num, 0)", "C:"},
  });
}

TEST(Functions, ValAndMath) {
  expectAll({
      {"VAL('42')", "N:42"},
      {"VAL('  -3.5xyz')", "N:-3.5"},
      {"VAL('1e3')", "N:1000"},
      {"VAL('1e')", "N:1"},
      {"VAL('.5')", "N:0.5"},
      {"VAL('abc')", "N:0"},
      {"VAL('')", "N:0"},
      {"VAL('+7')", "N:7"},
      {"INT(3.9)", "N:3"},
      {"INT(-3.9)", "N:-3"},
      {"ROUND(2.675, 2)", "N:2.68"},
      {"ROUND(-2.5, 0)", "N:-3"},
      {"ROUND(1234.5, -2)", "N:1200"},
      {"ROUND(1250, -2)", "N:1300"},
      {"ABS(-4)", "N:4"},
      {"ABS(-cost)", "Y:12.3456"},
      {"CEILING(1.2)", "N:2"},
      {"FLOOR(-1.2)", "N:-2"},
      {"MOD(7, 3)", "N:1"},
      {"MOD(-7, 3)", "N:2"},
      {"MOD(7, -3)", "N:-2"},
      {"MOD(7.5, 2)", "N:1.5"},
      {"MAX(1, 5, 3)", "N:5"},
      {"MIN(4, 2, 9)", "N:2"},
      {"MAX('abc', 'abd')", "C:abd"},
      {"MIN(due, {^2020-01-01})", "D:01/01/2020"},
  });
}

TEST(Functions, Dates) {
  expectAll({
      {"DTOS(due)", "C:20240301"},
      {"DTOS(blankday)", "C:        "},
      {"DTOS(stamp)", "C:20240301"},
      {"DTOC(due)", "C:03/01/2024"},
      {"DTOC(due, 1)", "C:20240301"},
      {"DTOC(blankday)", "C:  /  /    "},
      {"CTOD('03/01/2024')", "D:03/01/2024"},
      {"CTOD('3/1/24')", "D:03/01/2024"},
      {"CTOD('12-31-85')", "D:12/31/1985"},
      {"CTOD('02/30/2024')", "D:  /  /    "},
      {"CTOD('')", "D:  /  /    "},
      {"CTOD('^2024-03-01')", "D:03/01/2024"},
      {"EMPTY(CTOD('junk'))", "L:.T."},
      {"TTOC(stamp)", "C:03/01/2024 10:20:30 AM"},
      {"TTOC(stamp, 1)", "C:20240301102030"},
      {"TTOC(stamp, 2)", "C:10:20:30 AM"},
      {"TTOC(stamp, 3)", "C:2024-03-01T10:20:30"},
      {"TTOC({^2024-03-01 00:00:01})", "C:03/01/2024 12:00:01 AM"},
      {"TTOC({^2024-03-01 12:00:00})", "C:03/01/2024 12:00:00 PM"},
      {"TTOC(DTOT(blankday), 1)", "C:              "},
      {"TTOD(stamp)", "D:03/01/2024"},
      {"DTOT(due)", "T:03/01/2024 12:00:00 AM"},
      {"CTOT('03/01/2024 13:15')", "T:03/01/2024 01:15:00 PM"},
      {"DATE()", "D:12/24/2024"},
      {"DATE(2024, 2, 29)", "D:02/29/2024"},
      {"DATE(2023, 2, 29)", "D:  /  /    "},
      {"DATETIME()", "T:12/24/2024 05:05:09 PM"},
      {"DATETIME(2024, 3, 1, 23, 59, 58)", "T:03/01/2024 11:59:58 PM"},
      {"TIME()", "C:17:05:09"},
      {"YEAR(due)", "N:2024"},
      {"MONTH(due)", "N:3"},
      {"DAY(stamp)", "N:1"},
      {"YEAR(blankday)", "N:0"},
      {"DATE() - due", "N:298"},
  });
}

TEST(Functions, MoreDateAndTextParts) {
  expectAll({
      {"DOW(due)", "N:6"},  // 1 March 2024 was a Friday
      {"DOW({^2024-03-03})", "N:1"},
      {"CDOW(due)", "C:Friday"},
      {"CMONTH(due)", "C:March"},
      {"CDOW(blankday) + CMONTH(blankday)", "C:"},
      {"HOUR(stamp)", "N:10"},
      {"MINUTE(stamp)", "N:20"},
      {"SEC(stamp)", "N:30"},
      {"HOUR(due)", "N:0"},
      {"PROPER('smith AND co')", "C:Smith And Co"},
      {"ATC('CO', name)", "N:9"},
      {"SIGN(-3)", "N:-1"},
      {"SIGN(0)", "N:0"},
      {"EVL('', 'x')", "C:x"},
      {"EVL(note, 'x')", "C:x"},
      {"EVL(num, 0)", "N:42"},
  });
}

TEST(Functions, Conditions) {
  expectAll({
      {"IIF(num > 40, 'big', 'small')", "C:big"},
      {"IIF(done, 1, 2)", "N:2"},
      {"EMPTY('  ')", "L:.T."},
      {"EMPTY(0)", "L:.T."},
      {"EMPTY(blankday)", "L:.T."},
      {"EMPTY(done)", "L:.T."},
      {"EMPTY(name)", "L:.F."},
      {"INLIST(num, 1, 42, 3)", "L:.T."},
      {"INLI(num, 1, 2)", "L:.F."},
      {"INLIST(1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10)", "L:.T."},
      {"INLIST(10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10)", "L:.T."},
      {"BETWEEN(num, 40, 50)", "L:.T."},
      {"BETWEEN(num, 42, 42)", "L:.T."},
      {"BETWEEN(num, 43, 50)", "L:.F."},
      {"BETWEEN(due, {^2024-01-01}, {^2024-12-31})", "L:.T."},
  });
}

TEST(Functions, Transform) {
  expectAll({
      {"TRANSFORM(42)", "C:42"},
      {"TRANSFORM(2.5)", "C:2.5"},
      {"TRANSFORM('abc')", "C:abc"},
      {"TRANSFORM(due)", "C:03/01/2024"},
      {"TRANSFORM(.F.)", "C:.F."},
      {"TRANSFORM(cost)", "C:12.3456"},
      {"TRANSFORM('abc', '@!')", "C:ABC"},
      {"TRANSFORM(42, '9999')", "C:  42"},
      {"TRANSFORM(42, '@L 9999')", "C:0042"},
      {"TRANSFORM(3.14159, '99.99')", "C: 3.14"},
      {"TRANSFORM(1234567, '9,999,999')", "C:1,234,567"},
      {"TRANSFORM(1234, '9,999,999')", "C:    1,234"},
      {"TRANSFORM(-12.5, '999.9')", "C:-12.5"},
      {"TRANSFORM(12345, '999')", "C:***"},
      {"TRANSFORM(0, '@Z 999')", "C:   "},
      {"TRANSFORM(7, '$999')", "C:$  7"},
      {"TRANSFORM('abcdef', 'XX-XX')", "C:ab-cd"},
      {"TRANSFORM('ab', '!X')", "C:Ab"},
      {"TRAN('5551234', '@R 999-9999')", "C:555-1234"},
  });
}

TEST(Functions, AbbreviationsNeedFourLetters) {
  FakeContext ctx;
  EXPECT_EQ(run("UPPE('a') + LOWE('B') + SUBST('xyz', 2) + REPL('-', 2) + PADL(1, 2) + TRAN(1)", ctx),
            "C:Abyz-- 11");
  EXPECT_THROW(Expression::compile("UPP('a')", ctx), XbaseError);
  EXPECT_THROW(Expression::compile("UPPERX('a')", ctx), XbaseError);
}

TEST(Functions, EveryFourLetterAbbreviationNamesItsFunction) {
  FakeContext ctx;
  for (const char* name : {"ALLTRIM", "BETWEEN", "CEILING", "CMONTH", "DELETED", "INLIST", "ISNULL",
                           "LOWER", "LTRIM", "MINUTE", "MONTH", "OCCURS", "PROPER", "RECNO", "REPLICATE",
                           "RIGHT", "ROUND", "RTRIM", "SPACE", "STRTRAN", "SUBSTR", "TRANSFORM", "UPPER"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(detail::findFunction(std::string(name).substr(0, 4)), detail::findFunction(name));
  }
  EXPECT_EQ(detail::findFunction("DATE")->name, "DATE");
  EXPECT_EQ(detail::findFunction("DATET")->name, "DATETIME");
}

TEST(Functions, NothingRunsACommandOrReachesAFile) {
  // The macro and evaluation functions of the full language are not part of this one.
  FakeContext ctx;
  for (const char* text : {"EVALUATE('1')", "EXECSCRIPT('x')", "FILE('a')", "FOPEN('a')", "RUN('ls')",
                           "STRTOFILE('a', 'b')", "FILETOSTR('a')", "TYPE('x')", "SYS(2000)", "GETENV('HOME')"}) {
    SCOPED_TRACE(text);
    try {
      Expression::compile(text, ctx);
      ADD_FAILURE() << "compiled";
    } catch (const XbaseError& e) {
      EXPECT_EQ(e.code(), err::kSyntax);
    }
  }
}

}  // namespace
}  // namespace vy::expr
