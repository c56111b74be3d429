// The one way the suite asks the user something or tells them something.
//
// Every message box goes through the installed `Prompt`: the desktop installs the suite's
// message box, the hidden engine one that lists the messages, tests a `ScriptedPrompt`.
// An answer is the number of the button pressed (1 to 4), or 0 when the box closed by
// itself. A numbered message keeps its number and parameters, so every prompt (a scripted
// one, the hidden engine's list) sees which message it was; `text` gives what the user reads.
// No window toolkit is needed here.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "frame/texts.h"

namespace vy::frame {

struct Question {
  Message message = std::string();    // empty text: "No Message Error"
  std::vector<std::string> params;    // mxparm1 .. of a numbered message
  std::string icon;                   // icon word: "exclaim", "stop", "question", "answer" ...
  std::string title;                  // empty: the program's "Warning" title
  std::vector<std::string> buttons;   // one to four captions, first to last
  bool deleted = false;               // show "Record Deleted"
  int focus = 1;                      // button that gets the focus
  int timeout_ms = 5000;              // auto-close of one-button boxes

  int number() const { return std::holds_alternative<int>(message) ? std::get<int>(message) : 0; }
  std::string text() const { return translatemessage(message, params); }
};

class Prompt {
 public:
  virtual ~Prompt() = default;
  virtual int ask(const Question& q) = 0;
};

// The installed prompt; with none installed every question is answered 0 at once.
Prompt& prompt();
// Installs `p` (not owned; nullptr restores the default) and returns the previous one.
Prompt* set_prompt(Prompt* p);

// Shorthand for a question asked through the installed prompt.
int ask(Message message, std::string icon, std::vector<std::string> buttons,
        std::string title = {}, int focus = 1);
// The same for message `number` of the message table with its parameters.
int ask_message(int number, std::vector<std::string> params, std::string icon, std::vector<std::string> buttons,
                std::string title = {}, int focus = 1);

// Answers from a script, in order, and keeps every question it was asked.
class ScriptedPrompt : public Prompt {
 public:
  explicit ScriptedPrompt(std::deque<int> answers = {}, int fallback = 0)
      : answers_(std::move(answers)), fallback_(fallback) {}
  int ask(const Question& q) override;

  std::vector<Question> asked;

 private:
  std::deque<int> answers_;
  int fallback_;
};

// Questions as lines on standard error, "<PREFIX>-MESSAGE #<number> <title>: <text>" (number
// 00000 for a ready text), for runs without an operator; answered from the comma list of
// button numbers in the environment variable `answers_variable`, 1 once it is used up.
class LinePrompt : public Prompt {
 public:
  LinePrompt(std::string prefix, const char* answers_variable);
  int ask(const Question& q) override;

 private:
  std::string prefix_;
  std::deque<int> answers_;
};

// Installs a prompt for the life of a scope.
class PromptScope {
 public:
  explicit PromptScope(Prompt& p) : previous_(set_prompt(&p)) {}
  ~PromptScope() { set_prompt(previous_); }
  PromptScope(const PromptScope&) = delete;
  PromptScope& operator=(const PromptScope&) = delete;

 private:
  Prompt* previous_;
};

}  // namespace vy::frame
