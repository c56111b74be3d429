// The order and item downloads through the engine's jobs and its real port object, against a
// simulated controller on loopback TCP whose order memory the tests read back.
#include "frame/texts.h"
#include "labels/marked.h"
#include "orders/download.h"
#include "orders/scheduler.h"
#include "orders/wire_fixture.h"
#include "settings/datadict.h"

namespace vy::orders::testing {
namespace {

const Value T = Value::logical(true);
const Value F = Value::logical(false);
Value N(double n) { return Value::number(n); }
Value S(const std::string& s) { return Value::text(s); }

// The tests share one pattern. Rows are written to the tables, controller_at brings up the
// simulated controller and registers the jobs, run_orders and run_items send, and the result is
// checked on both sides: the rows through field and text, the controller through memory. Orders go
// before items, since an item is sent into an order the controller already has.
class Download : public OnTheWire {
 protected:
  // Machine 1 at `level` with `memory` percent free, the download's jobs registered.
  void controller_at(const std::string& address, double level, const std::string& free = " 45",
                     std::vector<std::pair<std::string, Value>> more = {}) {
    // The percentage is a text field, so tests pass it as a string; the default of 45 lies above
    // the limit of 20 at which downloads are suspended.
    more.push_back({"memory_prc", S(free)});
    session.settings().exact = true;  // as the program runs
    line(address, level, more);
    // run_orders and run_items ask for their jobs by name, so controller_at must come before
    // either of them.
    register_download_jobs(jobs);
  }
  // An order as the scheduler leaves it: SENDING, action "A", due now.
  void order(double ordid, const std::string& name, double sequence,
             std::vector<std::pair<std::string, Value>> more = {}) {
    std::vector<std::pair<std::string, Value>> v{
        {"ordid", N(ordid)},       {"order", S(name)},       {"material", S("MAT")}, {"machine", N(1)},
        {"sequence", N(sequence)}, {"status", S("SENDING")}, {"action", S("A")},     {"completed", F}};
    // The test's own pairs go after the defaults, and the tests rely on the later of two equal
    // names winning: {"action", S("D")} in more turns the default "A" into a delete.
    v.insert(v.end(), more.begin(), more.end());
    row("schedule", v);
  }
  void item(double ordid, double sequence, std::vector<std::pair<std::string, Value>> more = {}) {
    // The id is the order's number times 100 plus the sequence, so item 3 of order 11 gets 1103;
    // ids stay distinct while sequences are below 100. The fields completed and transerr are left
    // unset, so a new row counts as not yet sent.
    std::vector<std::pair<std::string, Value>> v{{"ordid", N(ordid)},
                                                 {"itmid", N(ordid * 100 + sequence)},
                                                 {"sequence", N(sequence)},
                                                 {"bundle", N(1)},
                                                 {"qty", N(5)},
                                                 {"length", N(144)},
                                                 {"action", S("A")}};
    v.insert(v.end(), more.begin(), more.end());
    row("items", v);
  }
  void run_orders() { jobs.run(*engine, "update_orders"); }
  void run_items() { jobs.run(*engine, "update_items"); }

  // A field of the n-th row (from 1) of a table, as read now.
  Value field(const std::string& table, uint32_t n, const std::string& name) {
    // Each read opens a session of its own, so a test sees what was written to the table and not
    // what a work area of the engine holds. Rows are counted in the order the test added them.
    table::Session s;
    table::WorkArea& a = s.use(data_ + "/" + table + ".dbf");
    a.go(n);
    return a.field(name);
  }
  std::string text(const std::string& table, uint32_t n, const std::string& name) {
    // Character fields are padded with blanks to their width; the padding is cut so that a value
    // compares equal to a plain literal, and a blank field to "".
    return vy::text::rtrim(field(table, n, name).asText());
  }
  void set(const std::string& table, uint32_t n, const std::vector<std::pair<std::string, Value>>& values) {
    // Changes a row behind the engine's back, between two runs, to build states such as a row
    // whose sending was cut off.
    table::Session s;
    table::WorkArea& a = s.use(data_ + "/" + table + ".dbf");
    a.go(n);
    a.replace(values);
  }
  std::vector<std::string> sent(const std::string& prefix) {
    std::vector<std::string> out;
    // The match is case-sensitive and covers the whole log, including commands a test sent itself
    // through controller_. Where those would disturb the result, tests note the log's size first
    // and use commands_after.
    for (const std::string& c : memory->commands())
      if (c.starts_with(prefix)) out.push_back(c);
    return out;
  }
  bool listed(int message, const std::vector<std::string>& params = {}) {
    const std::string text = frame::translatemessage(message, params);
    // A line counts if it contains the first 30 characters of the translated message, so a
    // parameter matters only when it falls within them. It also counts whichever run listed it; a
    // test that cares must look from a noted position on.
    for (const std::string& line : engine->lstErrors())
      if (line.find(text.substr(0, 30)) != std::string::npos) return true;
    return false;
  }
};

TEST_F(Download, AScheduledOrderWithThreeItemsReachesTheControllerInSequence) {
  order(11, "ORD1", 1, {{"footage", N(60)}});
  // Bundle, length and quantity differ from item to item, so a swapped or repeated item shows in
  // the frames.
  for (double s : {1.0, 2.0, 3.0}) item(11, s, {{"bundle", N(s)}, {"length", N(100 + s)}, {"qty", N(s + 1)}});
  controller_at("127.0.35.1", 3.29);
  engine->pending.Orders_To_Update = engine->pending.Items_To_Update = true;
  run_orders();
  run_items();

  const auto held = memory->orders();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].name, "ORD1");
  EXPECT_EQ(held[0].material, "MAT");
  ASSERT_EQ(held[0].items.size(), 3u);
  // The frame starts with bundle, quantity and length, separated by "$": item 1 has bundle 1,
  // quantity 1 + 1 = 2 and length 100 + 1 = 101, written as 1.0100000E+02.
  EXPECT_EQ(held[0].items[0].frame, "1$2$1.0100000E+02$0$RR0000");
  EXPECT_EQ(held[0].items[1].frame, "2$3$1.0200000E+02$0$RR0000");
  EXPECT_EQ(held[0].items[2].frame, "3$4$1.0300000E+02$0$RR0000");
  // Each job must give back the lock it took on the controller's order memory.
  EXPECT_TRUE(memory->locked().empty());

