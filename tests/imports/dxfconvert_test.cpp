// The DXF conversion on the test drawings of make_drawings.py: the reader against ezdxf, the
// part rows handed over, the log, the orientation, the part numbers and what becomes of the
// drawing files.
#include "imports/dxfconvert.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <sstream>

#include "dxf_fixture.h"
#include "frame/prompt.h"

namespace vy::imports::testing {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps CR LF and single-byte characters as they stand in the file, so texts can be
// compared byte for byte. A file that cannot be opened gives an empty string, not an error; the
// callers notice it by what they then fail to find.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(DxfReader, AgreesWithEzdxfOnTheLinesAndCirclesOfEveryDrawing) {
  std::map<std::string, std::map<std::string, int>> wanted;  // file -> "LINE layer" -> count
  std::istringstream manifest(slurp(VY_DRAWINGS "/manifest.txt"));
  // The loop head takes the first three words of a manifest entry and the body the fourth, the
  // count, so the loop ends at the first entry that is not complete.
  for (std::string file, kind, layer; manifest >> file >> kind >> layer;) {
    int n = 0;
    manifest >> n;
    // Circles off the layer TOOL are left out here because the reader does not keep them. Lines
    // are compared on every layer, each layer with its own count.
    if (kind == "LINE" || layer == "TOOL") wanted[file][kind + " " + layer] = n;
  }
  // Without this a missing or shortened manifest would leave the loop below with little or nothing
  // to compare, and the test would pass.
  ASSERT_GE(wanted.size(), 10u);
  for (const auto& [file, counts] : wanted) {
    const std::optional<dxf::Drawing> d = dxf::read_drawing(slurp(VY_DRAWINGS "/" + file));
    ASSERT_TRUE(d) << file;
    std::map<std::string, int> read;
    for (const dxf::Line& l : d->lines) ++read["LINE " + l.layer];
    // The key is set only when there are circles: the maps are compared key by key, so an entry
    // with the count 0 would differ from a manifest that names no circle.
    if (!d->circles.empty()) read["CIRCLE TOOL"] = static_cast<int>(d->circles.size());
    EXPECT_EQ(read, counts) << file;
  }
}

TEST(DxfReader, ReadsStrictPairs) {
  // A value "0" inside a passed-over entity is a value, not the start of the next entity.
  const char* text_zero = "0\nSECTION\n2\nENTITIES\n0\nTEXT\n8\nNOTES\n1\n0\n0\nLINE\n8\nshape1\n10\n1.5\n20\n2\n11\n3\n21\n4\n0\nEOF\n";
  std::optional<dxf::Drawing> d = dxf::read_drawing(text_zero);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->lines.size(), 1u);
  // Layer names come back in capitals: shape1 in the text is SHAPE1 in the drawing.
  EXPECT_EQ(d->lines[0].layer, "SHAPE1");
  EXPECT_DOUBLE_EQ(d->lines[0].x1, 1.5);
  EXPECT_DOUBLE_EQ(d->lines[0].y2, 4);
  // Line ends CR LF, codes with blanks, a LINE without layer, circles on TOOL only.
  d = dxf::read_drawing("  0\r\nLINE\r\n 10\r\n0.123456\r\n0\r\nCIRCLE\r\n8\r\nTOOLS\r\n40\r\n1\r\n0\r\nCIRCLE\r\n8\r\ntool\r\n40\r\n2\r\n0\r\nEOF\r\n");
  ASSERT_TRUE(d);
  ASSERT_EQ(d->lines.size(), 1u);
  EXPECT_EQ(d->lines[0].layer, "");
  // Coordinates are rounded to four decimals as they are read: 0.123456 becomes 0.1235.
  EXPECT_DOUBLE_EQ(d->lines[0].x1, 0.1235);
  // The layer has to be TOOL in full, in capitals or not: TOOLS is dropped and tool is kept. The
  // two radii differ, so the radius 2 below proves which circle was left.
  ASSERT_EQ(d->circles.size(), 1u);
  EXPECT_DOUBLE_EQ(d->circles[0].radius, 2);

  // A text the reader must refuse, with the line, counted from 1, that it has to name.
  struct Broken {
    const char* text;
    size_t line;
  };
  for (const Broken& b : {Broken{"LINE\n0\n", 1}, Broken{"0\nLINE\n8\n", 3}, Broken{"0\nLINE\n1.5\nX\n", 3}}) {
    dxf::ReadError error;
    EXPECT_FALSE(dxf::read_drawing(b.text, &error)) << b.text;
    EXPECT_EQ(error.line, b.line) << b.text;
  }
  // Leading blanks and a plus sign are accepted, an exponent counts, and whatever follows the
  // number is ignored. A text that does not begin with a number gives 0, as an empty one does.
  for (const auto& [value, number] : std::vector<std::pair<const char*, double>>{
           {"12.5abc", 12.5}, {"  +3", 3}, {"x1", 0}, {"1e3", 1000}, {"-0.25", -0.25}, {"", 0}})
    EXPECT_DOUBLE_EQ(dxf::leading_number(value), number) << value;
}

