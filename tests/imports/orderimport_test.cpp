// The order import on real data folders: an order file with action letters becomes exact
// rows of schedule, items, korders and kitems; recalls, edit locks, Error.del, length units.
#include "imports/orderimport.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <regex>

#include "frame/editlock.h"
#include "frame/messages.h"
#include "frame/user_fixture.h"
#include "imports/importfiles.h"
#include "order_fixture.h"

namespace vy::imports::testing {
namespace {

namespace fs = std::filesystem;
using V = Value;

Value T(const char* s) { return Value::text(s); }
Value N(double d) { return Value::number(d); }

// Common ground for the tests of files with action letters: two controllers, and product code P1
// defined on machine 1 only. Tests put their existing orders straight into the tables, run the
// import on a file, and compare what the tables, Error.del and the message list hold afterwards.
class Orders : public OrderImportTest {
 protected:
  void SetUp() override {
    // The version matters to the recall tests: at this level the recall is expected to carry the
    // product code.
    controller(1, true, {{"uart_ver", N(3.29)}});
    controller(2);
    row("machine", {{"machine", N(1)}, {"pcode", T("P1")}, {"machid", N(1)}});
  }
  // An order already in the tables, with items of these ids.
  void existing(const char* order, double ordid, const char* status, std::vector<const char*> items,
                double machine = 0, double footage = 0) {
    // An order on a machine stands at sequence 7, one without a machine at 0. The address is what
    // a recall of the order has to pass on.
    row("schedule", {{"order", T(order)}, {"material", T("M1")}, {"pcode", T("P1")}, {"ordid", N(ordid)},
                     {"status", T(status)}, {"machine", N(machine)}, {"footage", N(footage)},
                     {"sequence", N(machine ? 7 : 0)}, {"address", T("00012")}});
    // Items are numbered from 1 within the order, and their itmid is built from both numbers:
    // order 700 gets 7001 and 7002. Keep the ordids of one test apart so these stay unique.
    double seq = 0;
    for (const char* id : items)
      row("items", {{"ordid", N(ordid)}, {"item_id", T(id)}, {"qty", N(1)}, {"length", N(12)}, {"sequence", N(++seq)},
                    {"itmid", N(ordid * 10 + seq)}});
  }
  // The pointer goes into the caller's vector and is good only as long as that vector is. On a
  // temporary table the result may be tested for null in the same expression, but not kept.
  const Row* order_row(const std::vector<Row>& rows, const char* order) {
    for (const Row& r : rows)
      if (trimmed(r, "order") == order) return &r;
    return nullptr;
  }
  std::string error_del() const { return read(data_ + "/Error.del"); }
};

TEST_F(Orders, ASampleFileBecomesExactRows) {
  existing("OLD", 900, "SEQD", {"1"}, 1);  // machine 1's highest sequence: 7
  // Order 400 has two items and is removed whole by an X row without an item id. Order 500 has
  // one, and its R row takes that last item away.
  existing("400", 400, "UNSCHED", {"1", "2"});
  existing("500", 500, "UNSCHED", {"1"});
  link::vycomm& e = engine_on();
  // Letters may be lower case, as in the second row. Order 100 is built from two A rows, changed
  // by C and then loses item 2 by D, with rows of other orders in between, so its rows are spread
  // over several groups. The last three rows name a kit and no order and end up in korders and
  // kitems.
  order_file(line({{"order_", "100"}, {"material", "M1"}, {"pcode", "P1"}, {"bundle", "1"}, {"qty", "2"}, {"length", "120"},
                   {"item_id", "1"}, {"action_", "A"}, {"option_", "P"}}) +
             line({{"order_", "100"}, {"material", "M1"}, {"pcode", "P1"}, {"bundle", "0"}, {"qty", "1"}, {"length", "60"},
                   {"item_id", "2"}, {"action_", "a"}, {"part_num", "PN-7"}}) +
             line({{"order_", "100"}, {"material", "M1"}, {"pcode", "P1"}, {"bundle", "1"}, {"qty", "3"}, {"length", "120"},
                   {"item_id", "1"}, {"action_", "C"}, {"user1", "u-one"}}) +
             line({{"order_", "200"}, {"material", "M1"}, {"pcode", "P1"}, {"qty", "5"}, {"length", "24"},
                   {"item_id", "1"}, {"action_", "Q"}, {"machine", "1"}}) +
             line({{"order_", "300"}, {"material", "M1"}, {"pcode", "P1"}, {"qty", "1"}, {"length", "12"},
                   {"item_id", "1"}, {"action_", "Q"}, {"machine", "1"}, {"schedule", "03/20/2026"}}) +
             line({{"order_", "100"}, {"material", "M1"}, {"pcode", "P1"}, {"item_id", "2"}, {"action_", "D"}}) +
             line({{"order_", "400"}, {"material", "M1"}, {"pcode", "P1"}, {"action_", "X"}}) +
             line({{"order_", "500"}, {"material", "M1"}, {"pcode", "P1"}, {"item_id", "1"}, {"action_", "R"}}) +
             line({{"kit", "K1"}, {"material", "M1"}, {"pcode", "P1"}, {"bundle", "2"}, {"qty", "4"}, {"length", "24"},
                   {"item_id", "1"}, {"action_", "A"}}) +
             line({{"kit", "K1"}, {"material", "M1"}, {"pcode", "P1"}, {"qty", "1"}, {"length", "12"},
                   {"item_id", "2"}, {"action_", "A"}}) +
             line({{"kit", "K1"}, {"material", "M1"}, {"pcode", "P1"}, {"item_id", "2"}, {"action_", "D"}}));
  import->parse_orderin_file(e, "");

  // Four rows are left: the untouched OLD and the new orders 100, 200 and 300.
  const std::vector<Row> schedule = table("schedule", "ordmatpc");
  ASSERT_EQ(schedule.size(), 4u);  // 400 and 500 deleted
  const Row* o100 = order_row(schedule, "100");
  const Row* o200 = order_row(schedule, "200");
  const Row* o300 = order_row(schedule, "300");
  // Ends the test here if an order is missing, since the pointers are followed below.
  ASSERT_TRUE(o100 && o200 && o300);
  // Action A places nothing: the order is unscheduled, with machine and sequence 0.
  EXPECT_EQ(trimmed(*o100, "status"), "UNSCHED");
  EXPECT_EQ(o100->at("machine").asNumber(), 0);
  EXPECT_EQ(o100->at("sequence").asNumber(), 0);
  // The later delete of item 2 leaves the total at 35.
  EXPECT_EQ(o100->at("footage").asNumber(), 35);  // 20 + 5, then item 1 changed from 20 to 30 feet
  EXPECT_EQ(trimmed(*o100, "action"), "*");
  EXPECT_TRUE(o100->at("completed").asLogical());
  EXPECT_EQ(trimmed(*o100, "itemtypes"), "M");  // P, then a row without P or F
  // The import stamps the day of the fixture's clock, so the expected date is fixed.
  EXPECT_EQ(o100->at("imp_date").asDate(), Date::fromYmd(2026, 3, 10));
  EXPECT_NE(o100->at("ordid").asNumber(), 0);
  // Q with a machine puts the order behind the last one there, 7 + 1 = 8. Its footage is 5 x 24 /
  // 12 = 10.
  EXPECT_EQ(trimmed(*o200, "status"), "SEQD");
  EXPECT_EQ(o200->at("sequence").asNumber(), 8);
  EXPECT_EQ(o200->at("machine").asNumber(), 1);
  EXPECT_EQ(o200->at("footage").asNumber(), 10);
  // This row has the letter Q too, but its date decides: SCHED instead of SEQD. It follows order
  // 200 in the file and so gets the next sequence, 9.
  EXPECT_EQ(trimmed(*o300, "status"), "SCHED");
  EXPECT_EQ(o300->at("sequence").asNumber(), 9);
  EXPECT_EQ(o300->at("date").asDate(), Date::fromYmd(2026, 3, 20));

  const std::vector<Row> items = table("items");
  std::vector<std::string> seen;
  for (const Row& r : items) seen.push_back(std::to_string(static_cast<long>(r.at("ordid").asNumber())) + ":" + trimmed(r, "item_id"));
  const auto id = [](const Row* r) { return std::to_string(static_cast<long>(r->at("ordid").asNumber())); };
  // Read in stored order. The items of 400 and 500 are gone with their orders, item 2 of order 100
  // by its D row, and nothing is left behind under an ordid without an order.
  EXPECT_EQ(seen, (std::vector<std::string>{"900:1", id(o100) + ":1", id(o200) + ":1", id(o300) + ":1"}));
  const Row& item = items[1];
  // Quantity and user1 come from the C row, which changed item 1 in place; a second item was not
  // added.
  EXPECT_EQ(item.at("qty").asNumber(), 3);
  EXPECT_EQ(item.at("length").asNumber(), 120);
  EXPECT_EQ(item.at("bundle").asNumber(), 1);
  EXPECT_EQ(item.at("sequence").asNumber(), 1);
  EXPECT_EQ(trimmed(item, "user1"), "u-one");
  EXPECT_EQ(trimmed(item, "action"), "*");
  // completed and complete are two different fields, and the import sets only the first.
  EXPECT_TRUE(item.at("completed").asLogical());
  EXPECT_FALSE(item.at("complete").asLogical());
  EXPECT_NE(item.at("itmid").asNumber(), 0);

  const std::vector<Row> kits = table("korders");
  ASSERT_EQ(kits.size(), 1u);
  EXPECT_EQ(trimmed(kits[0], "kit"), "K1");
  // 4 x 24 / 12 = 8 feet and 1 x 12 / 12 = 1 foot. As with order 100, deleting item 2 leaves the
  // total as it was.
  EXPECT_EQ(kits[0].at("footage").asNumber(), 9);
  const std::vector<Row> kitems = table("kitems");
  ASSERT_EQ(kitems.size(), 1u);
  // Items of a kit hang on kitid, as those of an order hang on ordid.
  EXPECT_EQ(kitems[0].at("kitid").asNumber(), kits[0].at("kitid").asNumber());
  EXPECT_EQ(trimmed(kitems[0], "item_id"), "1");
  EXPECT_EQ(kitems[0].at("bundle").asNumber(), 2);
  EXPECT_EQ(kitems[0].at("length").asNumber(), 24);

  // Deleting item 2 left item 1 in order 100: reported, the order stays.
  EXPECT_EQ(error_del(), "\"2\",\"100\",\"\",\"M1\",\"P1\",4,\"D\"\r\n");
  EXPECT_TRUE(listed("10247"));
  EXPECT_TRUE(listed("10195"));  // a lift number of zero
  EXPECT_FALSE(fs::exists(data_ + "/OrderIn.Del"));
  // After a finished run neither the working name the file was taken under nor the list of taken
  // files may remain, since a later run would take them for work cut short.
  EXPECT_TRUE(matching_files(data_ + "/O*.tmp", data_).empty());
  EXPECT_FALSE(fs::exists(data_ + "/" + kTakenList));
}

TEST_F(Orders, FootageStopsAt999999) {
  // The new item adds 1 x 240 / 12 = 20 feet. 999990 + 20 would be 1000010, so the total is held
  // at the limit.
  existing("CAP", 50, "UNSCHED", {"1"}, 0, 999'990);
  link::vycomm& e = engine_on();
  order_file(line({{"order_", "CAP"}, {"material", "M1"}, {"pcode", "P1"}, {"qty", "1"}, {"length", "240"},
                   {"item_id", "2"}, {"action_", "A"}}));
  import->parse_orderin_file(e, "");
  EXPECT_EQ(table("schedule")[0].at("footage").asNumber(), 999'999);
}

TEST_F(Orders, UnitsScaleTheLengthsThatFollow) {
  link::vycomm& e = engine_on();
  // The UNITS line is no order row. It multiplies the lengths below it: 10 x 25.4 = 254.
  order_file("UNITS=25.4\r\n" + line({{"order_", "100"}, {"material", "M1"}, {"pcode", "P1"}, {"qty", "1"},
                                      {"length", "10"}, {"item_id", "1"}, {"action_", "A"}}));
  import->parse_orderin_file(e, "");
  const std::vector<Row> items = table("items");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_DOUBLE_EQ(items[0].at("length").asNumber(), 254);
}

TEST_F(Orders, BareCommasLeaveTheFileUnderItsTemporaryNameInTheErrorFolder) {
  link::vycomm& e = engine_on();
  // Without a single quote in the line the file is refused as a whole, though the commas alone
  // would separate the values.
  order_file("100,M1,P1,1,2,3\r\n");
  import->parse_orderin_file(e, "");
  EXPECT_TRUE(listed("11704"));
  EXPECT_TRUE(table("schedule").empty());
  // The kept file has its dropped name followed by the date and time of the fixture's clock.
  const std::vector<std::string> kept = matching_files(data_ + "/ImportErrors/OrderIn.Del.20260310-080000", data_);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read(kept[0]), "100,M1,P1,1,2,3\r\n");
  // The Error.txt block names the file as dropped, and the temporary name it had.
  EXPECT_TRUE(std::regex_search(read(data_ + "/Error.txt"),
                                std::regex("Import file .*/OrderIn\\.Del \\(taken as O[0-9]{7}\\.tmp\\) is missing field delimiters\\.")));
}

TEST_F(Orders, AnEmptyFirstLineKeepsTheFileAside) {
  link::vycomm& e = engine_on();
  // The line after the empty one is a good order row, which shows that the first line alone
  // decides. The file is kept byte for byte, the empty line included.
  const std::string text = "\r\n" + line({{"order_", "100"}, {"material", "M1"}, {"pcode", "P1"}, {"item_id", "1"},
                                          {"action_", "A"}, {"qty", "1"}, {"length", "1"}});
  order_file(text);
  import->parse_orderin_file(e, "");
  EXPECT_TRUE(listed("11706"));
  const std::vector<std::string> kept = matching_files(data_ + "/ImportErrors/OrderIn.Del.*", data_);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read(kept[0]), text);
}

TEST_F(Orders, AFailedRecallMarksTheOrderAndDropsItsGroup) {
  existing("M", 700, "MACHINE", {"1", "2"}, 1);
  link::vycomm& e = engine_on();
  // The recall service answers with a text. "T " is the fixture's answer for success; this one is
  // the reason for a failure.
  recall_answer = "Controller 1 is off line.";
  // The two rows of M are one group and N is the next, so the failure must stop the first and
  // leave the second alone.
  order_file(line({{"order_", "M"}, {"material", "M1"}, {"pcode", "P1"}, {"item_id", "1"}, {"action_", "X"}}) +
             line({{"order_", "M"}, {"material", "M1"}, {"pcode", "P1"}, {"item_id", "2"}, {"action_", "X"}}) +
             line({{"order_", "N"}, {"material", "M1"}, {"pcode", "P1"}, {"qty", "1"}, {"length", "12"},
                   {"item_id", "1"}, {"action_", "A"}}));
  import->parse_orderin_file(e, "");
  ASSERT_EQ(recalls.size(), 1u);  // the group's second row was dropped
  EXPECT_EQ(recalls[0].machine, 1);
  // The fixture trims the order and material it records but not the product code, hence the trim
  // in the next check.
  EXPECT_EQ(recalls[0].order, "M");
  EXPECT_EQ(text::trim(recalls[0].pcode), "P1");  // the controller is above level 2.03
  EXPECT_EQ(recalls[0].address, "00012");
  const std::vector<Row> schedule = table("schedule");
  const Row* m = order_row(schedule, "M");
  ASSERT_TRUE(m);
  // The failed order leaves its place, with sequence 0, and carries RECALL and Z, though none of
  // its items is deleted.
  EXPECT_EQ(trimmed(*m, "status"), "RECALL");
  EXPECT_EQ(trimmed(*m, "action"), "Z");
  EXPECT_EQ(m->at("sequence").asNumber(), 0);
  EXPECT_EQ(table("items").size(), 3u);  // both items of M stay; N's item added
  EXPECT_TRUE(order_row(schedule, "N"));
  // Only the row that met the failure is reported; the dropped second row has no line of its own.
  // The sixth column is 5 here, where the sample file's leftover item gave 4.
  EXPECT_EQ(error_del(), "\"1\",\"M\",\"\",\"M1\",\"P1\",5,\"X\"\r\n");
  EXPECT_TRUE(listed("10246"));
  EXPECT_TRUE(listed("10192"));
}

TEST_F(Orders, ASuccessfulRecallDeletesAsD) {
  existing("M", 700, "MACHINE", {"1"}, 1);
  link::vycomm& e = engine_on();
  recall_answer = "T ";
  // An order in a controller has to be recalled first. Once that worked, X removes its only item,
  // and the emptied order goes too.
  order_file(line({{"order_", "M"}, {"material", "M1"}, {"pcode", "P1"}, {"item_id", "1"}, {"action_", "X"}}));
  import->parse_orderin_file(e, "");
  EXPECT_EQ(recalls.size(), 1u);
  EXPECT_TRUE(table("schedule").empty());
  EXPECT_TRUE(table("items").empty());
}

TEST_F(Orders, AGroupLockedBySomeoneSignedOnIsRetriedLaterGroupsApplied) {
  link::vycomm& e = engine_on();
  frame::testing::SignedOnElsewhere bob(data_ + "/", "SHOP9 # bob", 'L');
  ASSERT_TRUE(bob.signed_on());
  {
    // The lock is taken by a station that ends with this block, but the lock stays. What counts is
    // that its owner is still signed on, and bob is.
    frame::testing::Station station(data_ + "/", "SHOP9 # bob");
    ASSERT_TRUE(frame::editon(station.p, station.session, "ORDER", "100", "M1", "P1"));
  }
  const std::string locked = line({{"order_", "100"}, {"material", "M1"}, {"pcode", "P1"}, {"qty", "1"},
                                   {"length", "12"}, {"item_id", "1"}, {"action_", "A"}});
  // The locked group comes first, so order 200 shows that the run goes on past it.
  order_file(locked + line({{"order_", "200"}, {"material", "M1"}, {"pcode", "P1"}, {"qty", "1"}, {"length", "12"},
                            {"item_id", "1"}, {"action_", "A"}}));
  import->parse_orderin_file(e, "");
  EXPECT_TRUE(listed("10193"));
  std::vector<Row> schedule = table("schedule");
  ASSERT_EQ(schedule.size(), 1u);
  EXPECT_EQ(trimmed(schedule[0], "order"), "200");
  EXPECT_FALSE(fs::exists(data_ + "/OrderIn.Del"));
  // The group is written out again from its fields, not copied from the file: the length has three
  // decimals, empty numbers stay bare, and the logical field reads F. The next run must be able to
  // read this as an order file.
  const std::string kept = "\"100\",\"M1\",\"P1\",,1,12.000,\"\",\"\",\"\",\"\",\"\",\"1\",\"A\",,,\"\",\"\",,,\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",F,\r\n";
  EXPECT_EQ(read(data_ + "/" + kRetryFile), kept);  // kept for the next run

  import->parse_orderin_file(e, "");  // still locked: kept again, nothing lost
  // Whether or not the group was tried again, the file must hold the same single row, neither lost
  // nor added twice.
  EXPECT_EQ(read(data_ + "/" + kRetryFile), kept);

  bob.kill();  // gone without releasing: the lock may be taken over
  session.use(data_ + "/usertbl.dbf");  // as the signed-on program has it
  import->parse_orderin_file(e, "");
  schedule = table("schedule");
  // With the owner gone the lock no longer holds, and the waiting group goes in beside order 200.
  ASSERT_EQ(schedule.size(), 2u);
  EXPECT_TRUE(order_row(schedule, "100"));
  EXPECT_FALSE(fs::exists(data_ + "/" + kRetryFile));
}

// A group kept out by a lock is not tried again on every run (each try asks whether its owner
// is still signed on): only once the lock is gone or the pace has passed.
TEST_F(Orders, AHeldGroupIsTriedAgainOnlyOnceItsLockIsGoneOrAtThePace) {
  link::vycomm& e = engine_on();
  frame::testing::SignedOnElsewhere bob(data_ + "/", "SHOP9 # bob", 'L');
  ASSERT_TRUE(bob.signed_on());
  frame::testing::Station station(data_ + "/", "SHOP9 # bob");
  ASSERT_TRUE(frame::editon(station.p, station.session, "ORDER", "100", "M1", "P1"));
  order_file(line({{"order_", "100"}, {"material", "M1"}, {"pcode", "P1"}, {"qty", "1"}, {"length", "12"},
                   {"item_id", "1"}, {"action_", "A"}}));
  import->parse_orderin_file(e, "");
  // Message 10193 is listed each time the group is tried and found locked, so its count stands for
  // the number of tries throughout this test.
  ASSERT_EQ(times_listed("10193"), 1u);
  const std::string kept = read(data_ + "/" + kRetryFile);
  // No order file is there any more, so these runs could work on the retry file alone.
  for (int n = 0; n < 3; ++n) import->parse_orderin_file(e, "");
  EXPECT_EQ(times_listed("10193"), 1u);  // not tried: the lock stands and its owner is on
  import->retry_pace = std::chrono::milliseconds(0);
  import->parse_orderin_file(e, "");
  EXPECT_EQ(times_listed("10193"), 2u);  // tried at the pace, and kept again
  EXPECT_EQ(read(data_ + "/" + kRetryFile), kept);
  import->retry_pace = std::chrono::hours(1);
  import->parse_orderin_file(e, "");
  // The pace is an hour again and the lock still stands, so this run leaves the group alone and
  // the count stays at 2.
  EXPECT_EQ(times_listed("10193"), 2u);
  // The owner stays signed on and the pace has not passed. The missing lock alone is enough for
  // the next run to try the group.
  frame::editoff(station.p, station.session, "ORDER", "100", "M1", "P1");  // released: tried at once
  import->parse_orderin_file(e, "");
  EXPECT_TRUE(order_row(table("schedule"), "100"));
  EXPECT_FALSE(fs::exists(data_ + "/" + kRetryFile));
}

// A group that waits for a retry is older than any group of its order applied meanwhile (here
// the SQL pull's batch, which the run takes before the retry file): it is dropped, told, and
// never applied over the newer one; the other groups there still wait.
TEST_F(Orders, AGroupAppliedDropsTheOlderGroupOfItsOrderWaitingForARetry) {
  link::vycomm& e = engine_on();
  e.cfg.sqlimport = true;
  const auto row = [](const std::string& order, const std::string& qty, const std::string& length) {
    return line({{"order_", order}, {"material", "M1"}, {"pcode", "P1"}, {"qty", qty}, {"length", length},
                 {"item_id", "1"}, {"action_", "A"}});
  };
  // Two groups wait: 100, for which a newer one is about to come, and 400, which stays locked.
  order_file(row("100", "1", "12") + row("400", "1", "12"), kRetryFile);  // as an XML run kept them
  {
    frame::testing::SignedOnElsewhere dave(data_ + "/", "SHOP8 # dave", 'L');  // holds 400 still
    ASSERT_TRUE(dave.signed_on());
    frame::testing::Station station(data_ + "/", "SHOP8 # dave");
    ASSERT_TRUE(frame::editon(station.p, station.session, "ORDER", "400", "M1", "P1"));
    // The batch is put straight into imp_ord, as the pull leaves it. The table is opened for
    // exclusive use, so it has to be closed again before the import can open it.
    table::Session s;  // the pull's batch: a newer group of 100
    table::WorkArea& imp = s.use(data_ + "/imp_ord.dbf", {.exclusive = true});
    imp.append({{"order_", Value::text("100")}, {"material", Value::text("M1")}, {"pcode", Value::text("P1")},
                {"qty", Value::number(3)}, {"length", Value::number(24)}, {"item_id", Value::text("1")},
                {"action_", Value::text("A")}});
    s.close(imp.alias());
    // The first call is made whatever the state, as nothing is running yet. After that the loop
    // goes on while the run has work left, and the limit of 100 keeps a run that never ends from
    // hanging the test.
    for (int n = 0; n < 100 && (n == 0 || import->running()); ++n) import->parse_orderin_file(e, "");
    // The row of 100 is gone and that of 400 stands exactly as it was written, with length 12 and
    // not 12.000.
    EXPECT_EQ(read(data_ + "/" + kRetryFile), row("400", "1", "12"));
    EXPECT_EQ(times_listed("100 M1 P1: the rows kept in OrdRetry.Del"), 1u) << listed_text();
    dave.kill();
  }
  {
    table::Session s;  // the next pull finds nothing new
    // Without this the batch would still be in imp_ord and the run would have it to take again.
    s.use(data_ + "/imp_ord.dbf", {.exclusive = true}).zap();
  }
  session.use(data_ + "/usertbl.dbf");  // as the signed-on program has it
  import->retry_pace = std::chrono::milliseconds(0);
  for (int n = 0; n < 100 && (n == 0 || import->running()); ++n) import->parse_orderin_file(e, "");
  EXPECT_FALSE(fs::exists(data_ + "/" + kRetryFile));
  const std::vector<Row> schedule = table("schedule");
  ASSERT_TRUE(order_row(schedule, "400"));
  const Row* newer = order_row(schedule, "100");
  ASSERT_TRUE(newer);
  std::vector<std::pair<double, double>> items;
  for (const Row& i : table("items"))
    if (i.at("ordid").asNumber() == newer->at("ordid").asNumber()) items.emplace_back(i.at("qty").asNumber(), i.at("length").asNumber());
  // Only the pull's item of 3 x 24 is there. The older 1 x 12 would show as a second pair or in
  // its place.
  EXPECT_EQ(items, (std::vector<std::pair<double, double>>{{3, 24}}));
}

// Under SQL import, with no batch of the pull in `imp_ord`, the groups kept for a retry are
// applied from their file (but no order file is taken), each once whatever row a kill comes
// after: the cut lists are appended to, so a group applied twice has its items twice.
TEST_F(Orders, UnderSqlImportTheRetryFileIsAppliedOnceThroughAKillButNoOrderFile) {
  // Appending makes a group applied twice visible; with replacement the second time would leave no
  // trace.
  ini("[VyCommon]\r\nOverWrite=T\r\n");
  link::vycomm& e = engine_on();
  e.cfg.sqlimport = true;
  // The fast style forks the running test, so the child goes on with the engine and files set up
  // here instead of starting the test again from the top.
  GTEST_FLAG_SET(death_test_style, "fast");
  // An order file left lying for the whole test; under SQL import no run may take it.
  order_file(line({{"order_", "F1"}, {"material", "M1"}, {"pcode", "P1"}, {"qty", "1"}, {"length", "12"}}));
  // The import step under SQL import begins with the pull, which empties `imp_ord`.
  const auto pull = [&] {
    table::Session s;
    s.use(data_ + "/imp_ord.dbf", {.exclusive = true}).zap();
  };
  const auto run = [&] {
    for (int n = 0; n < 100 && (n == 0 || import->running()); ++n) import->parse_orderin_file(e, "");
  };
  // The kill comes after each of the four rows in turn: inside the first group, at its end, inside
  // the second group and at its end.
  for (size_t kill_after : {0, 1, 2, 3}) {  // rows: two groups of two
    // Fresh names for each round keep the items of earlier rounds out of the counts.
    const std::string a = "R" + std::to_string(kill_after) + "A", b = "R" + std::to_string(kill_after) + "B";
    std::string kept;
    for (const std::string& order : {a, b})
      for (const char* length : {"12", "24"})
        kept += line({{"order_", order}, {"material", "M1"}, {"pcode", "P1"}, {"qty", "1"}, {"length", length}});
    order_file(kept, kRetryFile);
    // The block runs in the child process, so the hook set there does not exist in the parent,
    // whose own run below goes through. If the row is never reached the child exits with 0, and
    // the expectation fails.
    EXPECT_EXIT(
        {
          import->on_row = [kill_after](size_t row, size_t) {
            // SIGKILL cannot be caught: no destructor runs and no buffer is flushed. The next run
            // has only what is already on disk.
            if (row == kill_after) ::raise(SIGKILL);
          };
          run();
          std::exit(0);
        },
        ::testing::KilledBySignal(SIGKILL), "")
        << "after row " << kill_after;
    // The restart follows the engine's order: the pull empties imp_ord first, so the rest of the
    // cut run has to be found without what stood there.
    pull();
    run();
    std::map<double, int> items;
    // Counts items by ordid. Each order must have exactly 2: fewer means rows were lost, more
    // means a group went in twice.
    for (const Row& i : table("items")) ++items[i.at("ordid").asNumber()];
    const std::vector<Row> schedule = table("schedule");
    for (const std::string& order : {a, b}) {
      const Row* o = order_row(schedule, order.c_str());
      ASSERT_TRUE(o) << order;
      EXPECT_EQ(items[o->at("ordid").asNumber()], 2) << order;
    }
    EXPECT_FALSE(fs::exists(data_ + "/" + kRetryFile)) << kill_after;
    EXPECT_FALSE(fs::exists(data_ + "/" + kTakenList)) << kill_after;
    pull();
  }
  // Four killed runs and four restarts later, F1 has not been imported and its file is still in
  // place.
  EXPECT_FALSE(order_row(table("schedule"), "F1"));
  EXPECT_TRUE(fs::exists(data_ + "/OrderIn.Del"));
}

TEST_F(Orders, AddingRowsWithoutItemIdsRefuseTheRunAndKeepTheFile) {
  link::vycomm& e = engine_on();
  // The row is complete except for its item_id, which an A row needs. The refusal covers the whole
  // run, so nothing is stored and the file is kept aside.
  order_file(line({{"order_", "100"}, {"material", "M1"}, {"pcode", "P1"}, {"qty", "1"}, {"length", "1"},
                   {"action_", "A"}}));
  import->parse_orderin_file(e, "");
  EXPECT_TRUE(listed("10245"));
  EXPECT_TRUE(table("schedule").empty());
  EXPECT_EQ(matching_files(data_ + "/ImportErrors/OrderIn.Del.*", data_).size(), 1u);
}

// A line that cannot be taken as it stands is reported with its line and fault, goes to
// Error.del with the other rows of its order, and nothing of that order is stored; the other
// orders of the file are applied.
TEST_F(Orders, ABadLineRefusesItsWholeOrderAndTheOthersAreApplied) {
  using Columns = std::map<std::string, std::string>;
  // The changes are assigned over the defaults, so a case gives only the field it spoils. A
  // spoiled row still names its order, which lets the import refuse the order as a whole.
  const auto item = [](const std::string& order, const char* id, Columns change = {}) {
    Columns v{{"order_", order}, {"material", "M1"}, {"pcode", "P1"}, {"bundle", "1"}, {"qty", "2"},
              {"length", "120"},  {"item_id", id},   {"action_", "A"}};
    for (auto& [k, x] : change) v[k] = x;
    return line(v);
  };
  // Each case builds one bad line for the order it is handed, with the fault as the message words
  // it. The NUL byte needs the explicit length 5, as the text would otherwise end at the NUL.
  const struct {
    const char* name;
    std::function<std::string(const std::string& order)> bad;
    std::string fault;
  } cases[] = {
      {"negative quantity", [&](const std::string& o) { return item(o, "2", {{"qty", "-2"}}); }, "a negative quantity"},
      {"NUL byte", [&](const std::string& o) { return item(o, "2", {{"user1", std::string("NU\0L1", 5)}}); },
       "a NUL byte"},
      {"day beyond the month", [&](const std::string& o) { return item(o, "2", {{"schedule", "02/30/2026"}}); },
       "the date \"02/30/2026\" in field SCHEDULE"},
      {"no such date", [&](const std::string& o) { return item(o, "2", {{"schedule", "13/45/99999"}}); },
       "the date \"13/45/99999\" in field SCHEDULE"},
      {"quote never closed", [](const std::string& o) { return "\"" + o + "\",\"M1\",\"P1\",1,2,120,\"never closed\r\n"; },
       "a quote that is never closed"},
      {"huge field", [&](const std::string& o) { return item(o, "2", {{"message", std::string(100000, 'x')}}); },
       "a line longer than 5000 characters"},
      {"number too wide", [&](const std::string& o) { return item(o, "2", {{"qty", "1234567"}}); },
       "a number too wide for its field"},
  };
  // GOOD starts and ends the file, with all the bad orders between its two rows. Both rows must
  // arrive, so no fault may swallow the lines after it, not even the quote that is never closed.
  std::string file = item("GOOD", "1");
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string order = "BAD" + std::to_string(i);
    // Each order has a good row first and its bad one second, so the test can see that the good
    // one is held back as well.
    file += item(order, "1") + cases[i].bad(order);
  }
  file += item("GOOD", "2");
  const link::testing::DeliveredMessages messages(data_);
  link::vycomm& e = engine_on();
  order_file(file);
  import->parse_orderin_file(e, "");

