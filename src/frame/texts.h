// Numbered messages and captions in the user's language.
//
// `translatemessage` and `translatecaption` go through one registered provider, so the
// message and caption tables can plug in later without touching callers. With no provider
// a caption comes back as written and a message number as its five-digit text ("00702"),
// the same as a number the message table lacks.
#pragma once

#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace vy::frame {

// A message as callers pass it: a number of the message table, or a ready text.
using Message = std::variant<int, std::string>;

struct TextProvider {
  // Text of message `number` with up to five parameters filled in.
  std::function<std::string(int number, const std::vector<std::string>& params)> message;
  std::function<std::string(const std::string& caption)> caption;
};

// Installs the provider; an empty member falls back to the default for that kind.
void set_text_provider(TextProvider provider);

// A number gives its message text; a text comes back unchanged and `params` are ignored.
std::string translatemessage(const Message& message, const std::vector<std::string>& params = {});
std::string translatecaption(const std::string& caption);

// The five-digit text of a message number, "00702" for 702.
std::string message_number_text(int number);

}  // namespace vy::frame
