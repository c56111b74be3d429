// The XML import on real data folders: the reader's codes and Error.txt texts, its line rules,
// the merge of records by key, and a file of all six sections applied by the processors in
// their order.
#include "imports/xmlimport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "frame/editlock.h"
#include "frame/user_fixture.h"
#include "imports/customerimport.h"
#include "imports/import_lines.h"
#include "imports/importfiles.h"
#include "imports/materialimport.h"
#include "imports/pcodeimport.h"
#include "imports/master_fixture.h"
#include "imports/tooling.h"
#include "imports/xmlreader.h"

namespace vy::imports::testing {
namespace {

namespace fs = std::filesystem;

Value T(const char* s) { return Value::text(s); }
Value N(double d) { return Value::number(d); }

// The double quotes matter: the first case of ResultCodesAndTheirErrorTexts gives the version in
// single quotes and ends in kXmlNoVersion. The spaces around the first equals sign stay too, since
// each file built on this line then also shows that the reader accepts them.
const char* const kDeclaration = "<?xml version = \"1.0\" encoding=\"UTF-8\"?>";

// A file of all six sections. The order's item punches part P-1, which CTL_PUNCHING gave
// other punches before; CTL_PRODUCTS and the order both name RIB36 on machine 1.
const std::vector<std::string> kAllSections = {
    kDeclaration,
    "<PLANT_IMPORT>",
    "<CUSTOMERS>",
    "  <CUSTOMER CUSTOMER_ACTION=\"A\" CUSTOMER_CODE=\"ACME\" CUSTOMER_NAME=\"Acme Roofing\">",
    "    <ADDRESS1>12 Mill Road</ADDRESS1>",
    "    <CITY>Springfield</CITY>",
    "    <INSTRUCTIONS>Dock 3</INSTRUCTIONS>",
    "  </CUSTOMER>",
    "</CUSTOMERS>",
    "<CTL_MATERIALS>",
    "  <MATERIAL MATERIAL_ACTION=\"A\" MATERIAL_CODE=\"RED26\">",
    "    <GAUGE>26</GAUGE>",
    "    <THICKNESS>0.0185</THICKNESS>",
    "    <COIL_WIDTH>41.5</COIL_WIDTH>",
    "    <LBS_PER_FT>1.45</LBS_PER_FT>",
    "  </MATERIAL>",
    "</CTL_MATERIALS>",
    "<CTL_PRODUCTS>",
    "  <PRODUCT_PROFILE PROFILE_ACTION=\"A\" PRODUCT_CODE=\"RIB36\" COMM_GROUP=\"0\" MACHINE_ID=\"01\">",
    "    <PRODUCT_GROUP>R1</PRODUCT_GROUP>",
    "    <DESCRIPTION>Rib panel</DESCRIPTION>",
    "    <FINISHED_WIDTH>36</FINISHED_WIDTH>",
    "  </PRODUCT_PROFILE>",
    "</CTL_PRODUCTS>",
    "<CTL_PUNCHING>",
    "  <PUNCHING PART_NUMBER=\"P-1\" PRODUCT_GROUP=\"R1\" PART_OPTION=\"R\">",
    "    <PART_LENGTH>100</PART_LENGTH>",
    "    <PUNCHES>",
    "      <PUNCH SHAPE_OR_MACRO=\"S\" SHAPE_MACRO_NAME=\"RND\" X_COORDINATE=\"10\" X_REFERENCE=\"LE\" Y_COORDINATE=\"0.5\" "
    "Y_REFERENCE=\"CM\" DIAMETER_LENGTH=\"0.25\" WIDTH=\"0.25\"></PUNCH>",
    "    </PUNCHES>",
    "  </PUNCHING>",
    "</CTL_PUNCHING>",
    "<CTL_ORDERS>",
    "  <Order Order_Number=\"ORD-1\" Order_Action=\"A\">",
    "    <Work_Order>WO-1</Work_Order>",
    "    <Customer>",
    "      <Customer_Name>Acme Roofing</Customer_Name>",
    "    </Customer>",
    "    <Bundles>",
    "      <Bundle Material_Code=\"RED26\" Product_Code=\"RIB36\" Bundle_Number=\"1\">",
    "        <Product_Profile COMM_Group=\"0\" Machine_ID=\"01\">",
    "          <Product_Group>R1</Product_Group>",
    "        </Product_Profile>",
    "        <Bundle_User_Data>",
    "          <Bundle_User1>first bundle</Bundle_User1>",
    "        </Bundle_User_Data>",
    "        <Items>",
    "          <Item Item_ID=\"I-1\" Item_Action=\"A\" Quantity=\"2\" Length=\"120\">",
    "            <Punching Part_Number=\"P-1\" Part_Option=\"R\">",
    "              <Part_Length>120</Part_Length>",
    "              <Punches>",
    "                <Punch Shape_or_Macro=\"S\" Shape_Macro_Name=\"RND\" X_Coordinate=\"20\" X_Reference=\"LE\" "
    "Y_Coordinate=\"0.5\" Y_Reference=\"CM\" Diameter_Length=\"0.25\" Width=\"0.25\"></Punch>",
    "              </Punches>",
    "            </Punching>",
    "          </Item>",
    "          <Item Item_ID=\"I-2\" Item_Action=\"A\" Quantity=\"3\" Length=\"96\"></Item>",
    "        </Items>",
    "      </Bundle>",
    "    </Bundles>",
    "  </Order>",
    "</CTL_ORDERS>",
    "<COILS>",
    "  <COIL coil_action=\"A\" coil_number=\"C-1\" material_code=\"RED26\" status=\"I\">",
    "    <description>Red coil</description>",
    "    <date_in>2026-03-02</date_in>",
    "    <start_length>2500</start_length>",
    "  </COIL>",
    "</COILS>",
    "</PLANT_IMPORT>",
};

// The tests reach the same XmlImport in two ways: by the job name parse_xml_file, as the engine
// would run it, or by calling parse_xml_file on `xml` directly to watch one slice at a time.
// Reader-only tests use empty_rows and read_lines instead and apply nothing to the target tables.
class XmlImportTest : public MasterImportTest {
 protected:
  void SetUp() override {
    row("partprof", {{"profile", T("R1")}, {"partwidth", N(4)}});
    // This tool fits the punches of kAllSections in shape name, size and height: RND, 0.25 by
    // 0.25, 0.5 from CM. That match is where the tool number 20 expected in the punches table
    // comes from, so a change to either side breaks the tests that expect the part to be tooled.
    row("tool_set", {{"profile", T("R1")}, {"punchtype", T("RND")}, {"holesize", N(0.25)}, {"holewidth", N(0.25)},
                     {"y_locate", N(0.5)}, {"y_ref", T("CM")}, {"holecount", N(1)}, {"tool", N(20)}});
    engine_on();
    parts = std::make_shared<PartImport>();
    // The XML import gets the very order and part import objects that the tests call themselves.
    // It has to be the same `import`, because WaitsWhileTheOrderImportRuns starts an order run
    // directly and expects the XML import to see it going on.
    xml = std::make_shared<XmlImport>(XmlImportServices{import, parts, {}, {}});
    // With no settling time a file written a moment ago is taken on the first run. The tests write
    // their files and run the job at once, so a positive time here could leave those files lying.
    xml->settle = std::chrono::milliseconds(0);
    // Registering this object, not a new one, lets a test run the job by name and then ask
    // `xml->running()` about that same run.
    register_xml_import(jobs, xml);
  }
  // The fields of the work tables, as the run gives them to the reader.
  XmlRows empty_rows() const {
    // A session of its own keeps these tables out of the engine's session, where an open work
    // table would look like a stage in progress to the tests that call `session.find`. The field
    // lists are copied into `fields` before the session ends.
    table::Session s;
    std::vector<std::vector<table::FieldDef>> fields;
    // XmlRows is handed the field lists alone, without table names, so the place in this list is
    // what tells it which table is meant. A new table or another order here also moves the index 4
    // used below.
    for (const char* t : {"imp_ord", "bundlein", "imp_matl", "imppcode", "imp_part", "imp_cust", "coilin"})
      fields.push_back(s.use(data_ + "/" + t + ".dbf", {.readOnly = true}).table().fields());
    // Index 4 is imp_part, counting from 0 in the list above. Its fields go through
    // xmp_part_fields first, so that the rows get the shape the run itself uses for parts.
    fields[4] = xmp_part_fields(fields[4]);
    return XmlRows(fields);
  }
  // Reads lines as a file under its own name.
  int read_lines(const std::vector<std::string>& lines, XmlRows& rows, const std::string& name = "Test.XML") {
    // The file is really written, because xml2tabl works from a path. It also changes the path it
    // is given to the name the file was taken under, which is why `path` is a local, writable
    // string; that new name is not passed back to the caller.
    file(name, lines);
    std::string path = data_ + "/" + name;
    return xml2tabl(engine->program, path, true, true, rows);
  }
  // A field that is missing and a field that is blank both come back as "". A check against ""
  // therefore shows that no value was stored, not that the field exists; tests that need the field
  // itself use `at`, which throws when it is absent.
  static std::string text_of(const XmlRow& r, const char* f) {
    const auto it = r.find(f);
    return it == r.end() ? std::string() : text::trim(it->second.asText());
  }
  // A missing field gives 0, the same as a stored zero. So a check for 0, as for the macro's
  // holesize, does not tell the two apart.
  static double num_of(const XmlRow& r, const char* f) {
    const auto it = r.find(f);
    return it == r.end() ? 0 : it->second.asNumber();
  }
  std::shared_ptr<PartImport> parts;
  std::shared_ptr<XmlImport> xml;
};

// Each case goes through xml2tabl with fresh rows and its own Error.txt, and is checked for the
// code, the text logged and whether the file is still there. The last two cases show that some
// irregular files are read all the same: a stray closing tag and a byte-order mark both give
// kXmlRead and log nothing.
TEST_F(XmlImportTest, ResultCodesAndTheirErrorTexts) {
  struct Case {
    const char* why;
    std::vector<std::string> lines;
    int code;
    const char* message;  // "" none
  } const cases[] = {
      {"a version in single quotes", {"<?xml version='1.0'?>", "<COILS>", "</COILS>"}, kXmlNoVersion, " is missing XML version info."},
      {"an upper-case declaration", {"<?XML version=\"1.0\"?>", "<COILS>", "</COILS>"}, kXmlNoVersion, " is missing XML version info."},
      {"no section", {kDeclaration, "<ROOT>", "</ROOT>"}, kXmlNoSections, " has no key descriptors."},
      {"a section tag with an attribute", {kDeclaration, "<COILS a=\"1\">", "</COILS>"}, kXmlNoSections, " has no key descriptors."},
      {"two openings, one closing", {kDeclaration, "<COILS>", "<COILS>", "</COILS>"}, kXmlUnpaired,
       " has incorrect key descriptor pairings."},
      {"a stray closing tag", {kDeclaration, "<CUSTOMERS>", "</CUSTOMERS>", "</COILS>"}, kXmlRead, ""},
      {"a byte-order mark first", {"\xEF\xBB\xBF" + std::string(kDeclaration), "<COILS></COILS>"}, kXmlRead, ""},
  };
  for (const Case& c : cases) {
    // Each case must start without a log. The cases without a message expect Error.txt to read as
    // empty, and text left by an earlier case would fail them.
    fs::remove(data_ + "/Error.txt");
    XmlRows rows = empty_rows();
    file("Case.XML", c.lines);
    std::string path = data_ + "/Case.XML";
    // After this call `path` holds the name the file was taken under, no longer Case.XML. The
    // checks below compare the log with that name, and the clean-up at the end of the loop relies
    // on it as well.
    EXPECT_EQ(xml2tabl(engine->program, path, true, false, rows), c.code) << c.why;
    const std::string log = read(data_ + "/Error.txt");
    if (*c.message) {
      // The file's own name, the name it was taken under in brackets, then the text; no EXE date.
      EXPECT_NE(log.find("\r\nImport file " + data_ + "/Case.XML (taken as " + fs::path(path).filename().string() + ")" +
                         c.message + "\r\n"),
                std::string::npos)
          << c.why << "\n" << log;
      EXPECT_NE(log.find("Date of import error = "), std::string::npos);
      EXPECT_EQ(log.find("EXE Date"), std::string::npos) << log;
      EXPECT_NE(log.find("\r\n--------------------\r\n \r\n"), std::string::npos);
      EXPECT_TRUE(fs::exists(path)) << c.why;  // left for the run to move aside
    } else {
      EXPECT_EQ(log, "") << c.why;
    }
    // Removes the file under its taken name, so that the next case begins with a single file.
    // `fs::remove` on a name that is not there just returns false, so this line serves whether or
    // not the reader left the file.
    fs::remove(path);
  }
  // A path without a file is an outcome of its own, kXmlNoFile, and not an exception or a missing
  // version. It stands outside the table of cases because the loop there writes a file for each
  // one.
  XmlRows rows = empty_rows();
  std::string missing = data_ + "/None.XML";
  EXPECT_EQ(xml2tabl(engine->program, missing, true, false, rows), kXmlNoFile);
}

// Each start line of a record that the reader cannot take is named with its line and what it
// lacks; a record it takes is not named.
TEST_F(XmlImportTest, StartLinesNotRecognisedAreNamedWithWhatTheyLack) {
  // `told` holds the exact messages expected, in order, and an empty list means that none may
  // appear. The cases cover one missing attribute, two missing ones, the right ones in the wrong
  // order, and records that are taken.
  struct Case {
    const char* why;
    std::vector<std::string> lines;  // of the file after the declaration
    std::vector<std::string> told;
  } const cases[] = {
      {"an order number misspelt",
       {"<CTL_ORDERS>", "<Order Job_Number=\"B1\" Order_Action=\"A\">", "</Order>", "</CTL_ORDERS>"},
       {"line 3, the Order element <Order Job_Number=\"B1\" Order_Action=\"A\">: it lacks Order_Number, so nothing of "
        "that Order is imported"}},
      {"both attributes under other names",
       {"<CTL_ORDERS>", "<Order Job_Number=\"B1\" Job_Action=\"A\">", "</Order>", "</CTL_ORDERS>"},
       {"line 3, the Order element <Order Job_Number=\"B1\" Job_Action=\"A\">: it lacks Order_Number, Order_Action, so "
        "nothing of that Order is imported"}},
      {"the attributes swapped",
       {"<CTL_ORDERS>", "<Order Order_Action=\"A\" Order_Number=\"B1\">", "</Order>", "</CTL_ORDERS>"},
       {"line 3, the Order element <Order Order_Action=\"A\" Order_Number=\"B1\">: its attributes are not Order_Number, "
        "Order_Action in this order, so nothing of that Order is imported"}},
      {"an item code for an item id",
       {"<CTL_ORDERS>", "<Order Order_Number=\"G1\" Order_Action=\"A\">",
        "<Item Item_Code=\"1\" Item_Action=\"A\" Quantity=\"1\" Length=\"9\"></Item>", "</Order>", "</CTL_ORDERS>"},
       {"line 4, the Item element <Item Item_Code=\"1\" Item_Action=\"A\" Quantity=\"1\" Length=\"9\"></Item>: it lacks "
        "Item_ID, so nothing of that Item is imported"}},
      {"a customer of the master data",
       {"<CUSTOMERS>", "<CUSTOMER CUSTOMER_ACTION=\"A\" CODE=\"K\" CUSTOMER_NAME=\"N\">", "</CUSTOMER>", "</CUSTOMERS>"},
       {"line 3, the CUSTOMER element <CUSTOMER CUSTOMER_ACTION=\"A\" CODE=\"K\" CUSTOMER_NAME=\"N\">: it lacks "
        "CUSTOMER_CODE, so nothing of that CUSTOMER is imported"}},
      {"records it takes",
       {"<CTL_ORDERS>", "<Order Order_Number=\"G1\" Order_Action=\"A\">",
        "<Item Item_ID=\"1\" Item_Action=\"A\" Quantity=\"1\" Length=\"9\"></Item>", "</Order>", "</CTL_ORDERS>"},
       {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines{kDeclaration};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    file("Case.XML", lines);
    XmlRows rows = empty_rows();
    // XmlRead is driven directly here, since xml2tabl returns only a code and `unread()` belongs
    // to the reader object. The path and the plain file name are separate arguments.
    XmlRead read(engine->program, data_ + "/Case.XML", "Case.XML", rows);
    // `step()` returns false as long as there is more to read, so the empty loop runs the reader
    // to its end. The code and the list of unread lines are asked for only afterwards.
    while (!read.step()) {
    }
    // A start line that cannot be taken does not fail the file: the code is still kXmlRead, and
    // the loss shows only in `unread()`.
    EXPECT_EQ(read.code(), kXmlRead) << c.why;
    EXPECT_EQ(read.unread(), c.told) << c.why;
  }
}

// The first line holds only blanks and the customer section after it is well formed. The test
// shows that the reader does not skip ahead to the good part: the file is refused whole, custinfo
// stays empty, and the file is kept in ImportErrors with something added to its name.
TEST_F(XmlImportTest, ABlankFirstLineIsReportedAndTheFileMovedAsideNotDeleted) {
  file("XMLImport.XML", {"   ", "<CUSTOMERS>", "<CUSTOMER CUSTOMER_ACTION=\"A\" CUSTOMER_CODE=\"K\" CUSTOMER_NAME=\"N\">",
                         "</CUSTOMER>", "</CUSTOMERS>"});
  jobs.run(*engine, "parse_xml_file", {""});
  EXPECT_TRUE(listed("11706"));
  EXPECT_FALSE(fs::exists(data_ + "/XMLImport.XML"));
  EXPECT_EQ(matching_files(data_ + "/ImportErrors/XMLImport.XML.*", data_).size(), 1u);
  EXPECT_TRUE(table("custinfo").empty());
}

// One run over a pattern meets three refused files and a good one. A has its version in single
// quotes, B has no section and C opens a section twice but closes it once; D is sound. A refused
// file must not end the run, or D's customer could be missing.
TEST_F(XmlImportTest, CodesSevenEightAndNineAreShownAndTheFilesKeptAside) {
  file("A.XML", {"<?xml version='1.0'?>", "<COILS>", "</COILS>"});
  file("B.XML", {kDeclaration, "<ROOT/>"});
  file("C.XML", {kDeclaration, "<COILS>", "<COILS>", "</COILS>"});
  file("D.XML", {kDeclaration, "<CUSTOMERS>", "<CUSTOMER CUSTOMER_ACTION=\"A\" CUSTOMER_CODE=\"K1\" CUSTOMER_NAME=\"Kay\">",
                 "</CUSTOMER>", "</CUSTOMERS>"});
  jobs.run(*engine, "parse_xml_file", {"*.XML"});
  EXPECT_TRUE(listed("11709") && listed("11710") && listed("11711")) << ::testing::PrintToString(engine->lstErrors());
  // Exactly three files are put aside, A, B and C. D must not be among them, and the last check of
  // the test shows that no XML file is left in the data folder either.
  EXPECT_EQ(matching_files(data_ + "/ImportErrors/*", data_).size(), 3u);
  ASSERT_EQ(table("custinfo").size(), 1u);  // the sound file of the run is applied
  EXPECT_TRUE(matching_files(data_ + "/*.XML", data_).empty());
}

TEST_F(XmlImportTest, LineRules) {
  XmlRows rows = empty_rows();
  // Values are taken from a start line by position, not by attribute name. The Bundle line gives
  // M1, 7, P1, which land as material, product code and bundle number; P1 is no number, so the
  // bundle becomes 0, and the expectations below follow from that.
  ASSERT_EQ(read_lines({kDeclaration, "<CTL_ORDERS>", "<Order Order_Number=\"O1\" Order_Action=\"z\">",
                        "<Hold_Status>TRUE</Hold_Status>", "<Instructions>Call &amp; wait</Instructions>",
                        // attributes in another order: their values land in the other fields
                        "<Bundle Material_Code=\"M1\" Bundle_Number=\"7\" Product_Code=\"P1\">",
                        "<Product_Profile COMM_Group=\"1\" Machine_ID=\"5\">", "<Product_Group>G</Product_Group>",
                        "<Hole_Count Mode=\"TRUE\" Hole_Spacing=\"12\" Calculate_Length=\"F\">", "<Description>split",
                        "</Description>", "<Item Item_ID=\"I1\" Item_Action=\"c\" Quantity=\"2\" Length=\"1,5\"></Item>",
                        "\t\t<Message>\tno closing tag on this line", "</Bundle>", "</Order>", "</CTL_ORDERS>"},
                       rows),
            kXmlRead);
  const auto items = rows.rows(XmlTable::Ord);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(text_of(*items[0], "order_"), "O1");
  EXPECT_EQ(text_of(*items[0], "pcode"), "7");    // Product_Code took the second value
  EXPECT_EQ(num_of(*items[0], "bundle"), 0);      // and Bundle_Number "P1"
  EXPECT_EQ(text_of(*items[0], "action_"), "A");  // "z" and "c" are no codes
  EXPECT_EQ(num_of(*items[0], "length"), 1);      // "1,5" reads 1
  // Group 1 and machine 5 give 105, which fits the group times 100 plus the machine number. The
  // same sum gives machine 1 for the group 0 and machine 01 of kAllSections.
  EXPECT_EQ(num_of(*items[0], "machine"), 105);
  const auto bundles = rows.rows(XmlTable::Bnd);
  ASSERT_EQ(bundles.size(), 1u);  // the order-level row only: bundle 0 has no bundle row
  EXPECT_EQ(num_of(*bundles[0], "bundle"), 0);
  EXPECT_FALSE(bundles[0]->at("hold").asLogical());  // only "T" is true on a value line
  EXPECT_EQ(text_of(*bundles[0], "custinstr"), "Call &amp; wait");
  // The product group was given inside the bundle, yet it is found on the order-level row. With
  // bundle number 0 the bundle's values have no other row to go to.
  EXPECT_EQ(text_of(*bundles[0], "pcodegrp"), "G");
  const auto pcodes = rows.rows(XmlTable::Pcode);
  ASSERT_EQ(pcodes.size(), 1u);
  EXPECT_TRUE(pcodes[0]->at("holecount").asLogical());  // an attribute flag: its first letter
  EXPECT_FALSE(pcodes[0]->at("calclength").asLogical());
  EXPECT_EQ(num_of(*pcodes[0], "holespace"), 12);
  EXPECT_EQ(text_of(*pcodes[0], "desc_"), "");  // its closing tag was on the next line
  EXPECT_EQ(num_of(*pcodes[0], "machine"), 105);
}

// A units line acts only on the value lines that come after it, so the order of lines in the
// sample matters. The coil and its material have separate units lines, and the coil's values are
// kept as formatted text while those of the material are compared as numbers.
TEST_F(XmlImportTest, UnitsConvertWhatFollowsThem) {
  XmlRows rows = empty_rows();
  ASSERT_EQ(read_lines({kDeclaration, "<COILS>", "<COIL coil_action=\"C\" coil_number=\"K1\" material_code=\"M1\" status=\"C\">",
                        "<coil_units>M</coil_units>", "<start_length>100</start_length>", "<start_weight>1000</start_weight>",
                        "<material_units>M</material_units>", "<thickness>0.5</thickness>", "<normal_length>3</normal_length>",
                        "<lbs_per_ft>1.488164</lbs_per_ft>", "<cost_per_lb>12.5</cost_per_lb>", "<date_in>2024-03-07</date_in>",
                        "</COIL>", "<COIL coil_action=\"A\" coil_number=\"\" material_code=\"M2\" status=\"x\">",
                        "<coil_units>m</coil_units>", "<gauge>29</gauge>", "</COIL>", "</COILS>"},
                       rows),
            kXmlRead);
  const auto coils = rows.rows(XmlTable::Coil);
  ASSERT_EQ(coils.size(), 1u);
  // 100 metres times 3.2808 is 328.08 feet, and 1000 kilograms times 2.2046 is 2204.60 pounds.
  // Both are compared as text, so the two decimals are part of what is checked.
  EXPECT_EQ(text_of(*coils[0], "l_start"), "328.08");
  EXPECT_EQ(text_of(*coils[0], "weight"), "2204.60");
  // 12.5 times 2.2046 is 27.5575, kept with three decimals as 27.558. Dividing instead would give
  // about 5.67, so this check tells the two apart.
  EXPECT_EQ(text_of(*coils[0], "cost_lb"), "27.558");  // multiplied, as the plants send it
  EXPECT_EQ(text_of(*coils[0], "datein"), "03/07/2024");
  // A date that was not given is kept as an empty date picture with its slashes. The value is read
  // without text_of here, because trimming would cut the outer blanks that belong to the expected
  // text.
  EXPECT_EQ(coils[0]->at("dateout").asText(), "  /  /    ");
  EXPECT_EQ(text_of(*coils[0], "status"), "C");
  const auto materials = rows.rows(XmlTable::Matl);
  ASSERT_EQ(materials.size(), 2u);  // the coil without a number still gives its material
  EXPECT_NEAR(num_of(*materials[0], "thickness"), 0.5 / 25.4, 1e-9);
  // A normal length of 3 metres is 3000 millimetres; divided by the 304.8 millimetres of a foot,
  // that is about 9.84 feet. The thickness above goes from millimetres to inches in the same way,
  // 0.5 / 25.4.
  EXPECT_NEAR(num_of(*materials[0], "normlngth"), 3000 / 304.8, 1e-9);
  // The sample value 1.488164 is the number of kilograms per metre that make one pound per foot,
  // so the result has to be 1.
  EXPECT_NEAR(num_of(*materials[0], "lb_ft"), 1, 1e-9);
  // The material has no action of its own in a COILS section; it takes over the coil's action C.
  EXPECT_EQ(text_of(*materials[0], "action_"), "C");
  EXPECT_EQ(text_of(*materials[1], "material"), "M2");
}

// One file shows the merge rule for three kinds of record. Customers are matched by code and items
// by their order and item, with the later record winning; punches are matched by part, where the
// order's punches push out all earlier ones of that part number.
TEST_F(XmlImportTest, ALaterKeyReplacesAnEarlierOneAndAnOrdersPunchesReplaceThePunchings) {
  XmlRows rows = empty_rows();
  ASSERT_EQ(read_lines({kDeclaration, "<CUSTOMERS>",
                        "<CUSTOMER CUSTOMER_ACTION=\"A\" CUSTOMER_CODE=\"K1\" CUSTOMER_NAME=\"First\">", "<CITY>One</CITY>", "</CUSTOMER>",
                        "<CUSTOMER CUSTOMER_ACTION=\"A\" CUSTOMER_CODE=\"K2\" CUSTOMER_NAME=\"Other\">", "</CUSTOMER>",
                        "<CUSTOMER CUSTOMER_ACTION=\"D\" CUSTOMER_CODE=\"K1\" CUSTOMER_NAME=\"Second\">", "</CUSTOMER>",
                        "<CUSTOMER CUSTOMER_ACTION=\"A\" CUSTOMER_CODE=\"K3\" CUSTOMER_NAME=\"\">", "</CUSTOMER>", "</CUSTOMERS>",
                        "<CTL_PUNCHING>", "<PUNCHING PART_NUMBER=\"P1\" PRODUCT_GROUP=\"G\" PART_OPTION=\"R\">",
                        "<PUNCH SHAPE_OR_MACRO=\"S\" SHAPE_MACRO_NAME=\"RND\" X_COORDINATE=\"1\" X_REFERENCE=\"KA\" Y_COORDINATE=\"0\" "
                        "Y_REFERENCE=\"CP\" DIAMETER_LENGTH=\"0.25\"></PUNCH>",
                        "<PUNCH SHAPE_OR_MACRO=\"S\" SHAPE_MACRO_NAME=\"RND\" X_COORDINATE=\"2\" X_REFERENCE=\"LE\" Y_COORDINATE=\"0\" "
                        "Y_REFERENCE=\"CP\"></PUNCH>",
                        "</PUNCHING>",
                        "<PUNCHING PART_NUMBER=\"P2\" PRODUCT_GROUP=\"G\" PART_OPTION=\"R\">",
                        "<PUNCH SHAPE_OR_MACRO=\"M\" SHAPE_MACRO_NAME=\"MAC\" X_COORDINATE=\"3\" X_REFERENCE=\"TE\" Y_COORDINATE=\"0\" "
                        "Y_REFERENCE=\"CP\"></PUNCH>",
                        "</PUNCHING>", "</CTL_PUNCHING>", "<CTL_ORDERS>", "<Order Order_Number=\"O1\" Order_Action=\"A\">",
                        "<Bundle Material_Code=\"M\" Product_Code=\"P\" Bundle_Number=\"0\">",
                        "<Item Item_ID=\"I1\" Item_Action=\"A\" Quantity=\"1\" Length=\"10\">",
                        "<Punching Part_Number=\"P1\" Part_Option=\"R\">",
                        "<Punch Shape_or_Macro=\"S\" Shape_Macro_Name=\"SQ\" X_Coordinate=\"5\" X_Reference=\"KA\" Y_Coordinate=\"0\" "
                        "Y_Reference=\"CP\" Diameter_Length=\"0.5\"></Punch>",
                        "<Punch Shape_or_Macro=\"S\" Shape_Macro_Name=\"SQ\" X_Coordinate=\"5\" X_Reference=\"KA\" Y_Coordinate=\"0\" "
                        "Y_Reference=\"CP\" Diameter_Length=\"0.5\"></Punch>",
                        "</Punching>", "</Item>",
                        "<Item Item_ID=\"I1\" Item_Action=\"C\" Quantity=\"4\" Length=\"10\"></Item>",
                        "</Bundle>", "</Order>", "</CTL_ORDERS>"},
                       rows),
            kXmlRead);
  const auto customers = rows.rows(XmlTable::Cust);
  // Four CUSTOMER records leave two rows. The second K1 takes the place of the first, K2 stays,
  // and K3 gives no row because its name is empty.
  ASSERT_EQ(customers.size(), 2u);
  EXPECT_EQ(text_of(*customers[0], "custcode"), "K1");  // in its first place, with the later values
  EXPECT_EQ(text_of(*customers[0], "name"), "Second");
  EXPECT_EQ(text_of(*customers[0], "action_"), "D");
  // The earlier K1 had the city One and the later one gives none. The blank shows that the later
  // record replaces the whole row and does not just fill in the fields it names.
  EXPECT_EQ(text_of(*customers[0], "city"), "");
  const auto punch_rows = rows.rows(XmlTable::Part);
  // CTL_PUNCHING gives P1 two punches, at 1 and 2, and P2 one. The order then gives P1 a punch at
  // 5, written twice. Both old P1 punches go although their positions differ, and the repeated one
  // counts once, which leaves one row for P2 and one for P1.
  ASSERT_EQ(punch_rows.size(), 2u);
  EXPECT_EQ(text_of(*punch_rows[0], "part_num"), "P2");  // P1 replaced, after P2
  EXPECT_EQ(num_of(*punch_rows[0], "holesize"), 0);      // a macro: no size
  EXPECT_EQ(text_of(*punch_rows[1], "part_num"), "P1");
  EXPECT_EQ(text_of(*punch_rows[1], "pnchname"), "SQ");  // the order's punch, given twice, once
  EXPECT_EQ(text_of(*punch_rows[1], "x_refalpha"), "KA");
  const auto items = rows.rows(XmlTable::Ord);
  ASSERT_EQ(items.size(), 1u);  // one key: the later item
  EXPECT_EQ(num_of(*items[0], "qty"), 4);
  EXPECT_EQ(text_of(*items[0], "action_"), "C");
}

// The lines under the misspelt Order are well formed in themselves. If the reader only skipped the
// bad start line, item I9 would be filed under O1 and the city Wrong under customer K1, so
// everything up to the end of a refused record has to be dropped with it.
TEST_F(XmlImportTest, AStartLineNotRecognisedWritesNothingUnderThePreviousRecord) {
  XmlRows rows = empty_rows();
  ASSERT_EQ(read_lines({kDeclaration, "<CTL_ORDERS>", "<Order Order_Number=\"O1\" Order_Action=\"A\">",
                        "<Bundle Material_Code=\"M\" Product_Code=\"P\" Bundle_Number=\"1\">",
                        "<Item Item_ID=\"I1\" Item_Action=\"A\" Quantity=\"1\" Length=\"10\"></Item>", "</Bundle>", "</Order>",
                        "<Order order_number=\"O2\" Order_Action=\"A\">",  // misspelt
                        "<Bundle Material_Code=\"M\" Product_Code=\"P\" Bundle_Number=\"1\">",
                        "<Item Item_ID=\"I9\" Item_Action=\"A\" Quantity=\"9\" Length=\"10\"></Item>", "</Bundle>", "</Order>",
                        "</CTL_ORDERS>", "<CUSTOMERS>", "<CUSTOMER CUSTOMER_ACTION=\"A\" CUSTOMER_CODE=\"K1\" CUSTOMER_NAME=\"N\">",
                        "</CUSTOMER>", "<CUSTOMER CUSTOMER_ACTION=\"A\" CUSTOMER_NAME=\"N\">", "<CITY>Wrong</CITY>", "</CUSTOMER>",
                        "</CUSTOMERS>"},
                       rows),
            kXmlRead);
  const auto items = rows.rows(XmlTable::Ord);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(text_of(*items[0], "item_id"), "I1");
  // `at(0)` throws if the sound customer K1 was lost as well, so the check cannot pass on an empty
  // table.
  EXPECT_EQ(text_of(*rows.rows(XmlTable::Cust).at(0), "city"), "");
}

// The same lines are used twice: first through the reader alone, to check the rows the processors
// would be given, and then through the whole job, to check the target tables. When only the second
// half fails, the fault lies after the reader.
TEST_F(XmlImportTest, AllSixSectionsBeforeAndAfterTheProcessors) {
  XmlRows rows = empty_rows();
  ASSERT_EQ(read_lines(kAllSections, rows), kXmlRead);
  // What the processors get.
  EXPECT_EQ(rows.count(XmlTable::Cust), 1u);
  EXPECT_EQ(text_of(*rows.rows(XmlTable::Cust)[0], "action_"), "A");  // the order names no customer code
  EXPECT_EQ(rows.count(XmlTable::Matl), 1u);
  ASSERT_EQ(rows.count(XmlTable::Pcode), 1u);
  EXPECT_EQ(text_of(*rows.rows(XmlTable::Pcode)[0], "action_"), "C");  // the order's row replaced the profile's
  // One bundle in the file gives two rows: the first carries what belongs to the order as a whole,
  // such as the work order, and the second the values of bundle 1. Later only the second ends up
  // in the bundles table, while the first fills fields of the schedule row.
  ASSERT_EQ(rows.count(XmlTable::Bnd), 2u);
  EXPECT_EQ(text_of(*rows.rows(XmlTable::Bnd)[0], "workorder"), "WO-1");
  EXPECT_EQ(text_of(*rows.rows(XmlTable::Bnd)[1], "user1"), "first bundle");
  ASSERT_EQ(rows.count(XmlTable::Ord), 2u);
  EXPECT_EQ(text_of(*rows.rows(XmlTable::Ord)[0], "part_num"), "P-1");
  ASSERT_EQ(rows.count(XmlTable::Part), 1u);
  // The order punches P-1 at 20 and CTL_PUNCHING at 10. The single row with offset 20 shows that
  // the order's version won.
  EXPECT_EQ(num_of(*rows.rows(XmlTable::Part)[0], "offset"), 20);
  ASSERT_EQ(rows.count(XmlTable::Coil), 1u);

  // The job is given the full text again, under the name it looks for. The rows read above live
  // only in `rows` and have no effect on this run.
  file("XMLImport.XML", kAllSections);
  jobs.run(*engine, "parse_xml_file", {""});
  EXPECT_FALSE(fs::exists(data_ + "/XMLImport.XML"));
  const auto customers = table("custinfo");
  ASSERT_EQ(customers.size(), 1u);
  EXPECT_EQ(trimmed(customers[0], "city"), "Springfield");
  EXPECT_EQ(trimmed(customers[0], "shipinstru"), "Dock 3");
  const auto materials = table("material");
  ASSERT_EQ(materials.size(), 1u);
  EXPECT_DOUBLE_EQ(materials[0].at("lb_ft").asNumber(), 1.45);
  const auto machines = table("machine");
  ASSERT_EQ(machines.size(), 1u);
  EXPECT_EQ(trimmed(machines[0], "pcodegrp"), "R1");
  const auto orders = table("schedule");
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(trimmed(orders[0], "order"), "ORD-1");
  EXPECT_EQ(trimmed(orders[0], "workorder"), "WO-1");  // the bundle import ran after the orders
  EXPECT_EQ(trimmed(orders[0], "custname"), "Acme Roofing");
  const auto items = table("items");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(trimmed(items[0], "part_num"), "P-1");
  // Items belong to their order by `ordid` alone, so the number has to agree with the one the
  // schedule row was given.
  EXPECT_EQ(items[0].at("ordid").asNumber(), orders[0].at("ordid").asNumber());
  const auto bundles = table("bundles");
  ASSERT_EQ(bundles.size(), 1u);
  EXPECT_EQ(trimmed(bundles[0], "user1"), "first bundle");
  const auto punches = table("punches");
  ASSERT_EQ(punches.size(), 1u);  // the order's punch, tooled
  // The punch fits the only tool_set row of SetUp, so it gets that row's tool, 20. The offset
  // below is also 20, but that is the order's X_Coordinate; the two numbers agree by chance.
  EXPECT_EQ(punches[0].at("tool").asNumber(), 20);
  EXPECT_EQ(punches[0].at("offset").asNumber(), 20);
  const auto coils = table("coils");
  ASSERT_EQ(coils.size(), 1u);
  // No units line comes before this coil's length, so 2500 is stored as it was sent.
  EXPECT_EQ(coils[0].at("l_start").asNumber(), 2500);
  EXPECT_EQ(coils[0].at("datein").asDate(), Date::fromYmd(2026, 3, 2));
  for (const char* work : {"bundlein", "imp_matl", "imppcode", "imp_cust", "coilin", "imp_part"})
    EXPECT_TRUE(table(work).empty()) << work;
}

// The whole file with one hole too wide for every tool.
std::vector<std::string> with_an_untoolable_hole() {
  std::vector<std::string> lines = kAllSections;
  // Only the order's punch has `X_Coordinate="20"`; the one in CTL_PUNCHING is in capitals and
  // stands at 10. The text replaced is the first quoted 0.25 of that line, the diameter, which is
  // 6 characters long with its quotes. The width stays 0.25, and no tool in SetUp takes 0.75 by
  // 0.25.
  for (std::string& l : lines)
    if (l.find("X_Coordinate=\"20\"") != std::string::npos) l.replace(l.find("\"0.25\""), 6, "\"0.75\"");
  return lines;
}

// The part stage is the one that fails: it reports 11715, writes the list of parts it could not
// tool and stores no part. The stages for orders and coils must not be held up by that, so the
// order, its two items and the coil are still expected.
TEST_F(XmlImportTest, AnUntoolableHoleAppliesNoPartOfTheFileButItsOrders) {
  file("XMLImport.XML", with_an_untoolable_hole());
  jobs.run(*engine, "parse_xml_file", {""});
  EXPECT_TRUE(listed("11715"));
  EXPECT_TRUE(table("parts").empty());
  EXPECT_TRUE(fs::exists(data_ + "/XMLPartErr.txt"));
  EXPECT_EQ(table("schedule").size(), 1u);
  EXPECT_EQ(table("items").size(), 2u);
  EXPECT_EQ(table("coils").size(), 1u);
}

// A list of the parts not tooled that cannot be written has its cause in the activity log.
TEST_F(XmlImportTest, AnUntooledPartsListNotWrittenHasItsCauseLogged) {
  // Opening a folder for writing fails whatever rights the test runs with, so the cause is
  // predictable: the system's own text "Is a directory", which the check below expects word for
  // word.
  fs::create_directory(data_ + "/XMLPartErr.txt");  // a folder in its place
  // The log table has to be open in the engine's session for this check to find a row in it. The
  // question comes first so that a table the engine has already opened is not opened again.
  if (!engine->session.isUsed("proclog")) engine->session.use(data_ + "/proclog.dbf");
  file("XMLImport.XML", with_an_untoolable_hole());
  jobs.run(*engine, "parse_xml_file", {""});
  EXPECT_TRUE(listed("11715"));
  const auto logged = table("proclog");
  EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const Row& r) {
    return trimmed(r, "message") == "XMLPartErr.txt cannot be written: Is a directory";
  }));
}

TEST_F(XmlImportTest, AnOrderAnotherUserHoldsWaitsForTheNextRunNotLost) {
  frame::testing::SignedOnElsewhere bob(data_ + "/", "SHOP9 # bob", 'L');
  ASSERT_TRUE(bob.signed_on());
  {
    // The station signs in under the name that `bob` keeps alive and takes the order's lock for
    // him. The station is gone at the closing brace, but the lock is still in force during the
    // run, as the empty schedule below shows.
    frame::testing::Station station(data_ + "/", "SHOP9 # bob");
    ASSERT_TRUE(frame::editon(station.p, station.session, "ORDER", "ORD-1", "RED26", "RIB36"));
  }
  file("XMLImport.XML", kAllSections);
  jobs.run(*engine, "parse_xml_file", {""});
  EXPECT_TRUE(table("schedule").empty());
  EXPECT_NE(read(data_ + "/" + kRetryFile).find("\"ORD-1\",\"RED26\",\"RIB36\""), std::string::npos);
  // The bundle rows wait in a retry file of their own. They add fields such as the work order to a
  // schedule row, and that row does not exist until the order itself has been applied.
  EXPECT_NE(read(data_ + "/" + kBundleRetryFile).find("\"ORD-1\",\"\",\"RED26\""), std::string::npos);
  EXPECT_EQ(table("coils").size(), 1u);  // the rest of the file is applied
}

// Under SQL import too an XML file's order (its items and bundle rows) and part that another
// user holds wait in their retry files (their rows have no source to stay claimed at); the next
// runs of the order, bundle and part imports, which take no file of their own then, apply them
// once the user is gone.
TEST_F(XmlImportTest, UnderSqlImportAHeldOrderAndPartWaitInTheRetryFilesAndFollowOnceReleased) {
  // The test has two halves. While the order and part are locked, the XML run writes them to the
  // retry files and ends. After the lock holder is gone, the three ordinary imports read those
  // files, and decoy files under their usual names show that nothing else is taken.
  link::vycomm& e = *engine;
  e.cfg.sqlimport = true;
  // The bundle import is needed as a job of its own in the second half, where it has to pick up
  // its retry file. The zero time lets it act at once.
  register_bundle_import(jobs, {}, std::chrono::milliseconds(0));
  frame::testing::SignedOnElsewhere bob(data_ + "/", "SHOP9 # bob", 'L');
  ASSERT_TRUE(bob.signed_on());
  {
    frame::testing::Station station(data_ + "/", "SHOP9 # bob");
    ASSERT_TRUE(frame::editon(station.p, station.session, "ORDER", "ORD-1", "RED26", "RIB36"));
    ASSERT_TRUE(frame::editon(station.p, station.session, "PART", "P-1", "C"));
  }
  file("XMLImport.XML", kAllSections);
  jobs.run(e, "parse_xml_file", {""});
  // Records that wait do not keep the run open: it ends after this one call, and its list of taken
  // files is gone too. From here on the retry files alone carry the held rows.
  ASSERT_FALSE(xml->running());
  EXPECT_TRUE(table("schedule").empty());
  EXPECT_TRUE(table("parts").empty());
  EXPECT_EQ(table("coils").size(), 1u);  // the rest of the file is applied
  EXPECT_NE(read(data_ + "/" + kRetryFile).find("\"ORD-1\",\"RED26\",\"RIB36\""), std::string::npos);
  EXPECT_NE(read(data_ + "/" + kPartRetryFile).find("\"P-1\""), std::string::npos);
  EXPECT_NE(read(data_ + "/" + kBundleRetryFile).find("\"ORD-1\",\"\",\"RED26\""), std::string::npos);
  EXPECT_FALSE(fs::exists(data_ + "/" + kXmlTakenList));

  bob.kill();  // gone without releasing: the locks may be taken over
  session.use(data_ + "/usertbl.dbf");
  // The import step under SQL import begins with the pull, which empties the work tables.
  for (const char* work : {"imp_ord", "imp_part", "bundlein"}) {
    // Emptying the tables by hand shows that the held rows come back from the retry files and not
    // from leftovers here. The table is opened for exclusive use because `zap` removes every row
    // at once.
    table::Session pull;
    pull.use(data_ + "/" + work + ".dbf", {.exclusive = true}).zap();
  }
  // Order F1 is a decoy, and so is the bundle file written further down. Neither may be taken, so
  // the schedule must end with ORD-1 alone and both files must still be there.
  order_file(line({{"order_", "F1"}, {"material", "M1"}, {"pcode", "P1"}, {"qty", "1"}, {"length", "12"}}));
  // Calls the import once in any case and then for as long as its run goes on; the limit of 100
  // keeps a run that never ends from hanging the test. Orders come before bundles here, because
  // the bundle import writes the work order into a schedule row that has to exist.
  for (int n = 0; n < 100 && (n == 0 || import->running()); ++n) import->parse_orderin_file(e, "");
  for (int n = 0; n < 100 && (n == 0 || parts->running()); ++n) parts->parse_partin_file(e, "", false);
  file("BundleIn.del", {"\"F1\",\"\",\"M1\",\"P1\",1"});
  jobs.run(e, "parse_bundlein_file", {""});
  const std::vector<Row> schedule = table("schedule");
  ASSERT_EQ(schedule.size(), 1u);
  EXPECT_EQ(trimmed(schedule[0], "order"), "ORD-1");
  EXPECT_EQ(trimmed(schedule[0], "workorder"), "WO-1");
  EXPECT_EQ(trimmed(schedule[0], "custname"), "Acme Roofing");
  EXPECT_EQ(table("items").size(), 2u);
  const std::vector<Row> bundles = table("bundles");
  ASSERT_EQ(bundles.size(), 1u);
  EXPECT_EQ(trimmed(bundles[0], "user1"), "first bundle");
  const std::vector<Row> made = table("parts");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(trimmed(made[0], "part_num"), "P-1");
  // A retry file or list of taken files that stayed behind would be taken up again by a later run,
  // so none of them may remain once their rows are applied.
  for (const std::string& left : {kRetryFile, kPartRetryFile, kBundleRetryFile, kTakenList, kPartTakenList,
                                  std::string("BndTaken.lst")})
    EXPECT_FALSE(fs::exists(data_ + "/" + left)) << left;
  EXPECT_TRUE(fs::exists(data_ + "/OrderIn.Del")) << "no order file is taken under SQL import";
  EXPECT_TRUE(fs::exists(data_ + "/BundleIn.del")) << "no bundle file is taken under SQL import";
}

TEST_F(XmlImportTest, AFileWithOnlyCustomersRunsOnlyTheirProcessorAndOrphanItemsGo) {
  // The kept item stands between the two that go, so a removal that skips the row after a deleted
  // one would show. Its `ordid` is 7 although the schedule is empty: the number 0 marks an item
  // without an order, not the lack of a matching schedule row.
  row("items", {{"ordid", N(0)}, {"item_id", T("ORPHAN")}});
  row("items", {{"ordid", N(7)}, {"item_id", T("KEPT")}});
  row("items", {{"ordid", N(0)}, {"item_id", T("ORPHAN2")}});
  file("XMLImport.XML", {kDeclaration, "<CUSTOMERS>", "<CUSTOMER CUSTOMER_ACTION=\"A\" CUSTOMER_CODE=\"K1\" CUSTOMER_NAME=\"Kay\">",
                         "</CUSTOMER>", "</CUSTOMERS>"});
  jobs.run(*engine, "parse_xml_file", {""});
  EXPECT_EQ(table("custinfo").size(), 1u);
  EXPECT_TRUE(table("schedule").empty());
  const auto items = table("items");
  ASSERT_EQ(items.size(), 1u);  // only the items of no order go
  EXPECT_EQ(trimmed(items[0], "item_id"), "KEPT");
}

// The missing folder is named in two runs and may be reported once, since a job that is repeated
// on each tick would otherwise fill the error list. With the comm group set to 1, the run leaves
// the file where it is.
TEST_F(XmlImportTest, OtherCommGroupsAndAMissingFolderDoNothingButWarnOnce) {
  jobs.run(*engine, "parse_xml_file", {data_ + "/nowhere/X.XML"});
  jobs.run(*engine, "parse_xml_file", {data_ + "/nowhere/X.XML"});
  size_t warned = 0;
  for (const std::string& l : engine->lstErrors()) warned += l.find("10202") != std::string::npos;
  EXPECT_EQ(warned, 1u);
  engine->commgroup = "1";
  file("XMLImport.XML", kAllSections);
  jobs.run(*engine, "parse_xml_file", {""});
  EXPECT_TRUE(fs::exists(data_ + "/XMLImport.XML"));
}

// A coils section of `coils` coils, each line padded so that the file has about `bytes`.
std::vector<std::string> coils_file(const std::string& prefix, int coils, size_t bytes = 0) {
  // Two lines come first and each coil then takes three, so coil n starts at index 2 + 3 * (n -
  // 1). ACoilTooWideForItsFieldIsRefusedAndTheRestApplied counts on this when it changes index 6,
  // the length line of the second coil.
  std::vector<std::string> lines{kDeclaration, "<COILS>"};
  // The padding is shared out per coil and comes on top of the markup, so the file is a little
  // larger than `bytes`: 600 * 1024 over 100 coils adds 6144 blanks to each. The question about
  // `coils` avoids a division by zero.
  const std::string pad(coils ? bytes / static_cast<size_t>(coils) : 0, ' ');
  for (int n = 1; n <= coils; ++n)
    lines.insert(lines.end(), {"<COIL coil_action=\"A\" coil_number=\"" + prefix + std::to_string(n) +
                                   "\" material_code=\"M1\" status=\"I\">",
                               "<start_length>100</start_length>", "</COIL>" + pad});
  lines.push_back("</COILS>");
  return lines;
}

// A run killed after it took its file (renamed, listed in the journal) and before its first
// row leaves no file under the import's name: the next run takes the listed one up and
// applies each row once.
TEST_F(XmlImportTest, AFileTakenByARunKilledBeforeItsFirstRowIsTakenUpByTheNextRun) {
  file("XMLImport.XML", coils_file("T", 3));
  std::string taken;
  {
    // The journal takes the file and then goes out of scope without being told that the work is
    // done. What stays on disk is what a killed run leaves: the file under a temporary name and a
    // line for it in the list.
    Journal killed(engine->program, kXmlTakenList, "", 'X');
    taken = killed.take(engine->program, data_ + "/XMLImport.XML");
  }
  ASSERT_FALSE(taken.empty());
  ASSERT_FALSE(fs::exists(data_ + "/XMLImport.XML"));
  jobs.run(*engine, "parse_xml_file", {""});
  EXPECT_EQ(table("coils").size(), 3u);
  EXPECT_FALSE(fs::exists(taken));
  EXPECT_FALSE(fs::exists(data_ + "/" + kXmlTakenList));
  // With the list gone and no file waiting, another run has nothing to do. The count must stay at
  // 3, or the rows were applied a second time.
  jobs.run(*engine, "parse_xml_file", {""});
  EXPECT_EQ(table("coils").size(), 3u);
}

// A file of customers, orders of two items each, and coils, `n` of each.
std::vector<std::string> mixed_file(int n) {
  std::vector<std::string> lines{kDeclaration, "<CUSTOMERS>"};
  for (int i = 1; i <= n; ++i)
    lines.insert(lines.end(), {"<CUSTOMER CUSTOMER_ACTION=\"A\" CUSTOMER_CODE=\"C" + std::to_string(i) +
                                   "\" CUSTOMER_NAME=\"Customer\">",
                               "</CUSTOMER>"});
  lines.insert(lines.end(), {"</CUSTOMERS>", "<CTL_ORDERS>"});
  for (int i = 1; i <= n; ++i) {
    const std::string order = "O" + std::to_string(i);
    lines.insert(lines.end(), {"<Order Order_Number=\"" + order + "\" Order_Action=\"A\">",
                               "<Bundle Material_Code=\"M1\" Product_Code=\"P1\" Bundle_Number=\"1\">", "<Items>"});
    for (const char* item : {"-1", "-2"})
      lines.push_back("<Item Item_ID=\"" + order + item + "\" Item_Action=\"A\" Quantity=\"1\" Length=\"120\"></Item>");
    lines.insert(lines.end(), {"</Items>", "</Bundle>", "</Order>"});
  }
  lines.push_back("</CTL_ORDERS>");
  const std::vector<std::string> coils = coils_file("K", n);
  // Skips the first line of the coils file, the declaration, since this file already has one at
  // its top.
  lines.insert(lines.end(), coils.begin() + 1, coils.end());
  return lines;
}

// A long file goes on over many calls, a slice at a time, and asks each time for the next tick; tables closed between two calls
// (the engine's sleep) end the run, and the next takes it up from its journal, applying each
// row once.
TEST_F(XmlImportTest, ALongFileGoesOnOverCallsAndASleepBetweenThemLosesNothing) {
  constexpr int kEach = 60;
  file("XMLImport.XML", mixed_file(kEach));
  // With no time to spend, a call stops after about one group of rows, which makes the run last
  // over many calls and gives the test places to step in.
  xml->slice = std::chrono::milliseconds(0);
  link::vycomm& e = *engine;
  // The flag is cleared first, so that finding it set afterwards proves that this call asked for
  // the next tick.
  e.pending.LookForFiles = false;
  xml->parse_xml_file(e, "");
  ASSERT_TRUE(xml->running());
  EXPECT_TRUE(e.pending.LookForFiles);
  EXPECT_FALSE(fs::exists(data_ + "/XMLImport.XML"));
  EXPECT_LT(table("custinfo").size(), static_cast<size_t>(kEach));
  int steps = 1;
  // Goes on just until the first items appear. The run is then in the middle of the orders, with
  // all customers done and no coil begun, which is the point where losing or repeating a stage
  // would show most clearly.
  for (; steps < 10000 && xml->running() && table("items").empty(); ++steps) xml->parse_xml_file(e, "");
  ASSERT_TRUE(xml->running()) << "the orders' stage goes on over calls";
  EXPECT_EQ(table("custinfo").size(), static_cast<size_t>(kEach));
  EXPECT_LT(table("items").size(), 2u * kEach);
  // Closes the tables under the running import, as happens when the engine sleeps. The import has
  // to notice it at one of its next calls and give up its run, leaving the list of taken files for
  // a new one.
  e.session.closeAll();
  for (int more = 0; more < 3 && xml->running(); ++more, ++steps) xml->parse_xml_file(e, "");
  EXPECT_FALSE(xml->running()) << "it found its tables closed";
  EXPECT_TRUE(fs::exists(data_ + "/" + kXmlTakenList));
  for (int more = 0; more < 10000 && (more == 0 || xml->running()); ++more, ++steps) {
    e.pending.LookForFiles = false;
    xml->parse_xml_file(e, "");
    ASSERT_TRUE(!xml->running() || e.pending.LookForFiles);
  }
  EXPECT_FALSE(xml->running());
  // There are 60 customers, 60 orders and 60 coils, which makes 180 groups. More than 180 calls
  // shows that the work really was cut into slices and the file not applied in a few large steps.
  EXPECT_GT(steps, 3 * kEach);  // a group a call, and more
  // The sets hold each key once, so a table with more rows than its set has duplicates, and a set
  // below the expected size means that rows were lost. Both are compared with the count, 60 or,
  // for the items, 120.
  std::set<std::string> customers, orders, items, coils;
  for (const Row& r : table("custinfo")) customers.insert(trimmed(r, "custcode"));
  for (const Row& r : table("schedule")) orders.insert(trimmed(r, "order"));
  for (const Row& r : table("items")) items.insert(trimmed(r, "item_id"));
  for (const Row& r : table("coils")) coils.insert(trimmed(r, "invcoil"));
  EXPECT_EQ(table("custinfo").size(), customers.size());
  EXPECT_EQ(customers.size(), static_cast<size_t>(kEach));
  EXPECT_EQ(table("schedule").size(), static_cast<size_t>(kEach));
  EXPECT_EQ(orders.size(), static_cast<size_t>(kEach));
  EXPECT_EQ(table("items").size(), 2u * kEach);
  EXPECT_EQ(items.size(), 2u * kEach);
  EXPECT_EQ(table("coils").size(), static_cast<size_t>(kEach));
  EXPECT_EQ(coils.size(), static_cast<size_t>(kEach));
  EXPECT_FALSE(fs::exists(data_ + "/" + kXmlTakenList));
  EXPECT_TRUE(matching_files(data_ + "/X*.tmp", data_).empty());
}

// While the order import's run goes on over ticks (its rows in `imp_ord`), the XML import
// waits for the next tick, and then applies its file.
TEST_F(XmlImportTest, WaitsWhileTheOrderImportRuns) {
  std::string text;
  for (int n = 1; n <= 50; ++n)
    text += line({{"order_", "D" + std::to_string(n)}, {"material", "M1"}, {"pcode", "P1"}, {"qty", "1"},
                  {"length", "12"}, {"item_id", "1"}, {"action_", "A"}});
  order_file(text);
  import->settle = std::chrono::milliseconds(0);
  import->slice = std::chrono::milliseconds(0);
  link::vycomm& e = *engine;
  import->parse_orderin_file(e, "");
  // The rest of the test means something only if the order run is still going on at this point; a
  // run that had finished would leave nothing to wait for.
  ASSERT_TRUE(import->running());
  file("XMLImport.XML", mixed_file(3));
  e.pending.LookForFiles = false;
  jobs.run(e, "parse_xml_file", {""});
  EXPECT_TRUE(e.pending.LookForFiles);
  EXPECT_TRUE(fs::exists(data_ + "/XMLImport.XML"));
  EXPECT_FALSE(xml->running());
  for (int n = 0; n < 1000 && import->running(); ++n) import->parse_orderin_file(e, "");
  ASSERT_FALSE(import->running());
  jobs.run(e, "parse_xml_file", {""});
  EXPECT_FALSE(xml->running());
  EXPECT_FALSE(fs::exists(data_ + "/XMLImport.XML"));
  // The 50 orders of the order file and the 3 of the XML file make 53. The items are 50 * 1 + 3 *
  // 2 = 56, because each order of mixed_file has two.
  EXPECT_EQ(table("schedule").size(), 53u);
  EXPECT_EQ(table("items").size(), 56u);
  EXPECT_EQ(table("coils").size(), 3u);
}

// Under SQL import the order import takes what `imp_ord` holds for the pull's batch: while an
// XML run's order stage has its rows there over ticks, it takes nothing, and the XML run goes
// on to apply each row once.
TEST_F(XmlImportTest, UnderSqlImportTheOrderImportLeavesTheXmlOrderStageItsRows) {
  constexpr size_t kEach = 5;
  link::vycomm& e = *engine;
  e.cfg.sqlimport = true;
  xml->slice = std::chrono::milliseconds(0);  // a group a call: the stage goes on over ticks
  file("XMLImport.XML", mixed_file(kEach));
  bool asked = false;
  for (int n = 0; n < 1000 && (n == 0 || xml->running()); ++n) {
    xml->parse_xml_file(e, "");
    const size_t before = table("schedule").size();
    // Only the calls in the middle of the order stage are of use here. With no order in the
    // schedule the stage has applied nothing yet, and with all 5 there it is done, so the order
    // import is called just at counts 1 to 4.
    if (before == 0 || before == kEach) continue;
    e.pending.LookForFiles = false;
    import->parse_orderin_file(e, "");
    EXPECT_FALSE(import->running());
    EXPECT_EQ(table("schedule").size(), before);
    EXPECT_TRUE(e.pending.LookForFiles);
    asked = true;
  }
  // Without this check the test would also pass if the stage ran through in one call and the order
  // import was never tried.
  EXPECT_TRUE(asked) << "the stage was not seen going on";
  EXPECT_FALSE(xml->running());
  EXPECT_FALSE(fs::exists(data_ + "/" + kXmlTakenList));
  EXPECT_TRUE(matching_files(data_ + "/X*.tmp", data_).empty());
  EXPECT_EQ(table("schedule").size(), kEach);
  EXPECT_EQ(table("items").size(), 2 * kEach);
  EXPECT_EQ(table("coils").size(), kEach);
}

// A file of `n` customers, materials, product codes, orders with order-level and bundle data,
// and coils.
std::vector<std::string> master_file(int n) {
  std::vector<std::string> lines{kDeclaration, "<PLANT_IMPORT>"};
  // Wraps `n` records in one section tag. `record` gets the number as text, so every record has a
  // key of its own and the row counts of the target tables can be compared with `n`.
  const auto section = [&](const std::string& tag, const std::function<std::vector<std::string>(const std::string&)>& record) {
    lines.push_back("<" + tag + ">");
    for (int i = 1; i <= n; ++i)
      for (const std::string& l : record(std::to_string(i))) lines.push_back(l);
    lines.push_back("</" + tag + ">");
  };
  section("CUSTOMERS", [](const std::string& i) -> std::vector<std::string> {
    return {"<CUSTOMER CUSTOMER_ACTION=\"A\" CUSTOMER_CODE=\"C" + i + "\" CUSTOMER_NAME=\"Customer\">", "</CUSTOMER>"};
  });
  section("CTL_MATERIALS", [](const std::string& i) -> std::vector<std::string> {
    return {"<MATERIAL MATERIAL_ACTION=\"A\" MATERIAL_CODE=\"M" + i + "\">", "<GAUGE>26</GAUGE>", "</MATERIAL>"};
  });
  section("CTL_PRODUCTS", [](const std::string& i) -> std::vector<std::string> {
    return {"<PRODUCT_PROFILE PROFILE_ACTION=\"A\" PRODUCT_CODE=\"P" + i + "\" COMM_GROUP=\"0\" MACHINE_ID=\"01\">",
            "<DESCRIPTION>Panel</DESCRIPTION>", "</PRODUCT_PROFILE>"};
  });
  // Each order has one bundle and one item, and all name the same material and product. The work
  // order gives an order-level bundle row and Bundle_User1 a row for bundle 1, so both kinds pass
  // through the bundle stage.
  section("CTL_ORDERS", [](const std::string& i) -> std::vector<std::string> {
    return {"<Order Order_Number=\"O" + i + "\" Order_Action=\"A\">", "<Work_Order>WO-" + i + "</Work_Order>", "<Bundles>",
            "<Bundle Material_Code=\"M1\" Product_Code=\"P1\" Bundle_Number=\"1\">", "<Bundle_User_Data>",
            "<Bundle_User1>bundle " + i + "</Bundle_User1>", "</Bundle_User_Data>", "<Items>",
            "<Item Item_ID=\"O" + i + "-1\" Item_Action=\"A\" Quantity=\"1\" Length=\"120\"></Item>", "</Items>",
            "</Bundle>", "</Bundles>", "</Order>"};
  });
  section("COILS", [](const std::string& i) -> std::vector<std::string> {
    return {"<COIL coil_action=\"A\" coil_number=\"K" + i + "\" material_code=\"M1\" status=\"I\">",
            "<start_length>100</start_length>", "</COIL>"};
  });
  lines.push_back("</PLANT_IMPORT>");
  return lines;
}

// Under SQL import the master-data imports take what their work table holds for the pull's
// batch: while an XML run's stage has its rows there over ticks, each takes nothing, and the
// XML run goes on to apply each row once, none of them completed at a source.
TEST_F(XmlImportTest, UnderSqlImportTheMasterImportsLeaveTheXmlStagesTheirRows) {
  constexpr size_t kEach = 4;
  struct Case {
    const char* job;
    const char* work;
    const char* target;  // a row each of the stage's groups
  } const cases[] = {
      {"parse_customerin_file", "imp_cust", "custinfo"}, {"parse_materialin_file", "imp_matl", "material"},
      {"parse_pcodein_file", "imppcode", "machine"},     {"parse_bundlein_file", "bundlein", "bundles"},
      {"parse_coilin_file", "coilin", "coils"},
  };
  constexpr std::chrono::milliseconds kNow(0);
  register_customer_import(jobs, kNow);
  register_material_import(jobs, kNow);
  register_pcode_import(jobs, kNow);
  register_bundle_import(jobs, {}, kNow);
  register_coil_import(jobs, {}, kNow);
  std::vector<link::JobArgs> completed;
  // This job only notes its calls. Rows that came from an XML file have no source to be reported
  // to, so the list has to stay empty to the end.
  jobs.add("setsqlimportdata", [&](link::vycomm&, const link::JobArgs& args) {
    completed.push_back(args);
    return true;
  });
  link::vycomm& e = *engine;
  e.cfg.sqlimport = true;
  xml->slice = std::chrono::milliseconds(0);  // a group a call: each stage goes on over ticks
  file("XMLImport.XML", master_file(kEach));
  std::set<std::string> seen;
  for (int n = 0; n < 1000 && (n == 0 || xml->running()); ++n) {
    xml->parse_xml_file(e, "");
    for (const Case& c : cases) {
      const size_t before = table(c.target).size();
      // An open work table in the engine's session is the sign that a stage is under way. Once the
      // target has all 4 rows there is nothing left to disturb, so that state is passed over as
      // well.
      if (!e.session.find(c.work) || before == kEach) continue;
      e.pending.LookForFiles = false;
      jobs.run(e, c.job, {""});
      EXPECT_EQ(table(c.target).size(), before) << c.job;
      // Taking nothing is not enough: an import that closed the table on its way out would end the
      // XML stage, which still needs it on the next call.
      EXPECT_TRUE(e.session.find(c.work)) << c.job << " closed the stage's table";
      EXPECT_TRUE(e.pending.LookForFiles) << c.job;
      seen.insert(c.job);
    }
  }
  // Each job name is entered once, so 5 entries mean that every one of the five stages was met
  // while it was going on.
  EXPECT_EQ(seen.size(), std::size(cases)) << "a stage was not seen going on";
  EXPECT_FALSE(xml->running());
  for (const Case& c : cases) {
    EXPECT_EQ(table(c.target).size(), kEach) << c.target;
    EXPECT_TRUE(table(c.work).empty()) << c.work;
  }
  // The text after the check is built only when it fails, so `front()` is not called on the empty
  // list of a passing run.
  EXPECT_EQ(completed.size(), 0u) << completed.front().front();
  EXPECT_FALSE(fs::exists(data_ + "/" + kXmlTakenList));
  EXPECT_TRUE(matching_files(data_ + "/X*.tmp", data_).empty());
}

// With the order import's converter named, each XML file is handed to it in place of the
// reader (under its taken name) and what it writes for each table is applied, once: the
// file's own sections are not read. While the converter is named but missing, no run begins
// and nothing is said.
TEST_F(XmlImportTest, UnderAConverterEachFileIsHandedToItAndEveryTableItWritesIsApplied) {
  // The program is named with .exe here and without an ending in the next test, while `converter`
  // is given plantreader in both. Either way of writing the name has to lead to the same program.
  std::ofstream(data_ + "/OrdMacro.ini", std::ios::binary) << "[OrderinMacro]\r\nCustomImportProg=plantreader.exe\r\n";
  row("machine", {{"machine", N(1)}, {"pcode", T("P1")}});
  file("XMLImport.XML", kAllSections);
  jobs.run(*engine, "parse_xml_file", {""});
  EXPECT_TRUE(fs::exists(data_ + "/XMLImport.XML")) << "no converter, no run";
  EXPECT_TRUE(engine->lstErrors().empty()) << listed_text();
  EXPECT_FALSE(fs::exists(data_ + "/" + kXmlTakenList));

  const std::string handed = data_ + "/handed.txt";
  // The script is called with the taken file and an output name. It notes the first, writes the
  // order rows to the second, and puts the rows of other tables in files named after it, such as
  // `$2.coilin`. The empty imp_matl file stands for a table without rows and must do no harm.
  converter("plantreader",
            "#!/bin/sh\n"
            "echo \"$1\" >> " + handed + "\n"
            "printf '%s' '" + line({{"order_", "CV1"}, {"material", "M1"}, {"pcode", "P1"}, {"bundle", "1"}, {"qty", "2"},
                                   {"length", "120"}, {"item_id", "1"}, {"action_", "A"}}) +
                line({{"order_", "CV1"}, {"material", "M1"}, {"pcode", "P1"}, {"bundle", "1"}, {"qty", "1"},
                      {"length", "60"}, {"item_id", "2"}, {"action_", "A"}}) + "' > \"$2\"\n"
            "printf '%s\\r\\n' '\"CV1\",\"\",\"M1\",\"P1\",1,\"CONVERTED\"' > \"$2.bundlein\"\n"
            "printf '%s\\r\\n' '" + customer("CVCUST") + "' > \"$2.imp_cust\"\n"
            "printf '%s\\r\\n' '" + coil("CV-COIL") + "' > \"$2.coilin\"\n"
            ": > \"$2.imp_matl\"\n");  // a table it has no rows for
  for (int tick = 0; tick < 20 && (tick == 0 || xml->running()); ++tick) jobs.run(*engine, "parse_xml_file", {""});
  EXPECT_FALSE(xml->running());
  EXPECT_FALSE(fs::exists(data_ + "/XMLImport.XML"));
  const std::string got = read(handed);
  // The script adds one line per call. When the first line break is also the last character, there
  // was exactly one call.
  EXPECT_TRUE(got.starts_with(data_ + "/X") && got.ends_with(".tmp\n") && got.find('\n') == got.size() - 1)
      << "handed once, under its taken name: " << got;
  std::vector<Row> orders = table("schedule");
  ASSERT_EQ(orders.size(), 1u) << listed_text();
  EXPECT_EQ(trimmed(orders[0], "order"), "CV1");
  EXPECT_EQ(table("items").size(), 2u);
  std::vector<Row> bundles = table("bundles");
  ASSERT_EQ(bundles.size(), 1u);
  EXPECT_EQ(trimmed(bundles[0], "prin_msg"), "CONVERTED");
  std::vector<Row> customers = table("custinfo");
  ASSERT_EQ(customers.size(), 1u) << "the file's own customer ACME is not read";
  EXPECT_EQ(trimmed(customers[0], "custcode"), "CVCUST");
  std::vector<Row> coils = table("coils");
  ASSERT_EQ(coils.size(), 1u);
  EXPECT_EQ(trimmed(coils[0], "invcoil"), "CV-COIL");
  EXPECT_TRUE(table("material").empty());
  EXPECT_FALSE(fs::exists(data_ + "/" + kXmlTakenList));
  EXPECT_TRUE(matching_files(data_ + "/X*.tmp*", data_).empty()) << "the converter's files are gone too";
}

// Under a converter `bundlein` is the order import's and the bundle import's too: while the XML
// run's bundle stage holds it, neither touches it (the order file waits, the stage's rows are
// the run's alone); afterwards each bundle is applied once.
TEST_F(XmlImportTest, UnderAConverterTheXmlBundleStageKeepsItsTableFromTheOrderAndBundleImports) {
  std::ofstream(data_ + "/OrdMacro.ini", std::ios::binary) << "[OrderinMacro]\r\nCustomImportProg=plantreader\r\n";
  row("machine", {{"machine", N(1)}, {"pcode", T("P1")}});
  register_bundle_import(jobs, {}, std::chrono::milliseconds(0));
  // Builds the script's output for a list of orders, either as bundle lines or as order lines.
  // Each bundle message is B- and the order number, so the final count can tell where every bundle
  // came from.
  const auto rows_of = [](const std::vector<std::string>& orders, bool bundles) {
    std::string text;
    for (const std::string& o : orders)
      text += bundles ? "\"" + o + "\",\"\",\"M1\",\"P1\",1,\"B-" + o + "\"\r\n"
                      : line({{"order_", o}, {"material", "M1"}, {"pcode", "P1"}, {"bundle", "1"}, {"qty", "1"},
                              {"length", "60"}, {"item_id", "1"}, {"action_", "A"}});
    return text;
  };
  const std::vector<std::string> xml_orders{"CV1", "CV2", "CV3"}, file_orders{"FILE1"};
  // One script serves both imports and tells them apart by the word PLANT, which is in the XML
  // file but not in the order file. That is all the content of the two files is used for.
  converter("plantreader", "#!/bin/sh\n"
                           "if grep -q PLANT \"$1\"; then\n"
                           "printf '%s' '" + rows_of(xml_orders, false) + "' > \"$2\"\n"
                           "printf '%s' '" + rows_of(xml_orders, true) + "' > \"$2.bundlein\"\n"
                           "else\n"
                           "printf '%s' '" + rows_of(file_orders, false) + "' > \"$2\"\n"
                           "printf '%s' '" + rows_of(file_orders, true) + "' > \"$2.bundlein\"\n"
                           "fi\n");
  link::vycomm& e = *engine;
  xml->slice = std::chrono::milliseconds(0);  // a group a call: the bundle stage goes on over ticks
  file("XMLImport.XML", {kDeclaration, "<PLANT/>"});
  order_file("any\r\n");
  bool seen = false;
  for (int n = 0; n < 1000 && (n == 0 || xml->running()); ++n) {
    xml->parse_xml_file(e, "");
    // Passes over the calls where the stage does not hold the table or has already applied its 3
    // bundles; the two other imports are tried only in between.
    if (!e.session.find("bundlein") || table("bundles").size() == xml_orders.size()) continue;
    const size_t before = table("bundles").size();
    for (const char* job : {"parse_orderin_file", "parse_bundlein_file"}) {
      e.pending.LookForFiles = false;
      jobs.run(e, job, {""});
      EXPECT_TRUE(e.session.find("bundlein")) << job << " closed the stage's table";
      EXPECT_TRUE(e.pending.LookForFiles) << job;
    }
    EXPECT_EQ(table("bundles").size(), before);
    EXPECT_TRUE(fs::exists(data_ + "/OrderIn.Del")) << "the order file waits";
    seen = true;
  }
  EXPECT_TRUE(seen) << "the bundle stage was not seen going on";
  EXPECT_FALSE(xml->running());
  jobs.run(e, "parse_orderin_file", {""});
  jobs.run(e, "parse_bundlein_file", {""});
  EXPECT_FALSE(fs::exists(data_ + "/OrderIn.Del"));
  std::map<std::string, int> bundles;
  // Counts the rows for each message, so a bundle applied twice shows as 2 and a lost one is
  // absent from the map.
  for (const Row& r : table("bundles")) ++bundles[trimmed(r, "prin_msg")];
  EXPECT_EQ(bundles, (std::map<std::string, int>{{"B-CV1", 1}, {"B-CV2", 1}, {"B-CV3", 1}, {"B-FILE1", 1}}));
  EXPECT_TRUE(table("bundlein").empty());
}

// The duct (HVAC) build's XML run puts its order rows in `imp_hord` too; `imp_ord` is not
// touched.
TEST_F(XmlImportTest, TheDuctBuildsRunUsesImpHordForItsOrders) {
  engine->program.mvarver = "HVAC";
  // This row is there to be found again. If the run used imp_ord in any way, by adding rows or by
  // emptying the table, the single STANDARD row would not survive as it is.
  row("imp_ord", {{"order_", T("STANDARD")}});
  file("XMLImport.XML", kAllSections);
  for (int tick = 0; tick < 20 && (tick == 0 || xml->running()); ++tick) jobs.run(*engine, "parse_xml_file", {""});
  ASSERT_FALSE(xml->running());
  std::vector<Row> orders = table("schedule");
  ASSERT_EQ(orders.size(), 1u) << listed_text();
  EXPECT_EQ(trimmed(orders[0], "order"), "ORD-1");
  EXPECT_EQ(table("items").size(), 2u);
  const std::vector<Row> standard = table("imp_ord");
  ASSERT_EQ(standard.size(), 1u);
  EXPECT_EQ(trimmed(standard[0], "order_"), "STANDARD");
  table::Session s;
  // The file's two items are still in imp_hord after the run, which shows that the order rows went
  // through this table. It is opened read-only in a session apart from the engine's.
  EXPECT_EQ(s.use(data_ + "/imp_hord.dbf", {.readOnly = true}).recordCount(), 2u);
}

// A file above the stated size is not read (its rows would be held whole) and goes to the
// error folder with a message; one run takes no more than that size in all, so of two files
// that are together above it, the second waits for the next run.
TEST_F(XmlImportTest, WhatOneRunHoldsIsBoundedByTheStatedSize) {
  const link::testing::DeliveredMessages messages(data_);
  ini("[VyCommon]\r\nXMLImportMaxMB=1\r\n");
  // The limit is 1 MB, or 1024 KB. A and B have a little over 600 KB each and fit alone, but
  // together they pass 1200 KB. C has over 1100 KB and can never fit, so it goes to the error
  // folder, while B only has to wait.
  file("A.XML", coils_file("A", 100, 600 * 1024));
  file("B.XML", coils_file("B", 100, 600 * 1024));
  file("C.XML", coils_file("C", 100, 1100 * 1024));
  jobs.run(*engine, "parse_xml_file", {"*.XML"});
  EXPECT_EQ(times_listed("The XML import file " + data_ + "/C.XML is larger than 1 MB and was not read; it is kept in the "
                         "folder ImportErrors."),
            1u)
      << listed_text();
  EXPECT_EQ(matching_files(data_ + "/ImportErrors/C.XML.*", data_).size(), 1u);
  // The 100 coils are those of A. B is still in its place under its own name, and the second run
  // brings the total to 200.
  EXPECT_EQ(table("coils").size(), 100u);
  EXPECT_TRUE(fs::exists(data_ + "/B.XML"));
  EXPECT_TRUE(engine->pending.LookForFiles) << "the next tick takes the file that waits";
  jobs.run(*engine, "parse_xml_file", {"*.XML"});
  EXPECT_EQ(table("coils").size(), 200u);
  EXPECT_TRUE(matching_files(data_ + "/*.XML", data_).empty());
}

// A coil value too wide for the text the reader gives it (8 characters, so asterisks) refuses
// that coil alone, rather than storing it with a length of 0.
TEST_F(XmlImportTest, ACoilTooWideForItsFieldIsRefusedAndTheRestApplied) {
  const link::testing::DeliveredMessages messages(data_);
  std::vector<std::string> lines = coils_file("K", 3);
  // Index 6 is the length line of the second coil: two lines at the top, three for K1, then the
  // start line of K2 at index 5. The value has 11 digits and cannot fit in 8 characters.
  lines[6] = "<start_length>99999999999</start_length>";  // of K2
  file("XMLImport.XML", lines);
  jobs.run(*engine, "parse_xml_file", {""});
  std::set<std::string> coils;
  for (const Row& r : table("coils")) coils.insert(trimmed(r, "invcoil"));
  // K1 comes before the refused coil and K3 after it, so both being there shows that the stage
  // neither stopped at K2 nor undid what it had stored.
  EXPECT_EQ(coils, (std::set<std::string>{"K1", "K3"}));
  EXPECT_NE(listed_text().find("The row of coil K2 (coilin row 2) was not imported: \"********\", which is no number, in "
                               "field l_start."),
            std::string::npos)
      << listed_text();
}

}  // namespace
}  // namespace vy::imports::testing
