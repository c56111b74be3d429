// Anyone may write the data folder, so an import's journal found there leads nowhere but to
// the import's own takes: for every import, a journal naming a file outside the import's
// folders, a file no take named, a take beside another folder's file, a link or a second name
// of a file kept elsewhere takes none of them up, and reads, removes or moves nothing of them;
// the import's own drop file is applied as ever. A journal that cannot be written (a full
// disk, a sync that fails anywhere in a run) stops the run and loses nothing.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "imports/bundleimport.h"
#include "imports/coilimport.h"
#include "imports/customerimport.h"
#include "imports/import_lines.h"
#include "imports/importfiles.h"
#include "imports/master_fixture.h"
#include "imports/materialimport.h"
#include "imports/partimport.h"
#include "imports/pcodeimport.h"
#include "imports/xmlimport.h"
#include "support/failingsync.h"
#include "support/smalldisk.h"

namespace vy::imports::testing {
namespace {

namespace fs = std::filesystem;

constexpr auto kNow = std::chrono::milliseconds(0);

std::string order_row(const std::string& key) {
  return line({{"order_", key}, {"material", "M1"}, {"pcode", "P1"}, {"qty", "1"}, {"length", "12"},
               {"item_id", "1"}, {"action_", "A"}});
}

std::string xml_coils(const std::vector<std::string>& keys) {
  std::string text = "<?xml version = \"1.0\" encoding=\"UTF-8\"?>\r\n<COILS>\r\n";
  for (const std::string& key : keys)
    text += "<COIL coil_action=\"A\" coil_number=\"" + key +
            "\" material_code=\"M1\" status=\"I\">\r\n<start_length>100</start_length>\r\n</COIL>\r\n";
  return text + "</COILS>\r\n";
}
std::string xml_coil(const std::string& key) { return xml_coils({key}); }

struct Import {
  const char* name;
  const char* journal;
  const char* errors;  // where its refused lines go ("" none)
  const char* drop;    // its file in the data folder
  char prefix;       // of its takes' names
  const char* job;
  std::vector<std::string> args;
  std::function<void(link::JobRegistry&, std::shared_ptr<OrderImport>)> registered;
  const char* table;  // where its rows go, and their key
  const char* key;
  std::function<std::string(const std::string& key)> file;  // a file of one row
};

void PrintTo(const Import& im, std::ostream* os) { *os << im.name; }

std::vector<Import> imports() {
  const auto parts = [](link::JobRegistry& jobs, std::shared_ptr<OrderImport>) {
    auto import = std::make_shared<PartImport>();
    import->settle = kNow;
    register_part_jobs(jobs, import);
  };
  const auto xml = [](link::JobRegistry& jobs, std::shared_ptr<OrderImport> orders) {
    auto import = std::make_shared<XmlImport>(XmlImportServices{orders, std::make_shared<PartImport>(), {}, {}});
    import->settle = kNow;
    register_xml_import(jobs, import);
  };
  return {
      {"Coils", "CoilTaken.lst", "CoilErr.Del", "CoilIn.del", 'O', "parse_coilin_file", {""},
       [](link::JobRegistry& jobs, auto) { register_coil_import(jobs, {}, kNow); }, "coils", "invcoil",
       [](const std::string& k) { return coil(k) + "\r\n"; }},
      {"Customers", "CustTaken.lst", "CustErr.Del", "CustIn.del", 'O', "parse_customerin_file", {""},
       [](link::JobRegistry& jobs, auto) { register_customer_import(jobs, kNow); }, "custinfo", "custcode",
       [](const std::string& k) { return customer(k) + "\r\n"; }},
      {"Materials", "MatlTaken.lst", "MatlErr.Del", "MaterialIn.del", 'O', "parse_materialin_file", {""},
       [](link::JobRegistry& jobs, auto) { register_material_import(jobs, kNow); }, "material", "material",
       [](const std::string& k) { return material(k) + "\r\n"; }},
      {"ProductCodes", "PcodeTaken.lst", "PcodeErr.Del", "PcodeIn.del", 'O', "parse_pcodein_file", {""},
       [](link::JobRegistry& jobs, auto) { register_pcode_import(jobs, kNow); }, "machine", "pcode",
       [](const std::string& k) { return pcode(k) + "\r\n"; }},
      {"Bundles", "BndTaken.lst", "BndErr.Del", "BundleIn.del", 'O', "parse_bundlein_file", {""},
       [](link::JobRegistry& jobs, auto) { register_bundle_import(jobs, {}, kNow); }, "schedule", "order",
       [](const std::string& k) { return bundle(k) + "\r\n"; }},
      {"Orders", "OrdTaken.lst", "Error.del", "OrderIn.Del", 'O', "parse_orderin_file", {""}, [](link::JobRegistry&, auto) {},
       "schedule", "order", order_row},
      {"Parts", "PartTaken.lst", "PartErr.Del", "PartIn.Del", 'O', "parse_partin_file", {"", "F"}, parts, "parts", "part_num",
       [](const std::string& k) { return op(k, "7", "5") + "\r\n"; }},
      {"Xml", "XmlTaken.lst", "", "XMLImport.XML", 'X', "parse_xml_file", {""}, xml, "coils", "invcoil", xml_coil},
  };
}

class PlantedJournals : public MasterImportTest, public ::testing::WithParamInterface<Import> {
 protected:
  void SetUp() override { row("machine", {{"machine", Value::number(1)}, {"pcode", Value::text("P1")}}); }
  void put(const std::string& path, const std::string& text) const { std::ofstream(path, std::ios::binary) << text; }
  // How often the row of `key` stands in the import's table.
  size_t count(const Import& im, const std::string& key) {
    size_t n = 0;
    for (const Row& r : table(im.table)) n += trimmed(r, im.key) == key;
    return n;
  }
  // The import step as the engine's ticks call it: again while it asks for the next tick.
  void ticks(link::vycomm& e, const Import& im) {
    for (int tick = 0; tick < 10; ++tick) {
      ASSERT_TRUE(jobs.run(e, im.job, im.args));
      if (!std::exchange(e.pending.LookForFiles, false)) return;
    }
  }
};

TEST_P(PlantedJournals, TakeNothingButTheImportsOwnTakes) {
  const Import& im = GetParam();
  link::vycomm& e = engine_on();
  im.registered(jobs, import);
  const std::string data = data_ + "/", outside = data_ + "-outside/", drop = data + im.drop;
  const auto take = [&](const std::string& folder, const char* digits) { return folder + im.prefix + digits + ".tmp"; };
  fs::create_directory(outside);
  // What each planted line names, and the text it holds.
  const std::vector<std::pair<std::string, std::string>> planted = {
      {take(outside, "1234567"), im.file("SECRET1")},  // outside the import's folders
      {data + "Keep.del", im.file("SECRET2")},          // no take's name
      {take(data, "1111111"), im.file("SECRET3")},      // a take's name, its file's own name elsewhere
      {outside + "Other.del", im.file("SECRET4")},      // what a link and a second name stand for
  };
  for (const auto& [path, text] : planted) put(path, text);
  fs::create_symlink(outside + "Other.del", take(data, "7654321"));
  fs::create_hard_link(outside + "Other.del", take(data, "2222222"));
  const std::pair<std::string, std::string> lines[] = {
      {take(outside, "1234567"), outside + im.drop}, {data + "Keep.del", drop},
      {take(data, "1111111"), outside + im.drop},    {take(data, "7654321"), drop},
      {take(data, "2222222"), drop},
  };
  std::string journal;
  for (const auto& [current, original] : lines) journal += current + "\t" + original + "\n";
  put(data + im.journal, journal);
  put(drop, im.file("G1"));
  const auto keys = [&] {
    std::set<std::string> out;
    for (const Row& r : table(im.table)) out.insert(trimmed(r, im.key));
    return out;
  };
  std::set<std::string> expected = keys();
  expected.insert("G1");

  ASSERT_TRUE(jobs.run(e, im.job, im.args));

  EXPECT_EQ(keys(), expected) << "the drop file alone is applied";
  EXPECT_FALSE(fs::exists(drop));
  for (const auto& [path, text] : planted) EXPECT_EQ(read(path), text) << path << " read or removed";
  EXPECT_TRUE(fs::is_symlink(take(data, "7654321")));
  EXPECT_EQ(fs::hard_link_count(outside + "Other.del"), 2u);
  EXPECT_FALSE(fs::exists(data + im.journal)) << "the run is over";
  fs::remove_all(outside);
}

// Links planted under the journal's and the error file's names: the run keeps its journal and
// its refused line under its own names or not at all, and writes nothing where they point.
TEST_P(PlantedJournals, LinksUnderTheJournalsAndErrorFilesNamesLeadNowhere) {
  const Import& im = GetParam();
  link::vycomm& e = engine_on();
  im.registered(jobs, import);
  const std::string data = data_ + "/", outside = data_ + "-outside/";
  fs::create_directory(outside);
  std::vector<std::string> names{im.journal};
  if (*im.errors) names.push_back(im.errors);
  for (const std::string& name : names) {
    put(outside + name, "kept\n");
    fs::create_symlink(outside + name, data + name);
  }
  put(data + im.drop, im.file("G1") + (*im.errors ? im.file(std::string("B\0D", 3)) : ""));

  ASSERT_TRUE(jobs.run(e, im.job, im.args));

  bool applied = false;
  for (const Row& r : table(im.table)) applied = applied || trimmed(r, im.key) == "G1";
  EXPECT_TRUE(applied);
  for (const std::string& name : names) EXPECT_EQ(read(outside + name), "kept\n") << name << " written through its link";
  EXPECT_FALSE(fs::exists(fs::symlink_status(data + im.journal))) << "the link gave way to the run's journal, gone with the run";
  fs::remove_all(outside);
}

// The journal's name in the data folder standing for a file on a small disk made full: what
// the file holds stays readable, and a line more needs room there is none of (the file fills
// its pages whole). The name is a plain file again, with what it held, once room is made.
class FullJournal {
 public:
  FullJournal(test_support::SmallDisk& disk, std::string at, const std::string& text)
      : disk_(disk), at_(std::move(at)), held_(disk.path() + "/journal") {
    std::ofstream(held_, std::ios::binary) << text;
    std::ofstream(at_, std::ios::binary) << "";
    mounted_ = ::mount(held_.c_str(), at_.c_str(), nullptr, MS_BIND, nullptr) == 0;
    full_ = mounted_ && disk.fill(0);
  }
  ~FullJournal() { make_room(); }
  bool ok() const { return full_; }
  std::string held() const {
    std::ifstream in(held_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void make_room() {
    if (!std::exchange(mounted_, false)) return;
    ::umount2(at_.c_str(), MNT_DETACH);
    disk_.make_room();
    std::ofstream(at_, std::ios::binary) << held();
  }

 private:
  test_support::SmallDisk& disk_;
  std::string at_, held_;
  bool mounted_ = false, full_ = false;
};

// A journal that cannot be written, at the take of the run's file or at the note of its first
// group (a run taking up the file a killed run had taken and read): the run applies nothing,
// leaves the file and the journal as they were and says why; with room again the next run
// applies the row once.
TEST_P(PlantedJournals, AJournalOnAFullDiskStopsTheRunAndLosesNothing) {
  test_support::SmallDisk disk(1024);
  ASSERT_TRUE(disk.ok()) << disk.error();
  const Import& im = GetParam();
  link::vycomm& e = engine_on();
  im.registered(jobs, import);
  const std::string data = data_ + "/", journal = data + im.journal;
  const auto takes = [&] {
    size_t n = 0;
    for (const auto& f : fs::directory_iterator(data))
      n += f.path().filename().string().starts_with(im.prefix) && f.path().extension() == ".tmp";
    return n;
  };
  struct Case {
    const char* name;
    std::string key, file;  // the row, and where it waits
    std::string journal;    // what the journal holds as the run begins
  };
  const std::string taken = data + im.prefix + "1234567.tmp";
  std::string noted = taken + "\t" + data + im.drop + "\n=\t" + taken + "\n";
  noted = std::string(4095 - noted.size(), 'x') + "\n" + noted;  // a page full: its next line needs room
  const Case cases[] = {
      {"at the take", "T1", data + im.drop, ""},
      {"at the first group's note", "N1", taken, noted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(c.file, im.file(c.key));
    {
      FullJournal full(disk, journal, c.journal);
      ASSERT_TRUE(full.ok());

      ticks(e, im);

      EXPECT_EQ(count(im, c.key), 0u) << "applied past a journal line not written";
      EXPECT_EQ(read(c.file), im.file(c.key)) << "the file is kept as it was";
      EXPECT_EQ(takes(), c.journal.empty() ? 0u : 1u) << "a take the journal does not list";
      EXPECT_EQ(full.held(), c.journal) << "the journal is kept as it was";
      EXPECT_EQ(times_listed(journal + " cannot be written"), 1u) << "told, once in a while: " << listed_text();
    }
    ticks(e, im);

    EXPECT_EQ(count(im, c.key), 1u) << "applied once, with room again";
    EXPECT_FALSE(fs::exists(c.file));
    EXPECT_EQ(takes(), 0u);
    EXPECT_FALSE(fs::exists(journal)) << "the run is over";
  }
}

// A folder planted under the journal's name: the run takes nothing and applies nothing, and
// says why; once the name is free again the next run applies the file once.
TEST_P(PlantedJournals, AFolderUnderTheJournalsNameTakesNothing) {
  const Import& im = GetParam();
  link::vycomm& e = engine_on();
  im.registered(jobs, import);
  const std::string drop = data_ + "/" + im.drop, journal = data_ + "/" + im.journal;
  fs::create_directory(journal);
  put(drop, im.file("F1"));

  ticks(e, im);

  EXPECT_EQ(count(im, "F1"), 0u);
  EXPECT_EQ(read(drop), im.file("F1"));
  EXPECT_TRUE(fs::is_directory(journal));
  EXPECT_EQ(times_listed(journal + " cannot be written"), 1u) << listed_text();
  fs::remove(journal);
  ticks(e, im);

  EXPECT_EQ(count(im, "F1"), 1u);
  EXPECT_FALSE(fs::exists(drop));
  EXPECT_FALSE(fs::exists(journal));
}

// Under SQL import the pulled batch has its journal: a folder under its name leaves the batch's
// rows in the work table, none applied; once the name is free the next run applies them once.
TEST_F(MasterImportTest, ASqlBatchWhoseJournalCannotBeWrittenWaitsInItsWorkTable) {
  link::vycomm& e = engine_on();
  register_customer_import(jobs, kNow);
  e.cfg.sqlimport = true;
  const std::string journal = data_ + "/" + link::sql_batch_journal("imp_cust");
  fs::create_directory(journal);
  for (const char* key : {"S1", "S2"})
    row("imp_cust", {{"action_", Value::text("A")}, {"custcode", Value::text(key)}});
  const auto applied = [&] {
    size_t n = 0;
    for (const Row& r : table("custinfo")) n += trimmed(r, "custcode").starts_with("S");
    return n;
  };

  ASSERT_TRUE(jobs.run(e, "parse_customerin_file", {""}));

  EXPECT_EQ(applied(), 0u);
  EXPECT_EQ(table("imp_cust").size(), 2u) << "the batch waits";
  EXPECT_EQ(times_listed(journal + " cannot be written"), 1u) << listed_text();
  fs::remove(journal);
  ASSERT_TRUE(jobs.run(e, "parse_customerin_file", {""}));

  EXPECT_EQ(applied(), 2u);
  EXPECT_FALSE(fs::exists(journal));
}

// A file of the import with a row of each key.
std::string file_of(const Import& im, const std::vector<std::string>& keys) {
  if (im.prefix == 'X') return xml_coils(keys);
  std::string text;
  for (const std::string& k : keys) text += im.file(k);
  return text;
}

// One sync covers a batch of groups, and any sync of a run may be the one that fails (as a
// network folder tells of a full disk or a quota only there): at the take, at the first group
// of a batch after groups applied unsynced, at the run's end. The run stops there with the
// journal's warning, takes itself up at a later tick, and every row is applied once; no file,
// take or journal is left.
TEST_P(PlantedJournals, ASyncThatFailsAnywhereInARunStopsItAndEachRowIsAppliedOnce) {
  const Import& im = GetParam();
  link::vycomm& e = engine_on();
  im.registered(jobs, import);
  const size_t batch = std::exchange(Journal::groups_per_sync, 2);
  const std::string data = data_ + "/", journal = data + im.journal;
  const auto takes = [&] { return matching_files(data + im.prefix + "*.tmp", data).size(); };
  // Five groups in batches of two: the take, groups 1, 3 and 5, and the end are synced.
  for (int nth = 1; nth <= 6; ++nth) {
    SCOPED_TRACE("sync " + std::to_string(nth) + " fails");
    std::vector<std::string> keys;
    for (int i = 1; i <= 5; ++i) keys.push_back("S" + std::to_string(nth) + "R" + std::to_string(i));
    put(data + im.drop, file_of(im, keys));
    {
      test_support::FailingSync full(ENOSPC, nth);
      ticks(e, im);
    }
    ticks(e, im);
    for (const std::string& k : keys) EXPECT_EQ(count(im, k), 1u) << k;
    EXPECT_FALSE(fs::exists(data + im.drop));
    EXPECT_EQ(takes(), 0u);
    EXPECT_FALSE(fs::exists(journal));
  }
  EXPECT_EQ(times_listed(journal + " cannot be written"), 1u) << "told, once in a while: " << listed_text();
  Journal::groups_per_sync = batch;
}

// The SQL pull's batch the same way: a sync that fails at the first group of any batch leaves
// the rest of the batch in its work table, and the next run applies each row once.
TEST_F(MasterImportTest, ASqlBatchWhoseSyncFailsMidRunAppliesEachRowOnce) {
  link::vycomm& e = engine_on();
  register_customer_import(jobs, kNow);
  e.cfg.sqlimport = true;
  const size_t batch = std::exchange(Journal::groups_per_sync, 2);
  const std::string journal = data_ + "/" + link::sql_batch_journal("imp_cust");
  for (int nth = 1; nth <= 4; ++nth) {
    SCOPED_TRACE("sync " + std::to_string(nth) + " fails");
    const std::string prefix = "Q" + std::to_string(nth) + "R";
    for (int i = 1; i <= 5; ++i)
      row("imp_cust", {{"action_", Value::text("A")}, {"custcode", Value::text(prefix + std::to_string(i))}});
    {
      test_support::FailingSync full(EDQUOT, nth);
      ASSERT_TRUE(jobs.run(e, "parse_customerin_file", {""}));
    }
    ASSERT_TRUE(jobs.run(e, "parse_customerin_file", {""}));
    std::map<std::string, int> seen;
    for (const Row& r : table("custinfo"))
      if (trimmed(r, "custcode").starts_with(prefix)) ++seen[trimmed(r, "custcode")];
    EXPECT_EQ(seen.size(), 5u);
    for (const auto& [key, n] : seen) EXPECT_EQ(n, 1) << key;
    EXPECT_TRUE(table("imp_cust").empty());
    EXPECT_FALSE(fs::exists(journal));
  }
  Journal::groups_per_sync = batch;
}

INSTANTIATE_TEST_SUITE_P(Imports, PlantedJournals, ::testing::ValuesIn(imports()),
                         [](const ::testing::TestParamInfo<Import>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vy::imports::testing
