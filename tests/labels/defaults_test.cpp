/*
 * Compares the exact commands that clearing and setting a print controller's default messages put
 * on a RecordingLink, which answers with preset replies and keeps what was sent. The DefaultPrint
 * cases call the two senders directly and check the returned code. ControllerDefaults runs the
 * whole reset for one controller row, with the defined messages looked up in a map, and also
 * checks the message number, its parameter and the clear flag. A link given no replies behaves as
 * a lost one.
 */
#include "labels/defaults.h"

#include <gtest/gtest.h>

#include <map>

#include "labels/marked.h"
#include "recording_link.h"

namespace vy::labels {
namespace {

using testing::RecordingLink;

// The third character of a reply is the result code the functions return, so "010" gives "0" and
// "013" gives "3".
const std::string kOk = "010";

TEST(DefaultPrint, ResetCommands) {
  struct Case {
    const char *what, *kind, *on, *command;
  };
  // The words match in any case. The selector becomes a number padded to three places: All is "
  // -1", Order "  0" and Item "  1".
  const Case cases[] = {{"Default", "Bundle", "All", "HBD -1"}, {"delete", "PART", "order", "HPC  0"},
                        {"DEFAULT", "part", "Item", "HPD  1"}};
  for (const Case& c : cases) {
    RecordingLink link;
    link.fallback = kOk;
    EXPECT_EQ(reset_default_print(link, c.what, c.kind, c.on), "0");
    EXPECT_EQ(link.sent, std::vector<std::string>{c.command});
  }
  // One unknown word in any of the three positions gives an empty result before anything reaches
  // the link.
  RecordingLink link;
  EXPECT_EQ(reset_default_print(link, "Drop", "Bundle", "All"), "");
  EXPECT_EQ(reset_default_print(link, "Default", "Coil", "All"), "");
  EXPECT_EQ(reset_default_print(link, "Default", "Bundle", "Both"), "");
  EXPECT_TRUE(link.sent.empty());
}

TEST(DefaultPrint, ResetMalformedReplyAndLostLink) {
  RecordingLink link;
  // A reply of two characters has no result code. The result is then one blank, which callers can
  // tell from the empty string of a lost link below.
  link.fallback = "01";
  EXPECT_EQ(reset_default_print(link, "Default", "Bundle", "All"), " ");
  EXPECT_TRUE(link.offline);

  RecordingLink dead;
  EXPECT_EQ(reset_default_print(dead, "Default", "Bundle", "All"), "");
  EXPECT_EQ(dead.sent.size(), 4u);
}

TEST(DefaultPrint, FiftyOneCharactersGoAsCThenA) {
  RecordingLink link;
  link.fallback = kOk;
  // Fifty characters just fill one command, so the 51st goes alone in a second one that ends in A
  // instead of C.
  std::string message(50, 'x');
  EXPECT_EQ(set_default_print(link, "Bundle", "Order", message, 3.0), "0");
  EXPECT_EQ(link.sent, std::vector<std::string>{"HBC  0" + message});

  link.sent.clear();
  EXPECT_EQ(set_default_print(link, "Bundle", "Order", message + "y", 3.0), "0");
  EXPECT_EQ(link.sent, (std::vector<std::string>{"HBC  0" + message, "HBA  0y"}));
}

TEST(DefaultPrint, SetSettlesTheProductCodeAndTrims) {
  // Outer blanks go, but the \x8D stays. The marked &c becomes the single byte \xE3 at level 2.02
  // and disappears at 2.01.
  const std::string msg = "  A" + add80h("&c") + "B\x8D  ";
  RecordingLink link;
  link.fallback = kOk;
  set_default_print(link, "Part", "Item", msg, 2.02);
  set_default_print(link, "Part", "Item", msg, 2.01);
  set_default_print(link, "Part", "BUNDLE7", "", 2.01);
  set_default_print(link, "Part", "XYZ", "", 2.01);
  // The literal is split after \xE3 because a following B would be read as another hex digit.
  // BUNDLE7 is sent as its number, while the unknown selector XYZ goes out as it stands.
  EXPECT_EQ(link.sent, (std::vector<std::string>{"HPC  1A\xE3" "B\x8D", "HPC  1AB\x8D", "HPC  7", "HPCXYZ"}));
  EXPECT_EQ(set_default_print(link, "Coil", "Item", msg, 3), "");
}

TEST(DefaultPrint, ChunkResults) {
  // 120 characters make three chunks of 50, 50 and 20.
  const std::string msg(120, 'm');
  RecordingLink next;
  // Neither code 8 nor a reply without a code stops the chunks, and the result is that of the last
  // one. Code 3 below ends the message after its first chunk.
  next.script = {"018", "01", kOk};
  EXPECT_EQ(set_default_print(next, "Bundle", "Item", msg, 3), "0");
  EXPECT_EQ(next.sent.size(), 3u);

  RecordingLink stop;
  stop.script = {"013"};
  EXPECT_EQ(set_default_print(stop, "Bundle", "Item", msg, 3), "3");
  EXPECT_EQ(stop.sent.size(), 1u);
}

TEST(DefaultPrint, LostLinkResendsTheWholeMessage) {
  const std::string msg(60, 'm');
  RecordingLink link;
  // The second chunk gets no reply, so sending starts again from the C command instead of
  // repeating the A chunk alone: four commands for a message of two chunks.
  link.script = {kOk, std::nullopt, kOk, kOk};
  EXPECT_EQ(set_default_print(link, "Bundle", "Order", msg, 3), "0");
  EXPECT_EQ(link.sent, (std::vector<std::string>{"HBC  0" + msg.substr(0, 50), "HBA  0" + msg.substr(50),
                                                 "HBC  0" + msg.substr(0, 50), "HBA  0" + msg.substr(50)}));
}

class ControllerDefaults : public ::testing::Test {
 protected:
  PrintController controller() {
    PrintController c;
    c.active = true;
    c.memoryPercent = "55";
    c.interfaceLevel = 3.09;
    c.model = "BP200";
    c.printOptions = 8 | 256;
    c.orderBundle = "OB";
    c.itemBundle = "IB";
    c.orderPart = "OP";
    c.itemPart = "IP";
    return c;
  }
  PrintDefaultsOutcome run(const std::optional<PrintController>& c, bool memoryReset = true) {
    return reset_controller_print_defaults(link, c, "101", library, memoryReset);
  }
  // Keys are name/type/selector. There is no row for IP/PART/ITEM, so that default has no defined
  // message. The flag is true for the single item tag.
  std::map<std::string, DefinedMessage> rows{
      {"OB/BUNDLE/ORDER", {std::string(51, 'b') , false}},
      {"IB/BUNDLE/ITEM", {"item tag", true}},
      {"OP/PART/ORDER", {add80h("F$") + "part", false}},
  };
  // The lambda reads rows through this at the time of the call, so a test may change the map
  // before run().
  DefinedMessages library = [this](const std::string& n, const std::string& t, const std::string& s) {
    auto it = rows.find(n + "/" + t + "/" + s);
    return it == rows.end() ? std::nullopt : std::optional<DefinedMessage>(it->second);
  };
  RecordingLink link;
};

TEST_F(ControllerDefaults, DefinedDefaultsAreSentChunkedAndFixed) {
  link.fallback = kOk;
  PrintDefaultsOutcome r = run(controller());
  EXPECT_EQ(r.messageNumber, 0);
  EXPECT_TRUE(r.clearFlag);
  // The 51 b's need two commands, the marked F$ is taken off the part message, and the undefined
  // part item is sent as an empty HPC command.
  EXPECT_EQ(link.sent, (std::vector<std::string>{"HBC  0" + std::string(50, 'b'), "HBA  0b", "HBC  1item tag",
                                                 "HPC  0part", "HPC  1"}));
}

TEST_F(ControllerDefaults, SingleItemTagBelowItsLevelIsRefused) {
  link.fallback = kOk;
  PrintController c = controller();
  // The level is just under the 3.09 that the test above accepts. The refusal comes before the
  // first command, so the order tag is not sent either.
  c.interfaceLevel = 3.08;
  PrintDefaultsOutcome r = run(c);
  EXPECT_EQ(r.messageNumber, 10233);
  EXPECT_FALSE(r.clearFlag);
  EXPECT_TRUE(link.sent.empty());
}

TEST_F(ControllerDefaults, OptionsAndModelDecideWhatGoes) {
  link.fallback = kOk;
  PrintController c = controller();
  c.printOptions = 0;
  EXPECT_TRUE(run(c).clearFlag);  // memory reset: nothing to restore
  EXPECT_TRUE(link.sent.empty());
  // Without a memory reset the controller may still hold old defaults, so both kinds are reset
  // with -1.
  run(c, false);
  EXPECT_EQ(link.sent, (std::vector<std::string>{"HBD -1", "HPD -1"}));

  link.sent.clear();
  // This model gets no bundle command, only the one for parts.
  c.model = "P100";
  run(c, false);
  EXPECT_EQ(link.sent, std::vector<std::string>{"HPD -1"});
}

TEST_F(ControllerDefaults, UnavailableControllerGets10182) {
  PrintController c = controller();
  c.memoryPercent = "20";
  // A controller with too low a memory percentage and a missing row must give the same answer,
  // with the controller's number as parameter.
  for (const std::optional<PrintController>& row : {std::optional<PrintController>(c), std::optional<PrintController>()}) {
    PrintDefaultsOutcome r = run(row);
    EXPECT_EQ(r.messageNumber, 10182);
    EXPECT_EQ(r.parameter, "101");
  }
  EXPECT_TRUE(link.sent.empty());
}

TEST_F(ControllerDefaults, FailuresAndTheirMessages) {
  struct Case {
    const char* reply;
    int message;
    const char* parameter;
  };
  // Codes 4 and 5 share a message number and differ in the parameter. Code 3 gives no message, yet
  // the clear flag still stays false.
  for (const Case& c : {Case{"014", 10191, "20"}, Case{"015", 10191, "10"}, Case{"01A", 10233, ""}, Case{"013", 0, ""}}) {
    // A new link drops the commands of the case before, so the count after the loop is that of the
    // last case alone.
    link = {};
    link.fallback = c.reply;
    PrintDefaultsOutcome r = run(controller());
    EXPECT_EQ(r.messageNumber, c.message) << c.reply;
    EXPECT_EQ(r.parameter, c.parameter);
    EXPECT_FALSE(r.clearFlag);
  }
  // Part marks are not tried once the bundle tags failed.
  EXPECT_EQ(link.sent.size(), 1u);
}

}  // namespace
}  // namespace vy::labels