  EXPECT_EQ(text("schedule", 1, "status"), "MACHINE");
  EXPECT_TRUE(field("schedule", 1, "incontrlr").asLogical());
  EXPECT_TRUE(field("schedule", 1, "completed").asLogical());
  EXPECT_EQ(text("schedule", 1, "address"), "00100");
  EXPECT_EQ(field("schedule", 1, "date").asDate().jd, clock.now().jd);
  for (uint32_t n = 1; n <= 3; ++n) {
    EXPECT_TRUE(field("items", n, "completed").asLogical());
    EXPECT_FALSE(field("items", n, "transerr").asLogical());
    // The address ends in the item's place in the order: 05001, 05002, 05003.
    EXPECT_EQ(text("items", n, "address"), "0500" + std::to_string(n));
  }
  EXPECT_TRUE(unit(1).OrdBack);
  EXPECT_FALSE(engine->pending.Orders_To_Update);
  EXPECT_FALSE(engine->pending.Items_To_Update);
  EXPECT_EQ(engine->activity(), "");
}

// The schedule job's steps by their names: the scheduler, then the two downloads.
TEST_F(Download, AWaitingOrderGoesThroughTheSchedulerIntoTheController) {
  // With action "*" and completed set, the download would pass this row over. It reaches the
  // controller only if the scheduler first makes it due.
  order(11, "ORD1", 0,
        {{"status", S("SCHED")},
         {"action", S("*")},
         {"completed", T},
         {"date", Value::date(Date::fromYmd(2026, 3, 9))},
         {"time", S("07:00:00")}});
  for (double s : {1.0, 2.0, 3.0})
    item(11, s, {{"action", S("*")}, {"completed", T}, {"length", N(120)}, {"qty", N(s)}});
  controller_at("127.0.35.19", 3.29, " 45", {{"last_patt", N(974)}});
  register_scheduler_jobs(jobs);
  engine->pending.Schedule_To_Process = true;
  // The order of the jobs matters: update_orders finds nothing due until the scheduler has run,
  // and update_items needs the order to be in the controller.
  for (const char* job : {"setup_scheduled_orders", "update_orders", "update_items"}) jobs.run(*engine, job);

  const auto held = memory->orders();
  ASSERT_EQ(held.size(), 1u);
  ASSERT_EQ(held[0].items.size(), 3u);
  for (size_t n = 0; n < 3; ++n)
    EXPECT_EQ(held[0].items[n].frame, "1$" + std::to_string(n + 1) + "$1.2000000E+02$0$RR0000");
  EXPECT_EQ(text("schedule", 1, "status"), "MACHINE");
  EXPECT_TRUE(field("schedule", 1, "incontrlr").asLogical());
  EXPECT_TRUE(field("schedule", 1, "completed").asLogical());
  for (uint32_t n = 1; n <= 3; ++n) EXPECT_EQ(text("items", n, "address"), "0500" + std::to_string(n));
  EXPECT_TRUE(unit(1).OrdBack);
  EXPECT_FALSE(engine->pending.Orders_To_Update);
  EXPECT_FALSE(engine->pending.Items_To_Update);
}

TEST_F(Download, NothingDueContactsNoControllerAndKeepsTheFlag) {
  // Three different reasons not to send: a date one day ahead of the test clock, a row already
  // completed, and an action of "*".
  order(11, "LATER", 1, {{"date", Value::date(Date{clock.now().jd + 1})}});
  order(12, "DONE", 2, {{"completed", T}});
  order(13, "STAR", 3, {{"action", S("*")}});
  controller_at("127.0.35.2", 3.29);
  engine->pending.Orders_To_Update = true;
  run_orders();
  EXPECT_TRUE(memory->commands().empty());
  // The flag stays up because LATER still has to go when its day comes.
  EXPECT_TRUE(engine->pending.Orders_To_Update);
}

TEST_F(Download, TwentyPercentMemorySuspendsOrdersAndItemsWithNothingLocked) {
  order(11, "ORD1", 1);
  item(11, 1);
  // Exactly 20 percent is already too little; the last part of the test shows that 21 is enough,
  // which fixes the limit from both sides.
  controller_at("127.0.35.3", 3.29, " 20");
  run_orders();
  EXPECT_TRUE(listed(10211));
  EXPECT_TRUE(unit(1).lowmemory);
  EXPECT_TRUE(memory->commands().empty());

  // Cleared by hand, so that finding it set again proves the items job makes the check itself and
  // does not lean on what the orders job left.
  unit(1).lowmemory = false;
  run_items();
  EXPECT_TRUE(listed(10212));
  EXPECT_TRUE(unit(1).lowmemory);
  EXPECT_TRUE(memory->commands().empty());
  EXPECT_TRUE(engine->pending.Orders_To_Update);

  unit(1).lowmemory = false;
  set("poll", 1, {{"memory_prc", S(" 21")}});
  run_orders();
  EXPECT_EQ(memory->orders().size(), 1u);
}

TEST_F(Download, ACreateAnsweredFourPlacesTheOrderAndTheRestWait) {
  order(11, "ORD1", 1);
  order(12, "ORD2", 2);
  controller_at("127.0.35.4", 3.29);
  // One result code for each command, in the order they are sent: "0" grants the lock, "8" says
  // the order is absent, and "4" answers the create, which places the order but ends the sending.
  memory->results("084");  // lock, search, create
  run_orders();
  EXPECT_EQ(text("schedule", 1, "status"), "MACHINE");
  EXPECT_EQ(text("schedule", 1, "address"), "00100");
  // After a "4" the stored percentage becomes 19, one below the limit of 20, so later runs hold
  // back until a new value is stored.
  EXPECT_EQ(text("poll", 1, "memory_prc"), "19");
  EXPECT_FALSE(field("schedule", 2, "completed").asLogical());
  EXPECT_EQ(memory->orders().size(), 1u);
  // The second order has not gone, so the unit is not marked as it is after a full download, and
  // the pending flag stays up.
  EXPECT_FALSE(unit(1).OrdBack);
  EXPECT_TRUE(engine->pending.Orders_To_Update);

  const size_t before = memory->commands().size();
  // The stored 19 is enough to stop this run: the command count shows that the controller is not
  // even asked for the lock.
  run_orders();  // still 19 %
  EXPECT_TRUE(listed(10211));
  EXPECT_TRUE(unit(1).lowmemory);
  EXPECT_EQ(memory->commands().size(), before);
}

