/*
 * Checks how a user's rights to a program are worked out, in two layers. The table of cases
 * exercises the parser alone: a restriction text and a program name go in, the letters in that
 * program's brackets come out. The fixture then runs the whole lookup on a securtbl.dbf and
 * vywin.ini in its own folder, where the settings decide whether the table is consulted and its
 * live rows decide the answer. The last test uses the same folder for the choice of help topic.
 */
#include "maintenance/security.h"

#include <gtest/gtest.h>

#include "maint_fixture.h"
#include "platform/table/session.h"

namespace vy::maintenance::testing {
namespace {

TEST(Restrictions, TokensOfTheRestrictionText) {
  struct Case {
    const char* restrprog;
    const char* name;
    const char* letters;
  } const cases[] = {
      {"VYOPTIONS[AD]MAINPOLL[C]", "VYOPTIONS", "AD"},
      {"VYOPTIONS[AD]MAINPOLL[C]", "MAINPOLL", "C"},
      {"VYOPTIONS[AD]MAINPOLL[C]", "VYSHIP", ""},
      {"VYOPTIONS[AD]MAINPOLL[C]", " mainpoll ", "C"},  // trimmed, upper-cased
      {"VYLINK[AD]", "LINK", ""},                        // not inside a longer name
      {"VYLINK[AD] LINK[R]", "LINK", "R"},               // the whole token further on
      {"VYLINK[AD]LINK[R]", "LINK", "R"},                // a name may follow the closing bracket
      {"X_LINK[A]", "LINK", ""},
      {"LINK[ A [D ]", "LINK", "A  D"},                  // "[" inside becomes a blank
      {"LINK[AD", "LINK", ""},                           // no closing bracket
      {"LINK[]", "LINK", ""},
      {"LINKS[A]", "LINK", ""},                          // the name must be followed by "["
      {"vyoptions[AD]", "VYOPTIONS", ""},                // stored names are upper case
      {"", "LINK", ""},
      {"LINK[A]", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(restrictions_of(c.restrprog, c.name), c.letters) << c.restrprog << " / " << c.name;
}

class Security : public ::testing::Test {
 protected:
  // The explicit F matters: with no DisableSecurityCheck line the check is off, as the first test
  // shows, and rows added later would have no effect.
  Security() {
    settings::makeDbfs(d.dir() + "std_win.dbf", "SECURTBL", "", {.dataDir = d.dir()});
    d.write("vywin.ini", "[VyCommon]\r\nDisableSecurityCheck=F\r\n");
  }
  void row(const std::string& user, const std::string& rights, bool deleted = false) {
    table::Session s;
    auto& t = s.use(d.dir() + "securtbl.dbf");
    t.append({{"username", Value::text(user)}, {"restrprog", Value::text(rights)}});
    // Acts on the record just appended and only marks it, so the row stays in the file for the
    // lookup to skip.
    if (deleted) t.deleteRecord();
  }
  // Makes a new Maintainer on each call, so a test can change the ini or the rows between two
  // lookups. The user is the part of the identity after "#", matched without regard to case or
  // trailing blanks.
  Rights rights_of(const std::string& identity, const std::string& program) {
    Maintainer m(d.dir(), identity);
    return checksecurity(m.env, program);
  }
  frame::testing::UserFolder d;
};

// The second lookup, with the table removed, must give the same answer as the first.
TEST_F(Security, OffByDefaultGrantingEveryRightWithoutOpeningTheTable) {
  d.write("vywin.ini", "[VyCommon]\r\n");
  EXPECT_EQ(rights_of("PC7 # jsmith", "VYOPTIONS"), Rights(std::string()));  // no securtbl.dbf needed
  fs::remove(d.dir() + "securtbl.dbf");
  EXPECT_EQ(rights_of("PC7 # jsmith", "VYOPTIONS"), Rights(std::string()));
}

// An empty string and false differ: JSMITH has a row that does not name VYSHIP, while nobody has
// no row at all.
TEST_F(Security, TheUsersRowGivesTheLetters) {
  row("OTHER", "VYOPTIONS[C]");
  row("JSMITH   ", "VYOPTIONS[AD]MAINPOLL[C]");
  EXPECT_EQ(rights_of("PC7 # jsmith", "VYOPTIONS"), Rights(std::string("AD")));
  EXPECT_EQ(rights_of("PC7 # jsmith", "MAINPOLL"), Rights(std::string("C")));
  EXPECT_EQ(rights_of("PC7 # jsmith", "VYSHIP"), Rights(std::string()));
  EXPECT_EQ(rights_of("PC7 # nobody", "VYOPTIONS"), Rights(false));
}

TEST_F(Security, DeletedRowsDoNotCount) {
  row("JSMITH", "VYOPTIONS[AD]", true);
  EXPECT_EQ(rights_of("PC7 # jsmith", "VYOPTIONS"), Rights(true)) << "no live rows at all";
  row("OTHER", "VYOPTIONS[C]");
  EXPECT_EQ(rights_of("PC7 # jsmith", "VYOPTIONS"), Rights(false)) << "live rows, none for this user";
}

// An empty help file is enough, since only its presence changes the topic from 0 to 1000.
TEST_F(Security, HelpTopicFollowsTheHelpFile) {
  Maintainer m(d.dir());
  EXPECT_EQ(vyhelp(m.env, true, 0), 0) << "no help file";
  d.write("VyHelp.hlp", "");
  EXPECT_EQ(vyhelp(m.env, true, 0), 1000);
  m.p.mcommandline = "/opt/vyoptions";
  EXPECT_EQ(vyhelp(m.env, false, 1000), 0);
  m.p.mcommandline = "/opt/VYLINK";
  EXPECT_EQ(vyhelp(m.env, false, 1000), 1000);
}

}  // namespace
}  // namespace vy::maintenance::testing
