// The start-up table check under the program's error handler: a table another program holds
// is retried by the handler before the check calls it denied.
#include <gtest/gtest.h>

#include <filesystem>

#include "frame/errhand.h"
#include "frame/prompt.h"
#include "frame_fixture.h"
#include "platform/table/table.h"
#include "settings/datadict.h"
#include "settings/instver4.h"

namespace vy::frame {
namespace {

class ReleasingEnv : public HandlerEnv {
 public:
  std::function<void(int)> on_retry;
  int retries = 0;
  void retrying(const ErrorEvent&, int tries) override {
    ++retries;
    if (on_retry) on_retry(tries);
  }
};

struct Fixture {
  testing::TempFolder folder;
  Program p;
  ErrorLog log{folder.dir()};
  ReleasingEnv env;
  ScriptedPrompt prompt;
  PromptScope scope{prompt};
  FakeClock clock;
  ErrorHandler handler{p, log, env};
  HandlerGuard guard{handler, p};
  Fixture() {
    for (const char* f : {"std_win.dbf", "std_win.fpt"})
      std::filesystem::copy_file(VY_BINARY_DIR "/data/" + std::string(f), folder.dir() + f);
    settings::datadict({"MAKE", folder.dir() + "std_win.dbf", ""}, {.dataDir = folder.dir()});
    settings::writeStdOld(folder.dir());
    p.clock = &clock;
    p.datadir = folder.dir();
    p.stack.push("VYCOMM");
  }
  int check(std::string& file) {
    Routine r(p.stack, "INSTVER4");
    ErrorFlag noaccess(p, "mnoaccess", 0);
    settings::InstverEnv check_env;
    check_env.dataDir = folder.dir();
    check_env.guard = &guard;
    return settings::instver4(check_env, file);
  }
};

TEST(TableCheck, AHeldTableIsRetriedAndADenialSeenStillCounts) {
  Fixture f;
  std::unique_ptr<table::Table> other = table::Table::open(f.folder.dir() + "shipinfo.dbf", {.exclusive = true});
  f.env.on_retry = [&](int tries) {
    if (tries == 3) other.reset();  // the other program lets go
  };
  std::string file;
  EXPECT_EQ(f.check(file), -86);
  EXPECT_EQ(file, "SHIPINFO access denied may be in use");
  EXPECT_EQ(f.env.retries, 3);
  EXPECT_EQ(f.p.errcount, 0);  // a retry is neither counted nor logged
  EXPECT_FALSE(std::filesystem::exists(f.folder.dir() + "Error.txt"));
}

TEST(TableCheck, AFreeFolderPassesUnderTheHandler) {
  Fixture f;
  std::string file;
  EXPECT_EQ(f.check(file), 0) << file;
  EXPECT_EQ(f.env.retries, 0);
}

TEST(TableCheck, ATableHeldThroughEveryRetryIsDenied) {
  Fixture f;
  auto other = table::Table::open(f.folder.dir() + "shipinfo.dbf", {.exclusive = true});
  std::string file;
  EXPECT_EQ(f.check(file), -86);
  EXPECT_EQ(f.env.retries, 500);
  EXPECT_EQ(f.p.errcount, 0);
}

}  // namespace
}  // namespace vy::frame