// A drawing cut at any pair before the end of its entities section is unreadable; cut after
// it (in the sections that follow, or at the end-of-file pair), its entities are all there.
TEST(DxfReader, ATextCutShortBeforeTheEndOfItsEntitiesIsUnreadable) {
  const std::string text = slurp(VY_DRAWINGS "/panel.dxf");
  std::vector<size_t> starts;  // where each line begins
  // The text has to end with a line feed: the last find then leads to text.size() and ends the
  // loop. Without it, npos + 1 would wrap round to 0 and the loop would start again.
  for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) starts.push_back(at);
  const size_t entities = text.find("\nENTITIES\n"), end = text.find("\nENDSEC\n", entities);
  // One check serves both searches: if ENTITIES is not found, the second search starts at npos and
  // finds nothing either.
  ASSERT_NE(end, std::string::npos);
  const size_t whole = dxf::read_drawing(text)->lines.size();
  size_t cut_short = 0;
  for (size_t line = 0; line <= starts.size(); line += 2) {
    const size_t cut = line < starts.size() ? starts[line] : text.size();
    dxf::ReadError error;
    const std::optional<dxf::Drawing> d = dxf::read_drawing(std::string_view(text).substr(0, cut), &error);
    // end is the line feed before ENDSEC, so end + 1 is where that word begins. Any cut up to
    // there leaves the section open, even when all its entities have been read.
    if (cut <= end + 1) {
      EXPECT_FALSE(d) << "cut at line " << line + 1;
      EXPECT_TRUE(error.cut_short) << "cut at line " << line + 1;
      ++cut_short;
    } else {
      ASSERT_TRUE(d) << "cut at line " << line + 1;
      EXPECT_EQ(d->lines.size(), whole) << "cut at line " << line + 1;
    }
  }
  // Makes sure that the refusing branch was really taken many times, which a very small drawing or
  // a wrong value of end would not give.
  EXPECT_GT(cut_short, 100u);
}

// The folder name and the file name without its extension are joined and then cut into groups of
// three, five and three characters with a blank between them; the rest is dropped. 086 and
// ABCDEFGHIJKL thus give 086 ABCDE FGH, and IJKL is lost.
TEST(DxfPartNumber, RuleOneTakesTheFolderAndTheFileName) {
  EXPECT_EQ(dxf::folder_part_number("/plant/dxf/086/ABCDEFGH.DXF"), "086 ABCDE FGH");
  EXPECT_EQ(dxf::folder_part_number("/plant/dxf/079/12345678.dxf"), "079 12345 678");
  EXPECT_EQ(dxf::folder_part_number("/plant/dxf/086/ABCDEFGHIJKL.dxf"), "086 ABCDE FGH");
  // Short names are not padded: 1 and AB join to 1AB, which fills the first group, and the two
  // empty groups leave just their blanks.
  EXPECT_EQ(dxf::folder_part_number("/plant/1/AB.dxf"), "1AB  ");
}

