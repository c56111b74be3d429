// The setup upload and download against a simulated controller: instances stored and rotated,
// read-only names, the download of the newest instance and of a library with the controller's
// result codes.
#include <gtest/gtest.h>

#include "frame/texts.h"
#include "machinedata/machine_fixture.h"
#include "machinedata/jobs.h"
#include "machinedata/setups.h"

namespace vy::machinedata::testing {
namespace {

using link::testing::last_message;

// Exercises the setup upload and download against a simulated controller, comparing the commands
// it received with the rows stored per instance and library. Tests open a line first, then fill
// the controller with add_setup and the table with setup_row. Both directions lock with "ML+" and
// normally release with "ML-", so the first scripted result character answers the lock. A success
// starts with "T"; a failure returns the message text itself.
class Setups : public MachineTest {
 protected:
  // Four read-only names come first and two ordinary ones after them, an order the upload test
  // relies on. "Model" in mixed case still counts as the read-only name, while "MODEL NAME" must
  // match as a whole and so does not.
  void identity() {
    memory->add_setup({"Model", "VY270Z"});
    memory->add_setup({"VERSION", "8.01"});
    memory->add_setup({"SWITCH", "3"});
    memory->add_setup({"PRESSES", "4"});
    memory->add_setup({"MODEL NAME", "ignored"});  // only begins with a read-only name
    memory->add_setup({"LINE SPEED", "120", 0, 500});
  }
  // Keeps just the value frames, in the order sent, leaving out the lock and unlock.
  std::vector<std::string> sets() {
    std::vector<std::string> out;
    for (const std::string& c : memory->commands())
      if (c.starts_with("MC")) out.push_back(c);
    return out;
  }
};

TEST_F(Setups, AnUploadBecomesTheNewestInstanceAndUpdatesTheControllersIdentity) {
  line("127.39.1.1");
  identity();
  EXPECT_EQ(get_setups(*engine, 1), "T1");
  const auto rows = instance_rows(1);
  ASSERT_EQ(rows.size(), 6u);
  const bool readonly[] = {true, true, true, true, false, false};
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].readonly, readonly[i]) << rows[i].name;
    EXPECT_EQ(rows[i].sequence, static_cast<int>(i + 1));
    EXPECT_FALSE(rows[i].old);
    // Stamped with the identity just read, once for the whole instance.
    EXPECT_EQ(rows[i].model, "VY270Z");
    EXPECT_EQ(rows[i].version, "8.01");
    EXPECT_DOUBLE_EQ(rows[i].uart_ver, 3.29);
    EXPECT_DOUBLE_EQ(rows[i].sw, 3);
    EXPECT_EQ(rows[i].time, "08:00:00");
  }
  EXPECT_EQ(poll_text("model"), "VY270Z");
  EXPECT_EQ(poll_text("version"), "8.01");
  EXPECT_DOUBLE_EQ(poll_number("switch"), 3);
  EXPECT_DOUBLE_EQ(poll_number("presses"), 4);
  // The new value must reach the row the engine holds in memory as well as the stored poll table.
  EXPECT_DOUBLE_EQ(unit(1).Presses, 4);
  EXPECT_EQ(memory->commands().front(), "ML+");
  EXPECT_EQ(memory->commands().back(), "ML-");
  EXPECT_EQ(engine->activity(), "");
}

TEST_F(Setups, ASecondUploadFlagsTheValuesThatDidNotChange) {
  line("127.39.1.2");
  identity();
  ASSERT_EQ(get_setups(*engine, 1), "T1");
  // A seventh value the first instance does not have. With nothing to compare it to, it is not
  // flagged as old.
  memory->add_setup({"GAP", "7"});
  ASSERT_EQ(get_setups(*engine, 1), "T2");
  const auto rows = instance_rows(2);
  ASSERT_EQ(rows.size(), 7u);
  for (size_t i = 0; i < 6; ++i) EXPECT_TRUE(rows[i].old) << rows[i].name;
  EXPECT_FALSE(rows[6].old);
  EXPECT_EQ(instance_rows(1).size(), 6u);
}

