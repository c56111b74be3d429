// The table maintenance against a running VyComm: a real VyComm process on the data folder,
// paused through its local service while the maintenance holds the system lock, and resumed
// on every path; and VyOptions itself as a second process doing a scripted rebuild.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "frame/control.h"
#include "frame/folder.h"
#include "frame/markers.h"
#include "frame/prompt.h"
#include "maintenance/headercheck.h"
#include "platform/localservice/localservice.h"
#include "platform/table/session.h"
#include "platform/table/table.h"
#include "platform/text/text.h"
#include "settings/datadict.h"
#include "settings/settings.h"
#include "reading.h"
#include "support/tempdir.h"
#include "vycomm_fixture.h"
#include "xdisplay.h"

namespace {

using namespace vy::e2e;
using namespace std::chrono;
const std::string kOptions = VY_BINARY_DIR "/src/programs/vyoptions/vyoptions";
const std::string kLibrary = VY_BINARY_DIR "/src/transport/corvanelink/libcorvanelink.so";
const std::string kPaused = "has Temporary Control, ID is: ";

class Maintenance : public ::testing::Test {
 protected:
  Maintenance() {
    ::chmod(run_.path().c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", run_.path().c_str(), 1);
    d.ini("[User]\r\nMaster=" + vy::frame::machine_identity() + "\r\n[Vy_Comm]\r\nPoll_Interval=1000\r\n");
    p.datadir = d.dir() + "/";
    p.identity = vy::frame::machine_identity();
    old_ = fs::current_path();
    fs::current_path(d.dir());
  }
  ~Maintenance() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::unsetenv("XDG_RUNTIME_DIR");
    fs::current_path(old_);
  }
  bool start_vycomm() {
    pid_ = d.start();
    return wait_service() && d.wait_started();
  }
  // Rows of VyComm's activity log that say it was paused for this station.
  int pauses() {
    return vy::e2e::reading([&] {
      vy::table::Session s;
      auto& log = s.use(d.dir() + "/proclog.dbf", {.alias = "plog"});
      int n = 0;
      for (log.goTop(); !log.eof(); log.skip())
        n += log.field("message").asText().find(kPaused + p.identity) != std::string::npos;
      return n;
    });
  }
  // A control row is served only by a tick of the status timer, so an answer shows it runs.
  std::string ticking() {
    vy::Settings settings;
    vy::table::Session session;
    return vy::frame::VyComm_Control(p, settings, session, {"thisform.initiate_schedule_to_process", false, 60, false, "0"});
  }

