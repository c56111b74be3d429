/*
 * Checks the text that one label element prints from a sample record. The fixture holds inch
 * settings and a sample with one value per field, and value() converts an element row against
 * them. The last test takes the sample from a table instead, to show which record is used and what
 * an empty table gives.
 */
#include "labels/fieldvalues.h"

#include <gtest/gtest.h>

#include "platform/table/session.h"
#include "settings/settings.h"

namespace vy::labels {
namespace {

class FieldValues : public ::testing::Test {
 protected:
  FieldValues() {
    s.UnitType = "I";
    s.length_units = "I";
    // The coil number is longer than its element and has trailing blanks, so both cutting and
    // trimming show.
    data.fields = {{"INVCOIL", Value::text("C-0042-LONG-COIL-NUMBER  ")},
                   {"WEIGHT", Value::number(220.46)},
                   {"THICKNESS", Value::number(0.0185)},
                   {"GAUGE", Value::number(26)},
                   {"L_START", Value::number(1200)},
                   {"DATEIN", Value::date(Date::fromYmd(2026, 3, 7))},
                   {"CUSTCITY", Value::text("Springfield ")},
                   {"CUSTSTATE", Value::text("IL")},
                   {"CUSTCNTRY", Value::text("")},
                   {"CUSTZIP", Value::text("62701")},
                   {"ORDER", Value::text("ORD1")}};
  }
  std::string value(ElementRow r) { return convsampledata(s, r, data); }
  Settings s;
  SampleData data;
};

TEST_F(FieldValues, PiecesAndFormats) {
  struct Case {
    const char* why;
    ElementRow row;  // sampdata, printtxt, maccode, poswidth, flength, lformat
    std::string want;
  };
  // 220.46 lbs are 100.00 kgs, 1200 feet print as 14400 inches, and a thickness of 0.0185 rounds
  // to 0.019. In a concatenated string the at signs separate the pieces, and a field piece carries
  // its own start, length and format: "$invcoil:1:6:" gives C-0042. Text outside the first and
  // last at sign is dropped, so "A@B@C" prints B and "A@B" nothing. The row's own length does not
  // cut the joined text.
  const Case cases[] = {
      {"coil number cut to its length", {"$invcoil", "", "C", "1", " 16", ""}, "C-0042-LONG-COIL"},
      {"a part of a text", {"$invcoil", "", "C", "3", "4", ""}, "0042"},
      {"own text holding TEXT", {"CONTEXT", "CONTEXT", "TX1", "1", "  7", ""}, "CONTEXT"},
      {"logo", {"logo", " QEL ", "LG1", "1", "0", ""}, "QEL"},
      {"gauge thickness in inches", {"$gauge", "", "&GA", "2", "0", "0"}, "      0.019\"  "},
      {"gauge number", {"$gauge", "", "&GA", "2", "0", "7"}, "26"},
      {"kilograms", {"$weight", "", "&CW", "8", "2", "4"}, "100.00 kgs"},
      {"pounds", {"$weight", "", "&CW", "8", "2", "0"}, "220.46 lbs"},
      {"pounds by the plant's units", {"$weight", "", "&CW", "8", "2", " "}, "220.46 lbs"},
      {"unknown weight units", {"$weight", "", "&CW", "8", "2", "7"}, "error - unknown units"},
      {"bundle totals are 0 here", {"$ttlweight", "", "w", "9", "1", "0"}, "0.00 lbs"},
      {"a whole number", {"$gauge", "", "B", "4", "0", ""}, "  26"},
      {"a date", {"$datein", "", "&CR", "1", "8", ""}, "03/07/2026"},
      {"a coil length in feet prints in inches", {"$l_start", "", "&CL", "14", "3", "0"}, "    14400.000\""},
      {"city, state and zip", {"$ctystzip", "", "&C8", "1", "250", ""}, "Springfield, IL 62701"},
      {"a concatenated string", {"@Coil @$invcoil:1:6:@", "", "%CS", "1", "  5", ""}, "Coil C-0042"},
      {"spaces in a concatenated string", {"@A@SPACE:3@B@", "", "%CS", "1", "  2", ""}, "A   B"},
      {"a concatenated weight", {"@$weight:9:1:4@", "", "%CS", "9", "1", "4"}, "100.00 kgs"},
      {"a concatenated weight on a row of width 1", {"@$weight:9:1:0@", "", "%CS", "1", "1", "0"}, "220.46 lbs"},
      {"a concatenated number without format", {"@$gauge:4:1:@", "", "%CS", "1", "1", ""}, "26.0"},
      {"one at sign prints nothing", {"A@B", "", "TX1", "1", "3", ""}, ""},
      {"two at signs print what is between", {"A@B@C", "", "TX1", "1", "5", ""}, "B"},
      {"a field the sample lacks", {"$bndlcde", "", "&BC", "1", "15", ""}, ""},
  };
  // The reason is printed on failure, since the rows of the table look much alike.
  for (const Case& k : cases) EXPECT_EQ(value(k.row), k.want) << k.why;
}

TEST_F(FieldValues, TheSampleRowIsTheFirstRowOrBlank) {
  table::Session session;
  table::WorkArea& t = session.createCursor("sampdata", {{"INVCOIL", 'C', 16}, {"WEIGHT", 'N', 9, 2}});
  // Taken before any record is appended: the sample is then a blank record, and its field prints
  // as empty text.
  SampleData empty = sampleRow(t);
  EXPECT_EQ(convsampledata(s, {"$invcoil", "", "C", "1", "16", ""}, empty), "");
  t.append({{"INVCOIL", Value::text("K1")}, {"WEIGHT", Value::number(5)}});
  t.append({{"INVCOIL", Value::text("K2")}, {"WEIGHT", Value::number(6)}});
  // The second record must not be used. K1 also comes back without the blanks that fill its
  // 16-character column.
  EXPECT_EQ(convsampledata(s, {"$invcoil", "", "C", "1", "16", ""}, sampleRow(t)), "K1");
  EXPECT_EQ(convsampledata(s, {"$weight", "", "&CW", "8", "2", "0"}, sampleRow(t)), "5.00 lbs");
}

}  // namespace
}  // namespace vy::labels
