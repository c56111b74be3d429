/*
 * Checks how the coil label named in the configuration is turned into a temporary table with one
 * row per label element. A test stores a label text in defprint with library(), then load() writes
 * the INI file, registers the label jobs and loads the engine, which leaves the table's path in
 * coillabelfile. The rows are read back as joined texts. Other tests cover when the table is kept,
 * deleted or cannot be made.
 */
#include "labels/coillist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "labels/labeljobs.h"
#include "labels/marked.h"
#include "link/engine_fixture.h"
#include "platform/table/session.h"
#include "platform/text/text.h"

namespace vy::labels {
namespace {

const std::string cr(1, kCommandEnd);
// Marks a text as label commands; what is not passed through here is printed as plain text.
std::string M(std::string_view s) { return add80h(s); }

// The coil label of the tests: a heading, a coil number line and a two-piece line.
const std::string kLabel = M("X1.5$Y0.5$F2$S10$W1$H2$r90$") + "ACME" + cr + M("Y1$") + M("C") + cr +
                           M("Y1.5$") + "Wt " + M("&CW") + cr + M("Y2$FY$") + "QEL" + cr;

class CoilList : public link::testing::EngineTest {
 protected:
  const link::testing::DeliveredMessages messages_{data_};
  // Must run before load(), which looks the label up. The defaults describe a coil label of length
  // 4, so a test names only what it varies.
  void library(const std::string& name, const std::string& message, const std::string& tagtype = "COIL",
               double length = 4) {
    row("defprint", {{"msg_lib", Value::text(name)}, {"tagtype", Value::text(tagtype)},
                     {"selector", Value::text("COIL")}, {"based", Value::text("CORVANE")},
                     {"prin_msg", Value::text(message)}, {"printname", Value::text("ZEBRA")},
                     {"labllength", Value::number(length)}});
  }
  // Writes the INI file before the engine is made, and registers the jobs before Load(), since the
  // table is built during the load.
  link::vycomm& load(const std::string& name, bool on = true) {
    ini("[VyCommon]\r\nCommCoilLabelName=" + name + "\r\nPrintCommCoilLabel=" + (on ? "T" : "F") + "\r\n");
    link::vycomm& e = make_engine();
    e.comm_run_type = "HIDDEN";
    register_label_jobs(jobs);
    EXPECT_TRUE(e.Load());
    e.Init();
    return e;
  }
  // "name|code|seq|poswidth|flength|lformat|printtxt|font|rotation|selector|sampdata" per row.
  static std::vector<std::string> rows(const std::string& path) {
    table::Session s;
    table::WorkArea& t = s.use(path, {.alias = "textlist"});
    // Without an index order the rows come in record order, the order in which the elements were
    // written.
    t.setOrder("");
    std::vector<std::string> out;
    for (t.goTop(); !t.eof(); t.skip()) {
      // Only the right side is trimmed: the leading blanks of right-aligned values such as "  4"
      // and " 90" are part of what is compared.
      auto f = [&](const char* name) { return text::rtrim(t.field(name).asText()); };
      out.push_back(f("MACNAME") + "|" + f("MACCODE") + "|" + std::to_string(static_cast<int>(t.field("SEQUENCE").asNumber())) +
                    "|" + f("POSWIDTH") + "|" + f("FLENGTH") + "|" + f("LFORMAT") + "|" + f("PRINTTXT") + "|" +
                    f("FONT") + "|" + f("ROTATION") + "|" + f("SELECTOR") + "|" + f("SAMPDATA"));
    }
    return out;
  }
};

TEST_F(CoilList, TheConfiguredLabelBecomesOneRowPerElement) {
  library("OTHER", "x");
  library("Coil1", kLabel, "coil", 6.5);
  // The name still finds "Coil1" with tag type "coil": outer blanks and case do not count. The
  // length 6.5 shows that this row was taken and not "OTHER".
  link::vycomm& e = load(" COIL1 ");
  ASSERT_FALSE(e.coillabelfile.empty());
  EXPECT_TRUE(std::filesystem::exists(e.coillabelfile));
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(e.coillabelfile).replace_extension(".cdx")));
  EXPECT_EQ(e.labellength, 6.5);
  // The degree sign is the single byte B0 here, not its two-byte UTF-8 form.
  const std::string deg = "\xB0";
  EXPECT_EQ(rows(e.coillabelfile),
            (std::vector<std::string>{
                "Text01|TX1|1|1|  4||ACME|2| 90" + deg + "||ACME",
                "Coil Number|C|1|1|16|||2| 90" + deg + "|COIL|$invcoil",
                "String01|%CS|1|1|  0||Wt {Coil Weight in Controller Format}|2| 90" + deg + "|COIL|@Wt @$weight:9:1:@",
                "Logo Text|LG1|1|1|  3||QEL|Y| 90" + deg + "||QEL",
            }));
}