  // Starts VyOptions here: hidden with `args`, or in its window on `display`.
  pid_t start_vyoptions(const std::vector<std::string>& args, const std::string& display = {}) {
    const std::string out = d.dir() + "/vyoptions.out";
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(d.dir().c_str()) != 0) ::_exit(99);
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::setenv("XDG_CONFIG_HOME", (d.dir() + "/config").c_str(), 1);
      vy::e2e::show_on(display);
      std::vector<char*> argv{const_cast<char*>(kOptions.c_str())};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(kOptions.c_str(), argv.data());
      ::_exit(98);
    }
    return pid;
  }
  // The exit code, or -1 when the process did not end in time (it is killed then).
  int ended(pid_t pid, int seconds = 120) {
    int status = 0;
    if (!wait_for([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, seconds * 10)) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void expect_rebuilt_beside_vycomm(int paused_before) {
    const std::string said = d.read("vyoptions.out");
    // The header check and the rebuild each paused VyComm once.
    EXPECT_EQ(pauses(), paused_before + 2) << said;
    EXPECT_TRUE(vy::frame::OkToRun(p.datadir));
    EXPECT_EQ(ticking(), "T") << "VyComm runs on";
    const std::string log = d.read("Error.txt");
    const size_t stop = log.rfind("Stopping CORVANE  ");
    ASSERT_NE(stop, std::string::npos) << log;
    // The tables the running VyComm holds open (its sign-on row's among them) are passed
    // over and named; every other table is rebuilt.
    EXPECT_NE(log.find("\r\nRebuilt indexes except: ", stop), std::string::npos) << log.substr(stop);
    EXPECT_NE(log.find("USERTBL", stop), std::string::npos) << log.substr(stop);
    EXPECT_NE(d.read("vywin.ini").find("LastPackDate="), std::string::npos);
  }

  vy::test_support::TempDir run_{"vy-run"};
  DataFolder d;
  vy::frame::Program p;
  pid_t pid_ = 0;
  fs::path old_;
};

TEST_F(Maintenance, EveryPathOfTheHeaderCheckResumesVyCommAndReleasesTheLock) {
  ASSERT_TRUE(start_vycomm()) << d.read("messages.out");
  ASSERT_EQ(ticking(), "T");
  struct Case {
    const char* name;
    int result;
    std::vector<int> messages;
    std::function<void()> before, after;
  };
  std::optional<vy::frame::HeldFile> other_lock;
  std::string library = kLibrary;
  const Case cases[] = {
      {"sound", 0, {}, {}, {}},
      {"damaged", 1, {309},
       [&] {
         // A record count the file does not hold.
         std::fstream f(d.dir() + "/employee.dbf", std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(4);
         f.put(5);
       },
       {}},
      {"lock held elsewhere", -1, {303}, [&] { other_lock = vy::frame::StopRunOn(p.datadir); }, [&] { other_lock.reset(); }},
      {"no library", -1, {30}, [&] { library = d.dir() + "/none.so"; }, [&] { library = kLibrary; }},
  };
  for (const Case& c : cases) {
    if (c.before) c.before();
    const int paused_before = pauses();
    vy::frame::ScriptedPrompt answers({}, 1);
    vy::frame::PromptScope scope(answers);
    vy::Settings settings;
    vy::table::Session session;
    vy::maintenance::Env env{p, settings, session, nullptr, nullptr, library};
    EXPECT_EQ(vy::maintenance::CheckHeader(env), c.result) << c.name;
    std::vector<int> asked;
    for (const auto& q : answers.asked) asked.push_back(q.number());
    EXPECT_EQ(asked, c.messages) << c.name;
    if (c.after) c.after();
    EXPECT_TRUE(vy::frame::OkToRun(p.datadir)) << c.name << ": the lock is released";
    EXPECT_EQ(pauses(), paused_before + 1) << c.name << ": VyComm was paused before the lock was tried";
    EXPECT_EQ(ticking(), "T") << c.name << ": VyComm ticks again";
  }
}

TEST_F(Maintenance, VyOptionsRebuildsWhileVyCommRunsPausingAndResumingIt) {
  ASSERT_TRUE(start_vycomm()) << d.read("messages.out");
  const int paused_before = pauses();
  EXPECT_EQ(ended(start_vyoptions({"--rebuild"})), 2) << d.read("vyoptions.out");
  EXPECT_NE(d.read("vyoptions.out").find("VYOPTIONS-RESULT rebuild: Rebuilt indexes except: "), std::string::npos)
      << d.read("vyoptions.out");
  expect_rebuilt_beside_vycomm(paused_before);
}

// A history file of a day no controller is on, which a full disk cut off before its header
// was whole: the check counts it damaged, and the rebuild stops naming it instead of passing
// it over.
TEST_F(Maintenance, AHistoryFileCutShortWhileMadeIsDamagedToTheCheckAndTheRebuild) {
  fs::create_directories(d.dir() + "/HISTORY");
  const std::string cut = d.dir() + "/HISTORY/LOG202612280.DBF";
  std::ofstream(cut, std::ios::binary).close();
  EXPECT_EQ(ended(start_vyoptions({"--check"})), 2) << d.read("vyoptions.out");
  EXPECT_NE(d.read("vyoptions.out").find("VYOPTIONS-RESULT check: 1 damaged"), std::string::npos)
      << d.read("vyoptions.out");
  EXPECT_NE(ended(start_vyoptions({"--rebuild"})), 0) << d.read("vyoptions.out");
  const std::string said = d.read("vyoptions.out");
  const size_t named = said.find("VYOPTIONS-MESSAGE #00326 ");
  ASSERT_NE(named, std::string::npos) << said;
  EXPECT_NE(said.find(cut, named), std::string::npos) << said;
  EXPECT_EQ(fs::file_size(cut), 0u) << "the check and the rebuild leave the file to be looked at";
}

// Links planted in the data folder under Error.txt's name and those of a pack cut short (its
// switch marked, its new table a link): a whole scripted rebuild writes nothing outside
// through them, never moves the link into the table's place, and says so.
TEST_F(Maintenance, AScriptedRebuildWritesNothingThroughLinksPlantedInTheFolder) {
  vy::test_support::TempDir outside{"vy-outside"};
  std::map<std::string, std::string> targets;
  for (const char* name : {"Error.txt", "schedule.dbf.new", "schedule.dbf.switch"}) {
    const std::string target = outside.path() + "/" + name;
    std::ofstream(target, std::ios::binary) << "outside " << name << "\n";
    targets[target] = "outside " + std::string(name) + "\n";
    fs::create_symlink(target, d.dir() + "/" + name);
  }
  EXPECT_EQ(ended(start_vyoptions({"--rebuild"})), 0) << d.read("vyoptions.out");
  for (const auto& [target, text] : targets) {
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text) << target;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator()), 3);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(d.dir() + "/schedule.dbf")));
  const std::string said = d.read("vyoptions.out");
  for (const char* name : {"/Error.txt", "/schedule.dbf.new"})
    EXPECT_NE(said.find(std::string(name) + " is a link: CORVANE neither reads nor writes"), std::string::npos) << name << said;
}