  const std::vector<Row> schedule = table("schedule");
  ASSERT_EQ(schedule.size(), 1u);
  EXPECT_EQ(trimmed(schedule[0], "order"), "GOOD");
  // The two items of GOOD, from the first and the last line.
  EXPECT_EQ(table("items").size(), 2u);
  EXPECT_FALSE(listed("11721")) << "not taken for rows of the old layout";
  const std::string errors = error_del();
  EXPECT_EQ(errors.find("GOOD"), std::string::npos) << errors;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string order = "BAD" + std::to_string(i);
    const std::string said = "Line " + std::to_string(3 + 2 * i) + " of the import file " + data_ + "/OrderIn.Del holds " +
                             cases[i].fault + ". The rows of order " + order + " M1 P1 were not imported";
    EXPECT_NE(listed_text().find(said), std::string::npos) << cases[i].name << ": " << listed_text();
    const std::string key = "\"" + order + "\",\"\",\"M1\",\"P1\",6,";
    // Item 1 is the row without a fault; it is reported too, with its action letter.
    EXPECT_NE(errors.find("\"1\"," + key + "\"A\""), std::string::npos) << cases[i].name << ": " << errors;
    // The first and the last place of the key differ only if it stands there at least twice, once
    // for each row. The bad row's item id is not compared.
    EXPECT_NE(errors.find(key), errors.rfind(key)) << cases[i].name << ": both rows of the order";
  }
  // Goes through every text field of both tables, since a NUL byte could have ended up in a field
  // other than the one it was written for.
  for (const char* t : {"schedule", "items"})
    for (const Row& r : table(t))
      for (const auto& [field, value] : r) {
        if (!value.isText()) continue;
        EXPECT_EQ(value.asText().find('\0'), std::string::npos) << t << "." << field;
      }
}

