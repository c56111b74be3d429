/*
 * Feeds hand-built record texts to parse_record and compares the fields that come back, at levels
 * from 1.11 to 3.29, because the layout of a record depends on the level as well as on its type.
 * Type 1 texts mostly start from a default record in which a test changes a field or two, while
 * the other types are written out as literal text. The context from at() carries the level and the
 * feet switch, and the same text can read differently under another context. type1_reason,
 * last_prod_text and record_number are called on plain text, apart from the parser. No test leaves
 * state for another.
 */
#include "production/record.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text/text.h"

namespace vy::production {
namespace {

struct Type1 {
  // The members are text, not numbers, so a case can send forms that a number would lose, such as
  // 000 against 0, an empty bundle or 1.2E+02.
  std::string left = "5", date = "03/06/24", time = "10:00:00", address = "00123", order = "ORD1",
              material = "MAT1", pcode = "PC1", bundle = "1", qty = "10", length = "120", pattern = "7",
              option = "N", coil = "C1", footage = "1200", scrap = "0", reason = "M", holes = "", offset = "";
  // Date, time and address have fixed widths and run straight into the next field, as do the
  // one-character option and reason; the other fields end at a $. The defaults give
  // 015$103/06/2410:00:0000123ORD1$MAT1$PC1$1$10$120$7$NC1$1200$0$M$$. A changed date, time or
  // address must therefore keep its width, or every field behind it shifts.
  std::string text() const {
    return "01" + left + "$1" + date + time + address + order + "$" + material + "$" + pcode + "$" + bundle + "$" +
           qty + "$" + length + "$" + pattern + "$" + option + coil + "$" + footage + "$" + scrap + "$" + reason +
           holes + "$" + offset + "$";
  }
};

// The context holds what the text itself does not tell. With feet set, lengths in the text are
// taken as feet and come back in inches.
RecordContext at(double level, bool feet = false) {
  RecordContext c;
  c.level = level;
  c.multiplier = feet;
  return c;
}

TEST(ProductionRecord, Type1FieldsAtLevel329) {
  const ProductionRecord r = parse_record(Type1{}.text(), at(3.29));
  EXPECT_EQ(r.records_left, 5);
  EXPECT_EQ(r.type, '1');
  EXPECT_EQ(r.date, Date::fromYmd(2024, 3, 6));
  EXPECT_EQ(r.time, "10:00:00");
  EXPECT_EQ(r.address, "00123");
  EXPECT_EQ(r.order, "ORD1");
  EXPECT_EQ(r.material, "MAT1");
  EXPECT_EQ(r.pcode, "PC1");
  EXPECT_EQ(r.bundle, 1);
  EXPECT_EQ(r.qty, 10);
  EXPECT_EQ(r.length, 120);
  EXPECT_EQ(r.length_text, "120");
  EXPECT_EQ(r.pattern, "007");
  EXPECT_EQ(r.option, "N");
  EXPECT_EQ(r.invcoil, "C1");
  EXPECT_EQ(r.footage, 1200);
  EXPECT_EQ(r.reason, "M");
}

// One field changed from the default record, and what it reads as.
TEST(ProductionRecord, Type1FieldRules) {
  // The change and the check are plain function pointers, so the lambdas in the table cannot
  // capture anything; a case must keep its values inside its own lambdas.
  struct Case {
    const char* what;
    void (*change)(Type1&);
    bool feet;
    void (*check)(const ProductionRecord&);
  };
  // Several rules depend on the text of a field and not just on its number. Bundle 000 becomes 899
  // and keeps quantity 10, whereas bundle 0 stays 0 and forces the quantity to 0. Bundle 905 gives
  // scrap code 905 - 900 = 5, and the 44 in the scrap field is ignored. In feet, 10.04 * 12 =
  // 120.48: the length is rounded to 120, the footage keeps its fraction. A two-digit year up to
  // 79 falls in the 2000s, and 80 is 1980.
  const Case cases[] = {
      {"bundle 000 is 899 and keeps its quantity", [](Type1& t) { t.bundle = "000"; }, false,
       [](const ProductionRecord& r) { EXPECT_EQ(r.bundle, 899); EXPECT_EQ(r.qty, 10); }},
      {"bundle 0 forces quantity 0", [](Type1& t) { t.bundle = "0"; }, false,
       [](const ProductionRecord& r) { EXPECT_EQ(r.bundle, 0); EXPECT_EQ(r.qty, 0); }},
      {"empty bundle is 899", [](Type1& t) { t.bundle = ""; }, false,
       [](const ProductionRecord& r) { EXPECT_EQ(r.bundle, 899); }},
      {"bundle -3 is 899", [](Type1& t) { t.bundle = "-3"; }, false,
       [](const ProductionRecord& r) { EXPECT_EQ(r.bundle, 899); }},
      {"bundle 905 is scrap code 5 with quantity 0", [](Type1& t) { t.bundle = "905"; t.scrap = "44"; }, false,
       [](const ProductionRecord& r) { EXPECT_EQ(r.qty, 0); EXPECT_EQ(r.code_val, 5); }},
      {"scrap code read for a normal bundle", [](Type1& t) { t.scrap = "12"; }, false,
       [](const ProductionRecord& r) { EXPECT_EQ(r.code_val, 12); }},
      {"pattern 7 is 007", [](Type1& t) { t.pattern = "7"; }, false,
       [](const ProductionRecord& r) { EXPECT_EQ(r.pattern, "007"); }},
      {"empty pattern is 000", [](Type1& t) { t.pattern = ""; }, false,
       [](const ProductionRecord& r) { EXPECT_EQ(r.pattern, "000"); }},
      {"pattern 7A stays", [](Type1& t) { t.pattern = "7A"; }, false,
       [](const ProductionRecord& r) { EXPECT_EQ(r.pattern, "7A"); }},
      {"feet: 10.04 ft is 120 in, footage 120.48", [](Type1& t) { t.length = "10.04"; t.footage = "10.04"; }, true,
       [](const ProductionRecord& r) { EXPECT_EQ(r.length, 120); EXPECT_DOUBLE_EQ(r.footage, 120.48); }},
      {"length keeps six decimals", [](Type1& t) { t.length = "10.1234567"; }, false,
       [](const ProductionRecord& r) { EXPECT_DOUBLE_EQ(r.length, 10.123457); }},
      {"exponent length", [](Type1& t) { t.length = "1.2E+02"; }, false,
       [](const ProductionRecord& r) { EXPECT_EQ(r.length, 120); EXPECT_EQ(r.length_text, "1.2E+02"); }},
      {"time with a leading blank", [](Type1& t) { t.time = " 7:05:09"; }, false,
       [](const ProductionRecord& r) { EXPECT_EQ(r.time, "07:05:09"); }},
      {"year 79 is 2079", [](Type1& t) { t.date = "01/02/79"; }, false,
       [](const ProductionRecord& r) { EXPECT_EQ(r.date, Date::fromYmd(2079, 1, 2)); }},
      {"year 80 is 1980", [](Type1& t) { t.date = "01/02/80"; }, false,
       [](const ProductionRecord& r) { EXPECT_EQ(r.date, Date::fromYmd(1980, 1, 2)); }},
      {"an impossible date is empty", [](Type1& t) { t.date = "13/40/24"; }, false,
       [](const ProductionRecord& r) { EXPECT_TRUE(r.date.empty()); }},
      {"records left 12", [](Type1& t) { t.left = "12"; }, false,
       [](const ProductionRecord& r) { EXPECT_EQ(r.records_left, 12); }},
      {"records left ** is 9999", [](Type1& t) { t.left = "**"; }, false,
       [](const ProductionRecord& r) { EXPECT_EQ(r.records_left, 9999); }},
      {"quotes leave order, material and coil, not the product code",
       [](Type1& t) { t.order = "O'R`D"; t.material = "M\"A"; t.coil = "C'1"; t.pcode = "P'C"; }, false,
       [](const ProductionRecord& r) {
         // Single quote, backquote and double quote are all dropped: O'R`D reads as ORD and M"A as
         // MA. The product code keeps its quote, so P'C must come back unchanged.
         EXPECT_EQ(r.order, "ORD"); EXPECT_EQ(r.material, "MA"); EXPECT_EQ(r.invcoil, "C1"); EXPECT_EQ(r.pcode, "P'C");
       }},
      {"option H: hole count and offset, order type H, stored as R",
       [](Type1& t) { t.option = "H"; t.holes = "12"; t.offset = "1.5"; }, false,
       [](const ProductionRecord& r) {
         // The H moves to the order type because the option itself is stored as R; a reader that
         // needs to know about holes has to look at ordertype. The next case sends the same hole
         // texts with option N and gets zeros.
         EXPECT_EQ(r.option, "R"); EXPECT_EQ(r.ordertype, "H"); EXPECT_EQ(r.holecount, 12); EXPECT_EQ(r.offset, 1.5);
       }},
      {"other options have no hole count", [](Type1& t) { t.holes = "12"; t.offset = "1.5"; }, false,
       [](const ProductionRecord& r) { EXPECT_EQ(r.holecount, 0); EXPECT_EQ(r.offset, 0); EXPECT_EQ(r.ordertype, ""); }},
  };
  // Each case starts from a fresh default record, so a change cannot leak into the next one, and
  // the trace names the case when a check fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Type1 t;
    c.change(t);
    c.check(parse_record(t.text(), at(3.29, c.feet)));
  }
}

// Below level 3 the address takes four characters instead of five. Reading five here would swallow
// the O of ORD1, which is why the order is checked along with the address.
TEST(ProductionRecord, FourCharacterAddressBelowLevel3) {
  Type1 t;
  t.address = "0123";
  const ProductionRecord r = parse_record(t.text(), at(2.5));
  EXPECT_EQ(r.address, "0123");
  EXPECT_EQ(r.order, "ORD1");
  EXPECT_EQ(r.length_text, "");  // only from 3.29
}

// Pads with blanks to the column width; a longer string would be cut, since resize works both
// ways.
std::string col(std::string s, size_t w) {
  s.resize(w, ' ');
  return s;
}

// Below level 2 there is no $ and each field is found by its column alone: records left 4, order,
// material and coil 12 each, bundle 3, quantity 4, length 8, footage 7, scrap code 3, pattern 3.
// One missing blank would move everything after it. last_prod_text starts at position 6, behind
// the 01 and the four-character count.
TEST(ProductionRecord, FixedColumnsBelowLevel2) {
  const std::string text = "01" + col("3", 4) + "1" + "03/06/24" + "10:00:00" + col("ORDER1", 12) + col("MAT1", 12) +
                           "005" + "  10" + "   10.04" + col("COIL1", 12) + "  10.04" + "C" + "000" + "  7" + "N";
  const ProductionRecord r = parse_record(text, at(1.5, true));
  EXPECT_EQ(r.records_left, 3);
  EXPECT_EQ(r.type, '1');
  EXPECT_EQ(text::rtrim(r.order), "ORDER1");
  EXPECT_EQ(r.bundle, 5);
  EXPECT_EQ(r.qty, 10);
  EXPECT_EQ(r.length, 120);
  EXPECT_DOUBLE_EQ(r.footage, 120.48);
  EXPECT_EQ(r.reason, "C");
  EXPECT_EQ(r.pattern, "007");
  EXPECT_EQ(type1_reason(text, 1.5, false), 'C');
  EXPECT_EQ(last_prod_text(text, 1.5), text.substr(6));
}

TEST(ProductionRecord, Level111ScrapItem) {
  // 24 (5) unread, order to $1, gauge, colour to $2, width (6), 3 unread, item (4), qty (4),
  // length (8), coil to $3, footage (7), reason, scrap (3), pattern to $4, option.
  const std::string text = "01" + col("2", 4) + "1" + "03/06/24" + "10:00:00" + "xxxxx" + "ORD1$" + "26" + "RED$" +
                           "48.000" + "xxx" + "9903" + "  10" + "  120.00" + "COIL1$" + " 1200.0" + "M" + "044" +
                           "7$" + "N";
  // At this level the text carries gauge, colour and width instead of a material name, so the
  // caller's function has to build the name. The stub joins the whole numbers: 26, RED and 48.000
  // give 26RED48.
  RecordContext c = at(1.11);
  c.kelm_material = [](double gauge, const std::string& colour, double width) {
    return std::to_string(static_cast<int>(gauge)) + colour + std::to_string(static_cast<int>(width));
  };
  // Item 9903 is scrap: the code is 3, from the end of the item number, so the 044 in the scrap
  // field is not used, and the quantity 10 becomes 0.
  const ProductionRecord r = parse_record(text, c);
  EXPECT_EQ(r.order, "ORD1");
  EXPECT_EQ(r.material, "26RED48");
  EXPECT_EQ(r.item_id, "9903");
  EXPECT_EQ(r.qty, 0);
  EXPECT_EQ(r.code_val, 3);
  EXPECT_EQ(r.invcoil, "COIL1");
  EXPECT_EQ(r.reason, "M");
  EXPECT_EQ(r.pattern, "007");
  EXPECT_EQ(type1_reason(text, 1.11, false), 'M');
}

TEST(ProductionRecord, OtherTypes) {
  const std::string head = "015$";
  struct Case {
    double level;
    std::string body;
    void (*check)(const ProductionRecord&);
  };
  // The character after the head is the record type, and the date and time follow it. Where two
  // cases differ only in level, the layout or the meaning changes between them: type 6 takes three
  // bare characters at 3.02 but reads up to a $ at 3.03, and the final 1 of type C gives OVERRIDE
  // at 3.29 and nothing at 3.12.
  const Case cases[] = {
      {3.29, "203/06/2410:00:00COIL7$ORD1$MAT1$PC1$100$x$L", [](const ProductionRecord& r) {
         EXPECT_EQ(r.invcoil, "COIL7"); EXPECT_EQ(r.pcode, "PC1"); EXPECT_EQ(r.reason, "L"); EXPECT_EQ(r.footage, 0);
       }},
      {3.29, "303/06/2410:00:00ORD1$MAT1$PC1$2$77$4", [](const ProductionRecord& r) {
         // Type 3 leaves its last field out of code_val, so the 4 reads as 0; the type 7 case
         // below has the same layout and does take its 09 as code 9.
         EXPECT_EQ(r.employ_id, 77); EXPECT_EQ(r.code_val, 0); EXPECT_EQ(r.bundle, 2);
       }},
      {3.29, "703/06/2410:00:00ORD1$MAT1$PC1$2$77$09", [](const ProductionRecord& r) {
         EXPECT_EQ(r.employ_id, 77); EXPECT_EQ(r.code_val, 9);
       }},
      {3.29, "503/06/2410:00:00ORD1$MAT1$PC1   $", [](const ProductionRecord& r) { EXPECT_EQ(r.pcode, "PC1"); }},
      {3.02, "603/06/2410:00:00123", [](const ProductionRecord& r) { EXPECT_EQ(r.reason, "123"); }},
      {3.03, "603/06/2410:00:0012$", [](const ProductionRecord& r) { EXPECT_EQ(r.reason, "12"); }},
      {3.29, "803/06/2410:00:0042$QN", [](const ProductionRecord& r) {
         // A Q record without a value gets 1, while a C record takes the text that follows its two
         // letters.
         EXPECT_EQ(r.listid, 42); EXPECT_EQ(r.list_type, "Q"); EXPECT_EQ(r.value, "1");
       }},
      {3.29, "803/06/2410:00:0042$CNabc$", [](const ProductionRecord& r) { EXPECT_EQ(r.value, "abc"); }},
      {3.29, "C03/06/2410:00:000012307$3$x$1", [](const ProductionRecord& r) {
         // The address takes five characters and the list number starts right behind it, so
         // 0012307 splits into 00123 and 7.
         EXPECT_EQ(r.address, "00123"); EXPECT_EQ(r.listid, 7); EXPECT_EQ(r.listtrigr, 3); EXPECT_EQ(r.value, "OVERRIDE");
       }},
      {3.12, "C03/06/2410:00:000012307$3$x$1", [](const ProductionRecord& r) { EXPECT_EQ(r.value, ""); }},
      {3.29, "E03/06/2410:00:00T$Axis fault$", [](const ProductionRecord& r) {
         EXPECT_EQ(r.kind, "T"); EXPECT_EQ(r.description, "Axis fault");
       }},
      {3.29, "F03/06/2410:00:0012$03/01/2408:00:0003/02/2409:00:00", [](const ProductionRecord& r) {
         EXPECT_EQ(r.body, "12$03/01/2408:00:0003/02/2409:00:00");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    c.check(parse_record(head + c.body, at(c.level)));
  }
}

// SPC samples: a raw sample, a capability study and a control chart.
const std::string kRaw = "015$903/06/2410:00:00AD001X72.5$12.5$-3.25$SQC1$7$8$";
// The study carries the sample's own date and time behind the size, so smpdate must be 5 March and
// not the 6 March of the record head.
const std::string kStudy = "015$A03/06/2410:00:00AD002Y70$1.5$-0.5$3$25$03/05/2409:30:00$";
// The chart has no address. Its own date and time come directly after those of the head, and five
// plus,minus pairs end the record.
const std::string kChart = "015$B03/06/2410:00:0003/06/2409:59:00Z71$12.5,-3.25$1,2$3,4$5,6$7,8$";

TEST(ProductionRecord, RawSampleFieldsComeWithTheirLevel) {
  struct Case {
    double level;
    std::string syncstat, qcerrors;
    double avgcounts, instcounts;
  };
  // The tail of the raw sample is taken up in steps: sync status and errors from 3.09, the two
  // counts by 3.11. The text is the same in all three cases, so at 3.08 the extra fields must be
  // left empty or zero instead of disturbing the earlier ones.
  for (const Case& c : {Case{3.08, "", "", 0, 0}, Case{3.09, "S", "QC1", 0, 0}, Case{3.11, "S", "QC1", 7, 8}}) {
    SCOPED_TRACE(c.level);
    const ProductionRecord r = parse_record(kRaw, at(c.level));
    EXPECT_EQ(r.spc.address, "AD001");
    EXPECT_EQ(r.spc.attribute, "X");
    EXPECT_EQ(r.spc.temp, 72.5);
    EXPECT_EQ(r.spc.plength[0], 12.5);
    EXPECT_EQ(r.spc.mlength[0], -3.25);
    EXPECT_EQ(r.spc.smpdate, Date::fromYmd(2024, 3, 6));
    EXPECT_EQ(r.spc.smptime, "10:00:00");
    EXPECT_EQ(r.spc.syncstat, c.syncstat);
    EXPECT_EQ(r.spc.qcerrors, c.qcerrors);
    EXPECT_EQ(r.spc.avgcounts, c.avgcounts);
    EXPECT_EQ(r.spc.instcounts, c.instcounts);
  }
}

TEST(ProductionRecord, CapabilityStudyAndControlChart) {
  const ProductionRecord a = parse_record(kStudy, at(3.29));
  EXPECT_EQ(a.spc.address, "AD002");
  EXPECT_EQ(a.spc.attribute, "Y");
  EXPECT_EQ(a.spc.temp, 70);
  EXPECT_EQ(a.spc.plength[0], 1.5);
  EXPECT_EQ(a.spc.mlength[0], -0.5);
  EXPECT_EQ(a.spc.smpindex, 3);
  EXPECT_EQ(a.spc.smpsize, 25);
  EXPECT_EQ(a.spc.smpdate, Date::fromYmd(2024, 3, 5));
  EXPECT_EQ(a.spc.smptime, "09:30:00");
  EXPECT_EQ(a.spc.syncstat, "");
  EXPECT_EQ(a.spc.plength[1], 0);

  const ProductionRecord b = parse_record(kChart, at(3.29));
  EXPECT_EQ(b.spc.address, "");
  EXPECT_EQ(b.spc.smpdate, Date::fromYmd(2024, 3, 6));
  EXPECT_EQ(b.spc.smptime, "09:59:00");
  EXPECT_EQ(b.spc.attribute, "Z");
  EXPECT_EQ(b.spc.temp, 71);
  const double plus[] = {12.5, 1, 3, 5, 7}, minus[] = {-3.25, 2, 4, 6, 8};
  for (int n = 0; n < 5; ++n) {
    EXPECT_EQ(b.spc.plength[n], plus[n]) << n;
    EXPECT_EQ(b.spc.mlength[n], minus[n]) << n;
  }
  // A line reporting feet: every length times 12, to the nearest whole number.
  const ProductionRecord feet = parse_record(kChart, at(3.29, true));
  // 12.5 * 12 = 150, -3.25 * 12 = -39 and 7 * 12 = 84; the sign survives the conversion, and the
  // last pair is converted like the first.
  EXPECT_EQ(feet.spc.plength[0], 150);
  EXPECT_EQ(feet.spc.mlength[0], -39);
  EXPECT_EQ(feet.spc.plength[4], 84);
  EXPECT_EQ(parse_record(kRaw, at(3.29, true)).spc.mlength[0], -39);
}

// The type letter alone does not make a sample: at level 1.11 the text of a study leaves the
// sample fields at their empty values.
TEST(ProductionRecord, TypeAAtTheOldFirmwareIsNoSample) {
  const ProductionRecord r = parse_record(kStudy, at(1.11));
  EXPECT_EQ(r.spc.address, "");
  EXPECT_EQ(r.spc.smpindex, 0);
}

// A count of 0 stops the parser before the body, so the order stays empty although the text holds
// ORD1.
TEST(ProductionRecord, NoRecordsLeftReadsNoBody) {
  Type1 t;
  t.left = "0";
  const ProductionRecord r = parse_record(t.text(), at(3.29));
  EXPECT_EQ(r.records_left, 0);
  EXPECT_EQ(r.order, "");
}

TEST(ProductionRecord, LastProdAndReason) {
  const std::string text = Type1{}.text() + "   ";
  // The first four characters, 015$, and the three trailing blanks are cut: 4 + 3 = 7, hence the
  // length size - 7.
  EXPECT_EQ(last_prod_text(text, 3.29), text.substr(4, text.size() - 7));
  EXPECT_EQ(type1_reason(text, 3.29, false), 'M');
}

// Leading blanks are skipped and reading stops at the first character that cannot belong to the
// number. An E without digits is not an exponent, so 1.5E is 1.5; text that does not begin with a
// number gives 0, not an error.
TEST(ProductionRecord, NumbersReadTheirLeadingNumber) {
  EXPECT_EQ(record_number("  -12.5abc"), -12.5);
  EXPECT_EQ(record_number("1.5E2"), 150);
  EXPECT_EQ(record_number("1.5E"), 1.5);
  EXPECT_EQ(record_number("x12"), 0);
  EXPECT_EQ(record_number(""), 0);
}

}  // namespace
}  // namespace vy::production