// A log too large to trim is said so (1218) at the pack's trim and kept as it stood; the
// rebuild goes on.
TEST_F(Maintenance, AnErrorLogTooLargeToTrimIsToldAndKept) {
  const std::string log = d.dir() + "/Error.txt";
  std::ofstream(log, std::ios::binary) << "Starting CORVANE  01/01/2020 at 00:00:00\r\n";
  fs::resize_file(log, (65u << 20));  // sparse: no room taken
  EXPECT_EQ(ended(start_vyoptions({"--rebuild"})), 0) << d.read("vyoptions.out");
  EXPECT_NE(d.read("vyoptions.out").find("VYOPTIONS-MESSAGE #01218 "), std::string::npos) << d.read("vyoptions.out");
  std::ifstream in(log, std::ios::binary);
  std::string head(40, '\0');
  in.read(head.data(), 40);
  EXPECT_TRUE(head.starts_with("Starting CORVANE  01/01/2020")) << head;
  EXPECT_GE(fs::file_size(log), (65u << 20));
}

TEST_F(Maintenance, TheHeaderCheckRunsFromTheWindowAndSigtermEndsVyOptions) {
  VirtualDisplay display;
  ASSERT_FALSE(display.name().empty()) << display.failure();
  {
    // A record count the file does not hold.
    std::fstream f(d.dir() + "/employee.dbf", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4);
    f.put(5);
  }
  const pid_t options = start_vyoptions({}, display.name());
  std::string window;
  ASSERT_TRUE(wait_for([&] { return !(window = window_id(display.name(), "CORVANE-OPTIONS")).empty(); }))
      << d.read("vyoptions.out");
  const std::string keys = "DISPLAY=" + display.name() + " " VY_BINARY_DIR "/tools/xkeys/xkeys ";
  ASSERT_EQ(std::system((keys + window + " Return").c_str()), 0);  // "Check Table Headers"
  std::string box;
  ASSERT_TRUE(wait_for([&] { return !(box = window_id(display.name(), "CORVANE-OPTIONS Warning")).empty(); }))
      << d.read("vyoptions.out");
  ASSERT_EQ(std::system((keys + box + " Return").c_str()), 0);  // the summary, message 309
  EXPECT_TRUE(wait_for([&] {
    return d.read("vyoptions.out").find("VYOPTIONS-NOTICE   EMPLOYEE.DBF:  Record Count adjusted by 5.") !=
           std::string::npos;
  })) << d.read("vyoptions.out");
  EXPECT_NE(d.read("vyoptions.out").find("VYOPTIONS-NOTICE Header check: 1 damaged, 0 read-only."), std::string::npos);
  ::kill(options, SIGTERM);
  EXPECT_EQ(ended(options), 0) << d.read("vyoptions.out");
  const std::string log = d.read("Error.txt");
  EXPECT_NE(log.find("Table with error: EMPLOYEE.DBF"), std::string::npos) << log;
  EXPECT_NE(log.find("Stopping CORVANE  "), std::string::npos) << log;
}

