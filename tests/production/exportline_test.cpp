/*
 * Checks the text of export lines built from rows held in a map, with no file or engine involved.
 * Each test makes a row, wraps it in a reader that looks columns up by name, and hands that to one
 * of the line builders. The result is compared as a whole or split by fields() and checked by
 * position. Standard lines have 33 fields and extended ones 54, for production rows and
 * general-history rows alike. Positions in the checks count from 0, so f[15] is the sixteenth
 * field.
 */
#include "production/exportline.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/text/text.h"

namespace vy::production {
namespace {

using Row = std::map<std::string, Value>;

// The reader keeps a reference to the row, so the row must outlive it; a temporary row lasts just
// to the end of the full expression. A column the row lacks reads as a default Value, which is how
// the tests stand in for absent columns.
RowReader reader(const Row& row) {
  return [&row](std::string_view name) {
    auto it = row.find(std::string(name));
    return it == row.end() ? Value() : it->second;
  };
}

// Splits at commas outside quotes and leaves the quote marks in the fields. A doubled quote flips
// in_text twice and so changes nothing: "O""Neil, J" stays one field. Starting with one empty
// field makes 32 commas give 33 fields. A line shorter than its two end characters makes substr
// throw.
std::vector<std::string> fields(const std::string& line) {
  EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
  std::vector<std::string> out(1);
  bool in_text = false;
  for (char c : line.substr(0, line.size() - 2)) {
    if (c == '"') in_text = !in_text;
    if (c == ',' && !in_text) {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

// Some texts carry spaces on purpose: "ORD1      " and "  Joe " must come out trimmed, and a
// reason of one space as an empty quoted text.
Row production_row() {
  return {{"type", Value::text("1")},          {"date", Value::date(Date::fromYmd(2026, 3, 10))},
          {"machine", Value::number(205)},     {"time", Value::text("08:15:30")},
          {"order", Value::text("ORD1      ")}, {"bundle", Value::number(1)},
          {"qty", Value::number(10)},          {"length", Value::number(120.5)},
          {"pattern", Value::text("000")},     {"option", Value::text("R")},
          {"invcoil", Value::text("C1")},      {"footage", Value::number(1205)},
          {"reason", Value::text(" ")},        {"minutes", Value::number(24130215)},
          {"material", Value::text("MAT")},    {"code_type", Value::text("S")},
          {"code_val", Value::number(5)},      {"code_desc", Value::text("SHEAR")},
          {"employ_id", Value::number(42)},    {"name", Value::text("  Joe ")},
          {"lb_ft", Value::number(1.25)},      {"duration", Value::number(2.5)},
          {"item_id", Value::text("IT1")},     {"pcode", Value::text("PC")},
          {"cost_lb", Value::number(0.55)},    {"custname", Value::text("ACME")},
          {"ordertype", Value::text(" ")},     {"holecount", Value::number(0)},
          {"offset", Value::number(0)},        {"workorder", Value::text("WO")},
          {"listid", Value::text("")},         {"listtext", Value::text("")},
          {"listvalid", Value::text("")},      {"proddate", Value::date(Date::fromYmd(2026, 3, 10))},
          {"shift", Value::text("1")},         {"totlength", Value::number(1205)},
          {"good", Value::number(1205)},       {"code_resp", Value::text("0")},
          {"plantname", Value::text("Plant")}, {"bndlecde", Value::text("BC")}};
}

TEST(ExportLine, StandardGolden) {
  const Row row = production_row();
  EXPECT_EQ(standard_line(reader(row)).text,
            "\"1\",\"03/10/2026\",205,\"08:15:30\",\"ORD1\",1,10,120.500,\"000\",\"R\",\"C1\",1205.000,\"\","
            "24130215,\"MAT\",5,42,\"Joe\",1.250,,\"\",2.500,\"IT1\",\"PC\",0.55,\"ACME\",\"\",0,0.000,\"WO\",0,\"\","
            "\"\"\r\n");
  EXPECT_EQ(fields(standard_line(reader(row)).text).size(), 33u);
}

TEST(ExportLine, DelayAndScrapFields) {
  struct Case {
    const char* type;
    std::string f16, f20, f21;
  };
  // The code type decides where code_val 5 goes: S puts it in the sixteenth field, D in the
  // twentieth with the description after it, and a blank type in neither. The fields not chosen
  // stay empty, the description as an empty quoted text.
  for (const Case& c : {Case{"S", "5", "", "\"\""}, Case{"D", "", "5", "\"SHEAR\""}, Case{" ", "", "", "\"\""}}) {
    Row row = production_row();
    row["code_type"] = Value::text(c.type);
    const auto f = fields(standard_line(reader(row)).text);
    EXPECT_EQ(f[15], c.f16) << c.type;
    EXPECT_EQ(f[19], c.f20) << c.type;
    EXPECT_EQ(f[20], c.f21) << c.type;
  }
}

TEST(ExportLine, ExtendedGolden) {
  Row row = production_row();
  row["proddate"] = Value::date({});
  const ExportLine line = extended_line(reader(row));
  const auto f = fields(line.text);
  ASSERT_EQ(f.size(), 54u);
  EXPECT_EQ(f[0], "\"1\"");
  EXPECT_EQ(f[5], "\"  /  /    \"");  // the blank date
  EXPECT_EQ(f[7], "205");
  EXPECT_EQ(f[31], "5");        // code value STR 3
  EXPECT_EQ(f[35], "2.50");     // duration STR 8.2 here
  EXPECT_EQ(f[52], "0");        // response STR 1
  EXPECT_EQ(f[53], "\"BC\"");
  // A numeric column missing from a production row is written as zero in this layout: the row has
  // no matlwidth, and position 26 holds 0.000. General lines differ, as an order row there leaves
  // its start length empty.
  EXPECT_EQ(line.text,
            "\"1\",\"\",\"03/10/2026\",\"08:15:30\",24130215,\"  /  /    \",\"1\",205,\"ORD1\",\"MAT\",\"PC\",\"ACME\","
            "\"WO\",\"\",1,10,120.500,\"R\",\"\",\"000\",1205.000,1205.000,0.000,0,\"C1\",\"\",0.000,1.250,0.55,\"\","
            "\"S\",5,\"SHEAR\",\"\",\"\",2.50,0.00,0.00,0.00,1205.000,0.000,0.000,0.000,0.000,0.000,42,\"Joe\","
            "\"IT1\",0,\"\",\"Plant\",\"\",0,\"BC\"\r\n");
}

TEST(ExportLine, TooWideNumbersStayAsterisksAndAreNamed) {
  Row row = production_row();
  // The standard line gives qty four places, so the five digits of 12345 become four asterisks.
  // The value itself survives in `overflows`, with the column name and the width.
  row["qty"] = Value::number(12345);
  const ExportLine line = standard_line(reader(row));
  EXPECT_EQ(fields(line.text)[6], "****");
  ASSERT_EQ(line.overflows.size(), 1u);
  EXPECT_EQ(line.overflows[0], "qty=12345 STR 4");
  EXPECT_TRUE(standard_line(reader(production_row())).overflows.empty());
}

TEST(ExportLine, QuotesInsideTextsAreDoubledCleanTextUnchanged) {
  EXPECT_EQ(text::quoted(text::trim(" 12\" PANEL, RED ")), "\"12\"\" PANEL, RED\"");
  EXPECT_EQ(text::quoted(text::trim("PLAIN TEXT")), "\"PLAIN TEXT\"");
  EXPECT_EQ(text::quoted(text::trim("   ")), "\"\"");
  Row row = production_row();
  // Holds both characters that could break the layout: the quote is doubled, and the comma stays
  // inside the quoted text.
  row["name"] = Value::text("O\"Neil, J");
  const auto f = fields(standard_line(reader(row)).text);
  ASSERT_EQ(f.size(), 33u);  // the comma inside the quoted text splits no field
  EXPECT_EQ(f[17], "\"O\"\"Neil, J\"");
}

// Makes a general-history row of either kind: an order row with reason D and a machine, or a coil
// row with reason C and machine 0. Only the coil row gets the columns added below, so the order
// row shows what the builders do when those are absent.
Row general_row(bool coil) {
  Row r{{"type", Value::text("G")},       {"reason", Value::text(coil ? "C" : "D")},
        {"date", Value::date(Date::fromYmd(2026, 3, 10))},
        {"time", Value::text("09:00:00")},  {"machine", Value::number(coil ? 0 : 205)},
        {"order", Value::text("ORD1")},     {"material", Value::text("MAT")},
        {"pcode", Value::text("PC")},       {"good", Value::number(coil ? 300 : 125.5)},
        {"custname", Value::text("ACME")},  {"ordertype", Value::text("")},
        {"workorder", Value::text("WO")},   {"proddate", Value::date(Date::fromYmd(2026, 3, 10))},
        {"shift", Value::text("0")},        {"plantname", Value::text("Plant")}};
  if (coil) {
    r["invcoil"] = Value::text("C77");
    r["coilmatl"] = Value::text("STEEL");
    r["matlwidth"] = Value::number(36);
    r["lb_ft"] = Value::number(1.5);
    r["cost_lb"] = Value::number(0.4);
    r["heatnbr"] = Value::text("H1");
    r["scrap"] = Value::number(12);
    r["exmptscrap"] = Value::number(1);
    r["oth_adjst"] = Value::number(-6);
    r["startlngth"] = Value::number(24000);
  }
  return r;
}

TEST(ExportLine, GeneralStandardLine) {
  const Row row = general_row(false);
  // Absent columns leave nothing between their commas, while an ordertype that is present but
  // empty gives a pair of quotes. The twelfth field, 125.500, comes from `good`.
  EXPECT_EQ(general_standard_line(reader(row)).text,
            "\"G\",\"03/10/2026\",205,\"09:00:00\",\"ORD1\",,,,,,,125.500,\"D\",,\"MAT\",,,,,,,,,\"PC\",,\"ACME\",\"\",,,"
            "\"WO\",,,\"\"\r\n");
  EXPECT_EQ(fields(general_standard_line(reader(row)).text).size(), 33u);
}

TEST(ExportLine, GeneralExtendedLines) {
  const Row order = general_row(false), coil = general_row(true);
  // The flag tells the builder which kind of row it gets, so it is given the same value here as
  // general_row() was.
  const auto o = fields(general_extended_line(reader(order), false).text);
  const auto c = fields(general_extended_line(reader(coil), true).text);
  ASSERT_EQ(o.size(), 54u);
  ASSERT_EQ(c.size(), 54u);
  EXPECT_EQ(o[1], "\"D\"");
  EXPECT_EQ(o[7], "205");
  EXPECT_EQ(o[39], "125.500");
  EXPECT_EQ(o[48], "");  // no start length on an order row
  EXPECT_EQ(o[53], "\"\"");
  // A machine of 0 is a present value and is written as 0, not left empty.
  EXPECT_EQ(c[7], "0");
  EXPECT_EQ(c[24], "\"C77\"");
  EXPECT_EQ(c[26], "36.000");
  EXPECT_EQ(c[28], "0.40");
  EXPECT_EQ(c[42], "-6.000");
  EXPECT_EQ(c[48], "24000.000");
  EXPECT_EQ(c[50], "\"Plant\"");
}

}  // namespace
}  // namespace vy::production
