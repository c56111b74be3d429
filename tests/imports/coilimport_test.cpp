// The coil import on real data folders: the length factor of a "UNITS=" row, weights and prices
// derived from the material, the coil movements it records, and the material switch.
#include "imports/coilimport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "imports/master_fixture.h"

namespace vy::imports::testing {
namespace {

Value T(const char* s) { return Value::text(s); }
Value N(double d) { return Value::number(d); }

// The columns of CoilIn.del, every one quoted text.
const char* const kCoilColumns[] = {"action_", "invcoil", "material", "status", "desc_", "datein", "dateout",
                                    "l_start", "l_used", "nex_scrap", "ex_scrap", "oth_adjst", "weight",
                                    "cost_lb", "vendor", "vendcode", "purchord", "heatnbr", "storloc", "type"};
// Builds a line of 20 quoted fields in the order of kCoilColumns, with an empty field for a column
// that is not given. A name that is not among the columns is ignored without notice, and quotes
// inside a value are not doubled.
std::string coil_line(const std::map<std::string, std::string>& values) {
  std::string out;
  for (const char* c : kCoilColumns) {
    const auto it = values.find(c);
    out += (out.empty() ? "\"" : ",\"") + (it == values.end() ? std::string() : it->second) + "\"";
  }
  return out;
}

// Runs the coil import against a table with one known material and collects the movements it
// reports. Stored coils and `moves` both build up over the runs of a test, so later checks count
// from the first run on.
class CoilImport : public MasterImportTest {
 protected:
  void SetUp() override {
    // The source of derived values in these tests: 1.5 lb/ft and a price of 0.75 stand in wherever
    // a row's own figures are blank or out of range.
    row("material", {{"material", T("GALV26")}, {"width", N(40)}, {"lb_ft", N(1.5)}, {"cost_lb", N(0.75)}});
    engine_on();
    // The callback stands in for the recording of coil movements and keeps a copy of each, so that
    // tests can check the amounts as well as the stored coil.
    register_coil_import(jobs, [this](link::vycomm&, const link::CoilMove& m) { moves.push_back(m); },
                         std::chrono::milliseconds(0));
  }
  void run(const std::vector<std::string>& lines) {
    file("CoilIn.del", lines);
    jobs.run(*engine, "parse_coilin_file", {""});
  }
  // Returns a copy, since the rows read by table() last only for the loop. A missing coil marks
  // the test as failed and gives an empty row.
  Row coil(const char* number) {
    for (const Row& r : table("coils"))
      if (trimmed(r, "invcoil") == number) return r;
    ADD_FAILURE() << "no coil " << number;
    return {};
  }
  std::vector<link::CoilMove> moves;
};

TEST_F(CoilImport, UnitsFactorScalesLengthsAndABlankWeightComesFromThePoundsPerFoot) {
  // The factor row comes first and applies to the coil after it: with 2, the start length 100
  // becomes 200 and the used length 10 becomes 20. Its keyword may be in small letters, as may the
  // action.
  run({coil_line({{"desc_", "units=2"}}),
       coil_line({{"action_", "a"}, {"invcoil", "K'1"}, {"material", "GALV26"}, {"status", "A"}, {"desc_", "First"},
                  {"datein", "03/07/26"}, {"dateout", "12/31/85"}, {"l_start", "100"}, {"l_used", "10"}, {"heatnbr", "H9"}})});
  // The apostrophe of K'1 is dropped, so the coil is stored and reported as K1.
  const Row k = coil("K1");
  EXPECT_EQ(k.at("l_start").asNumber(), 200);
  EXPECT_EQ(k.at("l_used").asNumber(), 20);
  EXPECT_EQ(k.at("weight").asNumber(), 300);  // 200 ft x 1.5 lb/ft
  EXPECT_EQ(k.at("cost_lb").asNumber(), 0.75);
  EXPECT_EQ(k.at("datein").asDate(), Date::fromYmd(2026, 3, 7));
  EXPECT_EQ(k.at("dateout").asDate(), Date::fromYmd(1985, 12, 31));
  EXPECT_FALSE(k.at("lstatus").asLogical());
  EXPECT_EQ(trimmed(k, "desc"), "First");
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].invcoil, "K1");
  EXPECT_EQ(moves[0].startlngth, 2400);  // inches
  // Movements are in inches and after scaling: 20 ft used x 12.
  EXPECT_EQ(moves[0].used, 240);
  EXPECT_EQ(moves[0].lb_ft, 1.5);
  EXPECT_EQ(moves[0].matlwidth, 40);
  EXPECT_EQ(moves[0].order, "Coil Import");
  EXPECT_TRUE(table("coilin").empty());
  EXPECT_FALSE(std::filesystem::exists(data_ + "/CoilIn.del"));
}

