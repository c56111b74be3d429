// An XML file of three orders dropped into the data folder of a running VyComm with SQL import
// on, one of them an existing order another user holds under an edit lock (a program signed on
// elsewhere), last in the file or between the others: the others are applied while the lock is
// held and the run finishes; once the user is gone, the held order gets the file's values (its
// items and its order-level bundle row), once. Groups that wait on another user's lock stall
// neither the engine nor the other users; the group of an order that came last is the one it
// ends with; an order element the reader cannot use is told and its file kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <thread>

#include "demo_folder.h"
#include "frame/editlock.h"
#include "frame/user_fixture.h"
#include "plant_checks.h"
#include "sql/odbc.h"
#include "sim_process.h"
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

vy::sql::Connection source() {
  return std::get<vy::sql::Connection>(vy::sql::Connection::connect(SqlServers::kSqlite, "", ""));
}

// The order source with the columns the SQL import checks for at start.
void fresh_source() {
  SqlServers::get().fresh_sqlite();
  ASSERT_TRUE(std::holds_alternative<long>(
      source().run("CREATE TABLE src (order_ VARCHAR(20), material VARCHAR(20), pcode VARCHAR(20), bundle INTEGER, "
                   "qty INTEGER, length NUMERIC(9,3), option_ VARCHAR(1), item_id VARCHAR(22), action_ VARCHAR(1), "
                   "sqlseqnce INTEGER, sqlstatus VARCHAR(1))")));
}

