#include "frame/texts.h"

#include <cstdio>

namespace vy::frame {

namespace {
TextProvider& provider() {
  static TextProvider p;
  return p;
}
}  // namespace

void set_text_provider(TextProvider p) { provider() = std::move(p); }

std::string message_number_text(int number) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%05d", number);
  return buf;
}

std::string translatemessage(const Message& message, const std::vector<std::string>& params) {
  if (const auto* text = std::get_if<std::string>(&message)) return *text;
  const int number = std::get<int>(message);
  if (provider().message) return provider().message(number, params);
  return message_number_text(number);
}

std::string translatecaption(const std::string& caption) {
  if (caption.empty() || !provider().caption) return caption;
  return provider().caption(caption);
}

}  // namespace vy::frame
