// Links planted in the shared data folder by someone else, to files and a folder outside it,
// under the names of VyComm's own files and of its drop files: through a whole run with
// imports, a drawing's hand-over, production and errors, nothing outside is read, written or
// moved, no outside row reaches a table, and the message list names each link.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "demo_folder.h"
#include "plant_checks.h"
#include "platform/ini/ini.h"

namespace {

namespace fs = std::filesystem;
using vy::e2e::DemoFolder;
using vy::e2e::eventually;
using vy::e2e::slurp;

void drop(const std::string& folder, const std::string& name, const std::string& text) {
  std::ofstream(folder + "/drop.tmp", std::ios::binary) << text;
  fs::rename(folder + "/drop.tmp", folder + "/" + name);
}

// Every file below `dir` with its bytes.
std::map<std::string, std::string> contents(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    out[e.path().string()] = e.is_regular_file() ? slurp(e.path().string()) : "(folder)";
  return out;
}

std::vector<std::string> column(const std::string& path, const char* field) {
  vy::table::Session s;
  vy::table::WorkArea& t = s.use(path, {.readOnly = true});
  std::vector<std::string> out;
  for (t.goTop(); !t.eof(); t.skip()) out.push_back(vy::text::trim(t.field(field).asText()));
  return out;
}

bool holds(const std::vector<std::string>& values, const std::string& v) {
  return std::find(values.begin(), values.end(), v) != values.end();
}

// A message of the list names the link and says what became of it.
bool told(const std::string& dir, const std::string& path, bool replaced) {
  const std::string text = path + (replaced ? " was a link: CORVANE put its own file in its place"
                                            : " is a link: CORVANE neither reads nor writes through it");
  for (const std::string& m : column(dir + "/mesglog.dbf", "message"))
    if (m.starts_with(text)) return true;
  return false;
}

int history_rows(const std::string& dir) {
  int rows = 0;
  for (const auto& e : fs::directory_iterator(dir + "/HISTORY"))
    if (const std::string n = e.path().filename().string(); n.starts_with("PRD") && n.ends_with(".DBF")) {
      vy::table::Session s;
      rows += static_cast<int>(s.use(e.path().string(), {.readOnly = true}).table().recordCount());
    }
  return rows;
}

const std::string kOrderLine = ",\"GALV26\",\"PANEL\",1,2,120,\"\",\"\",\"\",\"\",\"\",";

TEST(PlantedLinks, NothingOutsideTheDataFolderIsReadWrittenOrMovedThroughThem) {
  DemoFolder demo("127.67.0.1", "Poll_Interval=1000\r\n[Activity Times]\r\nImport=1\r\nProcess DXF Files=1\r\n");
  ASSERT_TRUE(demo.made());
  const std::string d = demo.dir();
  // The order import takes every Order*.Del, so good files can come beside the planted one.
  vy::ini::write(d + "/vywin.ini", "Vy_Comm", "OrderInFile", "Order*.Del");

  vy::test_support::TempDir outside_tmp{"vy-outside"};
  const std::string out = outside_tmp.path();
  const std::map<std::string, std::string> planted_files{
      {"CORVANE.WRT", "a file the write test must not cut\n"},
      {"TESTUSER.WRT", "nor this one\n"},
      {"Error.txt", "a log of another program\n"},
      {"Error.del", "export PATH=/usr/bin\n"},  // a shell start-up file
      {"OrdRetry.Del", "\"SECRET2\"" + kOrderLine + "\"S2-1\",\"A\",\"01/05/2026\",1\r\n"},
      {"partin.buf", "\"SECRET3\",12.000\r\n"},
      {"HISTORY/PEND001.TXT", "a journal of another plant\n"},
      {"HISTORY/PEND001.TXT.new", "its old temporary name\n"},
      {"OrderIn.Del", "\"SECRET1\"" + kOrderLine + "\"S1-1\",\"A\",\"01/05/2026\",1\r\n"},
      {"CustIn.del", "\"A\",\"SECRETCUST\",\"Outside Ltd\",\"1 Road\",\"\",\"Town\",\"OH\",\"1\",\"US\",\"\",1,\"\",\"\"\r\n"},
  };
  fs::create_directories(d + "/HISTORY");
  fs::create_directory(out + "/errors");
  int n = 0;
  for (const auto& [name, text] : planted_files) {
    const std::string target = out + "/file" + std::to_string(n++);
    std::ofstream(target, std::ios::binary) << text;
    fs::create_symlink(target, d + "/" + name);
  }
  fs::create_directory_symlink(out + "/errors", d + "/ImportErrors");
  const std::map<std::string, std::string> before = contents(out);

  ASSERT_TRUE(demo.start_simulator());
  demo.start_vycomm();
  const auto said = [&] { return slurp(d + "/messages.out"); };
  ASSERT_TRUE(eventually([&] { return vy::e2e::tools_of(d, 1) >= 6; })) << said();

  // Imports with errors: a good order with a refused one (to Error.del), a file without
  // delimiters (to the error folder), and a drawing whose part is handed over to the part import.
  drop(d, "OrderGood.Del",
       "\"E2E-67\"" + kOrderLine + "\"E2E-67-1\",\"A\",\"01/05/2026\",1\r\n"
       "\"E2E-BAD\",\"GALV26\",\"PANEL\",1,-2,120,\"\",\"\",\"\",\"\",\"\",\"E2E-BAD-1\",\"A\",\"01/05/2026\",1\r\n");
  drop(d, "OrderBroken.Del", "E2E-BROKEN,GALV26,PANEL,1,2,120\r\n");
  drop(d + "/dxf", "PANEL-1.dxf", slurp(VY_SOURCE_DIR "/tools/demo/drawings/PANEL-1.dxf"));

  // What becomes of each: VyComm's own files written whole take their names, the rest are refused.
  const std::vector<std::pair<std::string, bool>> links{
      {"CORVANE.WRT", true},         {"TESTUSER.WRT", true}, {"Error.txt", false},   {"Error.del", true},
      {"OrdRetry.Del", false},       {"partin.buf", true},   {"HISTORY/PEND001.TXT", true},
      {"OrderIn.Del", false},        {"CustIn.del", false},  {"ImportErrors", false}};
  const auto all_told = [&] {
    for (const auto& [name, replaced] : links)
      if (!told(d, d + "/" + name, replaced)) return false;
    return true;
  };
  const bool done = eventually([&] {
    return holds(column(d + "/schedule.dbf", "order"), "E2E-67") && holds(column(d + "/parts.dbf", "part_num"), "PANEL-1") &&
           history_rows(d) > 0 && all_told();
  }, 300);
  demo.stop_vycomm();
  demo.stop_simulator();
  EXPECT_TRUE(done) << said() << slurp(d + "/DXFConvert.txt");

  // Outside, every file byte for byte as it was, and nothing new.
  EXPECT_EQ(contents(out), before);
  // No outside row reached a table.
  for (const char* order : {"SECRET1", "SECRET2"}) EXPECT_FALSE(holds(column(d + "/schedule.dbf", "order"), order));
  EXPECT_FALSE(holds(column(d + "/custinfo.dbf", "custcode"), "SECRETCUST"));
  EXPECT_FALSE(holds(column(d + "/parts.dbf", "part_num"), "SECRET3"));
  EXPECT_FALSE(holds(column(d + "/schedule.dbf", "order"), "E2E-BAD"));
  // The refused ones stay where they are; VyComm's own files written whole took their names.
  for (const char* name : {"Error.txt", "OrdRetry.Del", "OrderIn.Del", "CustIn.del", "ImportErrors", "HISTORY/PEND001.TXT.new"})
    EXPECT_TRUE(fs::is_symlink(d + "/" + name)) << name;
  for (const char* name : {"TESTUSER.WRT", "Error.del", "HISTORY/PEND001.TXT"})
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(d + "/" + name))) << name;
  EXPECT_NE(slurp(d + "/Error.del").find("\"E2E-BAD\""), std::string::npos);
  EXPECT_FALSE(fs::exists(d + "/CORVANE.WRT"));
  // The file without delimiters stayed in the data folder, under its temporary name.
  bool kept = false;
  for (const auto& e : fs::directory_iterator(d))
    kept = kept || (e.is_regular_file() && slurp(e.path().string()) == "E2E-BROKEN,GALV26,PANEL,1,2,120\r\n");
  EXPECT_TRUE(kept);
  // The message list names each link and what became of it.
  for (const auto& [name, replaced] : links) EXPECT_TRUE(told(d, d + "/" + name, replaced)) << name;
}

}  // namespace