struct Case {
  const char* name;
  std::vector<std::string> file_order;  // of the orders "A", "C" and the held "H"
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class XmlHeldOrderUnderSql : public ::testing::TestWithParam<Case> {};

TEST_P(XmlHeldOrderUnderSql, TheOthersAreAppliedTheRunEndsAndTheHeldOrderFollowsOnceReleased) {
  fresh_source();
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


// ---- a plant with SQL import on, and groups held by another user ----

std::string sql_ini(bool sql) {
  return "[User]\r\nMaster=" + vy::frame::machine_identity() +
         "\r\n[Vy_Comm]\r\nPoll_Interval=1000\r\nPing_Wait=99999\r\n[Activity Times]\r\nImport=1\r\n" +
         (sql ? "[VyCommon]\r\nImportSQLServer=T\r\n[SQL Setup]\r\nImportSystemDSN=" + std::string(SqlServers::kSqlite) +
                    "\r\nImportOrderin=src\r\n"
              : std::string());
}

// A new SQL order "S<n>" of one item, as the plant's system writes it (its connection closed after).
bool insert_sql_order(int n) {
  const std::string o = "S" + std::to_string(n);
  return std::holds_alternative<long>(source().run("INSERT INTO src VALUES ('" + o + "', 'M1', 'P1', 1, 1, 100, '', '" +
                                                   o + "-1', 'A', " + std::to_string(n) + ", 'N')"));
}

// What the source holds, for a message.
std::string source_rows() {
  auto rows = source().execute("SELECT order_, sqlstatus FROM src");
  if (!std::holds_alternative<vy::sql::Rows>(rows)) return "the source cannot be read";
  std::string out;
  for (const auto& r : std::get<vy::sql::Rows>(rows).rows) out += " " + r.at(0).value_or("") + ":" + r.at(1).value_or("");
  return out;
}
std::string files_of(const std::string& dir) {
  std::string out;
  for (const auto& f : fs::directory_iterator(dir)) out += " " + f.path().filename().string();
  return out;
}

// SQL orders inserted one after another while it lives, each `every` apart.
class SqlFlow {
 public:
  explicit SqlFlow(std::chrono::milliseconds every, int first = 1000) : thread_([this, every, first] {
    for (int n = first; !stop_; ++n) {
      insert_sql_order(n);
      std::this_thread::sleep_for(every);
    }
  }) {}
  ~SqlFlow() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

const std::vector<std::string> kJournals = {"XmlTaken.lst", "OrdTaken.lst", "BndTaken.lst"};

// The XML import has taken and applied every file dropped so far (what it kept for a retry aside).
bool xml_run_over(const std::string& dir) {
  return !fs::exists(dir + "/XMLImport.XML") && !fs::exists(dir + "/XmlTaken.lst") &&
         in_progress(dir, {"XmlTaken.lst"}).find(" X") == std::string::npos;
}

bool nothing_waits(const std::string& dir) {
  return in_progress(dir, kJournals).empty() && !fs::exists(dir + "/OrdRetry.Del") && !fs::exists(dir + "/BndRetry.Del");
}

// The orders of the file, as it stands once applied, under a running VyComm.
void apply_first(const DataFolder& d, const std::vector<Order>& orders, const std::string& work_order) {
  drop(d.dir(), "XMLImport.XML", xml_of(orders, work_order));
  ASSERT_TRUE(eventually([&] {
    Orders now = orders_now(d.dir());
    return std::all_of(orders.begin(), orders.end(), [&](const Order& o) { return now.work_order[o.first] == work_order; }) &&
           nothing_waits(d.dir());
  }, 120))
      << d.read("messages.out");
}

// Locks of the orders under the name of a main program signed on elsewhere.
void lock_as(const std::string& dir, const std::string& who, const std::vector<std::string>& orders) {
  vy::frame::testing::Station station(dir + "/", who);
  for (const std::string& o : orders) ASSERT_TRUE(vy::frame::editon(station.p, station.session, "ORDER", o, "M1", "P1"));
}

TEST(HeldGroupsUnderSql, SqlRowsFlowPollsKeepTheirPaceAndOtherUsersLockWhileThreeGroupsWait) {
  fresh_source();
  DataFolder d;
  d.ini(sql_ini(true));
  const std::string dir = d.dir();
  add_tcp_controller(dir, 1, "127.82.4.1");  // polled each second
  std::ofstream(dir + "/plant.txt") << "tcp 127.82.4.1:4000 unit=01,level=3.29\n";
  SimProcess sim(dir + "/plant.txt");
  ASSERT_FALSE(sim.wait_for("ready").empty());
  const pid_t pid = d.start();
  apply_first(d, {{"H1", {{"H1-1", 1, 100}}}, {"H2", {{"H2-1", 1, 100}}}, {"H3", {{"H3-1", 1, 100}}}}, "WO-OLD");

  auto bob = std::make_unique<vy::frame::testing::SignedOnElsewhere>(dir + "/", "SHOP9 # bob", 'L');
  ASSERT_TRUE(bob->signed_on());
  lock_as(dir, "SHOP9 # bob", {"H1", "H2", "H3"});
  drop(dir, "XMLImport.XML",
       xml_of({{"H1", {{"H1-1", 2, 150}}}, {"H2", {{"H2-1", 2, 150}}}, {"H3", {{"H3-1", 2, 150}}}}, "WO-NEW"));
  ASSERT_TRUE(eventually([&] { return xml_run_over(dir) && fs::exists(dir + "/OrdRetry.Del"); }, 120))
      << d.read("messages.out");

  // A third program signed on, locking orders nobody holds while the groups wait.
  vy::frame::testing::Station cy(dir + "/", "SHOP7 # cy");
  auto cy_up = cy.sign_on('L');
  ASSERT_TRUE(cy_up->ok2continue());

  // An SQL order each second: each is applied as soon as without the locks, the engine's
  // cycle never waiting on the held groups.
  std::vector<double> took;
  int refused = 0;
  const int polls_before = status_polls(dir);
  const auto begun = std::chrono::steady_clock::now();
  for (int n = 1; n <= 20; ++n) {
    const auto inserted = std::chrono::steady_clock::now();
    ASSERT_TRUE(insert_sql_order(n));
    const std::string order = "S" + std::to_string(n);
    const bool applied = eventually([&] { return orders_now(dir).rows[order] == 1; }, 60);
    if (!applied) stop(pid);
    ASSERT_TRUE(applied) << order << "\nsource:" << source_rows() << "\nfiles:" << files_of(dir) << "\n"
                         << d.read("Error.txt") << "\n" << d.read("messages.out");
    took.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - inserted).count());
    const std::string other = "U" + std::to_string(n);
    refused += !vy::frame::editon(cy.p, cy.session, "ORDER", other, "M1", "P1");
    vy::frame::editoff(cy.p, cy.session, "ORDER", other, "M1", "P1");
    std::this_thread::sleep_until(inserted + std::chrono::seconds(1));
  }
  const double polls = (status_polls(dir) - polls_before) /
                       std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  std::vector<double> sorted = took;
  std::sort(sorted.begin(), sorted.end());
  std::string seconds;
  for (double t : took) seconds += " " + std::to_string(t).substr(0, 4);
  // With the groups waited on in the cycle, each would cost the cycle 3 s, 9 s for the three.
  EXPECT_LT(sorted[sorted.size() / 2], 2.0) << "seconds from insert to order:" << seconds;
  EXPECT_LT(sorted.back(), 6.0) << "seconds from insert to order:" << seconds;
  // With three groups waited on for 3 s each in the cycle, not one status poll in 9 s.
  EXPECT_GT(polls, 0.4) << "status polls a second while the groups wait";
  EXPECT_EQ(refused, 0);
  EXPECT_TRUE(cy.messages().empty());  // never told that the lock table is busy
  EXPECT_EQ(orders_now(dir).work_order["H1"], "WO-OLD");

  bob.reset();  // signs off: the groups follow
  const bool applied = eventually([&] {
    Orders now = orders_now(dir);
    return now.work_order["H1"] == "WO-NEW" && now.work_order["H2"] == "WO-NEW" && now.work_order["H3"] == "WO-NEW" &&
           nothing_waits(dir);
  }, 120);
  stop(pid);
  ASSERT_TRUE(applied) << d.read("messages.out");
  for (const char* o : {"H1", "H2", "H3"})
    EXPECT_EQ(orders_now(dir).items[o], std::vector<std::string>{std::string(o) + "-1 2 150"}) << o;
}

struct Arrival {
  const char* name;
  bool sql;      // SQL import on
  bool flowing;  // SQL rows arriving all along
};
void PrintTo(const Arrival& a, std::ostream* os) { *os << a.name; }

class NewerGroupAfterRelease : public ::testing::TestWithParam<Arrival> {};

// A group of H waits on bob's lock; bob goes and a newer file of H comes at once: H ends with
// the newer file's values, whichever of the two the engine gets to first.
TEST_P(NewerGroupAfterRelease, TheOrderEndsWithTheGroupThatCameLast) {
  if (GetParam().sql) fresh_source();
  DataFolder d;
  d.ini(sql_ini(GetParam().sql));
  const std::string dir = d.dir();
  const pid_t pid = d.start();
  std::unique_ptr<SqlFlow> flow;
  if (GetParam().flowing) flow = std::make_unique<SqlFlow>(std::chrono::milliseconds(100));
  apply_first(d, {{"H", {{"H-1", 1, 100}}}}, "WO-0");

  auto bob = std::make_unique<vy::frame::testing::SignedOnElsewhere>(dir + "/", "SHOP9 # bob", 'L');
  ASSERT_TRUE(bob->signed_on());
  lock_as(dir, "SHOP9 # bob", {"H"});
  drop(dir, "XMLImport.XML", xml_of({{"H", {{"H-1", 2, 150}}}}, "WO-1"));
  ASSERT_TRUE(eventually([&] { return xml_run_over(dir) && fs::exists(dir + "/OrdRetry.Del"); }, 120)) << d.read("messages.out");

  bob.reset();
  drop(dir, "XMLImport.XML", xml_of({{"H", {{"H-1", 3, 170}, {"H-3", 1, 40}}}}, "WO-2"));
  const bool settled = eventually([&] { return xml_run_over(dir) && nothing_waits(dir); }, 120);
  flow.reset();
  stop(pid);
  ASSERT_TRUE(settled) << "left:" << in_progress(dir, kJournals) << (fs::exists(dir + "/OrdRetry.Del") ? " OrdRetry.Del" : "")
                       << (fs::exists(dir + "/BndRetry.Del") ? " BndRetry.Del" : "") << "\n" << d.read("messages.out");
  const Orders last = orders_now(dir);
  EXPECT_EQ(last.rows.at("H"), 1);
  EXPECT_EQ(last.work_order.at("H"), "WO-2");
  EXPECT_EQ(last.items.at("H"), (std::vector<std::string>{"H-1 3 170", "H-3 1 40"}));
}

INSTANTIATE_TEST_SUITE_P(Xml, NewerGroupAfterRelease,
                         ::testing::Values(Arrival{"SqlRowsFlowing", true, true}, Arrival{"SqlQuiet", true, false},
                                           Arrival{"NoSql", false, false}),
                         [](const ::testing::TestParamInfo<Arrival>& p) { return std::string(p.param.name); });

// ---- order elements the reader cannot use ----

std::vector<std::string> messages_logged(const std::string& dir) {
  return reading([&] {
    std::vector<std::string> out;
    vy::table::Session s;
    vy::table::WorkArea& log = s.use(dir + "/mesglog.dbf", {.readOnly = true});
    for (log.goTop(); !log.eof(); log.skip()) out.push_back(trim(log.field("message").asText()));
    return out;
  });
}

std::vector<std::string> kept_in_error_folder(const std::string& dir) {
  std::vector<std::string> out;
  if (fs::exists(dir + "/ImportErrors"))
    for (const auto& f : fs::directory_iterator(dir + "/ImportErrors")) out.push_back(f.path().filename().string());
  return out;
}

struct Unreadable {
  const char* name;
  std::string orders;                 // the CTL_ORDERS section's lines
  std::vector<std::string> told;      // what Error.txt and the message list name of each bad element
  std::vector<std::string> applied;   // the orders that stand afterwards
};
void PrintTo(const Unreadable& u, std::ostream* os) { *os << u.name; }

std::string order_lines(const std::string& start, const std::string& item) {
  return start + "\r\n<Work_Order>W</Work_Order>\r\n<Bundles>\r\n"
                 "<Bundle Material_Code=\"M1\" Product_Code=\"P1\" Bundle_Number=\"1\">\r\n<Items>\r\n" +
         item + "</Item>\r\n</Items>\r\n</Bundle>\r\n</Bundles>\r\n</Order>\r\n";
}
std::string good_item(const std::string& id) {
  return "<Item Item_ID=\"" + id + "\" Item_Action=\"A\" Quantity=\"1\" Length=\"100\">";
}

class UnreadableOrderElements : public ::testing::TestWithParam<Unreadable> {};

TEST_P(UnreadableOrderElements, AreNamedWithTheFileWhichIsKeptWhileTheGoodOrdersAreApplied) {
  DataFolder d;
  d.ini(sql_ini(false));
  const std::string dir = d.dir();
  const pid_t pid = d.start();
  drop(dir, "XMLImport.XML", "<?xml version=\"1.0\"?>\r\n<CTL_ORDERS>\r\n" + GetParam().orders + "</CTL_ORDERS>\r\n");
  const bool over = eventually([&] { return xml_run_over(dir) && nothing_waits(dir) && !kept_in_error_folder(dir).empty(); }, 120);
  const bool applied = eventually([&] {
    Orders now = orders_now(dir);
    return std::all_of(GetParam().applied.begin(), GetParam().applied.end(), [&](const std::string& o) { return now.rows[o] == 1; });
  }, 60);
  stop(pid);
  ASSERT_TRUE(over) << d.read("Error.txt") << d.read("messages.out");
  EXPECT_TRUE(applied);
  const std::string error_txt = d.read("Error.txt");
  const std::string file = dir + "/XMLImport.XML";
  EXPECT_TRUE(std::regex_search(error_txt, std::regex(std::regex_replace(file, std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&") +
                                                      " \\(taken as X[0-9]{7}\\.tmp\\)")))
      << error_txt;
  const std::vector<std::string> logged = messages_logged(dir);
  for (const std::string& told : GetParam().told) {
    EXPECT_NE(error_txt.find(told), std::string::npos) << told << "\n" << error_txt;
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [&](const std::string& m) {
      return m.find(told) != std::string::npos && m.find("XMLImport.XML") != std::string::npos;
    })) << told;
  }
  const std::vector<std::string> kept = kept_in_error_folder(dir);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].starts_with("XMLImport.XML.")) << kept[0];
  EXPECT_EQ(slurp(dir + "/ImportErrors/" + kept[0]).find("<CTL_ORDERS>") != std::string::npos, true);
  const Orders now = orders_now(dir);
  for (const auto& [order, n] : now.rows)
    EXPECT_TRUE(std::find(GetParam().applied.begin(), GetParam().applied.end(), order) != GetParam().applied.end()) << order;
}

