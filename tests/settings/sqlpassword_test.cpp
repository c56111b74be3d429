// The sealed form of the SQL passwords in vywin.ini and the machine key behind it.
#include "settings/sqlpassword.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/ini/ini.h"
#include "support/failingsync.h"
#include "support/tempdir.h"

namespace vy {
namespace {

class SqlPassword : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("CORVANE_MACHINE_DIR", (dir.path() + "/machine").c_str(), 1); }
  std::string stored(const std::string& key) const { return ini::read(ini, "SQL Setup", key).value_or("?"); }

  test_support::TempDir dir{"vy-sqlpassword"};
  std::string ini = dir.path() + "/vywin.ini";
};

TEST_F(SqlPassword, WrittenSealedReadBackAndTheKeyIsTheAccountsAlone) {
  const std::string secret = "s3cret Pa55=;\"x";
  ASSERT_TRUE(write_password(ini, "ImportPassword", secret));
  ASSERT_TRUE(write_password(ini, "CoilPassword", secret));
  const std::string a = stored("ImportPassword"), b = stored("CoilPassword");
  EXPECT_EQ(a.rfind("CVS1:", 0), 0u);
  EXPECT_NE(a, b) << "every seal has its own nonce";
  for (size_t i = 0; i + 4 <= secret.size(); ++i) EXPECT_EQ(a.find(secret.substr(i, 4)), std::string::npos);
  const OpenedPassword opened = open_password(a, "ImportPassword");
  EXPECT_EQ(opened.password, secret);
  EXPECT_EQ(opened.refusal, "");
  struct stat st {};
  ASSERT_EQ(::stat(password_key_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
}

TEST_F(SqlPassword, WhatIsNotASealOfThisMachineIsRefusedWithHowToStoreIt) {
  ASSERT_TRUE(write_password(ini, "WebPassword", "pw"));
  std::string sealed = stored("WebPassword");
  std::string changed = sealed;
  changed[12] = changed[12] == 'A' ? 'B' : 'A';
  struct Case {
    std::string value, says;
  };
  const std::vector<Case> cases = {
      {"pw", "is plain text and is not used"},
      {changed, "was not stored with this machine's key"},
      {"CVS1:!!", "is damaged"},
      {"CVS1:", "is damaged"},
  };
  for (const Case& c : cases) {
    const OpenedPassword o = open_password(c.value, "WebPassword");
    EXPECT_EQ(o.password, "") << c.value;
    EXPECT_NE(o.refusal.find(c.says), std::string::npos) << o.refusal;
    EXPECT_NE(o.refusal.find("\"sqlpassword WebPassword\""), std::string::npos) << o.refusal;
  }
  // Another machine's key cannot open it.
  std::filesystem::remove(password_key_path());
  EXPECT_NE(open_password(sealed, "WebPassword").refusal.find("is missing"), std::string::npos);
  ASSERT_TRUE(write_password(ini, "ExportPassword", "other"));
  EXPECT_NE(open_password(sealed, "WebPassword").refusal.find("not stored with this machine's key"), std::string::npos);
}

TEST_F(SqlPassword, NoPasswordStaysEmptyAndOnlyThePasswordKeysAreWritten) {
  ASSERT_TRUE(write_password(ini, "exportpassword", ""));
  EXPECT_EQ(stored("ExportPassword"), "");
  EXPECT_EQ(open_password("", "ExportPassword").refusal, "");
  std::string why;
  EXPECT_FALSE(write_password(ini, "ExportUserID", "x", &why));
  EXPECT_NE(why.find("ExportUserID"), std::string::npos);
  EXPECT_EQ(stored("ExportUserID"), "?");
}

// A key or a password that cannot reach the disk (its sync fails, as a network folder tells
// of a full disk) is not written, and why names the file and the cause.
TEST_F(SqlPassword, AWriteThatFailsNamesTheFileAndItsCause) {
  ASSERT_TRUE(write_password(ini, "ImportPassword", "old"));
  const std::string before = stored("ImportPassword");
  struct Case {
    const char* name;
    bool new_key;
    int error;
    std::string file;
  };
  const Case cases[] = {
      {"vywin.ini", false, ENOSPC, ini},
      {"the machine key", true, EIO, password_key_path()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.new_key) std::filesystem::remove(password_key_path());
    std::string why;
    {
      test_support::FailingSync failing(c.error);
      EXPECT_FALSE(write_password(ini, "ImportPassword", "new", &why));
    }
    EXPECT_EQ(why, "cannot write " + c.file + ": " + std::strerror(c.error));
    EXPECT_EQ(stored("ImportPassword"), before);
  }
}

}  // namespace
}  // namespace vy
