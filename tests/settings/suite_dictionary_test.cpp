// The suite's own dictionary, as the build makes it: a MAKE over an empty folder gives every
// table, and every tag works for a seek.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "dict_fixture.h"
#include "platform/table/session.h"
#include "settings/datadict.h"

namespace vy::settings {
namespace {

using namespace testing;

class SuiteDictionary : public DataFolder {
 protected:
  void SetUp() override {
    DataFolder::SetUp();
    std::filesystem::copy_file(VY_BINARY_DIR "/data/std_win.dbf", path("std_win.dbf"));
    std::filesystem::copy_file(VY_BINARY_DIR "/data/std_win.fpt", path("std_win.fpt"));
    datadict({"MAKE", "STD_WIN", ""}, {.dataDir = dir});
  }
  std::vector<std::string> tableNames() {
    std::vector<std::string> names;
    auto t = Table::open(path("std_win.dbf"), {.readOnly = true});
    std::string rec;
    for (uint32_t r = 1; r <= t->recordCount() && t->read(r, rec); ++r)
      if (t->value(rec, t->fieldIndex("ENTRY_TYPE")).asText().starts_with("TABLE")) {
        std::string n = t->value(rec, t->fieldIndex("DBF_NAME")).asText();
        n.erase(n.find_last_not_of(' ') + 1);
        names.push_back(n);
      }
    return names;
  }
};

TEST_F(SuiteDictionary, EveryTableOpensAndEveryTagFindsARow) {
  std::vector<std::string> names = tableNames();
  ASSERT_GT(names.size(), 30u);
  table::Session s;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    table::WorkArea& a = s.use(path(name), {.exclusive = true});
    a.appendBlank();
    for (const table::TagDef& tag : a.table().tags()) {
      SCOPED_TRACE(tag.name);
      a.setOrder(tag.name);
      Value key = expr::Expression::compile(tag.keyExpr, a).evaluate(a);
      // A tag with a FOR condition holds the blank row only when the condition lets it in.
      const bool member = tag.forExpr.empty() || expr::Expression::compile(tag.forExpr, a).evaluate(a).asLogical();
      EXPECT_EQ(a.seek(key), member);
    }
    s.close(a.alias());
  }
}

TEST_F(SuiteDictionary, MakeOverAMadeFolderKeepsRowsAndTags) {
  table("poll.dbf", fields("poll.dbf"), {{N(101)}});
  datadict({"MAKE", "STD_WIN", ""}, {.dataDir = dir});
  EXPECT_EQ(rows("poll.dbf").size(), 1u);
  EXPECT_FALSE(tags("poll.dbf").empty());
}

// The duct build's fields come with its dictionary only: mkdict for the variant "HVAC" leaves
// them in, the standard dictionary marks them out of the build, and MAKE follows the marks.
TEST_F(SuiteDictionary, TheDuctFieldsAreMadeOnlyInTheDuctBuild) {
  const std::string duct = dir + "/duct";
  std::filesystem::create_directory(duct);
  const std::string cmd = std::string(VY_BINARY_DIR "/tools/mkdict/mkdict --variant=HVAC ") + VY_SOURCE_DIR +
                          "/data/std_win.txt " + duct + "/std_win.dbf";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  datadict({"MAKE", "STD_WIN", ""}, {.dataDir = duct});
  const std::pair<const char*, std::vector<const char*>> tables[] = {
      {"items", {"T", "HEIGHT", "WIDTH", "LOCK", "P", "CO", "VE"}},
      {"kitems", {"T", "HEIGHT", "WIDTH", "LOCK", "P", "CO", "VE"}},
      {"producti", {"BEND_ALLOW", "CO", "HEIGHT", "LOCK", "LOCKIN", "P", "PTYPE", "VE", "WIDTH"}}};
  for (const auto& [name, names] : tables) {
    auto standard = Table::open(path(std::string(name) + ".dbf"), {.readOnly = true});
    auto hvac = Table::open(duct + "/" + name + ".dbf", {.readOnly = true});
    EXPECT_EQ(hvac->fields().size(), standard->fields().size() + names.size()) << name;
    for (const char* field : names) {
      EXPECT_LT(standard->fieldIndex(field), 0) << name << "." << field;
      EXPECT_GE(hvac->fieldIndex(field), 0) << name << "." << field;
    }
    EXPECT_GE(hvac->fieldIndex("OFFSET"), 0) << "the standard fields stay";
  }
}

TEST_F(SuiteDictionary, DbfcatShowsTheStructure) {
  std::string cmd = std::string(VY_BINARY_DIR "/tools/dbfcat/dbfcat -s ") + path("ordlock.dbf");
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  EXPECT_EQ(WEXITSTATUS(::pclose(p)), 0);
  EXPECT_NE(out.find("ORDER"), std::string::npos) << out;
  EXPECT_NE(out.find("USER_ID"), std::string::npos) << out;
}

}  // namespace
}  // namespace vy::settings
