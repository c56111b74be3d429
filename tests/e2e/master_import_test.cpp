// The master-data imports end to end: the demo's sample files for customers, materials,
// product codes, bundles and coils, dropped one after another into the data folder of a running
// VyComm, are each applied by its next import steps; the coils leave their movements in the
// day's general history.
#include <gtest/gtest.h>

#include <filesystem>

#include "demo_folder.h"
#include "plant_checks.h"

namespace {

namespace fs = std::filesystem;
using vy::e2e::DemoFolder;
using vy::e2e::eventually;

// A copy of a sample, written under another name and renamed into place as producers do.
void drop_sample(const DemoFolder& demo, const std::string& name) {
  fs::copy_file(demo.dir() + "/samples/" + name, demo.dir() + "/drop.tmp", fs::copy_options::overwrite_existing);
  fs::rename(demo.dir() + "/drop.tmp", demo.dir() + "/" + name);
}

// The trimmed values of one field of the visible rows whose `key` field is `value`.
std::vector<std::string> values(const std::string& path, const char* key, const std::string& value, const char* field) {
  std::vector<std::string> out;
  if (!fs::exists(path)) return out;
  vy::table::Session s;
  vy::table::WorkArea& t = s.use(path, {.readOnly = true});
  for (t.goTop(); !t.eof(); t.skip())
    if (vy::text::trim(t.field(key).asText()) == value) out.push_back(vy::text::trim(t.field(field).asText()));
  return out;
}

std::vector<double> numbers(const std::string& path, const char* key, const std::string& value, const char* field) {
  std::vector<double> out;
  if (!fs::exists(path)) return out;
  vy::table::Session s;
  vy::table::WorkArea& t = s.use(path, {.readOnly = true});
  for (t.goTop(); !t.eof(); t.skip())
    if (vy::text::trim(t.field(key).asText()) == value) out.push_back(t.field(field).asNumber());
  return out;
}

std::string general_history(const DemoFolder& demo) {
  for (const auto& f : fs::directory_iterator(demo.dir() + "/HISTORY"))
    if (const std::string n = f.path().filename().string(); n.starts_with("GEN") && n.ends_with(".DBF")) return f.path().string();
  return {};
}

TEST(MasterImports, EachSampleFileDroppedIntoTheRunningFolderIsApplied) {
  DemoFolder demo("127.45.0.1", "Poll_Interval=1000\r\n[Activity Times]\r\nImport=1\r\n");
  ASSERT_TRUE(demo.made());
  ASSERT_TRUE(demo.start_simulator());
  demo.start_vycomm();
  const std::string d = demo.dir() + "/";
  const auto gone = [&](const char* name) { return !fs::exists(d + name); };
  const auto messages = [&] { return vy::e2e::slurp(d + "messages.out"); };

  drop_sample(demo, "CustIn.del");
  ASSERT_TRUE(eventually([&] { return gone("CustIn.del") && values(d + "custinfo.dbf", "custcode", "BLUESKY", "city").size() == 1; }))
      << messages();
  EXPECT_EQ(values(d + "custinfo.dbf", "custcode", "ACME", "name"), std::vector<std::string>{"Acme Roofing"});

  drop_sample(demo, "MaterialIn.del");
  ASSERT_TRUE(eventually([&] { return gone("MaterialIn.del") && numbers(d + "material.dbf", "material", "RED26", "lb_ft").size() == 1; }))
      << messages();
  EXPECT_EQ(numbers(d + "material.dbf", "material", "GALV29", "thickness"), std::vector<double>{0.0172});  // by its gauge

  drop_sample(demo, "PcodeIn.del");
  ASSERT_TRUE(eventually([&] { return gone("PcodeIn.del") && numbers(d + "machine.dbf", "pcode", "RIB36", "machine").size() == 2; }))
      << messages();

  drop_sample(demo, "BundleIn.del");
  ASSERT_TRUE(eventually([&] { return gone("BundleIn.del") && values(d + "schedule.dbf", "order", "SHIP-9", "status").size() == 1; }))
      << messages();
  EXPECT_EQ(values(d + "schedule.dbf", "order", "JOB-100", "status"), std::vector<std::string>{"UNSCHED"});
  EXPECT_EQ(values(d + "schedule.dbf", "order", "JOB-100", "trucknbr"), std::vector<std::string>{"TRUCK-7"});
  EXPECT_EQ(values(d + "schedule.dbf", "order", "SHIP-9", "pcodegrp"), std::vector<std::string>{"PANELS"});
  const double ordid = numbers(d + "schedule.dbf", "order", "JOB-100", "ordid").at(0);
  vy::table::Session s;
  int bundles = 0;
  {
    vy::table::WorkArea& b = s.use(d + "bundles.dbf", {.readOnly = true});
    for (b.goTop(); !b.eof(); b.skip()) bundles += b.field("ordid").asNumber() == ordid;
    s.close(b.alias());
  }
  EXPECT_EQ(bundles, 2);

  drop_sample(demo, "CoilIn.del");
  ASSERT_TRUE(eventually([&] { return gone("CoilIn.del") && numbers(d + "coils.dbf", "invcoil", "C-5002", "weight").size() == 1; }))
      << messages();
  EXPECT_EQ(numbers(d + "coils.dbf", "invcoil", "C-5001", "weight"), std::vector<double>{3625});  // 2500 ft x 1.45 lb/ft
  EXPECT_EQ(numbers(d + "coils.dbf", "invcoil", "C-5002", "weight"), std::vector<double>{3360});
  ASSERT_TRUE(eventually([&] { return !general_history(demo).empty(); }));
  EXPECT_EQ(numbers(general_history(demo), "invcoil", "C-5001", "startlngth"), std::vector<double>{30000});  // inches
  // Every line of the samples is read as it is meant, the length factor's row too.
  for (const char* refused : {"CustErr.Del", "MatlErr.Del", "PcodeErr.Del", "BndErr.Del", "CoilErr.Del"})
    EXPECT_FALSE(fs::exists(d + refused)) << vy::e2e::slurp(d + refused);
  demo.stop_simulator();
}

}  // namespace