// The date and time are fixed, which lets the tests compare the log as a whole.
const std::string kHead = "\"DXF\" FILE CONVERSION on 03/10/2026 at 08:00:00\r\n";
// Within a run the log parts its lines by a bare CR; CR LF comes only after the heading and in
// this ending. The mixture is part of the expected text.
const std::string kEnd = "\r--------------------\r\n\r  \r\n";

std::string upper(const std::string& s) { return text::upper(s); }

// The panel's rows: holes at 10, 60 and 100 and the square at 30.5 from the drawing's left,
// offsets from the right end; y by the centre line 6.31015; the print tool at 3.094.
const std::string kPanelRows =
    "\"P-100\",120.000,\"R\",10,1,110.000,F,\"\",3.310,2\r\n"
    "\"P-100\",120.000,\"R\",10,1,60.000,F,\"\",3.190,1\r\n"
    "\"P-100\",120.000,\"R\",11,1,20.000,F,\"\",,2\r\n"
    "\"P-100\",120.000,\"R\",20,1,89.500,F,\"\",0.810,2\r\n"
    "\"P-100\",120.000,\"R\",30,1,116.906,F,\"\",,\r\n";

TEST_F(DxfTest, APanelGivesItsRowsWithOffsetsFromTheReferenceEndAndYByTheCentreLine) {
  link::vycomm& e = dxf_engine();
  panel_type(drop_);
  drawing("panel.dxf", drop_ + "P-100.dxf");
  // convert gives false for a run without errors.
  EXPECT_FALSE(convert(e, drop_ + "*.dxf"));
  // The last two fields are the distance from the centre line and its side, 1 above and 2 below. A
  // hole at y 3 lies 3.310 below 6.31015, one at 9.5 lies 3.190 above it. The hole on the line
  // itself has an empty distance and the side 2.
  EXPECT_EQ(partin(), kPanelRows);
  // The log counts 4 punches for five rows, as the print tool's row is not a punch of the drawing.
  // The degree sign is the single byte B0, not its two bytes in UTF-8.
  EXPECT_EQ(log(), kHead + "\r1 \"DXF\" files to process\r\rProcessing " + upper(drop_) +
                       "P-100.DXF\rRotation: 0\xB0\rPart dimensions: 120.0000 X 12.6202\rP-100  (4 punches)    PANEL"
                       "\rCreating output file\rConversion complete with no errors." + kEnd);
  EXPECT_FALSE(fs::exists(drop_ + "P-100.dxf"));
  // The run's work tables were its own: none is left in the shared data folder.
  for (const char* table : {"dxf1", "lines1", "circles1", "badpunch1", "sq_punch1"})
    EXPECT_FALSE(fs::exists(data_ + "/" + table + ".dbf")) << table;
}

TEST_F(DxfTest, TurnedDrawingsGiveTheSamePart) {
  link::vycomm& e = dxf_engine();
  panel_type(drop_);
  struct Case {
    const char* file;
    const char* rotation;
  };
  for (const Case& c : {Case{"panel_cw.dxf", "Rotation: 90  Flipped X-axis\xB0"}, Case{"panel_half.dxf", "Rotation: 180  Flipped X-axis\xB0"},
                        Case{"panel_ccw.dxf", "Rotation: 270\xB0"}}) {
    // The hand-over file and the log of the case before have to go first, or its rows and lines
    // could be taken for those of this case.
    fs::remove(data_ + "/PARTIN.DEL");
    fs::remove(data_ + "/DXFConvert.txt");
    // The part is named after the file, so each drawing gets the same name and the expected rows
    // can stay the same.
    drawing(c.file, drop_ + "P-100.dxf");
    EXPECT_FALSE(convert(e, drop_ + "*.dxf")) << c.file;
    EXPECT_EQ(partin(), kPanelRows) << c.file;
    EXPECT_NE(log().find(std::string("\r") + c.rotation + "\rPart dimensions: 120.0000 X 12.6202\r"), std::string::npos)
        << c.file << log();
  }
}