TEST_F(Orders, AnUndefinedProductCodeIsReportedOnce) {
  link::vycomm& e = engine_on();
  std::string text;
  // Three rows with the same unknown code; one message has to do for all of them.
  for (const char* id : {"1", "2", "3"})
    text += line({{"order_", "100"}, {"material", "M1"}, {"pcode", "PX"}, {"qty", "1"}, {"length", "1"},
                  {"item_id", id}, {"action_", "A"}});
  order_file(text);
  import->parse_orderin_file(e, "");
  size_t count = 0;
  for (const std::string& l : e.lstErrors()) count += l.find("10131") != std::string::npos;
  EXPECT_EQ(count, 1u);
}

TEST_F(Orders, OnlyCommGroupZeroImports) {
  link::vycomm& e = engine_on();
  // Changed after the start, so the engine is otherwise the same as in the tests where the import
  // works. The file must stay for group 0 to take.
  e.commgroup = "3";
  order_file(line({{"order_", "100"}, {"material", "M1"}, {"pcode", "P1"}, {"qty", "1"}, {"length", "1"},
                   {"item_id", "1"}, {"action_", "A"}}));
  import->parse_orderin_file(e, "");
  EXPECT_TRUE(fs::exists(data_ + "/OrderIn.Del"));
  EXPECT_TRUE(table("schedule").empty());
}

