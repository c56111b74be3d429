/*
 * Drives the product code import through its job: a test writes PcodeIn.del, runs the job, then
 * reads back the tables, the listed messages and the file's fate. A code is a row of machine, and
 * its speeds and libraries stand in pcdelnth, tied to it by machid, with the row of length 0 as
 * the base row. Tables keep their rows between the runs of one test, so a second run meets what
 * the first one stored.
 */
#include "imports/pcodeimport.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "imports/master_fixture.h"
#include "platform/expr/format.h"

namespace vy::imports::testing {
namespace {

// action, machine, pcode, desc_, finwidth, legheight, holecount, holespace, calclength,
// stagebay, loaddock, preferred, pcodegrp, coilchgmin, toolchgmin, ft_minutes, toollib,
// setuplib, customlist, axislib, setupinstr
const std::string kAdd1 = R"("A",1,"PC1","Panel",36,1.5,F,12,T,"BAY1","DOCK1",T,"GRP",5,10,100,"TL1","SL1","CL1","AX1","Setup")";
// Same code as kAdd1 on controller 2, with speed 80 against 100 and other libraries, so a mix-up
// between the two controllers' rows shows up in the checks.
const std::string kAdd2 = R"("A",2,"PC1","Panel two",36,1.5,F,12,T,"BAY2","DOCK2",F,"GRP",5,10,80,"TL2","SL2","CL2","AX2","")";

class PcodeImport : public MasterImportTest {
 protected:
  void SetUp() override {
    engine_on();
    // With a wait of zero the file just written is taken by the very next run; the tests call the
    // job once per file and count on that.
    register_pcode_import(jobs, std::chrono::milliseconds(0));
  }
  // The job's result is dropped, so a run that fails shows up through the tables, messages and
  // files a test checks afterwards.
  void run() { jobs.run(*engine, "parse_pcodein_file", {""}); }
  std::vector<Row> speeds() { return table("pcdelnth", "pcdlength"); }
};

TEST_F(PcodeImport, AddsACodeOnEachControllerWithItsBaseRow) {
  file("PcodeIn.del", {kAdd1, kAdd2});
  run();
  // The checks below go by position: under mac_pcode controller 1 comes before controller 2.
  const auto machines = table("machine", "mac_pcode");
  ASSERT_EQ(machines.size(), 2u);
  EXPECT_EQ(machines[0].at("machine").asNumber(), 1);
  EXPECT_EQ(trimmed(machines[0], "pcode"), "PC1");
  EXPECT_EQ(trimmed(machines[0], "desc"), "Panel");
  EXPECT_EQ(trimmed(machines[0], "stagebay"), "BAY1");
  EXPECT_TRUE(machines[0].at("calclength").asLogical());
  EXPECT_TRUE(machines[0].at("preferred").asLogical());
  EXPECT_EQ(machines[1].at("machine").asNumber(), 2);
  // The machid belongs to the pair of controller and code: PC1 on controllers 1 and 2 has two of
  // them.
  EXPECT_NE(machines[0].at("machid").asNumber(), machines[1].at("machid").asNumber());
  const auto rows = speeds();
  ASSERT_EQ(rows.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(rows[i].at("length").asNumber(), 0);
    EXPECT_NE(rows[i].at("pcdeid").asNumber(), 0);
  }
  // The order of the pcdelnth rows need not follow that of machines, so the row of controller 1 is
  // found by its machid before its speed of 100 is checked.
  const Row& first = rows[0].at("machid").asNumber() == machines[0].at("machid").asNumber() ? rows[0] : rows[1];
  EXPECT_EQ(first.at("ft_minutes").asNumber(), 100);
  EXPECT_EQ(trimmed(first, "toollib"), "TL1");
  EXPECT_EQ(trimmed(first, "setupinstr"), "Setup");
  EXPECT_FALSE(std::filesystem::exists(data_ + "/PcodeIn.del"));
  EXPECT_TRUE(table("imppcode").empty());
}

// Ids are given in the row's own write: across two runs (on one day, so from the same base)
// every code and base row has an id of its own, and a row the second run only changes, or
// passes by, keeps the ids it had.
TEST_F(PcodeImport, IdsStayUniqueAcrossRunsAndRowsNotAddedKeepTheirs) {
  using Ids = std::map<std::string, std::pair<double, double>>;  // code -> machid, pcdeid
  // Keys look like "PC1/1", code then controller. A code without a base row gets pcdeid 0 from the
  // map's default, which the checks for non-zero ids below catch.
  const auto ids = [&] {
    std::map<double, double> pcdeid_of;
    for (const Row& r : speeds()) pcdeid_of[r.at("machid").asNumber()] = r.at("pcdeid").asNumber();
    Ids out;
    for (const Row& r : table("machine")) {
      const double machid = r.at("machid").asNumber();
      out[trimmed(r, "pcode") + "/" + expr::fixedText(r.at("machine").asNumber(), 0)] = {machid, pcdeid_of[machid]};
    }
    return out;
  };
  file("PcodeIn.del", {kAdd1, kAdd2, R"("A",1,"PC2","Two",36)"});
  run();
  const Ids first = ids();
  ASSERT_EQ(first.size(), 3u);
  // The first run left PC1/1, PC1/2 and PC2/1. Of these five lines, the change and the repeated
  // add of PC1/1 bring no new code, while PC3/1, PC2/2 and the change of the missing PC4/1 do: 3 +
  // 3 = 6.
  file("PcodeIn.del", {R"("C",1,"PC1","",0,0,T,0,F,"","",F,"",0,0,150)", R"("A",1,"PC3","Three",36)",
                       R"("A",2,"PC2","Two",36)", R"("C",1,"PC4","Four")", R"("A",1,"PC1","Again")"});
  run();
  const Ids second = ids();
  ASSERT_EQ(second.size(), 6u);
  std::set<double> machids, pcdeids;
  for (const auto& [code, id] : second) {
    EXPECT_NE(id.first, 0) << code;
    EXPECT_NE(id.second, 0) << code << " has its base row";
    // insert gives false in second when the id is already in the set, so a repeated id fails here
    // under the code that holds it.
    EXPECT_TRUE(machids.insert(id.first).second) << code << " machid " << id.first;
    EXPECT_TRUE(pcdeids.insert(id.second).second) << code << " pcdeid " << id.second;
  }
  for (const auto& [code, id] : first) EXPECT_EQ(second.at(code), id) << code;
  // Six base rows for six codes: changing PC1/1 must not leave a second one beside the first.
  EXPECT_EQ(speeds().size(), 6u);
}

TEST_F(PcodeImport, AddOfAnExistingCodeWarnsAndKeepsIt) {
  file("PcodeIn.del", {kAdd1});
  run();
  // The lower-case action counts as an add: it draws the same warning, 10226, as a repeated
  // upper-case one.
  file("PcodeIn.del", {R"("a",1,"PC1","Other")"});
  run();
  const auto machines = table("machine");
  ASSERT_EQ(machines.size(), 1u);
  EXPECT_EQ(trimmed(machines[0], "desc"), "Panel");
  EXPECT_TRUE(listed("10226")) << link::testing::last_message(*engine);
}

TEST_F(PcodeImport, ChangeKeepsBlanksAndAlwaysReplacesTheFlags) {
  file("PcodeIn.del", {kAdd1});
  run();
  // Blank description and tool library, hole spacing 0, new speed and setup text.
  file("PcodeIn.del", {R"("C",1,"PC1","",0,0,T,0,F,"","",F,"",0,0,150,"","SL9","","","")"});
  run();
  const auto machines = table("machine");
  ASSERT_EQ(machines.size(), 1u);
  EXPECT_EQ(trimmed(machines[0], "desc"), "Panel");
  // A finished width of 0 counts as blank and leaves 36, whereas the hole spacing of 0 checked
  // next is a real value and replaces 12.
  EXPECT_EQ(machines[0].at("finwidth").asNumber(), 36);
  EXPECT_EQ(machines[0].at("holespace").asNumber(), 0);
  // The three flags go from F, T, T to T, F, F, so a flag that is merely kept fails whichever way
  // it pointed.
  EXPECT_TRUE(machines[0].at("holecount").asLogical());
  EXPECT_FALSE(machines[0].at("calclength").asLogical());
  EXPECT_FALSE(machines[0].at("preferred").asLogical());
  const auto rows = speeds();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("ft_minutes").asNumber(), 150);
  EXPECT_EQ(trimmed(rows[0], "toollib"), "TL1");
  EXPECT_EQ(trimmed(rows[0], "setuplib"), "SL9");
  // Setup text is the exception among the texts: a blank one clears "Setup", while the blank tool
  // library above kept TL1.
  EXPECT_EQ(trimmed(rows[0], "setupinstr"), "");
}

TEST_F(PcodeImport, ChangeOfAMissingCodeAddsItAndWarns) {
  // The trailing $~ is not stored, as the code reads back as "NEW"; the line also stops after the
  // description, so the remaining fields may be left out.
  file("PcodeIn.del", {R"("C",3,"NEW$~","Added")"});
  run();
  const auto machines = table("machine");
  ASSERT_EQ(machines.size(), 1u);
  EXPECT_EQ(trimmed(machines[0], "pcode"), "NEW");
  EXPECT_EQ(speeds().size(), 1u);
  EXPECT_TRUE(listed("10227"));
}

TEST_F(PcodeImport, DeleteRemovesTheCodeAndEveryLengthRow) {
  file("PcodeIn.del", {kAdd1, kAdd2});
  run();
  const double machid = table("machine", "mac_pcode")[0].at("machid").asNumber();
  // A second speed row, for length 240, under the machid of controller 1: a delete that removed
  // just the base row would leave this one behind.
  row("pcdelnth", {{"machid", Value::number(machid)}, {"length", Value::number(240)}, {"ft_minutes", Value::number(200)}});
  // The first line deletes PC1 on controller 1, the second names a code that is not there, and the
  // third carries an action that is none of A, C or D. PC1 on controller 2 must outlast all three.
  file("PcodeIn.del", {R"("D",1,"PC1")", R"("D",9,"NONE")", R"("Z",1,"PC1")"});
  run();
  const auto machines = table("machine");
  ASSERT_EQ(machines.size(), 1u);
  EXPECT_EQ(machines[0].at("machine").asNumber(), 2);
  const auto rows = speeds();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("machid").asNumber(), machines[0].at("machid").asNumber());
  EXPECT_TRUE(listed("10228"));
}

