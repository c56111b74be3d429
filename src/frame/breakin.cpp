#include "frame/breakin.h"

#include <string_view>

#include "frame/prompt.h"
#include "platform/expr/format.h"

namespace vy::frame {

namespace {

struct Test {
  std::string_view word, except1, except2, suffix;
};
// Stack names that name the process and end the scan.
constexpr Test kTests[] = {
    {"MAIN", "MAIN_PRG", "", ""},           {"VYCOMM", "VYCOMM.", "VYCOMM_", "-COMM"},
    {"MANYCOMM", "MANYCOMM.", "MANYCOMM_", "-MANYCOMM"}, {"VYSHIP", "", "", "-SHIP"},
    {"VYSECURITY", "", "", "-SECURITY"},    {"VYGRAPH", "", "", "-SNAPSHOT"},
    {"VYSHDOWN", "", "", "-SHUTDOWN"},      {"VYSLEEP", "", "", "-SLEEP"},
    {"NESTING", "", "", "-NESTING"},        {"TRACKING", "", "", ""},
    {"VYSQLSETUP", "", "", "-SQLSETUP"},    {"TBL2SQL", "", "", "-UPSIZE"},
};

bool holds(const std::string& s, std::string_view w) { return !w.empty() && s.find(w) != std::string::npos; }

const Test* test_for(const std::string& name) {
  for (const Test& t : kTests)
    if (holds(name, t.word) && !holds(name, t.except1) && !holds(name, t.except2)) return &t;
  return nullptr;
}

}  // namespace

Lines breakin_lines(const Program& p, const ErrorReport& tables, int line, DateTime now, std::string& process) {
  Lines lines{"Date of keybreakin = " + expr::dateTimeText(now)};
  if (line != 0) lines.push_back("Line number = " + std::to_string(line));
  bool first = true;
  for (const std::string& name : p.stack.innermost_first()) {
    if (name.empty() || name == "KEYBREAKIN") continue;
    lines.push_back((first ? "Program stack: " : std::string(15, ' ')) + name);
    first = false;
    if (const Test* t = test_for(name)) {
      process = p.mqelsysname + std::string(t->suffix);
      break;
    }
  }
  const Lines table = folder_and_table_lines(p, tables);
  lines.insert(lines.end(), table.begin(), table.end());
  lines.push_back(" ");
  return lines;
}

BreakIn KeyBreakIn(Program& p, const ErrorLog& log, HandlerEnv& env, int line) {
  std::string process;
  log.append(breakin_lines(p, env.table_state(), line, p.clock->now(), process));
  const std::string title = process + " Keyboard Break";
  const bool window = env.engine_window_up();
  const bool stop = window ? ask_message(714, {}, "question", {"Yes", "No"}, title) == 1
                           : (ask_message(714, {}, "question", {"Ok"}, title), true);
  if (!stop) {
    log.append({"Keybreakin aborted - processing resumed.", " "});
    return BreakIn::Resume;
  }
  // The dump names the frontmost window as the interrupted program.
  const ErrorEvent e{0, "", "", line, env.output_window() + ".", ""};
  env.dump(e, false, true, false);
  return BreakIn::Stop;
}

}  // namespace vy::frame