TEST_F(CoilImport, AChangeOfAMissingCoilAddsItWithWeightZeroAndWarns) {
  // The weight is left blank and GALV26 has a weight per foot, yet the added coil keeps weight 0:
  // a change does not store derived values as an add does.
  run({coil_line({{"action_", "C"}, {"invcoil", "K2"}, {"material", "GALV26"}, {"l_start", "100"}})});
  const Row k = coil("K2");
  EXPECT_EQ(k.at("weight").asNumber(), 0);
  EXPECT_EQ(k.at("cost_lb").asNumber(), 0);
  EXPECT_TRUE(listed("10134"));
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].cost_lb, 0.75);  // the derived price, though 0 is stored
}

TEST_F(CoilImport, ChangesRecordTheirDifferencesAndADeleteTheNegatedAmounts) {
  run({coil_line({{"action_", "A"}, {"invcoil", "K3"}, {"material", "GALV26"}, {"status", "A"}, {"l_start", "100"},
                  {"l_used", "10"}, {"oth_adjst", "1"}, {"weight", "120"}, {"cost_lb", "0.5"}})});
  EXPECT_EQ(coil("K3").at("weight").asNumber(), 120);
  // Blank fields of a change leave the stored values alone, so the first row alters only l_used
  // and the second only the status. The third repeats what is already stored and must record no
  // movement, which leaves three in all with the add.
  run({coil_line({{"action_", "C"}, {"invcoil", "K3"}, {"l_used", "25"}}),
       coil_line({{"action_", "C"}, {"invcoil", "K3"}, {"status", "C"}}),
       coil_line({{"action_", "C"}, {"invcoil", "K3"}, {"status", "C"}, {"l_used", "25"}})});  // no change
  const Row k = coil("K3");
  EXPECT_EQ(k.at("l_used").asNumber(), 25);
  EXPECT_EQ(k.at("l_start").asNumber(), 100);
  // Status C sets the logical field, which an added coil with status A leaves false.
  EXPECT_TRUE(k.at("lstatus").asLogical());
  ASSERT_EQ(moves.size(), 3u);
  EXPECT_EQ(moves[1].used, 180);  // (25 - 10) x 12
  EXPECT_EQ(moves[1].startlngth, 0);
  EXPECT_EQ(moves[2].status, "C");
  EXPECT_EQ(moves[2].used, 0);
  // Deleting a coil that does not exist records nothing: the count goes from 3 to 4, not 5.
  run({coil_line({{"action_", "D"}, {"invcoil", "K3"}, {"material", "GALV26"}}),
       coil_line({{"action_", "D"}, {"invcoil", "NONE"}})});
  ASSERT_EQ(moves.size(), 4u);
  EXPECT_EQ(moves[3].status, "D");
  // A delete takes back what is stored at that moment: 100 ft gives -1200, the 25 ft used -300 and
  // the adjustment of 1 ft -12 inches.
  EXPECT_EQ(moves[3].startlngth, -1200);
  EXPECT_EQ(moves[3].used, -300);
  EXPECT_EQ(moves[3].oth_adjst, -12);
  // 120 lb over 100 ft, not the 1.5 that the material holds.
  EXPECT_EQ(moves[3].lb_ft, 1.2);  // stored weight over stored start length
  EXPECT_EQ(moves[3].cost_lb, 0.5);
  EXPECT_TRUE(table("coils").empty());
}