TEST_F(Setups, AFullInstanceRangeDropsTheOldestAndRenumbers) {
  line("127.39.1.3");
  // Fills the range of 14 instances, each with its own number as the value, so a row can still be
  // recognised after renumbering.
  for (int i = 1; i <= 14; ++i) setup_row(i, "SPEED", std::to_string(i));
  setup_row(1, "SPEED", "lib", "OLDLIB");  // falls out of the range: kept with instance 0
  setup_row(5, "SPEED", "lib", "NEWLIB");
  memory->add_setup({"SPEED", "14"});
  EXPECT_EQ(get_setups(*engine, 1), "T14");
  std::vector<std::string> uploaded;
  for (const SetupRow& r : setup_rows()) {
    if (!r.library.empty()) continue;
    uploaded.push_back(std::to_string(r.instance) + ":" + r.value);
  }
  std::vector<std::string> expected;
  // The former instance 1 is gone, 2 has become 1, and so on up to 14, which is now 13. The upload
  // takes the free number 14, again with the value 14.
  for (int i = 2; i <= 14; ++i) expected.push_back(std::to_string(i - 1) + ":" + std::to_string(i));
  expected.push_back("14:14");
  EXPECT_EQ(uploaded, expected);
  for (const SetupRow& r : setup_rows())
    if (!r.library.empty()) {
      // Library rows move with the instances, 5 to 4, but are not dropped with the oldest one: the
      // row of instance 1 ends at 0.
      EXPECT_EQ(r.instance, r.library == "OLDLIB" ? 0 : 4) << r.library;
    }
  EXPECT_TRUE(instance_rows(14).front().old);  // as the former 14, now 13
}

TEST_F(Setups, AControllerWithoutSetupsStoresNothing) {
  line("127.39.1.4");
  setup_row(3, "SPEED", "9");
  // The result is a success although no instance was written, and the existing instance 3 is
  // neither renumbered nor removed.
  EXPECT_EQ(get_setups(*engine, 1), "T1");
  EXPECT_EQ(memory->commands(), (std::vector<std::string>{"ML+", "ML-"}));
  ASSERT_EQ(setup_rows().size(), 1u);
  EXPECT_EQ(setup_rows()[0].instance, 3);
}

TEST_F(Setups, APartialUploadIsNeverStoredAsTheNewestInstance) {
  line("127.39.1.5");
  setup_row(1, "SPEED", "100");
  for (const char* name : {"A", "B", "C"}) memory->add_setup({name, "1"});
  memory->results("0000001");  // the lock, then the third read answers "unlocked"
  EXPECT_EQ(get_setups(*engine, 1), frame::translatemessage(10176));
  EXPECT_EQ(count_exact("ML-"), 0u);  // the operator holds it: no unlock
  ASSERT_EQ(setup_rows().size(), 1u);
  // Values had been read before the refusal, but none of them reaches the table.
  EXPECT_EQ(setup_rows()[0].value, "100");
}

TEST_F(Setups, AControllerKilledInTheMiddleOfAnUploadLeavesTheStoredRows) {
  line("127.39.1.6");
  setup_row(1, "SPEED", "100");
  setup_row(1, "GAP", "3");
  for (int i = 0; i < 10; ++i) memory->add_setup({"P" + std::to_string(i), std::to_string(i)});
  // Silence part way through the ten values. Unlike the refusal above, this ends with the machine
  // off line.
  memory->die_after(8);
  EXPECT_EQ(get_setups(*engine, 1), frame::translatemessage(10176));
  EXPECT_TRUE(offline());
  const auto rows = setup_rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].value, "100");
  EXPECT_EQ(rows[1].value, "3");
}

