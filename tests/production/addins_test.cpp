#include "production/addins.h"

#include <sys/stat.h>

#include <chrono>

#include "production/production_fixture.h"

namespace vy::production::testing {
namespace {

class Addins : public ProductionTest {
 protected:
  void SetUp() override { make_engine(); }
  // An add-in program in the data folder that writes its arguments, one a line, beside it.
  void program(const std::string& name, const std::string& body = "") {
    const std::string path = data_ + "/" + name;
    std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args.txt\"\n"
                        << body;
    ::chmod(path.c_str(), 0755);
  }
};

TEST_F(Addins, OnlyAPlainProgramNameOfTheDataOrProgramFolderIsFound) {
  program("coillbl");
  std::ofstream(prog_ + "/startrep") << "#!/bin/sh\n";
  ::chmod((prog_ + "/startrep").c_str(), 0755);
  std::ofstream(data_ + "/plain.txt") << "not a program";
  struct Case {
    std::string setting, found;
  };
  const std::vector<Case> cases = {
      {"CoilLbl.exe", ""},  // names are case-sensitive on this system
      {"coillbl.exe", data_ + "/coillbl"},
      {"C:\\PLANT\\coillbl.exe", data_ + "/coillbl"},
      {"startrep", prog_ + "/startrep"},
      {"plain.txt", ""},
      {"../coillbl", data_ + "/coillbl"},
      {"coil lbl; rm -rf x", ""},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(addin_path(data_ + "/", prog_ + "/", c.setting), c.found) << c.setting;
}

TEST_F(Addins, ArgumentsGoAsValuesAndControlCharactersAreRefused) {
  program("coillbl", "exit 3\n");
  EXPECT_EQ(run_print_addin(*engine, "coillbl.exe", {"C 100 $(reboot)", "205"}), std::optional<bool>(false));
  EXPECT_EQ(read(data_ + "/args.txt"), "C 100 $(reboot)\n205\n");
  std::filesystem::remove(data_ + "/args.txt");
  EXPECT_EQ(run_print_addin(*engine, "coillbl.exe", {"C100\n", "205"}), std::nullopt);
  EXPECT_EQ(run_print_addin(*engine, "coillbl.exe", {std::string(255, 'C')}), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(data_ + "/args.txt"));
  EXPECT_EQ(run_print_addin(*engine, "nosuch.exe", {}), std::nullopt);
}

TEST_F(Addins, AnAddInPastItsTimeOutIsStopped) {
  program("slow", "exec sleep 30\n");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run_print_addin(*engine, "slow", {"1"}, std::chrono::milliseconds(300)), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  program("quick", "exit 0\n");
  EXPECT_EQ(run_print_addin(*engine, "quick", {"1"}), std::optional<bool>(true));
}

}  // namespace
}  // namespace vy::production::testing
