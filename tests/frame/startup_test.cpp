/*
 * Checks the statistics bar, the shut-down and the customer dictionary check of the start-up
 * object. A recording service object keeps calls in order, while settings, log and tables are real
 * files in a temporary folder. The shut-down tests look at the log and the stored Started value,
 * also when a service call throws. The dictionary test builds a new folder for each case, runs the
 * full start and then shuts it down.
 */
#include "frame/startup.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "frame_fixture.h"
#include "frame/prompt.h"
#include "platform/expr/error.h"
#include "settings/datadict.h"
#include "settings/dicttext.h"

namespace vy::frame {
namespace {

class Services : public StartupServices {
 public:
  std::vector<std::string> calls;
  // Not recorded in calls, and the answer is false each time.
  bool start_main_program(const std::string&, std::string&) override { return false; }
  void stats_bar(bool shown, const std::string& unit) override {
    calls.push_back(shown ? "bar shown " + unit : "bar hidden");
  }
  void mark_menu(const std::string& entry, bool checked) override {
    calls.push_back(entry + (checked ? " marked" : " unmarked"));
  }
  void notice(const std::string& text) override { calls.push_back("notice " + text); }
  void unbind() override {
    // Recorded before the throw, so a failing call still shows in the list.
    calls.push_back("unbind");
    if (unbind_fails) throw XbaseError(1924, "VYCOMM", "VYCOMM is not an object.");
  }
  bool unbind_fails = false;
};

// Startup works on the other members after its construction, so it is declared last and destroyed
// first. The ini file and p are filled before settings and startup are built, which is why those
// two are optional.
struct Fixture {
  testing::TempFolder folder;
  Program p;
  std::optional<Settings> settings;
  table::Session session;
  Services services;
  std::optional<Startup> startup;
  Fixture(const std::string& group, const std::string& ini) {
    folder.write("vywin.ini", ini);
    p.datadir = folder.dir();
    p.commgroup = group;
    settings.emplace();
    startup.emplace(p, *settings, session, services);
  }
};

TEST(Startup, StatisticsBarComesBackAsStored) {
  {
    // Group 2 uses keys ending in 2. Log to History has no such ending, and is stored as T
    // although the ini file does not name it.
    Fixture f("2", "[VyComm]\r\nShow Stats2=F\r\nShow Stats Unit2=Unit 7\r\n");
    f.startup->restore_stats();
    EXPECT_FALSE(f.startup->stats_on());
    EXPECT_EQ(f.services.calls, (std::vector<std::string>{"bar hidden", "Comm Stats unmarked", "Log to History marked"}));
    EXPECT_EQ(f.settings->get("VyComm", "Show Stats2", "", "ini"), "F");
    EXPECT_EQ(f.settings->get("VyComm", "Log to History", "", "ini"), "T");
  }
  {
    // Group 0 uses the key without a number. Show Stats is missing, so the bar comes up with Unit
    // 1 and T is stored; the F under Show Stats2 belongs to another group and stays unchanged.
    Fixture f("0", "[VyComm]\r\nShow Stats2=F\r\n");
    f.startup->restore_stats();
    EXPECT_TRUE(f.startup->stats_on());
    EXPECT_EQ(f.services.calls[0], "bar shown Unit 1");
    EXPECT_EQ(f.settings->get("VyComm", "Show Stats", "", "ini"), "T");
    f.startup->ErrStats();  // the menu entry turns it off again
    EXPECT_FALSE(f.startup->stats_on());
    EXPECT_EQ(f.settings->get("VyComm", "Show Stats", "", "ini"), "F");
    EXPECT_EQ(f.settings->get("VyComm", "Show Stats2", "", "ini"), "F");
  }
}

TEST(Startup, CloseFromOutsideShutsDownOnce) {
  Fixture f("0", "[VyComm]\r\nStarted=T\r\n");
  f.startup->VyClose();
  f.startup->exit_code();  // the main loop's own shut-down afterwards does nothing
  EXPECT_EQ(f.services.calls, (std::vector<std::string>{"notice CORVANE-COMM is shutting down.", "unbind"}));
  const std::string log = f.folder.read("Error.txt");
  EXPECT_TRUE(log.starts_with("Stopping CORVANE-COMM  ")) << log;
  // The log starts with the first Stopping line, so searching from position 1 finds only a second
  // one.
  EXPECT_EQ(log.find("Stopping", 1), std::string::npos);
  EXPECT_EQ(f.settings->get("VyComm", "Started", "", "ini"), "F");
}

TEST(Startup, AFailingShutDownStepLeavesTheOthersToRun) {
  Fixture f("0", "[VyComm]\r\nStarted=T\r\n");
  f.services.unbind_fails = true;
  f.startup->exit_code();
  EXPECT_NE(f.folder.read("Error.txt").find("Stopping CORVANE-COMM"), std::string::npos);
  // Read from the file itself: the stored flag must change although unbind threw an error.
  EXPECT_NE(f.folder.read("vywin.ini").find("Started=F"), std::string::npos);
}

// A build with a customer dictionary: the start-up's table check passes, then the customer
// dictionary check runs and its result stands: fine, a rebuild asked, or the start refused
// with 224 naming the dictionary.
TEST(Startup, TheCustomerDictionaryCheckRunsAfterAPassedTableCheck) {
  struct Case {
    const char* spoil;  // a file of the customer dictionary removed
    StartResult result;
    const char* logged;  // in Error.txt ("" : no check lines)
  };
  const Case cases[] = {
      {"", StartResult::Running, ""},
      {"cust_old.dbf", StartResult::Running, "Code for rebuild files from CORVANE-COMM =  180\r\nAffected file is CUST_OLD\r\n"},
      {"custdict.fpt", StartResult::Refused, "Code for Custom WIN error from CORVANE-COMM = -109\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spoil);
    testing::TempFolder folder;
    for (const char* f : {"std_win.dbf", "std_win.fpt", "mesgtext.dbf", "mesgtext.cdx", "mesgtext.fpt", "captions.dbf",
                          "captions.cdx"})
      std::filesystem::copy_file(VY_BINARY_DIR "/data/" + std::string(f), folder.dir() + f);
    settings::datadict({"MAKE", folder.dir() + "std_win.dbf", ""}, {.dataDir = folder.dir()});
    settings::writeStdOld(folder.dir());
    const char* kCustomer = "CUSTPART | TABLE\nCUSTPART | FIELD | part | C | 10\nCUSTPART | FIELD | note | M | 4\n";
    settings::writeDictionary(folder.dir() + "custdict.dbf", settings::parseDictionaryText(kCustomer));
    settings::datadict({"MAKE", "CUSTDICT", ""}, {.dataDir = folder.dir()});
    // Written from the same text as custdict.dbf, so the two dictionaries agree and the unspoiled
    // case asks for no rebuild.
    settings::writeDictionary(folder.dir() + "cust_old.dbf", settings::parseDictionaryText(kCustomer));
    // Done only when all files are built, so a single missing file makes the difference: without
    // cust_old.dbf the start goes on and logs a rebuild, without custdict.fpt it is refused.
    if (*c.spoil) std::filesystem::remove(folder.dir() + c.spoil);
    folder.write("vywin.ini", "[User]\r\nMaster=" + machine_identity() + "\r\n");
    Program p;
    p.datadir = p.progdir = folder.dir();
    p.identity = machine_identity();
    p.lcadd_dict = "custdict";
    ScriptedPrompt prompt;
    PromptScope scope(prompt);
    Settings settings;
    table::Session session;
    Services services;
    Startup startup(p, settings, session, services);
    EXPECT_EQ(startup.run(), c.result);
    const std::string log = folder.read("Error.txt");
    // An empty text would be found in any log, so the passing case checks instead that no code
    // line was written.
    if (*c.logged) {
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    } else {
      EXPECT_EQ(log.find("Code for"), std::string::npos) << log;
    }
    const bool refused = c.result == StartResult::Refused;
    // Holds both ways: a refused start must end with prompt 224, and a running one must not.
    EXPECT_EQ(!prompt.asked.empty() && prompt.asked.back().number() == 224, refused);
    if (refused) {
      EXPECT_EQ(prompt.asked.back().params, std::vector<std::string>{"custdict"});
    }
    startup.exit_code();
  }
}

}  // namespace
}  // namespace vy::frame
