// The window rules that need no widget.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "frame/prompt.h"
#include "frame/texts.h"
#include "ui/boxrules.h"
#include "ui/dialogrules.h"
#include "ui/freeze.h"
#include "ui/menurules.h"
#include "ui/persist.h"
#include "ui/pictures.h"
#include "frame/programstack.h"
#include "ui/callers.h"
#include "ui/progressrules.h"

namespace vy::ui {
namespace {

namespace fs = std::filesystem;

TEST(Persist, TextsByClassAndType) {
  EXPECT_EQ(persisted_text(Value::number(12.6), PersistKind::Plain), "        13");
  EXPECT_EQ(persisted_text(Value::number(-2.5), PersistKind::Plain), "        -3");
  EXPECT_EQ(persisted_text(Value::text("abc"), PersistKind::Plain), "abc");
  EXPECT_EQ(persisted_text(Value::logical(true), PersistKind::Plain), "True");
  EXPECT_EQ(persisted_text(Value::date(Date::fromYmd(2026, 3, 7)), PersistKind::Plain),
            "03/07/2026");
  EXPECT_EQ(persisted_text(Value::number(0), PersistKind::CheckBox), "False");
  EXPECT_EQ(persisted_text(Value::number(1), PersistKind::CheckBox), "True");
  EXPECT_EQ(persisted_text(Value::number(2), PersistKind::CheckBox), "Mixed");
  EXPECT_EQ(persisted_text(Value::logical(false), PersistKind::CheckBox), "False");
}

TEST(Persist, ReadBack) {
  const Value number = Value::number(0);
  EXPECT_EQ(persisted_value("        13", number, PersistKind::Plain)->asNumber(), 13);
  EXPECT_EQ(persisted_value("Mixed", number, PersistKind::CheckBox)->asNumber(), 2);
  EXPECT_EQ(persisted_value("False", number, PersistKind::CheckBox)->asNumber(), 0);
  EXPECT_FALSE(persisted_value("Maybe", number, PersistKind::CheckBox).has_value());
  EXPECT_TRUE(persisted_value("True", Value::logical(false), PersistKind::Plain)->asLogical());
  EXPECT_FALSE(persisted_value("true", Value::logical(true), PersistKind::Plain)->asLogical());
  EXPECT_EQ(persisted_value("03/07/2026", Value::date({}), PersistKind::Plain)->asDate(),
            Date::fromYmd(2026, 3, 7));
  const DateTime t{Date::fromYmd(2026, 3, 7).jd, ((15 * 60 + 4) * 60 + 5) * 1000};
  const std::string text = persisted_text(Value::dateTime(t), PersistKind::Plain);
  EXPECT_EQ(text, "03/07/2026 03:04:05 PM");
  EXPECT_EQ(persisted_value(text, Value::dateTime({}), PersistKind::Plain)->asDateTime(), t);
}

TEST(MessageBoxRules, FocusIsClampedToTheButtons) {
  EXPECT_EQ(focus_button(0, 2), 1);
  EXPECT_EQ(focus_button(2, 2), 2);
  EXPECT_EQ(focus_button(5, 2), 2);
  EXPECT_EQ(focus_button(3, 4), 3);
}

TEST(MessageBoxRules, OnlyOneButtonBoxesWithoutStopCloseByThemselves) {
  EXPECT_TRUE(closes_by_itself(1, false));
  EXPECT_FALSE(closes_by_itself(1, true));
  EXPECT_FALSE(closes_by_itself(2, false));
  EXPECT_FALSE(closes_by_itself(0, false));
}

TEST(MessageBoxRules, ButtonCaptionsAndRow) {
  EXPECT_EQ(button_caption("Ok"), "&Ok");
  EXPECT_EQ(button_caption("Yes \\<All"), "Yes &All");
  EXPECT_EQ(button_caption("Save & Exit"), "&Save && Exit");
  EXPECT_EQ(button_width(10, 6), 70);
  EXPECT_EQ(button_width(60, 6), 84);
  EXPECT_EQ(button_lefts(400, {70, 90}, 12), (std::vector<int>{114, 196}));
  EXPECT_TRUE(button_lefts(400, {}, 12).empty());
}

TEST(Pictures, IconWordsPickTheirPictures) {
  char tmpl[] = "/tmp/vy_pictures_XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  std::ofstream(dir / "w95mbx03.bmp") << "x";
  std::ofstream(dir / "warning.ico") << "x";

  struct Case {
    const char* word;
    PictureUse use;
    fs::path file;
    bool stop;
  };
  const Case cases[] = {
      {"", PictureUse::MessageBox, dir / "w95mbx02.ico", false},
      {"question", PictureUse::MessageBox, dir / "w95mbx02.ico", false},
      {"exclaim", PictureUse::MessageBox, dir / "w95mbx03.bmp", false},
      {"stop", PictureUse::MessageBox, dir / "w95mbx01.ico", true},
      {"information", PictureUse::MessageBox, dir / "w95mbx04.ico", false},
      {"answer", PictureUse::MessageBox, dir / "w95mbx04.ico", true},
      {"none", PictureUse::MessageBox, {}, false},
      {"warning", PictureUse::MessageBox, dir / "warning.ico", false},
      {"print", PictureUse::MessageBox, "printer.bmp", false},
      {"stop", PictureUse::Processing, dir / "w95mbx01.ico", false},
      {"", PictureUse::Processing, dir / "hourglas.ani", false},
      {"", PictureUse::Printing, "printer.bmp", false},
      {"hourglass", PictureUse::Processing, dir / "hourglass.ico", false},
  };
  for (const Case& c : cases) {
    const IconChoice got = choose_icon(c.word, c.use, dir);
    EXPECT_EQ(got.file, c.file) << c.word;
    EXPECT_EQ(got.stop, c.stop) << c.word;
  }
  EXPECT_TRUE(hourglass_picture(dir).empty());
  std::ofstream(dir / "hourglass.bmp") << "x";
  EXPECT_EQ(hourglass_picture(dir), dir / "hourglass.bmp");
  fs::remove_all(dir);
}

TEST(ProgressRules, PercentAndBar) {
  EXPECT_EQ(percent_text(1, 3), " 33%");
  EXPECT_EQ(percent_text(2, 3), " 67%");
  EXPECT_EQ(percent_text(0, 3), "  0%");
  EXPECT_EQ(percent_text(3, 3), "100%");
  EXPECT_EQ(percent_text(7, 3), "100%");
  EXPECT_EQ(percent_text(0, 0), "100%");
  EXPECT_EQ(bar_width(1, 3, 200), 67);
  EXPECT_EQ(bar_width(4, 3, 200), 200);
  EXPECT_EQ(bar_width(5, 0, 200), 200);
}

TEST(ProgressRules, TimesCountOnAcrossMidnight) {
  const int just_before = (23 * 3600 + 59 * 60 + 59) * 1000;
  EXPECT_EQ(span_ms(just_before, 1000), 2000);
  EXPECT_EQ(remaining_ms(just_before, 500, 2000), 500);
  EXPECT_EQ(remaining_ms(1000, 1500, 2000), 1500);
  EXPECT_EQ(remaining_ms(1000, 6000, 2000), 0);
  EXPECT_EQ(clock_text(3 * 3600 + 25 * 60 + 7), "03:25:07");
}

TEST(MenuRules, DisabledStatesFollowSleepAndSql) {
  auto disabled = [](const char* prompt, MenuConditions c) {
    for (const MenuBarRow& r : comm_menu())
      if (std::string(r.prompt) == prompt) return bar_disabled(r.disable, c);
    ADD_FAILURE() << prompt;
    return false;
  };
  MenuConditions awake_sql{false, true, false, false};
  MenuConditions asleep_sql{true, false, true, false};
  MenuConditions web_only{};
  EXPECT_FALSE(disabled("Poll Interval", awake_sql));
  EXPECT_TRUE(disabled("Poll Interval", asleep_sql));
  EXPECT_FALSE(disabled("Connect SQL", awake_sql));
  EXPECT_TRUE(disabled("Connect SQL", asleep_sql));
  EXPECT_TRUE(disabled("Connect SQL", web_only));
  EXPECT_TRUE(disabled("Log to History", awake_sql));
  for (const char* always : {"Exit", "Comm Stats", "About CORVANE", "CORVANE COMM"})
    EXPECT_FALSE(disabled(always, asleep_sql)) << always;
  EXPECT_EQ(with_access_key("Exit", 'x'), "E&xit");
  EXPECT_EQ(with_access_key("Comm Stats", 'C'), "&Comm Stats");
  EXPECT_EQ(with_access_key("CORVANE COMM", 0), "CORVANE COMM");
}

TEST(PollInterval, OneToNinetyNineSeconds) {
  EXPECT_EQ(accepted_poll_interval("1"), 1000);
  EXPECT_EQ(accepted_poll_interval("99"), 99000);
  EXPECT_EQ(accepted_poll_interval(" 5"), 5000);
  EXPECT_EQ(accepted_poll_interval("0"), std::nullopt);
  EXPECT_EQ(accepted_poll_interval("00"), std::nullopt);
  EXPECT_EQ(accepted_poll_interval(""), std::nullopt);
  EXPECT_EQ(accepted_poll_interval("  "), std::nullopt);
  EXPECT_EQ(accepted_poll_interval("100"), std::nullopt);
  EXPECT_EQ(accepted_poll_interval("-1"), std::nullopt);
  EXPECT_EQ(poll_interval_entry(5000), " 5");
  EXPECT_EQ(poll_interval_entry(99000), "99");
  EXPECT_EQ(poll_interval_entry(1499), " 1");
}

TEST(AboutRules, StartupValueVersionsAndLines) {
  EXPECT_TRUE(about_at_startup("TRUE"));
  for (const char* v : {"FALSE", "true", "NO", ""}) EXPECT_FALSE(about_at_startup(v)) << v;
  EXPECT_EQ(show_about_value("VYCOMM"), "VyCommShowAbout");
  EXPECT_EQ(show_about_value(""), "VyLinkShowAbout");
  EXPECT_EQ(show_about_value("TRACKING"), "TrackingShowAbout");
  EXPECT_EQ(about_version("4.2.15"), "4.2.015");
  EXPECT_EQ(about_version("4.2.1234"), "4.2.1234");
  EXPECT_EQ(about_version(""), "UNKNOWN");

  AboutFacts f;
  f.slversion = "UNKNOWN";
  f.scversion = "4.2.015";
  f.customer = "Standard";
  f.notice = "Notice";
  f.contact = {"Maker", "", "555-0100", ""};
  EXPECT_EQ(about_lines(f), (std::vector<std::string>{"CORVANE  UNKNOWN", "CORVANE-COMM  4.2.015",
                                                      "Standard", "", "Notice", "Maker", "555-0100"}));
  f.contact = {"", "", "", ""};  // nothing to call: no notice and no blank line
  EXPECT_EQ(about_lines(f).back(), "Standard");
  f.language = "GERMAN";
  f.codepage = 1252;
  EXPECT_EQ(about_lines(f)[3], "GERMAN  1252");
  EXPECT_EQ(about_driver_lines(f), (std::vector<std::string>{
                                       "ODBC driver not installed",
                                       "Crystal Reports drivers not installed"}));
}

TEST(ProgramStack, FormCaptionsNameTheRunningProgram) {
  frame::ProgramStack stack;
  stack.push("vycomm");
  {
    frame::Routine inner(stack, "vycomm_init.setup");
    EXPECT_EQ(getformcaption("Warning", stack.innermost_first(), "CORVANE"),
              "CORVANE-COMM Warning");
  }
  EXPECT_EQ(getformcaption("Warning", {"VYSHDOWN"}, "CORVANE"), "CORVANE-SHUTDOWN");
  EXPECT_EQ(getformcaption("Warning", {"MAIN_PRG"}, "CORVANE"), "Warning");
  EXPECT_EQ(getformcaption("Warning", {"MAINPOLL.INIT"}, "CORVANE"), "CORVANE Warning");
  EXPECT_EQ(getformcaption("Warning", {}, "CORVANE"), "Warning");
}

TEST(ProgramStack, CallingProgramSkipsTheAskerAndMarksValidEvents) {
  const std::vector<std::string> stack{"QELMESSAGEBOX.INIT", "FORM1.TXTNAME.VALID", "VYCOMM"};
  EXPECT_EQ(getcallingprogram(stack, "qelmessagebox"), "FORM1.TXTNAME.VALID:NOSETFOCUS");
  EXPECT_EQ(getcallingprogram({"FORM1.CMD.CLICK", "VYCOMM"}, "X"), "FORM1.CMD.CLICK");
  EXPECT_EQ(getcallingprogram({"GETCALLINGPROGRAM"}, "X"), "");
}

TEST(Freeze, FirstRequesterOwnsIt) {
  int applied = 0;
  bool frozen = false;
  Freeze f([&](bool on) {
    frozen = on;
    ++applied;
  });
  const Freeze::Release main_open{true, true, false, true};
  f.lock("FORM.LOAD");
  f.lock("FORM.GRID");  // the second request does nothing
  EXPECT_EQ(f.owner(), "FORM.LOAD");
  f.unlock("FORM.GRID", main_open);  // a main window is open and the program is loading
  EXPECT_TRUE(frozen);
  f.unlock("FORM.LOAD", {true, false, false, true});
  EXPECT_FALSE(frozen);
  EXPECT_EQ(f.owner(), "");

  f.lock("FORM.LOAD");
  f.unlock("FORM.OTHER", {false, false, true, false});  // init not done: stays frozen
  EXPECT_TRUE(frozen);
  f.unlock("FORM.OTHER", {true, false, false, false});  // no main window: any release ends it
  EXPECT_FALSE(frozen);
  EXPECT_EQ(freeze_key("FORM", ""), "FORM.FORM");
}

TEST(Prompt, ScriptedAnswersAndSilentDefault) {
  EXPECT_EQ(frame::ask(std::string("hello"), "exclaim", {"Ok"}), 0);
  frame::ScriptedPrompt script({2});
  {
    frame::PromptScope scope(script);
    EXPECT_EQ(frame::ask(702, "question", {"Yes", "No"}, {}, 2), 2);
    EXPECT_EQ(frame::ask(703, "question", {"Yes", "No"}), 0);
  }
  ASSERT_EQ(script.asked.size(), 2u);
  EXPECT_EQ(std::get<int>(script.asked[0].message), 702);
  EXPECT_EQ(script.asked[0].focus, 2);
  EXPECT_EQ(frame::ask(std::string("again"), "", {"Ok"}), 0);
  EXPECT_EQ(script.asked.size(), 2u);
}

TEST(Texts, DefaultAndProvider) {
  EXPECT_EQ(frame::translatemessage(702), "00702");
  EXPECT_EQ(frame::translatemessage(std::string("As is"), {"x"}), "As is");
  EXPECT_EQ(frame::translatecaption("Cancel"), "Cancel");
  frame::set_text_provider({[](int n, const std::vector<std::string>& p) {
                              return "M" + std::to_string(n) + (p.empty() ? "" : p[0]);
                            },
                            [](const std::string& c) { return "<" + c + ">"; }});
  EXPECT_EQ(frame::translatemessage(5, {"a"}), "M5a");
  EXPECT_EQ(frame::translatecaption("Cancel"), "<Cancel>");
  EXPECT_EQ(frame::translatecaption(""), "");
  frame::set_text_provider({});
  EXPECT_EQ(frame::translatemessage(5), "00005");
}

}  // namespace
}  // namespace vy::ui