TEST_F(DxfTest, AKeyLineDrawnFromRightToLeftMirrorsTheDrawing) {
  link::vycomm& e = dxf_engine();
  panel_type(drop_);
  drawing("panel_flipped.dxf", drop_ + "P-100.dxf");
  EXPECT_FALSE(convert(e, drop_ + "*.dxf"));
  // A mirrored drawing is reported in the log but is no error. Each hole and the square change
  // from an offset o to 120 - o, so 110 becomes 10 and 89.5 becomes 30.5, while the y fields stay.
  // The print tool keeps 116.906, since it is set from the part's end and not from the drawing.
  EXPECT_NE(log().find("\rRotation: 0  Flipped X-axis\xB0\r"), std::string::npos) << log();
  // The hole 10 from the drawing's left edge lies 10 from the part's right end.
  EXPECT_EQ(partin(),
            "\"P-100\",120.000,\"R\",11,1,100.000,F,\"\",,2\r\n"
            "\"P-100\",120.000,\"R\",10,1,60.000,F,\"\",3.190,1\r\n"
            "\"P-100\",120.000,\"R\",10,1,10.000,F,\"\",3.310,2\r\n"
            "\"P-100\",120.000,\"R\",20,1,30.500,F,\"\",0.810,2\r\n"
            "\"P-100\",120.000,\"R\",30,1,116.906,F,\"\",,\r\n");
}

TEST_F(DxfTest, TheKeyLineIsFoundFourTenThousandthsOffButNotSix) {
  link::vycomm& e = dxf_engine();
  // rotateref is where the key line is looked for; the two drawings have theirs 0.0004 and 0.0006
  // away from it.
  panel_type(drop_, {{"rotateref", N(1.673)}});
  drawing("key_near.dxf", drop_ + "A.dxf");
  drawing("key_off.dxf", drop_ + "B.dxf");
  // A key line that is not found is only noted in the log: the part is converted unturned and the
  // run still counts as clean.
  EXPECT_FALSE(convert(e, drop_ + "*.dxf"));
  const std::string text = log();
  const size_t a = text.find("\rRotation: 0\xB0\r"), b = text.find("\rRotation: 0  No bend info?\xB0\r");
  EXPECT_NE(a, std::string::npos) << text;
  EXPECT_NE(b, std::string::npos) << text;
  // The log lines checked here do not name their drawing. A is processed before B, so the order
  // ties each message to its file.
  EXPECT_LT(a, b);
}

TEST_F(DxfTest, AfterABadDrawingTheRestAreRenamedAndOnlyTheEarlierAreHandedOver) {
  link::testing::DeliveredMessages texts(data_);
  link::vycomm& e = dxf_engine();
  panel_type(drop_);
  drawing("panel.dxf", drop_ + "A.dxf");
  drawing("bad_hole.dxf", drop_ + "B.dxf");
  // The same good drawing as A. It is held back only because it comes after the bad one.
  drawing("panel.dxf", drop_ + "C.dxf");
  EXPECT_TRUE(convert(e, drop_ + "*.dxf"));
  EXPECT_FALSE(fs::exists(drop_ + "A.dxf"));
  EXPECT_TRUE(fs::exists(drop_ + "B.DXB"));
  EXPECT_TRUE(fs::exists(drop_ + "C.DXB"));
  std::string rows = kPanelRows;
  // Turns the panel's rows into those of part A. The loop ends because the new name does not
  // contain the old one.
  for (size_t at; (at = rows.find("P-100")) != std::string::npos;) rows.replace(at, 5, "A");
  EXPECT_EQ(partin(), rows);
  const std::string part = "\rRotation: 0\xB0\rPart dimensions: 120.0000 X 12.6202\r";
  // C is still read and logged like the others, although it is not handed over, and the output
  // file is still created for A.
  EXPECT_EQ(log(), kHead + "\r3 \"DXF\" files to process" +
                       "\r\rProcessing " + upper(drop_) + "A.DXF" + part + "A  (4 punches)    PANEL" +
                       "\r\rProcessing " + upper(drop_) + "B.DXF" + part + "B  (4 punches)    PANEL" +
                       "\rThis part has invalid punches!\rInvalid circle punch at (90.000,6.000)  diameter 0.750" +
                       "\r\rProcessing " + upper(drop_) + "C.DXF" + part + "C  (4 punches)    PANEL" +
                       "\rCreating output file\rConversion complete with errors." + kEnd);
  EXPECT_TRUE(listed("B has invalid punches!"));
  EXPECT_TRUE(listed("\"DXF\" Conversion has errors."));
}

