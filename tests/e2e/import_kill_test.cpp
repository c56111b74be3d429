// Every import against kill -9: VyComm runs hidden on a data folder made from the dictionary, a
// file of thousands of rows is dropped, VyComm is killed at random moments while it imports and
// started again; once it has finished, every row is applied exactly once, no file is left
// under a temporary name and no part or order is half written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>

#include "frame/folder.h"
#include "frame/editlock.h"
#include "frame/ids.h"
#include "frame/user_fixture.h"
#include "demo_folder.h"
#include "plant_checks.h"
#include "platform/table/session.h"
#include "platform/text/text.h"
#include "sql/odbc.h"
#include "sql/servers.h"
#include "vycomm_fixture.h"

namespace {

using namespace vy::e2e;
using namespace std::chrono;
namespace fs = std::filesystem;
using vy::text::trim;

// Puts a file where a producer would: written under another name, then renamed.
void drop(const std::string& folder, const std::string& name, const std::string& text) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the rename. The rename stays within one folder and puts the finished file in place in one
  // step, so an import that looks for the final name never meets half a file.
  std::ofstream(folder + "/drop.tmp", std::ios::binary) << text;
  fs::rename(folder + "/drop.tmp", folder + "/" + name);
}

// Calls `row` with each live row of a table of the folder.
void each(const std::string& dir, const std::string& table, const std::function<void(vy::table::WorkArea&)>& row) {
  // A table that does not exist gives no rows and no error. The checks built on this therefore
  // compare what they saw with an expected number, or a missing table would pass as a correct one.
  const std::string path = vy::frame::resolve(dir, table + ".dbf");
  if (!fs::exists(path)) return;
  vy::table::Session s;
  vy::table::WorkArea& a = s.use(path, {.readOnly = true});
  // Rows marked deleted stay in a dbf file until it is packed, so they are passed over here. The
  // header number that count() reads still includes them.
  for (a.goTop(); !a.eof(); a.skip())
    if (!a.isDeleted()) row(a);
}
// The records a table's header counts, deleted ones included: read cheaply, so that a kill
// follows the count it waits for closely (the checks at the end count live rows).
size_t count(const std::string& dir, const std::string& table) {
  // Reads the first eight bytes without opening the table through a session. A file that is
  // missing or still shorter than eight bytes counts as 0, so this can be polled before the import
  // has made the table.
  std::ifstream in(vy::frame::resolve(dir, table + ".dbf"), std::ios::binary);
  unsigned char header[8] = {};
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return 0;
  // Bytes 4 to 7 of a dbf header hold the record count, lowest byte first: D0 07 00 00 is 208 + 7
  // * 256 = 2000. The top byte is widened before its shift, since shifting it as an int could run
  // into the sign bit.
  return header[4] | header[5] << 8 | header[6] << 16 | static_cast<size_t>(header[7]) << 24;
}

// What an import leaves once it is done with its files: none of them under a temporary name
// or still waiting, and no journal.
std::string leftovers(const std::string& dir) {
  // Returns the offending names, each after a space, so an empty string means the import is
  // through and a failure message can print the rest as it stands.
  std::string found;
  for (const std::string& folder : {dir, dir + "/dxf"}) {
    std::error_code ec;
    // The error code form makes a folder that does not exist an empty listing instead of an
    // exception. Most trials have no drawings and so need no dxf folder.
    for (const auto& f : fs::directory_iterator(folder, ec)) {
      const std::string name = f.path().filename().string(), upper = vy::text::upper(name);
      if (upper == "ERROR.DEL") continue;  // the order import's refused rows, written at its end
      // Compared in upper case, because the trials drop names such as OrderIn.Del and D1001.dxf.
      // The input suffixes are listed beside the temporary ones, so a file not yet taken counts as
      // unfinished too. A trial that drops a file with another suffix needs it added here, or the
      // last wait could end before that file is read.
      if (upper.ends_with(".TMP") || upper.ends_with(".LST") || upper.ends_with(".DEL") || upper.ends_with(".XML") ||
          upper.ends_with(".DXF") || upper.ends_with(".DXB") || upper.ends_with(".SQLKEYS") || upper.ends_with(".SQLRUN") ||
          upper == "IMPORTERRORS")
        found += " " + name;
    }
  }
  return found;
}

// One import to be killed. The trials fill this by position, so a new field belongs at the end
// with a default. The common tail "0, {}, {}, false, true" reads: no rows held, no holder, no
// further engine entries, kills not tied to the take, rows from SQL.
struct Trial {
  const char* name;
  std::string ini;                                   // sections of vywin.ini beside the engine's
  // Called once, after vywin.ini is written and before the first start. The SQL trials ignore the
  // folder and fill the data source instead.
  std::function<void(const std::string& dir)> drop;  // the seed rows and the import file
  // How far the import has come, polled every 2 ms while the program writes. It must be cheap,
  // cope with tables that are not there yet, and count in the same unit as `expected`.
  std::function<size_t(const std::string& dir)> progress;
  // The value of `progress` when all is applied, which need not be the number of orders: 1500
  // orders of two items give 3000.
  size_t expected;
  // What is wrong with the tables afterwards ("" when every row is there once).
  std::function<std::string(const std::string& dir)> check;
  // Rows another user's edit locks hold back while the kills come (they wait in the retry
  // file), and the holder, released before the last start.
  size_t held = 0;
  // The pointer to void hides the holder's type but still runs its real destructor, so the test
  // can release any kind of holder with a plain reset.
  std::function<std::shared_ptr<void>(const std::string& dir)> hold = {};
  // Placed inside the engine's section just before the next section header, so each entry has to
  // bring its own line end.
  std::string vy_comm = {};  // entries of [Vy_Comm] beside the engine's
  // Every kill comes as soon as the import has taken its file, or a few milliseconds later:
  // while the file is read, before its first rows.
  bool at_take = false;
  bool sql = false;  // the rows come from the SQL source, which must see them all taken
};
// GoogleTest finds this by argument lookup when it prints a parameter. Without it a failure would
// show the raw bytes of the struct.
void PrintTo(const Trial& t, std::ostream* os) { *os << t.name; }

// Each row of `table` keyed by `key`, once.
std::string once(const std::string& dir, const std::string& table, const std::function<std::string(vy::table::WorkArea&)>& key,
                 size_t expected) {
  // Counts the live rows for each key, then reports two kinds of error apart: a key met more than
  // once, as in " C7 x2", and a wrong number of different keys, as in " coils: 1999 of 2000". A
  // row applied twice therefore cannot make up for one that was lost.
  std::map<std::string, int> seen;
  each(dir, table, [&](vy::table::WorkArea& a) { ++seen[key(a)]; });
  std::string out;
  for (const auto& [k, n] : seen)
    if (n != 1) out += " " + k + " x" + std::to_string(n);
  if (seen.size() != expected) out += " " + table + ": " + std::to_string(seen.size()) + " of " + std::to_string(expected);
  return out;
}
// Character fields are padded with blanks to their width, so they are trimmed before they serve as
// keys or are compared with literals.
std::string field(vy::table::WorkArea& a, const char* name) { return trim(a.field(name).asText()); }
// std::to_string writes a double with six decimals, so the id 7 becomes "7.000000". That is good
// enough for a key, since equal ids give equal text, but it must not be compared with "7".
std::string number(vy::table::WorkArea& a, const char* name) { return std::to_string(a.field(name).asNumber()); }

