// Two VyOptions processes, each a user on a workstation of its own, editing one table of the
// demo's data folder at once through the editor's scripted run: whatever either user stored
// survives every path of the other's save, and a duplicate key is refused.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "demo_folder.h"
#include "plant_checks.h"
#include "xdisplay.h"
#include "frame/markers.h"
#include "platform/expr/format.h"
#include "platform/ini/ini.h"
#include "platform/table/table.h"
#include "platform/table/session.h"
#include "platform/text/text.h"

namespace {

using vy::e2e::DemoFolder;

// The user part of this workstation's identity ("machine # user"), as the rights table names it.
std::string user_name() {
  const std::string id = vy::frame::machine_identity();
  return vy::text::trim(id.substr(id.find('#') + 1));
}
const std::string kOptions = VY_BINARY_DIR "/src/programs/vyoptions/vyoptions";

// `vyoptions --edit TABLE` on a workstation named `host`, driven a command at a time.
class EditorProcess {
 public:
  EditorProcess(const std::string& dir, const std::string& host, const std::string& table) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      if (!vy::e2e::own_host_name(host) || ::chdir(dir.c_str()) != 0) ::_exit(97);
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      const int err = ::open((dir + "/" + host + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(err, 2);
      ::close(in[1]);
      ::close(out[0]);
      ::setenv("XDG_CONFIG_HOME", (dir + "/config-" + host).c_str(), 1);
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
      ::execl(kOptions.c_str(), kOptions.c_str(), "--edit", table.c_str(), nullptr);
      ::_exit(98);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
    opened_ = read_until("VYOPTIONS-DONE open: ").find("VYOPTIONS-DONE open: refused") == std::string::npos &&
              !said_.empty();
  }
  ~EditorProcess() { end(); }
  bool opened() const { return opened_; }

  // Sends a command and gives its result (the text after "VYOPTIONS-DONE <command>: ").
  std::string run(const std::string& line) {
    const std::string command = line.substr(0, line.find(' '));
    const std::string text = line + "\n";
    if (::write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "(not sent)";
    const std::string done = "VYOPTIONS-DONE " + command + ": ";
    const std::string got = read_until(done);
    const size_t at = got.rfind(done);
    if (at == std::string::npos) return "(no answer)";
    const std::string result = got.substr(at + done.size());
    return result.substr(0, result.find('\n'));
  }
  // Everything it printed so far.
  const std::string& said() const { return said_; }
  // Quits (settling what is pending) and gives the exit code.
  int end() {
    if (pid_ <= 0) return -1;
    run("quit");
    ::close(to_);
    int status = 0;
    for (int i = 0; i < 600 && ::waitpid(pid_, &status, WNOHANG) != pid_; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    ::close(from_);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  // Reads until a whole line starting with `prefix` has come, within a generous deadline.
  std::string read_until(const std::string& prefix) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const size_t from = said_.size();
    for (;;) {
      for (size_t at = said_.find(prefix, from); at != std::string::npos; at = said_.find(prefix, at + 1))
        if ((at == 0 || said_[at - 1] == '\n') && said_.find('\n', at) != std::string::npos)
          return said_.substr(from, said_.find('\n', at) + 1 - from);
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return said_.substr(from);
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(from_, buf, sizeof buf);
      if (n <= 0) return said_.substr(from);
      said_.append(buf, static_cast<size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  bool opened_ = false;
  std::string said_;
};

class TwoEditors : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!vy::e2e::can_name_hosts()) GTEST_SKIP() << "no host names of their own for the workstations here";
    ASSERT_TRUE(demo.made());
  }
  // A field of a record of the demo's `machine` table as stored.
  std::string stored(uint32_t recno, const char* field) {
    vy::table::Session s;
    s.settings().deletedHidden = false;
    vy::table::WorkArea& a = s.use(demo.dir() + "/machine.dbf");
    if (recno > a.recordCount()) return "(none)";
    a.go(recno);
    const vy::Value v = a.field(field);
    if (v.isText()) return vy::text::rtrim(v.asText());
    for (const vy::table::FieldDef& f : a.table().fields())
      if (f.name == vy::text::upper(field)) return vy::text::trim(vy::expr::strText(v.asNumber(), f.width, f.decimals));
    return "(no field)";
  }
  uint32_t rows() {
    vy::table::Session s;
    return s.use(demo.dir() + "/machine.dbf").recordCount();
  }
  DemoFolder demo{"127.54.1.", ""};
};

// Ann edits the description of record 1 while Bob stores its finished width (and, in some
// cases, a description of his own).
struct OneRecord {
  const char* name;
  bool bob_changes_desc;
  const char* ann_keeps;  // the boxes Ann clears in the interim dialog
  const char* desc;       // stored at the end
};

TEST_F(TwoEditors, TwoUsersOnOneRecordLoseNothingTheOtherStored) {
  const OneRecord cases[] = {
      {"Bob's field, Overwrite kept", false, "", "Ann's panel"},
      {"Bob's field, Overwrite cleared", false, "FINWIDTH", "Ann's panel"},
      {"both changed the description, Ann keeps hers", true, "", "Ann's panel"},
      {"both changed the description, Ann keeps Bob's", true, "DESC", "Bob's panel"},
  };
  for (const OneRecord& c : cases) {
    SCOPED_TRACE(c.name);
    EditorProcess ann(demo.dir(), "ANNSPC", "machine"), bob(demo.dir(), "BOBSPC", "machine");
    ASSERT_TRUE(ann.opened()) << ann.said();
    ASSERT_TRUE(bob.opened()) << bob.said();
    ann.run("go 1");
    ann.run("set desc=Ann's panel");
    ann.run("set legheight=2.5");
    bob.run("go 1");
    bob.run("set finwidth=12.5");
    if (c.bob_changes_desc) bob.run("set desc=Bob's panel");
    ASSERT_EQ(bob.run("save"), "T") << bob.said();
    if (*c.ann_keeps) ann.run(std::string("keep ") + c.ann_keeps);
    ASSERT_EQ(ann.run("save"), "T") << ann.said();
    const std::string interim = ann.said().substr(ann.said().find("VYOPTIONS-INTERIM "));
    // Bob's field, which Ann did not edit, is shown for information: his value stays either way.
    EXPECT_NE(interim.find("FINWIDTH: 0.000 / 12.500 / 0.000 (not edited here"), std::string::npos) << interim;
    EXPECT_EQ(interim.find("DESC:") != std::string::npos, c.bob_changes_desc) << interim;
    EXPECT_EQ(stored(1, "desc"), c.desc);
    EXPECT_EQ(stored(1, "finwidth"), "12.500");  // Bob's field, whatever Ann chose
    EXPECT_EQ(stored(1, "legheight"), "2.500");  // Ann's other field
    EXPECT_EQ(ann.end(), 0);
    EXPECT_EQ(bob.end(), 0);
    // The next case starts from the stored row again.
    EditorProcess reset(demo.dir(), "RESETPC", "machine");
    reset.run("go 1");
    reset.run("set desc=Wall panel");
    reset.run("set finwidth=0");
    reset.run("set legheight=0");
    ASSERT_EQ(reset.run("save"), "T") << reset.said();
  }
}

// Bob deletes record 2 and saves while Ann edits its description: Ann's review shows the
// deletion, and her decision holds either way; nothing of hers goes unseen.
TEST_F(TwoEditors, ARecordTheOtherUserDeletedIsShownAndTheUserDecides) {
  struct Case {
    const char* name;
    const char* ann_keeps;  // the boxes Ann clears
    bool deleted;           // at the end
    const char* desc;
  } const cases[] = {
      {"Ann keeps her edit over the deletion", "", false, "Ann's text"},
      {"Ann takes Bob's deletion", "DELETED()", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditorProcess ann(demo.dir(), "ANNSPC", "machine"), bob(demo.dir(), "BOBSPC", "machine");
    ASSERT_TRUE(ann.opened() && bob.opened()) << ann.said() << bob.said();
    ann.run("go 2");
    ann.run("set desc=Ann's text");
    bob.run("go 2");
    bob.run("answer 1");
    bob.run("delete");
    ASSERT_EQ(bob.run("save"), "T") << bob.said();
    if (*c.ann_keeps) ann.run(std::string("keep ") + c.ann_keeps);
    ASSERT_EQ(ann.run("save"), "T") << ann.said();
    const size_t at = ann.said().find("VYOPTIONS-INTERIM ");
    ASSERT_NE(at, std::string::npos) << "the review was shown\n" << ann.said();
    const std::string interim = ann.said().substr(at, ann.said().find('\n', at) - at);
    EXPECT_NE(interim.find("DELETED(): F / T / F"), std::string::npos) << interim;
    {
      vy::table::Session s;
      s.settings().deletedHidden = false;
      vy::table::WorkArea& a = s.use(demo.dir() + "/machine.dbf");
      a.go(2);
      EXPECT_EQ(a.isDeleted(), c.deleted);
    }
    EXPECT_EQ(stored(2, "desc"), c.desc);
    EXPECT_EQ(ann.end(), 0);
    EXPECT_EQ(bob.end(), 0);
    // The next case starts from the stored row again.
    vy::table::Session s;
    s.settings().deletedHidden = false;
    vy::table::WorkArea& a = s.use(demo.dir() + "/machine.dbf");
    a.go(2);
    a.recall();
    a.replace("machine", vy::Value::number(1));
    a.replace("pcode", vy::Value::text("WALL"));
    a.replace("desc", vy::Value::text("Wall panel"));
  }
}

// Security on, the user without a row of his own in a table that keeps rows: the editor
// refuses every change; a row naming VyOptions with D refuses only deleting.
TEST_F(TwoEditors, AUserWithoutRightsIsRefusedWhatTheRightsRefuse) {
  ASSERT_TRUE(vy::ini::write(demo.dir() + "/vywin.ini", "VyCommon", "DisableSecurityCheck", "F"));
  vy::table::Table::create(demo.dir() + "/securtbl.dbf", {{"USERNAME", 'C', 30}, {"RESTRPROG", 'C', 100}}, {}, true);
  {
    vy::table::Session s;
    auto& t = s.use(demo.dir() + "/securtbl.dbf");
    t.append({{"username", vy::Value::text("someone else")}, {"restrprog", vy::Value::text("VYOPTIONS[A]")}});
  }
  const uint32_t before = rows();
  {
    EditorProcess nobody(demo.dir(), "NOBODYPC", "machine");
    ASSERT_TRUE(nobody.opened()) << nobody.said();
    nobody.run("go 1");
    EXPECT_EQ(nobody.run("set desc=Changed"), "refused: no changes allowed");
    EXPECT_EQ(nobody.run("add"), "refused: no adding allowed");
    EXPECT_EQ(nobody.run("delete"), "refused: no deleting allowed");
    EXPECT_EQ(nobody.run("save"), "T");
  }
  EXPECT_EQ(stored(1, "desc"), "Wall panel");
  EXPECT_EQ(rows(), before);
  {
    vy::table::Session s;
    s.use(demo.dir() + "/securtbl.dbf").append({{"username", vy::Value::text(user_name())},
                                                 {"restrprog", vy::Value::text("VYOPTIONS[D]")}});
  }
  EditorProcess deleter(demo.dir(), "DELPC", "machine");
  deleter.run("go 1");
  EXPECT_EQ(deleter.run("delete"), "refused: no deleting allowed");
  EXPECT_NE(deleter.run("set desc=Allowed").find("DESC=Allowed"), std::string::npos);
  EXPECT_EQ(deleter.run("save"), "T") << deleter.said();
  EXPECT_EQ(stored(1, "desc"), "Allowed");
}

TEST_F(TwoEditors, CancellingTheInterimDialogWritesNothingOfThatRecord) {
  EditorProcess ann(demo.dir(), "ANNSPC", "machine"), bob(demo.dir(), "BOBSPC", "machine");
  ann.run("go 2");
  ann.run("set desc=Ann's");
  bob.run("go 2");
  bob.run("set finwidth=7");
  ASSERT_EQ(bob.run("save"), "T");
  ann.run("cancel-interim");
  EXPECT_EQ(ann.run("save"), "F");
  EXPECT_EQ(stored(2, "desc"), "Wall panel");
  EXPECT_EQ(stored(2, "finwidth"), "7.000");
  EXPECT_NE(ann.run("count").find("1 pending"), std::string::npos);
}

TEST_F(TwoEditors, ADuplicateKeyGives4313AndCorrectWritesNothing) {
  EditorProcess ann(demo.dir(), "ANNSPC", "machine");
  ASSERT_TRUE(ann.opened()) << ann.said();
  ann.run("add");
  ann.run("set machine=1");
  ann.run("set pcode=PANEL");  // machine 1 already makes PANEL
  ann.run("set desc=Second panel");
  ann.run("answer 2");  // Correct
  EXPECT_EQ(ann.run("save"), "F");
  EXPECT_NE(ann.said().find("VYOPTIONS-MESSAGE #4313 "), std::string::npos) << ann.said();
  EXPECT_EQ(rows(), 4u);
  ann.run("set pcode=TRIM");
  EXPECT_EQ(ann.run("save"), "T") << ann.said();
  EXPECT_EQ(rows(), 5u);
  EXPECT_EQ(stored(5, "pcode"), "TRIM");
}

// Both users work on the demo table through every path at once: different records, one
// record, new rows, a deletion, a revert and a close; every change either user saved is there
// at the end.
TEST_F(TwoEditors, BothUsersChangesSurviveEveryPathOnADemoTable) {
  EditorProcess ann(demo.dir(), "ANNSPC", "machine"), bob(demo.dir(), "BOBSPC", "machine");
  ASSERT_TRUE(ann.opened() && bob.opened());
  // Different records, saved in turn.
  ann.run("go 1");
  ann.run("set desc=Ann 1");
  bob.run("go 2");
  bob.run("set desc=Bob 2");
  EXPECT_EQ(ann.run("save"), "T");
  EXPECT_EQ(bob.run("save"), "T");
  // New rows from both before either saves.
  ann.run("add");
  ann.run("set machine=2");
  ann.run("set pcode=ANNCODE");
  bob.run("add");
  bob.run("set machine=2");
  bob.run("set pcode=BOBCODE");
  EXPECT_EQ(bob.run("save"), "T");
  EXPECT_EQ(ann.run("save"), "T");
  // One record: Bob deletes record 3 while Ann edits it; Ann keeps Bob's deletion.
  ann.run("go 3");
  ann.run("set desc=Ann 3");
  bob.run("go 3");
  bob.run("answer 1");
  bob.run("delete");
  EXPECT_EQ(bob.run("save"), "T");
  ann.run("keep DELETED()");
  EXPECT_EQ(ann.run("save"), "T") << ann.said();
  // Ann reverts an edit of record 4 after Bob stored one there; Bob's stays.
  bob.run("go 4");
  bob.run("set legheight=4");
  EXPECT_EQ(bob.run("save"), "T");
  ann.run("go 4");
  ann.run("set legheight=9");
  EXPECT_EQ(ann.run("revert"), "T");
  // Bob closes with a pending change and saves it from the close question.
  bob.run("go 4");
  bob.run("set finwidth=3");
  bob.run("answer 1");
  EXPECT_EQ(bob.run("close"), "T");
  EXPECT_EQ(ann.end(), 0);
  EXPECT_EQ(bob.end(), 0);

  EXPECT_EQ(stored(1, "desc"), "Ann 1");
  EXPECT_EQ(stored(2, "desc"), "Bob 2");
  EXPECT_EQ(rows(), 6u);
  EXPECT_EQ(stored(5, "pcode") + "," + stored(6, "pcode"), "BOBCODE,ANNCODE");
  {
    vy::table::Session s;
    s.settings().deletedHidden = false;
    vy::table::WorkArea& a = s.use(demo.dir() + "/machine.dbf");
    a.go(3);
    EXPECT_TRUE(a.isDeleted());  // Bob's deletion (blanked by his clean-up)
  }
  EXPECT_EQ(stored(4, "legheight"), "4.000");
  EXPECT_EQ(stored(4, "finwidth"), "3.000");
}

// The screenshot script on a fresh demo folder: under a virtual X server a user adds a row to
// `machine` from the keyboard and saves it; a second VyOptions of another user shows it and a
// scripted third one reads it back.
TEST(EditorWindow, ARowAddedUnderXvfbIsSeenByASecondVyOptions) {
  if (!vy::e2e::can_name_hosts()) GTEST_SKIP() << "no host names of their own for the workstations here";
  vy::e2e::VirtualDisplay display;
  ASSERT_FALSE(display.name().empty()) << display.failure();
  vy::test_support::TempDir out("vy-editor-shots");
  const std::string said = vy::e2e::output_of("VY_SCREENSHOT_DISPLAY=" + display.name() + " " VY_SOURCE_DIR
                                              "/tools/demo/screenshot-editor " +
                                              VY_BINARY_DIR + " " + out.path() + "/editor.png 2>&1");
  EXPECT_NE(said.find("VYOPTIONS-DONE go: 5 MACHINE=0 PCODE=TRIM MACHID=0 DESC=Demo trim"), std::string::npos) << said;
  for (const char* png : {"before", "question", "added", "second"})
    EXPECT_TRUE(std::filesystem::exists(out.path() + "/editor-" + png + ".png")) << png;
}

// The order forms on a fresh demo folder under a virtual X server, each window taken.
TEST(EditorWindow, TheOrderFormsOpenOnTheDemoDataUnderXvfb) {
  vy::e2e::VirtualDisplay display;
  ASSERT_FALSE(display.name().empty()) << display.failure();
  vy::test_support::TempDir out("vy-form-shots");
  const std::string said = vy::e2e::output_of("VY_SCREENSHOT_DISPLAY=" + display.name() + " " VY_SOURCE_DIR
                                              "/tools/demo/screenshot-forms " +
                                              VY_BINARY_DIR + " " + out.path() + "/form.png 2>&1");
  for (const char* png : {"orders", "material", "items", "report", "preview", "filter", "memo", "import"})
    EXPECT_GT(std::filesystem::exists(out.path() + "/form-" + png + ".png")
                  ? std::filesystem::file_size(out.path() + "/form-" + png + ".png")
                  : 0u,
              1000u)
        << png << "\n" << said;
}

// VyOptions with `args` on the virtual display, in the demo folder; its output in vyoptions.out.
pid_t options_on(const vy::e2e::VirtualDisplay& display, const DemoFolder& demo, std::vector<std::string> args) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(demo.dir().c_str()) != 0) ::_exit(99);
    const int fd = ::open((demo.dir() + "/vyoptions.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::setenv("XDG_CONFIG_HOME", (demo.dir() + "/config").c_str(), 1);
    ::setenv("DISPLAY", display.name().c_str(), 1);
    ::unsetenv("QT_QPA_PLATFORM");
    std::vector<char*> argv{const_cast<char*>(kOptions.c_str())};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(kOptions.c_str(), argv.data());
    ::_exit(98);
  }
  return pid;
}

// Ctrl+P in VyOptions' window takes the screen print as in VyComm: with no printer it asks
// for a file (answered File) and saves the window there as a bitmap.
TEST(EditorWindow, CtrlPSavesVyOptionsWindowAsABitmap) {
  vy::e2e::VirtualDisplay display;
  ASSERT_FALSE(display.name().empty()) << display.failure();
  DemoFolder demo("127.54.3.", "");
  ASSERT_TRUE(demo.made());
  ::setenv("VYOPTIONS_ANSWERS", "1", 1);
  const pid_t pid = options_on(display, demo, {});
  ::unsetenv("VYOPTIONS_ANSWERS");
  std::string window, dialog;
  ASSERT_TRUE(vy::e2e::wait_for([&] { return !(window = vy::e2e::window_id(display.name(), "CORVANE-OPTIONS")).empty(); }, 600))
      << vy::e2e::slurp(demo.dir() + "/vyoptions.out");
  const std::string xkeys = "DISPLAY=" + display.name() + " " VY_BINARY_DIR "/tools/xkeys/xkeys ";
  // A window still being set up may miss the keys: press again until the file dialog comes.
  ASSERT_TRUE(vy::e2e::wait_for([&] {
    if (std::system((xkeys + window + " ctrl+p").c_str()) != 0) return false;
    return vy::e2e::wait_for([&] { return !(dialog = vy::e2e::window_id(display.name(), "Save as Bitmap")).empty(); }, 50);
  }, 300)) << vy::e2e::slurp(demo.dir() + "/vyoptions.out");
  EXPECT_NE(vy::e2e::slurp(demo.dir() + "/vyoptions.out").find("VYOPTIONS-MESSAGE #04330 "), std::string::npos)
      << vy::e2e::slurp(demo.dir() + "/vyoptions.out");
  EXPECT_EQ(std::system((xkeys + dialog + " Return").c_str()), 0);
  const std::string bmp = demo.dir() + "/CORVANE-OPTIONS ScreenPrint.bmp";
  EXPECT_TRUE(vy::e2e::wait_for([&] { return vy::e2e::slurp(bmp).size() > 1000; }, 300));
  EXPECT_TRUE(vy::e2e::slurp(bmp).starts_with("BM"));
  ::kill(pid, SIGTERM);
  int status = 0;
  if (!vy::e2e::wait_for([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 600)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The shutdown signal while the editor's Add asks its copy question: the question answers
// Cancel, the windows go and VyOptions ends normally, with nothing added.
TEST(EditorWindow, ASigtermWhileTheEditorAsksEndsVyOptionsNormally) {
  vy::e2e::VirtualDisplay display;
  ASSERT_FALSE(display.name().empty()) << display.failure();
  DemoFolder demo("127.54.2.", "");
  ASSERT_TRUE(demo.made());
  const pid_t pid = options_on(display, demo, {"--editor", "machine"});
  std::string editor, box;
  ASSERT_TRUE(vy::e2e::wait_for(
      [&] { return !(editor = vy::e2e::window_id(display.name(), "CORVANE - Product Codes by Machine")).empty(); }, 600));
  const std::string keys = "DISPLAY=" + display.name() + " " VY_BINARY_DIR "/tools/xkeys/xkeys " + editor + " alt+a";
  // A window still being set up may miss the keys: press again until the question comes.
  ASSERT_TRUE(vy::e2e::wait_for([&] {
    if (std::system(keys.c_str()) != 0) return false;
    return !(box = vy::e2e::window_id(display.name(), "CORVANE-OPTIONS Warning")).empty();
  }, 100));
  ::kill(pid, SIGTERM);
  int status = 0;
  const bool ended = vy::e2e::wait_for([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 600);
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(ended) << vy::e2e::slurp(demo.dir() + "/vyoptions.out");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  vy::table::Session s;
  EXPECT_EQ(s.use(demo.dir() + "/machine.dbf").recordCount(), 4u);
}

// The order file chosen in VyOptions' import dialog is handed to the running VyComm, which
// imports it and puts its order into the simulated controller.
TEST(EditorWindow, AnOrderFileImportedFromVyOptionsGoesDownFromTheRunningVyComm) {
  vy::e2e::VirtualDisplay display;
  ASSERT_FALSE(display.name().empty()) << display.failure();
  DemoFolder demo("127.55.1.", "");
  ASSERT_TRUE(demo.made());
  ASSERT_TRUE(demo.start_simulator());
  demo.start_vycomm();
  const pid_t pid = options_on(display, demo, {"--form", "import"});
  std::string dialog;
  ASSERT_TRUE(vy::e2e::wait_for(
      [&] { return !(dialog = vy::e2e::window_id(display.name(), "CORVANE - Import Orders")).empty(); }, 600));
  const std::string keys = "DISPLAY=" + display.name() + " " VY_BINARY_DIR "/tools/xkeys/xkeys " + dialog + " alt+i";
  const auto handed = [&] {
    return std::filesystem::exists(demo.dir() + "/ORDERIN.DEL") || !demo.orders("IMP-").empty() ||
           !vy::e2e::window_id(display.name(), "CORVANE-OPTIONS Warning").empty();
  };
  // A window still being set up may miss the keys: press again, but only while nothing came of it.
  ASSERT_TRUE(vy::e2e::wait_for([&] { return std::system(keys.c_str()) == 0 && vy::e2e::wait_for(handed, 200); }, 10))
      << vy::e2e::slurp(demo.dir() + "/vyoptions.out");
  const bool down = vy::e2e::eventually([&] {
    const auto orders = demo.orders("IMP-");
    return orders.size() == 1 && orders[0].incontrlr && orders[0].items == 2;
  });
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  ASSERT_TRUE(down) << vy::e2e::slurp(demo.dir() + "/messages.out");
  EXPECT_EQ(demo.orders("IMP-")[0].address.empty(), false);
  EXPECT_FALSE(std::filesystem::exists(demo.dir() + "/ORDERIN.DEL"));  // the hand-over's name for it
  EXPECT_TRUE(std::filesystem::exists(demo.dir() + "/samples/OrderIn.del"));  // the chosen file stays
}

}  // namespace
