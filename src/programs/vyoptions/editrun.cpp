#include "programs/vyoptions/editrun.h"

#include <deque>
#include <iostream>
#include <sstream>

#include "editors/catalog.h"
#include "editors/editor.h"
#include "frame/prompt.h"
#include "maintenance/security.h"
#include "platform/expr/error.h"
#include "platform/expr/format.h"
#include "platform/text/text.h"

namespace vy::vyoptions {

namespace {

// Questions as lines, answered from the script.
class ScriptPrompt : public frame::Prompt {
 public:
  explicit ScriptPrompt(std::ostream& out) : out_(out) {}
  int ask(const frame::Question& q) override {
    out_ << "VYOPTIONS-MESSAGE #" << q.number() << " " << q.text() << std::endl;
    if (answers.empty()) return 1;
    const int a = answers.front();
    answers.pop_front();
    return a;
  }
  // Used up from the front, one per question. Answers left over stay for the questions of later
  // commands.
  std::deque<int> answers;

 private:
  std::ostream& out_;
};

class ScriptReviewer : public editors::ScriptedReviewer {
 public:
  explicit ScriptReviewer(std::ostream& out) : out_(out) {}
  editors::InterimAnswer interim_changes(const editors::ChangeList& list, std::vector<bool>& overwrite) override {
    std::string line;
    for (const std::string& l : editors::flagged_lines(list)) line += (line.empty() ? "" : "; ") + l;
    out_ << "VYOPTIONS-INTERIM " << line << std::endl;
    return ScriptedReviewer::interim_changes(list, overwrite);
  }

 private:
  std::ostream& out_;
};

// Parts are trimmed, so "1, 2" gives "1" and "2". Empty text gives no parts, and a trailing
// separator adds none, but "1,,2" has an empty middle part.
std::vector<std::string> split(const std::string& s, char by) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string part; std::getline(in, part, by);) out.push_back(text::trim(part));
  return out;
}

// A value for a field from its text.
Value typed(const table::FieldDef& f, const std::string& text) {
  // Text that does not start with a number becomes 0, and "12abc" becomes 12.
  switch (f.type) {
    case 'N': case 'F': case 'I': case 'B': case 'Y': return Value::number(std::atof(text.c_str()));
    // Only these three spellings are true; anything else, such as "true" or ".t.", is stored as
    // false.
    case 'L': return Value::logical(text == "T" || text == "t" || text == ".T.");
    case 'D': return Value::date(expr::parseDate(text, 80));
    default: return Value::text(text);
  }
}

std::string row_text(table::WorkArea& a) {
  if (a.eof()) return "none";
  std::string s = std::to_string(a.rowId()) + (a.isDeleted() ? " deleted" : "");
  for (const table::FieldDef& f : a.table().fields()) s += " " + f.name + "=" + editors::value_text(a.field(f.name), f);
  return s;
}

}  // namespace

int run_editor_script(maintenance::Env& env, const std::string& table, std::istream& in, std::ostream& out) {
  const editors::EditorDesign* design = editors::find_editor(table);
  if (!design) {
    out << "VYOPTIONS-DONE open: no editor for " << table << std::endl;
    return 1;
  }
  ScriptPrompt prompt(out);
  // In place before the editor is loaded, so questions asked while opening already reach the
  // script.
  frame::PromptScope scope(prompt);
  ScriptReviewer reviewer(out);
  table::Session session;
  // A copy, so that this user's restrictions stay out of the catalog's design.
  editors::EditorConfig config = design->config;
  config.userrestrictions = maintenance::user_restrictions(env, "VYOPTIONS");
  editors::Editor editor(env.p, env.settings, session, config, reviewer);
  if (editor.load() != editors::LoadResult::Open) {
    out << "VYOPTIONS-DONE open: refused" << std::endl;
    return 1;
  }
  out << "VYOPTIONS-DONE open: " << row_text(editor.area(0)) << std::endl;
  auto tf = [](bool b) { return std::string(b ? "T" : "F"); };
  for (std::string line; std::getline(in, line);) {
    line = text::trim(line);
    if (line.empty()) continue;
    const size_t space = line.find(' ');
    const std::string command = line.substr(0, space);
    const std::string arg = space == std::string::npos ? std::string() : text::trim(line.substr(space + 1));
    std::string result;
    table::WorkArea& a = editor.area(0);
    try {
      if (command == "go") {
        a.goRow(std::atol(arg.c_str()));
        result = row_text(a);
      } else if (command == "set" && !editor.allowed('C')) {
        // The refusals stand ahead of the branches that act: a permitted "set", "add" or "delete"
        // falls through to its second branch below.
        result = "refused: no changes allowed";
      } else if (command == "add" && !editor.allowed('A')) {
        result = "refused: no adding allowed";
      } else if (command == "delete" && !editor.allowed('D')) {
        result = "refused: no deleting allowed";
      } else if (command == "set") {
        const size_t eq = arg.find('=');
        const std::string field = text::upper(text::trim(arg.substr(0, eq)));
        // The field name is trimmed but the value is not: "set STATUS = Open" stores " Open".
        // Without "=" the value is empty.
        const std::string value = eq == std::string::npos ? std::string() : arg.substr(eq + 1);
        for (const table::FieldDef& f : a.table().fields())
          if (f.name == field) a.replace(field, typed(f, value));
        result = row_text(a);
      } else if (command == "add") {
        result = std::to_string(editor.add({}, true));
      } else if (command == "delete") {
        editor.delete_records();
        result = row_text(a);
      } else if (command == "save") {
        result = tf(editor.save());
      } else if (command == "revert") {
        result = tf(editor.revert());
      } else if (command == "close") {
        result = tf(editor.close());
      } else if (command == "show") {
        result = row_text(a);
      } else if (command == "count") {
        result = std::to_string(a.recordCount()) + " stored, " + std::to_string(a.modifiedRows().size()) + " pending";
      } else if (command == "answer") {
        for (const std::string& n : split(arg, ',')) prompt.answers.push_back(std::atoi(n.c_str()));
        result = "ok";
      } else if (command == "keep") {
        std::set<std::string> fields;
        for (const std::string& f : split(arg, ',')) fields.insert(text::upper(f));
        reviewer.cleared.push_back(fields);
        result = "ok";
      } else if (command == "cancel-interim") {
        // Shares the queue with "keep", so the order of the two commands decides which interim
        // dialog each one meets.
        reviewer.cleared.push_back({"CANCEL"});
        result = "ok";
      } else if (command == "quit") {
        // Prints its own line because the break skips the common one below.
        out << "VYOPTIONS-DONE quit: ok" << std::endl;
        break;
      } else {
        result = "unknown command";
      }
    } catch (const XbaseError& e) {
      // A table error becomes the command's result and the script goes on with the next line.
      result = "error " + std::to_string(e.code()) + " " + e.what();
    }
    out << "VYOPTIONS-DONE " << command << ": " << result << std::endl;
  }
  editor.destroy();
  // Commands that were refused or ended in an error do not change this status; their result lines
  // tell.
  return 0;
}

}  // namespace vy::vyoptions
