/*
 * Checks the exact bytes the two label writers send: zebraprinter for ZPL and citohprinter for
 * DPL. Each test builds elements with text(), runs a writer on FakePort and compares the recorded
 * writes. A writer first checks that the elements fit, then asks for stored logos if a ZPL label
 * has any, and then sends start, rows and end, stopping at a port error. Expected positions come
 * from inches times 205.03 dots for ZPL and 101 units for DPL, rounded.
 */
#include "labels/writers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>

#include "support/tempdir.h"

namespace vy::labels {
namespace {

// Records every write; answers reads with `stored`; fails from write `failAt` on, or with
// `transient` that write alone (a later write succeeds and clears the error, as a real port's).
class FakePort : public LabelPort {
 public:
  void write(const std::string& bytes) override {
    // Failed writes are counted too, so failAt refers to attempts; writes holds only those that
    // succeeded.
    const int n = ++tried;
    if (transient) error = n == failAt ? 1 : 0;
    else if (n >= failAt) error = 1;
    if (error == 0) writes.push_back(bytes);
  }
  std::string read(int) override {
    ++reads;
    // The stored answer comes on the third read alone, so a writer that stops at the first empty
    // read never sees it.
    return reads == 3 ? stored : "";
  }
  int lastError() const override { return error; }
  std::vector<std::string> writes;
  std::string stored;
  // The default failAt is far beyond what a test writes, so the port does not fail unless told to.
  int reads = 0, error = 0, failAt = 1 << 30, tried = 0;
  bool transient = false;
};

const std::string deg = "\xB0";

LabelElement text(const std::string& font, double x, double y, const std::string& t, const std::string& rot = "  0") {
  LabelElement e;
  e.font = font;
  e.xcoord = x;
  e.ycoord = y;
  e.h_mul = e.v_mul = 1;
  // Rotation is text, right-aligned and closed by a degree sign, the byte \xB0.
  e.rotation = rot + deg;
  e.text = t;
  return e;
}

// Without a label length the origin is measured back from a label height of 4.25: (4.25 - 0.5) *
// 205.03 = 769, then 1.0 * 205.03 = 205. The label is turned with ^POI and the font orientation is
// I.
TEST(Zpl, ATextRowOnAZebra4000WithoutLength) {
  FakePort port;
  zebraprinter(port, {.printerKind = "ZEBRA4000"}, {text("2", 1.0, 0.5, "COIL 42")});
  EXPECT_EQ(port.writes, (std::vector<std::string>{"^XA\r", "^POI\r", "^FT0769,0205^ACI,18,10^FDCOIL 42^FS\r", "^XZ\r"}));
}

TEST(Zpl, LabelHeightByPrinterAndLengthMeasuresAlongTheLabel) {
  struct Case {
    std::string kind;
    double length;
    std::string field;
  };
  // The two wider printers use a height of 6.75, so (6.75 - 0.5) * 205.03 = 1281. With length 4
  // the axes change over: y gives 0.5 * 205.03 = 103, x gives (4 - 1) * 205.03 = 615, and the
  // orientation is N.
  const Case cases[] = {
      {"ZEBRA4M+", 0, "^FT0769,0205^ACI,18,10^FDX^FS\r"},
      {"ZEBRA6000", 0, "^FT1281,0205^ACI,18,10^FDX^FS\r"},
      {"ZEBRAS4M", 0, "^FT1281,0205^ACI,18,10^FDX^FS\r"},
      {"", 4, "^FT0103,0615^ACN,18,10^FDX^FS\r"},
  };
  for (const Case& k : cases) {
    FakePort port;
    zebraprinter(port, {.printerKind = k.kind, .labellength = k.length}, {text("2", 1.0, 0.5, "X")});
    ASSERT_GE(port.writes.size(), 3u);
    // ^POI is sent exactly when no length is given.
    EXPECT_EQ(port.writes[1] == "^POI\r", k.length == 0) << k.kind;
    EXPECT_EQ(port.writes[port.writes.size() - 2], k.field) << k.kind;
  }
}

TEST(Zpl, BarCodesFontsBoxesAndEscapes) {
  LabelElement bar = text("E", 1, 1, "C42");
  // The multiplier 3 becomes the bar width in ^BY3, and the height 0.5 becomes 103 dots.
  bar.h_mul = 3;
  bar.bc_hieght = 0.5;
  LabelElement big = text("9", 0.5, 0.5, "BIG");
  big.size = 20;
  LabelElement box = text("Z", 0.1, 0.1, "box");
  // Box sizes are hundredths of an inch: 200 and 100 give 410 and 205 dots, and the edge 0.02
  // gives 4. The origin includes the box height, (0.1 + 1) * 205.03 = 226.
  box.h_mul = 200;
  box.v_mul = 100;
  box.bc_hieght = 0.02;
  // A row with empty text sends nothing, so the output has six fields less this one.
  LabelElement empty = text("2", 2, 2, "");
  FakePort port;
  zebraprinter(port, {.labellength = 4},
               {bar, big, empty, text("1", 1, 1, "A^B~C_D", " 90"), box, text("9", 1, 1, "END")});
  EXPECT_EQ(port.writes, (std::vector<std::string>{
                             "^XA\r",
                             "^FT0205,0615^BY3,3.0,103^BCN,103,Y,N,Y^FDC42^FS\r",
                             "^FT0103,0718^A0N,50,56^FDBIG^FS\r",
                             "^FT0205,0615^ABR,11,7^FH_^FDA_5EB_7EC_5FD^FS\r",
                             "^FO0226,0800^GB205,410,4^FS\r",
                             "^FT0205,0615^A0N,20^FDEND^FS\r",
                             "^XZ\r",
                         }));
}

// One missing logo takes the others off too: QEL is in the printer's list, yet neither logo is
// printed. Only ACME is reported, and the text row still goes out.
TEST(Zpl, AMissingLogoIsLeftOutWithItsMessage) {
  LabelElement logo = text("Y", 1, 1, "ACME");
  logo.printtxt = " acme ";
  LabelElement second = logo;
  second.printtxt = "QEL";
  second.text = "QEL";
  std::vector<std::string> missing;
  FakePort port;
  port.stored = "QEL.GRF\r\n";
  zebraprinter(port, {.labellength = 4, .missingLogo = [&](const std::string& n) { missing.push_back(n); }},
               {logo, second, text("2", 1, 1, "T")});
  // The list is read to the end of the allowed tries, though its answer came on the third.
  EXPECT_EQ(port.reads, 21);
  EXPECT_EQ(missing, (std::vector<std::string>{"ACME"}));
  EXPECT_EQ(port.writes, (std::vector<std::string>{"^XA^HWE:*.GRF^XZ\r", "^XA\r", "^FT0205,0615^ACN,18,10^FDT^FS\r", "^XZ\r"}));
  // Present: printed, the last one placed with ^FO.
  port = FakePort{};
  port.stored = "E:ACME.GRF 1234\r\n";
  missing.clear();
  zebraprinter(port, {.labellength = 4, .missingLogo = [&](const std::string& n) { missing.push_back(n); }}, {logo});
  // The logo is found although printtxt is in lower case with blanks, and the list line has a
  // drive before the name and a size after it.
  EXPECT_TRUE(missing.empty());
  EXPECT_EQ(port.writes[2], "^FO0205,0615^XGE:ACME.GRF,1,1^FS\r");
}

TEST(Zpl, APortErrorStopsTheCommands) {
  FakePort port;
  // The first write passes and ^POI fails, so neither the row nor ^XZ follows.
  port.failAt = 2;
  zebraprinter(port, {.printerKind = "ZEBRA4000"}, {text("2", 1.0, 0.5, "X")});
  EXPECT_EQ(port.writes, (std::vector<std::string>{"^XA\r"}));
}

// After a port error nothing more of the label goes out, though a later write would succeed:
// the printer never gets the end of a label that lost a field, and the caller sees the error.
TEST(Zpl, AfterAPortErrorNothingMoreIsSentEvenWhenThePortRecovers) {
  FakePort port;
  port.failAt = 3;
  // The fourth write would succeed and set the error back to 0. An error still standing at the end
  // therefore proves that no fourth write was tried.
  port.transient = true;
  zebraprinter(port, {.printerKind = "ZEBRA4000"}, {text("2", 1, 0.5, "A"), text("2", 1, 1, "B"), text("2", 1, 1.5, "C")});
  EXPECT_EQ(port.writes, (std::vector<std::string>{"^XA\r", "^POI\r"}));
  EXPECT_NE(port.lastError(), 0);
}

// A logo name holding a ZPL command character or the parameter separator cannot be a stored
// graphic: the label prints without logos, with message 4104, and nothing of the name is sent.
TEST(Zpl, ALogoNameWithCommandCharactersIsLeftOut) {
  for (const std::string name : {"AC^XZ", "~JA", "ACME,9"}) {
    LabelElement logo = text("Y", 1, 1, name);
    logo.printtxt = name;
    std::vector<std::string> missing;
    FakePort port;
    // The name is in the printer's list on purpose, so only its characters can be the reason for
    // leaving it out. The list is not even asked for: the first write is ^XA.
    port.stored = name + ".GRF\r\n";
    EXPECT_TRUE(zebraprinter(port, {.labellength = 4, .missingLogo = [&](const std::string& n) { missing.push_back(n); }},
                             {logo, text("2", 1, 1, "T")}));
    EXPECT_EQ(missing, std::vector<std::string>{name});
    EXPECT_EQ(port.writes, (std::vector<std::string>{"^XA\r", "^FT0205,0615^ACN,18,10^FDT^FS\r", "^XZ\r"})) << name;
  }
}

// Positions below 0 or of 10,000 units and more, and a DPL bar code of 1,000 units and more,
// do not fit the fixed digits of the languages: the label is refused, naming the element,
// before anything goes to the printer.
TEST(Labels, AnElementThatDoesNotFitTheLanguagesFieldsRefusesTheLabel) {
  struct Case {
    const char* what;
    bool zpl;
    double length, x, y;
    bool refused;
    std::string font = "2";
    double bc_hieght = 0;
  };
  // For ZPL, 48.76 * 205.03 gives 9997, which fits four digits, and 48.78 gives 10001. For DPL, 99
  // * 101 is 9999 and 99.01 gives 10000. A DPL bar code height has three digits: 9.89 gives 999,
  // 9.9 gives 1000.
  const Case cases[] = {
      {"zpl beyond the label length", true, 4, 4.5, 1, true},
      {"zpl beyond the label height", true, 0, 1, 4.5, true},
      {"zpl 10,000 dots along", true, 0, 48.78, 1, true},
      {"zpl the last dot", true, 0, 48.76, 1, false},
      {"dpl left of the label", false, 0, -0.01, 1, true},
      {"dpl 10,000 units", false, 0, 99.01, 1, true},
      {"dpl 10,000 units across", false, 0, 1, 99.01, true},
      {"dpl the last unit", false, 0, 99, 99, false},
      {"dpl a bar code of 1,000 units", false, 0, 1, 1, true, "A", 9.9},
      {"dpl a bar code of 999 units", false, 0, 1, 1, false, "A", 9.89},
  };
  for (const Case& c : cases) {
    LabelElement logo = text("Y", 1, 1, "ACME");
    logo.printtxt = "ACME";
    LabelElement far = text(c.font, c.x, c.y, "FAR");
    far.bc_hieght = c.bc_hieght;
    std::vector<std::string> refused;
    LabelJob job{.labellength = c.length};
    job.doesNotFit = [&](const LabelElement& e) { refused.push_back(elementPlace(e)); };
    FakePort port;
    port.stored = "ACME.GRF\r\n";
    // The bad element comes last, after a stored logo and a good row. Empty writes thus show that
    // the whole label is checked before the first byte is sent.
    const std::vector<LabelElement> rows = {logo, text("2", 1, 1, "NEAR"), far};
    const bool written = c.zpl ? zebraprinter(port, job, rows) : citohprinter(port, job, {}, rows);
    EXPECT_EQ(written, !c.refused) << c.what;
    if (c.refused) {
      EXPECT_TRUE(port.writes.empty()) << c.what << ": not even the logo check";
      char at[64];
      std::snprintf(at, sizeof at, "\"FAR\" at %.3f, %.3f", c.x, c.y);
      EXPECT_EQ(refused, std::vector<std::string>{at}) << c.what;
    } else {
      EXPECT_TRUE(refused.empty()) << c.what;
      EXPECT_EQ(port.writes.back(), c.zpl ? "^XZ\r" : "E\r") << c.what;
    }
  }
}

// Every field of a ZPL stream is a known command with its origin inside the label.
TEST(Zpl, TheStreamIsWellFormedAndInsideTheLabel) {
  std::vector<LabelElement> rows = {text("2", 0.3, 0.5, "COIL"), text("0", 3.5, 3.9, "x"), text("9", 2, 2, "y")};
  LabelElement bar = text("A", 1, 2, "123");
  bar.bc_hieght = 0.4;
  rows.push_back(bar);
  for (double length : {0.0, 4.0}) {
    FakePort port;
    zebraprinter(port, {.printerKind = "ZEBRA4000", .labellength = length}, rows);
    // Groups 1 and 2 are the origin. After it comes a text font, a bar code, a box or a logo, and
    // field data may hold no raw ^ or ~.
    const std::regex field(R"(\^F[TO](\d{4}),(\d{4})(\^A[A-H0][NRIB],\d+(,\d+)?|\^BY3,\d\.\d,\d+\^B[3U92CE8LKPSA][NRIB],.*|\^GB\d+,\d+,\d+|\^XGE:.*)(\^FH_)?(\^FD[^^~]*)?\^FS\r)");
    ASSERT_EQ(port.writes.front(), "^XA\r");
    ASSERT_EQ(port.writes.back(), "^XZ\r");
    // The first and last writes are checked above, so the loop covers only what lies between them.
    for (size_t i = 1; i + 1 < port.writes.size(); ++i) {
      const std::string& w = port.writes[i];
      if (w == "^POI\r") continue;
      std::smatch m;
      ASSERT_TRUE(std::regex_match(w, m, field)) << w;
      // The first coordinate runs across the label, up to 4.25 inches or 871 dots, and the second
      // along it, up to 4 inches or 820 dots.
      EXPECT_LE(std::stoi(m[1]), static_cast<int>(4.25 * 205.03)) << w;
      EXPECT_LE(std::stoi(m[2]), static_cast<int>(4 * 205.03)) << w;
    }
  }
}

TEST(Dpl, ATextRowWithTheDefaultSetUp) {
  FakePort port;
  citohprinter(port, {}, {}, {text("2", 1.0, 0.6, "COIL")});
  // Four set-up lines follow the label start and W. In the record, 1.0 * 101 gives 0101 and 0.6 *
  // 101 gives 0061, ahead of the text.
  EXPECT_EQ(port.writes, (std::vector<std::string>{"\x02L\r", "W\r", "H06\r", "SG\r", "PG\r", "D11\r",
                                                   "12110000101" "0061COIL\r", "Q0001\r", "E\r"}));
}

TEST(Dpl, TheSetUpComesFromLabelprinterIni) {
  test_support::TempDir prog("vy-dplsetup");
  const std::string dir = prog.path() + "/";
  // Each call runs dplsetup again, so the second one sees the ini file written in between.
  const auto lines = [&] {
    FakePort port;
    citohprinter(port, {}, dplsetup(dir), {});
    // Writes 2 to 5 are the heat, slew, print speed and dot size lines; the label start and W come
    // before them.
    return std::vector<std::string>(port.writes.begin() + 2, port.writes.begin() + 6);
  };
  EXPECT_EQ(lines(), (std::vector<std::string>{"H06\r", "SG\r", "PG\r", "D11\r"})) << "no file";
  std::ofstream(dir + "labelprinter.ini", std::ios::binary)
      << "[PrinterSetup]\r\nHeatSetting=12\r\nSlewRate=\r\nPrintSpeed=C\r\nDotSize=22\r\n";
  EXPECT_EQ(lines(), (std::vector<std::string>{"H12\r", "SG\r", "PC\r", "D22\r"})) << "an empty key keeps its default";
}

TEST(Dpl, RecordsOfEveryKind) {
  LabelElement wide = text("3", 1, 1, "W");
  // Multipliers above 9 go out as letters, so 12 is C. The largest is 24, letter O, so 30 is cut
  // to that.
  wide.h_mul = 12;
  wide.v_mul = 30;
  // For font E the text goes out in upper case, without the control character and with a B in
  // front. The height is 0.5 * 101 = 51.
  LabelElement bar = text("E", 1, 1, "c42\x01");
  bar.h_mul = 3;
  bar.bc_hieght = 0.5;
  LabelElement small = text("9", 1, 1, "s");
  small.size = 4;
  LabelElement box = text("Z", 0.5, 0.5, " Box ");
  // The text chooses the shape: " Box " makes a b record with its edge, 0.02 * 101 = 2, given
  // twice, and "line" an l record without an edge.
  box.h_mul = 200;
  box.v_mul = 100;
  box.bc_hieght = 0.02;
  LabelElement line = box;
  line.text = "line";
  FakePort port;
  citohprinter(port, {.hexdump = true}, {"10", "C", "D", "12"},
               {wide, bar, small, text("1", 2, 1, "R", "270"), text("1", 3, 3, "keep", "45"), box, line, small});
  EXPECT_EQ(port.writes, (std::vector<std::string>{
                             "\x02P\r", "\x02L\r", "W\r", "H10\r", "SC\r", "PD\r", "D12\r",
                             "13CO00001010101W\r",
                             "1E3105101010101BC42\r",
                             "1911000" "01010101s\r",
                             "41110000202" "0101R\r",
                             "41110000202" "0101keep\r",
                             "1X1100000510051b0100020000020002\r",
                             "1X1100000510051l01000200\r",
                             "1911001" "01010101s\r",
                             "Q0001\r", "E\r", "\x01#\r"}));
}

// Every one-character font from "A" upward is a DPL bar code, but the logo "Y" and the box "Z".
TEST(Dpl, EveryFontFromAUpwardButYAndZIsABarCode) {
  struct Case {
    std::string font, record;  // "" none
  };
  const Case cases[] = {{"A", "1A11000" "01010101" "C42\r"}, {"X", "1X11000" "01010101" "C42\r"},
                        {"a", "1a11000" "01010101" "C42\r"}, {"e", "1e11000" "01010101" "C42\r"},
                        {"z", "1z11000" "01010101" "C42\r"}, {"[", "1[11000" "01010101" "C42\r"},
                        {"~", "1~11000" "01010101" "C42\r"}, {"Z", ""}, {"AB", ""}, {"@", ""}};
  for (const Case& c : cases) {
    FakePort port;
    citohprinter(port, {}, {}, {text(c.font, 1, 1, "c42")});
    // A label without rows is eight writes: six to open and set up, then Q0001 and E. A record
    // makes nine and sits at index 6.
    ASSERT_EQ(port.writes.size(), c.record.empty() ? 8u : 9u) << c.font;
    if (!c.record.empty()) {
      EXPECT_EQ(port.writes[6], c.record) << c.font;
    }
  }
}

TEST(Dpl, APortErrorEndsTheRowsAndTheClosingCommands) {
  FakePort port;
  // With hexdump seven writes come before the rows, so row A is the eighth and row B the ninth,
  // which fails. Q0001, E and the closing hexdump command then stay unsent.
  port.failAt = 9;
  citohprinter(port, {.hexdump = true}, {}, {text("2", 1, 1, "A"), text("2", 1, 1, "B")});
  EXPECT_EQ(port.writes.size(), 8u);
  EXPECT_EQ(port.writes.back(), "12110000101" "0101A\r");
}

}  // namespace
}  // namespace vy::labels
