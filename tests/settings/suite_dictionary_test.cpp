// The suite's own dictionary, as the build makes it: a MAKE over an empty folder gives every
// table, and every tag works for a seek.
#include <sys/wait.h>

#include <cstdio>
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