TEST_F(Setups, TheNewestInstanceSendsItsValuesButNeverALibrarysRows) {
  line("127.39.1.7");
  setup_row(1, "SPEED", "50");
  setup_row(2, "MODEL", "VY270X", "", true);
  setup_row(2, "SPEED", "120");
  setup_row(2, "GAP", "3");
  setup_row(3, "SPEED", "999", "LIBA");  // a library row with a higher number
  for (const char* name : {"MODEL", "SPEED", "GAP"}) memory->add_setup({name, "0"});
  unit(1).SetSend = true;
  // Sends instance 2: the library row numbered 3 does not count as newest, and the read-only MODEL
  // is left out of the frames.
  EXPECT_EQ(update_setups(*engine, 1, kNewestInstance, true), "T");
  EXPECT_EQ(sets(), (std::vector<std::string>{"MCSPEED$120$", "MCGAP$3$"}));
  EXPECT_FALSE(unit(1).SetSend);
  EXPECT_EQ(memory->commands().back(), "ML-");
  EXPECT_EQ(setup_rows().size(), 5u);  // nothing stored for the newest instance
}

TEST_F(Setups, NothingToRestoreIsAWarning) {
  line("127.39.1.8");
  unit(1).SetSend = true;
  // An empty copy counts as done: the flag is dropped and the warning is the only trace.
  EXPECT_EQ(update_setups(*engine, 1, kNewestInstance, true), "T");
  EXPECT_EQ(memory->commands(), (std::vector<std::string>{"ML+", "ML-"}));
  EXPECT_FALSE(unit(1).SetSend);
  EXPECT_EQ(last_message(*engine), frame::translatemessage(10391, {"1"}));
}

// The controller's answer to the first value, what the download gives and leaves.
struct ResultCase {
  char code;
  // A message is given by its number in text form, and the test tells the two apart by length: one
  // character is "T", more is a number to translate.
  std::string result;  // "T", or the message
  // `cleared` is whether SetSend was dropped, `unlocked` whether "ML-" was sent. They differ for
  // the codes that stop the download while the lock is still held.
  bool cleared, unlocked;
  int warning;  // message listed last, 0 for none
};

class SetupResults : public Setups, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(SetupResults, FollowTheResultTable) {
  const ResultCase& c = GetParam();
  // Gives each code an address of its own: '0' ends in 20 and '9' in 29.
  line("127.39.1." + std::to_string(20 + (c.code - '0')));
  setup_row(1, "SPEED", "120");
  setup_row(1, "GAP", "3");
  memory->add_setup({"SPEED", "0"});
  memory->add_setup({"GAP", "0"});
  unit(1).SetSend = true;
  // The script covers SPEED only, so GAP gets the controller's normal answer if the download gets
  // that far.
  memory->results(std::string("0") + c.code);  // the lock, then the first value
  const std::string r = update_setups(*engine, 1, kNewestInstance, false);
  EXPECT_EQ(r, c.result.size() == 1 ? c.result : frame::translatemessage(std::stoi(c.result), {"SPEED"}));
  EXPECT_EQ(!unit(1).SetSend, c.cleared);
  EXPECT_EQ(count_exact("ML-"), c.unlocked ? 1u : 0u);
  // These four codes concern one value, so GAP is still sent after SPEED. With the others the
  // download ends at the first frame.
  const bool goes_on = c.code == '0' || c.code == '2' || c.code == '3' || c.code == '4';
  EXPECT_EQ(sets().size(), goes_on ? 2u : 1u);
  const std::string warning = c.warning == 10390 ? frame::translatemessage(10390, {"1", "1"})
                              : c.warning == 10210 ? frame::translatemessage(10210)
                                                   : "";
  if (!warning.empty()) {
    EXPECT_EQ(last_message(*engine), warning);
  }
}

// Code '1' is the one case without an unlock: as in the partial upload, the operator holds the
// area by then, so there is no lock left to release.
INSTANTIATE_TEST_SUITE_P(Codes, SetupResults,
                         ::testing::Values(ResultCase{'0', "T", true, true, 0},
                                           ResultCase{'1', "10178", false, false, 0},
                                           ResultCase{'2', "T", true, true, 10390},
                                           ResultCase{'3', "T", true, true, 10390},
                                           ResultCase{'4', "T", true, true, 10210},
                                           ResultCase{'5', "10208", false, true, 0},
                                           ResultCase{'6', "10209", false, true, 0},
                                           ResultCase{'9', "10184", false, true, 0}));

