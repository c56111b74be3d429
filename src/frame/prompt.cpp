#include "frame/prompt.h"

#include <cstdlib>
#include <iostream>
#include <sstream>

namespace vy::frame {

namespace {
class SilentPrompt : public Prompt {
 public:
  int ask(const Question&) override { return 0; }
};

SilentPrompt silent;
Prompt* installed = &silent;
}  // namespace

Prompt& prompt() { return *installed; }

Prompt* set_prompt(Prompt* p) {
  Prompt* previous = installed;
  installed = p ? p : &silent;
  return previous == &silent ? nullptr : previous;
}

namespace {

int ask_question(Message message, std::vector<std::string> params, std::string icon,
                 std::vector<std::string> buttons, std::string title, int focus) {
  Question q;
  q.message = std::move(message);
  q.params = std::move(params);
  q.icon = std::move(icon);
  q.buttons = std::move(buttons);
  q.title = std::move(title);
  q.focus = focus;
  return prompt().ask(q);
}

}  // namespace

int ask(Message message, std::string icon, std::vector<std::string> buttons, std::string title,
        int focus) {
  return ask_question(std::move(message), {}, std::move(icon), std::move(buttons), std::move(title), focus);
}

int ask_message(int number, std::vector<std::string> params, std::string icon, std::vector<std::string> buttons,
                std::string title, int focus) {
  return ask_question(number, std::move(params), std::move(icon), std::move(buttons), std::move(title), focus);
}

int ScriptedPrompt::ask(const Question& q) {
  asked.push_back(q);
  if (answers_.empty()) return fallback_;
  const int answer = answers_.front();
  answers_.pop_front();
  return answer;
}

LinePrompt::LinePrompt(std::string prefix, const char* answers_variable) : prefix_(std::move(prefix)) {
  if (const char* a = std::getenv(answers_variable)) {
    std::stringstream in(a);
    for (std::string n; std::getline(in, n, ',');) answers_.push_back(std::atoi(n.c_str()));
  }
}

int LinePrompt::ask(const Question& q) {
  std::string text = q.text();
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  std::cerr << prefix_ << "-MESSAGE #" << message_number_text(q.number()) << " " << q.title << ": " << text << std::endl;
  if (answers_.empty()) return 1;
  const int a = answers_.front();
  answers_.pop_front();
  return a;
}

}  // namespace vy::frame
