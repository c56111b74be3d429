/*
 * Each test writes MaterialIn.del into the data folder, runs the registered import job by name,
 * and then reads the material table and the message list back. The file's lines carry their action
 * letter first, and trailing columns may be left out. State lives on disk between two runs of one
 * test, so a second file meets the rows the first one stored. The gauge rule is also checked
 * alone, as a plain function that needs no engine.
 */
#include "imports/materialimport.h"

#include <gtest/gtest.h>

#include "imports/master_fixture.h"

namespace vy::imports::testing {
namespace {

// A given thickness is kept only inside a band around the gauge's own value; outside it, or at 0,
// the gauge's value replaces it. For gauge 26 that value is 0.0179, and the band's ends show in
// the cases: 0.0159 and 0.0247 stay, 0.0158 and 0.0248 do not. Gauges 0, 3 and 31 have no value,
// so whatever was given comes back, even 0.
TEST(ThicknessByGauge, TableOfCases) {
  struct Case {
    double gauge, given, kept;
  } const cases[] = {
      {26, 0, 0.0179},      {26, 0.02, 0.02},     {26, 0.03, 0.0179},   {26, 0.0159, 0.0159}, {26, 0.0247, 0.0247},
      {26, 0.0158, 0.0179}, {26, 0.0248, 0.0179}, {4, 0, 0.2242},       {28, 0.5, 0.0149},    {29, 0, 0.0172},
      {30, 0.1, 0.0157},    {30, 0.0187, 0.0187}, {3, 0, 0},            {31, 0, 0},           {3, 0.5, 0.5},
      {31, 0.03, 0.03},     {0, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(thickness_by_gauge(c.gauge, c.given), c.kept) << c.gauge << " " << c.given;
}

// action, material, gauge, thickness, width, color, type, cover, descript, lb_ft, cost_lb,
// normlngth, reorder, blanksheet, blankmatl
class MaterialImport : public MasterImportTest {
 protected:
  void SetUp() override {
    engine_on();
    register_material_import(jobs, std::chrono::milliseconds(0));
  }
  void run() { jobs.run(*engine, "parse_materialin_file", {""}); }
  // The count is checked without ending the test, so an empty table yields an empty Row, and the
  // caller's at() then throws instead of reading past the end.
  Row only() {
    const auto rows = table("material");
    EXPECT_EQ(rows.size(), 1u);
    return rows.empty() ? Row{} : rows[0];
  }
};

TEST_F(MaterialImport, AddSettlesTheThicknessByGauge) {
  file("MaterialIn.del", {R"("A","M0",26,0,40,"RED","STEEL",36,"Zero",1.25,0.5,3000,500,T,"")",
                          R"("A","M2",26,0.02)", R"("A","M3",26,0.03)", R"("A","M31",31,0)"});
  run();
  // Read through the material index, so the positions below are M0, M2, M3, M31 whatever order the
  // rows were stored in.
  const auto rows = table("material", "material");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_DOUBLE_EQ(rows[0].at("thickness").asNumber(), 0.0179);
  EXPECT_EQ(rows[0].at("width").asNumber(), 40);
  EXPECT_EQ(trimmed(rows[0], "color"), "RED");
  EXPECT_DOUBLE_EQ(rows[0].at("lb_ft").asNumber(), 1.25);
  EXPECT_TRUE(rows[0].at("blanksheet").asLogical());
  EXPECT_DOUBLE_EQ(rows[1].at("thickness").asNumber(), 0.02);
  EXPECT_DOUBLE_EQ(rows[2].at("thickness").asNumber(), 0.0179);
  EXPECT_EQ(rows[3].at("thickness").asNumber(), 0);
  EXPECT_FALSE(std::filesystem::exists(data_ + "/MaterialIn.del"));
  EXPECT_TRUE(table("imp_matl").empty());
}

TEST_F(MaterialImport, AddOfAnExistingMaterialWarnsAndKeepsIt) {
  file("MaterialIn.del", {R"("A","M1",26,0.02,40)"});
  run();
  file("MaterialIn.del", {R"("A","M1",26,0.02,50)"});
  run();
  EXPECT_EQ(only().at("width").asNumber(), 40);
  EXPECT_TRUE(listed("10223"));
}

TEST_F(MaterialImport, ChangeKeepsBlanksAndAlwaysWritesBlanksheet) {
  file("MaterialIn.del", {R"("A","M1",26,0.02,40,"RED","STEEL",36,"Desc",1.25,0.5,3000,500,T,"B1")"});
  run();
  // The lower-case letter counts as C. Zeros and empty strings leave the stored fields alone,
  // while the F for blanksheet is written over the earlier T.
  file("MaterialIn.del", {R"("c","M1",0,0,0,"BLUE","",0,"",0,0,0,0,F,"")"});
  run();
  const Row r = only();
  EXPECT_EQ(r.at("width").asNumber(), 40);
  EXPECT_DOUBLE_EQ(r.at("thickness").asNumber(), 0.02);
  EXPECT_EQ(trimmed(r, "color"), "BLUE");
  EXPECT_EQ(trimmed(r, "type"), "STEEL");
  EXPECT_EQ(trimmed(r, "blankmatl"), "B1");
  EXPECT_FALSE(r.at("blanksheet").asLogical());
}

TEST_F(MaterialImport, ChangeOfAMissingMaterialAddsItWithoutTheGaugeRule) {
  // The stored key is M1, without the $ and the ~. Gauge 26 would give 0.0179 on an A row, but
  // here the 0 stays.
  file("MaterialIn.del", {R"("C","M$1~",26,0)"});
  run();
  const Row r = only();
  EXPECT_EQ(trimmed(r, "material"), "M1");
  EXPECT_EQ(r.at("thickness").asNumber(), 0);
  EXPECT_TRUE(listed("10224"));
}

TEST_F(MaterialImport, DeleteAndUnknownActions) {
  file("MaterialIn.del", {R"("A","M1",26,0.02)", R"("A","M2",26,0.02)"});
  run();
  file("MaterialIn.del", {R"("D","M1")", R"("D","NONE")", R"("X","M2")"});
  run();
  EXPECT_EQ(trimmed(only(), "material"), "M2");
  EXPECT_TRUE(listed("10225"));
}

TEST_F(MaterialImport, DisabledMessagesShowNone) {
  ini("[VyCommon]\r\nDisableImportMessages=T\r\n");
  // The second A, the X and the C of an unknown material are the cases that list messages in the
  // tests above. The rows still take effect: M1 is stored once and M9 is added, which makes two.
  file("MaterialIn.del", {R"("A","M1")", R"("A","M1")", R"("X","M1")", R"("C","M9")"});
  run();
  EXPECT_FALSE(listed("10223"));
  EXPECT_FALSE(listed("10224"));
  EXPECT_FALSE(listed("10225"));
  EXPECT_EQ(table("material").size(), 2u);
}

}  // namespace
}  // namespace vy::imports::testing
