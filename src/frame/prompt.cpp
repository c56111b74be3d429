#include "frame/prompt.h"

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

}  // namespace vy::frame
