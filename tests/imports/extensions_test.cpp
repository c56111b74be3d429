// The plant's extensions from OrdMacro.ini: a sort expression in the restricted language, a
// converter from the program folder run as a process, procedures that are never run.
#include "imports/extensions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "imports/bundleimport.h"
#include "imports/importfiles.h"
#include "order_fixture.h"

namespace vy::imports::testing {
namespace {

namespace fs = std::filesystem;

// Letter case does not matter to the match, and the replacement takes the field's own capitals:
// order, Order and ORDER would each come out as ORDER_.
TEST(OrderWord, StandsForTheFieldOnlyAsAWholeNameOutsideQuotes) {
  EXPECT_EQ(with_field("order + material", "ORDER"), "ORDER_ + material");
  // Nothing changes here. Order_ already carries its underscore, WORKORDER only ends in the word,
  // and square brackets delimit a string in FoxPro just as quotes do.
  EXPECT_EQ(with_field("Order_ + WORKORDER + 'order' + [Order]", "ORDER"), "Order_ + WORKORDER + 'order' + [Order]");
  EXPECT_EQ(with_field("LEFT(order,3)+\"ORDER\"", "ORDER"), "LEFT(ORDER_,3)+\"ORDER\"");
  EXPECT_EQ(with_field("IIF(option='A', OPTION, OPTIONS)", "OPTION"), "IIF(OPTION_='A', OPTION_, OPTIONS)");
  EXPECT_EQ(with_field("action+ACTION_+REACTION+[action]", "ACTION"), "ACTION_+ACTION_+REACTION+[action]");
}

// The import tests share one sequence: write OrdMacro.ini, start the engine, drop an order file,
// call parse_orderin_file directly, then read the tables and the folder. SetUp adds machine 1 with
// pcode P1, the profile that the order rows name.
class Extended : public OrderImportTest {
 protected:
  void SetUp() override { row("machine", {{"machine", Value::number(1)}, {"pcode", Value::text("P1")}}); }
  // Binary mode keeps the \r\n as typed. The stream is a temporary, so the file is closed before
  // the next statement, and a second call would replace the text.
  void macros(const std::string& text) const { std::ofstream(data_ + "/OrdMacro.ini", std::ios::binary) << text; }
  // Rows differ in item_id alone, so any change in their sequence comes from that field or from
  // the file's order.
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
  // PADL right-aligns each id to five characters, so "    4" sorts before "   30" and "  100".
  // Unpadded text would give 100, 30, 4, and the file itself has 30, 4, 100, so the expected
  // result can come from neither.
  macros("[OrderinMacro]\r\nImportOrder=PADL(ALLTRIM(item_id), 5)\r\n");
  link::vycomm& e = engine_on();
  order_file(item("30") + item("4") + item("100"));
  import->parse_orderin_file(e, "");
  EXPECT_EQ(items_by_sequence(), (std::vector<std::string>{"4", "30", "100"}));
}

TEST_F(Extended, ASortExpressionOutsideTheRestrictedLanguageIsNotUsed) {
  // A refused expression does not stop the import: the rows still arrive, and Error.txt carries
  // the only trace checked here.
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
  // The script takes the import file as $1 and writes standard rows to $2. From "100;2;5" sed
  // makes "100","M1","P1",1,5,12, five empty texts, "2","A": the third part becomes the quantity
  // and the second the item id.
  order_file("100;1;2\n100;2;5\n");
  import->parse_orderin_file(e, "");
  const std::vector<Row> items = table("items");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].at("qty").asNumber(), 5);
  EXPECT_FALSE(fs::exists(data_ + "/OrderIn.Del"));
}