// Returns and the production output on: each order an import creates gets an "I" row in the
// general history.
const std::string kReturns = "ReturnOrders=TRUE\r\nOutPutProd=TRUE\r\n";

// Each order of the schedule with one "I" row in the general history.
std::string notice_check(const std::string& dir) {
  // Gathers the "I" rows from the general history tables first and then walks the schedule, so an
  // order without a notice is found as well as one with two. It needs kReturns in the trial's ini,
  // as the notices depend on those settings.
  std::map<std::string, int> rows;
  for (const auto& f : fs::directory_iterator(dir + "/HISTORY"))
    if (f.path().filename().string().starts_with("GEN"))
      each(dir + "/HISTORY", f.path().stem().string(), [&](auto& a) {
        if (field(a, "reason") == "I") ++rows[field(a, "order")];
      });
  std::string out;
  each(dir, "schedule", [&](auto& a) {
    if (const int n = rows[field(a, "order")]; n != 1) out += " " + field(a, "order") + " I x" + std::to_string(n);
  });
  return out;
}

// Sizes chosen per import so that there are many rows among which a kill can fall. kBundles is the
// number of bundles expected of an order; its rows are numbered from 0 to 5, so an order sends six
// rows and 400 orders end with 2000 bundles.
constexpr int kCoils = 2000, kCustomers = 3000, kMaterials = 3000, kPcodes = 2000, kParts = 800, kBundleOrders = 400,
              kBundles = 5, kOrders = 1500, kXmlCoils = 1500, kDrawings = 120, kXmlMixed = 600;

// The coil and its movement are separate records in separate tables, so a kill can fall between
// the two writes. Both are checked: each coil once in the table, and one movement for it. The
// trial must carry kTrackCoils for the movements.
std::string coil_check(const std::string& dir, int coils) {
  std::string out = once(dir, "coils", [](auto& a) { return field(a, "invcoil"); }, static_cast<size_t>(coils));
  // One movement a coil added, in the general history.
  std::map<std::string, int> moves;
  for (const auto& f : fs::directory_iterator(dir + "/HISTORY"))
    if (f.path().filename().string().starts_with("GEN"))
      each(dir + "/HISTORY", f.path().stem().string(), [&](auto& a) {
        if (field(a, "order") == "Coil Import") ++moves[field(a, "invcoil")];
      });
  for (const auto& [coil, n] : moves)
    if (n != 1) out += " movement " + coil + " x" + std::to_string(n);
  // The loop above sees only coils that have a movement. Comparing the number of different coils
  // finds those that have none.
  if (moves.size() != static_cast<size_t>(coils)) out += " movements: " + std::to_string(moves.size());
  return out;
}

// The parts, each with its four punches and the fingerprint they give.
std::string part_check(const std::string& dir, size_t parts, const std::string& hash) {
  // Punches are gathered per part before the parts are walked, so a part whose punches were lost
  // meets an empty set and is reported. All parts of a trial come from the same rows or the same
  // drawing, which is why one fingerprint serves for all of them.
  std::string out = once(dir, "parts", [](auto& a) { return field(a, "part_num"); }, parts);
  std::map<std::string, std::set<double>> punches;
  std::set<double> ids;
  each(dir, "punches", [&](auto& a) {
    punches[field(a, "part_num")].insert(a.field("sequence").asNumber());
    // Punch ids must be unique over the whole table, not just within a part. Inserting an id that
    // is already there returns false, which shows a number given out twice, for instance after a
    // restart.
    if (!ids.insert(a.field("punchid").asNumber()).second) out += " punch id twice";
  });
  each(dir, "parts", [&](auto& a) {
    // Compared without trimming, unlike field(): the fingerprint has a fixed layout with leading
    // blanks, as in "   4 298.500  14.310", and these count.
    if (a.field("hash").asText() != hash) out += " " + field(a, "part_num") + " hash [" + a.field("hash").asText() + "]";
    if (punches[field(a, "part_num")] != std::set<double>{1, 2, 3, 4}) out += " " + field(a, "part_num") + " punches";
  });
  return out;
}

// The old layout's orders: each with its two items, numbered 1 and 2, and their footage.
std::string order_check(const std::string& dir, size_t orders = kOrders) {
  // Items are tied to their order by `ordid`. Both the set of sequence numbers and the number of
  // rows are kept, because a set hides repeats: rows numbered 1, 2, 2 still give {1, 2}, and only
  // the row count of 3 shows the extra one.
  std::string out = once(dir, "schedule", [](auto& a) { return field(a, "order"); }, orders);
  std::map<double, std::set<double>> items;
  std::map<double, int> rows;
  each(dir, "items", [&](auto& a) {
    items[a.field("ordid").asNumber()].insert(a.field("sequence").asNumber());
    ++rows[a.field("ordid").asNumber()];
  });
  each(dir, "schedule", [&](auto& a) {
    const double id = a.field("ordid").asNumber();
    // An order with id 0 was never given its number, so no items can be matched to it and it fails
    // at once.
    if (id == 0 || rows[id] != 2 || items[id] != std::set<double>{1, 2}) out += " " + field(a, "order") + " items";
    // The two items are one piece each of 120 and 240, and (120 + 240) / 12 = 30. If the 240 row
    // were added twice the footage would be 50, even with the right number of items. The tolerance
    // absorbs the rounding of stored decimals.
    if (std::fabs(a.field("footage").asNumber() - 30) > 0.001) out += " " + field(a, "order") + " footage " + number(a, "footage");
  });
  return out;
}

// Two rows an order, 3000 in all, with the two rows of an order next to each other so that a kill
// can come between them. The lengths 120 and 240 are what order_check expects as a footage of 30,
// so the two must change together.
std::string order_file() {
  std::string text;
  for (int n = 1; n <= kOrders; ++n)
    for (const char* length : {"120", "240"})
      text += "\"K" + std::to_string(n) + "\",\"M1\",\"P1\",1,1," + length + ",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",0\r\n";
  return text;
}

