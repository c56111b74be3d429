// The setup and tool library lists against a simulated controller, and the download of the
// library a list pick stands for.
#include "lists/librarylists.h"

#include <gtest/gtest.h>

#include "controller-sim/machine_memory.h"
#include "frame/texts.h"
#include "list_fixture.h"

namespace vy::lists {
namespace {

class LibraryLists : public testing::ListTest {
 protected:
  // auto_id and lib_id are two separate keys. The lists show auto_id as the element's id when
  // lib_id is 0, while a pick may look for either one, depending on its reason.
  void setup(double auto_id, double lib_id, const std::string& library, const std::string& model = "VY270X",
             const std::string& version = "7.12.03", const std::string& name = "LINE SPEED") {
    row("setup", {{"machine", Value::number(1)}, {"auto_id", Value::number(auto_id)},
                  {"lib_id", Value::number(lib_id)}, {"library", Value::text(library)},
                  {"setname", Value::text(name)}, {"value", Value::text("120")}, {"model", Value::text(model)},
                  {"version", Value::text(version)}});
  }
  void tool(double auto_id, double lib_id, const std::string& library, const std::string& model = "VY270X",
            const std::string& version = "7.12.03") {
    row("tools", {{"machine", Value::number(1)}, {"auto_id", Value::number(auto_id)},
                  {"lib_id", Value::number(lib_id)}, {"library", Value::text(library)}, {"tool", Value::number(1)},
                  {"press", Value::number(1)}, {"model", Value::text(model)}, {"version", Value::text(version)}});
  }
  // Hides the base fixture's function of the same name and puts the level in front, so the heading
  // at level 0 can be told from the libraries at level 1.
  static std::vector<std::string> texts(const std::vector<sim::ListMemory::Element>& elements) {
    std::vector<std::string> out;
    for (const auto& e : elements) out.push_back(std::to_string(e.level) + ":" + e.id + ":" + e.text);
    return out;
  }
};

// The list comes out by id, 3 before 7, although WIDE was written first, and its two rows give one
// entry. OTHER fails on the model and OLDMAJOR on major version 6 against 7, yet a single message
// covers both.
TEST_F(LibraryLists, IncompatibleLibrariesAreLeftOutAndNamed) {
  setup(7, 0, "WIDE");
  setup(7, 0, "WIDE");  // one candidate however many rows
  setup(3, 0, "NARROW");
  setup(5, 0, "OTHER", "VY300X");             // another model
  setup(6, 0, "OLDMAJOR", "VY270X", "6.1");   // another major version
  setup(8, 0, "", "VY270X");                  // the controller's own rows: never listed
  plant(41, {""});
  // Counted beforehand, since starting the engine may have listed messages of its own.
  const size_t before = link::testing::messages_listed(*engine);
  EXPECT_EQ(reset_library_list(*engine, LibraryList::Setups), frame::translatemessage(10165));
  EXPECT_EQ(texts(memories[0].elements('P')),
            (std::vector<std::string>{"0:0:Setup Libraries", "1:3:NARROW", "1:7:WIDE"}));
  EXPECT_EQ(link::testing::messages_listed(*engine), before + 1);
  EXPECT_NE(link::testing::last_message(*engine).find(frame::translatemessage(10230, {"Line 1", "Setup"})),
            std::string::npos);
  // The list must be unlocked again once it is filled.
  EXPECT_FALSE(memories[0].locked('P'));
}

// A controller at 2.1 accepts the library made for 3.5 but not the one for 9.5, so versions 2 and
// 3 are an exception to the rule that major versions must be equal.
TEST_F(LibraryLists, ToolMajorVersionsTwoAndThreeGoTogether) {
  tool(4, 0, "T3", "VY270X", "3.5");
  tool(2, 0, "T9", "VY270X", "9.5");
  plant(42, {""});
  // The version is changed in the engine's row and in the poll table below, so that both copies
  // agree whichever is read.
  engine->poll_row(1)->Version = "2.1";
  {
    table::Session s;
    table::WorkArea& poll = s.use(data_ + "/poll.dbf");
    poll.goTop();
    poll.replace("version", Value::text("2.1"));
  }
  EXPECT_EQ(reset_library_list(*engine, LibraryList::Tools), frame::translatemessage(10170));
  EXPECT_EQ(texts(memories[0].elements('T')), (std::vector<std::string>{"0:0:Tool Libraries", "1:4:T3"}));
}

// With nothing to list, the old content is still cleared between lock and unlock, and no heading
// is sent. The answer is a plain "T" instead of a message text.
TEST_F(LibraryLists, AControllerWithoutLibrariesGetsOnlyTheZap) {
  plant(43, {""});
  EXPECT_EQ(reset_library_list(*engine, LibraryList::Setups, 1), "T");
  EXPECT_EQ(memories[0].commands(), (std::vector<std::string>{"LPL+", "LPX", "LPL-"}));
}

// Machine 1 counts as off line once Err_Count reaches the maximum, equality being enough. Machine
// 2 has no libraries, but an empty controller would still get the clearing commands, so its empty
// record shows that the old level holds back everything. Skipped controllers do not turn the
// result into a failure.
TEST_F(LibraryLists, OffLineControllersAndOldLevelsAreNotTouched) {
  setup(3, 0, "NARROW");
  plant(44, {"", ""});
  engine->poll_row(1)->Err_Count = engine->Max_Err_Count;
  engine->poll_row(2)->UART_Ver = 2.02;
  {
    table::Session s;
    table::WorkArea& poll = s.use(data_ + "/poll.dbf");
    for (poll.goTop(); !poll.eof(); poll.skip())
      if (poll.field("machine").asNumber() == 2) poll.replace("uart_ver", Value::number(2.02));
  }
  EXPECT_EQ(reset_library_list(*engine, LibraryList::Setups), "T");
  EXPECT_TRUE(memories[0].commands().empty());
  EXPECT_TRUE(memories[1].commands().empty());
}

// A pick downloads the library it stands for, through the setup and tool downloads.
class LibraryPick : public LibraryLists {
 protected:
  // Attached before plant() starts the simulator, which then serves this memory and the list
  // memory together.
  void SetUp() override {
    LibraryLists::SetUp();
    machine.attach(sims[0]);
  }
  // Counts by prefix, as download commands go on with data after their code; the base fixture's
  // version compares whole commands.
  size_t sent(const std::string& prefix) {
    size_t n = 0;
    for (const std::string& c : machine.commands()) n += c.starts_with(prefix);
    return n;
  }
  sim::MachineMemory machine;
};

// P looks up setups and T tools by auto_id, so id 7 finds WIDE or WIDETOOLS. C and the empty
// reason go by lib_id in both tables: 70 downloads WIDE and SAMEPICK, 71 just WIDETOOLS. The
// unknown reason Q and the unknown id 99 send nothing.
TEST_F(LibraryPick, EachReasonDownloadsItsOwnLibrary) {
  setup(7, 70, "WIDE");
  tool(7, 71, "WIDETOOLS");
  tool(8, 70, "SAMEPICK");
  machine.add_setup({"LINE SPEED", "100", 0, 500});
  plant(45, {""});
  struct Case {
    const char* reason;
    double id;
    // Used as yes or no: a download may take several commands, so the checks compare with zero and
    // not with an exact number.
    size_t setups, tools;
  } cases[] = {{"P", 7, 1, 0}, {"T", 7, 0, 1}, {"C", 70, 1, 1}, {"", 71, 0, 1}, {"Q", 7, 0, 0}, {"P", 99, 0, 0}};
  for (const Case& c : cases) {
    // The record of commands grows over all cases, so each case is measured from its own starting
    // count.
    const size_t setups = sent("MC"), tools = sent("TC+") + sent("Tc+");
    process_type8(*engine, c.reason, c.id, 1);
    EXPECT_EQ(sent("MC") - setups > 0, c.setups > 0) << c.reason << c.id;
    EXPECT_EQ(sent("TC+") + sent("Tc+") - tools > 0, c.tools > 0) << c.reason << c.id;
  }
}

}  // namespace
}  // namespace vy::lists
