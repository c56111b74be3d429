// Every delimited import against lines that cannot be taken as they stand: each such line is
// refused alone, with a message naming the file, the line and the fault, and is kept as it
// stood in the import's error file; nothing of it is stored, and the file's sound lines are
// applied. A part file's bad line keeps its whole part out, and the part keeps what it held.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

#include "imports/bundleimport.h"
#include "imports/coilimport.h"
#include "imports/customerimport.h"
#include "imports/materialimport.h"
#include "imports/partimport.h"
#include "imports/pcodeimport.h"
#include "imports/import_lines.h"
#include "imports/master_fixture.h"
#include "platform/expr/format.h"

namespace vy::imports::testing {
namespace {

namespace fs = std::filesystem;

// Handed to each import as its settle time; zero lets a run take the file that the test wrote a
// moment before.
constexpr auto kNow = std::chrono::milliseconds(0);

// A line with a NUL byte where `at` stands.
std::string with_nul(std::string line, const std::string& at) { return line.replace(line.find(at), at.size(), std::string(1, '\0')); }

// One line the import must refuse. `kind` labels a failed check, while `line` serves twice: it is
// written into the import file and expected byte for byte in the error file. `fault` is the piece
// of the message between "holds " and the full stop.
struct Bad {
  const char* kind;
  std::string line;
  std::string fault;  // as the message names it
};

// One delimited import as test data, so that a single test body can drive all five. `job` must be
// the name under which `registered` enters the import, since the test runs it by that name.
struct Import {
  const char* name;
  const char* file;    // in the data folder
  const char* errors;  // the import's error file
  const char* job;
  // Hides that the register functions differ: the coil and bundle imports take an extra callback
  // argument, left empty here, which the other three do not have.
  std::function<void(link::JobRegistry&)> registered;
  const char* table;  // where its rows go, and their key
  const char* key;
  std::function<std::string(const std::string& key)> good;  // a sound line
  std::vector<Bad> bad;
};

// GoogleTest finds this by argument-dependent lookup and prints the parameter by its name; without
// it the struct would be dumped as raw bytes.
void PrintTo(const Import& im, std::ostream* os) { *os << im.name; }

// Twenty times the 5000 characters that the expected message gives as the limit.
const std::string kLong(100000, 'x');

// Builds the parameters of BadLines. The line helpers fill in sound defaults, so a case spoils one
// value and the expected fault is that value's. The bad keys differ from G1 and G2, so a refused
// line that was stored after all shows up as an extra key.
std::vector<Import> imports() {
  std::vector<Import> all;
  all.push_back({"Coils", "CoilIn.del", "CoilErr.Del", "parse_coilin_file",
                 [](link::JobRegistry& jobs) { register_coil_import(jobs, {}, kNow); }, "coils", "invcoil",
                 [](const std::string& k) { return coil(k); },
                 {{"NUL byte in the key", with_nul(coil("CNULZ"), "NUL"), "a NUL byte"},
                  {"empty key", coil(""), "no value in field INVCOIL"},
                  {"month 13", coil("C13", "13/45/2026"), "the date \"13/45/2026\" in field DATEIN"},
                  {"day beyond the month", coil("C30", "02/30/2026"), "the date \"02/30/2026\" in field DATEIN"},
                  {"negative length", coil("CNEG", "03/02/2026", "-2500"), "the negative value -2500 in field L_START"},
                  {"no number", coil("CNAN", "03/02/2026", "2500", "ten"), "\"ten\", which is no number, in field L_USED"},
                  {"quote before a comma", coil("CQ", "03/02/2026", "2500", "0", "24\", wide"),
                   "a quote inside the value of field DATEIN (the columns are shifted)"},
                  {"a line of 100,000 characters", coil("CLONG", "03/02/2026", "2500", "0", kLong),
                   "a line longer than 5000 characters"}}});
  // A key of one blank counts as empty. The line with the open quote stands right before G2: if
  // the quote ran on past the line end it would swallow G2, and the check of the stored keys would
  // fail.
  all.push_back({"Customers", "CustIn.del", "CustErr.Del", "parse_customerin_file",
                 [](link::JobRegistry& jobs) { register_customer_import(jobs, kNow); }, "custinfo", "custcode",
                 [](const std::string& k) { return customer(k); },
                 {{"NUL byte in the key", with_nul(customer("UNULZ"), "NUL"), "a NUL byte"},
                  {"empty key", customer(" "), "no value in field CUSTCODE"},
                  {"negative weight", customer("UNEG", "Acme", "-5"), "the negative value -5 in field MAXBNDLWT"},
                  {"number too wide", customer("UWIDE", "Acme", "123456789"), "a number too wide for its field"},
                  {"no number", customer("UNAN", "Acme", "5kg"), "\"5kg\", which is no number, in field MAXBNDLWT"},
                  {"quote before a comma", customer("UQ", "Acme \"West\", Inc"),
                   "a quote inside the value of field ADDRESS1 (the columns are shifted)"},
                  {"quote never closed", "\"A\",\"UOPEN\",\"Acme", "a quote that is never closed"}}});
  // `26", galv` splits into `26` and ` galv"`. The second piece falls into the numeric column
  // LB_FT, so the shift is reported as a bad number here and not as a quote inside a value.
  all.push_back({"Materials", "MaterialIn.del", "MatlErr.Del", "parse_materialin_file",
                 [](link::JobRegistry& jobs) { register_material_import(jobs, kNow); }, "material", "material",
                 [](const std::string& k) { return material(k); },
                 {{"NUL byte in the key", with_nul(material("MNULZ"), "NUL"), "a NUL byte"},
                  {"empty key", material(""), "no value in field MATERIAL"},
                  {"negative width", material("MNEG", "26", "-41.5"), "the negative value -41.5 in field WIDTH"},
                  {"number too wide", material("MWIDE", "123"), "a number too wide for its field"},
                  {"no number", material("MNAN", "26", "41.5", "galv", "1.2.3"), "\"1.2.3\", which is no number, in field LB_FT"},
                  {"quote before a comma", material("MQ", "26", "41.5", "26\", galv"),
                   "\"galv\"\", which is no number, in field LB_FT"}}});
  // Product codes are stored in `machine`, where the key to compare is the pcode column. The
  // shifted piece of `Panel 12", ribbed` reaches the numeric FINWIDTH, and the message quotes it
  // without its leading blank.
  all.push_back({"ProductCodes", "PcodeIn.del", "PcodeErr.Del", "parse_pcodein_file",
                 [](link::JobRegistry& jobs) { register_pcode_import(jobs, kNow); }, "machine", "pcode",
                 [](const std::string& k) { return pcode(k); },
                 {{"NUL byte in the key", with_nul(pcode("PNULZ"), "NUL"), "a NUL byte"},
                  {"empty key", pcode(""), "no value in field PCODE"},
                  {"negative width", pcode("PNEG", "1", "-36"), "the negative value -36 in field FINWIDTH"},
                  {"negative controller", pcode("PMAC", "-1"), "the negative value -1 in field MACHINE"},
                  {"number too wide", pcode("PWIDE", "1234"), "a number too wide for its field"},
                  {"quote before a comma", pcode("PQ", "1", "36", "Panel 12\", ribbed"),
                   "\"ribbed\"\", which is no number, in field FINWIDTH"}}});
  // A row may name an order or a kit, so an empty order is a fault only because the kit is empty
  // too. "UNITS=1" has to be refused as an order number, or `schedule` would gain an order of that
  // name; the coil import, in contrast, accepts such text in its description column as a length
  // factor.
  all.push_back({"Bundles", "BundleIn.del", "BndErr.Del", "parse_bundlein_file",
                 [](link::JobRegistry& jobs) { register_bundle_import(jobs, {}, kNow); }, "schedule", "order",
                 [](const std::string& k) { return bundle(k); },
                 {{"NUL byte in the key", with_nul(bundle("ONULZ"), "NUL"), "a NUL byte"},
                  {"neither order nor kit", bundle(""), "neither an order nor a kit"},
                  {"units as an order", bundle("UNITS=1"), "\"UNITS=1\" as an order number"},
                  {"bundle -1", bundle("ONEG", "-1"), "the negative value -1 in field BUNDLE"},
                  {"month 13", bundle("O13", "1", "13/45/2026"), "the date \"13/45/2026\" in field REQ_DATE"},
                  {"day beyond the month", bundle("O30", "1", "02/30/2026"), "the date \"02/30/2026\" in field REQ_DATE"},
                  {"number too wide", bundle("OWIDE", "1234"), "a number too wide for its field"},
                  {"quote before a comma", bundle("OQ", "1", "03/15/2026", "12\", FIRST"),
                   "a quote inside the value of field BNDL_MSG (the columns are shifted)"}}});
  return all;
}

class BadLines : public MasterImportTest, public ::testing::WithParamInterface<Import> {};

// Puts all the bad lines of one import into a single file between two sound ones and runs the job
// once, so a fault that spoils its neighbours is caught as well.
TEST_P(BadLines, EachIsRefusedAloneNamedAndKeptAsItStoodAndTheGoodLinesAreApplied) {
  const Import& im = GetParam();
  const link::testing::DeliveredMessages messages(data_);
  engine_on();
  im.registered(jobs);
  std::vector<std::string> lines{im.good("G1")};
  std::string kept;
  for (const Bad& b : im.bad) {
    lines.push_back(b.line);
    // Appending std::string objects carries a NUL byte and the text after it along; going through
    // a C string would cut the expected line short.
    kept += b.line + "\r\n";
  }
  lines.push_back(im.good("G2"));
  file(im.file, lines);
  jobs.run(*engine, im.job, {""});

  // A set makes the order of the table irrelevant, and a stored bad line adds a third key even
  // when its own key is blank.
  std::set<std::string> keys;
  for (const Row& r : table(im.table)) keys.insert(trimmed(r, im.key));
  EXPECT_EQ(keys, (std::set<std::string>{"G1", "G2"})) << "nothing of a refused line is stored";
  EXPECT_EQ(read(data_ + "/" + im.errors), kept);
  for (size_t i = 0; i < im.bad.size(); ++i) {
    const std::string said = "Line " + std::to_string(i + 2) + " of the import file " + data_ + "/" + im.file + " holds " +
                             im.bad[i].fault + ". The row was not imported; it is listed in " + data_ + "/" + im.errors + ".";
    EXPECT_EQ(times_listed(said), 1u) << im.bad[i].kind << ": " << said << "\n" << listed_text();
  }
  // The import file has to go although it held bad lines; left in place, the next run would take
  // it again.
  EXPECT_FALSE(fs::exists(data_ + "/" + im.file));
  for (const auto& f : fs::directory_iterator(data_))
    EXPECT_NE(f.path().extension(), ".tmp") << f.path() << " left under its temporary name";
}

// The parameter's name becomes the test's suffix, so names must be unique and hold no blanks, as
// GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Imports, BadLines, ::testing::ValuesIn(imports()),
                         [](const ::testing::TestParamInfo<Import>& p) { return std::string(p.param.name); });

// ---- part files ----

class BadPartLines : public MasterImportTest {
 protected:
  // A failed ASSERT_TRUE in this helper returns from the helper, not from the test that called it.
  void run(const std::vector<std::string>& lines) {
    file("PartIn.Del", lines);
    ASSERT_TRUE(jobs.run(*engine, "parse_partin_file", {"", "F"}));
  }
  // The part's stored operations (tool@offset) and fingerprint.
  std::string stored(const std::string& part) {
    // Gives the fingerprint in brackets and then the operations in table order, so a changed order
    // counts as a difference. A part that is not stored gives an empty string.
    std::string out;
    for (const Row& r : table("parts"))
      if (trimmed(r, "part_num") == part) out = "[" + r.at("hash").asText() + "]";
    for (const Row& r : table("punches"))
      if (trimmed(r, "part_num") == part)
        out += " " + expr::fixedText(r.at("tool").asNumber(), 0) + "@" + expr::fixedText(r.at("offset").asNumber(), 3);
    return out;
  }
};

// A value that is no value for its field in the middle of a part: the part keeps what it held
// (not the operations read before the bad line), the parts around it are applied.
TEST_F(BadPartLines, ABadLineKeepsItsWholePartOutAndThePartKeepsWhatItHeld) {
  // The position in this array makes the part number, B0 to B6, so a case that is moved or
  // inserted needs the number in its op() call changed too. The NUL value is built with its length
  // of 3, because a plain literal would end at the NUL.
  const struct {
    const char* kind;
    std::string line;  // the middle operation of part B<i>
    std::string fault;
  } cases[] = {
      {"NUL byte", op("B0", "3", "15", "100", std::string("M\0X", 3)), "a NUL byte"},
      {"negative length", op("B1", "3", "15", "-100"), "the negative value -100 in field LENGTH"},
      {"negative tool", op("B2", "-3", "15"), "the negative value -3 in field TOOL"},
      {"no number", op("B3", "abc", "15"), "\"abc\", which is no number, in field TOOL"},
      {"number too wide", op("B4", "3", "123456789"), "a number too wide for its field"},
      {"quote before a comma", op("B5", "3", "15", "100", "M1\", x"), "\"x\"\", which is no number, in field Y_OFFSET"},
      {"a line of 100,000 characters", op("B6", "3", "15", "100", std::string(100000, 'x')),
       "a line longer than 5000 characters"},
  };
  const link::testing::DeliveredMessages messages(data_);
  engine_on();
  auto parts = std::make_shared<PartImport>();
  parts->settle = kNow;
  register_part_jobs(jobs, parts);
  // The parts start out with tool 1 at 10 and 20. The second file puts tools 5 and 6 around the
  // bad line, so an operation that leaked in would alter stored().
  std::vector<std::string> before;
  for (size_t i = 0; i < std::size(cases); ++i)
    for (const char* offset : {"10", "20"}) before.push_back(op("B" + std::to_string(i), "1", offset));
  run(before);
  std::vector<std::string> held;
  for (size_t i = 0; i < std::size(cases); ++i) held.push_back(stored("B" + std::to_string(i)));

  std::vector<std::string> lines{op("G1", "7", "5"), op("G1", "8", "6")};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string part = "B" + std::to_string(i);
    lines.insert(lines.end(), {op(part, "5", "10"), cases[i].line, op(part, "6", "30")});
  }
  lines.push_back(op("G2", "9", "7"));
  run(lines);

