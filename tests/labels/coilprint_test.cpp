// The coil label print through the engine's real port object onto a fake serial printer on a
// pseudo-terminal.
#include "labels/coilprint.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>

#include "frame/ids.h"
#include "label-printer-sim/label_printer.h"
#include "labels/catalogue.h"
#include "labels/coillist.h"
#include "labels/labeljobs.h"
#include "labels/marked.h"
#include "link/port_fixture.h"
#include "link/runcontrol.h"
#include "production/processor.h"

namespace vy::labels {
namespace {

using namespace std::chrono_literals;
using sim::LabelPrinterSim;

const std::string cr(1, kCommandEnd);
std::string M(std::string_view s) { return add80h(s); }

// Brings together a label, a coil with its material, an engine on the real port code and a
// simulated printer. Tests compare the bytes the printer received, which begin with the probe
// "~HI" once a print has reached the port.
class CoilPrint : public link::testing::PortTest {
 protected:
  void SetUp() override {
    ini("[Vy_Comm]\r\nPing_Wait=99999\r\n[VyCommon]\r\nCommCoilLabelName=COIL1\r\nPrintCommCoilLabel=T\r\n");
    // Two elements share X1: the coil number at Y0.5 and the material at Y1. The expected streams
    // below follow from these positions.
    row("defprint", {{"msg_lib", Value::text("COIL1")}, {"tagtype", Value::text("COIL")},
                     {"selector", Value::text("COIL")}, {"based", Value::text("CORVANE")},
                     {"prin_msg", Value::text(M("X1$Y0.5$F2$W1$H1$") + M("C") + cr + M("Y1$") + M("M") + cr)}});
    row("coils", {{"invcoil", Value::text("K1")}, {"material", Value::text("MAT1")}, {"weight", Value::number(1000)}});
    row("material", {{"material", Value::text("MAT1")}, {"gauge", Value::number(26)}});
  }
  // The engine with its coil label list built and its coil port on the printer's line.
  link::vycomm& engine_on(LabelPrinterSim& printer, bool open = true) {
    // The pseudo-terminal has to be opened first, since its name is known only then and COM9 is
    // mapped to it before the engine starts.
    const std::string tty = printer.open_pty();
    map_serial("COM9", tty);
    // Exchange returns the old value and sets the flag, so the first call adds the port row and
    // later ones skip it. The probe test calls this function once per case on the same tables.
    if (!std::exchange(port_row_, true)) commport("Coil", "", "COM9", true, false, "C");
    link::vycomm& e = start();
    register_label_jobs(jobs);
    // The label jobs are registered only after start(), so the catalogue and the element list are
    // made here by direct calls, in this order.
    e.availmacros = buildCatalogue(data_ + "/", settings);
    EXPECT_TRUE(createlabeltable(e));
    // Passing false leaves the port closed, for the test of message 3358.
    if (open) {
      EXPECT_GT(port().open_port(1), 0);
    }
    return e;
  }
  bool port_row_ = false;
  // The texts have the order of the arguments in the control command further down: the coil, 0 and
  // the layout. The result is false when the label was refused.
  bool print(link::vycomm& e, const std::string& coil) { return jobs.run(e, "cmdprintcoil_click", {coil, "0", ""}); }
};

TEST_F(CoilPrint, AZebraGetsTheLabelByteForByte) {
  LabelPrinterSim printer({.kind = LabelPrinterSim::Kind::Zebra, .model = "Z4000"});
  link::vycomm& e = engine_on(printer);
  ASSERT_TRUE(print(e, "K1"));
  // The bytes arrive through the terminal with a delay, so the test waits for the end of the label
  // before it compares the whole stream.
  ASSERT_TRUE(printer.wait_for("^XZ\r", 10s));
  // Both fields have 0205 from their common X1. The step from Y0.5 to Y1 shows in the other
  // coordinate, which goes from 0769 to 0666.
  EXPECT_EQ(printer.received(), "~HI\r^XA\r^POI\r^FT0769,0205^ACI,18,10^FDK1^FS\r^FT0666,0205^ACI,18,10^FDMAT1^FS\r^XZ\r");
}

// Coil label printing switched off and on again under the same label name, by two loads of the
// configuration: the next coil a controller reports taken off prints its label.
TEST_F(CoilPrint, PrintingSwitchedOffAndOnUnderTheSameNamePrintsTheNextCoilTakenOff) {
  // The controller's coilcomm must be the name of the port row that engine_on adds, "Coil", or its
  // coil would have no printer.
  controller(1, true, {{"uart_ver", Value::number(3.29)}, {"coilcomm", Value::text("Coil")}});
  LabelPrinterSim printer({.kind = LabelPrinterSim::Kind::Zebra, .model = "Z4000"});
  link::vycomm& e = engine_on(printer);
  auto processor = std::make_shared<production::RecordProcessor>();
  production::register_production_work(jobs, processor);
  for (const std::string on : {"F", "T"}) {
    ini("[Vy_Comm]\r\nPing_Wait=99999\r\n[VyCommon]\r\nCommCoilLabelName=COIL1\r\nPrintCommCoilLabel=" + on + "\r\n");
    ASSERT_TRUE(e.load_configuration(false));
    // With "F" the list is dropped, with "T" it must be there again although the label name never
    // changed.
    EXPECT_EQ(e.coillabelfile.empty(), on == "F");
  }

  // The record of coil K1 taken off, as the record parse leaves it for the processing.
  std::filesystem::create_directories(data_ + "/HISTORY");
  // The copy gives the history file the structure of the production table.
  std::filesystem::copy_file(data_ + "/producti.dbf", data_ + "/HISTORY/PRD202603101.DBF");
  session.use(data_ + "/HISTORY/PRD202603101.DBF", {.alias = "HISTFILE"})
      .append({{"type", Value::text("2")}, {"reason", Value::text("R")}, {"machine", Value::number(1)},
               {"invcoil", Value::text("K1")}, {"date", Value::date(Date::fromYmd(2026, 3, 10))},
               {"time", Value::text("08:00:00")}});
  table::WorkArea& poll = session.use(data_ + "/poll.dbf");
  poll.setOrder("machine");
  // The history record is open and the poll table stands on machine 1 before the processing
  // starts, because the call itself names neither the record nor the controller.
  ASSERT_TRUE(poll.seek(Value::number(1)));
  processor->processrecord(e, "", "", "");
  ASSERT_TRUE(printer.wait_for("^XZ\r", 10s)) << printer.received();
  EXPECT_EQ(printer.received(), "~HI\r^XA\r^POI\r^FT0769,0205^ACI,18,10^FDK1^FS\r^FT0666,0205^ACI,18,10^FDMAT1^FS\r^XZ\r");
}

// A label form's print through the control table may name any table of the data folder: one
// that is not an element list, or not a table at all, is refused with 4134 and "F", and
// nothing goes to the printer.
TEST_F(CoilPrint, AControlCommandNamingNoElementTableIsRefusedWithItsMessage) {
  const link::testing::DeliveredMessages messages(data_);
  LabelPrinterSim printer({.kind = LabelPrinterSim::Kind::Zebra, .model = "Z4000"});
  link::vycomm& e = engine_on(printer);
  link::RunControl control(e, {.tempdir = frame::tempfolder()});
  // A file with the right extension but no table inside; coils.dbf, in contrast, opens as a table
  // but has other fields than an element list.
  std::ofstream(data_ + "/broken.dbf", std::ios::binary) << "no table";
  // The valid list comes last, so the printer's stream must still be empty after each of the two
  // refusals.
  for (const std::string& layout : {data_ + "/coils.dbf", data_ + "/broken.dbf", e.coillabelfile}) {
    row("controll", {{"command", Value::memo("thisform.cmdprintcoil.click(\"K1\",0,\"" + layout + "\")")},
                     {"processed", Value::text("C")},
                     {"commgroup", Value::text("0")}});
    control.process_controll();
    // A fresh session reads the answer that process_controll wrote to the table.
    table::Session s;
    table::WorkArea& rows = s.use(data_ + "/controll.dbf");
    // Rows are added at the end, so the last one is the command of this pass.
    rows.goBottom();
    const bool list = layout == e.coillabelfile;
    EXPECT_EQ(text::trim(rows.field("response").asText()), list ? "T" : "F") << layout;
    if (!list) {
      EXPECT_EQ(link::testing::last_message(e), "The label layout " + layout + " is not a label element table; nothing was printed.");
      EXPECT_EQ(printer.received(), "") << layout;
    }
  }
  // The same path with a proper layout does print, so the refusals above are due to the layout and
  // not to the control table.
  EXPECT_TRUE(printer.wait_for("^XZ\r", 10s)) << "the engine's own list prints";
  EXPECT_FALSE(std::filesystem::exists(data_ + "/Error.txt")) << "no error reached the handler";
}

TEST_F(CoilPrint, AnElementBeyondTheLabelRefusesItWith4135AfterTheProbe) {
  const link::testing::DeliveredMessages messages(data_);
  LabelPrinterSim printer({.kind = LabelPrinterSim::Kind::Zebra, .model = "Z4000"});
  link::vycomm& e = engine_on(printer);
  {
    // The session ends with this block, so the list is closed again before the print opens it.
    table::Session s;
    table::WorkArea& list = s.use(e.coillabelfile, {.withoutIndex = true});
    list.goTop();
    list.replace("xcoord", Value::number(60));  // 60 in along a label measured from its height
  }
  EXPECT_FALSE(print(e, "K1"));
  EXPECT_EQ(link::testing::last_message(e),
            "The label element \"K1\" at 60.000, 0.500 does not fit on the label; the label was not printed.");
  // The printer is asked for its kind before the elements are checked against the label, so the
  // probe is out but no part of a label follows.
  EXPECT_EQ(printer.received(), "~HI\r") << "only the printer's identification";
  EXPECT_GT(port().port(1).handle, 0) << "the port stays open";
}

TEST_F(CoilPrint, AListWhoseIndexThePackPurgedStillPrints) {
  LabelPrinterSim printer({.kind = LabelPrinterSim::Kind::Zebra, .model = "Z4000"});
  link::vycomm& e = engine_on(printer);
  // The print must manage with the table alone; the expected bytes are those of the label with its
  // index in place.
  ASSERT_TRUE(std::filesystem::remove(std::filesystem::path(e.coillabelfile).replace_extension(".cdx")));
  ASSERT_TRUE(print(e, "K1"));
  ASSERT_TRUE(printer.wait_for("^XZ\r", 10s));
  EXPECT_EQ(printer.received(), "~HI\r^XA\r^POI\r^FT0769,0205^ACI,18,10^FDK1^FS\r^FT0666,0205^ACI,18,10^FDMAT1^FS\r^XZ\r");
}

TEST_F(CoilPrint, AMissingCoilPrintsNoRecordOnADplPrinter) {
  LabelPrinterSim printer({.kind = LabelPrinterSim::Kind::Dpl});
  link::vycomm& e = engine_on(printer);
  // A coil that is not in the table is no failure: the number is printed as given, and the
  // material's place gets "No record".
  ASSERT_TRUE(print(e, "K404"));
  ASSERT_TRUE(printer.wait_for("E\r", 10s));
  // The literals are split because a hex escape takes in each hex digit that follows: "\x01A"
  // would be one character. In the field lines X1 gives the 0101 common to both, while Y0.5 and Y1
  // give 0051 and 0101.
  EXPECT_EQ(printer.received(), "~HI\r\x01" "A\r\x02L\rW\rH06\rSG\rPG\rD11\r"
                                "12110000101" "0051K404\r"
                                "12110000101" "0101No record\r"
                                "Q0001\rE\r");
}

// The probe against the fake printer on the real port: the first Zebra name in table order
// wins, and the DPL family needs eight status letters in a row.
TEST_F(CoilPrint, ThePrinterKindFromTheFakePrintersAnswer) {
  struct Case {
    LabelPrinterSim::Options printer;
    std::string stream;  // what follows the probe
  };
  // The first answer names both models and gets the 0769 of the Z4000, not the 1281 of the S4M,
  // although S4M stands first in it. The last status has eight letters of Y and N, but the "x"
  // leaves only seven in a row.
  const Case cases[] = {
      {{.kind = LabelPrinterSim::Kind::Zebra, .model = "S4M/Z4000"}, "^XA\r^POI\r^FT0769,0205"},
      {{.kind = LabelPrinterSim::Kind::Zebra, .model = "S4M"}, "^XA\r^POI\r^FT1281,0205"},
      {{.kind = LabelPrinterSim::Kind::Dpl, .status = "YNYNYNYN"}, "\x01" "A\r\x02L\r"},
      {{.kind = LabelPrinterSim::Kind::Dpl, .status = "YNYNYNYxN"}, "\x01" "A\r"},
  };
  for (const Case& c : cases) {
    LabelPrinterSim printer(c.printer);
    link::vycomm& e = engine_on(printer);
    // The stream's size tells whether a label is due: the second probe alone has 3 characters, and
    // a case that prints has more.
    EXPECT_EQ(print(e, "K1"), c.stream.size() > 3) << c.printer.model << c.printer.status;
    EXPECT_TRUE(printer.wait_for("~HI\r" + c.stream, 10s)) << printer.received();
    if (c.stream.size() == 3) {
      // Absence can only be shown by waiting, so this one wait is short.
      EXPECT_FALSE(printer.wait_for("\x02L", 300ms)) << "seven letters in a row: no label";
    }
    // The engine and its tables are closed before the simulated printer goes out of scope, and the
    // next case starts a new engine on a new terminal.
    engine.reset();
    session.closeAll();
  }
}

TEST_F(CoilPrint, ACoilNumberHoldingZplCommandCharactersPrintsAsText) {
  row("coils", {{"invcoil", Value::text("K^1~2")}, {"material", Value::text("MAT1")}});
  LabelPrinterSim printer({.kind = LabelPrinterSim::Kind::Zebra});
  link::vycomm& e = engine_on(printer);
  ASSERT_TRUE(print(e, "K^1~2"));
  ASSERT_TRUE(printer.wait_for("^XZ\r", 10s));
  // ^FH_ makes the underscore the mark for hex codes, so "^" goes out as _5E and "~" as _7E. Sent
  // as they are, both would start a ZPL command.
  EXPECT_NE(printer.received().find("^FH_^FDK_5E1_7E2^FS\r"), std::string::npos) << printer.received();
}

TEST_F(CoilPrint, ALineThatEchoesPrintsNothing) {
  LabelPrinterSim printer({.kind = LabelPrinterSim::Kind::Echo});
  link::vycomm& e = engine_on(printer);
  EXPECT_FALSE(print(e, "K1"));
  // The echoed probe is recognised and ends the print at once: the second probe, which a silent
  // printer does get in the next test, is not sent.
  EXPECT_EQ(printer.received(), "~HI\r");
  EXPECT_GT(port().port(1).handle, 0);  // still the engine's open coil port
}

TEST_F(CoilPrint, APrinterThatDoesNotAnswerPrintsNothing) {
  LabelPrinterSim printer({.kind = LabelPrinterSim::Kind::Silent});
  link::vycomm& e = engine_on(printer);
  EXPECT_FALSE(print(e, "K1"));
  EXPECT_EQ(printer.received(), "~HI\r\x01" "A\r");
}

TEST_F(CoilPrint, AClosedPortGives3358AndHandle0) {
  LabelPrinterSim printer({.kind = LabelPrinterSim::Kind::Zebra});
  link::vycomm& e = engine_on(printer, false);
  // Counted first, so that the check below proves exactly one new message.
  const size_t before = link::testing::messages_listed(e);
  EXPECT_FALSE(print(e, "K1"));
  EXPECT_EQ(port().port(1).handle, 0);
  EXPECT_EQ(link::testing::messages_listed(e), before + 1);
  // This test does not set up the delivered messages, and it looks for the number instead of the
  // wording.
  EXPECT_NE(link::testing::last_message(e).find("3358"), std::string::npos) << link::testing::last_message(e);
}

TEST_F(CoilPrint, ASampleTableThatCannotBeMadeGives4132AndPrintsNothing) {
  const link::testing::DeliveredMessages messages(data_);
  LabelPrinterSim printer({.kind = LabelPrinterSim::Kind::Zebra});
  // The engine is set up before the temporary folder is blocked, because its element list is made
  // there too.
  link::vycomm& e = engine_on(printer);
  const std::string blocked = data_ + "/not-a-folder";
  std::ofstream(blocked) << "x";
  const char* kept = std::getenv("TMPDIR");
  const std::string old = kept ? kept : "";
  ::setenv("TMPDIR", blocked.c_str(), 1);
  const bool printed = print(e, "K1");
  kept ? ::setenv("TMPDIR", old.c_str(), 1) : ::unsetenv("TMPDIR");
  EXPECT_FALSE(printed);
  EXPECT_NE(link::testing::last_message(e).find("The label data for coil K1 could not be made."), std::string::npos)
      << link::testing::last_message(e);
  // Not even the probe is sent: the sample data is made before anything goes to the printer.
  EXPECT_EQ(printer.received(), "");
}

}  // namespace
}  // namespace vy::labels