// A drawing cut short (the plant's copy broke off) is refused as unreadable, not taken for a
// part with its later holes missing.
TEST_F(DxfTest, ADrawingCutShortIsRefusedAndRenamed) {
  link::vycomm& e = dxf_engine();
  panel_type(drop_);
  drawing("panel.dxf", drop_ + "A.dxf");
  const std::string whole = slurp(VY_DRAWINGS "/panel.dxf");
  // The inner search finds the first circle and the outer one, starting a character later, the
  // second. The blanks before the 0 belong to the way the drawing writes its group codes.
  const size_t second_hole = whole.find("\n  0\nCIRCLE\n", whole.find("\n  0\nCIRCLE\n") + 1);
  ASSERT_NE(second_hole, std::string::npos);
  // The + 1 keeps the line feed, so the text ends on a complete pair and holds one whole hole:
  // only the missing end gives it away. The stream is a temporary and is closed at the end of this
  // statement, before the conversion reads the file.
  std::ofstream(drop_ + "B.dxf", std::ios::binary) << whole.substr(0, second_hole + 1);
  EXPECT_TRUE(convert(e, drop_ + "*.dxf"));
  EXPECT_NE(log().find("\rThis part has invalid punches!\rUnreadable drawing: it ends before its end of file (EOF)"),
            std::string::npos)
      << log();
  EXPECT_TRUE(fs::exists(drop_ + "B.DXB"));
  EXPECT_EQ(partin().find("\"B\""), std::string::npos) << partin();
  EXPECT_NE(partin().find("\"A\",120.000"), std::string::npos);
}

// A round hole drawn as an arc of a full turn on TOOL is the hole a circle would be; an arc of
// half a turn there is no hole.
TEST_F(DxfTest, AFullTurnArcOnToolIsARoundHole) {
  link::vycomm& e = dxf_engine();
  panel_type(drop_);
  drawing("arc_hole.dxf", drop_ + "P-100.dxf");
  EXPECT_FALSE(convert(e, drop_ + "*.dxf"));
  EXPECT_EQ(partin(), kPanelRows);
}

TEST_F(DxfTest, AFolderWithoutDrawingsLogsItsOwnEnding) {
  link::vycomm& e = dxf_engine();
  panel_type(drop_);
  // Finding nothing to convert gives true, as a failed run does.
  EXPECT_TRUE(convert(e, drop_ + "*.dxf"));
  // The dashes follow the message with no CR between them, so kEnd does not fit here.
  EXPECT_EQ(log(), kHead + "\rThere were no \"DXF\" files found to process--------------------\r\n  \r\n");
  EXPECT_FALSE(fs::exists(data_ + "/PARTIN.DEL"));
}

TEST_F(DxfTest, DrawingsWhoseFolderHasNoPartTypeStay) {
  link::testing::DeliveredMessages texts(data_);
  link::vycomm& e = dxf_engine();
  panel_type(drop_);
  row("dxftypes", {{"type", T("OTHER")}, {"location", T(data_ + "/twice/")}});
  // A second type with the same location: the folder alone no longer decides the type, and none is
  // picked.
  row("dxftypes", {{"type", T("THIRD")}, {"location", T(data_ + "/twice/")}});
  drawing("panel.dxf", data_ + "/none/P.dxf");
  drawing("panel.dxf", data_ + "/twice/P.dxf");
  // Without a type in the call it is looked up by the folder. Failing that is no failed run: the
  // drawings keep their names for a later one.
  EXPECT_FALSE(convert(e, data_ + "/none/*.dxf"));
  EXPECT_FALSE(convert(e, data_ + "/twice/*.dxf"));
  EXPECT_TRUE(fs::exists(data_ + "/none/P.dxf"));
  EXPECT_TRUE(fs::exists(data_ + "/twice/P.dxf"));
  EXPECT_NE(log().find("\r\rNo part type is set up for the folder " + data_ + "/none/."), std::string::npos) << log();
  EXPECT_NE(log().find("\r\rSeveral part types are set up for the folder " + data_ + "/twice/."), std::string::npos);
  EXPECT_FALSE(fs::exists(data_ + "/PARTIN.DEL"));
}