// The bundles an order converter writes wait in `bundlein` (after any a pass cut short left
// there) and are applied by the bundle import of the same pass, which reads no bundle file.
TEST_F(Extended, AConvertersBundlesAreAppliedByTheBundleImportOfThePass) {
  // The converter ignores its input and writes fixed rows: the order to $2 and a bundle to the
  // same name with .bundlein added. The order row sits inside single quotes in the script, so an
  // id containing a single quote would break it.
  converter("withbundles", "#!/bin/sh\n"
                           "printf '%s' '" + item("1") + "' > \"$2\"\n"
                           "printf '%s\\r\\n' '\"100\",\"\",\"M1\",\"P1\",1,\"CONVERTED\"' > \"$2.bundlein\"\n");
  macros("[OrderinMacro]\r\nCustomImportProg=withbundles\r\n");
  link::vycomm& e = engine_on();
  // Registration lets jobs.run find parse_bundlein_file by name below. The order import needs
  // none, as it is called on its object.
  register_bundle_import(jobs, {}, std::chrono::milliseconds(0));
  row("bundlein", {{"order_", Value::text("100")}, {"material", Value::text("M1")}, {"pcode", Value::text("P1")},
                   {"bundle", Value::number(2)}, {"prin_msg", Value::text("LEFT")}});
  // This file is a decoy: if the bundle import read it, FILE would turn up as a third message.
  std::ofstream(data_ + "/BundleIn.del", std::ios::binary) << "\"100\",\"\",\"M1\",\"P1\",3,\"FILE\"\r\n";
  order_file(item("1"));
  import->parse_orderin_file(e, "");
  ASSERT_EQ(table("items").size(), 1u);
  // Both bundles are still waiting at this point, because the order import only queues them. The
  // job run below applies them and empties the table.
  EXPECT_EQ(table("bundlein").size(), 2u) << "the converter's bundle after the one left";
  ASSERT_TRUE(jobs.run(e, "parse_bundlein_file", {""}));
  std::vector<std::string> messages;
  for (const Row& r : table("bundles")) messages.push_back(trimmed(r, "prin_msg"));
  std::sort(messages.begin(), messages.end());
  EXPECT_EQ(messages, (std::vector<std::string>{"CONVERTED", "LEFT"}));
  EXPECT_TRUE(table("bundlein").empty());
  EXPECT_TRUE(fs::exists(data_ + "/BundleIn.del")) << "no bundle file is read while a converter serves";
}

// The duct (HVAC) build keeps its order rows in `imp_hord` and applies them in the file's
// order, whatever ImportOrder says; `imp_ord` is not touched.
TEST_F(Extended, TheDuctBuildImportsThroughImpHordInTheFilesOrder) {
  macros("[OrderinMacro]\r\nImportOrder=PADL(ALLTRIM(item_id), 5)\r\n");
  link::vycomm& e = engine_on();
  // The build must be set before the parse call. With the same ImportOrder, the standard build
  // gives 4, 30, 100.
  e.program.mvarver = "HVAC";
  // A marker row: a run through imp_ord would alter the count or the order number checked below.
  row("imp_ord", {{"order_", Value::text("STANDARD")}});
  order_file(item("30") + item("4") + item("100"));
  import->parse_orderin_file(e, "");
  EXPECT_EQ(items_by_sequence(), (std::vector<std::string>{"30", "4", "100"}));
  const std::vector<Row> standard = table("imp_ord");
  ASSERT_EQ(standard.size(), 1u) << "the standard work table was used";
  EXPECT_EQ(trimmed(standard[0], "order_"), "STANDARD");
  table::Session s;
  EXPECT_EQ(s.use(data_ + "/imp_hord.dbf", {.readOnly = true}).recordCount(), 3u) << "the rows went through imp_hord";
}

// The script would sleep 20 seconds against a limit of 200 milliseconds. The 5 second bound leaves
// room for a slow machine, yet still fails if the import waits for the script to finish.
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
  // The file moves to ImportErrors under a name with a suffix, hence the pattern.
  EXPECT_EQ(matching_files(data_ + "/ImportErrors/OrderIn.Del.*", data_).size(), 1u);
}

TEST_F(Extended, AConverterThatIsNotInTheProgramFolderStopsTheRunSilently) {
  macros("[OrderinMacro]\r\nCustomImportProg=/bin/sh\r\n");  // only importers/sh would count
  link::vycomm& e = engine_on();
  order_file(item("1"));
  import->parse_orderin_file(e, "");
  // Unlike a converter that runs out of time, a missing one leaves the order file where it was
  // dropped, and no error is listed.
  EXPECT_TRUE(fs::exists(data_ + "/OrderIn.Del"));
  EXPECT_TRUE(e.lstErrors().empty());
}

TEST_F(Extended, ProceduresNamedInTheIniFileAreNeverRun) {
  // The procedure file holds a shell command that would create this path, so the path's absence
  // shows that the file was not run as a script. The order itself is still imported.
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
