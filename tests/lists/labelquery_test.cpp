// The label and setup queries against a simulated controller: label reprints through a test
// add-in that writes down the arguments it was started with, and the libraries of a product
// code downloaded to the controller's setup list and tool table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "controller-sim/machine_memory.h"
#include "lists/queries.h"
#include "platform/table/table.h"
#include "query_fixture.h"

namespace vy::lists::testing {

namespace {

// Expected values need this because list cells and add-in arguments keep the full field width. A
// text longer than width is not allowed, as the unsigned subtraction would wrap.
std::string padded(const std::string& s, size_t width) { return s + std::string(width - s.size(), ' '); }

// A file that cannot be opened reads as an empty string, so an add-in that never ran shows up as a
// plain mismatch in the comparison.
std::string file_text(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Queries3 : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    net = "127.51.";
  }
  // Members of this class are destroyed before those of its base, so without the stop a running
  // simulator could still call into machines after it is gone.
  ~Queries3() override {
    for (sim::ControllerSim& s : sims) s.stop();  // before the machine memory goes
  }
  // The type picks the query, "L" for label reprints and "S" for setups. The status filter MACHINE
  // matters to the setup query, which then passes over orders that are still SEQD.
  void menu(double id, const std::string& type, const std::string& fields) {
    row("querymnu", {{"id", N(id)}, {"text", T("Reprints")}, {"level", N(1)}, {"permanent", L(true)},
                     {"list", T("Q3")}, {"listtype", T(type)}, {"flds2send", T(fields)}, {"statusfilt", T("MACHINE")}});
  }
  sim::MachineMemory machines{3.29};
};

class LabelQuery : public Queries3 {
 protected:
  // The printed labels (of machine 1 with `own`), and an add-in that appends each argument it
  // gets as "[argument]".
  void labels(bool own = true) {
    // The table has to exist before label() can add rows to it. Its widths return in the expected
    // texts: a bundle code is padded to 30 characters and an order to 20.
    table::Table::create(data_ + "/labelreprnt.dbf", {{"MACHINE", 'N', 3},
                                                      {"ITEMTYPES", 'C', 4},
                                                      {"BNDLECDE", 'C', 30},
                                                      {"ORDER", 'C', 20},
                                                      {"MATERIAL", 'C', 20},
                                                      {"PCODE", 'C', 20}});
    // Quoting "$@" keeps an argument with blanks in one piece, and >> lets several runs add to the
    // same file, so their number and order can be read afterwards. The output goes beside the
    // script, under its own name plus ".out".
    std::ofstream(addin_) << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\" >> \"$0.out\"; done\n";
    // Without the execute permission the script could not be started as a program.
    std::filesystem::permissions(addin_, std::filesystem::perms::owner_all);
    // This row belongs to machine 2 and is written even when own is false, so a query that forgot
    // to filter by machine would find a label.
    label(2, "", "ELSEWHERE", "O1");
    if (!own) return;
    // Blanks, quotes and a semicolon would be split or interpreted if the code passed through a
    // shell line; the add-in must receive them unchanged.
    label(1, "", "B \"1\"; rm -rf x", "O1");
    label(1, "", "B2", "O1");
    label(1, "P", "PARTS", "O1");  // purchased parts get no label
    label(1, "", "B3", "O2");
  }
  void label(double machine, const std::string& types, const std::string& bundle, const std::string& order) {
    row("labelreprnt", {{"machine", N(machine)}, {"itemtypes", T(types)}, {"bndlecde", T(bundle)}, {"order", T(order)},
                        {"material", T("GALV26")}, {"pcode", T("PANEL")}});
  }
  // Called after up(), as it writes to the engine. The setting is a Windows path while the script
  // lies in the data directory as REPRINT, so the tests depend on the engine finding it there by
  // its bare name.
  void print_addin() {
    engine->printwhendone = true;
    engine->reprintdonefile = "C:\\LABELS\\REPRINT.EXE";
  }
  // Set while the fixture is constructed, before SetUp runs, so data_ must have its value by then.
  std::string addin_ = data_ + "/REPRINT";
};

// Machine 1 has four label rows but two orders, hence two list rows. Choosing O1 starts the add-in
// twice, each time with the machine number and then the padded bundle code. PARTS is skipped for
// its item type P, and B3 because it belongs to O2.
TEST_F(LabelQuery, EachChosenRowRunsTheReprintAddInOncePerBundleWithTheBundleCodeAsOneArgument) {
  plant(20, 1);
  labels();
  menu(20, "L", "ORDER:");
  up();
  print_addin();
  ASSERT_TRUE(process_query_item(*engine, 20, 1));
  ASSERT_EQ(results[0].rows().size(), 2u) << listed();
  EXPECT_EQ(results[0].rows()[0].values, std::vector<std::string>{padded("O1", 20)});
  ASSERT_TRUE(process_query_row(*engine, 1001, 1, true));
  EXPECT_EQ(file_text(addin_ + ".out"), "[1]\n[" + padded("B \"1\"; rm -rf x", 30) + "]\n[1]\n[" + padded("B2", 30) + "]\n")
      << listed();
  EXPECT_FALSE(std::filesystem::exists(data_ + "/x") || std::filesystem::exists("x"));
}

// The script is on disk from the start, but the engine has not been pointed at it until
// print_addin(), so the first query lists nothing. In the second half the list is built properly
// and the file is removed before the choice. The choice returns true all the same, and the missing
// output file shows that nothing ran.
TEST_F(LabelQuery, WithoutTheAddInNothingIsListedAndAChoiceRunsNothing) {
  plant(21, 1);
  labels();
  menu(20, "L", "ORDER:");
  up();
  ASSERT_TRUE(process_query_item(*engine, 20, 1));
  EXPECT_NE(listed().find("There add-ins required for label reprints do not exist!"), std::string::npos) << listed();
  EXPECT_TRUE(results[0].rows().empty());
  print_addin();
  ASSERT_TRUE(process_query_item(*engine, 20, 1));
  std::filesystem::remove(addin_);  // gone by the time a row is chosen
  ASSERT_TRUE(process_query_row(*engine, 1001, 1, true));
  EXPECT_FALSE(std::filesystem::exists(addin_ + ".out"));
}

// labels(false) leaves the table with the row of machine 2 alone, and the add-in is set up, so the
// message can come only from the lack of labels for machine 1.
TEST_F(LabelQuery, AMachineWithoutPrintedLabelsIsToldSoAndGetsNoList) {
  plant(22, 1);
  labels(false);
  menu(20, "L", "ORDER:");
  up();
  print_addin();
  ASSERT_TRUE(process_query_item(*engine, 20, 1));
  EXPECT_NE(listed().find("There are NO labels for this machine"), std::string::npos)
      << listed();
  EXPECT_TRUE(results[0].rows().empty());
}

class SetupQuery : public Queries3 {
 protected:
  // TRIM names a tool library only; ROOF a setup, a tool and an axis library; orders of both
  // in the controller, and one of ROOF not yet sent.
  void libraries(const std::string& model) {
    // Comes after plant() in the tests, and before up().
    machines.attach(sims[0]);
    machines.add_setup({"LINE SPEED", "100", 0, 500});
    product_code("TRIM", "Trim piece", 77, 12.5, "", "TLIB", "");
    product_code("ROOF", "Roof panel", 78, 240, "SLIB", "TLIB", "ALIB");
    order(1, "A", "MACHINE", 1, 40, {{"pcode", T("TRIM")}});
    order(2, "B", "MACHINE", 1, 40, {{"pcode", T("ROOF")}});
    order(3, "C", "SEQD", 1, 40, {{"pcode", T("TRIM")}});
    order(4, "D", "MACHINE", 1, 40, {{"pcode", T("PANEL")}});  // its product code names no library
    row("setup", {{"machine", N(1)}, {"library", T("SLIB")}, {"setname", T("LINE SPEED")}, {"value", T("120")},
                  {"model", T(model)}, {"version", T("7.12.03")}});
    row("tools", {{"machine", N(1)}, {"library", T("TLIB")}, {"tool", N(1)}, {"press", N(1)}, {"gag", N(1)},
                  {"tool_name", T("PUNCH")}, {"model", T(model)}, {"version", T("7.12.03")}});
    // The controller's model is set to that of the library rows, because a library made for
    // another model is refused.
    frame::TableUse poll(program, session, "poll");
    poll->goTop();
    poll->replace("model", T(model));
  }
  // A product code is spread over two tables joined by machid: the machine row has its name and
  // description, the pcdelnth row its length and library names. An empty name means it has no
  // library of that kind.
  void product_code(const std::string& pcode, const std::string& desc, double machid, double length,
                    const std::string& setuplib, const std::string& toollib, const std::string& axislib) {
    row("machine", {{"machine", N(1)}, {"pcode", T(pcode)}, {"desc", T(desc)}, {"machid", N(machid)}});
    row("pcdelnth", {{"machid", N(machid)}, {"length", N(length)}, {"setuplib", T(setuplib)}, {"toollib", T(toollib)},
                     {"axislib", T(axislib)}});
  }
  // Keeps the three-character commands ending in "L+", in the order sent: "ML+" opens a setup
  // download and "TL+" a tool download. The result tells which libraries were started and in what
  // sequence.
  std::vector<std::string> locks() {
    std::vector<std::string> out;
    for (const std::string& c : machines.commands())
      if (c.size() == 3 && c[1] == 'L' && c[2] == '+') out.push_back(c);
    return out;
  }
};

// Of the four orders, C is not in the controller yet and D names no library, which leaves TRIM and
// ROOF. They are listed by product code, not in the order written, so ROOF is row 1001 and TRIM
// row 1002 in the tests that follow. Lengths take nine places with three decimals.
TEST_F(SetupQuery, TheProductCodesOfTheOrdersInTheControllerWithLibrariesAreListed) {
  plant(23, 1);
  libraries("VY270");
  menu(30, "S", "PCODE:DESC:LENGTH:");
  up();
  ASSERT_TRUE(process_query_item(*engine, 30, 1));
  const auto rows = results[0].rows();
  ASSERT_EQ(rows.size(), 2u) << listed();
  EXPECT_EQ(rows[0].values, (std::vector<std::string>{padded("ROOF", 20), padded("Roof panel", 30), "  240.000"}));
  EXPECT_EQ(rows[1].values, (std::vector<std::string>{padded("TRIM", 20), padded("Trim piece", 30), "   12.500"}));
}

// A lone "TL+" shows that the empty setup library name starts no setup download.
TEST_F(SetupQuery, AProductCodeNamingOnlyAToolLibraryDownloadsItAloneThen10266) {
  plant(24, 1);
  libraries("VY270");
  menu(30, "S", "PCODE:LENGTH:");
  up();
  ASSERT_TRUE(process_query_item(*engine, 30, 1));
  ASSERT_TRUE(process_query_row(*engine, 1002, 1, true));  // TRIM
  EXPECT_EQ(locks(), std::vector<std::string>{"TL+"}) << listed();
  EXPECT_NE(listed().find(frame::translatemessage(10266, {"TRIM"})), std::string::npos) << listed();
}

// ROOF names three libraries, but two locks are seen, setup before tools. The axis library adds no
// third lock, and the closing message 10266 still appears, so passing it over does not count as a
// failure.
TEST_F(SetupQuery, AnAxisLibraryIsPassedOverWithoutAWarningForAModelWithoutTheAxisArea) {
  plant(25, 1);
  libraries("VY270");
  menu(30, "S", "PCODE:");
  up();
  ASSERT_TRUE(process_query_item(*engine, 30, 1));
  ASSERT_TRUE(process_query_row(*engine, 1001, 1, true));  // ROOF
  EXPECT_EQ(locks(), (std::vector<std::string>{"ML+", "TL+"})) << listed();
  EXPECT_NE(listed().find(frame::translatemessage(10266, {"ROOF"})), std::string::npos) << listed();
}

TEST_F(SetupQuery, ARefusedDownloadIsShownAndLeavesOut10266) {
  plant(26, 1);
  libraries("VY270");
  {
    frame::TableUse tools(program, session, "tools");
    tools->goTop();
    // One tools row exists, so changing the first is enough to make TLIB unfit for the controller
    // while TRIM is still offered in the list.
    tools->replace("model", T("VY100"));  // made for another model
  }
  menu(30, "S", "PCODE:");
  up();
  ASSERT_TRUE(process_query_item(*engine, 30, 1));
  // A refusal does not change the return value; it is the absence of 10266 that marks the download
  // as not completed.
  ASSERT_TRUE(process_query_row(*engine, 1002, 1, true));  // TRIM
  EXPECT_EQ(listed().find(frame::translatemessage(10266, {"TRIM"})), std::string::npos) << listed();
}

// libraries() is not called, so no order qualifies, and the warning names the status the menu row
// filters by.
TEST_F(SetupQuery, NoOrderInTheControllerWithLibrariesWarns10265) {
  plant(27, 1);
  menu(30, "S", "PCODE:");
  up();
  ASSERT_TRUE(process_query_item(*engine, 30, 1));
  EXPECT_NE(listed().find(frame::translatemessage(10265, {"MACHINE"})), std::string::npos) << listed();
  EXPECT_TRUE(results[0].rows().empty());
}

}  // namespace

}  // namespace vy::lists::testing