// A long file is read a slice at a time, nothing applied until all of it is read; tables
// closed between two slices (the engine's sleep) start the run again from the file.
TEST_F(Orders, ALongFileIsReadOverSeveralSlices) {
  import->slice = std::chrono::milliseconds(0);
  link::vycomm& e = engine_on();
  std::string text;
  // 300 orders of one row each, so every row is a group of its own and the slices can be counted.
  for (int n = 1; n <= 300; ++n)
    text += line({{"order_", std::to_string(n)}, {"material", "M1"}, {"pcode", "P1"}, {"qty", "1"}, {"length", "12"},
                  {"item_id", "1"}, {"action_", "A"}});
  order_file(text);
  import->parse_orderin_file(e, "");
  ASSERT_TRUE(import->running());
  import->parse_orderin_file(e, "");
  ASSERT_TRUE(import->running());
  // Two slices are done and the run is still reading, so no order may be stored yet.
  EXPECT_TRUE(table("schedule").empty());
  // Closes the tables under the running import, as the engine's sleep does.
  e.session.closeAll();
  int steps = 0;
  // The call that ends the cut run leaves running() false, so the condition has to let a second
  // call through to start again. The limit of 1000 stops a run that makes no progress.
  for (; steps < 1000 && (steps < 2 || import->running()); ++steps) import->parse_orderin_file(e, "");  // the first only ends the cut run
  EXPECT_FALSE(import->running());
  EXPECT_GT(steps, 300);  // the reading slices, then a group a slice
  // Exactly 300 orders and 300 items: the restart neither lost a row nor stored one twice.
  EXPECT_EQ(table("schedule").size(), 300u);
  EXPECT_EQ(table("items").size(), 300u);
  EXPECT_FALSE(fs::exists(data_ + "/OrderIn.Del"));
  EXPECT_FALSE(fs::exists(data_ + "/" + kTakenList));
}

