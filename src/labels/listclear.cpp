#include "labels/listclear.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "platform/text/text.h"

namespace vy::labels {

namespace {

constexpr std::array<std::pair<std::string_view, char>, 8> kListLetters{{
    {"DELAY", 'D'}, {"EMPLOYEE", 'E'}, {"SCRAP", 'S'}, {"CUSTOM", 'C'},
    {"SETUPS", 'P'}, {"TOOLS", 'T'}, {"LOCKS", 'K'}, {"QUERY", 'Q'},
}};

constexpr double kLockListVersion = 3.27;
constexpr int kCountedSends = 10;

std::optional<long> count(std::string_view reply, size_t from, size_t len) {
  std::string field = text::trim(reply.substr(from, len));
  if (field.empty()) return 0;
  size_t start = field[0] == '-' ? 1 : 0;
  if (start == field.size() || !std::all_of(field.begin() + static_cast<long>(start), field.end(),
                                            [](unsigned char c) { return std::isdigit(c); }))
    return std::nullopt;
  return std::stol(field);
}

}  // namespace

std::optional<std::string> listClearCommand(std::string_view kind, double interfaceVersion) {
  std::string k = text::upper(kind);
  auto it = std::find_if(kListLetters.begin(), kListLetters.end(), [&](const auto& e) { return e.first == k; });
  if (it == kListLetters.end()) return std::nullopt;
  char letter = it->second;
  if (letter == 'K' && interfaceVersion < kLockListVersion) letter = 'T';
  return std::string{letter, 'X'};
}

ListReply list_command(ControllerLink& link, std::string_view subCommand) {
  std::optional<std::string> reply = link.transmit("L" + std::string(subCommand));
  if (!reply) return {.status = ListReply::LinkFailure};
  std::optional<long> elements, subElements;
  if (reply->size() == 24) {
    elements = count(*reply, 2, 5);
    subElements = count(*reply, 13, 5);
  }
  if (!elements || !subElements || !count(*reply, 7, 5) || !count(*reply, 18, 5)) {
    link.takeOffline();
    return {.status = ListReply::Malformed};
  }
  return {.elements = *elements, .subElements = *subElements, .result = (*reply)[23]};
}

std::string zap_list(ControllerLink& link, std::string_view kind, double interfaceVersion) {
  std::optional<std::string> sub = listClearCommand(kind, interfaceVersion);
  if (!sub) return "1";
  int tries = 1;
  for (;;) {
    ListReply r = list_command(link, *sub);
    if (r.status == ListReply::Malformed) return "";
    if (r.status == ListReply::LinkFailure) {
      if (link.errorLimitReached()) return "";
      continue;  // resends after a failure are not counted
    }
    if (r.elements + r.subElements > 0 && r.result != '1' && tries < kCountedSends) {
      ++tries;
      continue;
    }
    if (r.result == '0' && tries >= kCountedSends) return "9";
    return std::string(1, r.result);
  }
}

}  // namespace vy::labels