// Orders of the layout with action letters: each with items <order>-1 and <order>-2, once.
std::string item_check(const std::string& dir, const std::string& prefix, int orders) {
  // Three passes: each order once, each pair of order and item once with two items an order, and
  // last the names. The counts alone would accept item N1-1 filed under order N2, and the last
  // pass rejects it.
  std::string out = once(dir, "schedule", [](auto& a) { return field(a, "order"); }, static_cast<size_t>(orders));
  // Maps the numeric id back to the order's name. An item whose order is missing gets an empty
  // name from the lookup and shows up as " item N1-1 of []".
  std::map<double, std::string> order_of;
  each(dir, "schedule", [&](auto& a) { order_of[a.field("ordid").asNumber()] = field(a, "order"); });
  out += once(dir, "items", [&](auto& a) { return order_of[a.field("ordid").asNumber()] + "/" + field(a, "item_id"); },
              2 * static_cast<size_t>(orders));
  each(dir, "items", [&](auto& a) {
    const std::string order = order_of[a.field("ordid").asNumber()], id = field(a, "item_id");
    if (!id.starts_with(prefix) || (id != order + "-1" && id != order + "-2")) out += " item " + id + " of [" + order + "]";
  });
  return out;
}

// The rows of the layout with action letters of order n, each of which also deletes an item it
// does not have: that row is refused into Error.del.
const char* const kItemRows[][2] = {{"-1", "A"}, {"-2", "A"}, {"-9", "D"}};
// Each refused row in Error.del once.
std::string error_del_check(const std::string& dir) {
  // Cuts each line at its first comma and keeps the quotes, so the keys look like "N12-9" with the
  // quotation marks included. A missing Error.del reads as empty text, and each expected row is
  // then reported with x0.
  std::map<std::string, int> seen;
  std::istringstream in(slurp(dir + "/Error.del"));
  for (std::string line; std::getline(in, line);) ++seen[line.substr(0, line.find(','))];
  std::string out;
  for (int n = 1; n <= kOrders; ++n)
    if (const int times = seen["\"N" + std::to_string(n) + "-9\""]; times != 1)
      out += " Error.del N" + std::to_string(n) + "-9 x" + std::to_string(times);
  // The loop above has made an entry for each expected key, present or not, so the size can differ
  // from kOrders only when the file holds rows other than the expected ones.
  if (seen.size() != kOrders) out += " Error.del: " + std::to_string(seen.size()) + " rows";
  return out;
}

// An XML file of customers, orders with two items each, and coils, applied stage by stage.
std::string mixed_xml() {
  // The three kinds use their own prefixes, XC, XO and X, so a check can tell which stage a wrong
  // row came from. Items are named <order>-1 and <order>-2 because item_check is used on the
  // result.
  std::string text = "<?xml version=\"1.0\"?>\r\n<CUSTOMERS>\r\n";
  for (int n = 1; n <= kXmlMixed; ++n)
    text += "<CUSTOMER CUSTOMER_ACTION=\"A\" CUSTOMER_CODE=\"XC" + std::to_string(n) + "\" CUSTOMER_NAME=\"Customer\">\r\n"
            "</CUSTOMER>\r\n";
  text += "</CUSTOMERS>\r\n<CTL_ORDERS>\r\n";
  for (int n = 1; n <= kXmlMixed; ++n) {
    const std::string order = "XO" + std::to_string(n);
    text += "<Order Order_Number=\"" + order + "\" Order_Action=\"A\">\r\n<Bundles>\r\n"
            "<Bundle Material_Code=\"M1\" Product_Code=\"P1\" Bundle_Number=\"1\">\r\n<Items>\r\n";
    for (const char* item : {"-1", "-2"})
      text += "<Item Item_ID=\"" + order + item + "\" Item_Action=\"A\" Quantity=\"1\" Length=\"120\"></Item>\r\n";
    text += "</Items>\r\n</Bundle>\r\n</Bundles>\r\n</Order>\r\n";
  }
  text += "</CTL_ORDERS>\r\n<COILS>\r\n";
  for (int n = 1; n <= kXmlMixed; ++n)
    text += "<COIL coil_action=\"A\" coil_number=\"X" + std::to_string(n) +
            "\" material_code=\"M1\" status=\"I\">\r\n<start_length>2000</start_length>\r\n</COIL>\r\n";
  return text + "</COILS>\r\n";
}

// An XML file of orders of `items` items each, long enough that its reading takes a while.
constexpr int kXmlLongOrders = 2000, kXmlLongItems = 10;
std::string long_xml() {
  std::string text = "<?xml version=\"1.0\"?>\r\n<CTL_ORDERS>\r\n";
  for (int n = 1; n <= kXmlLongOrders; ++n) {
    const std::string order = "XL" + std::to_string(n);
    text += "<Order Order_Number=\"" + order + "\" Order_Action=\"A\">\r\n<Work_Order>W" + std::to_string(n) +
            "</Work_Order>\r\n<Bundles>\r\n<Bundle Material_Code=\"M1\" Product_Code=\"P1\" Bundle_Number=\"1\">\r\n<Items>\r\n";
    // Ten items an order, XL1-1 to XL1-10 for the first, with lengths from 101 to 110. With 2000
    // orders that makes 20000 items in a single file.
    for (int i = 1; i <= kXmlLongItems; ++i)
      text += "<Item Item_ID=\"" + order + "-" + std::to_string(i) + "\" Item_Action=\"A\" Quantity=\"1\" Length=\"" +
              std::to_string(100 + i) + "\"></Item>\r\n";
    text += "</Items>\r\n</Bundle>\r\n</Bundles>\r\n</Order>\r\n";
  }
  return text + "</CTL_ORDERS>\r\n";
}

// A file under the temporary name of the XML import's take ("X", seven digits, ".tmp").
bool xml_taken(const std::string& dir) {
  std::error_code ec;
  for (const auto& f : fs::directory_iterator(dir, ec)) {
    const std::string name = f.path().filename().string();
    // One letter, seven digits and four characters of suffix make 12, as in X0001234.tmp. The
    // length is tested first, so the index and the range of digits after it stay inside the name.
    if (name.size() == 12 && name[0] == 'X' && name.ends_with(".tmp") &&
        std::all_of(name.begin() + 1, name.begin() + 8, [](char c) { return c >= '0' && c <= '9'; }))
      return true;
  }
  return false;
}

// The section here is [VyComm], without the underscore, and is a different one from the engine's
// [Vy_Comm] that the test writes itself.
const std::string kTrackCoils = "[VyComm]\r\nTrack Coils=T\r\n";

