/*
 * Checks how message templates are evaluated and how message and caption texts are looked up, with
 * their fallbacks. Template cases call the evaluator directly. Lookup cases build a new temporary
 * data folder each time, because a failed lookup can append a row and would change the count of
 * the next case. Row counts are read after the lookups, so both the text returned and the table
 * left behind are checked.
 */
#include "frame/messages.h"

#include <gtest/gtest.h>

#include "frame_fixture.h"

namespace vy::frame {
namespace {

TEST(Templates, ReadOrFallBack) {
  const TemplateValues v{{"one", "two"}, "CORVANE", "555"};
  struct Case {
    const char* text;
    std::optional<std::string> out;
  } cases[] = {
      {"\"Hello \" + mxparm1", "Hello one"},
      {"[a] + MXPARM3 + 'b'", "ab"},  // a parameter not passed is empty
      {"\"x\" + chr(13) + \"y\"", "x\ry"},
      {"\"it's\"", "it's"},
      {"mqelsysname + ' ' + mqelphone", "CORVANE 555"},
      {"\"open", std::nullopt},
      {"\"a\" \"b\"", std::nullopt},
      {"\"a\" +", std::nullopt},
      {"\"a\" - \"b\"", std::nullopt},
      {"upper(\"a\")", std::nullopt},
      {"chr(256)", std::nullopt},
      {"", std::nullopt},
  };
  // The comparison is between optionals, so a template that cannot be evaluated has to give no
  // value at all; an empty string would not pass.
  for (const auto& c : cases) EXPECT_EQ(render_template(c.text, v), c.out) << c.text;
}

TEST(Templates, CkIsAlpha) {
  EXPECT_FALSE(ckisalpha("123"));
  EXPECT_FALSE(ckisalpha(""));
  EXPECT_TRUE(ckisalpha("12a3"));
}

// Message and caption tables in a temporary data folder.
struct Tables {
  testing::TempFolder folder;
  table::Session session;
  Tables() {
    using table::FieldDef;
    table::Table::create(folder.dir() + "mesgtext.dbf",
                         {{"MESGNBR", 'N', 5, 0}, {"LANGUAGE", 'C', 20, 0}, {"MESSAGE", 'M', 0, 0}});
    auto& m = session.use(folder.dir() + "mesgtext.dbf", {.exclusive = true});
    // The key is the number filled to five digits with zeros, then the language at its full field
    // width: message 100 in English is 00100ENGLISH followed by 13 blanks.
    m.table().createTag("MESGNBR", "STRTRAN(STR(MESGNBR,5),' ','0')+LANGUAGE");
    auto row = [&](int n, const char* lang, const char* text) {
      m.append({{"MESGNBR", Value::number(n)}, {"LANGUAGE", Value::text(lang)}, {"MESSAGE", Value::text(text)}});
    };
    row(100, "ENGLISH", "\"Hello \" + mxparm1");
    row(100, "GERMAN", "\"Hallo \" + mxparm1");
    row(200, "ENGLISH", "\"English only\"");
    row(300, "ENGLISH", "\"ok\"");
    row(300, "GERMAN", "\"broken");
    row(400, "ENGLISH", "\"broken");
    row(400, "GERMAN", "\"kaputt");
    row(500, "GERMAN", "");
    table::Table::create(folder.dir() + "captions.dbf", {{"LANGUAGE", 'C', 20, 0}, {"DEFCAPTION", 'C', 30, 0},
                                                         {"OVRCAPTION", 'C', 30, 0}, {"USECAPTION", 'C', 30, 0}});
    auto& c = session.use(folder.dir() + "captions.dbf", {.exclusive = true});
    // DEFCAPTION is upper-cased in the key, so Name and NAME lead to the same entry.
    c.table().createTag("LANGUAGE", "LANGUAGE+UPPER(DEFCAPTION)");
    c.append({{"LANGUAGE", Value::text("RUSSIAN")}, {"DEFCAPTION", Value::text("Name")}, {"USECAPTION", Value::text("Imya")}});
    // Only this row has an override, and Exit is expected as Out, so a filled OVRCAPTION wins over
    // USECAPTION.
    c.append({{"LANGUAGE", Value::text("RUSSIAN")}, {"DEFCAPTION", Value::text("Exit")},
              {"OVRCAPTION", Value::text("Out")}, {"USECAPTION", Value::text("Vykhod")}});
    session.closeAll();
  }
  int rows(const std::string& file) {
    auto& wa = session.use(folder.dir() + file, {.alias = "COUNT"});
    const int n = static_cast<int>(wa.recordCount());
    session.close("COUNT");
    return n;
  }
};

TEST(Messages, TranslateMessageFallbacks) {
  struct Case {
    const char* language;
    int number;
    std::string out;
    int rows_added;
  } cases[] = {
      {"GERMAN", 100, "Hallo Ann", 0},
      {"FRENCH CANADA", 200, "English only", 1},  // blank row for translators
      {"GERMAN", 300, "ok", 0},                     // unreadable: English
      {"GERMAN", 400, "00400", 0},                  // both unreadable: number text
      {"GERMAN", 500, "00500", 0},                  // empty, no English row
      {"ENGLISH", 999, "00999", 1},                 // missing: one blank English row
      {"ENGLISH", 0, "00000", 0},
      {"ENGLISH", -5, "-0005", 0},                  // not a message: its number text, nothing added
  };
  for (const auto& c : cases) {
    Tables t;
    MessageTables m(t.session, t.folder.dir(), c.language, false);
    EXPECT_EQ(m.translatemessage(c.number, {"Ann"}), c.out) << c.language << c.number;
    // The first call may have added a row; the repeat must give the same text and add no other.
    // For message 200 in FRENCH CANADA the table goes from 8 rows to 9 and stays there.
    EXPECT_EQ(m.translatemessage(c.number, {"Ann"}), c.out) << "second call";
    EXPECT_EQ(t.rows("mesgtext.dbf"), 8 + c.rows_added) << c.language << c.number;
  }
}

TEST(Messages, NoTableGivesTheNumberItself) {
  testing::TempFolder f;
  table::Session s;
  // Without a table the number is not padded: 702 stays 702, while with a table a missing 999
  // gives 00999.
  EXPECT_EQ(MessageTables(s, f.dir(), "ENGLISH", false).translatemessage(702), "702");
}

TEST(Messages, TranslateCaptionRules) {
  // A colon at the end is set aside for the lookup and put back, so Name: gives Imya:, but one
  // inside stays part of the caption. An unknown caption adds a row for RUSSIAN, which has
  // captions in the table, and none for GERMAN, which has none.
  struct Case {
    const char* language;
    bool custom;
    const char* caption;
    const char* out;
    int rows_added;
  } cases[] = {
      {"ENGLISH", false, "Name", "Name", 0},
      {"RUSSIAN", false, "Name:", "Imya:", 0},
      {"RUSSIAN", false, "NAME", "IMYA", 0},
      {"RUSSIAN", false, "Exit", "Out", 0},
      {"RUSSIAN", false, "Na:me", "Na:me", 1},
      {"RUSSIAN", false, "Missing:", "Missing:", 1},
      {"GERMAN", false, "Missing", "Missing", 0},
  };
  for (const auto& c : cases) {
    Tables t;
    MessageTables m(t.session, t.folder.dir(), c.language, c.custom);
    EXPECT_EQ(m.translatecaption(c.caption), c.out) << c.caption;
    EXPECT_EQ(t.rows("captions.dbf"), 2 + c.rows_added) << c.caption;
  }
}

}  // namespace
}  // namespace vy::frame
