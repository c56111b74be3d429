#include "ui/yestool.h"

#include <cctype>
#include <cstdlib>
#include <string>

#include "platform/table/session.h"

namespace vy::ui {

bool tooling_model(std::string_view model) {
  const size_t vy = model.find("Vy");
  const size_t from = vy == std::string_view::npos ? 1 : vy + 2;
  if (from >= model.size()) return false;
  // Read as a number: leading blanks, then digits; anything else ends it.
  const std::string digits(model.substr(from, 3));
  return std::atof(digits.c_str()) > 100;
}

bool yestool(table::Session& session, int machine) {
  table::WorkArea* poll = session.find("poll");
  if (!poll) return false;
  table::WorkArea* selected = session.current();
  const bool past_end = poll->eof();
  const uint32_t recno = poll->recno();

  bool tooling = false;
  for (poll->goTop(); !poll->eof(); poll->skip())
    if (poll->field("machine").asNumber() == machine) {
      tooling = tooling_model(poll->field("model").asText());
      break;
    }
  if (!past_end) poll->go(recno);
  if (selected) session.select(selected->number());
  return tooling;
}

}  // namespace vy::ui