TEST_F(Orders, TheEnginesImportStepTakesTheFile) {
  // An import time of 0, so the tick below does not have to wait for its turn.
  ini("[Activity Times]\r\nImport=0\r\n");
  link::vycomm& e = engine_on();
  // The file name is in capitals here, as a dropped file may be; it must be found and removed
  // under that name.
  order_file(line({{"order_", "100"}, {"material", "M1"}, {"pcode", "P1"}, {"qty", "1"}, {"length", "1"},
                   {"item_id", "1"}, {"action_", "A"}}),
             "ORDERIN.DEL");
  e.cmdImport_click();
  e.tick();
  EXPECT_EQ(table("schedule").size(), 1u);
  EXPECT_FALSE(fs::exists(data_ + "/ORDERIN.DEL"));
}

}  // namespace
}  // namespace vy::imports::testing

namespace vy::imports::testing {
namespace {

TEST_F(Orders, ALongRunGoesOnOverTicksAndThePollKeepsItsTurn) {
  import->slice = std::chrono::milliseconds(0);  // one group a slice; a tick's two import steps each take one
  link::vycomm& e = engine_on();
  std::string text;
  for (const char* order : {"100", "200", "300", "400"})
    text += line({{"order_", order}, {"material", "M1"}, {"pcode", "P1"}, {"qty", "1"}, {"length", "12"},
                  {"item_id", "1"}, {"action_", "A"}});
  order_file(text);
  e.cmdImport_click();
  int ticks = 0;
  // One tick at least, then as many as the run needs. The limit of 20 ends the test if the import
  // does not finish.
  do {
    e.tick();
    ++ticks;
  } while (import->running() && ticks < 20);
  EXPECT_GE(ticks, 2);  // four groups over at most two import steps a tick
  EXPECT_LE(ticks, 4);
  // The number of status polls must equal the number of ticks: a long import may take several
  // ticks, but none of them may pass without its poll.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "get_status"), ticks);  // every tick polled
  EXPECT_EQ(table("schedule").size(), 4u);
  EXPECT_FALSE(fs::exists(data_ + "/OrderIn.Del"));
  // Once the run is over the request to look for files must be cleared too.
  EXPECT_FALSE(e.pending.LookForFiles);
}

}  // namespace
}  // namespace vy::imports::testing

