// The dictionary build and the pack on a disk with no room left, the folder on a small file
// system of the test's own: each step fails as a full disk, leaves the table with every row
// it had and no copy behind (what a copy took is free again), and runs whole once room is made.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "dict_fixture.h"
#include "platform/expr/error.h"
#include "settings/datadict.h"
#include "settings/packdbf.h"
#include "support/smalltemp.h"

namespace vy::settings {
namespace {

using namespace testing;
namespace fs = std::filesystem;

struct PackNotes : PackHost {
  void appendLog(const std::vector<std::string>&) override {}
  void trimLog() override {}
  void message(int, const std::vector<std::string>&) override {}
  void diskFull(const std::string& error) override { full.push_back(error); }
  std::vector<std::string> full;
};

// The small disk comes first, so that the test's folder is made on it.
struct SmallDiskFirst {
  test_support::TempOnSmallDisk temp{16 * 1024};
  test_support::SmallDisk& disk = temp.disk;
};

class FullDisk : public SmallDiskFirst, public DataFolder {
 public:
  using DataFolder::fields;
  using DataFolder::rows;
  using DataFolder::tags;
  static constexpr int kRows = 3000;
  void SetUp() override {
    ASSERT_TRUE(disk.ok()) << disk.error();
    std::vector<Row> rs;
    for (int i = 0; i < kRows; ++i) rs.push_back({T("P" + std::to_string(i)), M("memo " + std::to_string(i))});
    for (int i = 0; i < kRows; i += 10) rs[i].insert(rs[i].begin(), T("*"));
    table("parts.dbf", {{.name = "PART", .type = 'C', .width = 10}, {.name = "NOTE", .type = 'M'}}, rs, {"PART"});
  }
  // The dictionary's parts: with a quantity the table lacks, or as the table stands.
  void dictionary_of(bool more) {
    dictionary(std::string("PARTS|TABLE\nPARTS|FIELD|part|C|10\n") + (more ? "PARTS|FIELD|qty|N|5\n" : "") +
               "PARTS|FIELD|note|M|4\nPARTS|INDEX|||||part|PART\nPARTS|INDEX|||||upart|UPPER(part)\n");
  }
  void make() { datadict({"MAKE", "STD_WIN", ""}, {.dataDir = dir}); }
  void make_on_a_full_disk() {
    try {
      make();
      ADD_FAILURE() << "no error";
    } catch (const XbaseError& e) {
      EXPECT_EQ(e.code(), err::kDiskFull) << e.what();
    }
  }
  void pack(PackNotes& notes) {
    PackEnv env{.dataDir = dir, .now = DateTime{Date::fromYmd(2026, 12, 28).jd, 0}, .host = &notes};
    packdbf(env);
  }
  std::vector<std::string> copies() const {
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("~cv") || name.ends_with(".new") || name.ends_with(".switch")) left.push_back(name);
    }
    return left;
  }
};

struct Step {
  const char* name;
  bool more_fields;
  std::function<void(FullDisk&)> run;        // on the full disk
  std::function<void(FullDisk&)> with_room;  // what the step leaves once it runs whole
};

TEST_F(FullDisk, EachStepFailsAsAFullDiskKeepsEveryRowAndLeavesNoCopy) {
  const std::vector<std::string> before = rows("parts.dbf");
  const std::vector<Step> steps = {
      {"a table remade", true,
       [](FullDisk& t) { t.make_on_a_full_disk(); },
       [](FullDisk& t) {
         t.make();
         EXPECT_EQ(t.fields("parts.dbf").size(), 3u);
       }},
      {"an index written anew", false,
       [](FullDisk& t) { t.make_on_a_full_disk(); },
       [](FullDisk& t) {
         t.make();
         EXPECT_EQ(t.tags("parts.dbf").size(), 2u);
       }},
      {"a pack", false,
       [](FullDisk& t) {
         PackNotes notes;
         t.pack(notes);
         ASSERT_EQ(notes.full.size(), 1u);
         EXPECT_NE(notes.full[0].find("parts"), std::string::npos) << notes.full[0];
       },
       [](FullDisk& t) {
         PackNotes notes;
         t.pack(notes);
         EXPECT_EQ(notes.full, std::vector<std::string>{});
         EXPECT_EQ(t.rows("parts.dbf").size(), size_t(kRows - kRows / 10));
       }},
  };
  const std::string pristine = path("pristine");
  fs::create_directory(pristine);
  for (const char* f : {"parts.dbf", "parts.fpt", "parts.cdx"}) fs::copy_file(path(f), pristine + "/" + f);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    disk.make_room();
    for (const char* f : {"parts.dbf", "parts.fpt", "parts.cdx"})
      fs::copy_file(pristine + "/" + f, path(f), fs::copy_options::overwrite_existing);
    dictionary_of(s.more_fields);
    ASSERT_TRUE(disk.fill(0));
    s.run(*this);
    EXPECT_EQ(copies(), std::vector<std::string>{});
    disk.make_room();
    EXPECT_EQ(rows("parts.dbf"), before);
    s.with_room(*this);
    EXPECT_EQ(copies(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace vy::settings
