// The plant's extensions from OrdMacro.ini: a sort expression in the restricted language, a
// converter from the program folder run as a process, procedures that are never run.
#include "imports/extensions.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "imports/importfiles.h"
#include "order_fixture.h"

namespace vy::imports::testing {
namespace {

namespace fs = std::filesystem;

TEST(OrderWord, StandsForTheFieldOnlyAsAWholeNameOutsideQuotes) {
  EXPECT_EQ(with_field("order + material", "ORDER"), "ORDER_ + material");
  EXPECT_EQ(with_field("Order_ + WORKORDER + 'order' + [Order]", "ORDER"), "Order_ + WORKORDER + 'order' + [Order]");
  EXPECT_EQ(with_field("LEFT(order,3)+\"ORDER\"", "ORDER"), "LEFT(ORDER_,3)+\"ORDER\"");
  EXPECT_EQ(with_field("IIF(option='A', OPTION, OPTIONS)", "OPTION"), "IIF(OPTION_='A', OPTION_, OPTIONS)");
  EXPECT_EQ(with_field("action+ACTION_+REACTION+[action]", "ACTION"), "ACTION_+ACTION_+REACTION+[action]");
}

class Extended : public OrderImportTest {
 protected:
  void SetUp() override { row("machine", {{"machine", Value::number(1)}, {"pcode", Value::text("P1")}}); }
  void macros(const std::string& text) const { std::ofstream(data_ + "/OrdMacro.ini", std::ios::binary) << text; }
  static std::string item(const char* id) {
    return line({{"order_", "100"}, {"material", "M1"}, {"pcode", "P1"}, {"qty", "1"}, {"length", "12"},
                 {"item_id", id}, {"action_", "A"}});
  }
  std::vector<std::string> items_by_sequence() const {
    std::vector<std::string> ids;
    for (const Row& r : table("items", "ord_seq")) ids.push_back(trimmed(r, "item_id"));
    return ids;
  }
};

TEST_F(Extended, TheSortExpressionOrdersTheRows) {
  macros("[OrderinMacro]\r\nImportOrder=PADL(ALLTRIM(item_id), 5)\r\n");
  link::vycomm& e = engine_on();
  order_file(item("30") + item("4") + item("100"));
  import->parse_orderin_file(e, "");
  EXPECT_EQ(items_by_sequence(), (std::vector<std::string>{"4", "30", "100"}));
}

TEST_F(Extended, ASortExpressionOutsideTheRestrictedLanguageIsNotUsed) {
  macros("[OrderinMacro]\r\nImportOrder=DATE()\r\n");
  link::vycomm& e = engine_on();
  order_file(item("30") + item("4"));
  import->parse_orderin_file(e, "");
  EXPECT_EQ(items_by_sequence(), (std::vector<std::string>{"30", "4"}));  // the file's order
  EXPECT_NE(read(data_ + "/Error.txt").find("The ImportOrder expression of OrdMacro.ini is not used."),
            std::string::npos);
}

TEST_F(Extended, AConverterFromTheProgramFolderReadsThePlantsFormat) {
  // The plant's file: "order;item;qty" lines. Named with a folder and an extension in the INI
  // file; only the name counts.
  converter("semicolons", "#!/bin/sh\n"
                          "sed 's/^\\(.*\\);\\(.*\\);\\(.*\\)$/\"\\1\",\"M1\",\"P1\",1,\\3,12,\"\",\"\",\"\",\"\",\"\",\"\\2\",\"A\"/' "
                          "\"$1\" > \"$2\"\n");
  macros("[OrderinMacro]\r\nCustomImportProg=C:\\Plant\\bin\\semicolons.exe\r\n");
  link::vycomm& e = engine_on();
  order_file("100;1;2\n100;2;5\n");
  import->parse_orderin_file(e, "");
  const std::vector<Row> items = table("items");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].at("qty").asNumber(), 5);
  EXPECT_FALSE(fs::exists(data_ + "/OrderIn.Del"));
}

TEST_F(Extended, AConverterPastItsTimeIsStoppedAndTheFileKept) {
  converter("slow", "#!/bin/sh\nsleep 20\n");
  macros("[OrderinMacro]\r\nCustomImportProg=slow\r\n");
  link::vycomm& e = engine_on();
  import->extensions.timeout = std::chrono::milliseconds(200);
  order_file(item("1"));
  const auto t0 = std::chrono::steady_clock::now();
  import->parse_orderin_file(e, "");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_TRUE(table("schedule").empty());
  EXPECT_TRUE(listed("11703"));
  EXPECT_EQ(matching_files(data_ + "/ImportErrors/OrderIn.Del.*", data_).size(), 1u);
}

TEST_F(Extended, AConverterThatIsNotInTheProgramFolderStopsTheRunSilently) {
  macros("[OrderinMacro]\r\nCustomImportProg=/bin/sh\r\n");  // only importers/sh would count
  link::vycomm& e = engine_on();
  order_file(item("1"));
  import->parse_orderin_file(e, "");
  EXPECT_TRUE(fs::exists(data_ + "/OrderIn.Del"));
  EXPECT_TRUE(e.lstErrors().empty());
}

TEST_F(Extended, ProceduresNamedInTheIniFileAreNeverRun) {
  const std::string proof = data_ + "/ran";
  std::ofstream(data_ + "/procs.prg") << "touch " << proof << "\n";
  macros("[OrderinMacro]\r\nProc File=" + data_ + "/procs.prg\r\nCustom Proc=DO procs\r\n");
  link::vycomm& e = engine_on();
  order_file(item("1"));
  import->parse_orderin_file(e, "");
  EXPECT_EQ(table("items").size(), 1u);
  EXPECT_FALSE(fs::exists(proof));
  EXPECT_NE(read(data_ + "/Error.txt").find("this system runs no procedures from INI files."), std::string::npos);
}

}  // namespace
}  // namespace vy::imports::testing
