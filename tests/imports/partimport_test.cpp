// The part import on real data folders: PARTIN files and shape files become exact rows of
// Parts and Punches with their fingerprints; tool assignment; edit locks; the part clean-up.
#include "imports/partimport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "frame/editlock.h"
#include "frame/user_fixture.h"
#include "imports/tooling.h"
#include "link/fakeport.h"
#include "order_fixture.h"

namespace vy::imports::testing {
namespace {

namespace fs = std::filesystem;

Value T(const char* s) { return Value::text(s); }
Value N(double d) { return Value::number(d); }

// The fingerprint recomputed from a part's stored punches: count (4), sum of x offsets, tools
// and x references plus one (8.3), sum of y offsets and y references (8.3).
std::string recomputed(const std::vector<Row>& punches, const std::string& part) {
  // The caller may pass the whole punches table; rows of other parts are passed over, and a part
  // with no rows gives a count and sums of zero.
  int count = 0;
  double x = 0, y = 0;
  for (const Row& r : punches)
    if (trimmed(r, "part_num") == part) {
      ++count;
      // The one added per punch goes into the x sum alone. For P-1 of the units test: 31.344 + 12
      // + 1 + 1 and 76.225 + 14 + 0 + 1 give 136.569.
      x += r.at("offset").asNumber() + r.at("tool").asNumber() + r.at("reference").asNumber() + 1;
      y += r.at("y_offset").asNumber() + r.at("y_ref").asNumber();
    }
  char text[32];
  // The widths pad with blanks on the left, and these blanks are part of the fingerprint: count 2,
  // x 136.569 and y 47.729 give "   2 136.569  47.729". A change of width or decimals here breaks
  // the comparison with the stored text.
  std::snprintf(text, sizeof text, "%4d%8.3f%8.3f", count, x, y);
  return text;
}

class PartImportTest : public OrderImportTest {
 protected:
  // Gives the engine a fresh PartImport and keeps a handle to it, so that a test can change its
  // timing between runs. Call it before run_import, which needs the registered job.
  link::vycomm& parts_engine() {
    link::vycomm& e = engine_on();
    parts = std::make_shared<PartImport>();
    // With no settling time, a file the test has just written can be taken by the very next run.
    parts->settle = std::chrono::milliseconds(0);
    register_part_jobs(jobs, parts);
    return e;
  }
  // One tick of the job with an empty file name, for which the tests put PartIn.Del in the data
  // folder. The assertion returns from this helper alone, so after a failure the test body carries
  // on.
  void run_import(link::vycomm& e) { ASSERT_TRUE(jobs.run(e, "parse_partin_file", {"", "F"})); }
  // Reads the table anew at each call and returns a pointer into that copy, or null when the part
  // is not stored. The next call replaces the rows, so finish with one pointer, or copy its values
  // out, before asking for another part.
  const Row* part(const std::string& num) {
    static std::vector<Row> rows;
    rows = table("parts");
    for (const Row& r : rows)
      if (trimmed(r, "part_num") == num) return &r;
    return nullptr;
  }
  // Returns copies, in the order table() gives them, and an empty vector for a part without
  // punches; the tests rely on that order when they index the result.
  std::vector<Row> punches_of(const std::string& num) {
    std::vector<Row> out;
    for (const Row& r : table("punches"))
      if (trimmed(r, "part_num") == num) out.push_back(r);
    return out;
  }
  // Bob, signed on elsewhere, holds the part's edit lock.
  std::unique_ptr<frame::testing::SignedOnElsewhere> locked_by_bob(const char* part) {
    // The caller must keep the returned object for as long as Bob should count as signed on. The
    // station below is closed on return, yet the lock it took stays until editoff is called for
    // the same part.
    auto bob = std::make_unique<frame::testing::SignedOnElsewhere>(data_ + "/", "SHOP9 # bob", 'L');
    EXPECT_TRUE(bob->signed_on());
    frame::testing::Station station(data_ + "/", "SHOP9 # bob");
    EXPECT_TRUE(frame::editon(station.p, station.session, "PART", part, "C"));
    return bob;
  }
  // The file of the data folder holding exactly `text` (a part file under its working name).
  std::string file_holding(const std::string& text) const {
    // The import renames the file it is working on, so it is looked up by content. The text must
    // be unique in the folder, since the first match wins; no match gives an empty path, which
    // callers check.
    for (const auto& f : fs::directory_iterator(data_))
      if (f.is_regular_file() && read(f.path().string()) == text) return f.path().string();
    return {};
  }
  // The files saved in this test's own temporary folder, by extension.
  std::vector<std::string> saved(const std::string& extension) const {
    std::vector<std::string> out;
    // Needs private_tmpdir first, because the iterator throws when the folder does not exist. The
    // extension is compared with its dot, as in ".PRT".
    for (const auto& f : fs::recursive_directory_iterator(tmp_.path() + "/tmp"))
      if (f.path().extension() == extension) out.push_back(f.path().string());
    // Directory order is unspecified, so the paths are sorted to make the result repeatable.
    std::sort(out.begin(), out.end());
    return out;
  }
  void private_tmpdir() {
    // The folder has to exist before TMPDIR points to it, or temporary files could not be created
    // there.
    fs::create_directories(tmp_.path() + "/tmp");
    ::setenv("TMPDIR", (tmp_.path() + "/tmp").c_str(), 1);
  }
  // The environment belongs to the whole process, so the variable must not reach the next test.
  // Removing a name that was never set is harmless, which covers the tests that do not call
  // private_tmpdir.
  void TearDown() override { ::unsetenv("TMPDIR"); }
  // Shared with the registered jobs, so a change to slice or retry_pace through this handle acts
  // on the next run.
  std::shared_ptr<PartImport> parts;
};

// The last message's text with every blank taken out, so that wrapped lines join up again.
std::string squeezed(std::string s) {
  // Line breaks stay, as only the space character goes. Both sides of a comparison have to pass
  // through here, since ordinary blanks between words vanish too.
  std::erase(s, ' ');
  return s;
}

// Columns in order: part, length, option, tool, x reference, offset, permanent, macro, y offset, y
// reference. Two parts of one punch each make the smallest file that can be caught halfway
// through.
const char* kTwoParts = "\"A-1\",10,\"\",5,0,1,F,\"\",0,0\r\n\"A-2\",12,\"\",6,0,2,F,\"\",0,0\r\n";

TEST_F(PartImportTest, UnitsFactorScalesLengthsAndOffsetsAndTheHashMatchesThePunches) {
  link::vycomm& e = parts_engine();
  // The first line is a factor, not a part: lengths and both offsets are multiplied by it, while
  // tools and reference codes are taken as they stand.
  order_file("\"UNITS=25.4\"\r\n"
             "\"P-1\",10.5,\"A\",12,1,1.234,F,\"\",0.511,2\r\n"
             "\"P-1\",10.5,\"A\",14,0,3.001,F,\"\",1.25,1\r\n"
             "\"P-2\",4,\"\",3,2,0.5,T,\"\",0,0\r\n",
             "PartIn.Del");
  run_import(e);
  EXPECT_FALSE(fs::exists(data_ + "/PartIn.Del"));
  const std::vector<Row> punches = table("punches", "part_num");
  ASSERT_EQ(punches.size(), 3u);
  const Row* p1 = part("P-1");
  ASSERT_TRUE(p1);
  // 10.5 x 25.4 = 266.7.
  EXPECT_DOUBLE_EQ(p1->at("length").asNumber(), 266.7);
  EXPECT_EQ(trimmed(*p1, "option"), "A");
  EXPECT_FALSE(p1->at("permanent").asLogical());
  EXPECT_EQ(p1->at("imp_date").asDate().jd, Date::fromYmd(2026, 3, 10).jd);
  const std::vector<Row> ops = punches_of("P-1");
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_DOUBLE_EQ(ops[0].at("offset").asNumber(), 31.344);  // 1.234 x 25.4 = 31.3436
  // The y offset is scaled and rounded to three decimals like the x offset: 0.511 x 25.4 =
  // 12.9794.
  EXPECT_DOUBLE_EQ(ops[0].at("y_offset").asNumber(), 12.979);
  EXPECT_DOUBLE_EQ(ops[1].at("offset").asNumber(), 76.225);
  // The sequence counts the punches within their part in file order, whereas punchid below has to
  // differ from punch to punch.
  EXPECT_DOUBLE_EQ(ops[1].at("sequence").asNumber(), 2);
  EXPECT_NE(ops[0].at("punchid").asNumber(), ops[1].at("punchid").asNumber());
  // The stored hash must agree with the stored, rounded offsets. P-2 has one punch, so its x sum
  // is 12.7 + 3 + 2 + 1 = 18.7.
  for (const char* num : {"P-1", "P-2"}) EXPECT_EQ(part(num)->at("hash").asText(), recomputed(punches, num)) << num;
  EXPECT_TRUE(part("P-2")->at("permanent").asLogical());
  EXPECT_TRUE(check_part(e, "P-1"));
  EXPECT_FALSE(check_part(e, "NONE"));
}

TEST_F(PartImportTest, ReimportReplacesPunchesKeepsUseDateAndCleansKeys) {
  // The pattern and use date do not occur in a PARTIN file, so an import has to update this row in
  // place to keep them.
  row("parts", {{"part_num", T("OLD")}, {"use_date", Value::date(Date::fromYmd(2026, 3, 1))}, {"pattern", N(7)}});
  row("punches", {{"part_num", T("OLD")}, {"tool", N(99)}});
  link::vycomm& e = parts_engine();
  // Consecutive rows of one part form a group. OLD comes twice with other parts between, so its
  // second group replaces the first; the dollar sign and the quote are dropped from A$B"C; a row
  // without a part number is stored under its macro name.
  order_file("\"OLD\",20,\"\",5,0,1,F,\"\",0,0\r\n"
             "\"A$B\"\"C\",8,\"\",5,0,2,F,\"\",0,0\r\n"
             "\"\",0,\"\",0,2,0,F,\"MAC1\",0,0\r\n"
             "\"OTHER\",3,\"\",1,0,1,F,\"\",0,0\r\n"
             "\"OLD\",30,\"\",6,0,4,F,\"\",0,0\r\n",
             "PartIn.Del");
  run_import(e);
  const Row* old = part("OLD");
  ASSERT_TRUE(old);
  EXPECT_DOUBLE_EQ(old->at("length").asNumber(), 30);  // the later group alone
  EXPECT_DOUBLE_EQ(old->at("pattern").asNumber(), 7);
  EXPECT_EQ(old->at("use_date").asDate().jd, Date::fromYmd(2026, 3, 1).jd);
  const std::vector<Row> ops = punches_of("OLD");
  // Neither the seeded tool 99 nor tool 5 of the first group may remain.
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_DOUBLE_EQ(ops[0].at("tool").asNumber(), 6);
  EXPECT_TRUE(part("ABC"));
  const Row* macro = part("MAC1");
  ASSERT_TRUE(macro);
  EXPECT_TRUE(macro->at("macro").asLogical());
  EXPECT_TRUE(punches_of("MAC1").at(0).at("macro").asLogical());
  // OLD, ABC, MAC1 and OTHER: the second group of OLD adds no second part row.
  EXPECT_EQ(table("parts").size(), 4u);
}

TEST_F(PartImportTest, ALockedPartIsSkippedWith10196AndRetriedByTheNextRun) {
  row("parts", {{"part_num", T("LOCKED")}, {"length", N(5)}});
  row("punches", {{"part_num", T("LOCKED")}, {"tool", N(1)}});
  link::vycomm& e = parts_engine();
  frame::testing::SignedOnElsewhere bob(data_ + "/", "SHOP9 # bob", 'L');
  ASSERT_TRUE(bob.signed_on());
  {
    frame::testing::Station station(data_ + "/", "SHOP9 # bob");
    ASSERT_TRUE(frame::editon(station.p, station.session, "PART", "LOCKED", "C"));
  }
  // The locked part stands between two free ones, to show that skipping it does not end the run.
  // The factor 2 makes it visible whether scaling happens before the row is put aside.
  order_file("\"UNITS=2\"\r\n\"BEFORE\",1,\"\",1,0,1,F,\"\",0,0\r\n\"LOCKED\",9,\"\",2,0,2,F,\"\",0,0\r\n"
             "\"AFTER\",1,\"\",1,0,1,F,\"\",0,0\r\n",
             "PartIn.Del");
  run_import(e);
  EXPECT_TRUE(listed("10196"));
  EXPECT_TRUE(part("BEFORE") && part("AFTER"));
  EXPECT_DOUBLE_EQ(part("LOCKED")->at("length").asNumber(), 5);
  EXPECT_DOUBLE_EQ(punches_of("LOCKED").at(0).at("tool").asNumber(), 1);
  // The row is kept with its factor applied, 9 x 2 = 18 and 2 x 2 = 4, and without a UNITS line,
  // so a retry cannot scale it twice. Zero references and offsets are written as empty fields.
  EXPECT_EQ(read(data_ + "/" + kPartRetryFile), "\"LOCKED\",18.000,\"\",2,,4.000,F,\"\",,\r\n");

  {
    frame::testing::Station station(data_ + "/", "SHOP9 # bob");
    frame::editoff(station.p, station.session, "PART", "LOCKED", "C");
  }
  run_import(e);  // the retry file alone, the factor already applied
  // A second scaling would have given 36.
  EXPECT_DOUBLE_EQ(part("LOCKED")->at("length").asNumber(), 18);
  EXPECT_DOUBLE_EQ(punches_of("LOCKED").at(0).at("offset").asNumber(), 4);
  EXPECT_FALSE(fs::exists(data_ + "/" + kPartRetryFile));
}

// A part kept out by a lock is not tried on every run while its owner is on: once the lock is
// gone, or at the pace.
TEST_F(PartImportTest, ALockedPartIsTriedAgainOnlyOnceItsLockIsGoneOrAtThePace) {
  link::vycomm& e = parts_engine();
  frame::testing::SignedOnElsewhere bob(data_ + "/", "SHOP9 # bob", 'L');
  ASSERT_TRUE(bob.signed_on());
  frame::testing::Station station(data_ + "/", "SHOP9 # bob");
  ASSERT_TRUE(frame::editon(station.p, station.session, "PART", "LOCKED", "C"));
  order_file("\"LOCKED\",9,\"\",2,0,2,F,\"\",0,0\r\n", "PartIn.Del");
  // Each attempt on the locked part lists one message with 10196, so counting these messages
  // counts the attempts.
  const auto tries = [&] {
    size_t n = 0;
    for (const std::string& l : engine->lstErrors()) n += l.find("10196") != std::string::npos;
    return n;
  };
  run_import(e);
  ASSERT_EQ(tries(), 1u);
  // The lock still stands and the pace has not run out, so these two runs must leave the part
  // alone.
  run_import(e);
  run_import(e);
  EXPECT_EQ(tries(), 1u);
  // A pace of zero makes the retry due at once, even though the lock is still held.
  parts->retry_pace = std::chrono::milliseconds(0);
  run_import(e);
  EXPECT_EQ(tries(), 2u);
  // With an hour to wait, the import below can come only from the released lock, not from the
  // pace.
  parts->retry_pace = std::chrono::hours(1);
  frame::editoff(station.p, station.session, "PART", "LOCKED", "C");
  run_import(e);
  EXPECT_TRUE(part("LOCKED"));
  EXPECT_FALSE(fs::exists(data_ + "/" + kPartRetryFile));
}

TEST_F(PartImportTest, ALockedPartIsToldOnTheScreenOfTheCurrentControllerUnlessMessagesAreOff) {
  // Two controllers are set up so that the message has to choose one; the test expects it at the
  // unit the poll table stands on.
  controller(3, true, {{"machdesc", T("Roll former 3")}, {"uart_ver", N(3.29)}});
  controller(7, true, {{"machdesc", T("Roll former 7")}, {"uart_ver", N(3.29)}});
  link::vycomm& e = parts_engine();
  auto fake = std::make_unique<link::testing::FakePort>();
  // Taken before the move, because the pointer is empty afterwards. The reference stays valid
  // while the engine keeps this port.
  link::testing::FakePort& port = *fake;
  e.Rs485 = std::move(fake);
  port.replies = {{"8", "T"}};
  table::WorkArea* poll = e.session.find("poll");
  if (!poll) poll = &e.session.use(data_ + "/poll.dbf");
  poll->goTop();
  poll->skip();  // the poll pass stands on unit 7
  ASSERT_DOUBLE_EQ(poll->field("machine").asNumber(), 7);
  const auto bob = locked_by_bob("LOCKED");

  // Switching messages off silences both the list and the controller screen, but must not change
  // what happens to the part.
  ini("[VyCommon]\r\nDisableImportMessages=T\r\n");
  order_file("\"LOCKED\",9,\"\",2,0,2,F,\"\",0,0\r\n", "PartIn.Del");
  run_import(e);
  EXPECT_FALSE(listed("10196"));
  EXPECT_TRUE(port.sent.empty());
  EXPECT_TRUE(fs::exists(data_ + "/" + kPartRetryFile)) << "skipped all the same";

  ini("");
  link::testing::DeliveredMessages texts(data_);
  parts->retry_pace = std::chrono::milliseconds(0);  // tried again at once, though the lock stands
  run_import(e);  // the retry file: still locked
  EXPECT_TRUE(listed("Roll former 7[7]"));
  EXPECT_TRUE(listed("is in use by"));
  // At least one line of text has to go out between the opening 8C and the closing 8W.
  ASSERT_GE(port.sent.size(), 3u);
  EXPECT_EQ(port.sent.front(), "8C");
  EXPECT_EQ(port.sent.back(), "8W");
  std::string shown;  // the screen lines: "8" + line number + text
  // The message is wrapped over several screen lines, so their texts are joined with blanks before
  // the search. Commands such as 8C are too short to pass; the cast is needed because isdigit is
  // undefined for negative values.
  for (const std::string& c : port.sent)
    if (c.size() > 2 && std::isdigit(static_cast<unsigned char>(c[1]))) shown += c.substr(2) + " ";
  EXPECT_NE(shown.find("The part is in use by"), std::string::npos) << shown;
  EXPECT_NE(shown.find("bob"), std::string::npos) << shown;
  EXPECT_TRUE(part("LOCKED") == nullptr);
}

TEST_F(PartImportTest, ACustomReaderFromPartMacroIniReadsThePlantsFormat) {
  // The plant's file: "part;length;tool;x" lines.
  converter("partsemi", "#!/bin/sh\n"
                        "sed 's/^\\(.*\\);\\(.*\\);\\(.*\\);\\(.*\\)$/\"\\1\",\\2,\"\",\\3,0,\\4,F,\"\",0,0/' "
                        "\"$1\" > \"$2\"\n");
  // The setting holds a Windows path with an extension, while the script was installed as plain
  // "partsemi", so the program has to be found by its bare name.
  std::ofstream(data_ + "/PartMacro.ini", std::ios::binary) << "[PartinMacro]\r\nCustomImportProg=C:\\Plant\\partsemi.exe\r\n";
  link::vycomm& e = parts_engine();
  // The script reads the file named first and writes the one named second: C-1;20;4;1.5 becomes
  // "C-1",20,"",4,0,1.5,F,"",0,0, the usual PARTIN row.
  order_file("C-1;20;4;1.5\nC-1;20;5;3\nC-2;8;4;2\n", "PartIn.Del");
  run_import(e);
  ASSERT_EQ(punches_of("C-1").size(), 2u);
  EXPECT_DOUBLE_EQ(punches_of("C-1")[1].at("tool").asNumber(), 5);
  EXPECT_DOUBLE_EQ(part("C-2")->at("length").asNumber(), 8);
  EXPECT_FALSE(fs::exists(data_ + "/PartIn.Del"));
}

TEST_F(PartImportTest, ACustomReaderThatIsNotInstalledEndsTheRunSilently) {
  std::ofstream(data_ + "/PartMacro.ini", std::ios::binary) << "[PartinMacro]\r\nCustomImportProg=partsemi\r\n";
  link::vycomm& e = parts_engine();
  // The file is valid in the standard format, so an import that fell back to the standard reader
  // would store its two parts and fail the test.
  order_file(kTwoParts, "PartIn.Del");
  run_import(e);
  EXPECT_TRUE(fs::exists(data_ + "/PartIn.Del"));
  EXPECT_TRUE(table("parts").empty());
  EXPECT_TRUE(e.lstErrors().empty());
}

TEST_F(PartImportTest, AReadOnlyFileIsAppliedAndStaysWith10130) {
  link::vycomm& e = parts_engine();
  order_file(kTwoParts, "PartIn.Del");
  ::chmod((data_ + "/PartIn.Del").c_str(), 0444);
  link::testing::DeliveredMessages texts(data_);
  run_import(e);
  EXPECT_EQ(table("parts").size(), 2u);
  // The file no longer has the name it was written under, so its content has to identify it.
  const std::string kept = file_holding(kTwoParts);
  ASSERT_FALSE(kept.empty()) << "the file stays, under its working name";
  // The path is long enough to be wrapped in the message, hence the comparison without blanks.
  EXPECT_EQ(squeezed(link::testing::last_message(e)), squeezed("The file " + kept + " is read-only and was left in place."));
  // The file is still in the folder, so a second pickup would show as a second message.
  run_import(e);  // not taken again
  EXPECT_EQ(link::testing::messages_listed(e), 1u);
}

// Clears the immutable flag it set (on a file or folder) when it goes, so the test's folder
// can be removed.
class Immutable {
 public:
  // Setting the flag needs a file system that supports it and the privilege to use it. When either
  // is lacking the object simply reports set() as false and the caller decides what to do.
  explicit Immutable(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY)) { set_ = fd_ >= 0 && flag(true); }
  ~Immutable() {
    // Has to come before the close, since the flag is changed through the same descriptor.
    if (set_) flag(false);
    if (fd_ >= 0) ::close(fd_);
  }
  bool set() const { return set_; }

