/*
 * Shows the exchange's warnings as message boxes and reports a push to the caller's progress
 * window.
 */
#include "sql/prompthost.h"

#include "frame/prompt.h"

namespace vy::sql {

namespace {
constexpr int kInsertFailed = 15221;
}

// Clearing the pointer lets later calls do nothing, so the window is released once.
void PromptHost::close_progress() {
  if (!cvstatusbar) return;
  cvstatusbar->release();
  cvstatusbar = nullptr;
}

void PromptHost::warn(int message, const std::vector<std::string>& params) {
  close_progress();
  frame::ask_message(message, params, message == kInsertFailed ? "stop" : "exclaim", {"Ok"});
}

void PromptHost::warn_text(const std::string& text) { frame::ask(text, "exclaim", {"Ok"}); }

void PromptHost::push_progress(size_t done, size_t total, const std::string& table, int& /*shown*/) {
  // A total of 250 updates the window at 100, 200 and 250.
  if (!cvstatusbar || (done % 100 != 0 && done != total)) return;
  cvstatusbar->updatethermometer(static_cast<double>(done), frame::translatemessage(15222, {table}));
}

void PromptHost::push_refused(const std::string& table) {
  close_progress();
  frame::ask_message(15209, {table}, "exclaim", {"Ok"});
}

}  // namespace vy::sql