TEST_F(Download, ASearchAnsweringAnotherOrderTakesTheControllerOffLine) {
  order(11, "ORD1", 1, {{"pcode", S("PC2")}});
  controller_at("127.0.35.5", 3.29);
  {
    // The braces end the test's own lock before the job runs and asks for the same area. Other
    // tests that create an order by hand do likewise.
    AreaLock lock(*controller_, "ORDERS");
    // Name and material match the row but the product code is PC1 where the row has PC2. The
    // search goes by name and material, so it finds this order and the answer disagrees with the
    // row.
    ASSERT_EQ(controller_->create_order({"ORD1", "MAT", "PC1"}, 3.29).result, "0");
  }
  run_orders();
  EXPECT_TRUE(controller_->offline());
  // The search is sent four times in all before the controller is given up.
  EXPECT_EQ(sent("OST").size(), 4u);
  EXPECT_TRUE(sent("oC").size() == 1u);  // only the test's own
  EXPECT_FALSE(field("schedule", 1, "completed").asLogical());
}

// A "C" row whose order the controller lacks sends nothing into the order it has current; an
// answer that tells the order is absent settles the row as a delete does, any other leaves it
// waiting, flagged, with one message.
TEST_F(Download, CompletingAnOrderTheControllerLacks) {
  struct Case {
    const char* name;
    char search;  // the search's result code
    bool settled;
  };
  const Case cases[] = {{"GONE1", '8', true}, {"GONE2", '2', true}, {"GONE3", '3', false}};
  for (size_t i = 0; i < std::size(cases); ++i)
    order(11 + static_cast<double>(i), cases[i].name, 1 + static_cast<double>(i), {{"action", S("C")}, {"prin_msg", S("PART TAG")}});
  controller_at("127.0.35.6", 3.29);
  {
    AreaLock lock(*controller_, "ORDERS");
    // OTHER becomes the controller's current order, the one a stray print message would land in.
    controller_->create_order({"OTHER", "MAT", ""}, 3.29);
  }
  // The leading "0" answers the lock and each row's search takes the next code, which gives
  // "0823".
  std::string codes = "0";
  for (const Case& c : cases) codes += c.search;
  memory->results(codes);
  const size_t before = memory->commands().size();
  run_orders();
  // One lock covers the three rows, and nothing but the searches goes out between locking and
  // unlocking.
  EXPECT_EQ(commands_after(before), (std::vector<std::string>{"OL+", "OSTGONE1$MAT$", "OSTGONE2$MAT$", "OSTGONE3$MAT$", "OL-"}));
  // Each row carries PART TAG; had it been sent without its order being found, OTHER would now
  // hold it.
  EXPECT_TRUE(memory->orders()[0].print.empty());
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const uint32_t row = static_cast<uint32_t>(i + 1);
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(listed(10352, {c.name, "MAT"}));
    EXPECT_EQ(text("schedule", row, "status"), c.settled ? "UNSCHED" : "SENDING");
    EXPECT_EQ(text("schedule", row, "action"), c.settled ? "*" : "C");
    EXPECT_EQ(field("schedule", row, "machine").asNumber(), c.settled ? 0 : 1);
    EXPECT_EQ(field("schedule", row, "transerr").asLogical(), !c.settled);
  }
  // Only the row not known to be absent is searched for again; its message is not repeated.
  const size_t shown = engine->lstErrors().size();
  const size_t again = memory->commands().size();
  run_orders();
  EXPECT_EQ(commands_after(again), (std::vector<std::string>{"OL+", "OSTGONE3$MAT$", "OL-"}));
  std::string more;
  for (size_t i = shown; i < engine->lstErrors().size(); ++i) more += engine->lstErrors()[i] + "\n";
  EXPECT_EQ(more.find("GONE3"), std::string::npos) << more;
}

TEST_F(Download, DeletingAnOrderTheControllerLacksSettlesIt) {
  order(11, "GONE", 1, {{"action", S("D")}, {"status", S("MACHINE")}});
  controller_at("127.0.35.7", 3.29);
  run_orders();
  // There is no "OD" after the search: with the order absent there is nothing to delete, and a
  // delete could only hit another order.
  EXPECT_EQ(memory->commands(), (std::vector<std::string>{"OL+", "OSTGONE$MAT$", "OL-"}));
  EXPECT_EQ(text("schedule", 1, "action"), "*");
  EXPECT_EQ(text("schedule", 1, "status"), "UNSCHED");
  EXPECT_EQ(field("schedule", 1, "machine").asNumber(), 0);
  EXPECT_FALSE(engine->pending.Orders_To_Update);
}

TEST_F(Download, DeleteResetsTheOrderItsItemsAndTheOwedFootage) {
  order(11, "ORD1", 1,
        {{"action", S("D")},
         {"status", S("MACHINE")},
         {"footage", N(300)},
         {"foots_used", N(50)},
         {"address", S("00100")}});
  item(11, 1, {{"completed", T}, {"address", S("05001")}, {"pattern", N(7)}});
  controller_at("127.0.35.8", 3.29, " 45", {{"sendorders", N(100)}, {"minfootage", N(400)}});
  // The owed footage is kept twice, in the poll table and in the engine's unit. Both start at 100
  // here, because both are checked afterwards.
  unit(1).sendorders = 100;
  {
    AreaLock lock(*controller_, "ORDERS");
    controller_->create_order({"ORD1", "MAT", ""}, 3.29);
  }
  run_orders();
  EXPECT_TRUE(memory->orders().empty());
  EXPECT_EQ(text("schedule", 1, "status"), "UNSCHED");
  EXPECT_EQ(text("schedule", 1, "address"), "");
  EXPECT_TRUE(field("schedule", 1, "date").asDate().empty());
  // Of the 300 feet ordered 50 are used, so 250 are owed again: 100 + 250 = 350.
  EXPECT_EQ(field("poll", 1, "sendorders").asNumber(), 350);
  EXPECT_EQ(unit(1).sendorders, 350);
  // The item is left completed with action "*", so a later download passes it over, and its
  // pattern and address are cleared because the controller no longer holds it.
  EXPECT_TRUE(field("items", 1, "completed").asLogical());
  EXPECT_EQ(text("items", 1, "action"), "*");
  EXPECT_EQ(field("items", 1, "pattern").asNumber(), 0);
  EXPECT_EQ(text("items", 1, "address"), "");
}