 private:
  bool flag(bool on) {
    // The present flags are read first and one bit is changed, so the file's other attributes
    // survive.
    int flags = 0;
    if (::ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0) return false;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    return ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
  }
  int fd_;
  bool set_ = false;
};

TEST_F(PartImportTest, AFileThatCannotBeErasedIsAppliedAndStaysWith10244) {
  link::vycomm& e = parts_engine();
  parts->slice = std::chrono::milliseconds(0);  // a part a slice: the file waits between ticks
  order_file(kTwoParts, "PartIn.Del");
  // This run renames the file and applies one part. The folder can be frozen only after that,
  // because an immutable folder forbids renaming as well as deleting.
  run_import(e);
  ASSERT_TRUE(parts->running());
  const std::string working = file_holding(kTwoParts);
  ASSERT_FALSE(working.empty());
  // Nothing in the folder can be deleted now, as a file another program keeps open on the
  // plant's server cannot; the file itself stays writable.
  Immutable held(data_);
  if (!held.set()) GTEST_SKIP() << "the file system here cannot make a folder undeletable";
  link::testing::DeliveredMessages texts(data_);
  // Existing files in a frozen folder can still be written, so the tables take the second part.
  // The limit of ten makes an import that never finishes fail instead of hanging.
  for (int i = 0; i < 10 && parts->running(); ++i) run_import(e);
  EXPECT_EQ(table("parts").size(), 2u);
  EXPECT_EQ(squeezed(link::testing::last_message(e)), squeezed("The file " + working + " is in use and could not be deleted."));
  EXPECT_TRUE(fs::exists(working));
}

TEST_F(PartImportTest, AFileThatCannotBeReadGoesToTheErrorFolder) {
  link::vycomm& e = parts_engine();
  // Two fields are too few for a part row, so the file as a whole is refused.
  order_file("1,2\r\n", "PartIn.Del");
  run_import(e);
  EXPECT_EQ(link::testing::messages_listed(e), 1u);
  EXPECT_FALSE(fs::exists(data_ + "/PartIn.Del"));
  EXPECT_TRUE(fs::exists(data_ + "/ImportErrors"));
  EXPECT_TRUE(table("parts").empty());
}

TEST_F(PartImportTest, AMissingFolderWarnsOnce) {
  link::vycomm& e = parts_engine();
  // A path given to the job replaces the default file. The folder stays missing for the second
  // call, which must not add to the list.
  ASSERT_TRUE(jobs.run(e, "parse_partin_file", {"/no/such/folder/PartIn.Del", "F"}));
  const size_t once = link::testing::messages_listed(e);
  EXPECT_EQ(once, 1u);
  ASSERT_TRUE(jobs.run(e, "parse_partin_file", {"/no/such/folder/PartIn.Del", "F"}));
  EXPECT_EQ(link::testing::messages_listed(e), once);
}

TEST_F(PartImportTest, ALargeFileIsAppliedInSlicesAcrossTicks) {
  link::vycomm& e = parts_engine();
  // A slice of zero ends after one part, so five parts cannot be done in a single tick.
  parts->slice = std::chrono::milliseconds(0);
  std::string text;
  for (int i = 0; i < 5; ++i) text += "\"S" + std::to_string(i) + "\",1,\"\",1,0,1,F,\"\",0,0\r\n";
  order_file(text, "PartIn.Del");
  run_import(e);
  EXPECT_TRUE(parts->running());
  // While parts are left over the engine's request to look for files stays raised.
  EXPECT_TRUE(e.pending.LookForFiles);
  for (int i = 0; i < 10 && parts->running(); ++i) run_import(e);
  EXPECT_FALSE(parts->running());
  EXPECT_EQ(table("parts").size(), 5u);
}

// ---- tool assignment ----

class Tooling : public PartImportTest {
 protected:
  void SetUp() override {
    // The width of 4 turns the holes' y position into a distance from the edge: half the width
    // less 0.5 gives 1.5.
    row("partprof", {{"profile", T("R1")}, {"partwidth", N(4)}});
    // Links the code PC1, which the shape lines carry, to the profile R1, under which the tools
    // are stored.
    row("machine", {{"machine", N(1)}, {"pcode", T("PC1")}, {"pcodegrp", T("R1")}});
  }
  void tool(double number, const char* shape, double size, double holecount = 1, double holespace = 0,
            bool ignore = false, bool kerf = false, double x_center = 0) {
    // The y position is the same as that of the holes built below, so a match depends on shape,
    // size, hole count and spacing alone.
    row("tool_set", {{"profile", T("R1")}, {"punchtype", T(shape)}, {"holesize", N(size)}, {"holewidth", N(size)},
                     {"y_locate", N(0.5)}, {"y_ref", T("CM")}, {"holecount", N(holecount)},
                     {"holespace", N(holespace)}, {"tool", N(number)}, {"x_center", N(x_center)},
                     {"ignore", Value::logical(ignore)}, {"kerfadjust", Value::logical(kerf)}});
  }
  // A shape file line: a hole of `shape` and size at x, y 0.5 "CM" (1.5 from the edge).
  static std::string hole(const char* part, const char* shape, double size, double x, const char* pcode = "PC1",
                          double length = 100) {
    char line[256];
    // The size is written twice, as hole size and as hole width, to fit the tools, which also have
    // both alike. The kind "S" marks a shape.
    std::snprintf(line, sizeof line, "\"PD\",\"%s\",\"\",\"\",%g,\"S\",\"%s\",%g,%g,%g,\"TE\",0.5,\"CM\",\"%s\"\r\n",
                  part, length, shape, size, size, x, pcode);
    return line;
  }
  static std::string macro(const char* part, const char* name, double x) {
    char line[256];
    // The kind "M" marks a macro, which has a name in place of the shape and zero sizes. Its
    // references TC and PE are stored as 3 and 3.
    std::snprintf(line, sizeof line, "\"PD\",\"%s\",\"\",\"\",100,\"M\",\"%s\",0,0,%g,\"TC\",0,\"PE\",\"PC1\"\r\n", part,
                  name, x);
    return line;
  }
  struct Op {
    double tool, offset, reference;
    // The comparison is exact, with no tolerance, so expected values must be written just as they
    // are stored.
    bool operator==(const Op&) const = default;
  };
  std::vector<Op> ops(const std::string& num) {
    std::vector<Op> out;
    for (const Row& r : punches_of(num))
      out.push_back({r.at("tool").asNumber(), r.at("offset").asNumber(), r.at("reference").asNumber()});
    return out;
  }
};

TEST_F(Tooling, TwoAndThreeHoleCasesOfAMultiHoleTool) {
  // A tool of two holes 1.5 apart with its centre 0.75 from the first, beside a single-hole tool
  // of the same size.
  tool(21, "RND", 0.254, 2, 1.5, false, false, 0.75);
  tool(20, "RND", 0.254);
  link::vycomm& e = parts_engine();
  order_file(hole("TWO", "RND", 0.25, 10) + hole("TWO", "RND", 0.25, 11.5) + hole("THREE", "RND", 0.25, 10) +
                 hole("THREE", "RND", 0.25, 10.75) + hole("THREE", "RND", 0.25, 11.5),
             "PartIn.Del");
  run_import(e);
  // The holes at 10 and 11.5 fit the pair, so one operation at 10 + 0.75 = 10.75 makes both. The
  // hole size 0.25 is accepted for a tool of 0.254.
  EXPECT_EQ(ops("TWO"), (std::vector<Op>{{21, 10.75, 1}}));
  EXPECT_EQ(ops("THREE"), (std::vector<Op>{{20, 10, 1}, {21, 11.5, 1}}));
  EXPECT_FALSE(fs::exists(data_ + "/XMLPartErr.txt"));
}

TEST_F(Tooling, IgnoredHolesVanishKerfAdjustAddsAnOperationAndMacrosGetTheirCodes) {
  // A hole that matches an ignored tool is dropped without counting as a missing tool, so the rest
  // of the part still applies.
  tool(30, "SLOT", 0.5, 1, 0, true);
  tool(31, "RND", 0.5, 1, 0, false, true);
  link::vycomm& e = parts_engine();
  order_file(macro("K", "MC", 3) + hole("K", "SLOT", 0.5, 1) + hole("K", "RND", 0.5, 5) + hole("K", "RND", 0.5, 2),
             "PartIn.Del");
  run_import(e);
  // The macro stood first; the part's holes follow in x order, then the kerf operation.
  const std::vector<Row> rows = punches_of("K");
  // One macro, two round holes and one kerf operation; the slot leaves no row.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(trimmed(rows[0], "mac_name"), "MC");
  EXPECT_DOUBLE_EQ(rows[0].at("reference").asNumber(), 3);
  EXPECT_DOUBLE_EQ(rows[0].at("y_ref").asNumber(), 3);
  // The holes stood in the file at 5 and then 2. The kerf operation repeats the tool with offset 0
  // and reference 8.
  EXPECT_EQ(ops("K"), (std::vector<Op>{{0, 3, 3}, {31, 2, 1}, {31, 5, 1}, {31, 0, 8}}));
  EXPECT_DOUBLE_EQ(rows[1].at("y_ref").asNumber(), 2);
}

TEST_F(Tooling, AMissingToolGivesXMLPartErrAndCode12WhileTheOtherPartsApply) {
  tool(20, "RND", 0.25);
  link::vycomm& e = parts_engine();
  // BAD has one hole that fits and one that misses the tool by 0.006; LONG has its hole at 120 on
  // a length of 100. Either fault keeps out the whole part, but not GOOD.
  order_file(hole("GOOD", "RND", 0.25, 1) + hole("BAD", "RND", 0.25, 1) + hole("BAD", "RND", 0.256, 2) +
                 hole("LONG", "RND", 0.25, 120),
             "PartIn.Del");
  run_import(e);
  EXPECT_EQ(ops("GOOD"), (std::vector<Op>{{20, 1, 1}}));
  EXPECT_FALSE(part("BAD"));
  EXPECT_FALSE(part("LONG"));
  // No tool (11713), beyond the length (11717), then the run's code 12 (11715).
  EXPECT_TRUE(listed("11713") && listed("11717") && listed("11715"));
  const std::string err = read(data_ + "/XMLPartErr.txt");
  EXPECT_TRUE(err.starts_with("part_num,length,option_,tool,reference,offset,permanent_,macro,y_offset,y_ref,pcode,"
                              "pcodegrp,pnchtype,pnchname,x_refalpha,y_refalpha,holesize,holewidth,toolerr\r\n"))
      << err;
  // The error file lists the failed part's matched hole too, with its tool and toolerr F. The y
  // offset is 0.500 as the file gave it, not the converted 1.5.
  EXPECT_NE(err.find("\"BAD\",100.000,\"\",20,1,1.000,F,\"\",0.500,2,\"PC1\",\"R1\",\"S\",\"RND\",\"TE\",\"CM\",0.250,0.250,F\r\n"),
            std::string::npos)
      << err;
  // Without a tool, the tool and both reference codes stay empty and toolerr is T.
  EXPECT_NE(err.find("\"BAD\",100.000,\"\",,,2.000,F,\"\",0.500,,\"PC1\",\"R1\",\"S\",\"RND\",\"TE\",\"CM\",0.256,0.256,T\r\n"),
            std::string::npos)
      << err;
}

// A part whose hole finds no tool is applied with none of its rows, its macros neither: the
// stored part keeps its operations and fingerprint.
TEST_F(Tooling, APartThatFailsItsToolsKeepsWhatItHeldMacrosIncluded) {
  tool(20, "RND", 0.25);
  link::vycomm& e = parts_engine();
  order_file("\"KEEP\",100,\"R\",4,0,10,F,\"\",0,0\r\n\"KEEP\",100,\"R\",5,0,20,F,\"\",0,0\r\n", "PartIn.Del");
  run_import(e);
  const std::vector<Op> held = ops("KEEP");
  ASSERT_EQ(held.size(), 2u);
  // A copy of the text, because the next call of part() replaces the row it came from.
  const std::string hash = part("KEEP")->at("hash").asText();
  // The macro and the hole at 5 would succeed on their own; the hole of 0.256 fails, and nothing
  // of the three may reach the stored part.
  order_file(macro("KEEP", "MC", 3) + hole("KEEP", "RND", 0.25, 5) + hole("KEEP", "RND", 0.256, 6) +
                 hole("GOOD", "RND", 0.25, 1),
             "PartIn.Del");
  run_import(e);
  EXPECT_TRUE(listed("11713"));
  EXPECT_EQ(ops("KEEP"), held);
  EXPECT_EQ(part("KEEP")->at("hash").asText(), hash);
  EXPECT_EQ(ops("GOOD"), (std::vector<Op>{{20, 1, 1}}));
}

TEST_F(Tooling, OneWildcardReadsAPartinAndAShapeFileAndSavesACopyOfEach) {
  tool(20, "RND", 0.25);
  private_tmpdir();
  ini("[VyCommon]\r\nSaveImportFiles=T\r\n");
  link::vycomm& e = parts_engine();
  const std::string shapes = hole("S-1", "RND", 0.25, 4);
  // One file of each format matches the same wildcard, so the format has to be recognised from the
  // content.
  order_file(shapes, "Part2.Del");
  order_file(kTwoParts, "Part1.Del");
  ASSERT_TRUE(jobs.run(e, "parse_partin_file", {"Part*.Del", "F"}));
  EXPECT_EQ(ops("S-1"), (std::vector<Op>{{20, 4, 1}}));
  EXPECT_EQ(table("parts").size(), 3u);
  // The shape rows were applied behind the file rows: their part came last.
  EXPECT_EQ(trimmed(table("parts").back(), "part_num"), "S-1");
  std::vector<std::string> copies;
  for (const std::string& f : saved(".PRT")) {
    EXPECT_EQ(fs::path(f).filename().string().size(), 12u) << f;  // D + seven digits + .PRT
    copies.push_back(read(f));
  }
  // The names of the copies do not tell which source they came from, so the contents are sorted:
  // the text starting with "A-1" comes before the one starting with "PD".
  std::sort(copies.begin(), copies.end());
  EXPECT_EQ(copies, (std::vector<std::string>{kTwoParts, shapes}));
  EXPECT_FALSE(fs::exists(data_ + "/Part1.Del") || fs::exists(data_ + "/Part2.Del"));
}

TEST(ReferenceCodes, TablesOfTheLetters) {
  struct X {
    const char* letters;
    bool macro;
    int code;
  };
  // The same letters give other codes for a macro: LE is 0 for a hole but 2 for a macro. Unknown
  // or empty letters take the code of LE in either case.
  for (const X& c : std::vector<X>{{"LE", false, 0}, {"TE", false, 1}, {"LC", false, 2}, {"TC", false, 3}, {"??", false, 0},
                                   {"LE", true, 2}, {"TE", true, 2}, {"TC", true, 3}, {"", true, 2}})
    EXPECT_EQ(convxreference(c.letters, c.macro), c.code) << c.letters << c.macro;
  // Letters that are not known count as ME.
  for (auto [letters, code] : std::vector<std::pair<const char*, int>>{{"CP", 1}, {"CM", 2}, {"PE", 3}, {"ME", 4}, {"x", 4}})
    EXPECT_EQ(convyreference(letters), code) << letters;
  // On a width of 4 the centre is at 2: CM goes back from it, 2 - 0.5 = 1.5, CP goes on, 2 + 0.5 =
  // 2.5, and PE measures from the far edge, 4 - 0.5 = 3.5.
  EXPECT_DOUBLE_EQ(convyoffset(0.5, "CM", 4), 1.5);
  // With no width known the offset is returned unchanged.
  EXPECT_DOUBLE_EQ(convyoffset(0.5, "CM", 0), 0.5);
  EXPECT_DOUBLE_EQ(convyoffset(0.5, "CP", 4), 2.5);
  EXPECT_DOUBLE_EQ(convyoffset(0.5, "PE", 4), 3.5);
  EXPECT_DOUBLE_EQ(convyoffset(0.5, "ME", 4), 0.5);
  // Unlike the reference code, the offset does not treat unknown letters as ME but becomes 0.
  EXPECT_DOUBLE_EQ(convyoffset(0.5, "XX", 4), 0);
}

// ---- clean-up ----

class Cleanup : public PartImportTest {
 protected:
  void aged(const char* num, bool permanent, int used_days_ago, int imported_days_ago) {
    // The ages count back from the same day that the import test expects as its import date; the
    // two have to agree or the limits shift.
    const int32_t today = Date::fromYmd(2026, 3, 10).jd;
    row("parts", {{"part_num", T(num)},
                  {"permanent", Value::logical(permanent)},
                  {"use_date", used_days_ago < 0 ? Value::date(Date{}) : Value::date(Date{today - used_days_ago})},
                  {"imp_date", Value::date(Date{today - imported_days_ago})}});
    // The punch lets a test see that a part's operations go or stay together with it.
    row("punches", {{"part_num", T(num)}, {"tool", N(1)}});
  }
};

TEST_F(Cleanup, TheAgeMatrix) {
  struct Case {
    const char* settings;
    bool permanent;
    int used, imported;  // days ago; used -1: never
    bool named_by_item, deleted;
  };
  // Both limits are tested on either side: use deletes at 31 days and not at 30, import of a never
  // used part at 91 and not at 90. The permanent switch applies both limits.
  const std::vector<Case> cases{
      {"", false, 31, 100, false, false},                                   // defaults: never
      {"Delete_Temp_Parts=TRUE", false, 31, 100, false, true},
      {"Delete_Temp_Parts=TRUE", false, 30, 100, false, false},
      {"Delete_Temp_Parts=TRUE", false, 31, 100, true, false},             // an item names it
      {"Delete_Temp_Parts=TRUE", false, -1, 100, false, false},            // never used: not by age of use
      {"Delete_Temp_Parts=TRUE", true, 31, 100, false, false},             // permanent
      {"Delete_Unused_Parts=TRUE", false, -1, 91, false, true},
      {"Delete_Unused_Parts=TRUE", false, -1, 90, false, false},
      {"Delete_Unused_Parts=TRUE", false, 31, 91, false, false},
      {"Delete_Unused_Parts=TRUE", true, -1, 91, false, false},
      {"Delete_Perm_Parts=TRUE", true, 31, 100, false, true},
      {"Delete_Perm_Parts=TRUE", true, 30, 100, false, false},
      {"Delete_Perm_Parts=TRUE", true, -1, 91, false, true},
      {"Delete_Perm_Parts=TRUE", true, -1, 90, false, false},
      {"Delete_Temp_Parts=TRUE\r\nDelete_Part_After=10", false, 11, 100, false, true},
      {"Delete_Temp_Parts=TRUE\r\nDelete_Part_After=ten", false, 11, 100, false, false},  // falls back to 30
  };
  link::vycomm& e = parts_engine();
  for (const Case& c : cases) {
    // The engine is shared by the cases, so the job has to read its settings afresh at each run.
    ini(std::string("[Vy_Comm]\r\n") + c.settings + "\r\n");
    {
      // The tables are emptied under exclusive use, and the braces close the session before the
      // rows are added and the job opens them.
      table::Session s;
      for (const char* t : {"parts", "punches", "items"}) s.use(data_ + "/" + t + ".dbf", {.exclusive = true}).zap();
    }
    aged("AGED", c.permanent, c.used, c.imported);
    // A part well inside both limits, which catches a clean-up that deletes too much.
    aged("FRESH", false, 1, 1);
    // The item is already complete, and still protects the part it names.
    if (c.named_by_item) row("items", {{"part_num", T("AGED")}, {"complete", Value::logical(true)}});
    ASSERT_TRUE(jobs.run(e, "find_uneeded_parts"));
    const std::string what = std::string(c.settings) + " perm " + std::to_string(c.permanent) + " used " +
                             std::to_string(c.used) + " imported " + std::to_string(c.imported);
    EXPECT_EQ(part("AGED") == nullptr, c.deleted) << what;
    EXPECT_EQ(punches_of("AGED").empty(), c.deleted) << what;
    EXPECT_TRUE(part("FRESH")) << what;
  }
}

TEST_F(Cleanup, OnlyTheEngineOfGroupZeroCleansUp) {
  ini("[Vy_Comm]\r\nDelete_Temp_Parts=TRUE\r\n");
  // At 40 days unused this part is past the limit of 30, so the engine's group is what keeps it.
  aged("AGED", false, 40, 100);
  // The engine is started for group 1 here, so the jobs are registered by hand instead of through
  // parts_engine.
  link::vycomm& e = started("1");
  e.comm_run_type = "HIDDEN";
  register_part_jobs(jobs, std::make_shared<PartImport>());
  ASSERT_TRUE(jobs.run(e, "find_uneeded_parts"));
  EXPECT_TRUE(part("AGED"));
}

TEST_F(Cleanup, APartAnotherUserHoldsIsKeptUntilItsLockIsGone) {
  ini("[Vy_Comm]\r\nDelete_Temp_Parts=TRUE\r\n");
  aged("HELD", false, 40, 100);
  // Equally old but not locked, so it shows that the run went on past the held part.
  aged("FREE", false, 40, 100);
  link::vycomm& e = parts_engine();
  {
    const auto bob = locked_by_bob("HELD");
    // The job reports success even though it had to leave a part behind.
    ASSERT_TRUE(jobs.run(e, "find_uneeded_parts"));
    EXPECT_TRUE(part("HELD"));
    EXPECT_FALSE(punches_of("HELD").empty());
    EXPECT_FALSE(part("FREE"));
    frame::testing::Station station(data_ + "/", "SHOP9 # bob");
    frame::editoff(station.p, station.session, "PART", "HELD", "C");
  }
  // Nothing remembers the skipped part; it is still too old, and with the lock gone the next run
  // deletes it.
  ASSERT_TRUE(jobs.run(e, "find_uneeded_parts"));
  EXPECT_FALSE(part("HELD"));
}

}  // namespace
}  // namespace vy::imports::testing
