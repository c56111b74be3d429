/*
 * Checks the path of an engine message from its text to the list, the controller's screen and the
 * log tables. The first tests call the helpers that trim, wrap and judge replies on plain strings
 * and vectors. The later ones run the engine with a fake port in place of Rs485, so that the exact
 * commands can be compared, and with a clock that stands still, so that dates and log order are
 * fixed. The last test opens the logs with rows dated after the clock's year.
 */
#include "link/messagelist.h"

#include <gtest/gtest.h>

#include "link/engine_fixture.h"
#include "link/fakeport.h"

namespace vy::link::testing {
namespace {

// A list of `blocks` blocks of `size` entries each (the last one the separator).
std::vector<std::string> blocks_of(size_t blocks, size_t size) {
  std::vector<std::string> list;
  for (size_t b = 0; b < blocks; ++b) {
    // Counting from 1 leaves room for the separator, so a block of size 10 has nine texts, b0.1 to
    // b0.9, and then its separator.
    for (size_t i = 1; i < size; ++i) list.push_back("b" + std::to_string(b) + "." + std::to_string(i));
    list.push_back(kMessageSeparator);
  }
  return list;
}

// 520 - 500 gives 20, which is below the least starting point of 25. The search for a separator
// thus starts at entry 25 and ends at 30; entries 1 to 30 go, and the fourth block, b3, comes
// first.
TEST(MessageList, TrimsFromEntry25ToTheNextSeparator) {
  std::vector<std::string> list = blocks_of(52, 10);  // 520 entries, separators at 10, 20, 30 ...
  trim_message_list(list);
  EXPECT_EQ(list.size(), 520u - 30u);  // entry 25 lies in the third block: it goes with its separator
  EXPECT_EQ(list.front(), "b3.1");
}

// Here 600 - 500 = 100 is the larger start, and as entry 100 is itself a separator the removal
// ends right there. A list of 490 entries is left as it is.
TEST(MessageList, TrimsFromCountLess500) {
  std::vector<std::string> list = blocks_of(60, 10);  // 600: removal starts at entry 100, a separator
  trim_message_list(list);
  EXPECT_EQ(list.size(), 500u);
  std::vector<std::string> short_list = blocks_of(49, 10);
  trim_message_list(short_list);
  EXPECT_EQ(short_list.size(), 490u);
}

// With no separator to stop at, the removal runs to the end of the list, so a list over the limit
// loses everything and not just its oldest part.
TEST(MessageList, TrimsEverythingWithoutASeparator) {
  std::vector<std::string> list(510, "x");
  trim_message_list(list);
  EXPECT_TRUE(list.empty());
}

TEST(MessageList, WrapsAtBlanksCutsLongWordsAndBreaksLines) {
  struct Case {
    std::string text;
    size_t width;
    std::vector<std::string> lines;
  };
  // "one two" fills width 7 exactly. The rest "ij" of the cut word is not joined by "xy", as both
  // with a blank need 5 of 4 columns. CR LF is one break and a lone CR is one too. A text of
  // exactly the width brings no empty line after it, and an empty text still gives one line.
  const Case cases[] = {
      {"one two three", 7, {"one two", "three"}},
      {"abcdefghij xy", 4, {"abcd", "efgh", "ij", "xy"}},
      {"first\r\nsecond\rthird", 60, {"first", "second", "third"}},
      {"", 60, {""}},
      {std::string(60, 'a'), 60, {std::string(60, 'a')}},
  };
  for (const Case& c : cases) EXPECT_EQ(wrap_message(c.text, c.width), c.lines) << c.text;
}

TEST(MessageList, AtMostNineTrimmedLinesAndABlankForEmpty) {
  std::string text;
  for (int i = 1; i <= 12; ++i) text += "line" + std::to_string(i) + "\r";
  const auto lines = message_lines(text, 60);
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[8], "line9");
  EXPECT_EQ(message_lines("", 60), std::vector<std::string>{" "});
}

// The level matters only when the first argument is true: below 3.0, or with no level known, the
// width is 32, and from 3.0 on it is 60.
TEST(MessageList, WidthByLevel) {
  EXPECT_EQ(message_width(false, 2.5), 60u);
  EXPECT_EQ(message_width(true, 2.5), 32u);
  EXPECT_EQ(message_width(true, 3.0), 60u);
  EXPECT_EQ(message_width(true, std::nullopt), 32u);
}

TEST(MessageList, ScreenReplyCheck) {
  struct Case {
    std::string reply;
    bool accepted;
  };
  // The first two characters are the unit id. What follows decides: T is accepted, F is refused,
  // and among the numbers 021 passes where 020 does not. A reply of the unit id alone is accepted.
  const Case cases[] = {{"01T", true}, {"01T05", true}, {"01021", true}, {"01020", false},
                        {"01015", false}, {"01F99", false}, {"01", true}, {"010", false}};
  for (const Case& c : cases) EXPECT_EQ(screen_reply_accepted(c.reply), c.accepted) << c.reply;
}

class DisplayMessageTest : public EngineTest {
 protected:
  DisplayMessageTest() {
    make_engine();
    auto fake = std::make_unique<FakePort>();
    // The pointer is taken before the move gives the port to the engine. It is valid only as long
    // as the engine keeps this port.
    port = fake.get();
    engine->Rs485 = std::move(fake);
    // The fake port matches by prefix, so this one entry answers each command that starts with 8
    // with the flag T.
    port->replies = {{"8", "T"}};
    // The engine is made but not loaded or started, so the fixture opens the two logs itself;
    // log_rows later selects them by these names.
    session.use(data_ + "/mesglog");
    session.use(data_ + "/proclog");
  }
  std::vector<std::string> log_rows(const std::string& table) {
    std::vector<std::string> rows;
    table::WorkArea& a = session.select(table);
    // Rows are read by time and not by position, because a log of limited size may put a new
    // message in the place of an old one.
    a.setOrder("datetime");
    for (a.goTop(); !a.eof(); a.skip()) rows.push_back(text::rtrim(a.field("message").asText()));
    return rows;
  }
  FakePort* port = nullptr;
};

TEST_F(DisplayMessageTest, ListsABlockAndLogsThePrefixedText) {
  controller(7, true, {{"machdesc", Value::text("Roll former 7")}, {"uart_ver", Value::number(3.29)}});
  EXPECT_TRUE(engine->display_message("Warning", true, true, 7, "Coil low\rChange it"));
  const std::vector<std::string> expected = {"03/10/2026, 08:00:00", "Roll former 7[7]", "     Coil low",
                                             "     Change it", kMessageSeparator};
  EXPECT_EQ(engine->lstErrors(), expected);
  // A message is sent as 8C, then one command per line with the line's number after the 8, then 8
  // with the first letter of the kind: W, E or M. The first refused command ends the exchange.
  EXPECT_EQ(port->sent, (std::vector<std::string>{"8C", "81Coil low", "82Change it", "8W"}));
  EXPECT_EQ(port->timeouts.back(), 3000);
  EXPECT_EQ(log_rows("mesglog"), std::vector<std::string>{"Roll former 7[7] Coil low Change it"});
  EXPECT_EQ(engine->window.view, View::Errors);
}

TEST_F(DisplayMessageTest, TwelveLinesListAndSendNineAndLogTheWhole) {
  controller(7, true, {{"uart_ver", Value::number(3.29)}});
  std::string text;
  // No CR follows the last line, so the text has exactly twelve lines. Nine are listed and sent,
  // but the log takes the text before that cut.
  for (int i = 1; i <= 12; ++i) text += "L" + std::to_string(i) + (i < 12 ? "\r" : "");
  engine->display_message("Error", true, true, 7, text);
  EXPECT_EQ(port->sent.size(), 1u + 9u + 1u);
  // Entry 0 is the clear command, so the index equals the line number.
  EXPECT_EQ(port->sent[9], "89L9");
  EXPECT_EQ(port->sent.back(), "8E");
  EXPECT_EQ(engine->lstErrors().size(), 1u + 1u + 9u + 1u);
  ASSERT_EQ(log_rows("mesglog").size(), 1u);
  EXPECT_NE(log_rows("mesglog")[0].find("L12"), std::string::npos);
}

TEST_F(DisplayMessageTest, EmptyTextSendsOneBlankLineAndLogsNothing) {
  controller(7, true, {{"uart_ver", Value::number(3.29)}});
  engine->display_message("Message", true, true, 7, std::string());
  EXPECT_EQ(port->sent, (std::vector<std::string>{"8C", "81 ", "8M"}));
  EXPECT_TRUE(log_rows("mesglog").empty());
}

// At 2.5 the first line ends after "than", 29 characters, since "thirty-two" would make it 40 of
// 32 columns. At 3.0 the 51 characters fit in one line of 60. The controller at 1.11 gets another
// command form, 8A with a closing $.
TEST_F(DisplayMessageTest, LineFormAndWidthFollowTheLevel) {
  const std::string text = "A message that is longer than thirty-two characters";
  controller(1, true, {{"uart_ver", Value::number(1.11)}});
  controller(2, true, {{"uart_ver", Value::number(2.5)}});
  controller(3, true, {{"uart_ver", Value::number(3.0)}});
  engine->display_message("Message", true, false, 1, "Hello");
  EXPECT_EQ(port->sent[1], "8A 1Hello$");
  port->sent.clear();
  engine->display_message("Message", true, false, 2, text);
  EXPECT_EQ(port->sent[1], "81A message that is longer than");
  EXPECT_EQ(port->sent[2], "82thirty-two characters");
  port->sent.clear();
  engine->display_message("Message", true, false, 3, text);
  EXPECT_EQ(port->sent[1], "81" + text);
}

TEST_F(DisplayMessageTest, RefusedClearStopsTheControllerSide) {
  controller(7, true, {{"uart_ver", Value::number(3.29)}});
  // The longer prefix wins in the fake port, so only the clear command is answered with 015, a
  // refusal.
  port->replies = {{"8C", "015"}, {"8", "T"}};
  EXPECT_FALSE(engine->display_message("Warning", true, true, 7, "Hello"));
  EXPECT_EQ(port->sent, std::vector<std::string>{"8C"});
  EXPECT_EQ(engine->lstErrors().size(), 4u);  // still listed
  // The fake port treats this answer as a time-out. Silence stops the sending after 8C just as a
  // refusal does.
  port->replies = {{"8", "\x01"}};            // no answer at all
  port->sent.clear();
  EXPECT_FALSE(engine->display_message("Warning", true, true, 7, "Hello"));
  EXPECT_EQ(port->sent, std::vector<std::string>{"8C"});
}

TEST_F(DisplayMessageTest, ControllerOnlyWhenDisplayMessagesIsOff) {
  controller(7, true, {{"uart_ver", Value::number(3.29)}, {"machdesc", Value::text("Line")}});
  engine->DisplayMessages = false;
  // Switching DisplayMessages off silences only the list: clear, text and closing command still go
  // out, and the log row is still written.
  EXPECT_TRUE(engine->display_message("Message", true, false, 7, "Hello"));
  EXPECT_TRUE(engine->lstErrors().empty());
  EXPECT_EQ(port->sent.size(), 3u);
  EXPECT_EQ(log_rows("mesglog"), std::vector<std::string>{"Line[7] Hello"});
}

// As the text already names the machine, no "Press 7[7]" is put before it, and the line break
// stays in the log instead of becoming a blank. The first flag is false, so nothing is sent.
TEST_F(DisplayMessageTest, ADescriptionInTheTextIsLoggedAsItStands) {
  controller(7, true, {{"machdesc", Value::text("Press 7")}});
  engine->display_message("Warning", false, true, 7, "Press 7 stopped\rcheck");
  EXPECT_EQ(log_rows("mesglog"), std::vector<std::string>{"Press 7 stopped\rcheck"});
  EXPECT_TRUE(port->sent.empty());
}

// Log Size=50 allows 50 / 10 = 5 rows, so of eight messages m4 to m8 remain. The size is read
// again after the engine was made, which is why a new ini takes effect in mid-test.
TEST_F(DisplayMessageTest, MessageLogIsARingOfLogSizeOverTen) {
  ini("[Vy_Comm]\r\nLog Size=50\r\n");
  for (int i = 1; i <= 8; ++i) {
    // One second between messages gives each its own place in the datetime order.
    clock.set(at(2026, 3, 10, 8, 0, i));
    engine->display_message("Warning", "m" + std::to_string(i));
  }
  EXPECT_EQ(log_rows("mesglog"), (std::vector<std::string>{"m4", "m5", "m6", "m7", "m8"}));
  // Lowered: one row fewer per write until the log fits.
  ini("[Vy_Comm]\r\nLog Size=30\r\n");
  clock.set(at(2026, 3, 10, 8, 1));
  // The new limit is 3, yet this write only brings five rows down to four: m4 and m5 go and m9
  // comes in.
  engine->display_message("Warning", "m9");
  EXPECT_EQ(log_rows("mesglog"), (std::vector<std::string>{"m6", "m7", "m8", "m9"}));
}

TEST_F(DisplayMessageTest, LogSizeZeroWritesNothing) {
  ini("[Vy_Comm]\r\nLog Size=0\r\n");
  engine->display_message("Warning", "one");
  engine->updatevalue("Getting current status");
  EXPECT_TRUE(log_rows("mesglog").empty());
  EXPECT_TRUE(log_rows("proclog").empty());
  // The list does not depend on the log size. Its three entries are the date, the text and the
  // separator, with no machine line because no machine was given.
  EXPECT_EQ(engine->lstErrors().size(), 3u);
}

// The percentage is never logged. A hold notice is skipped when it repeats the one before, but
// logged again once another activity has come between. activity() shows the latest text whether or
// not it was logged.
TEST_F(DisplayMessageTest, ActivityLogSkipsProgressAndRepeatedHoldNotices) {
  engine->updatevalue("Getting current status");
  engine->updatevalue("Sending 10%");
  engine->updatevalue("JOE user has Temporary Control");
  engine->updatevalue("JOE user has Temporary Control");
  engine->updatevalue("Checking Offline Units", " 3");
  engine->updatevalue("JOE user has Temporary Control");
  EXPECT_EQ(log_rows("proclog"), (std::vector<std::string>{"Getting current status", "JOE user has Temporary Control",
                                                            "Checking Offline Units 3",
                                                            "JOE user has Temporary Control"}));
  EXPECT_EQ(engine->activity(), "JOE user has Temporary Control");
}

TEST_F(DisplayMessageTest, MessageBufferCommandsForOtherPrograms) {
  controller(7, true, {{"uart_ver", Value::number(3.29)}});
  engine->fillpollarray(true);
  engine->poll_row(7)->Err_Count = 0;
  EXPECT_FALSE(engine->clear_message_buffer(8)) << "no such controller";
  EXPECT_TRUE(port->sent.empty());
  EXPECT_TRUE(engine->add_msg_line("2", "Check coil   ", 7));
  EXPECT_EQ(port->sent, std::vector<std::string>{"82Check coil"});
  port->replies = {{"8", "080"}};
  EXPECT_FALSE(engine->clear_message_buffer(7)) << "only the flag T counts";
  port->replies = {};
  // The hook hands each time-out to the engine, and these counts take the controller off line and
  // end the repeats, here after four commands. Err_Count was set to 0 above to give the count a
  // known start.
  port->TimeOut_Error_Proc_Var = [this](int u) { engine->timeout_error(u); };
  port->sent.clear();
  EXPECT_FALSE(engine->clear_message_buffer(7));
  EXPECT_EQ(port->sent.size(), 4u) << "repeated until the controller is off line";
  EXPECT_FALSE(session.isUsed("poll")) << "closed again as found";
}

// A number is valid only with an active row in the poll table: 0 and 91 have none, and the row of
// 5 is inactive.
TEST_F(DisplayMessageTest, ValidMachine) {
  controller(5, false);
  controller(6, true);
  EXPECT_FALSE(engine->validmachine(0));
  EXPECT_FALSE(engine->validmachine(91));
  EXPECT_FALSE(engine->validmachine(5));
  EXPECT_TRUE(engine->validmachine(6));
}

}  // namespace
}  // namespace vy::link::testing