TEST_F(Download, PlacingAnOrderLowersTheOwedFootage) {
  order(11, "ORD1", 1, {{"footage", N(200)}});
  controller_at("127.0.35.9", 3.29, " 45", {{"sendorders", N(500)}});
  run_orders();
  // Placing the order takes its footage off what is owed: 500 - 200 = 300.
  EXPECT_EQ(field("poll", 1, "sendorders").asNumber(), 300);
}

// The library chain of the order's part message: the row's own text, then its own library,
// then the controller's default when switched on; a "LINX 4800" printer pads the fields.
TEST_F(Download, OrderPartMessagesComeFromTheFirstLibraryNamed) {
  // A marked reference to the order's first user field, followed by a bar. The bar shows in the
  // sent text where the field ends, so padding becomes visible.
  const std::string user1 = labels::add80h("&O1") + "|";
  row("defprint", {{"msg_lib", S("OWNLIB")},
                   {"tagtype", S("PART")},
                   {"selector", S("ORDER")},
                   {"based", S("CORVANE")},
                   {"prin_msg", S("OWN" + user1)}});
  row("defprint", {{"msg_lib", S("CTRLLIB")},
                   {"tagtype", S("PART")},
                   {"selector", S("ORDER")},
                   {"based", S("CORVANE")},
                   {"prin_msg", S("CTRL" + user1)},
                   {"printname", S("LINX 4800")}});
  order(11, "A", 1, {{"prin_msg", S("TEXT")}, {"partlabel", S("OWNLIB")}, {"user1", S("AB")}});
  order(12, "B", 2, {{"partlabel", S("OWNLIB")}, {"user1", S("AB")}});
  order(13, "C", 3, {{"user1", S("AB")}});
  // The library named here does not exist. The row then gets no message at all; it does not fall
  // back on the controller's default, which is why four orders give three "OP" commands.
  order(14, "D", 4, {{"partlabel", S("NOSUCH")}, {"user1", S("AB")}});
  controller_at("127.0.35.10", 3.29, " 45", {{"lprtord", T}, {"cprtord", S("CTRLLIB")}});
  run_orders();
  // A's own text wins although it names a library too. For C the two letters of user1 are filled
  // with 28 blanks to a width of 30.
  EXPECT_EQ(sent("OP"),
            (std::vector<std::string>{"OPC000TEXT", "OPC000OWNAB|", "OPC000CTRLAB" + std::string(28, ' ') + "|"}));
  EXPECT_EQ(memory->orders().size(), 4u);
}

// A plant's label library whose key fields have other widths than the delivered ones: each
// part of the lookup takes its field's width.
TEST_F(Download, TheLabelLibraryIsFoundWhateverTheWidthsOfItsKeyFields) {
  const std::string path = data_ + "/defprint.dbf";
  // The index and memo files go with the table, so that nothing built for the old field widths
  // remains beside the new one.
  for (const char* ext : {".dbf", ".cdx", ".fpt"}) std::filesystem::remove(data_ + "/defprint" + ext);
  table::Table::create(path, {{.name = "MSG_LIB", .type = 'C', .width = 8},
                              {.name = "TAGTYPE", .type = 'C', .width = 8},
                              {.name = "SELECTOR", .type = 'C', .width = 6},
                              {.name = "BASED", .type = 'C', .width = 7},
                              {.name = "PRIN_MSG", .type = 'C', .width = 100},
                              {.name = "PRINTNAME", .type = 'C', .width = 30}});
  // The index key is the four fields joined at full width. With widths of 8, 8, 6 and 7 the
  // selector starts at position 17; a lookup that padded any earlier part to another width would
  // shift the rest and miss the row.
  table::Table::open(path, {})->createTag("lib_type", "msg_lib + tagtype + selector + based");
  row("defprint", {{"msg_lib", S("LIB1")}, {"tagtype", S("PART")}, {"selector", S("ORDER")},
                   {"based", S("CORVANE")}, {"prin_msg", S("WIDE LIB")}});
  order(11, "A", 1, {{"partlabel", S("LIB1")}});
  controller_at("127.34.0.7", 3.29);
  run_orders();
  EXPECT_EQ(sent("OP"), std::vector<std::string>{"OPC000WIDE LIB"});
}

TEST_F(Download, BundlesWhoseItemsAreAllSentGetNoMessages) {
  order(11, "ORD1", 1);
  row("bundles", {{"ordid", N(11)}, {"bundle", N(1)}, {"bndl_msg", S("T1")}, {"prin_msg", S("P1")}});
  row("bundles", {{"ordid", N(11)}, {"bundle", N(2)}, {"bndl_msg", S("T2")}, {"prin_msg", S("P2")}});
  // Bundle 1 has no other item, so with this one completed its texts T1 and P1 must stay unsent.
  item(11, 1, {{"bundle", N(1)}, {"completed", T}});
  item(11, 2, {{"bundle", N(2)}});
  controller_at("127.0.35.11", 3.29);
  run_orders();
  // The bundle number is filled with blanks to three places, hence two blanks before the 2.
  EXPECT_EQ(sent("OB"), (std::vector<std::string>{"OBC  2T2"}));
  EXPECT_EQ(sent("OP"), (std::vector<std::string>{"OPC  2P2"}));
}