  // The fingerprint's first number is 2 for G1, with two operations, and 1 for G2, with one.
  EXPECT_EQ(stored("G1"), "[   2  28.000   0.000] 7@5.000 8@6.000");
  EXPECT_EQ(stored("G2"), "[   1  17.000   0.000] 9@7.000");
  const std::string errors = read(data_ + "/PartErr.Del");
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string part = "B" + std::to_string(i);
    EXPECT_EQ(stored(part), held[i]) << cases[i].kind;
    const std::string said = "Line " + std::to_string(4 + 3 * i) + " of the import file " + data_ + "/PartIn.Del holds " +
                             cases[i].fault + ". Part " + part + " was not imported; its rows are listed in " + data_ +
                             "/PartErr.Del.";
    EXPECT_EQ(times_listed(said), 1u) << cases[i].kind << ": " << said << "\n" << listed_text();
    // The bad line as it stood, and the part's two other rows.
    EXPECT_NE(errors.find(cases[i].line + "\r\n"), std::string::npos) << cases[i].kind;
    // Counts the rows by the part number with its quotes and comma. Three means that the sound
    // rows of the part are listed next to the bad one, so the whole part can be sent again from
    // the error file.
    size_t rows = 0;
    for (size_t at = errors.find("\"" + part + "\","); at != std::string::npos; at = errors.find("\"" + part + "\",", at + 1))
      ++rows;
    EXPECT_EQ(rows, 3u) << cases[i].kind << ":\n" << errors;
  }
}

}  // namespace
}  // namespace vy::imports::testing