namespace vy::link::testing {
namespace {

class OpenLogs : public EngineTest {};

// The year to compare with comes from the fake clock, 2026. Only later rows are counted, so
// mesglog reports one row of its two, and the row is left undeleted.
TEST_F(OpenLogs, RowsOfALaterYearAreReportedAndKept) {
  row("mesglog", {{"dyear", Value::number(2027)}, {"message", Value::text("from a clock ahead")}});
  row("mesglog", {{"dyear", Value::number(2026)}, {"message", Value::text("this year")}});
  row("commlog", {{"dyear", Value::number(2028)}});
  make_engine().open_logs();
  const auto reported = [&](const std::string& words) {
    bool found = false;
    for (const std::string& line : engine->lstErrors()) found |= line.find(words) != std::string::npos;
    return found;
  };
  EXPECT_TRUE(reported("mesglog holds 1 rows dated after 2026"));
  EXPECT_TRUE(reported("commlog holds 1 rows dated after 2026"));
  for (const char* log : {"commlog", "proclog", "mesglog"}) EXPECT_TRUE(session.isUsed(log)) << log;
  table::WorkArea& log = session.select("mesglog");
  // Record 1 is the row of 2027, as it was appended first.
  log.go(1);
  EXPECT_FALSE(log.isDeleted());
  EXPECT_EQ(text::rtrim(log.field("message").asText()), "from a clock ahead");
}

}  // namespace
}  // namespace vy::link::testing