TEST_F(CoilList, AMissingLabelBuildsNothingAndForgetsTheName) {
  // The name fits but the tag type does not, so the lookup has to fail and the configured name is
  // emptied.
  library("COIL1", kLabel, "BUNDLE");
  link::vycomm& e = load("COIL1");
  EXPECT_TRUE(e.coillabelfile.empty());
  EXPECT_TRUE(e.cfg.coillabelname.empty());
}

TEST_F(CoilList, ReloadingWithTheSameNameKeepsTheListAndSwitchingOffDeletesIt) {
  library("COIL1", kLabel);
  link::vycomm& e = load("COIL1");
  const std::string file = e.coillabelfile;
  ASSERT_FALSE(file.empty());
  // Cleared after the first load, so a count of 0 below proves that the reload did not build the
  // table again.
  calls.clear();
  EXPECT_TRUE(e.load_configuration(false));
  EXPECT_EQ(e.coillabelfile, file);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "createlabeltable"), 0);
  ini("[VyCommon]\r\nCommCoilLabelName=COIL1\r\nPrintCommCoilLabel=F\r\n");
  EXPECT_TRUE(e.load_configuration(false));
  EXPECT_TRUE(e.coillabelfile.empty());
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(CoilList, AListThatCannotBeMadeGives4115) {
  library("COIL1", kLabel);
  link::vycomm& e = load("COIL1");
  // Emptied first, so that the path found empty at the end is the result of this call.
  e.coillabelfile.clear();
  e.comm_run_type = "HIDDEN";  // the message goes to the list, not to a box
  const std::string blocked = data_ + "/not-a-folder";  // the temporary folder cannot be made
  // A plain file stands where the folder would have to be, so nothing can be created below it.
  std::ofstream(blocked) << "x";
  const char* kept = std::getenv("TMPDIR");
  // Copied because setenv may invalidate the pointer from getenv; the pointer itself is used later
  // only to tell whether the variable was set.
  const std::string old = kept ? kept : "";
  ::setenv("TMPDIR", blocked.c_str(), 1);
  const bool built = createlabeltable(e);
  // Put back before the checks. A variable that was not set is removed, as an empty value would
  // not be the same.
  kept ? ::setenv("TMPDIR", old.c_str(), 1) : ::unsetenv("TMPDIR");
  EXPECT_FALSE(built);
  EXPECT_TRUE(e.coillabelfile.empty());
  EXPECT_NE(link::testing::last_message(e).find("temporary label element list could not be created"), std::string::npos)
      << link::testing::last_message(e);
}

TEST_F(CoilList, AMessageWithoutCommandsIsOneTextRow) {
  library("PLAIN", "JUST TEXT");
  link::vycomm& e = load("PLAIN");
  ASSERT_FALSE(e.coillabelfile.empty());
  const auto r = rows(e.coillabelfile);
  ASSERT_EQ(r.size(), 1u);
  // The length 9 is the count of characters in "JUST TEXT"; font 9 and rotation 0 apply when no
  // command sets them.
  EXPECT_EQ(r[0], "Text01|TX1|1|1|  9||JUST TEXT|9|  0\xB0||JUST TEXT");
}

}  // namespace
}  // namespace vy::labels