// The operator's way: "Rebuild Tables and Indexes" in the window, "Rebuild Now" in the box;
// the window goes and the exit routine rebuilds.
TEST_F(Maintenance, ARebuildFromTheWindowPausesAndResumesTheRunningVyComm) {
  VirtualDisplay display;
  ASSERT_FALSE(display.name().empty()) << display.failure();
  ASSERT_TRUE(start_vycomm()) << d.read("messages.out");
  const int paused_before = pauses();
  const pid_t options = start_vyoptions({}, display.name());
  std::string window;
  ASSERT_TRUE(wait_for([&] { return !(window = window_id(display.name(), "CORVANE-OPTIONS")).empty(); }))
      << d.read("vyoptions.out");
  const std::string keys = "DISPLAY=" + display.name() + " " VY_BINARY_DIR "/tools/xkeys/xkeys ";
  // Alt+R is the button's own key; a press a window still being set up misses is made again.
  std::string box;
  for (int attempt = 0; attempt < 6 && box.empty(); ++attempt) {
    ASSERT_EQ(std::system((keys + window + " alt+r").c_str()), 0);
    wait_for([&] { return !(box = window_id(display.name(), "CORVANE-OPTIONS Warning")).empty(); }, 100);
  }
  ASSERT_FALSE(box.empty()) << d.read("vyoptions.out");
  ASSERT_EQ(std::system((keys + box + " Return").c_str()), 0);  // "Rebuild Now"
  EXPECT_EQ(ended(options), 0) << d.read("vyoptions.out");
  expect_rebuilt_beside_vycomm(paused_before);
}


// A folder a plant upgrades from an old release: machines and their product-code lengths in the
// old layout (no row ids; lengths tied to a machine and a product code), tens of thousands of
// order items with some deleted for the pack, and the orders they belong to.
class KilledRebuild : public Maintenance {
 protected:
  static constexpr int kMachines = 3, kCodes = 100, kLengths = 100, kOrders = 300, kItems = 100, kGone = 7;
  using Table = vy::table::Table;
  using FieldDef = vy::table::FieldDef;

  KilledRebuild() {
    old_layout("machine", {"MACHID"}, {{"MINUTES_FT", 'N', 6, 3}});
    old_layout("pcdelnth", {"MACHID"}, {{"MACHINE", 'N', 3}, {"PCODE", 'C', 20}});
    {
      auto m = Table::open(path("machine"), {.exclusive = true});
      m->createTag("MAC_PCODE", "STR(machine,3) + pcode");
      auto l = Table::open(path("pcdelnth"), {.exclusive = true, .withoutIndex = true});
      for (int machine = 1; machine <= kMachines; ++machine)
        for (int code = 1; code <= kCodes; ++code) {
          m->append({{m->fieldIndex("MACHINE"), vy::Value::number(machine)},
                     {m->fieldIndex("PCODE"), vy::Value::text(pcode(code))},
                     {m->fieldIndex("MINUTES_FT"), vy::Value::number(0.5)}});
          for (int n = 1; n <= kLengths; ++n)
            l->append({{l->fieldIndex("MACHINE"), vy::Value::number(machine)},
                       {l->fieldIndex("PCODE"), vy::Value::text(pcode(code))},
                       {l->fieldIndex("LENGTH"), vy::Value::number(n * 12)},
                       {l->fieldIndex("FT_MINUTES"), vy::Value::number(machine * 10 + code % 7)}});
        }
      auto o = Table::open(path("schedule"), {.exclusive = true});
      auto i = Table::open(path("items"), {.exclusive = true});
      for (int order = 1; order <= kOrders; ++order) {
        o->append({{o->fieldIndex("ORDID"), vy::Value::number(order)}});
        for (int n = 1; n <= kItems; ++n) {
          const uint32_t r = i->append({{i->fieldIndex("ORDID"), vy::Value::number(order)},
                                        {i->fieldIndex("ITMID"), vy::Value::number(order * 1000 + n)},
                                        {i->fieldIndex("SEQUENCE"), vy::Value::number(n)}});
          if (n % kGone == 0) i->setDeleted(r, true);
        }
      }
    }
    pristine_ = d.dir() + ".pristine";
    fs::remove_all(pristine_);
    fs::copy(d.dir(), pristine_, fs::copy_options::recursive);
  }
  ~KilledRebuild() override { fs::remove_all(pristine_); }

  std::string path(const std::string& name) const { return d.dir() + "/" + name + ".dbf"; }
  static std::string pcode(int code) { return "PC" + std::to_string(1000 + code); }

  // The table made anew in its old form: `drop` left out, `add` added, no index.
  void old_layout(const std::string& name, const std::set<std::string>& drop, const std::vector<FieldDef>& add) {
    std::vector<FieldDef> fields;
    for (const FieldDef& f : Table::open(path(name), {.readOnly = true})->fields())
      if (!drop.count(f.name)) fields.push_back(f);
    fields.insert(fields.end(), add.begin(), add.end());
    fs::remove(d.dir() + "/" + name + ".cdx");
    fs::remove(d.dir() + "/" + name + ".fpt");
    Table::create(path(name), fields, {}, true);
  }

