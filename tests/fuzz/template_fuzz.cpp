// Message templates: any stored text with up to five parameters is rendered or refused.
#include <algorithm>
#include <string>

#include "frame/messages.h"
#include "fuzz.h"

// Input: the template, then its parameters, separated by NUL bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parts = vy::fuzz::split(data, size, std::string_view("\0", 1), 1);
  vy::frame::TemplateValues values;
  values.params.assign(parts.begin() + 1, parts.begin() + std::min<size_t>(parts.size(), 6));
  values.mqelphone = "555-0100";
  auto first = vy::frame::render_template(parts[0], values);
  if (first != vy::frame::render_template(parts[0], values)) vy::fuzz::finding("two renderings differ");
  return 0;
}