TEST_F(PcodeImport, DisabledMessagesShowNone) {
  ini("[VyCommon]\r\nDisableImportMessages=T\r\n");
  // The repeated add meets a code stored by the line before it in the same file. With messages on,
  // these lines would list 10226 and 10228.
  file("PcodeIn.del", {kAdd1, kAdd1, R"("Z",1,"PC1")"});
  run();
  EXPECT_FALSE(listed("10226"));
  EXPECT_FALSE(listed("10228"));
  // The setting silences messages without stopping the import: the first add is still stored.
  EXPECT_EQ(table("machine").size(), 1u);
}

TEST_F(PcodeImport, OtherCommGroupsAndMissingFilesDoNothing) {
  // No file has been written yet, so this run covers the missing file; the one below covers the
  // other group, which must also leave the file in place.
  run();
  EXPECT_TRUE(table("machine").empty());
  engine->commgroup = "1";
  file("PcodeIn.del", {kAdd1});
  run();
  EXPECT_TRUE(table("machine").empty());
  EXPECT_TRUE(std::filesystem::exists(data_ + "/PcodeIn.del"));
}

TEST_F(PcodeImport, AnInvalidFolderIsReportedOnce) {
  jobs.run(*engine, "parse_pcodein_file", {data_ + "/nowhere/PcodeIn.del"});
  jobs.run(*engine, "parse_pcodein_file", {data_ + "/nowhere/PcodeIn.del"});
  size_t shown = 0;
  // The list is read after both runs, so a repeat of 10202 by the second would make the count 2.
  for (const std::string& l : engine->lstErrors()) shown += l.find("10202") != std::string::npos;
  EXPECT_EQ(shown, 1u);
}

}  // namespace
}  // namespace vy::imports::testing