INSTANTIATE_TEST_SUITE_P(
    Xml, UnreadableOrderElements,
    ::testing::Values(
        Unreadable{"MisspeltNumberAttribute", order_lines("<Order Job_Number=\"B1\" Job_Action=\"A\">", good_item("B1-1")),
                   {"the Order element <Order Job_Number=\"B1\" Job_Action=\"A\">: it lacks Order_Number, Order_Action"},
                   {}},
        Unreadable{"MissingItemId",
                   order_lines("<Order Order_Number=\"G1\" Order_Action=\"A\">",
                               "<Item Item_Code=\"G1-1\" Item_Action=\"A\" Quantity=\"1\" Length=\"100\">"),
                   {"the Item element <Item Item_Code=\"G1-1\" Item_Action=\"A\" Quantity=\"1\" Length=\"100\"></Item>: it lacks "
                    "Item_ID"},
                   {"G1"}},
        Unreadable{"OneBadOrderBesideAGoodOne",
                   order_lines("<Order Order_Number=\"G2\" Order_Action=\"A\">", good_item("G2-1")) +
                       order_lines("<Order Order_Num=\"B2\" Order_Action=\"A\">", good_item("B2-1")),
                   {"the Order element <Order Order_Num=\"B2\" Order_Action=\"A\">: it lacks Order_Number"},
                   {"G2"}}),
    [](const ::testing::TestParamInfo<Unreadable>& p) { return std::string(p.param.name); });

}  // namespace