TEST_F(Download, UserFieldsAreCutToThirtyAndEmptyOnesSkipped) {
  // The four fields cover a text of 36 characters, a reference to a user field the order leaves
  // empty, a field that is switched off, and a plain text.
  row("ctrlrfld", {{"machine", N(1)},
                   {"datatype", S("ORDER")},
                   {"active1", T},
                   {"field1", S(std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"))},
                   {"active2", T},
                   {"field2", S(labels::add80h("&O2"))},
                   {"active3", F},
                   {"field3", S("OFF")},
                   {"active4", T},
                   {"field4", S("LOT")}});
  order(11, "ORD1", 1);
  controller_at("127.0.35.12", 3.29);
  run_orders();
  // The 26 letters and the first four digits make up the 30 characters kept. Fields are numbered
  // from 0 by their place in the set-up, so the fourth goes out as 3 even though the second and
  // third are skipped.
  EXPECT_EQ(sent("OUC"), (std::vector<std::string>{"OUC0$ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", "OUC3$LOT"}));
  EXPECT_EQ(memory->orders()[0].user[0], "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123");
}

TEST_F(Download, TwelveSubstitutesSendACountOfTen) {
  for (int n = 0; n < 12; ++n) row("matloptn", {{"material", S("MAT")}, {"optnmatl", S("SUB" + std::to_string(n))}});
  order(11, "ORD1", 1);
  controller_at("127.0.35.13", 3.29);
  run_orders();
  const auto held = memory->orders();
  ASSERT_EQ(held.size(), 1u);
  // The announced count must agree with the substitutes that follow; a count of 12 with ten sent
  // would promise two that do not come.
  EXPECT_EQ(held[0].substituteCount, 10);
  ASSERT_EQ(held[0].substitutes.size(), 10u);
  EXPECT_EQ(sent("OMN"), (std::vector<std::string>{"OMN10$"}));
  EXPECT_EQ(sent("OMC").front(), "OMC0$SUB0$");
  EXPECT_EQ(sent("OMC").back(), "OMC9$SUB9$");
}

TEST_F(Download, AnEmptyRequestedOrderIsDeletedFirstAndMadeAfresh) {
  order(11, "ORD1", 1, {{"requested", N(2)}});
  // The controller holds the order without items, which is the state in which a requested order
  // may be replaced.
  controller_at("127.0.35.20", 3.29);
  {
    AreaLock lock(*controller_, "ORDERS");
    controller_->create_order({"ORD1", "MAT", ""}, 3.29);
  }
  const size_t before = memory->commands().size();
  run_orders();
  const auto after = commands_after(before);
  ASSERT_GE(after.size(), 5u);
  // The second search comes after the delete and confirms that the order is gone before the
  // create.
  EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + 5),
            (std::vector<std::string>{"OL+", "OSTORD1$MAT$", "OD", "OSTORD1$MAT$", "oC+ORD1$MAT$$"}));
  ASSERT_EQ(memory->orders().size(), 1u);
  // A first order gets 00100 in the other tests; 00101 shows that the address was taken from the
  // new order and not kept from the deleted one.
  EXPECT_EQ(text("schedule", 1, "address"), "00101");
  EXPECT_EQ(field("schedule", 1, "requested").asNumber(), 0);
}

// The item part message from the product-code set-up's label for the item's length, on a
// 4800-baud marking head.
TEST_F(Download, ItemPartMessagesComeFromTheLabelForTheirLength) {
  // The product code leads to set-up 5, and the rows for that set-up give a label for each
  // starting length.
  row("machine", {{"machine", N(1)}, {"pcode", S("PC1")}, {"machid", N(5)}});
  row("pcdelnth", {{"machid", N(5)}, {"length", N(100)}, {"partlabel", S("SHORT")}});
  row("pcdelnth", {{"machid", N(5)}, {"length", N(200)}, {"partlabel", S("LONG")}});
  for (const char* lib : {"SHORT", "LONG"})
    row("defprint", {{"msg_lib", S(lib)},
                     {"tagtype", S("PART")},
                     {"selector", S("ITEM")},
                     {"based", S("CORVANE")},
                     {"prin_msg", S(std::string(lib) + labels::add80h("&O1") + "|")},
                     {"printname", S(std::string(lib) == "LONG" ? "LINX 4800" : "")}});
  order(11, "ORD1", 1, {{"pcode", S("PC1")}, {"user1", S("AB")}});
  // A label applies from its own length upwards: 150 lies between 100 and 200 and takes SHORT,
  // while 250 takes LONG. Neither length equals a row's, so an exact match would find nothing.
  item(11, 1, {{"length", N(150)}});
  item(11, 2, {{"length", N(250)}});
  controller_at("127.0.35.21", 3.29);
  run_orders();
  run_items();
  const auto held = memory->orders();
  ASSERT_EQ(held.size(), 1u);
  ASSERT_EQ(held[0].items.size(), 2u);
  EXPECT_EQ(held[0].items[0].print, "SHORTAB|");
  EXPECT_EQ(held[0].items[1].print, "LONGAB" + std::string(28, ' ') + "|");
  EXPECT_TRUE(field("items", 2, "completed").asLogical());
}

// An order of five items in the controller, the fifth sent when the link failed.
class CutOff : public Download {
 protected:
  void five_sent(const std::string& address) {
    order(11, "ORD1", 1);
    for (double s = 1; s <= 5; ++s) item(11, s, {{"length", N(100 + s)}});
    // Level 3.21 uses the "oIC" and "oIL" commands that the tests of this fixture look for; from
    // 3.24 on the create has another form.
    controller_at(address, 3.21);
    run_orders();
    run_items();
    ASSERT_EQ(memory->orders()[0].items.size(), 5u);
  }
};

TEST_F(CutOff, ARowTheControllerHoldsIsSettledWithoutADuplicate) {
  five_sent("127.0.35.14");
  set("items", 5, {{"completed", F}, {"transerr", T}, {"address", S("")}, {"qdone", N(2)}});
  // Row 5 now reads as cut off while the controller still holds its item. It also has 2 of its 5
  // pieces done, though the item was sent with all 5, and must be recognised all the same.
  const size_t before = memory->commands().size();
  run_items();
  EXPECT_EQ(memory->orders()[0].items.size(), 5u);
  EXPECT_TRUE(field("items", 5, "completed").asLogical());
  EXPECT_FALSE(field("items", 5, "transerr").asLogical());
  EXPECT_EQ(text("items", 5, "address"), "05005");
  const auto after = commands_after(before);
  // One read-back is enough to compare the item in question.
  EXPECT_EQ(std::count(after.begin(), after.end(), "oIL"), 1);
  EXPECT_TRUE(std::none_of(after.begin(), after.end(), [](const std::string& c) { return c.starts_with("oIC"); }));
  EXPECT_FALSE(engine->pending.Items_To_Update);
}

TEST_F(CutOff, ARowThatNeverArrivedIsSentAgain) {
  five_sent("127.0.35.15");
  // Rows 4 and 5 unsent, 4 flagged: five in the controller is not three plus one.
  set("items", 4, {{"completed", F}, {"transerr", T}, {"address", S("")}});
  set("items", 5, {{"completed", F}});
  run_items();
  // The five entries stay and rows 4 and 5 are both sent, which makes 5 + 2 = 7.
  EXPECT_EQ(memory->orders()[0].items.size(), 7u);
  EXPECT_TRUE(field("items", 4, "completed").asLogical());
  EXPECT_FALSE(field("items", 4, "transerr").asLogical());
}