  void restore() {
    for (const auto& e : fs::directory_iterator(d.dir()))
      if (e.is_regular_file()) fs::remove(e.path());
    for (const auto& e : fs::directory_iterator(pristine_))
      if (e.is_regular_file()) fs::copy_file(e.path(), d.dir() + "/" + e.path().filename().string());
  }

  // Each table of the dictionary opened as VyComm opens it: its index agrees with its rows and,
  // once the table has the structure a rebuild gives it (`made_`), holds every tag of the
  // dictionary. The faults found, one line a table.
  std::string index_faults() {
    std::string faults;
    const auto tags = vy::maintenance::dictionary_tags(p.datadir);
    for (const std::string& file : vy::maintenance::dictionary_tables(p.datadir, "")) {
      const std::string at = vy::frame::resolve(p.datadir, file);
      std::string fault;
      try {
        auto t = Table::open(at, {});  // as VyComm opens it: a writer's kill left behind is mended here
        const bool rebuilt = !made_.count(file) || made_.at(file) == t->fields();
        fault = t->indexFault();
        t.reset();
        if (fault.empty() && rebuilt)
          fault = vy::maintenance::index_fault(at, tags.count(file) ? tags.at(file) : std::vector<vy::table::TagDef>{});
      } catch (const vy::XbaseError& e) {
        fault = e.what();
      }
      if (!fault.empty()) faults += file + ": " + fault + "\n";
    }
    return faults;
  }
  // The structure of each table after a whole rebuild.
  void note_made() {
    for (const std::string& file : vy::maintenance::dictionary_tables(p.datadir, ""))
      made_[file] = Table::open(vy::frame::resolve(p.datadir, file), {.readOnly = true})->fields();
  }
  std::map<std::string, std::vector<FieldDef>> made_;

  // No row lost: every item that was not deleted once each, every length and machine.
  void expect_every_row(const std::string& when) {
    std::set<double> items;
    size_t walked = 0;
    auto i = Table::open(path("items"), {.readOnly = true});
    std::string rec;
    for (uint32_t r = 1; r <= i->recordCount() && i->read(r, rec); ++r)
      if (!Table::deleted(rec)) {
        ++walked;
        items.insert(i->value(rec, i->fieldIndex("ITMID")).asNumber());
      }
    EXPECT_EQ(walked, items.size()) << when;
    EXPECT_EQ(items.size(), size_t(kOrders * (kItems - kItems / kGone))) << when;
    auto count = [&](const std::string& name) {
      auto t = Table::open(path(name), {.readOnly = true});
      size_t n = 0;
      for (uint32_t r = 1; r <= t->recordCount() && t->read(r, rec); ++r) n += !Table::deleted(rec);
      return n;
    };
    EXPECT_EQ(count("pcdelnth"), size_t(kMachines * kCodes * kLengths)) << when;
    EXPECT_EQ(count("machine"), size_t(kMachines * kCodes)) << when;
  }

  // After a whole rebuild: each length row keeps the link to its machine and product code.
  void expect_links() {
    std::map<double, std::string> machines;  // machid: machine and product code
    auto m = Table::open(path("machine"), {.readOnly = true});
    std::string rec;
    for (uint32_t r = 1; r <= m->recordCount() && m->read(r, rec); ++r)
      machines[m->value(rec, m->fieldIndex("MACHID")).asNumber()] =
          m->value(rec, m->fieldIndex("MACHINE")).asText() + vy::text::trim(m->value(rec, m->fieldIndex("PCODE")).asText());
    EXPECT_EQ(machines.size(), size_t(kMachines * kCodes)) << "every machine row has an id of its own\n" << d.read("Error.txt");
    EXPECT_EQ(machines.count(0), 0u);
    std::map<double, int> lengths;
    int unlinked = 0;
    auto l = Table::open(path("pcdelnth"), {.readOnly = true});
    for (uint32_t r = 1; r <= l->recordCount() && l->read(r, rec); ++r) {
      const double id = l->value(rec, l->fieldIndex("MACHID")).asNumber();
      if (!machines.count(id)) ++unlinked;
      ++lengths[id];
    }
    EXPECT_EQ(unlinked, 0);
    for (const auto& [id, n] : lengths) EXPECT_EQ(n, kLengths) << "machine row " << machines[id];
  }

  int run_vyoptions(const std::vector<std::string>& args) { return ended(start_vyoptions(args), 600); }

  std::string pristine_;
};

