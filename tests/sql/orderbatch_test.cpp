// An SQL order import in a real engine: the pull, the order import that applies a batch over
// several ticks, and the completion, against SQLite and the private PostgreSQL server.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

#include "engine_import.h"
#include "frame/editlock.h"
#include "frame/user_fixture.h"
#include "imports/order_fixture.h"
#include "imports/xmlimport.h"
#include "sql/odbc.h"
#include "sql/servers.h"
#include "sql/sqljobs.h"

namespace vy::sql {
namespace {

namespace fs = std::filesystem;
using test_support::SqlServers;

class SqlOrderBatch : public EngineImport {
 protected:
  void SetUp() override {
    EngineImport::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(std::holds_alternative<long>(
        c->run("CREATE TABLE ordin (order_ VARCHAR(30), material VARCHAR(20), pcode VARCHAR(20), qty INTEGER, "
               "length NUMERIC(9,3), option_ VARCHAR(1), item_id VARCHAR(22), action_ VARCHAR(1), "
               "sqlseqnce INTEGER, sqlstatus VARCHAR(1))")));
    controller(1, true, {{"uart_ver", Value::number(3.29)}});
    row("machine", {{"machine", Value::number(1)}, {"pcode", Value::text("P1")}, {"machid", Value::number(1)}});
  }

  // `item_id` and `action` empty: a row of the layout of whole cut lists.
  void source_row(const std::string& order, const std::string& item_id = "1", const std::string& action = "A") {
    auto r = c->run("INSERT INTO ordin (order_, material, pcode, qty, length, item_id, action_, sqlseqnce, sqlstatus) "
                    "VALUES (?, 'M1', 'P1', 1, 12, ?, ?, 1, 'N')",
                    {order, item_id, action});
    ASSERT_TRUE(std::holds_alternative<long>(r));
  }
  std::map<std::string, std::string> statuses() {
    std::map<std::string, std::string> out;
    auto r = c->execute("SELECT order_, sqlstatus FROM ordin");
    for (const auto& row : std::get<Rows>(r).rows) out[*row[0]] = row[1].value_or("NULL");
    return out;
  }
  std::set<std::string> scheduled() {
    std::set<std::string> out;
    for (const imports::testing::Row& r : table("schedule")) out.insert(imports::testing::trimmed(r, "order"));
    return out;
  }
  // The engine's message list as one text.
  std::string listed() const {
    std::string all;
    for (const std::string& l : engine->lstErrors()) all += (l.size() > 5 ? l.substr(5) : l) + " ";
    return all;
  }

  void xml_run_after_a_sleep(const std::string& sections);
  void expect_each_source_order_once(const std::set<std::string>& xml_orders);