TEST_F(CoilImport, DerivedValuesTableOfCases) {
  // The first three fields after `why` go into the row; the last three are the weight and price
  // stored in the coil and the lb/ft sent with the movement. In the third case 1000 lb on 1 ft
  // makes 1000 lb/ft, so the movement takes the material's 1.5 while the coil keeps its weight of
  // 1000.
  struct Case {
    const char *why, *material, *l_start, *weight, *cost;
    double weight_kept, cost_kept, lb_ft;
  } const cases[] = {
      {"the row's own values", "GALV26", "100", "150", "2", 150, 2, 1.5},
      {"a price of 10000 takes the material's", "GALV26", "100", "150", "10000", 150, 0.75, 1.5},
      {"1000 lb/ft or more takes the material's", "GALV26", "1", "1000", "", 1000, 0.75, 1.5},
      {"no material: 999.999 lb/ft and 9999.99", "NOSUCH", "1", "1000", "10000", 1000, 9999.99, 999.999},
      {"no material, blank weight: nothing to derive", "NOSUCH", "100", "", "", 0, 0, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A fresh number, D1 to D5, makes each case an add; a number used twice would be skipped as an
    // existing coil.
    const std::string id = "D" + std::to_string(++n);
    run({coil_line({{"action_", "A"}, {"invcoil", id}, {"material", c.material}, {"l_start", c.l_start},
                    {"weight", c.weight}, {"cost_lb", c.cost}})});
    const Row k = coil(id.c_str());
    EXPECT_DOUBLE_EQ(k.at("weight").asNumber(), c.weight_kept) << c.why;
    EXPECT_DOUBLE_EQ(k.at("cost_lb").asNumber(), c.cost_kept) << c.why;
    // back() on an empty vector is undefined, so the test stops here if no movement came.
    ASSERT_FALSE(moves.empty());
    EXPECT_DOUBLE_EQ(moves.back().lb_ft, c.lb_ft) << c.why;
  }
}

TEST_F(CoilImport, TheMetricBandFactorAlsoScalesWeights) {
  // Lengths take the factor as it stands, 1000 x 0.3040095 = 304.0095, but the weight does not:
  // 100 becomes 148.82, where the length factor would give 30.4. The tolerance allows for rounding
  // in the stored fields.
  run({coil_line({{"desc_", "UNITS=0.3040095"}}),
       coil_line({{"action_", "A"}, {"invcoil", "M1"}, {"l_start", "1000"}, {"weight", "100"}})});
  EXPECT_NEAR(coil("M1").at("weight").asNumber(), 148.82, 0.005);
  EXPECT_NEAR(coil("M1").at("l_start").asNumber(), 304.01, 0.005);
}

TEST_F(CoilImport, AnExistingCoilAddedAgainOrAnUnknownActionIsWarnedAndSkipped) {
  run({coil_line({{"action_", "A"}, {"invcoil", "K4"}, {"l_start", "5"}})});
  // Both rows are in one file, so skipping the first must not keep the second from being looked at
  // and warned about.
  run({coil_line({{"action_", "A"}, {"invcoil", "K4"}, {"l_start", "9"}}), coil_line({{"action_", "Z"}, {"invcoil", "K5"}})});
  EXPECT_EQ(coil("K4").at("l_start").asNumber(), 5);
  EXPECT_TRUE(listed("10133"));
  EXPECT_TRUE(listed("10135"));
  EXPECT_EQ(table("coils").size(), 1u);
}

TEST_F(CoilImport, TheMaterialSwitchAddsUnknownMaterials) {
  run({coil_line({{"action_", "A"}, {"invcoil", "K6"}, {"material", "NEWMAT"}})});
  EXPECT_EQ(table("material").size(), 1u);  // switch off
  // The switch is turned on between two runs without registering the import again, so the second
  // run has to see the new setting.
  ini("[VyCommon]\r\nAddCoilMaterial=T\r\n");
  run({coil_line({{"action_", "A"}, {"invcoil", "K7"}, {"material", "NEWMAT"}}),
       coil_line({{"action_", "A"}, {"invcoil", "K7"}, {"material", "OTHER"}})});  // exists: nothing added
  // GALV26 and NEWMAT. OTHER is missing because its row adds K7 a second time, and a skipped row
  // must not leave a material behind.
  const std::vector<Row> materials = table("material", "material");
  ASSERT_EQ(materials.size(), 2u);
  EXPECT_EQ(trimmed(materials[1], "material"), "NEWMAT");
  EXPECT_EQ(trimmed(materials[1], "descript"), "NEW MATERIAL FROM COIL IMPORT");
}

// A value the file holds as text but `coils` cannot hold (11 digits with 3 decimals): the row
// is refused whole before anything of it is written, the coil keeps what it held, and the
// rows after it are applied.
TEST_F(CoilImport, AValueTooWideForItsFieldRefusesItsRowAloneAndTheRestIsApplied) {
  const link::testing::DeliveredMessages messages(data_);
  run({coil_line({{"action_", "A"}, {"invcoil", "K8"}, {"material", "GALV26"}, {"l_start", "100"}})});
  // Drops the movement of K8's add, so the count below covers the second file alone.
  moves.clear();
  const std::string too_wide = coil_line({{"action_", "A"}, {"invcoil", "K9"}, {"l_start", "99999999999"}});
  // The new l_start of 150 would fit; l_used does not. If fields were written one at a time, the
  // coil would end up with 150 and the old l_used.
  const std::string change = coil_line({{"action_", "C"}, {"invcoil", "K8"}, {"l_start", "150"}, {"l_used", "123456789012"}});
  run({coil_line({{"action_", "A"}, {"invcoil", "K10"}, {"l_start", "10"}}), too_wide, change,
       coil_line({{"action_", "A"}, {"invcoil", "K11"}, {"l_start", "20"}})});
  EXPECT_EQ(coil("K10").at("l_start").asNumber(), 10);
  EXPECT_EQ(coil("K11").at("l_start").asNumber(), 20);
  // K8, K10 and K11.
  EXPECT_EQ(table("coils").size(), 3u) << "K9 is not stored";
  EXPECT_EQ(coil("K8").at("l_start").asNumber(), 100) << "the change is refused whole";
  ASSERT_EQ(moves.size(), 2u);  // K10 and K11 only
  EXPECT_EQ(moves[0].invcoil, "K10");
  EXPECT_EQ(moves[1].invcoil, "K11");
  for (const auto& [line, said] :
       {std::pair{2, "coil K9 (line 2 of " + data_ + "/CoilIn.del) was not imported: the value 99999999999.000 does not fit field l_start"},
        std::pair{3, "coil K8 (line 3 of " + data_ + "/CoilIn.del) was not imported: the value 123456789012.000 does not fit field l_used"}})
    EXPECT_NE(listed_text().find("The row of " + said + "."), std::string::npos) << line << ": " << listed_text();
  // Both refused rows, in file order and as they were sent, not in the three-decimal form that the
  // messages show.
  EXPECT_EQ(read(data_ + "/CoilErr.Del"), too_wide + "\r\n" + change + "\r\n");
}

// Two-digit years up to 79 belong to the 2000s and those from 80 to the 1900s; four digits are
// taken as they are. Blank and impossible dates both give an empty date, so a caller cannot tell
// them apart by the result.
TEST(CoilDate, TwoDigitYearsAndBlanks) {
  EXPECT_EQ(coil_date("3/7/26"), Date::fromYmd(2026, 3, 7));
  EXPECT_EQ(coil_date("03/07/79"), Date::fromYmd(2079, 3, 7));
  EXPECT_EQ(coil_date("03/07/80"), Date::fromYmd(1980, 3, 7));
  EXPECT_EQ(coil_date("03/07/1999"), Date::fromYmd(1999, 3, 7));
  EXPECT_TRUE(coil_date("").empty());
  EXPECT_TRUE(coil_date("13/40/26").empty());
  EXPECT_TRUE(coil_date("soon").empty());
}

}  // namespace
}  // namespace vy::imports::testing