// The link drops on the reply to the second create of a three-item order (the controller made
// the item) and stays dead; once it is back the cut item is read back and settled, the third
// follows, and every row says sent only for an item the controller holds once.
class CutInside : public Download, public ::testing::WithParamInterface<double> {};

TEST_P(CutInside, TheCutItemIsSettledAndTheRestFollowOnce) {
  const double level = GetParam();
  order(11, "ORD1", 1);
  for (double s = 1; s <= 3; ++s) item(11, s, {{"bundle", N(s)}, {"length", N(100 + s)}});
  controller_at("127.38.0.3", level);
  engine->Std_Timeout = 1000;  // only the dead line's exchanges wait it out; a loaded machine answers late
  // The create command has three forms, depending on the level; the reply to the second one of the
  // right form is lost.
  memory->lose_reply_of(2, level >= 3.24 ? "oIc+" : level >= 2.0 ? "oIC+" : "OIC+");
  // From that moment the line is dead, so the engine cannot clear up the doubt by asking again
  // within the same run.
  memory->on_lost = [&] { sim.set_fault(sim::Fault::dead_line); };
  run_orders();
  run_items();
  ASSERT_TRUE(field("items", 2, "transerr").asLogical());
  ASSERT_FALSE(field("items", 3, "completed").asLogical());
  sim.set_fault(sim::Fault::none);
  // The errors counted on the dead line are cleared along with the fault, so that the next run
  // starts as on a working line.
  unit(1).Err_Count = 0;
  run_items();
  const auto held = memory->orders();
  ASSERT_EQ(held.size(), 1u);
  std::vector<std::string> bundles;
  // From level 3.24 the bundle stands as a plain number before a "$"; below that it is three
  // digits with leading zeros. The cut takes 1 or 3 characters to match.
  for (const auto& i : held[0].items) bundles.push_back(i.frame.substr(0, level >= 3.24 ? 1 : 3));
  const std::vector<std::string> each = level >= 3.24 ? std::vector<std::string>{"1", "2", "3"}
                                                      : std::vector<std::string>{"001", "002", "003"};
  EXPECT_EQ(bundles, each);
  for (uint32_t n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    EXPECT_TRUE(field("items", n, "completed").asLogical());
    EXPECT_FALSE(field("items", n, "transerr").asLogical());
    // Below level 2.0 the address field stays blank even for an item that was sent and settled.
    EXPECT_EQ(text("items", n, "address").empty(), level < 2.0);
  }
  EXPECT_FALSE(engine->pending.Items_To_Update);
}

// One level for each of the three create forms chosen above.
INSTANTIATE_TEST_SUITE_P(Levels, CutInside, ::testing::Values(1.99, 2.5, 3.29), [](const auto& p) {
  // Test names may not contain a point, so 2.5 becomes Level250. Adding 0.5 guards the cast
  // against a product that falls just short of the whole number.
  return "Level" + std::to_string(static_cast<int>(p.param * 100 + 0.5));
});

// An order whose controller holds one entry: a row added to it goes in after that entry, and
// its one row, when its sending was cut off, is read back and settled; at every reply form.
class OneEntry : public Download, public ::testing::WithParamInterface<double> {
 protected:
  void one_sent(const std::string& address) {
    order(11, "ORD1", 1);
    item(11, 1, {{"length", N(101)}});
    controller_at(address, GetParam());
    run_orders();
    run_items();
    ASSERT_EQ(memory->orders()[0].items.size(), 1u);
  }
};

TEST_P(OneEntry, ARowAddedGoesInAfterIt) {
  one_sent("127.80.1.1");
  item(11, 2, {{"length", N(102)}, {"bundle", N(2)}});
  // The row was added by the test and not by the program, so the test raises the flag itself.
  engine->pending.Items_To_Update = true;
  run_items();
  const auto held = memory->orders()[0].items;
  ASSERT_EQ(held.size(), 2u);
  const size_t width = GetParam() >= 3.24 ? 1 : 3;
  // The expected text is built to the same width: "1" for width 1, "001" for width 3.
  EXPECT_EQ(held[0].frame.substr(0, width), std::string(width - 1, '0') + "1");
  EXPECT_EQ(held[1].frame.substr(0, width), std::string(width - 1, '0') + "2");
  EXPECT_TRUE(field("items", 2, "completed").asLogical());
  EXPECT_FALSE(field("items", 2, "transerr").asLogical());
  EXPECT_FALSE(engine->pending.Items_To_Update);
}

TEST_P(OneEntry, ItsCutOffRowIsSettledWithoutADuplicate) {
  one_sent("127.80.1.2");
  set("items", 1, {{"completed", F}, {"transerr", T}, {"address", S("")}});
  engine->pending.Items_To_Update = true;
  run_items();
  // No row is completed and one is flagged, so one entry in the controller means that the flagged
  // row did arrive.
  EXPECT_EQ(memory->orders()[0].items.size(), 1u);
  EXPECT_TRUE(field("items", 1, "completed").asLogical());
  EXPECT_FALSE(field("items", 1, "transerr").asLogical());
  EXPECT_FALSE(engine->pending.Items_To_Update);
}

INSTANTIATE_TEST_SUITE_P(Levels, OneEntry, ::testing::Values(1.99, 2.5, 3.29), [](const auto& p) {
  return "Level" + std::to_string(static_cast<int>(p.param * 100 + 0.5));
});

// A process killed while a create is on the wire writes nothing after it: the row must say
// on disk, before the command goes, that it may have arrived.
TEST_F(CutOff, ARowIsMarkedInFlightOnDiskBeforeItsCreateGoes) {
  order(11, "ORD1", 1);
  item(11, 1);
  item(11, 2);
  controller_at("127.38.0.1", 3.21);
  std::vector<bool> marked;
  // The handler runs while the command is under way, before the engine has any answer, and reads
  // the table through its own read-only session. What it finds is what a killed process would
  // leave behind.
  sim.on("oIC", [&](std::string_view, std::string_view) {
    table::Session s;
    table::WorkArea& items = s.use(data_ + "/items.dbf", {.readOnly = true});
    items.go(1);
    marked.push_back(items.field("transerr").asLogical());
    return std::string();  // no answer: the engine never learns the outcome
  });
  run_orders();
  run_items();
  // Checked first, because front() on an empty vector is undefined.
  ASSERT_FALSE(marked.empty());
  EXPECT_TRUE(marked.front());
  EXPECT_FALSE(field("items", 1, "completed").asLogical());
  // Without an answer the row stays unsent and flagged, so a later run can read the controller
  // back instead of sending blindly.
  EXPECT_TRUE(field("items", 1, "transerr").asLogical());
}