TEST_F(DxfTest, APartWithoutPunchesGetsItsEmptyRowAndTheDefaultPrintTool) {
  link::vycomm& e = dxf_engine();
  row("dxftypes", {{"type", T("PLAIN")}, {"location", T(drop_)}, {"reference", N(1)}});
  drawing("blank.dxf", drop_ + "BLANK.dxf");
  EXPECT_FALSE(convert(e, drop_ + "*.dxf", 2, "PLAIN", true));
  // The first row has no tool and stands for the part itself. The second is the default print tool
  // 100, 3.094 from the end that reference 1 measures from.
  EXPECT_EQ(partin(), "\"BLANK\",40.000,\"\",,,,F,\"\",,\r\n\"BLANK\",40.000,\"\",100,,3.094,F,\"\",,\r\n");
  EXPECT_NE(log().find("\rBLANK  (0 punches)    PLAIN"), std::string::npos);
}

TEST_F(DxfTest, BadDrawingsOfEveryKindAreRenamedNeverReplacingAFile) {
  link::vycomm& e = dxf_engine();
  panel_type(drop_);
  drawing("huge.dxf", drop_ + "H.dxf");
  std::ofstream(drop_ + "J.dxf", std::ios::binary) << "not a drawing\n";
  // The name that H.dxf would be renamed to is already taken, so it must move on to H-1.DXB and
  // leave this content alone.
  std::ofstream(drop_ + "H.DXB", std::ios::binary) << "kept";
  EXPECT_TRUE(convert(e, drop_ + "*.dxf"));
  EXPECT_NE(log().find("\rThis part has invalid punches!\rPart dimensions out of range"), std::string::npos) << log();
  EXPECT_NE(log().find("\rThis part has invalid punches!\rUnreadable drawing: line 1 is no group code"), std::string::npos);
  EXPECT_EQ(slurp(drop_ + "H.DXB"), "kept");
  EXPECT_TRUE(fs::exists(drop_ + "H-1.DXB"));
  EXPECT_TRUE(fs::exists(drop_ + "J.DXB"));
  // No drawing before the first bad one means no rows, and then no hand-over file is made at all.
  EXPECT_FALSE(fs::exists(data_ + "/PARTIN.DEL"));
}

TEST_F(DxfTest, AReadOnlyDrawingIsRenamedAndOneInADxbFolderOfAFailedRunStays) {
  link::vycomm& e = dxf_engine();
  panel_type(drop_);
  drawing("panel.dxf", drop_ + "R.dxf");
  ::chmod((drop_ + "R.dxf").c_str(), 0444);
  // The part is converted and handed over like any other; only the deletion is replaced by
  // renaming. On POSIX systems the mode of a file does not stop its removal, so the conversion has
  // to look at it itself.
  EXPECT_FALSE(convert(e, drop_ + "*.dxf"));
  EXPECT_TRUE(fs::exists(drop_ + "R.DXB"));
  EXPECT_NE(partin().find("\"R\",120.000"), std::string::npos);

  const std::string old = drop_ + "DXB-old/";
  drawing("bad_hole.dxf", old + "B.dxf");
  // The folder's name contains DXB, and there a failed run leaves even the bad drawing under its
  // own name. The type is given in the call, since the location set up is the folder above.
  EXPECT_TRUE(convert(e, old + "*.dxf", 2, "PANEL"));
  EXPECT_TRUE(fs::exists(old + "B.dxf"));
}