  // `common`: more keys of section VyCommon.
  link::vycomm& sql_engine(const std::string& common = "") {
    ini("[VyCommon]\r\nImportSQLServer=T\r\nSaveImportFiles=T\r\n" + common + "[SQL Setup]\r\nImportSystemDSN=" + GetParam() +
        "\r\nImportUserID=" + (pg() ? SqlServers::kPgUser : "") + "\r\nImportOrderin=ordin\r\n[Activity Times]\r\nImport=1\r\n");
    link::vycomm& e = make_engine();
    e.comm_run_type = "HIDDEN";
    register_sql_jobs(jobs);
    register_order_import(jobs, import);
    EXPECT_TRUE(e.Load());
    e.Init();
    return e;
  }
};

TEST_P(SqlOrderBatch, RowsAreCompleteExactlyWhenTheirOrderWasImported) {
  const std::string too_wide(25, 'W');
  const std::vector<std::string> first = {"100", "200", "300", "400", "500", "600", "700", "800"};
  for (const std::string& order : first) source_row(order);
  source_row(too_wide);
  import->slice = std::chrono::milliseconds(0);  // one order a slice: the batch spans ticks
  link::vycomm& e = sql_engine();
  ASSERT_TRUE(e.sqlimpverified) << listed();
  e.cmdImport_click();

  bool waited_while_held = false;
  for (int tick = 0; tick < 40; ++tick) {
    e.tick();
    if (tick == 0) {
      ASSERT_TRUE(import->running()) << "the first batch is applied over several ticks";
      // New rows arrive while the batch is applied: the pulls of its ticks leave them new.
      source_row("901");
      source_row("902");
    } else if (import->running() && statuses()["901"] == "N") {
      waited_while_held = true;
    }
    const auto st = statuses();
    const bool settled = std::none_of(st.begin(), st.end(), [](const auto& s) { return s.second == "N"; });
    if (tick > 0 && settled && !import->running()) break;
  }
  EXPECT_TRUE(waited_while_held);

  const std::set<std::string> orders = scheduled();
  std::set<std::string> want(first.begin(), first.end());
  want.insert({"901", "902"});
  EXPECT_EQ(orders, want);
  for (const auto& [order, status] : statuses())
    EXPECT_EQ(status, orders.count(order) ? "C" : "P") << order;
  // The row the work table cannot hold is told once, with its key.
  const std::string all = listed();
  const std::string told = "ORDER_ '" + too_wide + "'";
  ASSERT_NE(all.find(told), std::string::npos) << all;
  EXPECT_EQ(all.find(told), all.rfind(told)) << all;

  // Each batch was saved with its rows.
  std::vector<size_t> saved;
  for (const auto& f : fs::recursive_directory_iterator(tmp_.path() + "/tmp"))
    if (f.path().extension() == ".dbf" && f.path().parent_path().filename().string().rfind("corvane-", 0) == 0)
      saved.push_back(imports::testing::rows_of(f.path().string()).size());
  std::sort(saved.begin(), saved.end());
  EXPECT_EQ(saved, (std::vector<size_t>{2, 8}));
}

TEST_P(SqlOrderBatch, AGroupLockedByAnotherUserStaysClaimedUntilItIsApplied) {
  source_row("100");
  source_row("200");
  frame::testing::SignedOnElsewhere bob(data_ + "/", "SHOP9 # bob", 'L');
  ASSERT_TRUE(bob.signed_on());
  {
    frame::testing::Station station(data_ + "/", "SHOP9 # bob");
    ASSERT_TRUE(frame::editon(station.p, station.session, "ORDER", "100", "M1", "P1"));
  }
  link::vycomm& e = sql_engine();
  e.cmdImport_click();
  e.tick();
  EXPECT_EQ(scheduled(), std::set<std::string>{"200"});
  EXPECT_EQ(statuses(), (std::map<std::string, std::string>{{"100", "P"}, {"200", "C"}}));
  EXPECT_FALSE(fs::exists(data_ + "/" + imports::kRetryFile)) << "the source keeps it, not a file";

  bob.kill();  // gone without releasing: the lock may be taken over
  session.use(data_ + "/usertbl.dbf");
  e.tick();
  EXPECT_EQ(scheduled(), (std::set<std::string>{"100", "200"}));
  EXPECT_EQ(statuses(), (std::map<std::string, std::string>{{"100", "C"}, {"200", "C"}}));
}

// An SQL order run cut short by a sleep of the engine leaves its batch listed in `imp_ord`,
// and the XML run of a file with `sections` takes its turn on the waking tick; the ticks go on
// until both imports are done. The source orders are cut lists appended to, so an order
// applied twice has its item twice.
void SqlOrderBatch::xml_run_after_a_sleep(const std::string& sections) {
  for (const char* order : {"100", "200", "300", "400"}) source_row(order, "", "");
  import->slice = std::chrono::milliseconds(0);  // one order a slice: the batch spans ticks
  link::vycomm& e = sql_engine("OverWrite=T\r\n");
  auto xml = std::make_shared<imports::XmlImport>(
      imports::XmlImportServices{import, std::make_shared<imports::PartImport>(), {}, {}});
  xml->settle = std::chrono::milliseconds(0);
  imports::register_xml_import(jobs, xml);
  e.cmdImport_click();
  e.tick();
  ASSERT_TRUE(import->running());
  ASSERT_TRUE(std::ofstream(data_ + "/XMLImport.XML") << "<?xml version=\"1.0\"?>\r\n" << sections);
  const std::string marker = e.program.progdir + "COMSLEEP.RUN";
  ASSERT_TRUE(std::ofstream(marker) << "");
  e.tick();  // asleep: every table closed under the order run
  fs::remove(marker);
  // Two ticks at least: the pull of the second would bring again what the first left.
  for (int tick = 0; tick < 40 && (tick < 2 || import->running() || xml->running() || fs::exists(data_ + "/XMLImport.XML"));
       ++tick)
    e.tick();
  EXPECT_FALSE(import->running() || xml->running());
}

// Every source row is complete once its order is there, with its one item, and not before.
void SqlOrderBatch::expect_each_source_order_once(const std::set<std::string>& xml_orders) {
  std::set<std::string> want = {"100", "200", "300", "400"};
  want.insert(xml_orders.begin(), xml_orders.end());
  const std::set<std::string> orders = scheduled();
  EXPECT_EQ(orders, want);
  for (const auto& [order, status] : statuses()) EXPECT_EQ(status, orders.count(order) ? "C" : "P") << order;
  EXPECT_EQ(table("items").size(), want.size()) << "one item an order";
}

// The XML run's stages, orders among them, wait for the batch: the XML order stage neither
// empties it nor completes its list with the XML orders.
TEST_P(SqlOrderBatch, AnXmlRunWithOrdersLeavesABatchASleepCutShortToTheOrderImport) {
  xml_run_after_a_sleep(
      "<CTL_ORDERS>\r\n<Order Order_Number=\"X1\" Order_Action=\"A\">\r\n<Bundles>\r\n"
      "<Bundle Material_Code=\"M1\" Product_Code=\"P1\" Bundle_Number=\"1\">\r\n<Items>\r\n"
      "<Item Item_ID=\"X1-1\" Item_Action=\"A\" Quantity=\"1\" Length=\"120\"></Item>\r\n"
      "</Items>\r\n</Bundle>\r\n</Bundles>\r\n</Order>\r\n</CTL_ORDERS>\r\n");
  expect_each_source_order_once({"X1"});
}

// A run without orders does not empty `imp_ord` either when it begins (the pull would bring
// the whole batch again, and the orders applied before the sleep would get their items twice).
TEST_P(SqlOrderBatch, AnXmlRunWithoutOrdersLeavesABatchASleepCutShortToTheOrderImport) {
  xml_run_after_a_sleep(
      "<CUSTOMERS>\r\n<CUSTOMER CUSTOMER_ACTION=\"A\" CUSTOMER_CODE=\"XC1\" CUSTOMER_NAME=\"Customer\">\r\n"
      "</CUSTOMER>\r\n</CUSTOMERS>\r\n");
  expect_each_source_order_once({});
  EXPECT_EQ(table("custinfo").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Sources, SqlOrderBatch, ::testing::Values(SqlServers::kSqlite, SqlServers::kPostgres),
                         source_name);

}  // namespace
}  // namespace vy::sql