TEST_F(Download, AMessageLineSentAloneLeavesNoInFlightMark) {
  order(11, "ORD1", 1);
  item(11, 1, {{"qty", N(0)}, {"length", N(0)}, {"msg_text", S("HELLO")}});
  controller_at("127.38.0.2", 3.29);
  run_orders();
  run_items();
  ASSERT_EQ(memory->orders()[0].items.size(), 1u);
  EXPECT_TRUE(field("items", 1, "completed").asLogical());
  // The mark must be cleared here too, although no item frame follows the message line. Left set,
  // it would make the next run treat the row as cut off.
  EXPECT_FALSE(field("items", 1, "transerr").asLogical());
}

TEST_F(Download, AnItemAnsweredFourCountsAsSentAndTheControllerWaits) {
  order(11, "ORD1", 1, {{"status", S("MACHINE")}, {"completed", T}, {"incontrlr", T}});
  item(11, 1);
  item(11, 2);
  controller_at("127.0.35.16", 3.29);
  {
    AreaLock lock(*controller_, "ORDERS");
    controller_->create_order({"ORD1", "MAT", ""}, 3.29);
  }
  // The "4" answers the first item's create: that item counts as sent, the second is held back,
  // and the stored percentage drops to 19.
  memory->results("004");  // lock, search, first item
  run_items();
  EXPECT_TRUE(field("items", 1, "completed").asLogical());
  EXPECT_FALSE(field("items", 2, "completed").asLogical());
  EXPECT_EQ(text("poll", 1, "memory_prc"), "19");
  run_items();
  EXPECT_TRUE(listed(10212));
  EXPECT_EQ(memory->orders()[0].items.size(), 1u);
}

// A create answered with a code that is no problem, whose item went in (the count grew),
// still gets the item's print message: it is the controller's current item.
TEST_F(Download, AnItemThatWentInUnderAnotherCodeGetsItsLines) {
  order(11, "ORD1", 1, {{"status", S("MACHINE")}, {"completed", T}, {"incontrlr", T}});
  item(11, 1, {{"prin_msg", S("PART TAG")}});
  controller_at("127.34.0.6", 3.29);
  {
    AreaLock lock(*controller_, "ORDERS");
    controller_->create_order({"ORD1", "MAT", ""}, 3.29);
  }
  memory->results("007");  // lock, search, the item's create
  run_items();
  // The simulated controller stores the item even while answering "7", so the count goes from 0 to
  // 1, which is the sign that it went in.
  ASSERT_EQ(memory->orders()[0].items.size(), 1u);
  EXPECT_EQ(memory->orders()[0].items[0].print, "PART TAG");
  EXPECT_TRUE(field("items", 1, "completed").asLogical()) << "the message's answer marks it sent";
}

// In the HVAC build the items carry the duct fields (here added as a plant adds fields, by a
// user dictionary): the frame sends them, and a cut item compares them.
TEST_F(Download, HvacFramesCarryTheDuctFieldsOfTheItem) {
  {
    table::Session s;
    table::WorkArea& u = s.use(data_ + "/userflds.dbf");
    const std::tuple<const char*, const char*, int, int> fields[] = {
        {"T", "N", 1, 0}, {"HEIGHT", "N", 6, 2}, {"WIDTH", "N", 6, 2}, {"LOCK", "N", 2, 0},
        {"P", "C", 2, 0}, {"CO", "C", 1, 0},     {"VE", "C", 1, 0}};
    for (const auto& [name, type, width, decimals] : fields)
      u.append({{"dbf_name", S("ITEMS")}, {"entry_type", S("FIELD")}, {"field_name", S(name)},
                {"field_type", S(type)}, {"field_len", N(width)}, {"field_dec", N(decimals)}});
  }
  // The dictionary must be applied before item() writes the row, since the duct fields do not
  // exist in the table until then.
  settings::datadict({"MAKE", "STD_WIN:USERFLDS", ""}, {.dataDir = data_});
  program.mvarver = "HVAC";
  order(11, "DUCT", 1, {{"status", S("MACHINE")}, {"completed", T}, {"incontrlr", T}});
  item(11, 1, {{"t", N(2)}, {"height", N(12.5)}, {"width", N(8.25)}, {"lock", N(3)}, {"p", S("AB")},
               {"co", S("Y")}, {"ve", S("")}});
  controller_at("127.34.0.8", 2.5);
  {
    AreaLock lock(*controller_, "ORDERS");
    controller_->create_order({"DUCT", "MAT", ""}, 2.5);
  }
  run_items();
  ASSERT_EQ(memory->orders()[0].items.size(), 1u);
  // Read from the left: bundle 001, quantity 0005, t 2, height 012.50, width 008.25, lock 03;
  // further on come Y from co and AB from p.
  EXPECT_EQ(memory->orders()[0].items[0].frame, "00100052012.50008.2503NYABR");
}

TEST_F(Download, ItemsOfAnOrderTheControllerLacksWait) {
  order(11, "ORD1", 1, {{"status", S("MACHINE")}, {"completed", T}});
  item(11, 1);
  controller_at("127.0.35.17", 3.29);
  engine->pending.Items_To_Update = true;
  run_items();
  // The search finds no order, so no item command follows; an item sent now would have no order of
  // its own to go into.
  EXPECT_EQ(memory->commands(), (std::vector<std::string>{"OL+", "OSTORD1$MAT$", "OL-"}));
  EXPECT_TRUE(engine->pending.Items_To_Update);
  EXPECT_FALSE(field("items", 1, "completed").asLogical());
}

