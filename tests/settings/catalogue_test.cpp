// The delivered dictionary against the catalogue of shared tables (catalogue.txt, extracted
// from the design catalogue by tools/catalogue/extract.py): a folder made by `mkdict --make`
// opens every catalogued table, each field the catalogue names is there with a type that fits
// and the width it states, and each tag it names is there.
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "dict_fixture.h"
#include "platform/table/files.h"
#include "platform/text/text.h"

namespace vy::settings {
namespace {

// One FIELD line of the catalogue, kept as text because an empty cell means the catalogue states
// nothing there and that check is skipped. A width is either an exact number or a minimum written
// as ">=N".
struct Named {
  std::string field, type, width, decimals;  // type "C", "(N)" (implied) or empty
};
struct Entry {
  std::vector<Named> fields;
  std::vector<std::string> tags;
};
using Catalogue = std::map<std::string, Entry>;

// Turns each line's cells, separated by '|', into entries keyed by table name. If the file can't
// be opened the map comes back empty and the table loop has nothing to check; the count in
// CatalogueIsComplete is what fails then.
Catalogue readCatalogue() {
  std::ifstream in(VY_SOURCE_DIR "/tests/settings/catalogue.txt");
  Catalogue c;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> col;
    std::stringstream s(line);
    for (std::string cell; std::getline(s, cell, '|');) col.push_back(cell);
    // Pads short lines with empty cells so that col[1] to col[5] can be read whatever the line's
    // kind. "TAG|poll|line" gives three cells and gets three empty ones.
    col.resize(6);
    // The bare index creates the entry, so a table without fields or tags is still counted and
    // opened.
    if (col[0] == "TABLE") c[col[1]];
    if (col[0] == "FIELD") c[col[1]].fields.push_back({col[2], col[3], col[4], col[5]});
    if (col[0] == "TAG") c[col[1]].tags.push_back(col[2]);
  }
  return c;
}

// Tables the dictionary leaves out on purpose.
const std::map<std::string, const char*> kNotInTheDictionary = {
    {"exptfile", "built by the export code from the production template"},
    {"webexport", "built by the export code from the production template"},
    {"std_win_new", "a dictionary waiting to be installed"},
    {"cust_old", "no customer dictionary in this build"},
    {"ftblbend", "the FTBL tables are dropped from this build"},
    {"labelreprnt", "name longer than the dictionary's 8-character table names"},
};

// Implied kinds the dictionary decided otherwise.
const std::set<std::pair<std::string, std::string>> kDecided = {
    {"poll", "multiplier"},  // a flag: set when the line reports lengths in feet
};

char family(char type) {
  switch (type) {
    case 'C': case 'M': case 'V': return 'C';
    case 'N': case 'F': case 'I': case 'Y': case 'B': return 'N';
    case 'D': case 'T': return 'D';
    default: return type;
  }
}

class Catalogued : public testing::DataFolder {
 protected:
  // Runs before each test, so each one works on tables freshly made from the delivered dictionary.
  // A failed assertion here keeps the test body from running.
  void SetUp() override {
    DataFolder::SetUp();
    std::filesystem::copy_file(VY_BINARY_DIR "/data/std_win.dbf", path("std_win.dbf"));
    std::filesystem::copy_file(VY_BINARY_DIR "/data/std_win.fpt", path("std_win.fpt"));
    const std::string cmd = VY_BINARY_DIR "/tools/mkdict/mkdict --make " + dir;
    const int status = std::system(cmd.c_str());
    // std::system returns a wait status, and its exit code means something only after a normal
    // exit, hence the order.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd;
  }
  bool made(const std::string& table) { return table::fileExists(path(table + ".dbf")); }
};

TEST_F(Catalogued, CatalogueIsComplete) {
  const Catalogue c = readCatalogue();
  EXPECT_EQ(c.size(), 94u);
  for (const char* t : {"producti", "material", "setup", "tools", "employee", "ctrlmatl", "clists", "plcmessg"})
    EXPECT_TRUE(c.count(t)) << t;
}

TEST_F(Catalogued, EveryTableOpensWithTheFieldsAndTagsTheCatalogueNames) {
  for (const auto& [name, entry] : readCatalogue()) {
    SCOPED_TRACE(name);
    // An excluded table must really be absent: if mkdict starts making one, its entry in the list
    // has to go.
    if (kNotInTheDictionary.count(name)) {
      EXPECT_FALSE(made(name)) << kNotInTheDictionary.at(name);
      continue;
    }
    // Ends the whole test, so tables later in the map go unchecked until this one is made.
    ASSERT_TRUE(made(name));
    auto t = table::Table::open(path(name + ".dbf"), {.readOnly = true});
    std::set<std::string> tags;
    for (const table::TagDef& tag : t->tags()) tags.insert(text::upper(tag.name));
    for (const std::string& tag : entry.tags) EXPECT_TRUE(tags.count(text::upper(tag))) << "tag " << tag;
    std::map<std::string, table::FieldDef> have;
    for (const table::FieldDef& f : t->fields()) have[f.name] = f;
    for (const Named& n : entry.fields) {
      SCOPED_TRACE(n.field);
      // Only the catalogue's name is raised to upper case; the table's own field names must
      // already be so.
      auto it = have.find(text::upper(n.field));
      ASSERT_NE(it, have.end()) << "missing";
      const table::FieldDef& f = it->second;
      const bool implied = n.type.starts_with("(");
      // "(N)" yields "N". An empty type leaves the letter empty and skips the type check.
      const std::string letter = implied ? n.type.substr(1, 1) : n.type;
      // A decided field is excused from the type check only while its type is implied; its
      // presence, width and decimals are still checked.
      if (!letter.empty() && !(implied && kDecided.count({name, n.field}))) {
        EXPECT_EQ(family(f.type), family(letter[0])) << "type " << f.type << " for " << n.type;
      }
      // For these types the width follows from the type itself, so a stated one is not compared.
      if (!n.width.empty() && std::string("DTLM").find(f.type) == std::string::npos) {
        if (n.width.starts_with(">=")) {
          // ">=10" becomes 10, so a field 12 wide passes.
          EXPECT_GE(f.width, std::stoi(n.width.substr(2)));
        } else {
          EXPECT_EQ(f.width, std::stoi(n.width));
        }
      }
      if (!n.decimals.empty() && f.type == 'N') {
        EXPECT_EQ(f.decimals, std::stoi(n.decimals));
      }
    }
  }
}

}  // namespace
}  // namespace vy::settings
