/*
 * Turns a list kind into a one-letter code, sends the clear command built from it, and repeats
 * that until the reply shows nothing left or a stop condition is met. One exchange parses the
 * fixed-width reply into counts and a result code, and the loop above decides from these whether
 * to send again. The reply's status has to be looked at first, because its counts stay 0 after a
 * failure.
 */
#include "labels/listclear.h"

#include <algorithm>
#include <array>
#include <utility>

#include "link/supervision.h"
#include "platform/expr/format.h"
#include "platform/text/text.h"

namespace vy::labels {

namespace {

constexpr std::array<std::pair<std::string_view, char>, 8> kListLetters{{
    {"DELAY", 'D'}, {"EMPLOYEE", 'E'}, {"SCRAP", 'S'}, {"CUSTOM", 'C'},
    {"SETUPS", 'P'}, {"TOOLS", 'T'}, {"LOCKS", 'K'}, {"QUERY", 'Q'},
}};

constexpr double kLockListVersion = 3.27;
constexpr int kCountedSends = 10;

// A numeric reply field; an all-"*" or blank one counts 0.
std::optional<long> count(std::string_view reply, size_t from, size_t len) {
  const std::string_view field = reply.substr(from, len);
  if (!link::num_string(field)) return std::nullopt;
  return static_cast<long>(expr::valText(text::trim(field)));
}

}  // namespace

std::optional<char> listLetter(std::string_view kind, double interfaceVersion) {
  std::string k = text::upper(kind);
  auto it = std::find_if(kListLetters.begin(), kListLetters.end(), [&](const auto& e) { return e.first == k; });
  if (it == kListLetters.end()) return std::nullopt;
  char letter = it->second;
  // The small margin lets a version that arithmetic left a hair under 3.27 still count as 3.27.
  // With the default version 0, "LOCKS" gives 'T', so its clear goes out as "TX".
  if (letter == 'K' && interfaceVersion + 1e-9 < kLockListVersion) letter = 'T';
  return letter;
}

std::optional<std::string> listClearCommand(std::string_view kind, double interfaceVersion) {
  const std::optional<char> letter = listLetter(kind, interfaceVersion);
  if (!letter) return std::nullopt;
  return std::string{*letter, 'X'};
}

ListReply list_command(ControllerLink& link, std::string_view subCommand) {
  std::optional<std::string> reply = link.transmit("L" + std::string(subCommand));
  if (!reply) return {.status = ListReply::LinkFailure};
  std::optional<long> elements, level, subElements, index;
  // The length is checked first because the fixed offsets below reach up to index 23.
  if (reply->size() == 24) {
    elements = count(*reply, 2, 5);
    level = count(*reply, 7, 5);
    subElements = count(*reply, 13, 5);
    index = count(*reply, 18, 5);
  }
  if (!elements || !level || !subElements || !index) {
    link.takeOffline();
    return {.status = ListReply::Malformed};
  }
  return {.elements = *elements, .level = *level, .backup = (*reply)[12], .subElements = *subElements,
          .index = *index, .result = (*reply)[23]};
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
    // `tries` counts the first send as 1, so the tenth counted send falls through instead of
    // repeating. Result '1' is a refusal and ends the loop at once.
    if (r.elements + r.subElements > 0 && r.result != '1' && tries < kCountedSends) {
      ++tries;
      continue;
    }
    if (r.result == '0' && tries >= kCountedSends) return "9";
    return std::string(1, r.result);
  }
}

}  // namespace vy::labels
