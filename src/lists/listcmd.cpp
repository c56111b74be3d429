/*
 * Talks to one controller in list frames: a list letter picked by kind and interface level, then a
 * bare status request, a cursor move, or a create. Each command repeats until the controller's own
 * reply proves the outcome, so a reply lost on the line neither doubles an element nor moves the
 * cursor twice. Malformed replies end a command with an empty result. A caller moves the cursor
 * first, then creates elements on that level, passing the running count from one create to the
 * next.
 */
#include "lists/listcmd.h"

#include <cmath>

#include "labels/listclear.h"
#include "orders/exchange.h"
#include "platform/text/text.h"

namespace vy::lists {

namespace {

// Bounds the create frames sent for one element; status requests after a lost reply are not
// counted against it.
constexpr int kCreateSends = 10;

std::string result_of(const labels::ListReply& r) { return std::string(1, r.result); }

}  // namespace

bool refused(std::string_view r) { return r == "1" || r == "2" || r == "3"; }
bool stop_result(std::string_view r) { return r.size() == 1 && r[0] >= '1' && r[0] <= '5'; }

// 12.6 goes out as "13"; a rounded id of nine digits no longer fits and goes out as eight
// asterisks.
std::string element_id(double id) {
  const std::string t = std::to_string(std::llround(id));
  return t.size() > 8 ? std::string(8, '*') : t;
}

// Trimmed a second time because taking out a separator can bare a blank: "Size $" becomes "Size ",
// then "Size".
std::string frame_text(std::string_view text) {
  std::string out;
  for (char c : text::trim(text))
    if (c != '$' && c != ':') out += c;
  return text::trim(out);
}

labels::ListReply ListCommands::command(char letter, const std::string& sub) {
  return labels::list_command(link_, std::string(1, letter) + sub);
}

std::string ListCommands::index_list_level(std::string_view kind, int target, int current) {
  const std::optional<char> letter = labels::listLetter(kind, level_);
  if (!letter || target < 0) return "1";
  labels::ListReply r;
  std::string result;
  long level = current;
  // Takes a reply in; false when it was malformed (the controller is off line then).
  auto take = [&](const labels::ListReply& reply) {
    r = reply;
    if (r.ok()) level = r.level, result = result_of(r);
    return r.status != labels::ListReply::Malformed;
  };
  // A cursor believed to be on the target already is confirmed with a bare command before success
  // is returned.
  for (int n = 0; n < orders::kExchangeCap; ++n) {
    if (level == target || !r.ok()) {
      if (!take(command(*letter, ""))) return "";
      if (r.ok() && (refused(result) || level == target)) return result;
    }
    if (r.ok() && !refused(result)) {
      if (!take(command(*letter, level < target ? "D" : "U"))) return "";
      if (r.ok() && stop_result(result)) return result;
    }
    // After a lost reply the level comes from the controller, so a move is not repeated blindly.
    while (!r.ok() && !link_.errorLimitReached()) {
      if (!take(command(*letter, ""))) return "";
      if (r.ok() && stop_result(result)) return result;
    }
    if (!r.ok()) return "";
    if (level == target) return result;
  }
  link_.takeOffline();
  return "";
}

std::string ListCommands::create_list_element(std::string_view kind, double id, std::string_view text,
                                              std::string_view value, long& count) {
  const std::optional<char> letter = labels::listLetter(kind, level_);
  if (!letter) return "1";
  const std::string frame =
      "C+" + element_id(id) + "$" + frame_text(text) + "$" + (value.empty() ? std::string("N") : std::string(value));
  // The count before the first send is kept, since `count` is overwritten by each reply. With 4
  // expected, a reply of 5 proves arrival, while 4 sends the frame again.
  const long expected = count;
  std::string result;
  for (int sends = 0; sends < kCreateSends; ++sends) {
    labels::ListReply r = command(*letter, frame);
    // A lost reply: the status tells whether the element arrived before the failure.
    while (r.status == labels::ListReply::LinkFailure && !link_.errorLimitReached()) r = command(*letter, "");
    if (!r.ok()) return "";
    count = r.elements;
    result = result_of(r);
    if (refused(result) || count == expected + 1) return result;
  }
  return result;
}

std::string ListCommands::create_list_trigger(const std::string& descriptor, long& count) {
  for (int n = 0; n < orders::kExchangeCap; ++n) {
    labels::ListReply r = command('C', "CA" + descriptor);
    while (r.status == labels::ListReply::LinkFailure && !link_.errorLimitReached()) r = command('C', "");
    if (!r.ok()) return "";
    count = r.elements;
    // Here the letter decides and not the count: only "0" or a refusal ends the loop, and other
    // letters send the trigger again.
    const std::string result = result_of(r);
    if (refused(result) || result == "0") return result;
  }
  link_.takeOffline();
  return "";
}

}  // namespace vy::lists
