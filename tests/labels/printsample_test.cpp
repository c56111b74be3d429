// The Print Sample button of the label forms on real data folders: where its label goes (the
// printer of this computer, or the running communications program), through a real port onto
// a fake printer on a pseudo-terminal.
#include "labels/printsample.h"

#include <gtest/gtest.h>

#include "frame/command.h"
#include "label-printer-sim/label_printer.h"
#include "labels/catalogue.h"
#include "labels/coillist.h"
#include "labels/marked.h"
#include "labels/samples.h"
#include "link/port_fixture.h"

namespace vy::labels {
namespace {

using namespace std::chrono_literals;
using sim::LabelPrinterSim;

// The data folder holds one coil tag, COIL1, and one coil, K1. station picks the printer port in
// the ini, and button builds a PrintSample whose services record what they are given. Entries in
// commands therefore mean the label went to the engine, while bytes at the simulated printer mean
// it was printed here.
class PrintSampleTest : public link::testing::PortTest {
 protected:
  void SetUp() override {
    const std::string cr(1, kCommandEnd);
    // The tag is one command: marked position, font and multiplier tags, then a marked C, which
    // prints as the coil number. The local print below shows it as ^FDK1.
    row("defprint", {{"msg_lib", Value::text("COIL1")}, {"tagtype", Value::text("COIL")},
                     {"selector", Value::text("COIL")}, {"based", Value::text("CORVANE")},
                     {"prin_msg", Value::text(add80h("X1$Y0.5$F2$W1$H1$") + add80h("C") + cr)}});
    row("coils", {{"invcoil", Value::text("K1")}, {"material", Value::text("MAT1")}});
  }
  // The station's printers in vywin.ini; the printer `tty` as COM8.
  void station(const std::string& section, const std::string& port) {
    ini("[" + section + "]\r\nCommPort=" + port + "\r\n");
  }
  // The form's element table, in the data folder.
  std::string elements() {
    const std::string path = data_ + "/coillabel.dbf";
    buildTextlist(path, buildCatalogue(data_ + "/", settings), *findCoilLabel(data_ + "/defprint.dbf", "COIL1"));
    return path;
  }
  PrintSample button(const std::string& form, bool engineRuns) {
    PrintSampleServices s;
    // An entry is the number alone, or the number, a blank and the parameter, as in "4103 COM8".
    s.message = [this](int n, const std::string& p) { messages.push_back(std::to_string(n) + (p.empty() ? "" : " " + p)); };
    s.running = [engineRuns](const std::string&) { return engineRuns; };
    s.control = [this](const std::string& c) { commands.push_back(c); };
    // This fixed list decides which ports belong to this computer; a setting outside it, such as a
    // network address, gets message 4128.
    s.serial_ports = [] { return std::vector<std::string>{"COM1", "COM8"}; };
    s.identity = "STATION2 # user";
    const std::string file = elements();
    LabelForm f{.name = form, .labeltype = "COIL", .labellength = 4.25};
    // The path is captured by value because the returned button calls this after the function has
    // ended.
    f.createlabeltable = [file](const std::string&) { return file; };
    return PrintSample(program, settings, session, f, s);
  }
  std::vector<std::string> messages, commands;
};

// The engine runs and the coil printer is its COM8, so the label is handed over. The blanks around
// K1 are gone from the command.
TEST_F(PrintSampleTest, TheEnginesCoilPrinterGetsTheLabelThroughTwoControlCommandsAndNothingLocally) {
  LabelPrinterSim printer({.kind = LabelPrinterSim::Kind::Zebra});
  map_serial("COM8", printer.open_pty());
  station("CoilLabelSettings", "COM8");
  PrintSample b = button(kCoilInventoryForm, true);
  b.Click("COIL1", " K1 ");
  EXPECT_TRUE(b.usecorvanecomm);
  // The order counts: the length is set first, so that it holds when the click prints. ASSERT
  // stops the test here if a command is missing, since both are indexed below.
  ASSERT_EQ(commands, (std::vector<std::string>{"thisform.execute_code('thisform.labellength = 4.25')",
                                                "thisform.cmdprintcoil.click(\"K1\",0,\"" + data_ + "/coillabel.dbf\")"}));
  // The engine's command set takes both as they stand.
  const frame::CommandFolders folders{data_ + "/", data_ + "/tmp"};
  const auto length = frame::parse_command(commands[0], frame::Channel::ControlTable, folders);
  const auto click = frame::parse_command(commands[1], frame::Channel::ControlTable, folders);
  ASSERT_TRUE(length && click);
  EXPECT_EQ(length->operation, "execute_code");
  EXPECT_EQ(click->operation, "cmdprintcoil.click");
  EXPECT_TRUE(messages.empty());
  // ~HI is the probe that opens a local print, so its absence shows that none was started.
  EXPECT_FALSE(printer.wait_for("~HI", 300ms)) << "nothing goes to the printer from here";
}

TEST_F(PrintSampleTest, WhereTheLabelGoes) {
  struct Case {
    const char* what;
    const char* form;
    const char* section;
    const char* port;
    bool runs;
    std::vector<std::string> messages;
    bool handedOver;
  };
  // The first and last cases differ by form. The sample printer on a port of the running engine is
  // refused with 4103, whereas the coil form hands its label over even with no printer set.
  const Case cases[] = {
      {"the sample printer is the engine's", "LABELS", "PrintSettings", "COM8", true, {"4103 COM8"}, false},
      {"no sample printer", "LABELS", "PrintSettings", "NONE", false, {"4131 sample"}, false},
      {"not a port of this computer", kCoilInventoryForm, "CoilLabelSettings", "192.168.7.9", false, {"4128 192.168.7.9"}, false},
      {"no coil printer, engine running", kCoilInventoryForm, "CoilLabelSettings", "NONE", true, {}, true},
  };
  for (const Case& c : cases) {
    // The cases share the fixture's vectors, so what the previous one recorded must go first.
    messages.clear();
    commands.clear();
    station(c.section, c.port);
    PrintSample b = button(c.form, c.runs);
    b.Click("COIL1", "K1");
    EXPECT_EQ(messages, c.messages) << c.what;
    EXPECT_EQ(commands.size(), c.handedOver ? 2u : 0u) << c.what;
  }
}

TEST_F(PrintSampleTest, AUserPortNoEnginePortNamesIsPrintedHereWhileTheEngineRuns) {
  LabelPrinterSim printer({.kind = LabelPrinterSim::Kind::Zebra, .model = "Z4000"});
  map_serial("COM1", printer.open_pty());
  station("CoilLabelSettings", "COM8");
  commport("Coil", "", "COM8", true, false, "C");
  // The ini and the engine's Coil port both name COM8. This moves the user's coil printer to COM1,
  // which no engine port names, so the label is printed here although the engine runs.
  ASSERT_TRUE(settings.set("CoilLabelSettings", "CommPort", "COM1"));
  PrintSample b = button(kCoilInventoryForm, true);
  b.Click("COIL1", "K1");
  EXPECT_FALSE(b.usecorvanecomm);
  EXPECT_EQ(b.printport, "COM1");
  EXPECT_TRUE(commands.empty());
  // The text after << is evaluated only when the check fails, so messages[0] is not touched while
  // the vector is empty.
  EXPECT_TRUE(messages.empty()) << messages[0];
  // The whole stream is compared next, so the end of the label must have arrived. With X 1, Y 0.5
  // and length 4.25 the origin is 0.5 * 205.03 = 103 and (4.25 - 1) * 205.03 = 666.
  ASSERT_TRUE(printer.wait_for("^XZ\r", 10s));
  // The form's label length: no ^POI, positions along the label.
  EXPECT_EQ(printer.received(), "~HI\r^XA\r^FT0103,0666^ACN,18,10^FDK1^FS\r^XZ\r");
}

// Order 41 has one item with its bundle and material; order 42 has no items, to show the empty
// result.
TEST_F(PrintSampleTest, AnOrderSampleCarriesTheItemsTotals) {
  row("schedule", {{"order", Value::text("ORD1")}, {"material", Value::text("MAT1")}, {"ordid", Value::number(41)}});
  row("schedule", {{"order", Value::text("EMPTY")}, {"ordid", Value::number(42)}});
  row("items", {{"ordid", Value::number(41)}, {"qty", Value::number(2)}, {"qdone", Value::number(1)},
                {"length", Value::number(120)}, {"option", Value::text("A")}, {"bundle", Value::number(3)}});
  row("bundles", {{"ordid", Value::number(41)}, {"bundle", Value::number(3)}, {"bndid", Value::number(77)}});
  row("material", {{"material", Value::text("MAT1")}, {"lb_ft", Value::number(1.5)}});
  const auto d = orderSample(program, 41, clock.now());
  // ASSERT, because the optional is dereferenced from here on.
  ASSERT_TRUE(d);
  EXPECT_EQ(d->ttllength, 480);
  // The weight follows from the total length: 480 / 12 = 40 feet, times 1.5 a foot, is 60.
  EXPECT_EQ(d->ttlweight, 60);
  // Quantity 2 less the 1 already done.
  EXPECT_EQ(d->fields.at("QTYREM").asNumber(), 1);
  // The bundle row is found by both order id and bundle number 3.
  EXPECT_EQ(d->fields.at("BNDID").asNumber(), 77);
  EXPECT_EQ(d->fields.at("INVCOIL").asText().substr(0, 2), "K1") << "a coil of its material";
  EXPECT_EQ(d->fields.at("BNDCOUNT").asNumber(), 999);
  const auto none = orderSample(program, 0, clock.now());  // the last order by id: no items
  ASSERT_TRUE(none);
  // Order id 0 picks the order with the highest id, 42. Its totals are zero and its item fields
  // blank, not missing.
  EXPECT_EQ(text::trim(none->fields.at("ORDER").asText()), "EMPTY");
  EXPECT_EQ(none->ttllength, 0);
  EXPECT_EQ(none->fields.at("QTY").asNumber(), 0);
  EXPECT_EQ(text::trim(none->fields.at("MSG_TEXT").asText()), "");
}

}  // namespace
}  // namespace vy::labels