namespace vy::imports::testing {
namespace {

TEST_F(Orders, AddedProductCodesMoveFromMachine99ToTheMachineTheOrderGoesTo) {
  ini("[VyCommon]\r\nAddOrderPCodes=T\r\n");
  // P2 is known only on machine 99, and P3 in the file below is not known at all.
  row("machine", {{"machine", N(99)}, {"pcode", T("P2")}, {"machid", N(5)}});
  link::vycomm& e = engine_on();
  order_file(line({{"order_", "100"}, {"material", "M1"}, {"pcode", "P2"}, {"qty", "1"}, {"length", "12"},
                   {"item_id", "1"}, {"action_", "Q"}, {"machine", "1"}}) +
             line({{"order_", "200"}, {"material", "M1"}, {"pcode", "P3"}, {"qty", "1"}, {"length", "12"},
                   {"item_id", "1"}, {"action_", "A"}}));
  import->parse_orderin_file(e, "");
  std::vector<std::string> codes;
  for (const Row& r : table("machine"))
    codes.push_back(trimmed(r, "pcode") + "@" + std::to_string(static_cast<long>(r.at("machine").asNumber())));
  // P2 follows its order to machine 1, as the Q row names that machine. P3 is added on machine 99
  // and stays there, since its A row places the order nowhere. The P2 row is moved and not copied,
  // so there are three rows.
  EXPECT_EQ(codes, (std::vector<std::string>{"P1@1", "P2@1", "P3@99"}));
  EXPECT_FALSE(listed("10131"));
}

TEST_F(Orders, AHoleCountItemWithoutLengthGetsItFromTheHoles) {
  // The code has to be marked for hole counts and have a spacing; the length is worked out from
  // that.
  row("machine", {{"machine", N(2)}, {"pcode", T("HC")}, {"holecount", Value::logical(true)}, {"holespace", N(1.5)}});
  link::vycomm& e = engine_on();
  order_file("UNITS=2\r\n" + line({{"order_", "100"}, {"material", "M1"}, {"pcode", "HC"}, {"qty", "2"},
                                   {"length", "0"}, {"holecount", "8"}, {"part_num", "PN"}, {"item_id", "1"},
                                   {"action_", "A"}, {"machine", "2"}}));
  import->parse_orderin_file(e, "");
  const std::vector<Row> items = table("items");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_DOUBLE_EQ(items[0].at("length").asNumber(), 24);  // 8 holes x 1.5, times the factor 2
  // The item is marked as having a calculated length, and the order gets type H.
  EXPECT_EQ(items[0].at("calclength").asNumber(), 1);
  EXPECT_EQ(trimmed(table("schedule")[0], "ordertype"), "H");
}

}  // namespace
}  // namespace vy::imports::testing