// The SQL import from the SQLite data source, its source table `key` (ImportOrderin, ...).
std::string sql_import(const std::string& key, const std::string& more = "") {
  // `more` is set inside [VyCommon], ahead of the next header, so it is the place for settings
  // such as OverWrite. The last line names the source table for one import: "ImportOrderin=src"
  // makes the order import read `src`.
  return "[VyCommon]\r\nImportSQLServer=T\r\n" + more + "[SQL Setup]\r\nImportSystemDSN=" +
         vy::test_support::SqlServers::kSqlite + "\r\n" + key + "=src\r\n";
}
// std::get throws when connect returns something other than a connection, so a data source that
// cannot be reached ends the test there and not later with misleading counts.
vy::sql::Connection source() {
  return std::get<vy::sql::Connection>(vy::sql::Connection::connect(vy::test_support::SqlServers::kSqlite, "", ""));
}
// A fresh data source with the table `src` (its columns, then the status column) and its rows:
// each of `rows` gives the values of one row for every number i from 1 to n.
void sql_rows(const std::string& columns, int n, const std::vector<std::string>& rows) {
  // The source is shared by the SQL trials, so it is made anew each time. Otherwise rows and marks
  // of an earlier trial would be pulled or counted with this one's.
  vy::test_support::SqlServers::get().fresh_sqlite();
  vy::sql::Connection c = source();
  // The recursive query yields i = 1 to n, and each entry of `rows` is selected once for each i.
  // With n = 1500 and two entries that is 3000 source rows, written by one statement.
  std::string insert = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(n) +
                       ") INSERT INTO src SELECT * FROM (";
  // Adds 'N' as the last value of each row, for the status column. The insert goes by position, so
  // the values in `rows` must follow the order of `columns`.
  for (size_t r = 0; r < rows.size(); ++r) insert += (r ? " UNION ALL SELECT " : "SELECT ") + rows[r] + ", 'N' FROM n";
  // The table has to exist before the insert runs, so the order of this list matters. ASSERT_TRUE
  // returns on failure, which is why the function is void.
  for (const std::string& statement : {"CREATE TABLE src (" + columns + ", sqlstatus VARCHAR(1))", insert + ")"}) {
    auto done = c.run(statement);
    ASSERT_TRUE(std::holds_alternative<long>(done)) << statement;
  }
}
// Every source row is marked taken.
std::string sql_taken() {
  // Counts the rows whose status is not 'C', so both untouched rows and rows claimed but
  // unfinished are reported. The empty result serves as the condition to wait for as well as a
  // part of the final check.
  vy::sql::Connection c = source();
  auto open = c.execute("SELECT COUNT(*) FROM src WHERE sqlstatus <> 'C'");
  if (!std::holds_alternative<vy::sql::Rows>(open)) return " the source cannot be read";
  // A count that comes back without a value turns into "?" and is reported, so it cannot be
  // mistaken for the "0" that means done.
  const std::string left = std::get<vy::sql::Rows>(open).rows.at(0).at(0).value_or("?");
  return left == "0" ? "" : " " + left + " source rows not taken";
}

