// The customer dictionary check over a small customer dictionary and its snapshot.
#include "settings/instcust.h"

#include <filesystem>

#include "dict_fixture.h"
#include "settings/datadict.h"

namespace vy::settings {
namespace {

using namespace testing;
namespace fs = std::filesystem;

constexpr const char* kCustomer = R"(
CUSTPART | TABLE
CUSTPART | FIELD | part   | C | 10
CUSTPART | FIELD | userno | C | 6
CUSTPART | FIELD | note   | M | 4
CUSTPART | INDEX |        |   |   |   | part | PART
)";

class Instcust : public DataFolder {
 protected:
  void SetUp() override {
    DataFolder::SetUp();
    writeDictionary(path("custdict.dbf"), parseDictionaryText(kCustomer));
    datadict({"MAKE", "CUSTDICT", ""}, {.dataDir = dir});
    writeDictionary(path("cust_old.dbf"), parseDictionaryText(kCustomer));
  }
  int check(std::string& text) { return instcust(dir, "custdict", nullptr, text); }
};

TEST_F(Instcust, AMatchingFolderIsFine) {
  std::string text;
  EXPECT_EQ(check(text), 0) << text;
}

TEST_F(Instcust, CodesPerFault) {
  std::string text;
  fs::rename(path("custdict.fpt"), path("keep.fpt"));
  EXPECT_EQ(check(text), -109);
  EXPECT_EQ(text, "CUSTDICT memo file is missing");
  EXPECT_EQ(classify(-109), CheckOutcome::CustomerDictionaryError);
  fs::rename(path("keep.fpt"), path("custdict.fpt"));

  fs::remove(path("cust_old.dbf"));
  EXPECT_EQ(check(text), 180);
  EXPECT_EQ(text, "CUST_OLD");

  writeDictionary(path("cust_old.dbf"), parseDictionaryText("CUSTPART | TABLE\n"));
  EXPECT_EQ(check(text), 190);
  EXPECT_EQ(text, "CUSTDICT and CUST_OLD files are different");
  EXPECT_EQ(classify(190), CheckOutcome::Rebuild);
}

TEST_F(Instcust, AWiderUserFieldIsHeldToTheDictionaryAndNothingIsWritten) {
  table("userflds.dbf", {{.name = "DBF_NAME", .type = 'C', .width = 8}, {.name = "ENTRY_TYPE", .type = 'C', .width = 5},
                         {.name = "FIELD_NAME", .type = 'C', .width = 20}, {.name = "FIELD_TYPE", .type = 'C', .width = 1},
                         {.name = "FIELD_LEN", .type = 'N', .width = 3}, {.name = "FIELD_DEC", .type = 'N', .width = 2}},
        {});
  table("custpart.dbf", {{.name = "PART", .type = 'C', .width = 10}, {.name = "USERNO", .type = 'C', .width = 9},
                         {.name = "NOTE", .type = 'M'}},
        {}, {"PART"});
  std::string text;
  EXPECT_EQ(check(text), 193);
  EXPECT_EQ(text, "CUSTPART - length changed for field USERNO");
  EXPECT_TRUE(rows("userflds.dbf").empty());
}

}  // namespace
}  // namespace vy::settings
