// The engine's own copies (a pack's new files and switch mark, a table or index made anew)
// never go through a link planted under their names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/table/cdx.h"
#include "platform/table/table.h"
#include "table_fixture.h"

namespace vy::table {
namespace {

namespace fs = std::filesystem;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class PlantedCopies : public testing::TempDir {
 protected:
  void SetUp() override {
    fs::create_directory(outside);
    std::ofstream(secret, std::ios::binary) << "SECRET1\n";
    Table::create(file, {{"NAME", 'C', 8}, {"NOTE", 'M'}});
    auto t = Table::open(file, {});
    t->createTag("NAME", "NAME");
    for (const char* name : {"ONE", "TWO", "THREE"}) t->append({{t->fieldIndex("NAME"), Value::text(name)}});
    t->setDeleted(2, true);
  }
  void link(const std::string& name, const std::string& to) { fs::create_symlink(to, path(name)); }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    auto t = Table::open(file, {.readOnly = true});
    std::string rec;
    for (uint32_t r = 1; t->read(r, rec); ++r)
      if (!Table::deleted(rec)) out.push_back(t->value(rec, t->fieldIndex("NAME")).asText());
    return out;
  }
  void expect_outside_untouched() {
    EXPECT_EQ(slurp(secret), "SECRET1\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
  }

  const std::string file = path("parts.dbf"), outside = path("outside"), secret = outside + "/secret";
};

TEST_F(PlantedCopies, APackWritesItsNewFilesAfreshWhateverStandsUnderTheirNames) {
  link("parts.dbf.new", secret);
  link("parts.fpt.new", outside + "/memo");
  link("parts.dbf.switch", outside + "/mark");
  Table::open(file, {.exclusive = true})->pack();
  EXPECT_EQ(names(), (std::vector<std::string>{"ONE     ", "THREE   "}));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path("parts.fpt"))));
  expect_outside_untouched();
}

TEST_F(PlantedCopies, AMarkedSwitchNeverMovesALinkIntoTheTablesPlace) {
  link("parts.dbf.new", secret);
  std::ofstream(file + ".switch").put('\n');
  EXPECT_EQ(names(), (std::vector<std::string>{"ONE     ", "THREE   "}));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
  EXPECT_FALSE(fs::exists(file + ".switch"));
  EXPECT_TRUE(fs::is_symlink(file + ".new"));  // left where it is
  expect_outside_untouched();
}

// A mark may only move files of the table's own folder, however the folder is written.
TEST_F(PlantedCopies, AMarkedSwitchMovesOnlyFilesOfTheTablesOwnFolder) {
  std::ofstream(file + ".switch") << secret + "\t" + file + "\n" + file + "\t" + outside + "/taken\n";
  EXPECT_EQ(names(), (std::vector<std::string>{"ONE     ", "THREE   "}));
  EXPECT_FALSE(fs::exists(file + ".switch"));
  expect_outside_untouched();

  const std::string twice = path("") + "/parts.dbf", fresh = path("~parts.dbf");
  Table::create(fresh, {{"NAME", 'C', 8}});
  Table::open(fresh, {})->append({{0, Value::text("NEW")}});
  switchFiles(twice, {{fresh, twice}});
  EXPECT_EQ(names(), (std::vector<std::string>{"NEW     "}));
  EXPECT_FALSE(fs::exists(fresh));
}

TEST_F(PlantedCopies, ATableOrIndexMadeAnewIsMadeUnderItsOwnName) {
  link("copy.dbf", secret);
  Table::create(path("copy.dbf"), {{"X", 'N', 2}}, {}, true);  // an overwrite takes the name
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path("copy.dbf"))));
  link("new.dbf", outside + "/made");
  EXPECT_THROW(Table::create(path("new.dbf"), {{"X", 'N', 2}}), XbaseError);
  link("new.cdx", outside + "/index");
  EXPECT_THROW(CompoundIndex::create(path("new.cdx")), XbaseError);
  expect_outside_untouched();
}

}  // namespace
}  // namespace vy::table