TEST(SetupCompatibility, ModelsAndMajorVersions) {
  // Models must agree in their first five characters, and then the major versions, the text before
  // ".", must agree unless the model starts with "Vy1". So "3.1" and "3.20" match on 3, while "7"
  // has an empty major that differs from 7.
  struct Case {
    const char *row_model, *row_version, *model, *version;
    bool compatible;
  } cases[] = {
      {"Vy100", "2.10", "Vy100", "3.05", true},   // majors differ, but a Vy1 model
      {"VY230", "2.10", "VY230", "3.05", false},  // the same difference elsewhere
      {"VY230", "3.1", "VY230", "3.20", true},    // the same major
      {"VY230X", "3.1", "VY230Y", "3.20", true},  // the first five characters
      {"VY270", "7.1", "VY230", "7.1", false},
      {"VY230", "7", "VY230", "7.1", false},  // no "." is an empty major
  };
  for (const Case& c : cases)
    EXPECT_EQ(setups_compatible(c.row_model, c.row_version, c.model, c.version), c.compatible)
        << c.row_model << " " << c.row_version << " / " << c.model << " " << c.version;
}

TEST_F(Setups, AMismatchSendsNothingAndIsLoggedEvenWithoutWarnings) {
  line("127.39.1.9", 3.29, "VY230", "3.05");
  // Version 2.10 against the controller's 3.05, for a model outside the Vy1 group.
  setup_row(1, "SPEED", "120", "", false, false, "VY230", "2.10");
  memory->add_setup({"SPEED", "0"});
  unit(1).SetSend = true;
  EXPECT_EQ(update_setups(*engine, 1, kNewestInstance, true), frame::translatemessage(10231, {"1"}));
  EXPECT_TRUE(sets().empty());
  // The flag goes although the download failed, unlike after a refused lock, where it stays set.
  EXPECT_FALSE(unit(1).SetSend);
  EXPECT_EQ(last_message(*engine), frame::translatemessage(10231, {"1"}));
  EXPECT_EQ(memory->commands().back(), "ML-");
}

TEST_F(Setups, AVy1ModelTakesAnotherMajorVersion) {
  line("127.39.1.10", 3.29, "Vy100", "3.05");
  // The same two versions as in the mismatch test; only the model differs.
  setup_row(1, "SPEED", "120", "", false, false, "Vy100", "2.10");
  memory->add_setup({"SPEED", "0"});
  EXPECT_EQ(update_setups(*engine, 1, kNewestInstance, true), "T");
  EXPECT_EQ(sets(), (std::vector<std::string>{"MCSPEED$120$"}));
}

TEST_F(Setups, ALibraryDownloadStoresWhatTheControllerTook) {
  line("127.39.1.11");
  setup_row(1, "MODEL", "VY270X", "", true);
  setup_row(1, "SPEED", "120");
  setup_row(1, "GAP", "3");
  // The last argument marks the value as part of a normal download, which is why SPEED is sent and
  // GAP, without it, is not.
  setup_row(0, "SPEED", "150", "LIBA", false, true);
  setup_row(0, "GAP", "7", "LIBA", false, false);  // not part of a normal download
  setup_row(0, "SWITCH", "5", "LIBA", true);
  for (const char* name : {"MODEL", "SPEED", "GAP"}) memory->add_setup({name, "0"});
  // The new instance 2 is a copy of instance 1 with the accepted library values put in. MODEL and
  // GAP therefore come from instance 1, and SWITCH, which is read-only, is neither sent nor
  // stored.
  EXPECT_EQ(update_setups(*engine, 1, "LIBA", true), "T2");
  EXPECT_EQ(sets(), (std::vector<std::string>{"MCSPEED$150$"}));
  std::vector<std::string> stored;
  for (const SetupRow& r : instance_rows(2)) stored.push_back(r.name + "=" + r.value);
  EXPECT_EQ(stored, (std::vector<std::string>{"MODEL=VY270X", "SPEED=150", "GAP=3"}));
  // All flags: every value that is not read-only.
  EXPECT_EQ(update_setups(*engine, 1, "LIBA", true, true), "T3");
  stored.clear();
  for (const SetupRow& r : instance_rows(3)) stored.push_back(r.name + "=" + r.value);
  EXPECT_EQ(stored, (std::vector<std::string>{"MODEL=VY270X", "SPEED=150", "GAP=7"}));
}