// The list is built when the tests are registered, before one of them runs. Files, tables and
// connections are therefore touched only inside the lambdas, which run within the test itself.
std::vector<Trial> trials() {
  std::vector<Trial> t;
  t.push_back({"Coils", kTrackCoils, [](const std::string& dir) {
                 std::string text;
                 for (int n = 1; n <= kCoils; ++n)
                   text += "\"A\",\"C" + std::to_string(n) + "\",\"M1\",\"A\",\"coil\",\"03/02/2026\",\"\",\"2500\",\"0\",\"0\",\"0\",\"0\",\"\",\"\"\r\n";
                 drop(dir, "CoilIn.del", text);
               },
               [](const std::string& dir) { return count(dir, "coils"); }, kCoils,
               [](const std::string& dir) { return coil_check(dir, kCoils); }});
  t.push_back({"Customers", "", [](const std::string& dir) {
                 std::string text;
                 for (int n = 1; n <= kCustomers; ++n) text += "\"A\",\"CU" + std::to_string(n) + "\",\"Customer\"\r\n";
                 drop(dir, "CustIn.del", text);
               },
               [](const std::string& dir) { return count(dir, "custinfo"); }, kCustomers,
               [](const std::string& dir) { return once(dir, "custinfo", [](auto& a) { return field(a, "custcode"); }, kCustomers); }});
  t.push_back({"Materials", "", [](const std::string& dir) {
                 std::string text;
                 for (int n = 1; n <= kMaterials; ++n) text += "\"A\",\"MA" + std::to_string(n) + "\",26,0,41.5\r\n";
                 drop(dir, "MaterialIn.del", text);
               },
               [](const std::string& dir) { return count(dir, "material"); }, kMaterials,
               [](const std::string& dir) { return once(dir, "material", [](auto& a) { return field(a, "material"); }, kMaterials); }});
  // Each code ends up in two tables: `machine` with the code and `pcdelnth` with a row that refers
  // to it by `machid`. Progress follows `pcdelnth`, while the check covers both tables.
  t.push_back({"ProductCodes", "", [](const std::string& dir) {
                 std::string text;
                 for (int n = 1; n <= kPcodes; ++n) text += "\"A\",1,\"PC" + std::to_string(n) + "\",\"code\",36\r\n";
                 drop(dir, "PcodeIn.del", text);
               },
               [](const std::string& dir) { return count(dir, "pcdelnth"); }, kPcodes,
               [](const std::string& dir) {
                 // The code and its `machid` must each be unique in `machine`, then each `machid`
                 // must have one row in `pcdelnth` with an id of its own. A kill between the two
                 // tables, or an id given out again after a restart, shows in one of the four.
                 std::string out = once(dir, "machine", [](auto& a) { return field(a, "pcode"); }, kPcodes);
                 out += once(dir, "machine", [](auto& a) { return number(a, "machid"); }, kPcodes);
                 out += once(dir, "pcdelnth", [](auto& a) { return number(a, "machid"); }, kPcodes);
                 out += once(dir, "pcdelnth", [](auto& a) { return number(a, "pcdeid"); }, kPcodes);
                 return out;
               }});
  // 400 orders with rows 0 to 5 make 2400 lines, of which 400 * 5 = 2000 are expected as bundles.
  // The row numbered 0 adds none to the count.
  t.push_back({"Bundles", "", [](const std::string& dir) {
                 std::string text;
                 for (int n = 1; n <= kBundleOrders; ++n)
                   for (int b = 0; b <= kBundles; ++b)
                     text += "\"B" + std::to_string(n) + "\",\"\",\"M1\",\"P1\"," + std::to_string(b) + ",\"\",\"\",\"bundle\"\r\n";
                 drop(dir, "BundleIn.del", text);
               },
               [](const std::string& dir) { return count(dir, "bundles"); }, kBundleOrders * kBundles,
               [](const std::string& dir) {
                 // Checks names and ids separately: two orders sharing one `ordid` would pass by
                 // name, and a bundle written twice under a new `bndid` is found by its order and
                 // bundle number, a key such as "7.000000/3.000000".
                 std::string out = once(dir, "schedule", [](auto& a) { return field(a, "order"); }, kBundleOrders);
                 out += once(dir, "schedule", [](auto& a) { return number(a, "ordid"); }, kBundleOrders);
                 out += once(dir, "bundles", [](auto& a) { return number(a, "ordid") + "/" + number(a, "bundle"); },
                             kBundleOrders * kBundles);
                 out += once(dir, "bundles", [](auto& a) { return number(a, "bndid"); }, kBundleOrders * kBundles);
                 return out + notice_check(dir);
               },
               0, {}, kReturns});
  // Each part has the same four operations, so a single fingerprint is computed for the check.
  // Progress counts parts and not their punches, so the check has to look for the punches itself.
  t.push_back({"Parts", "", [](const std::string& dir) {
                 std::string text;
                 for (int n = 1; n <= kParts; ++n)
                   for (int op = 1; op <= 4; ++op)
                     text += "\"P" + std::to_string(n) + "\",100,\"R\"," + std::to_string(op) + ",0," + std::to_string(op) +
                             ",F,\"\",0,0\r\n";
                 drop(dir, "PartIn.Del", text);
               },
               [](const std::string& dir) { return count(dir, "parts"); }, kParts,
               [](const std::string& dir) { return part_check(dir, kParts, vy::frame::hash(4, 10, 0, 10, 4, 0)); }});
  // The same file and the same check under both settings: whichever way the import treats orders
  // that are already there, a restart has to end with the same tables.
  for (const char* overwrite : {"F", "T"})
    t.push_back({overwrite[0] == 'F' ? "OrdersReplacing" : "OrdersAppending",
                 std::string("[VyCommon]\r\nOverWrite=") + overwrite + "\r\n",
                 [](const std::string& dir) { drop(dir, "OrderIn.Del", order_file()); },
                 [](const std::string& dir) { return count(dir, "items"); }, 2 * kOrders,
                 [](const std::string& dir) { return order_check(dir); }});
  // Three orders held by a user signed on elsewhere: their rows wait in the retry file, through
  // the kills, and are applied once after the user is gone. (Each refusal waits 3 s for the
  // user's row: a few held orders keep the trial short.)
  t.push_back({"OrdersAppendingSomeHeld", "[VyCommon]\r\nOverWrite=T\r\n",
               [](const std::string& dir) { drop(dir, "OrderIn.Del", order_file()); },
               [](const std::string& dir) { return count(dir, "items"); }, 2 * kOrders,
               [](const std::string& dir) { return order_check(dir); }, 2 * 3,
               [](const std::string& dir) -> std::shared_ptr<void> {
                 // The user signs on first and then locks the orders through a station of the same
                 // name. The returned object keeps the user signed on until the test lets go of
                 // it, so it has to outlive the kills.
                 auto bob = std::make_shared<vy::frame::testing::SignedOnElsewhere>(dir + "/", "SHOP9 # bob", 'L');
                 EXPECT_TRUE(bob->signed_on());
                 vy::frame::testing::Station station(dir + "/", "SHOP9 # bob");
                 // Steps of 500 lock K500, K1000 and K1500. With two items each that is the 2 * 3
                 // = 6 rows given as held, so the kills work towards 2994 of 3000. Step and held
                 // count must agree.
                 for (int n = kOrders / 3; n <= kOrders; n += kOrders / 3)
                   EXPECT_TRUE(vy::frame::editon(station.p, station.session, "ORDER", "K" + std::to_string(n), "M1", "P1"));
                 return bob;
               }});
  t.push_back({"OrdersWithItemIds", "", [](const std::string& dir) {
                 std::string text;
                 for (int n = 1; n <= kOrders; ++n)
                   for (const char* item : {"-1", "-2"})
                     text += "\"N" + std::to_string(n) + "\",\"M1\",\"P1\",1,1,120,\"\",\"\",\"\",\"\",\"\",\"N" +
                             std::to_string(n) + item + "\",\"A\"\r\n";
                 drop(dir, "OrderIn.Del", text);
               },
               [](const std::string& dir) { return count(dir, "items"); }, 2 * kOrders,
               [](const std::string& dir) { return item_check(dir, "N", kOrders) + notice_check(dir); }, 0, {}, kReturns});
  // The same rows through the SQL pull: a batch cut short is finished, never pulled again.
  t.push_back({"SqlOrdersAppending", sql_import("ImportOrderin", "OverWrite=T\r\n"),
               [](const std::string&) {
                 // Item id and action are left empty and the lengths are 120 and 240, which gives
                 // the same orders as order_file(), so order_check can judge both ways in. The
                 // last value numbers the two rows of an order.
                 sql_rows("order_ VARCHAR(20), material VARCHAR(20), pcode VARCHAR(20), bundle INTEGER, qty INTEGER, "
                          "length NUMERIC(9,3), option_ VARCHAR(1), item_id VARCHAR(22), action_ VARCHAR(1), sqlseqnce INTEGER",
                          kOrders, {"'K' || i, 'M1', 'P1', 1, 1, 120, '', '', '', 1", "'K' || i, 'M1', 'P1', 1, 1, 240, '', '', '', 2"});
               },
               [](const std::string& dir) { return count(dir, "items"); }, 2 * kOrders,
               [](const std::string& dir) { return order_check(dir) + sql_taken(); }, 0, {}, {}, false, true});
  t.push_back({"SqlOrdersWithItemIds", sql_import("ImportOrderin"),
               [](const std::string&) {
                 // SQLite joins text with ||, so 'N' || i || '-1' is N7-1 for i = 7, the name that
                 // item_check expects.
                 sql_rows("order_ VARCHAR(20), material VARCHAR(20), pcode VARCHAR(20), bundle INTEGER, qty INTEGER, "
                          "length NUMERIC(9,3), option_ VARCHAR(1), item_id VARCHAR(22), action_ VARCHAR(1), sqlseqnce INTEGER",
                          kOrders, {"'N' || i, 'M1', 'P1', 1, 1, 120, '', 'N' || i || '-1', 'A', 1",
                                    "'N' || i, 'M1', 'P1', 1, 1, 120, '', 'N' || i || '-2', 'A', 2"});
               },
               [](const std::string& dir) { return count(dir, "items"); }, 2 * kOrders,
               [](const std::string& dir) { return item_check(dir, "N", kOrders) + sql_taken(); }, 0, {}, {}, false, true});
  t.push_back({"SqlCustomers", sql_import("ImportCustin"),
               [](const std::string&) { sql_rows("action_ VARCHAR(1), custcode VARCHAR(11), name VARCHAR(30)", kCustomers, {"'A', 'CU' || i, 'Customer'"}); },
               [](const std::string& dir) { return count(dir, "custinfo"); }, kCustomers,
               [](const std::string& dir) {
                 return once(dir, "custinfo", [](auto& a) { return field(a, "custcode"); }, kCustomers) + sql_taken();
               }, 0, {}, {}, false, true});
  t.push_back({"SqlMaterials", sql_import("ImportMaterialin"),
               [](const std::string&) {
                 sql_rows("action_ VARCHAR(1), material VARCHAR(20), gauge INTEGER, thickness NUMERIC(6,4), width NUMERIC(8,3)",
                          kMaterials, {"'A', 'MA' || i, 26, 0, 41.5"});
               },
               [](const std::string& dir) { return count(dir, "material"); }, kMaterials,
               [](const std::string& dir) {
                 return once(dir, "material", [](auto& a) { return field(a, "material"); }, kMaterials) + sql_taken();
               }, 0, {}, {}, false, true});
  t.push_back({"SqlProductCodes", sql_import("ImportPcodein"),
               [](const std::string&) {
                 sql_rows("action_ VARCHAR(1), machine INTEGER, pcode VARCHAR(20), desc_ VARCHAR(30), finwidth NUMERIC(8,3)",
                          kPcodes, {"'A', 1, 'PC' || i, 'code', 36"});
               },
               [](const std::string& dir) { return count(dir, "pcdelnth"); }, kPcodes,
               [](const std::string& dir) {
                 return once(dir, "machine", [](auto& a) { return field(a, "pcode"); }, kPcodes) +
                        once(dir, "pcdelnth", [](auto& a) { return number(a, "machid"); }, kPcodes) + sql_taken();
               }, 0, {}, {}, false, true});
  t.push_back({"SqlBundles", sql_import("ImportBundlein"),
               [](const std::string&) {
                 // One template for each bundle number from 0 to 5, so the source holds 400 * 6 =
                 // 2400 rows. All of them must be marked taken in the end, the rows numbered 0
                 // included, although 2000 bundles are expected.
                 std::vector<std::string> rows;
                 for (int b = 0; b <= kBundles; ++b) rows.push_back("'B' || i, '', 'M1', 'P1', " + std::to_string(b) + ", 'bundle'");
                 sql_rows("order_ VARCHAR(20), kit VARCHAR(20), material VARCHAR(20), pcode VARCHAR(20), bundle INTEGER, "
                          "bndl_msg VARCHAR(60)",
                          kBundleOrders, rows);
               },
               [](const std::string& dir) { return count(dir, "bundles"); }, kBundleOrders * kBundles,
               [](const std::string& dir) {
                 std::string out = once(dir, "schedule", [](auto& a) { return field(a, "order"); }, kBundleOrders);
                 out += once(dir, "bundles", [](auto& a) { return number(a, "ordid") + "/" + number(a, "bundle"); },
                             kBundleOrders * kBundles);
                 return out + sql_taken();
               }, 0, {}, {}, false, true});
  // Three orders held by a user signed on elsewhere: their bundles stay claimed at the source,
  // through the kills, and come again once the user is gone.
  t.push_back({"SqlBundlesSomeHeld", sql_import("ImportBundlein"),
               [](const std::string&) {
                 std::vector<std::string> rows;
                 for (int b = 0; b <= kBundles; ++b) rows.push_back("'B' || i, '', 'M1', 'P1', " + std::to_string(b) + ", 'bundle'");
                 sql_rows("order_ VARCHAR(20), kit VARCHAR(20), material VARCHAR(20), pcode VARCHAR(20), bundle INTEGER, "
                          "bndl_msg VARCHAR(60)",
                          kBundleOrders, rows);
               },
               [](const std::string& dir) { return count(dir, "bundles"); }, kBundleOrders * kBundles,
               [](const std::string& dir) {
                 return once(dir, "bundles", [](auto& a) { return number(a, "ordid") + "/" + number(a, "bundle"); },
                             kBundleOrders * kBundles) + sql_taken();
               },
               3 * kBundles,
               [](const std::string& dir) -> std::shared_ptr<void> {
                 auto bob = std::make_shared<vy::frame::testing::SignedOnElsewhere>(dir + "/", "SHOP9 # bob", 'L');
                 EXPECT_TRUE(bob->signed_on());
                 vy::frame::testing::Station station(dir + "/", "SHOP9 # bob");
                 // 400 / 3 is 133 in whole numbers, so the loop locks B133, B266 and B399 and ends
                 // before 532. Three orders of five bundles are the 15 rows given as held.
                 for (int n = kBundleOrders / 3; n <= kBundleOrders; n += kBundleOrders / 3)
                   EXPECT_TRUE(vy::frame::editon(station.p, station.session, "ORDER", "B" + std::to_string(n), "M1", "P1"));
                 return bob;
               },
               {}, false, true});
  t.push_back({"SqlCoils", kTrackCoils + sql_import("ImportCoilin"),
               [](const std::string&) {
                 sql_rows("action_ VARCHAR(1), invcoil VARCHAR(11), material VARCHAR(20), status VARCHAR(1), desc_ VARCHAR(30), "
                          "datein VARCHAR(10), l_start VARCHAR(12)",
                          kCoils, {"'A', 'C' || i, 'M1', 'A', 'coil', '03/02/2026', '2500'"});
               },
               [](const std::string& dir) { return count(dir, "coils"); }, kCoils,
               [](const std::string& dir) { return coil_check(dir, kCoils) + sql_taken(); }, 0, {}, {}, false, true});
  // Three rows an order, 4500 in all, but still two items an order: the "-9" row asks to delete an
  // item that does not exist. The check covers both sides, the items applied once and the refusals
  // listed once, since a restart could repeat either.
  t.push_back({"OrdersWithRefusedRows", "", [](const std::string& dir) {
                 std::string text;
                 for (int n = 1; n <= kOrders; ++n)
                   for (const auto& [item, action] : kItemRows)
                     text += "\"N" + std::to_string(n) + "\",\"M1\",\"P1\",1,1,120,\"\",\"\",\"\",\"\",\"\",\"N" + std::to_string(n) + item +
                             "\",\"" + action + "\"\r\n";
                 drop(dir, "OrderIn.Del", text);
               },
               [](const std::string& dir) { return count(dir, "items"); }, 2 * kOrders,
               [](const std::string& dir) { return item_check(dir, "N", kOrders) + error_del_check(dir); }});
  t.push_back({"SqlOrdersWithRefusedRows", sql_import("ImportOrderin"),
               [](const std::string&) {
                 std::vector<std::string> rows;
                 // The sequence number is taken from the size of the list before the new row goes
                 // in, so the three rows of an order are numbered 1, 2 and 3.
                 for (const auto& [item, action] : kItemRows)
                   rows.push_back("'N' || i, 'M1', 'P1', 1, 1, 120, '', 'N' || i || '" + std::string(item) + "', '" + action +
                                  "', " + std::to_string(rows.size() + 1));
                 sql_rows("order_ VARCHAR(20), material VARCHAR(20), pcode VARCHAR(20), bundle INTEGER, qty INTEGER, "
                          "length NUMERIC(9,3), option_ VARCHAR(1), item_id VARCHAR(22), action_ VARCHAR(1), sqlseqnce INTEGER",
                          kOrders, rows);
               },
               [](const std::string& dir) { return count(dir, "items"); }, 2 * kOrders,
               [](const std::string& dir) { return item_check(dir, "N", kOrders) + error_del_check(dir) + sql_taken(); }, 0, {}, {}, false, true});
  t.push_back({"XmlCoils", kTrackCoils, [](const std::string& dir) {
                 std::string text = "<?xml version=\"1.0\"?>\r\n<COILS>\r\n";
                 for (int n = 1; n <= kXmlCoils; ++n)
                   text += "<COIL coil_action=\"A\" coil_number=\"X" + std::to_string(n) +
                           "\" material_code=\"M1\" status=\"I\">\r\n<start_length>2000</start_length>\r\n</COIL>\r\n";
                 drop(dir, "XMLImport.XML", text + "</COILS>\r\n");
               },
               [](const std::string& dir) { return count(dir, "coils"); }, kXmlCoils,
               [](const std::string& dir) { return coil_check(dir, kXmlCoils); }});
  // Progress adds up three tables: 600 customers, 1200 items and 600 coils make 2400, or 4 * 600.
  // A random target in that sum can therefore fall into any of the three stages.
  t.push_back({"XmlCustomersOrdersCoils", kTrackCoils,
               [](const std::string& dir) { drop(dir, "XMLImport.XML", mixed_xml()); },
               [](const std::string& dir) { return count(dir, "custinfo") + count(dir, "items") + count(dir, "coils"); },
               4 * kXmlMixed,
               [](const std::string& dir) {
                 return once(dir, "custinfo", [](auto& a) { return field(a, "custcode"); }, kXmlMixed) +
                        item_check(dir, "XO", kXmlMixed) + coil_check(dir, kXmlMixed) + notice_check(dir);
               },
               0, {}, kReturns});
  t.push_back({"XmlOrdersKilledWhileRead", "", [](const std::string& dir) { drop(dir, "XMLImport.XML", long_xml()); },
               [](const std::string& dir) { return count(dir, "items"); }, kXmlLongOrders * kXmlLongItems,
               [](const std::string& dir) {
                 // item_check expects two items an order and these have ten, so the check is
                 // written out here: each order once, and 20000 different pairs of order and item.
                 std::string out = once(dir, "schedule", [](auto& a) { return field(a, "order"); }, kXmlLongOrders);
                 std::map<double, std::string> order_of;
                 each(dir, "schedule", [&](auto& a) { order_of[a.field("ordid").asNumber()] = field(a, "order"); });
                 return out + once(dir, "items", [&](auto& a) { return order_of[a.field("ordid").asNumber()] + "/" + field(a, "item_id"); },
                                   kXmlLongOrders * kXmlLongItems);
               },
               0, {}, {}, true});
  t.push_back({"DrawingFolder", "", [](const std::string& dir) {
                 // The type and its tools are written before the program's first start, as the
                 // conversion needs them. The location ends in a slash and names the same dxf
                 // folder that leftovers() looks into.
                 vy::table::Session s;
                 s.use(dir + "/dxftypes.dbf").append({{"type", vy::Value::text("DEMO")}, {"location", vy::Value::text(dir + "/dxf/")},
                                                      {"reference", vy::Value::number(0)}, {"y_ref", vy::Value::number(1)}});
                 vy::table::WorkArea& tools = s.use(dir + "/tool_def.dbf");
                 // Each tool is chosen by a window around a diameter: 0.5 lies between 0.49 and
                 // 0.51 and gets tool 2, and 0.25 gets tool 3.
                 for (auto [rectype, low, high, tool] : {std::tuple{1, 0.49, 0.51, 2}, {1, 0.24, 0.26, 3}})
                   tools.append({{"type", vy::Value::text("DEMO")}, {"rectype", vy::Value::number(rectype)},
                                 {"min_dia", vy::Value::number(low)}, {"max_dia", vy::Value::number(high)},
                                 {"tool", vy::Value::number(tool)}});
                 tools.append({{"type", vy::Value::text("DEMO")}, {"rectype", vy::Value::number(2)}, {"min_y", vy::Value::number(0)},
                               {"max_y", vy::Value::number(13)}, {"tool", vy::Value::number(4)}});
                 // The folder must exist before the first drop. One drawing is copied under the
                 // names D1001 to D1120, so all 120 parts should have the same fingerprint.
                 fs::create_directories(dir + "/dxf");
                 const std::string drawing = slurp(VY_SOURCE_DIR "/tools/demo/drawings/PANEL-1.dxf");
                 for (int n = 1; n <= kDrawings; ++n) drop(dir + "/dxf", "D" + std::to_string(1000 + n) + ".dxf", drawing);
               },
               // The drawings the conversion logged (a drawing converted again after a kill
               // counts once), then the parts imported.
               [](const std::string& dir) {
                 // The cap keeps repeated conversions from standing in for parts. With 123 log
                 // entries after the kills, an uncapped sum would reach the expected 240 at 117
                 // parts; capped at 120 it needs all 120.
                 size_t logged = 0;
                 const std::string log = slurp(dir + "/DXFConvert.txt");
                 for (size_t at = log.find("\rProcessing "); at != std::string::npos; at = log.find("\rProcessing ", at + 1))
                   ++logged;
                 return std::min<size_t>(logged, kDrawings) + count(dir, "parts");
               },
               2 * kDrawings, [](const std::string& dir) { return part_check(dir, kDrawings, "   4 298.500  14.310"); }});
  return t;
}