namespace vy::imports::testing {
namespace {

TEST_F(Orders, WithReturnsOnAnEmptiedOrderIsMarkedForReturnAndNewOrdersAreRecorded) {
  // ReturnOrders changes what becomes of an emptied order, and OutPutProd has new orders recorded.
  ini("[Vy_Comm]\r\nReturnOrders=TRUE\r\nOutPutProd=TRUE\r\n");
  existing("500", 500, "UNSCHED", {"1"});
  link::vycomm& e = engine_on();
  // The same R row that deletes order 500 in the sample file. Here the order stays, marked RETURN,
  // and the engine is told that a return waits.
  order_file(line({{"order_", "500"}, {"material", "M1"}, {"pcode", "P1"}, {"item_id", "1"}, {"action_", "R"}}) +
             line({{"order_", "600"}, {"material", "M1"}, {"pcode", "P1"}, {"qty", "1"}, {"length", "12"},
                   {"item_id", "1"}, {"action_", "A"}}));
  import->parse_orderin_file(e, "");
  const std::vector<Row> schedule = table("schedule");
  const Row* returned = order_row(schedule, "500");
  ASSERT_TRUE(returned);
  EXPECT_EQ(trimmed(*returned, "status"), "RETURN");
  EXPECT_EQ(trimmed(*returned, "action"), "R");
  EXPECT_TRUE(e.pending.Returns_To_Process);
  // One entry only: the returned order is not recorded this way.
  EXPECT_EQ(notified, std::vector<std::string>{"I"});  // the new order 600
}

}  // namespace
}  // namespace vy::imports::testing

