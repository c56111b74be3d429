/*
 * Sends default print messages to a controller, or resets them, as short text commands whose
 * replies carry a one-character result. reset_controller_print_defaults checks the controller,
 * then runs sendKind for bundles and parts; sendKind chooses between a reset and an order message
 * followed by an item message. Both command functions repeat after a lost reply until the link
 * reports its error limit. An empty string means no result, "0" means accepted, and other codes
 * travel up to be turned into a message number.
 */
#include "labels/defaults.h"

#include <cstdio>
#include <cstdlib>

#include "labels/marked.h"
#include "platform/text/text.h"

namespace vy::labels {

namespace {

constexpr double kProductCodeLevel = 2.02;  // from here the controller fills the product code
constexpr double kSingleItemLevel = 3.09;   // from here single-item tags are accepted
constexpr size_t kChunk = 50;
constexpr int kBundleDefined = 8;
constexpr int kPartDefined = 256;

std::optional<char> kindLetter(std::string_view kind) {
  std::string k = text::upper(kind);
  if (k == "BUNDLE") return 'B';
  if (k == "PART") return 'P';
  return std::nullopt;
}

// Gives the three-character message field of a command. "All" is valid only where the caller
// allows it, which is the reset; elsewhere it yields nullopt.
std::optional<std::string> whichMessage(std::string_view onWhat, bool allowed) {
  std::string w = text::upper(onWhat);
  if (w == "ALL" && allowed) return " -1";
  if (w == "ORDER") return "  0";
  if (w == "ITEM") return "  1";
  return std::nullopt;
}

// The result code of a sent chunk; nullopt when the reply is too short to hold one.
std::optional<char> resultOf(const std::string& reply) {
  // The result is the third character, so anything shorter carries none.
  if (reply.size() < 3) return std::nullopt;
  return reply[2];
}

}  // namespace

// Unknown words give "" without anything being sent. "Default", "Bundle" and "All" give the
// command "HBD -1".
std::string reset_default_print(ControllerLink& link, std::string_view what, std::string_view kind,
                                std::string_view onWhat) {
  std::string w = text::upper(what);
  char action = w == "DELETE" ? 'C' : w == "DEFAULT" ? 'D' : 0;
  std::optional<char> k = kindLetter(kind);
  std::optional<std::string> which = whichMessage(onWhat, true);
  if (!action || !k || !which) return "";
  std::string command = std::string{'H', *k, action} + *which;
  for (;;) {
    std::optional<std::string> reply = link.transmit(command);
    if (reply) {
      // A reset reply must have exactly three characters; any other length takes the controller
      // off line and returns a blank, which differs from the "" of a lost connection.
      if (reply->size() != 3) {
        link.takeOffline();
        return " ";
      }
      return std::string(1, (*reply)[2]);
    }
    if (link.errorLimitReached()) return "";
  }
}

std::string set_default_print(ControllerLink& link, std::string_view kind, std::string_view onWhat,
                              std::string_view message, double interfaceLevel) {
  std::optional<char> k = kindLetter(kind);
  if (!k) return "";
  const std::string productCode = add80h("&c");
  // From the product code level on, the marked "&c" becomes the marked single character "c"; below
  // it, the macro is removed from the message.
  std::string msg = replaceAll(std::string(message), productCode,
                               interfaceLevel >= kProductCodeLevel ? std::string(1, mark('c')) : std::string());
  msg = text::trim(msg);
  std::string which;
  std::string w = text::upper(onWhat);
  if (auto fixed = whichMessage(onWhat, false)) which = *fixed;
  else if (w.starts_with("BUNDLE")) {
    char buf[16];
    // The number after "BUNDLE" is padded to three places, as the fixed fields are: "Bundle12"
    // gives " 12".
    std::snprintf(buf, sizeof buf, "%3d", std::atoi(w.c_str() + 6));
    which = buf;
  } else which = std::string(onWhat);
  const std::string head = std::string{'H', *k};

  for (;;) {
    std::string result;
    bool lost = false;
    size_t at = 0;
    // The first chunk goes out with C and each later one with A, so 120 characters make three
    // commands of 50, 50 and 20. Testing at the end means that an empty message is still sent
    // once.
    do {
      std::string chunk = msg.substr(at, kChunk);
      std::optional<std::string> reply = link.transmit(head + (at == 0 ? 'C' : 'A') + which + chunk);
      if (!reply) {
        lost = true;
        break;
      }
      std::optional<char> code = resultOf(*reply);
      result = code ? std::string(1, *code) : std::string();
      // Codes 1 to 7 end the message at once, and the remaining chunks are not sent.
      if (code && *code >= '1' && *code <= '7') return result;
      at += kChunk;
    } while (at < msg.size());
    if (!lost) return result;
    if (link.errorLimitReached()) return "";  // else the whole message again from its start
  }
}

namespace {

// The member pointers say which two fields of PrintController name the order and item messages, so
// one sendKind serves both kinds.
struct Kind {
  const char* name;      // argument of the commands
  const char* tagType;   // library tag type
  int definedBit;
  char modelLetter;
  bool singleItemTest;
  std::string PrintController::*order;
  std::string PrintController::*item;
};

constexpr int kMessageLowMemory = 10191;
constexpr int kMessageNotAvailable = 10182;
constexpr int kMessageSingleItem = 10233;

// "0" when every command of the kind was accepted, else the failing code.
std::string sendKind(ControllerLink& link, const PrintController& c, const Kind& kind,
                     const DefinedMessages& library, bool memoryReset) {
  // A model without the kind's letter has nothing to set, which counts as success so that the next
  // kind still gets its turn.
  if (c.model.find(kind.modelLetter) == std::string::npos) return "0";
  // With the kind's bit unset, the controller is put back to its own defaults, except after a
  // memory reset, when no command is sent.
  if (!(c.printOptions & kind.definedBit)) {
    if (memoryReset) return "0";
    return reset_default_print(link, "Default", kind.name, "All");
  }
  std::optional<DefinedMessage> item = library(c.*kind.item, kind.tagType, "ITEM");
  // Tested before the order message goes out, so a refused single-item tag leaves both of the
  // controller's messages unchanged.
  if (kind.singleItemTest && item && item->oneItem && c.interfaceLevel < kSingleItemLevel) return "A";
  std::optional<DefinedMessage> order = library(c.*kind.order, kind.tagType, "ORDER");
  // A message not found in the library is sent as an empty text. The item message follows only
  // when the order message was accepted with "0".
  std::string r = set_default_print(link, kind.name, "Order", lablfix(order ? order->message : ""), c.interfaceLevel);
  if (r != "0") return r;
  return set_default_print(link, kind.name, "Item", lablfix(item ? item->message : ""), c.interfaceLevel);
}

}  // namespace

PrintDefaultsOutcome reset_controller_print_defaults(ControllerLink& link, const std::optional<PrintController>& controller,
                                                     const std::string& machine, const DefinedMessages& library,
                                                     bool memoryReset) {
  // The memory figure is text; one that does not start with a number reads as 0 and is refused
  // like any value up to 20.
  if (!controller || !controller->active || std::atof(controller->memoryPercent.c_str()) <= 20 ||
      link.errorLimitReached())
    return {kMessageNotAvailable, machine, false};
  static const Kind kinds[] = {
      {"Bundle", "BUNDLE", kBundleDefined, 'B', true, &PrintController::orderBundle, &PrintController::itemBundle},
      {"Part", "PART", kPartDefined, 'P', false, &PrintController::orderPart, &PrintController::itemPart},
  };
  // Bundles go before parts, and the first result other than "0" ends the run, so parts are not
  // tried after a bundle failure.
  for (const Kind& kind : kinds) {
    std::string r = sendKind(link, *controller, kind, library, memoryReset);
    if (r == "0") continue;
    if (r == "4") return {kMessageLowMemory, "20", false};
    if (r == "5") return {kMessageLowMemory, "10", false};
    if (r == "A") return {kMessageSingleItem, "", false};
    return {};
  }
  return {0, "", true};
}

}  // namespace vy::labels
