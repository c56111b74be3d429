// The XML import end to end: the demo's XML sample, with all six sections, dropped into the
// data folder of a running VyComm; its master data is applied, and its order goes down into
// the simulated controller with the pattern of its punched part.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "demo_folder.h"
#include "plant_checks.h"
#include "vycomm_fixture.h"

namespace {

namespace fs = std::filesystem;
using vy::e2e::DemoFolder;
using vy::e2e::eventually;
using vy::e2e::item_pattern;
using vy::e2e::lines_starting;
using vy::e2e::tools_of;

int rows_with(const std::string& path, const char* field, const std::string& value) {
  if (!fs::exists(path)) return 0;
  vy::table::Session s;
  vy::table::WorkArea& t = s.use(path, {.readOnly = true});
  int n = 0;
  for (t.goTop(); !t.eof(); t.skip()) n += vy::text::trim(t.field(field).asText()) == value;
  return n;
}

TEST(XmlImport, AFileOfAllSixSectionsIsAppliedAndItsOrderGoesDownWithItsPattern) {
  // The demo's 127.0.0.2 .. 4 become 127.46.0.12 .. 14.
  DemoFolder demo("127.46.0.1", "Poll_Interval=1000\r\n[Activity Times]\r\nImport=1\r\nSchedule=1\r\n");
  ASSERT_TRUE(demo.made());
  ASSERT_TRUE(demo.start_simulator());
  demo.start_vycomm();
  const std::string d = demo.dir() + "/";
  ASSERT_TRUE(eventually([&] { return tools_of(demo.dir(), 1) >= 6; })) << vy::e2e::slurp(d + "messages.out");

  fs::copy_file(d + "samples/XMLImport.XML", d + "drop.tmp");
  fs::rename(d + "drop.tmp", d + "XMLImport.XML");
  ASSERT_TRUE(eventually([&] { return !fs::exists(d + "XMLImport.XML") && rows_with(d + "coils.dbf", "invcoil", "C-4601") == 1; }))
      << vy::e2e::slurp(d + "messages.out");
  EXPECT_EQ(rows_with(d + "custinfo.dbf", "custcode", "NORTHWIND"), 1);
  EXPECT_EQ(rows_with(d + "material.dbf", "material", "BLUE26"), 1);
  EXPECT_EQ(rows_with(d + "machine.dbf", "pcode", "TRIM8"), 1);
  EXPECT_EQ(rows_with(d + "parts.dbf", "part_num", "CLIP-4"), 1);
  EXPECT_EQ(rows_with(d + "punches.dbf", "part_num", "XML-46-P"), 2);
  EXPECT_EQ(rows_with(d + "schedule.dbf", "workorder", "WO-46"), 1);  // the order-level row, by the bundle processor

  const bool down = eventually(
      [&] {
        for (const auto& o : demo.orders())
          if (o.order == "XML-46") return o.status == "MACHINE" && o.incontrlr && o.itemsSent == 1;
        return false;
      },
      90);
  const double pattern = item_pattern(demo.dir(), "XML-46-1");
  const std::string simulator = demo.stop_simulator();
  ASSERT_TRUE(down) << vy::e2e::slurp(d + "messages.out") << simulator;
  EXPECT_GT(pattern, 0);
  EXPECT_NE(simulator.find("order 127.46.0.12:4000 XML-46\n"), std::string::npos) << simulator;
  const std::string number = std::to_string(static_cast<int>(pattern));
  EXPECT_NE(simulator.find("pattern 127.46.0.12:4000 " + number + "\n"), std::string::npos) << simulator;
  const std::vector<std::string> ops = lines_starting(simulator, "operation " + number + " ");
  ASSERT_EQ(ops.size(), 2u) << simulator;
  EXPECT_TRUE(ops[0].starts_with("2 0 10.000 ")) << ops[0];  // tool 2 from the tool set, from the leading end
  EXPECT_TRUE(ops[1].starts_with("2 0 60.000 ")) << ops[1];
}

// A plant's converter named for the imports: an XML file dropped into a running VyComm's data
// folder is handed to it in place of the reader, and the order, items and bundle it writes are
// applied once.
TEST(XmlImport, UnderAConverterTheFileIsHandedToItAndWhatItWritesIsAppliedOnce) {
  vy::e2e::ProgramFolder prog;  // the converter goes in a program folder of the test's own
  for (const char* library : {"libcorvanelink.so", "libpinglet.so"})
    fs::copy_file(fs::path(vy::e2e::kProgram).parent_path() / library, prog.dir() + "/" + library);
  vy::e2e::DataFolder d;
  const std::string dir = d.dir() + "/";
  fs::create_directories(prog.dir() + "/importers");
  const std::string converter = prog.dir() + "/importers/plantxml";
  std::ofstream(converter, std::ios::binary)
      << "#!/bin/sh\n"
         "echo \"$1\" >> " << dir << "handed.txt\n"
         "printf '%s\\r\\n' '\"CV1\",\"M1\",\"P1\",1,2,120,\"\",\"\",\"\",\"\",\"\",\"1\",\"A\",,0' "
         "'\"CV1\",\"M1\",\"P1\",1,1,60,\"\",\"\",\"\",\"\",\"\",\"2\",\"A\",,0' > \"$2\"\n"
         "printf '%s\\r\\n' '\"CV1\",\"\",\"M1\",\"P1\",1,\"CONVERTED\"' > \"$2.bundlein\"\n";
  fs::permissions(converter, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  d.ini("[User]\r\nMaster=" + vy::frame::machine_identity() +
        "\r\n[Vy_Comm]\r\nPoll_Interval=1000\r\n[Activity Times]\r\nImport=1\r\n");
  std::ofstream(dir + "OrdMacro.ini", std::ios::binary) << "[OrderinMacro]\r\nCustomImportProg=plantxml\r\n";
  const pid_t pid = d.start("", prog.program());
  ASSERT_TRUE(d.wait_started()) << d.messages();
  std::ofstream(dir + "drop.tmp", std::ios::binary) << "<?xml version=\"1.0\"?>\r\n<PLANT_ORDERS/>\r\n";
  fs::rename(dir + "drop.tmp", dir + "XMLImport.XML");
  const bool applied = eventually([&] {
    return !fs::exists(dir + "XMLImport.XML") && !fs::exists(dir + "XmlTaken.lst") && rows_with(dir + "items.dbf", "item_id", "2") == 1;
  }, 120);
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  ASSERT_TRUE(applied) << d.messages();
  EXPECT_EQ(rows_with(dir + "schedule.dbf", "order", "CV1"), 1);
  EXPECT_EQ(rows_with(dir + "items.dbf", "item_id", "1"), 1);
  EXPECT_EQ(rows_with(dir + "bundles.dbf", "prin_msg", "CONVERTED"), 1);
  const std::string handed = d.read("handed.txt");
  EXPECT_EQ(std::count(handed.begin(), handed.end(), '\n'), 1) << handed;
  EXPECT_TRUE(handed.starts_with(dir + "X")) << "handed under its taken name: " << handed;
}

}  // namespace