namespace vy::imports::testing {
namespace {

TEST_F(Orders, APatternTakesEveryMatchingFileButNotTheImportsOwn) {
  link::vycomm& e = engine_on();
  // Its name fits the pattern *.DEL, yet it is the import's own output. Taken as an order file it
  // would be read back in and removed.
  std::ofstream(data_ + "/Error.del", std::ios::binary) << "\"1\",\"9\",\"\",\"M1\",\"P1\",1,\"D\"\r\n";
  order_file(line({{"order_", "100"}, {"material", "M1"}, {"pcode", "P1"}, {"qty", "1"}, {"length", "12"},
                   {"item_id", "1"}, {"action_", "A"}}), "ORD1.DEL");
  // The second file is named in small letters and must fit the pattern all the same.
  order_file("UNITS=2\r\n" + line({{"order_", "200"}, {"material", "M1"}, {"pcode", "P1"}, {"qty", "1"},
                                   {"length", "12"}, {"item_id", "1"}, {"action_", "A"}}), "ord2.del");
  import->parse_orderin_file(e, "*.DEL");
  const std::vector<Row> items = table("items");
  ASSERT_EQ(items.size(), 2u);
  // The first file has no UNITS line and keeps 12; the second has its length doubled, 12 x 2 = 24.
  EXPECT_EQ(items[0].at("length").asNumber(), 12);
  EXPECT_EQ(items[1].at("length").asNumber(), 24);  // each file its own UNITS= line
  EXPECT_TRUE(fs::exists(data_ + "/Error.del"));
}

}  // namespace
}  // namespace vy::imports::testing

namespace vy::imports::testing {
namespace {

TEST_F(OrderImportTest, EachReaderCodeHasItsWarningNamingTheFileWhereItsMessageDoes) {
  const link::testing::DeliveredMessages messages(data_);
  link::vycomm& e = engine_on();
  struct Case {
    int code;
    std::string file, text;
  };
  // Code 7 appears twice because its text depends on the file: an .xml name gets the missing
  // version line, another name the number that does not fit. Codes 2, 10, 11 and 12 have texts
  // that do not name the file.
  const std::vector<Case> cases = {
      {1, "a.del", "The import file a.del was not found."},
      {2, "a.del", "The receiving table has no fields."},
      {3, "a.del", "The import file a.del cannot be opened."},
      {4, "a.del", "The import file a.del has no field delimiters."},
      {5, "a.del", "The import file a.del is empty."},
      {6, "a.del", "The import file a.del is in XML form."},
      {7, "parts.xml", "The XML version line is missing in parts.xml."},
      {7, "a.del", "A number in the import file a.del does not fit its field."},
      {8, "a.xml", "The import file a.xml has no section tags."},
      {9, "a.xml", "The section tags of a.xml are not paired."},
      {10, "a.del", "There is no product-code group for the punching data."},
      {11, "a.del", "There are no tools for the punching data."},
      {12, "a.del", "Some parts have invalid punch data. See XMLPartErr.txt."},
      {13, "a.del", "The import file a.del cannot be given its working name."},
  };
  for (const Case& c : cases) {
    display_import_error(e, c.code, c.file);
    // rfind with position 0 can match only at the start, so this checks the beginning of the
    // message and leaves open what follows it.
    EXPECT_EQ(link::testing::last_message(e).rfind(c.text, 0), 0u) << c.code << ": " << link::testing::last_message(e);
  }
  // 0 and 14 lie just outside the codes 1 to 13, so neither may add a message.
  const size_t before = link::testing::messages_listed(e);
  display_import_error(e, 0, "a.del");
  display_import_error(e, 14, "a.del");
  EXPECT_EQ(link::testing::messages_listed(e), before) << "other numbers show nothing";
}

}  // namespace
}  // namespace vy::imports::testing