class ImportKills : public ::testing::TestWithParam<Trial> {};

// Up to three rounds of start and kill, then one start that is left to finish. Nothing is repaired
// between rounds: each start finds the folder exactly as the kill left it, and the tables are
// judged only at the end.
TEST_P(ImportKills, EveryRowIsAppliedOnceThroughRandomKills) {
  const Trial& trial = GetParam();
  DataFolder d;
  // The trial's own entries must come before [Activity Times], or they would land in the wrong
  // section. The whole ini is written before the first start.
  d.ini("[User]\r\nMaster=" + vy::frame::machine_identity() +
        "\r\n[Vy_Comm]\r\nPoll_Interval=1000\r\nPing_Wait=99999\r\n" + trial.vy_comm + "[Activity Times]\r\nImport=1\r\nProcess DXF Files=1\r\n"
        + trial.ini);
  trial.drop(d.dir());
  // The seed is new for each run and is shown with any failure. Using it again repeats the draws,
  // but not the timing of the machine.
  std::random_device seed_source;
  const unsigned seed = seed_source();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  // The locks are taken before the first start, so that the import meets them on its first pass.
  std::shared_ptr<void> holder = trial.hold ? trial.hold(d.dir()) : nullptr;
  const size_t reachable = trial.expected - trial.held;
  constexpr int kKills = 3;
  std::string kills;
  int in_window = 0;  // kills that came after the take and before the first rows
  for (int kill = 0; kill < kKills; ++kill) {
    const size_t before = trial.progress(d.dir());
    // Leaves at least two possible targets for the draw below, whose lower bound must not exceed
    // its upper one. With 2994 reachable and 2991 there, it draws 2992 or 2993; from 2992 on the
    // remaining kills are dropped.
    if (before + 2 >= reachable) break;
    const pid_t pid = d.start();
    if (trial.at_take) {
      // The deadline keeps a program that never takes its file from hanging the test; the kill
      // then comes anyway. A file still under its temporary name from the round before ends this
      // wait at once.
      const auto deadline = steady_clock::now() + seconds(120);
      while (!xml_taken(d.dir()) && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(1));
      const int ms = std::uniform_int_distribution<int>(0, 150)(random);
      std::this_thread::sleep_for(milliseconds(ms));
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      const size_t after = trial.progress(d.dir());
      // Counts a kill only when no row was added and the file is still under its temporary name.
      // Either one alone would also fit a kill before the take, or one after rows had gone in.
      in_window += after == before && xml_taken(d.dir());
      kills += " take+" + std::to_string(ms) + "ms:" + std::to_string(after);
      continue;
    }
    // A moment at random: mostly while the rows go in (once a number of rows drawn at random
    // is there, and a few milliseconds drawn at random after that), sometimes a moment drawn
    // from the first two seconds (the start, the files being taken and read).
    if (std::uniform_int_distribution<int>(0, 3)(random) == 0) {
      // One round in four comes here on average. It does not look at the row count, so the kill
      // may hit the start-up or the reading of the file, before there is a row to count.
      const int ms = std::uniform_int_distribution<int>(0, 2000)(random);
      std::this_thread::sleep_for(milliseconds(ms));
      kills += " " + std::to_string(ms) + "ms:";
    } else {
      // Stays below what can be reached without the held rows. A target among those would never be
      // met, and the wait would run to its deadline with the import idle.
      const size_t target = std::uniform_int_distribution<size_t>(before + 1, reachable - 1)(random);
      const auto deadline = steady_clock::now() + seconds(120);
      while (trial.progress(d.dir()) < target && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(2));
      // The count rises at one fixed point in the writing of a row. The extra delay spreads the
      // kills over the other steps, such as writing items, history or the journal.
      std::this_thread::sleep_for(milliseconds(std::uniform_int_distribution<int>(0, 30)(random)));
      kills += " ";
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Read after waitpid, when the process is gone and the count can no longer move.
    kills += std::to_string(trial.progress(d.dir()));
  }
  std::cout << trial.name << ": killed with" << kills << " of " << trial.expected << " applied\n";
  if (trial.at_take) {
    // Without this the trial could pass with all its kills too early or too late, and so prove
    // nothing about the reading of the file.
    EXPECT_GT(in_window, 0) << "no kill came between the take and the first rows:" << kills;
  }
  // Releases the locks before the last start. The held rows can then be applied, and only with
  // them can the count reach `expected`. For trials without a holder this does nothing.
  holder.reset();
  const pid_t pid = d.start();
  // The count alone is not enough, as it includes deleted records and can be full while the last
  // file or journal is still being worked off. An SQL trial also waits for the marks at the
  // source.
  const bool done = eventually([&] {
    return trial.progress(d.dir()) >= trial.expected && leftovers(d.dir()).empty() && (!trial.sql || sql_taken().empty());
  }, 240);
  // The program is stopped before the tables are judged, so the checks do not read while it
  // writes.
  stop(pid);
  ASSERT_TRUE(done) << trial.progress(d.dir()) << " of " << trial.expected << ", left:" << leftovers(d.dir()) << "\n"
                    << d.read("messages.out");
  // Compared with an empty string and not reduced to a yes or no, so that a failure lists each
  // wrong row.
  EXPECT_EQ(trial.check(d.dir()), "");
}

// The trial's name becomes the last part of the test's name, as in .../Coils. GoogleTest wants
// these to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Imports, ImportKills, ::testing::ValuesIn(trials()),
                         [](const ::testing::TestParamInfo<Trial>& p) { return std::string(p.param.name); });

}  // namespace