TEST_F(Download, ItemsWithNothingLeftAreMarkedWithoutSending) {
  order(11, "ORD1", 1);
  // All 5 of its 5 pieces are done, so there is nothing to make. The row is completed without a
  // frame, and the message line below is the one entry that goes out.
  item(11, 1, {{"qdone", N(5)}});
  item(11, 2, {{"msg_text", S("CHECK THE COIL")}, {"length", N(0)}, {"qty", N(0)}});
  controller_at("127.0.35.18", 3.29);
  run_orders();
  run_items();
  EXPECT_TRUE(field("items", 1, "completed").asLogical());
  EXPECT_TRUE(field("items", 2, "completed").asLogical());
  ASSERT_EQ(memory->orders()[0].items.size(), 1u);
  EXPECT_EQ(memory->orders()[0].items[0].frame, "M:MCHECK THE COIL$");
}

// At the customer firmware an item of action "C" is looked up by its id and rewritten in place.
class Firmware : public Download {
 protected:
  // Two items with descriptions and a message line in the controller: five entries.
  void placed(const std::string& address) {
    order(11, "ORD1", 1);
    item(11, 1, {{"item_id", S("AAAA")}, {"itemdesc", S("FIRST")}});
    item(11, 2, {{"item_id", S("BBBB")}, {"itemdesc", S("SECOND")}});
    item(11, 3, {{"msg_text", S("CHECK THE COIL")}, {"length", N(0)}, {"qty", N(0)}});
    // Level 1.11 selects the customer firmware, whose item frames begin with the item's id.
    controller_at(address, 1.11);
    run_orders();
    run_items();
    ASSERT_EQ(memory->orders().size(), 1u);
    ASSERT_EQ(memory->orders()[0].items.size(), 5u);
  }
};

// The firmware's item frame carries the order's material as the material table describes it.
TEST_F(Firmware, TheItemFrameCarriesTheMaterialsGaugeColourAndWidth) {
  row("material", {{"material", S("MAT")}, {"gauge", N(26)}, {"color", S("GALVANIZED")}, {"width", N(41.5)}});
  placed("127.34.0.5");
  const std::string frame = memory->orders()[0].items[0].frame;
  // Gauge 26 comes first, then the colour cut to seven letters and closed by "$", then the width
  // with three decimals. The material row has to exist before placed() sends the items.
  EXPECT_TRUE(frame.ends_with("26GALVANI$41.500")) << frame;
}

TEST_F(Firmware, AChangedItemIsRewrittenWhereItsIdIsAndNewOnesGoLast) {
  placed("127.0.35.200");
  set("items", 2, {{"action", S("C")}, {"qty", N(9)}, {"completed", F}});
  item(11, 4, {{"item_id", S("CCCC")}, {"itemdesc", S("THIRD")}});
  const size_t before = memory->commands().size();
  run_items();

  const auto entries = memory->orders()[0].items;
  // The new item adds itself and its description: 5 + 2 = 7. The changed one adds nothing.
  ASSERT_EQ(entries.size(), 7u);
  // The entries run AAAA, its description, BBBB, its description, message line, so BBBB is at
  // index 2. After the id comes the new quantity 9 as 0009.
  EXPECT_EQ(entries[2].frame.substr(0, 12), "BBBB00090000");
  EXPECT_EQ(entries[0].frame.substr(0, 4), "AAAA");
  EXPECT_EQ(entries[3].frame, "D:SECOND$");
  EXPECT_EQ(entries[4].frame.substr(0, 2), "M:");
  EXPECT_EQ(entries[5].frame.substr(0, 4), "CCCC");
  EXPECT_EQ(entries[6].frame, "D:THIRD$");
  const auto after = commands_after(before);
  // "OIC." rewrites an entry in place, as opposed to "OIC+", which creates one.
  EXPECT_EQ(std::count_if(after.begin(), after.end(), [](const std::string& c) { return c.starts_with("OIC."); }), 1);
  // Only items are read back while looking: the first, then the one sought.
  EXPECT_EQ(std::count(after.begin(), after.end(), "OIL"), 2);
  for (uint32_t n : {2u, 4u}) {
    EXPECT_TRUE(field("items", n, "completed").asLogical());
    // Once the change is in the controller, row 2 goes from "C" back to "A" like an ordinary sent
    // item.
    EXPECT_EQ(text("items", n, "action"), "A");
  }
  EXPECT_FALSE(engine->pending.Items_To_Update);
}

TEST_F(Firmware, AChangedItemTheControllerLacksSendsNothingAndWaits) {
  placed("127.0.35.201");
  item(11, 4, {{"item_id", S("ZZZZ")}, {"action", S("C")}});
  engine->pending.Items_To_Update = true;
  const size_t before = memory->commands().size();
  run_items();

  EXPECT_EQ(memory->orders()[0].items.size(), 5u);
  const auto after = commands_after(before);
  EXPECT_TRUE(std::none_of(after.begin(), after.end(), [](const std::string& c) { return c.starts_with("OIC"); }));
  EXPECT_EQ(std::count(after.begin(), after.end(), "OIL"), 2);  // both items read, neither is it
  EXPECT_FALSE(field("items", 4, "completed").asLogical());
  // Nothing was sent, so the row must not be marked as possibly arrived; it simply waits with the
  // flag still up.
  EXPECT_FALSE(field("items", 4, "transerr").asLogical());
  EXPECT_TRUE(engine->pending.Items_To_Update);
  EXPECT_TRUE(memory->locked().empty());
}

TEST_F(Firmware, ALookupThatLosesTheLockStopsTheControllerAndFlagsNothing) {
  placed("127.0.35.202");
  set("items", 2, {{"action", S("C")}, {"completed", F}});
  memory->reply_with("AAAA$R$1", 1, "OIL");  // the first item read back: not locked
  run_items();

  EXPECT_EQ(memory->orders()[0].items.size(), 5u);
  EXPECT_FALSE(field("items", 2, "completed").asLogical());
  EXPECT_FALSE(field("items", 2, "transerr").asLogical());
  // The row keeps its "C", unsent and unflagged, so the same change can be tried again in a later
  // run.
  EXPECT_EQ(text("items", 2, "action"), "C");
  const auto sent = memory->commands();
  // The whole log can be searched, because placing the items creates entries and rewrites none.
  EXPECT_TRUE(std::none_of(sent.begin(), sent.end(), [](const std::string& c) { return c.starts_with("OIC."); }));
  EXPECT_NE(sent.back(), "OL-");  // the lock is gone: no unlock
}

}  // namespace
}  // namespace vy::orders::testing