TEST_F(DxfTest, WhenTheHandOverFailsNothingConvertedIsDeleted) {
  link::testing::DeliveredMessages texts(data_);
  link::vycomm& e = dxf_engine();
  // The folder missing does not exist, so the hand-over file cannot be written there although the
  // drawing itself is good.
  ini("[Vy_Comm]\r\nPartInFile=" + data_ + "/missing/PARTIN.DEL\r\n");
  panel_type(drop_);
  drawing("panel.dxf", drop_ + "A.dxf");
  EXPECT_TRUE(convert(e, drop_ + "*.dxf"));
  // Renamed, not deleted: with no rows handed over, the drawing is the only copy of the part.
  EXPECT_TRUE(fs::exists(drop_ + "A.DXB"));
  EXPECT_NE(log().find("\rConversion complete with errors."), std::string::npos);
  EXPECT_FALSE(listed("\"DXF\" Conversion has errors."));  // the hand-over gave its own message
}

TEST_F(DxfTest, TheBrenolVariantDropsShortNamesAndMakesItsPartsPermanent) {
  link::vycomm& e = dxf_engine();
  // The variant is chosen by this text.
  e.program.mcver = "Standard Brenol Coil";
  panel_type(drop_);
  drawing("panel.dxf", drop_ + "086/1.dxf");         // name too short
  drawing("panel.dxf", drop_ + "086/AB5CD7.dxf");    // sixth character not 0 to 4
  drawing("panel.dxf", drop_ + "086/AB5CD3.dxf");
  // The number 1 asks for part numbers from folder and file name, where 2 takes the file name
  // alone. The two drawings passed over stay as they are and do not make the run a failed one.
  EXPECT_FALSE(convert(e, drop_ + "086/*.dxf", 1, "PANEL"));
  EXPECT_TRUE(fs::exists(drop_ + "086/1.dxf"));
  EXPECT_TRUE(fs::exists(drop_ + "086/AB5CD7.dxf"));
  EXPECT_FALSE(fs::exists(drop_ + "086/AB5CD3.dxf"));
  const std::string rows = partin();
  // Position 0 means that no row of another drawing comes first. 086 and AB5CD3 give 086 AB5CD 3,
  // and the T after the offset marks the part as permanent, where the other tests have F.
  EXPECT_EQ(rows.find("\"086 AB5CD 3\",120.000,\"R\",10,1,110.000,T,"), 0u) << rows;
}

TEST_F(DxfTest, TheInteractiveRunShowsItsProgressAndAsksThroughThePrompt) {
  frame::ScriptedPrompt prompt;
  frame::PromptScope scope(prompt);
  link::vycomm& e = dxf_engine();
  panel_type(drop_);
  std::vector<std::string> shown;
  DxfEnv env{e.program, e.settings, e.session};
  // Both waits are set to zero, so the new drawing is taken at once and the test does not sleep.
  env.settle = env.handover_wait = std::chrono::milliseconds(0);
  env.progress = [&](const std::string& text) { shown.push_back(text); };
  EXPECT_TRUE(dxf2patt(env, {drop_ + "*.dxf"}));
  ASSERT_EQ(prompt.asked.size(), 1u);
  EXPECT_EQ(prompt.asked[0].text(), "There were no \"DXF\" files found to process");
  // The empty text at the end clears the display; it comes after a run that found nothing as well
  // as after one with errors.
  EXPECT_EQ(shown, (std::vector<std::string>{"\"DXF\" FILE CONVERSION \rInitializing data files", ""}));

  drawing("bad_hole.dxf", drop_ + "B.dxf");
  shown.clear();
  EXPECT_TRUE(dxf2patt(env, {drop_ + "*.dxf", 2, "", "PANEL"}));
  // The prompt keeps its list over both runs, unlike shown, which is cleared: the second question
  // is therefore at index 1.
  ASSERT_EQ(prompt.asked.size(), 2u);
  EXPECT_EQ(prompt.asked[1].buttons, (std::vector<std::string>{"View Errors", "Finish"}));
  EXPECT_EQ(shown, (std::vector<std::string>{"\"DXF\" FILE CONVERSION \rInitializing data files",
                                             "\"DXF\" FILE CONVERSION \rProcessing B.DXF",
                                             "\"DXF\" FILE CONVERSION \rCreating output file", ""}));
}

}  // namespace
}  // namespace vy::imports::testing
