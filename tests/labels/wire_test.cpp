// Print defaults and list clearing through the engine's real port object, against a
// simulated controller on loopback TCP that keeps what it was sent.
#include <gtest/gtest.h>

#include "controller-sim/tags_and_lists.h"
#include "labels/defaults.h"
#include "labels/enginelink.h"
#include "labels/listclear.h"
#include "labels/marked.h"
#include "link/port_fixture.h"
#include "support/freeport.h"

namespace vy::labels::testing {
namespace {

using sim::ControllerSim;
using sim::Fault;
using sim::TagsAndLists;

// Joins the real engine to a simulated controller. line starts both, and tags keeps the commands
// received and the resulting messages and lists, so a test can compare what was sent with what the
// controller now holds.
class OnTheWire : public link::testing::PortTest {
 protected:
  void SetUp() override { ini("[Vy_Comm]\r\nPing_Wait=99999\r\n"); }

  // Machine 1 alone on a simulated controller at `address`.
  EngineLink& line(const std::string& address, double level = 3.29) {
    // The simulator gets its handlers and starts serving before start() brings up the engine, so
    // the controller is there when the engine first connects.
    tags.attach(sim);
    vy::test_support::serve_tcp(sim, address);
    sim.start();
    commport("Line", address, "", false);
    unit_on(1, "Line", level);
    start();
    link_.emplace(*engine, 1);
    return *link_;
  }