// VyOptions killed at random moments of its rebuild: after each kill every table opens with an
// index that agrees with its rows and no row is lost; the check then finds nothing to mend,
// VyComm ticks on the folder, and a whole rebuild keeps every link.
TEST_F(KilledRebuild, AKillAnywhereLeavesEveryTableWholeAndARebuildKeepsEveryLink) {
  using Clock = std::chrono::steady_clock;
  const auto began = Clock::now();
  ASSERT_EQ(run_vyoptions({"--rebuild"}), 0) << d.read("vyoptions.out");
  const auto whole = std::chrono::duration_cast<milliseconds>(Clock::now() - began);
  expect_every_row("a whole rebuild");
  expect_links();
  note_made();
  EXPECT_EQ(index_faults(), "");

  const char* given = std::getenv("VY_KILL_TRIALS");
  const int trials = given ? std::atoi(given) : 4;
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> moment(0, static_cast<int>(whole.count()));
  int ended_early = 0;
  for (int trial = 0; trial < trials; ++trial) {
    restore();
    const int at = moment(random);
    const std::string when = "trial " + std::to_string(trial) + ", killed " + std::to_string(at) +
                             " ms in (of " + std::to_string(whole.count()) + "), seed " + std::to_string(seed);
    const pid_t options = start_vyoptions({"--rebuild"});
    if (wait_for([&] { return ::waitpid(options, nullptr, WNOHANG) == options; }, at / 100)) {
      ++ended_early;  // it finished before its moment came
    } else {
      ::kill(options, SIGKILL);
      ::waitpid(options, nullptr, 0);
    }
    EXPECT_EQ(index_faults(), "") << when;
    expect_every_row(when);
    // A table the kill left in its old layout may get the tags its fields carry; none is damaged.
    EXPECT_NE(run_vyoptions({"--check"}), 1) << when << "\n" << d.read("vyoptions.out");
    EXPECT_NE(d.read("vyoptions.out").find("VYOPTIONS-RESULT check: 0 damaged"), std::string::npos) << when;
    EXPECT_EQ(index_faults(), "") << when << ", then checked";
    ASSERT_TRUE(start_vycomm()) << when << "\n" << d.read("messages.out");
    EXPECT_EQ(ticking(), "T") << when;
    EXPECT_EQ(d.read("messages.out").find("index tag"), std::string::npos) << when << d.read("messages.out");
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
    EXPECT_EQ(run_vyoptions({"--rebuild"}), 0) << when << "\n" << d.read("vyoptions.out");
    expect_every_row(when + ", then rebuilt");
    expect_links();
    EXPECT_EQ(index_faults(), "") << when << ", then rebuilt";
  }
  std::cout << "kill trials: " << trials << " (" << ended_early << " ended before their moment), seed " << seed
            << ", a whole rebuild " << whole.count() << " ms" << std::endl;
}

// A pause is a lease of the program that holds it: VyOptions killed while VyComm is paused for
// it, VyComm resumes by itself and polls again within a bounded time.
TEST_F(KilledRebuild, VyCommPollsAgainOnceTheVyOptionsThatPausedItIsKilled) {
  ASSERT_EQ(run_vyoptions({"--rebuild"}), 0) << d.read("vyoptions.out");
  ASSERT_TRUE(start_vycomm()) << d.read("messages.out");
  ASSERT_EQ(ticking(), "T");
  const int before = pauses();
  const pid_t options = start_vyoptions({"--rebuild"});
  ASSERT_TRUE(wait_for([&] { return pauses() > before; }, 600)) << d.read("vyoptions.out");
  ::kill(options, SIGKILL);
  ::waitpid(options, nullptr, 0);
  const auto killed = std::chrono::steady_clock::now();
  EXPECT_EQ(ticking(), "T");
  const auto resumed = std::chrono::duration_cast<seconds>(std::chrono::steady_clock::now() - killed);
  EXPECT_LT(resumed.count(), 30) << "VyComm polls again within a bounded time";
  const bool told = vy::e2e::reading([&] {
    vy::table::Session s;
    auto& log = s.use(d.dir() + "/proclog.dbf", {.alias = "plog"});
    bool said = false;
    for (log.goTop(); !log.eof(); log.skip())
      said |= log.field("message").asText().find("has ended without resuming it") != std::string::npos;
    return said;
  });
  EXPECT_TRUE(told) << "the lease ended the pause, not a resume";
  std::cout << "VyComm polled again " << resumed.count() << " s after the kill" << std::endl;
}
}  // namespace