TEST_F(Setups, ALibraryWithNothingToSendStoresNoInstance) {
  line("127.63.2.1");
  for (int instance = 1; instance <= 2; ++instance) setup_row(instance, "SPEED", std::to_string(100 + instance));
  // Read-only rows are never sent, so a library made up of them leaves as little to do as one with
  // no rows.
  setup_row(0, "MODEL", "VY270X", "IDENT", true);
  setup_row(0, "SWITCH", "5", "IDENT", true);
  memory->add_setup({"SPEED", "102"});
  // Both passes work on the same tables, so the second also shows that the first left them alone.
  for (const char* library : {"NONE", "IDENT"}) {  // no rows; read-only rows only
    SCOPED_TRACE(library);
    EXPECT_EQ(update_setups(*engine, 1, library, true), "T1");
    EXPECT_TRUE(sets().empty());
    EXPECT_TRUE(instance_rows(3).empty());
    ASSERT_EQ(instance_rows(1).size(), 1u);
    EXPECT_EQ(instance_rows(1).at(0).value, "101") << "the oldest instance kept as it was";
    EXPECT_EQ(instance_rows(2).at(0).value, "102");
  }
}

TEST_F(Setups, ALibraryValueOutsideTheLimitsIsNotMirrored) {
  line("127.39.1.12");
  setup_row(1, "SPEED", "120");
  // Above the controller's limit of 500, so the value is sent but not taken.
  setup_row(0, "SPEED", "900", "LIBA", false, true);
  memory->add_setup({"SPEED", "120", 0, 500});
  // An instance is still stored, because there was a value to send. It keeps the 120 of instance
  // 1, so the table shows what the controller really holds.
  EXPECT_EQ(update_setups(*engine, 1, "LIBA", true), "T2");
  EXPECT_EQ(instance_rows(2).at(0).value, "120");
  EXPECT_EQ(last_message(*engine), frame::translatemessage(10390, {"1", "1"}));
}

}  // namespace
}  // namespace vy::machinedata::testing

namespace vy::machinedata::testing {
namespace {

// The status poll runs the downloads by name and drops a pending flag only when its job says
// the work was done.
TEST_F(Setups, TheRegisteredDownloadsClearTheirFlagOnlyWhenDone) {
  line("127.39.1.13");
  register_machinedata_jobs(jobs);
  setup_row(1, "SPEED", "120");
  memory->add_setup({"SPEED", "0"});
  tool_row({1, 1, 1, 0, 5, 0, 0, "A"});
  unit(1).SetSend = unit(1).ToolSend = true;
  memory->results("1");  // the setups lock refused
  // Jobs take their arguments as text and report only whether the work was done; a refused lock
  // gives false and leaves the flag for another run.
  EXPECT_FALSE(jobs.run(*engine, "update_setups", {"1", kNewestInstance, "T"}));
  EXPECT_TRUE(unit(1).SetSend);
  // The single scripted character has been used up, so the same call now gets its lock and
  // completes.
  EXPECT_TRUE(jobs.run(*engine, "update_setups", {"1", kNewestInstance, "T"}));
  EXPECT_FALSE(unit(1).SetSend);
  memory->results("1");  // the tools lock refused
  EXPECT_FALSE(jobs.run(*engine, "update_tools", {"1", " "}));
  EXPECT_TRUE(unit(1).ToolSend);
  EXPECT_TRUE(jobs.run(*engine, "update_tools", {"1", " "}));
  EXPECT_FALSE(unit(1).ToolSend);
  EXPECT_TRUE(jobs.run(*engine, "get_setups", {"1"}));
  EXPECT_TRUE(jobs.run(*engine, "get_tools", {"1"}));
  // The one tool sent by the second update_tools run; the upload after it leaves the controller's
  // memory as it was.
  EXPECT_EQ(memory->tools().size(), 1u);
}

}  // namespace
}  // namespace vy::machinedata::testing