  TagsAndLists tags;  // outlives the simulator that calls it
  ControllerSim sim;
  // Optional because an EngineLink needs the engine, which is up only after start(). As a member
  // it also outlives line, which returns a reference to it.
  std::optional<EngineLink> link_;
};

std::vector<std::string> repeated(const std::string& command, size_t n) { return std::vector<std::string>(n, command); }

TEST_F(OnTheWire, DefinedDefaultsGoAsFiftyCharactersThenOne) {
  EngineLink& link = line("127.0.22.1");
  const std::string tag51 = std::string(50, 'x') + "y";
  PrintController c{.active = true, .memoryPercent = "55", .interfaceLevel = 3.29, .model = "B",
                    .printOptions = 8, .orderBundle = "ORDTAG", .itemBundle = "ITMTAG"};
  // The library looks up a tag by name; an unknown name gives no message.
  DefinedMessages library = [&](const std::string& name, const std::string&, const std::string&) -> std::optional<DefinedMessage> {
    if (name == "ORDTAG") return DefinedMessage{tag51};
    if (name == "ITMTAG") return DefinedMessage{"short"};
    return std::nullopt;
  };
  PrintDefaultsOutcome out = reset_controller_print_defaults(link, c, "1", library, true);
  EXPECT_EQ(out.messageNumber, 0);
  // clearFlag tells the caller that the defaults arrived and need no further sending.
  EXPECT_TRUE(out.clearFlag);
  // HBC starts a message with up to 50 characters and HBA adds the rest, so 51 characters go as 50
  // + 1 and "short" needs one command. The order tag goes to place 0, the item tag to place 1.
  EXPECT_EQ(tags.commands(),
            (std::vector<std::string>{"HBC  0" + std::string(50, 'x'), "HBA  0y", "HBC  1short"}));
  EXPECT_EQ(tags.message('B', "  0"), tag51);
  EXPECT_EQ(tags.message('B', "  1"), "short");
}

// Old tags are changed on the way out the same way lablfix does it: the empty F$ goes and &FW6:3
// becomes &FW:9:6:3. The library itself keeps the old form.
TEST_F(OnTheWire, TagsOfTheOldLibraryFormReachTheControllerFixed) {
  EngineLink& link = line("127.50.22.1");
  const std::string cr = add80h("\r");
  const std::string old_tag = add80h("X1$F$") + "W" + add80h("&FW6:3") + cr;
  const std::string kept = add80h("X1$FF$F$") + "W" + cr;  // a marked "FF$" keeps its "F$"
  PrintController c{.active = true, .memoryPercent = "55", .interfaceLevel = 3.29, .model = "B",
                    .printOptions = 8, .orderBundle = "ORDTAG", .itemBundle = "ITMTAG"};
  DefinedMessages library = [&](const std::string& name, const std::string&, const std::string&) {
    return std::optional<DefinedMessage>(DefinedMessage{name == "ORDTAG" ? old_tag : kept});
  };
  EXPECT_EQ(reset_controller_print_defaults(link, c, "1", library, true).messageNumber, 0);
  EXPECT_EQ(tags.message('B', "  0"), add80h("X1$") + "W" + add80h("&FW:9:6:3") + cr);
  EXPECT_EQ(tags.message('B', "  1"), kept);
}

// Result 4 from the controller becomes message 10191 with parameter 20. The flag stays set, so the
// defaults still count as unsent. The library argument is empty, as built-in defaults need no
// lookup.
TEST_F(OnTheWire, ControllerMemoryResultStopsTheRunWithItsMessage) {
  EngineLink& link = line("127.0.22.2");
  tags.h_results("4");
  PrintController c{.active = true, .memoryPercent = "55", .interfaceLevel = 3.29, .model = "BP"};
  // Without memory reset the built-in defaults are restored; the first refusal ends the run.
  PrintDefaultsOutcome out = reset_controller_print_defaults(link, c, "1", {}, false);
  EXPECT_EQ(out.messageNumber, 10191);
  EXPECT_EQ(out.parameter, "20");
  EXPECT_FALSE(out.clearFlag);
  EXPECT_EQ(tags.commands(), (std::vector<std::string>{"HBD -1"}));
}

TEST_F(OnTheWire, ASilentControllerIsTriedUntilItsErrorLimit) {
  EngineLink& link = line("127.0.22.3");
  // A short time-out, because the test has to sit through four of them.
  engine->Std_Timeout = 100;
  sim.set_fault(Fault::no_answer);
  // Of the 60 characters only the first 50 are ever sent: without an answer the remaining 10 never
  // get their turn.
  EXPECT_EQ(set_default_print(link, "Part", "Item", std::string(60, 'p'), 3.29), "");
  // Each time-out counts one against the limit of four; every try starts the message again.
  EXPECT_EQ(sim.requests(), repeated("01HPC  1" + std::string(50, 'p'), 4));
  EXPECT_TRUE(link.errorLimitReached());
}

// Each clear removes 5 of the 100 elements, so ten clears leave 50. After the tenth, zap_list
// gives up with 9.
TEST_F(OnTheWire, ListStillHoldingElementsGivesNineAfterTenClears) {
  EngineLink& link = line("127.0.22.4");
  tags.set_list('T', 100, 0, 5);
  EXPECT_EQ(zap_list(link, "TOOLS"), "9");
  EXPECT_EQ(tags.commands(), repeated("LTX", 10));
  EXPECT_EQ(tags.elements('T'), 50);
}

TEST_F(OnTheWire, ListClearEndsWhenTheControllerReportsItEmpty) {
  EngineLink& link = line("127.0.22.5");
  tags.set_list('D', 10, 0, 1);  // empty on the tenth clear
  tags.set_list('S', 7, 3);      // empty on the first
  tags.set_list('E', 7, 0, 1, '4');
  // D loses its last element on the tenth clear but still gives 9, as the limit is reached. E is
  // empty after seven, and its closing reply 4 is passed on as the result. Lower-case list names
  // work too.
  EXPECT_EQ(zap_list(link, "DELAY"), "9");
  EXPECT_EQ(zap_list(link, "scrap"), "0");
  EXPECT_EQ(zap_list(link, "EMPLOYEE"), "4");
  EXPECT_EQ(tags.elements('D'), 0);
  EXPECT_EQ(tags.elements('E'), 0);
  std::vector<std::string> want = repeated("LDX", 10);
  want.push_back("LSX");
  for (int i = 0; i < 7; ++i) want.push_back("LEX");
  EXPECT_EQ(tags.commands(), want);
}

TEST_F(OnTheWire, LockListLetterByInterfaceVersion) {
  EngineLink& link = line("127.0.22.6");
  const struct {
    double version;
    const char* sent;
  } cases[] = {{0, "LTX"}, {3.26, "LTX"}, {3.27, "LKX"}, {3.29, "LKX"}};
  for (const auto& c : cases) {
    // Recorded commands pile up over the cases, so each case is measured from here.
    const size_t before = tags.commands().size();
    EXPECT_EQ(zap_list(link, "LOCKS", c.version), "0") << c.version;
    ASSERT_EQ(tags.commands().size(), before + 1) << c.version;
    EXPECT_EQ(tags.commands().back(), c.sent) << c.version;
  }
}

// A wrong reply is not tried again, unlike silence: one request goes out, the error limit counts
// as reached at once, and the port handle drops to 0.
TEST_F(OnTheWire, AMalformedListReplyTakesTheControllerOffLineAndClosesItsPort) {
  EngineLink& link = line("127.0.22.7");
  sim.on("LQX", link::testing::answer("0"));
  EXPECT_EQ(zap_list(link, "QUERY"), "");
  EXPECT_TRUE(link.errorLimitReached());
  const int row = port().getportnumber(1);
  ASSERT_GT(row, 0);
  EXPECT_EQ(port().port(row).handle, 0);
  EXPECT_EQ(sim.requests(), (std::vector<std::string>{"01LQX"}));
}

}  // namespace
}  // namespace vy::labels::testing