// An order file run killed half way, then a run with imports from SQL: the file run's journal
// stays, so once files are imported again the file is finished, each of its rows once.
TEST(ImportKillsUnderSql, AFileRunCutShortIsFinishedAfterARunFromSql) {
  DataFolder d;
  const std::string base = "[User]\r\nMaster=" + vy::frame::machine_identity() +
                           "\r\n[Vy_Comm]\r\nPoll_Interval=1000\r\nPing_Wait=99999\r\n[Activity Times]\r\nImport=1\r\n";
  d.ini(base + "[VyCommon]\r\nOverWrite=T\r\n");
  drop(d.dir(), "OrderIn.Del", order_file());
  pid_t pid = d.start();
  // Waits for 750 of the 3000 items, so that the kill leaves a journal with work both done and
  // still to do.
  ASSERT_TRUE(eventually([&] { return count(d.dir(), "items") >= kOrders / 2; }, 120));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // A precondition of the test: with all 3000 items in, there might be no unfinished run left to
  // test. It asserts, so such a run is not mistaken for a pass.
  ASSERT_LT(count(d.dir(), "items"), 2u * kOrders) << "the file run ended before the kill";

  // Five more orders of two items from SQL.
  sql_rows("order_ VARCHAR(20), material VARCHAR(20), pcode VARCHAR(20), bundle INTEGER, qty INTEGER, "
           "length NUMERIC(9,3), option_ VARCHAR(1), item_id VARCHAR(22), action_ VARCHAR(1), sqlseqnce INTEGER",
           5, {"'S' || i, 'M1', 'P1', 1, 1, 120, '', '', '', 1", "'S' || i, 'M1', 'P1', 1, 1, 240, '', '', '', 2"});
  // The folder keeps its half-done file run; only the settings change, so that this start imports
  // from SQL.
  d.ini(base + sql_import("ImportOrderin", "OverWrite=T\r\n"));
  pid = d.start();
  // Waits for the marks at the source alone. leftovers() would be wrong here, since the journal of
  // the file run is meant to stay through this run.
  const bool from_sql = eventually([&] { return sql_taken().empty(); }, 120);
  stop(pid);
  ASSERT_TRUE(from_sql) << d.read("messages.out");

  d.ini(base + "[VyCommon]\r\nOverWrite=T\r\n");
  pid = d.start();
  // 3000 items from the file and 5 * 2 = 10 from SQL make 3010. Now that files are imported again,
  // the journal has to be gone as well.
  const bool done = eventually([&] { return count(d.dir(), "items") >= 2u * kOrders + 10 && leftovers(d.dir()).empty(); }, 120);
  stop(pid);
  ASSERT_TRUE(done) << count(d.dir(), "items") << " items, left:" << leftovers(d.dir());
  // The SQL orders S1 to S5 also have items of 120 and 240, so one check covers all 1505 orders,
  // with no row of the file applied again by its second start.
  EXPECT_EQ(order_check(d.dir(), kOrders + 5), "");
}
