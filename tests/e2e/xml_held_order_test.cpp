// An XML file of three orders dropped into the data folder of a running VyComm with SQL import
// on, one of them an existing order another user holds under an edit lock (a program signed on
// elsewhere), last in the file or between the others: the others are applied while the lock is
// held and the run finishes; once the user is gone, the held order gets the file's values (its
// items and its order-level bundle row), once.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>

#include "demo_folder.h"
#include "frame/editlock.h"
#include "frame/user_fixture.h"
#include "plant_checks.h"
#include "sql/odbc.h"
#include "sql/servers.h"

namespace {

namespace fs = std::filesystem;
using namespace vy::e2e;
using vy::text::trim;
using vy::test_support::SqlServers;

// Puts a file where a producer would: written under another name, then renamed.
void drop(const std::string& folder, const std::string& name, const std::string& text) {
  std::ofstream(folder + "/drop.tmp", std::ios::binary) << text;
  fs::rename(folder + "/drop.tmp", folder + "/" + name);
}

struct Item {
  std::string id;
  int qty;
  int length;
};
using Order = std::pair<std::string, std::vector<Item>>;

// Each order of the file with the work order given.
std::string xml_of(const std::vector<Order>& orders, const std::string& work_order) {
  std::string text = "<?xml version=\"1.0\"?>\r\n<CTL_ORDERS>\r\n";
  for (const auto& [order, items] : orders) {
    text += "<Order Order_Number=\"" + order + "\" Order_Action=\"A\">\r\n<Work_Order>" + work_order +
            "</Work_Order>\r\n<Bundles>\r\n"
            "<Bundle Material_Code=\"M1\" Product_Code=\"P1\" Bundle_Number=\"1\">\r\n<Items>\r\n";
    for (const Item& i : items)
      text += "<Item Item_ID=\"" + i.id + "\" Item_Action=\"A\" Quantity=\"" + std::to_string(i.qty) + "\" Length=\"" +
              std::to_string(i.length) + "\"></Item>\r\n";
    text += "</Items>\r\n</Bundle>\r\n</Bundles>\r\n</Order>\r\n";
  }
  return text + "</CTL_ORDERS>\r\n";
}

// Each order's items as "id qty length", its work order, and how often each order stands in
// the schedule.
struct Orders {
  std::map<std::string, std::vector<std::string>> items;
  std::map<std::string, std::string> work_order;
  std::map<std::string, int> rows;
};
Orders orders_now(const std::string& dir) {
  return reading([&] {
    Orders out;
    vy::table::Session s;
    vy::table::WorkArea& schedule = s.use(dir + "/schedule.dbf", {.readOnly = true});
    std::map<double, std::string> order_of;
    for (schedule.goTop(); !schedule.eof(); schedule.skip()) {
      const std::string order = trim(schedule.field("order").asText());
      ++out.rows[order];
      out.work_order[order] = trim(schedule.field("workorder").asText());
      order_of[schedule.field("ordid").asNumber()] = order;
    }
    vy::table::WorkArea& items = s.use(dir + "/items.dbf", {.readOnly = true});
    for (items.goTop(); !items.eof(); items.skip())
      out.items[order_of[items.field("ordid").asNumber()]].push_back(
          trim(items.field("item_id").asText()) + " " + std::to_string(static_cast<int>(items.field("qty").asNumber())) + " " +
          std::to_string(static_cast<int>(items.field("length").asNumber())));
    for (auto& [order, list] : out.items) std::sort(list.begin(), list.end());
    return out;
  });
}

// What an import leaves while it is not done with a file: the file under a temporary name, or
// its journal.
std::string in_progress(const std::string& dir, const std::vector<std::string>& journals) {
  std::string found;
  for (const auto& f : fs::directory_iterator(dir)) {
    const std::string name = f.path().filename().string();
    if ((name.size() == 12 && name.ends_with(".tmp")) || std::find(journals.begin(), journals.end(), name) != journals.end())
      found += " " + name;
  }
  return found;
}

struct Case {
  const char* name;
  std::vector<std::string> file_order;  // of the orders "A", "C" and the held "H"
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class XmlHeldOrderUnderSql : public ::testing::TestWithParam<Case> {};

TEST_P(XmlHeldOrderUnderSql, TheOthersAreAppliedTheRunEndsAndTheHeldOrderFollowsOnceReleased) {
  SqlServers::get().fresh_sqlite();
  {
    auto c = std::get<vy::sql::Connection>(vy::sql::Connection::connect(SqlServers::kSqlite, "", ""));
    ASSERT_TRUE(std::holds_alternative<long>(
        c.run("CREATE TABLE src (order_ VARCHAR(20), material VARCHAR(20), pcode VARCHAR(20), qty INTEGER, "
              "length NUMERIC(9,3), item_id VARCHAR(22), action_ VARCHAR(1), sqlseqnce INTEGER, sqlstatus VARCHAR(1))")));
  }
  DataFolder d;
  d.ini("[User]\r\nMaster=" + vy::frame::machine_identity() +
        "\r\n[Vy_Comm]\r\nPoll_Interval=1000\r\nPing_Wait=99999\r\n[Activity Times]\r\nImport=1\r\n"
        "[VyCommon]\r\nImportSQLServer=T\r\n[SQL Setup]\r\nImportSystemDSN=" +
        std::string(SqlServers::kSqlite) + "\r\nImportOrderin=src\r\n");
  const std::string dir = d.dir();
  const pid_t pid = d.start();
  const auto messages = [&] { return d.read("messages.out"); };
  const std::vector<std::string> journals = {"XmlTaken.lst", "OrdTaken.lst", "BndTaken.lst"};

  // The order H as it stands before the file.
  drop(dir, "XMLImport.XML", xml_of({{"H", {{"H-1", 1, 100}}}}, "WO-OLD"));
  ASSERT_TRUE(eventually([&] { return orders_now(dir).rows["H"] == 1 && !fs::exists(dir + "/XMLImport.XML"); }, 120))
      << messages();
  ASSERT_TRUE(eventually([&] { return in_progress(dir, journals).empty(); }, 120)) << in_progress(dir, journals);

  auto bob = std::make_unique<vy::frame::testing::SignedOnElsewhere>(dir + "/", "SHOP9 # bob", 'L');
  ASSERT_TRUE(bob->signed_on());
  {
    vy::frame::testing::Station station(dir + "/", "SHOP9 # bob");
    ASSERT_TRUE(vy::frame::editon(station.p, station.session, "ORDER", "H", "M1", "P1"));
  }
  const std::map<std::string, std::vector<Item>> file = {
      {"A", {{"A-1", 1, 120}}}, {"C", {{"C-1", 2, 96}}}, {"H", {{"H-1", 2, 150}, {"H-2", 1, 60}}}};
  std::vector<Order> in_order;
  for (const std::string& o : GetParam().file_order) in_order.emplace_back(o, file.at(o));
  drop(dir, "XMLImport.XML", xml_of(in_order, "WO-NEW"));

  // While the lock is held: the others are applied, the file's run is over, H is as it was.
  const bool others = eventually([&] {
    Orders now = orders_now(dir);
    return now.items["A"] == std::vector<std::string>{"A-1 1 120"} && now.items["C"] == std::vector<std::string>{"C-1 2 96"};
  }, 120);
  ASSERT_TRUE(others) << messages();
  const bool run_over = eventually([&] {
    return !fs::exists(dir + "/XMLImport.XML") && !fs::exists(dir + "/XmlTaken.lst") &&
           in_progress(dir, {"XmlTaken.lst"}).find(" X") == std::string::npos;
  }, 120);
  EXPECT_TRUE(run_over) << "left:" << in_progress(dir, journals);
  EXPECT_EQ(orders_now(dir).items["H"], std::vector<std::string>{"H-1 1 100"});
  EXPECT_EQ(orders_now(dir).work_order["H"], "WO-OLD");

  bob.reset();  // signs off: the lock is free to be taken over
  const bool applied = eventually([&] {
    Orders now = orders_now(dir);
    return now.items["H"] == std::vector<std::string>{"H-1 2 150", "H-2 1 60"} && now.work_order["H"] == "WO-NEW" &&
           in_progress(dir, journals).empty() && !fs::exists(dir + "/OrdRetry.Del") && !fs::exists(dir + "/BndRetry.Del");
  }, 120);
  stop(pid);
  ASSERT_TRUE(applied) << "H: " << orders_now(dir).items["H"].size() << " items, work order "
                       << orders_now(dir).work_order["H"] << ", left:" << in_progress(dir, journals)
                       << (fs::exists(dir + "/OrdRetry.Del") ? " OrdRetry.Del" : "")
                       << (fs::exists(dir + "/BndRetry.Del") ? " BndRetry.Del" : "") << "\n"
                       << messages();
  const Orders last = orders_now(dir);
  EXPECT_EQ(last.rows, (std::map<std::string, int>{{"A", 1}, {"C", 1}, {"H", 1}}));
  EXPECT_EQ(last.items.at("A"), std::vector<std::string>{"A-1 1 120"});
  EXPECT_EQ(last.items.at("C"), std::vector<std::string>{"C-1 2 96"});
  EXPECT_EQ(last.items.at("H"), (std::vector<std::string>{"H-1 2 150", "H-2 1 60"}));
  EXPECT_EQ(last.work_order, (std::map<std::string, std::string>{{"A", "WO-NEW"}, {"C", "WO-NEW"}, {"H", "WO-NEW"}}));
}

INSTANTIATE_TEST_SUITE_P(Xml, XmlHeldOrderUnderSql,
                         ::testing::Values(Case{"HeldLast", {"A", "C", "H"}}, Case{"HeldBetween", {"A", "H", "C"}}),
                         [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

}  // namespace
