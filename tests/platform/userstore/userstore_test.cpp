#include "platform/userstore/userstore.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include "support/failingsync.h"
#include "support/smalldisk.h"
#include "support/tempdir.h"

namespace vy::userstore {
namespace {

namespace fs = std::filesystem;

// Both hives in a temporary folder: tests never touch the real home or /etc.
class Store : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", (dir_ + "/user").c_str(), 1);
    ::setenv("CORVANE_MACHINE_DIR", (dir_ + "/machine").c_str(), 1);
  }

  std::string get(Hive hive, const char* path, const char* name, int* rc = nullptr) {
    std::string data;
    int r = queryValue(hive, path, name, 256, data);
    if (rc) *rc = r;
    return data;
  }

  test_support::TempDir tmp_{"vy-store"};
  std::string dir_ = tmp_.path();
};

TEST_F(Store, HivesLiveInTheirOwnFolders) {
  EXPECT_EQ(hiveFile(Hive::User), dir_ + "/user/corvane/registry.ini");
  EXPECT_EQ(hiveFile(Hive::Machine), dir_ + "/machine/registry.ini");
  ASSERT_EQ(setValue(Hive::Machine, "Software\\ODBC", "x", "m"), kOk);
  int rc = 0;
  get(Hive::User, "Software\\ODBC", "x", &rc);
  EXPECT_EQ(rc, kNotFound);
}

TEST_F(Store, ValuesComeBackAsWritten) {
  const char* texts[] = {"plain", " ", "  padded  ", "a\\b\\c", "two\nlines\r\n", "\"quoted\"",
                         "x=y;z", ""};
  for (const char* t : texts) {
    ASSERT_EQ(setValue(Hive::User, "Software\\Qel\\VyLnk\\VyCommon", "v", t), kOk);
    EXPECT_EQ(get(Hive::User, "software\\qel\\vylnk\\VYCOMMON", "V"), t);
  }
}

TEST_F(Store, MissingKeyOrValueAndTooLongData) {
  int rc = 0;
  get(Hive::User, "No\\Such\\Key", "x", &rc);
  EXPECT_EQ(rc, kNotFound);
  ASSERT_EQ(setValue(Hive::User, "K", "long", std::string(300, 'x')), kOk);
  ASSERT_EQ(setValue(Hive::User, "K", "fits", std::string(255, 'x')), kOk);
  ASSERT_EQ(setValue(Hive::User, "K", "over", std::string(256, 'x')), kOk);
  get(Hive::User, "K", "nothere", &rc);
  EXPECT_EQ(rc, kNotFound);
  get(Hive::User, "K", "long", &rc);
  EXPECT_EQ(rc, kMoreData);
  EXPECT_EQ(get(Hive::User, "K", "fits", &rc).size(), 255u);
  EXPECT_EQ(rc, kOk);
  get(Hive::User, "K", "over", &rc);
  EXPECT_EQ(rc, kMoreData);
}

TEST_F(Store, CreatingAKeyCreatesTheKeysAboveIt) {
  EXPECT_EQ(openKey(Hive::User, "A\\B\\C", false), kNotFound);
  ASSERT_EQ(openKey(Hive::User, "A\\B\\C", true), kOk);
  EXPECT_EQ(openKey(Hive::User, "a\\b", false), kOk);
  EXPECT_EQ(openKey(Hive::User, "A\\B\\C\\", false), kOk);
  size_t keys = 9, values = 9;
  ASSERT_EQ(queryInfo(Hive::User, "A", keys, values), kOk);
  EXPECT_EQ(keys, 1u);
  EXPECT_EQ(values, 0u);
}

TEST_F(Store, EnumeratesSubKeysInNameOrderAndValuesInWrittenOrder) {
  for (const char* k : {"Ports\\COM3", "Ports\\com1", "Ports\\COM2\\Deep", "Ports\\COM1\\x"})
    ASSERT_EQ(openKey(Hive::Machine, k, true), kOk);
  ASSERT_EQ(setValue(Hive::Machine, "Ports", "zeta", "1"), kOk);
  ASSERT_EQ(setValue(Hive::Machine, "Ports", "alpha", "2"), kOk);

  size_t keys = 0, values = 0;
  ASSERT_EQ(queryInfo(Hive::Machine, "Ports", keys, values), kOk);
  EXPECT_EQ(keys, 3u);
  EXPECT_EQ(values, 2u);
  std::string name, data;
  std::vector<std::string> seen;
  for (size_t i = 0; enumKey(Hive::Machine, "Ports", i, 256, name) == kOk; ++i)
    seen.push_back(name);
  EXPECT_EQ(seen, (std::vector<std::string>{"com1", "COM2", "COM3"}));
  EXPECT_EQ(enumKey(Hive::Machine, "Ports", 3, 256, name), kNoMoreItems);

  ASSERT_EQ(enumValue(Hive::Machine, "Ports", 0, 256, 256, name, data), kOk);
  EXPECT_EQ(name + "=" + data, "zeta=1");
  ASSERT_EQ(enumValue(Hive::Machine, "Ports", 1, 256, 256, name, data), kOk);
  EXPECT_EQ(name + "=" + data, "alpha=2");
  EXPECT_EQ(enumValue(Hive::Machine, "Ports", 2, 256, 256, name, data), kNoMoreItems);
  EXPECT_EQ(enumValue(Hive::Machine, "Ports", 0, 256, 1, name, data), kMoreData);
  EXPECT_EQ(enumKey(Hive::Machine, "Missing", 0, 256, name), kNotFound);
}

TEST_F(Store, DefaultValueHasTheEmptyName) {
  ASSERT_EQ(setValue(Hive::User, "AppEvents\\X\\.Current", "", "ding.wav"), kOk);
  EXPECT_EQ(get(Hive::User, "AppEvents\\X\\.Current", ""), "ding.wav");
}

TEST_F(Store, RefusesNamesThatCannotBeStored) {
  EXPECT_EQ(setValue(Hive::User, "K", "a=b", "1"), kInvalidParameter);
  EXPECT_EQ(setValue(Hive::User, "", "a", "1"), kInvalidParameter);
}

// A value the hive's disk has no room for (a full disk, or a quota a network folder tells of
// at the sync) is a full disk, and the value written before stays.
TEST(FullStore, AValueWithNoRoomIsADiskFullAndTheOldOneStays) {
  test_support::SmallDisk disk(1024);
  ASSERT_TRUE(disk.ok()) << disk.error();
  ::setenv("XDG_CONFIG_HOME", (disk.path() + "/user").c_str(), 1);
  const auto value = [] {
    std::string data;
    return queryValue(Hive::User, "K", "v", 256, data) == kOk ? data : "<none>";
  };
  ASSERT_EQ(setValue(Hive::User, "K", "v", "old"), kOk);
  struct Case {
    const char* name;
    std::function<void()> fault, mend;
  };
  std::unique_ptr<test_support::FailingSync> quota;
  const Case cases[] = {
      {"a full disk", [&] { ASSERT_TRUE(disk.fill()); }, [&] { disk.make_room(); }},
      {"a quota at the sync", [&] { quota = std::make_unique<test_support::FailingSync>(EDQUOT); }, [&] { quota.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.fault();
    EXPECT_EQ(setValue(Hive::User, "K", "v", std::string(5000, 'n')), kDiskFull);
    c.mend();
    EXPECT_EQ(value(), "old");
  }
  EXPECT_EQ(setValue(Hive::User, "K", "v", "new"), kOk);
  EXPECT_EQ(value(), "new");
}

}  // namespace
}  // namespace vy::userstore
