#include "settings/settings.h"
#include "settings/cboregistrydata.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <type_traits>

#include "platform/userstore/userstore.h"
#include "support/tempdir.h"

namespace vy {
namespace {

namespace fs = std::filesystem;
using userstore::Hive;

static_assert(!std::is_constructible_v<csystemsetting>, "the base store is abstract");
static_assert(std::is_constructible_v<cinifile> && std::is_constructible_v<cregistry>);

// A data folder as the current folder and both store hives in a temporary folder.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", (dir_ + "/user").c_str(), 1);
    ::setenv("CORVANE_MACHINE_DIR", (dir_ + "/machine").c_str(), 1);
    old_ = fs::current_path();
    fs::current_path(dir_);
    setScreenInfoSource(nullptr);
  }
  void TearDown() override {
    setScreenInfoSource(nullptr);
    fs::current_path(old_);
  }

  void putIni(const std::string& text) { std::ofstream(dir_ + "/vywin.ini") << text; }
  std::string ini() {
    std::ifstream in(dir_ + "/vywin.ini");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The raw stored value, or "<none>".
  static std::string stored(Hive hive, const std::string& path, const std::string& name) {
    std::string data;
    return userstore::queryValue(hive, path, name, 1024, data) == userstore::kOk ? data : "<none>";
  }
  static void store(Hive hive, const std::string& path, const std::string& name,
                    const std::string& data) {
    ASSERT_EQ(userstore::setValue(hive, path, name, data), userstore::kOk);
  }

  test_support::TempDir tmp_{"vy-settings"};
  std::string dir_ = tmp_.path();
  fs::path old_;
};

const char kUser[] = "Software\\Qel\\VyLnk\\";

TEST_F(SettingsTest, CreationDefaults) {
  Settings s;
  EXPECT_EQ(s.reglocation, kUser);
  EXPECT_EQ(s.inilocation, "/vywin.ini");
  EXPECT_EQ(s.length_units, "I");
  EXPECT_EQ(s.UnitType, "I");
  EXPECT_EQ(s.language, "ENGLISH");
  EXPECT_FALSE(s.customcaptions);
  EXPECT_DOUBLE_EQ(s.LoadHeight, 1);
  EXPECT_DOUBLE_EQ(s.ResizeWidth, 1);
  EXPECT_EQ(s.Color(15), defaultScreenInfo().sysColors[15]);
  EXPECT_EQ(s.Color(25), defaultScreenInfo().sysColors[0]);
  EXPECT_EQ(Settings("ACME").reglocation, "Software\\Qel\\ACME\\");
  EXPECT_EQ(Settings("corvane").reglocation, kUser);
  EXPECT_EQ(Settings("Software\\Other\\", "other.ini").inilocation, "/other.ini");
}

TEST_F(SettingsTest, CreationReadsUnitsLanguageAndCaptions) {
  putIni("[Length_Units]\nLength_Units=MM\nUnitType=CM\n[VyCommon]\nCustomCaptions=TRUE\n");
  store(Hive::User, std::string(kUser) + "VyCommon", "Language", "FRENCH CANADA");
  Settings s;
  EXPECT_EQ(s.length_units, "MM");
  EXPECT_EQ(s.UnitType, "CM");
  EXPECT_EQ(s.language, "FRENCH CANADA");
  EXPECT_TRUE(s.customcaptions);
  putIni("[VyCommon]\nCustomCaptions=True\n");
  EXPECT_FALSE(Settings().customcaptions);
}

ScreenInfo bigScreen() {
  ScreenInfo info = defaultScreenInfo();
  info.width = 1024;
  info.height = 768;
  info.sysColors[0] = 111;
  info.sysColors[24] = 124;
  return info;
}

TEST_F(SettingsTest, ResolutionScalesAndIsClamped) {
  setScreenInfoSource(bigScreen);
  struct Case {
    const char* stored;
    double load;
  } cases[] = {{nullptr, 1}, {"0", 1}, {"50", 1.3}, {"100", 1.6}, {"250", 1.6}, {"-20", 1},
               {"75.9", 1.45}, {"abc", 1}};
  for (const Case& c : cases) {
    if (c.stored)
      store(Hive::User, std::string(kUser) + "update_settings\\pageframe\\display", "Resolution",
            c.stored);
    Settings s;
    EXPECT_NEAR(s.LoadHeight, c.load, 1e-9) << (c.stored ? c.stored : "none");
    EXPECT_NEAR(s.LoadWidth, c.load, 1e-9);
    EXPECT_NEAR(s.SaveHeight, 1.6, 1e-9);
    EXPECT_NEAR(s.ResizeHeight, 1.6 / c.load, 1e-9);
    EXPECT_EQ(s.Color(25), 111);
    EXPECT_EQ(s.Color(24), 124);
  }
}

TEST_F(SettingsTest, SetRewritesDotsIntoNestedKeys) {
  Settings s;
  struct Case {
    const char* section;
    std::string path;
  } cases[] = {
      {"frmMain.grdOrders", std::string(kUser) + "frmMain\\grdOrders"},
      {"  VyCommon  ", std::string(kUser) + "VyCommon"},
      {"ODBC.INI.Corvane", std::string(kUser) + "ODBC.INI.Corvane"},
      {"CrystalRuntime.Paths", std::string(kUser) + "CrystalRuntime\\Paths"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(s.set(c.section, "Width", "120"));
    EXPECT_EQ(stored(Hive::User, c.path, "Width"), "120") << c.section;
  }
}

TEST_F(SettingsTest, GetRewritesDotsButSparesOdbcAndCrystalRuntime) {
  struct Case {
    const char* section;
    std::string path;
  } cases[] = {
      {"frmMain.grdOrders", std::string(kUser) + "frmMain\\grdOrders"},
      {"ODBC.INI", std::string(kUser) + "ODBC.INI"},
      {"CrystalRuntime.Paths", std::string(kUser) + "CrystalRuntime.Paths"},
      {" VyCommon ", std::string(kUser) + "VyCommon"},
  };
  Settings s;
  for (const Case& c : cases) {
    store(Hive::User, c.path, "k", c.path);
    EXPECT_EQ(s.get(c.section, "k", "default"), c.path) << c.section;
  }
  // "odbc" in other letters does not protect the dots.
  store(Hive::User, std::string(kUser) + "odbc\\ini", "k", "nested");
  EXPECT_EQ(s.get("odbc.ini", "k"), "nested");
}

TEST_F(SettingsTest, IniStoreReadsDefaultsCutsAndRewrites) {
  putIni("[Length_Units]\nUnitType=\nLength_Units=MM\n[win\\sub]\nk=backslash\n[win.sub]\nk=dot\n"
         "[Long]\nv=" + std::string(300, 'x') + "\n");
  Settings s;
  EXPECT_EQ(s.get("Length_Units", "UnitType", "I", "ini"), "I");
  EXPECT_EQ(s.get("Length_Units", "Length_Units", "I", "INI"), "MM");
  EXPECT_EQ(s.get("Length_Units", "Length_Units", "I", "ini "), "I");  // only "ini" itself
  EXPECT_EQ(s.get("win.sub", "k", "", "ini"), "backslash");
  EXPECT_EQ(s.get("Long", "v", "", "ini"), std::string(255, 'x'));
}

TEST_F(SettingsTest, RegistryEmptyValueIsNotTheDefaultAndLongValueIs) {
  store(Hive::User, std::string(kUser) + "Length_Units", "UnitType", "");
  store(Hive::User, std::string(kUser) + "Long", "v", std::string(300, 'x'));
  Settings s;
  EXPECT_EQ(s.get("Length_Units", "UnitType", "I"), "");
  EXPECT_EQ(s.get("Long", "v", "dflt"), "dflt");
}

TEST_F(SettingsTest, GetNamedIniFile) {
  std::ofstream(dir_ + "/OrdMacro.ini") << "[Macros]\nM1=ORDER\n";
  Settings s;
  EXPECT_EQ(s.get("Macros", "M1", "", "ini", dir_ + "/ordmacro.ini"), "ORDER");
  EXPECT_EQ(s.get("Macros", "M1", "none", "ini"), "none");
}

TEST_F(SettingsTest, DefaultsComeBackUnchanged) {
  Settings s;
  Value fifteen = s.get("VyCommon", "Missing", Value::number(15));
  EXPECT_TRUE(fifteen.isNumber());
  EXPECT_EQ(fifteen.asNumber(), 15);
  EXPECT_EQ(s.get("VyCommon", "Missing", Value::number(0)), Value::text(""));
  EXPECT_EQ(s.get("VyCommon", "Missing", Value::logical(false)), Value::text(""));
  ASSERT_TRUE(s.set("VyCommon", "Stored", 15));
  EXPECT_EQ(s.get("VyCommon", "Stored", Value::number(0)), Value::text("15"));
}

TEST_F(SettingsTest, NumbersAreStoredAsWholeNumberText) {
  Settings s;
  struct Case {
    double value;
    const char* text;
  } cases[] = {{2.6, "3"}, {-4, "-4"}, {2.5, "3"}, {-2.5, "-3"}, {0.4, "0"}, {150, "150"}};
  for (const Case& c : cases) {
    ASSERT_TRUE(s.set("Nums", "v", c.value));
    EXPECT_EQ(stored(Hive::User, std::string(kUser) + "Nums", "v"), c.text) << c.value;
    ASSERT_TRUE(s.set("Nums", "v", c.value, {}, "ini"));
    EXPECT_EQ(s.get("Nums", "v", "", "ini"), c.text);
  }
  EXPECT_FALSE(s.set("Nums", "v", Value::logical(true)));
}

TEST_F(SettingsTest, NullTextIsStoredAsOneBlankInTheRegistry) {
  Settings s;
  ASSERT_TRUE(s.set("VyCommon", "Empty", ""));
  EXPECT_EQ(stored(Hive::User, std::string(kUser) + "VyCommon", "Empty"), " ");
}

TEST_F(SettingsTest, MainKeyChoosesWhereToWrite) {
  Settings s;
  struct Case {
    MainKey key;
    Hive hive;
    std::string path;  // empty: nothing written
  } cases[] = {
      {MainKey(), Hive::User, std::string(kUser) + "Sect\\Sub"},
      {MainKey(RootKey::CurrentUser), Hive::User, std::string(kUser) + "Sect\\Sub"},
      {MainKey("M"), Hive::Machine, "Sect\\Sub"},
      {MainKey("U"), Hive::User, "Sect\\Sub"},
      {MainKey("X"), Hive::User, ""},
      {MainKey(""), Hive::User, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string value = "v" + std::to_string(++n);
    EXPECT_TRUE(s.set("Sect.Sub", "k", value, c.key));
    if (!c.path.empty()) {
      EXPECT_EQ(stored(c.hive, c.path, "k"), value) << n;
    }
  }
  // Nothing else was written by "X" and "": the user hive holds exactly the two writes.
  EXPECT_EQ(stored(Hive::User, "Sect\\Sub", "k"), "v4");
  EXPECT_EQ(stored(Hive::User, std::string(kUser) + "Sect\\Sub", "k"), "v2");
}

TEST_F(SettingsTest, MachineFlagReadsTheSectionPathItself) {
  store(Hive::Machine, "HARDWARE\\DEVICEMAP\\SERIALCOMM", "Serial0", "/dev/ttyS0");
  Settings s;
  EXPECT_EQ(s.get("HARDWARE\\DEVICEMAP\\SERIALCOMM", "Serial0", "", "", "", true), "/dev/ttyS0");
  EXPECT_EQ(s.get("HARDWARE\\DEVICEMAP\\SERIALCOMM", "Serial0", "none"), "none");
}

TEST_F(SettingsTest, SetIniKeepsHandEditedLines) {
  putIni("; edited by hand\n[VyComm]\nStarted=T ; still running\n\n[User]\nMaster=ST1 # JOE\n");
  Settings s;
  ASSERT_TRUE(s.set("VyComm", "Started", "F", {}, "ini"));
  ASSERT_TRUE(s.set("VyCommon", "RunInstall", "F", {}, "ini"));
  EXPECT_EQ(ini(),
            "; edited by hand\n[VyComm]\nStarted=F\n\n[User]\nMaster=ST1 # JOE\n"
            "[VyCommon]\nRunInstall=F\n");
  EXPECT_TRUE(s.flush());
}

TEST_F(SettingsTest, ReglocationMayBePointedElsewhereForOneRead) {
  store(Hive::User, "Network\\G", "RemotePath", "\\\\server\\share");
  Settings s;
  std::string keep = s.reglocation;
  s.reglocation = "Network\\";
  EXPECT_EQ(s.get("G", "RemotePath", ""), "\\\\server\\share");
  s.reglocation = keep;
  EXPECT_EQ(s.get("G", "RemotePath", "none"), "none");
}

TEST_F(SettingsTest, CurrentSound) {
  const std::string base = "AppEvents\\Schemes\\Apps\\.Default\\";
  std::ofstream(dir_ + "/here.wav") << "RIFF";
  struct Case {
    const char* event;
    const char* current;  // nullptr: value absent
    const char* fallback;
    std::string want;
  } cases[] = {
      {"Bare", "ding.wav", nullptr, "/usr/share/sounds/ding.wav"},
      {"Empty", "", "", ""},
      {"Absent", nullptr, nullptr, "None"},
      {"NoneThenDefault", "None", "chord.wav", "/usr/share/sounds/chord.wav"},
      {"Existing", "here.wav", nullptr, "here.wav"},
      {"WithPath", "C:\\Sounds\\x.wav", nullptr, "C:\\Sounds\\x.wav"},
  };
  for (const Case& c : cases) {
    if (c.current) store(Hive::User, base + c.event + "\\.Current", "", c.current);
    if (c.fallback) store(Hive::User, base + c.event + "\\.default", "", c.fallback);
  }
  Settings s;
  for (const Case& c : cases) EXPECT_EQ(s.getcurrentsound(c.event), c.want) << c.event;
}

TEST_F(SettingsTest, IniSectionListsGrowPastOneBuffer) {
  std::string text;
  std::string want;
  for (int i = 0; i < 40; ++i) {
    std::string name = "Section_" + std::to_string(1000 + i);  // 12 characters each
    text += "[" + name + "]\nk=v\n";
    want += name + '\0';
  }
  putIni(text);
  cinifile f;
  EXPECT_EQ(f.sectionnames(dir_ + "/vywin.ini"), want);
  EXPECT_GT(want.size(), 400u);
  EXPECT_EQ(f.sectiondata("section_1003", dir_ + "/vywin.ini"), std::string("k=v") + '\0');
  EXPECT_EQ(f.sectionnames(dir_ + "/missing.ini"), "");
  EXPECT_FALSE(f.flush());
  EXPECT_EQ(f.cINIFile, "WIN.INI");
}

TEST_F(SettingsTest, RegistryEnumerationResults) {
  cregistry r;
  EXPECT_FALSE(r.subkeycounts("Software\\Missing"));
  EXPECT_EQ(r.nresult, userstore::kNotFound);
  EXPECT_FALSE(r.subkeyname("Software\\Missing", 0));
  EXPECT_EQ(r.nresult, 999);
  EXPECT_FALSE(r.valuename("Software\\Missing", 0, "M"));
  EXPECT_EQ(r.nresult, 999);

  ASSERT_TRUE(r.set("Ports\\COM1", "Port", Value::text("/dev/ttyS0"), "M"));
  ASSERT_TRUE(r.set("Ports", "Name", Value::text("serial"), RootKey::LocalMachine));
  ASSERT_TRUE(r.subkeycounts("Ports", "M"));
  EXPECT_EQ(r.nsubkeys, 1);
  EXPECT_EQ(r.nvalues, 1);
  ASSERT_TRUE(r.subkeyname("Ports", 0, "M"));
  EXPECT_EQ(r.csubkey, "COM1");
  EXPECT_FALSE(r.subkeyname("Ports", 1, "M"));
  EXPECT_EQ(r.nresult, userstore::kNoMoreItems);
  ASSERT_TRUE(r.valuename("Ports", 0, "M"));
  EXPECT_EQ(r.cvalue + "=" + r.cdata, "Name=serial");
  EXPECT_EQ(r.ncurrentkeyhandle, 0);

  ASSERT_TRUE(r.set("Ports", "Big", Value::text(std::string(300, 'x')), "M"));
  EXPECT_FALSE(r.valuename("Ports", 1, "M"));
  EXPECT_EQ(r.nresult, userstore::kMoreData);
  EXPECT_EQ(r.get("Ports", "Big", "dflt", "M"), "dflt");
  EXPECT_EQ(r.get("Ports", "Name", "dflt"), "dflt");  // user root by default

  int error = 0;
  EXPECT_FALSE(r.openkey("Nope", false, {}, &error));
  EXPECT_EQ(error, userstore::kNotFound);
  EXPECT_TRUE(r.openkey("Nope", true));
  EXPECT_NE(r.ncurrentkeyhandle, 0);
  r.closekey();
  EXPECT_EQ(r.ncurrentkeyhandle, 0);
}

// Writes through one process, reads back in a fresh one started from this program.
TEST_F(SettingsTest, RoundTripThroughASecondProcess) {
  Settings s;
  ASSERT_TRUE(s.set("frmPoll.txtInterval", "Value", "5000"));
  ASSERT_TRUE(s.set("VyComm", "Started", "T", {}, "ini"));
  ASSERT_TRUE(s.set("SYSTEM\\Corvane", "Path", "/srv/corvane", "M"));

  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv("VY_SETTINGS_CHILD", "1", 1);
    ::execl("/proc/self/exe", "settings_tests", "--gtest_filter=SettingsChild.ReadsBack",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(fs::exists(dir_ + "/child-read-all")) << "the second process did not run its checks";
}

TEST(SettingsChild, ReadsBack) {
  if (!std::getenv("VY_SETTINGS_CHILD")) GTEST_SKIP() << "runs only as the second process";
  Settings s;
  EXPECT_EQ(s.get("frmPoll.txtInterval", "Value", ""), "5000");
  EXPECT_EQ(s.get("VyComm", "Started", "", "ini"), "T");
  EXPECT_EQ(s.get("SYSTEM\\Corvane", "Path", "", "", "", true), "/srv/corvane");
  if (!::testing::Test::HasFailure()) std::ofstream("child-read-all") << "ok";
}

}  // namespace
}  // namespace vy

namespace vy {
namespace {

class PortList : public cboregistrydata {
 public:
  void refreshitemlist() override {
    items.clear();
    started = startwalk("HARDWARE\\DEVICEMAP");
  }
  void addcboitem(const std::string& name, const std::string& data) override {
    items.push_back(name + "=" + data);
  }
  std::vector<std::string> items;
  bool started = false;
};

TEST_F(SettingsTest, RegistryWalkIsDepthFirstValuesBeforeSubKeys) {
  store(Hive::Machine, "HARDWARE\\DEVICEMAP", "top", "0");
  store(Hive::Machine, "HARDWARE\\DEVICEMAP\\SERIALCOMM", "Serial0", "/dev/ttyS0");
  store(Hive::Machine, "HARDWARE\\DEVICEMAP\\SERIALCOMM", "Serial1", "/dev/ttyS1");
  store(Hive::Machine, "HARDWARE\\DEVICEMAP\\SERIALCOMM\\USB", "usb0", "/dev/ttyUSB0");
  store(Hive::Machine, "HARDWARE\\DEVICEMAP\\VIDEO", "v", "1");
  store(Hive::User, "HARDWARE\\DEVICEMAP\\OTHER", "user", "not walked");
  PortList list;
  list.refreshitemlist();
  EXPECT_TRUE(list.started);
  EXPECT_EQ(list.items, (std::vector<std::string>{"top=0", "Serial0=/dev/ttyS0",
                                                  "Serial1=/dev/ttyS1", "usb0=/dev/ttyUSB0",
                                                  "v=1"}));
  list.refreshitemlist();
  EXPECT_EQ(list.items.size(), 5u);
}

TEST_F(SettingsTest, RegistryWalkOfAMissingKeyAddsNothing) {
  PortList list;
  list.refreshitemlist();
  EXPECT_FALSE(list.started);
  EXPECT_TRUE(list.items.empty());
}

TEST_F(SettingsTest, ProfileFileLivesBesideTheUserStore) {
  cinifile profile;
  ASSERT_TRUE(profile.set("Fonts", "Corvane (TrueType)", Value::text("corvane.ttf")));
  EXPECT_TRUE(fs::exists(dir_ + "/user/corvane/win.ini"));
  EXPECT_EQ(profile.get("fonts", "corvane (truetype)"), "corvane.ttf");
  EXPECT_EQ(profile.get("Fonts", "Missing", "dflt", "win.ini"), "dflt");
}

}  // namespace
}  // namespace vy

namespace vy {
namespace {

TEST_F(SettingsTest, RegfontWritesIntoTheFontsSectionOfTheProfile) {
  regfont fonts;
  ASSERT_TRUE(fonts.register_("Corvane Sans (TrueType)", "corvane.ttf"));
  EXPECT_EQ(cinifile().get("fonts", "corvane sans (truetype)"), "corvane.ttf");
  EXPECT_TRUE(fs::exists(dir_ + "/user/corvane/win.ini"));
}

}  // namespace
}  // namespace vy
